/*
 * Caps the allocator's arenas, then runs the program.
 */
#include "app/shell/listview/NodeMemory.h"
#include "app/startup/Startup.h"

int main(int argc, char** argv) {
  SFLimitAllocatorArenas();
  return SFRunProgram(argc, argv);
}
