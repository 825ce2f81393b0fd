#include "app/shell/listview/NodeMemory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void SFLimitAllocatorArenas() {
#if defined(__GLIBC__)
  // One arena: what one listing freed is there for the next, whichever thread makes it.
  // Two still grew by a large folder's worth every visit or two; the threads' own caches
  // keep small allocations off the shared lock.
  mallopt(M_ARENA_MAX, 1);
#endif
}
