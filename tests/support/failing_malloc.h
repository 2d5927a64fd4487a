// Makes the module's heap allocations fail on demand. The test binary is
// linked with --wrap=malloc, so every malloc call made by code linked into
// it (the module's objects included, libstdc++ and the host library not)
// passes through here.
#pragma once

namespace testhost {

// The malloc calls after the next `after` ones fail, `count` of them.
void FailMallocs(int count, int after = 0);
// Calls that went through the wrapper since the last FailMallocs.
int MallocCalls();

}  // namespace testhost
