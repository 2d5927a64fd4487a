// The reference host's own controls over the services it provides to the
// module (libtexthost.so): the option store, the file type to charset map and
// fault switches for tests. All functions are safe to call from any thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "textreader/host_services.h"

#if defined(TEXTHOST_BUILDING_LIBRARY)
#define TEXTHOST_API __attribute__((visibility("default")))
#else
#define TEXTHOST_API
#endif

namespace texthost {

// Sets an option to a 32-bit value (stored as 4 bytes, native order).
TEXTHOST_API void SetOption(uint32_t option, uint32_t value);
// Sets an option to up to 16 bytes of value.
TEXTHOST_API void SetOptionBytes(uint32_t option, const void* value, size_t size);
// Unsets an option: UTGetGlobalOption then fails for it.
TEXTHOST_API void ClearOption(uint32_t option);
TEXTHOST_API void ClearAllOptions();

// The charset UTCharSetFromFileID answers for a file type; 0 removes the entry.
TEXTHOST_API void SetFileTypeCharset(uint32_t fileType, uint32_t charset);
// Restores the built-in file type map.
TEXTHOST_API void ResetFileTypeCharsets();

// Makes the next count calls of SYSNativeAlloc fail (0 = none).
TEXTHOST_API void FailNextAllocations(int count);
// Makes the next count calls of SYSNativeLock yield null (0 = none).
TEXTHOST_API void FailNextLocks(int count);
// Handles allocated and not yet freed.
TEXTHOST_API size_t LiveHandleCount();

}  // namespace texthost
