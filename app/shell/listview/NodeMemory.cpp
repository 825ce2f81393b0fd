#include "app/shell/listview/NodeMemory.h"

// Any C library header says which library this is.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void SFLimitAllocatorArenas() {
#if defined(__GLIBC__)
  // One arena: what one listing freed is there for the next, whichever thread makes it.
  // The threads' own caches keep small allocations off the shared lock.
  mallopt(M_ARENA_MAX, 1);
#endif
}

void SFReturnFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}
