#include "foundation/system/HeapTools.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

bool LargePagesOffered() {
  std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  std::getline(in, modes);
  return !modes.empty() && modes.find("[never]") == std::string::npos;
}

// The VmFlags of the mapping that holds AAddress, from /proc/self/smaps.
std::string FlagsOfMappingHolding(std::uintptr_t AAddress) {
  std::ifstream in("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    std::uintptr_t from = 0, to = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> from >> dash >> to && dash == '-') {
      inside = from <= AAddress && AAddress < to;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return {};
}

bool HasLargePageAdvice(const std::string& AFlags) { return AFlags.find(" hg") != std::string::npos; }

// A thread started under the room gets a heap the kernel may back with large pages;
// the main thread's heap is left alone. The heap serves allocations as before.
TEST(HeapTools, AThreadStartedUnderTheRoomAsksForLargePagesTheMainHeapDoesNot) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator has its own heap layout";
#endif
  if (!LargePagesOffered()) GTEST_SKIP() << "the kernel offers no large pages";
  std::string threadFlags;
  {
    const TSFLargeHeapRoom room;
    std::thread worker([&] {
      SFPreferLargePagesForThreadHeap();
      std::vector<std::unique_ptr<char[]>> blocks;
      for (int i = 0; i < 1000; ++i) {
        blocks.emplace_back(new char[100]);
        blocks.back()[99] = char(i);
      }
      threadFlags = FlagsOfMappingHolding(reinterpret_cast<std::uintptr_t>(blocks.back().get()));
    });
    worker.join();
  }
  EXPECT_TRUE(HasLargePageAdvice(threadFlags)) << threadFlags;

  SFPreferLargePagesForThreadHeap();
  const std::unique_ptr<char[]> block(new char[100]);
  EXPECT_FALSE(HasLargePageAdvice(FlagsOfMappingHolding(reinterpret_cast<std::uintptr_t>(block.get()))));
}

}  // namespace
