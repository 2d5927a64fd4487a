/*
 * Counts each malloc call redirected here and, once a test asks for it, lets a set number through,
 * returns null for a set number, then serves real memory again.
 */
#include "support/failing_malloc.h"

#include <stddef.h>

#include <atomic>

extern "C" void* __real_malloc(size_t size);

namespace {

std::atomic<int> passBeforeFailing{0};
std::atomic<int> failuresLeft{0};
std::atomic<int> callsSeen{0};

}  // namespace

extern "C" void* __wrap_malloc(size_t size) {
  ++callsSeen;
  if (failuresLeft.load() > 0) {
    // With count 2 and after 1, the calls get memory, null, null, then memory again.
    if (passBeforeFailing.load() > 0) {
      --passBeforeFailing;
    } else {
      --failuresLeft;
      return nullptr;
    }
  }
  return __real_malloc(size);
}

namespace testhost {

void FailMallocs(int count, int after) {
  callsSeen = 0;
  passBeforeFailing = after;
  failuresLeft = count;
}

int MallocCalls() { return callsSeen.load(); }

}  // namespace testhost
