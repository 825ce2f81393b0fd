#include "app/shell/listview/NodeMemory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void SFLimitAllocatorArenas() {
#if defined(__GLIBC__)
  // The main thread's arena and one that every other thread shares.
  mallopt(M_ARENA_MAX, 2);
#endif
}
