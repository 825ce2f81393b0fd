#include "foundation/system/HeapTools.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// The most blocks malloc ever had mapped apart at once, from the statistics it prints on
// standard error.
long MostMappedBlocks() {
  std::fflush(stderr);
  std::FILE* sink = std::tmpfile();
  if (!sink) return -1;
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(::fileno(sink), STDERR_FILENO);
  malloc_stats();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::rewind(sink);
  char line[256];
  long most = -1;
  while (std::fgets(line, sizeof line, sink))
    if (std::sscanf(line, "max mmap regions = %ld", &most) == 1) break;
  std::fclose(sink);
  return most;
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

// The same where the thread's allocations come from the main heap, as every thread's do
// where the arenas are limited to one: under the room the heap's free stretches and its
// top are advised, so the blocks made then lie in large-page memory, also when an
// earlier room left its memory behind; the advice is taken back when the room ends, so
// what the program gives back later is not gathered into large pages again.
TEST(HeapTools, UnderTheRoomTheMainHeapIsAdvisedForLargePagesUntilTheRoomEnds) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator has its own heap layout";
#endif
  if (!SFLargePagesOnlyWhereAsked()) GTEST_SKIP() << "the kernel does not give large pages only where asked";
  if (std::getenv("GLIBC_TUNABLES")) GTEST_SKIP() << "the heap is laid out here as malloc's default settings make it";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(testing::Message() << "room " << round + 1);
    std::uintptr_t middle = 0;
    std::string during;
    {
      const TSFLargeHeapRoom room;
      // The main thread's own allocations are the main heap's, whatever ran before.
      SFPreferLargePagesForThreadHeap();
      // The walk's shape: many small blocks, freed while the room lives: what the next
      // room finds.
      std::vector<char*> blocks;
      for (int i = 0; i < 16 * 1024; ++i) {
        blocks.push_back(new char[1000]);
        blocks.back()[999] = char(i);
      }
      middle = reinterpret_cast<std::uintptr_t>(blocks[blocks.size() / 2]);
      during = FlagsOfMappingHolding(middle);
      for (char* block : blocks) delete[] block;
    }
    EXPECT_TRUE(HasLargePageAdvice(during)) << during;
    // The heap still reaches there: the room ended, not the heap.
    const std::string after = FlagsOfMappingHolding(middle);
    if (!after.empty()) {
      EXPECT_FALSE(HasLargePageAdvice(after)) << after;
    }
  }
}

// Laying the main heap's room out is bounded: it stops at the first piece malloc maps
// apart, and after 64 MiB of pieces taken from free stretches. In both the break stays
// where it was; the free stretch the pieces took is still advised.
TEST(HeapTools, LayingTheMainHeapsRoomOutStopsAtItsBounds) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator has its own heap layout";
#endif
  if (!SFLargePagesOnlyWhereAsked()) GTEST_SKIP() << "the kernel does not give large pages only where asked";
  {
    SCOPED_TRACE("malloc maps the pieces apart");
    ASSERT_EQ(mallopt(M_MMAP_THRESHOLD, 32 * 1024), 1);
    const TSFLargeHeapRoom room;
    const long before = MostMappedBlocks();
    SFPreferLargePagesForThreadHeap();
    // One piece mapped apart, not 1,024.
    EXPECT_LE(MostMappedBlocks() - before, 1);
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  }
  {
    SCOPED_TRACE("a free stretch larger than the pieces may take");
    // 80 MiB of the heap made free, kept from the top by a block still in use after it.
    std::vector<char*> blocks;
    for (int i = 0; i <= 80 * 16; ++i) blocks.push_back(new char[60 * 1024]);
    const std::unique_ptr<char[]> pin(blocks.back());
    blocks.pop_back();
    const auto inStretch = reinterpret_cast<std::uintptr_t>(blocks[blocks.size() / 4]);
    for (char* block : blocks) delete[] block;
    const TSFLargeHeapRoom room;
    const void* before = ::sbrk(0);
    SFPreferLargePagesForThreadHeap();
    EXPECT_EQ(::sbrk(0), before);
    EXPECT_TRUE(HasLargePageAdvice(FlagsOfMappingHolding(inStretch)));
  }
}

// Whether large pages are given only where asked is read from the kernel's settings
// as they stand: the folder's own mode and each page size's (which may inherit it). A
// size given everywhere, or the 2 MiB size not given by advice, leaves the heap alone.
TEST(HeapTools, LargePagesAreTakenAsGivenOnlyWhereAskedByEveryPageSizesMode) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator has its own heap layout";
#endif
  if (std::getenv("GLIBC_TUNABLES")) GTEST_SKIP() << "the C library's own settings would decide";
  const auto marked = [](const std::string& AMode) {
    std::string line = "always inherit madvise never";
    line.replace(line.find(AMode), AMode.size(), "[" + AMode + "]");
    return line + "\n";
  };
  const struct {
    const char* Name;
    const char* Top;
    const char* Large;  // the 2 MiB size's mode; nullptr: a kernel with no sizes
    const char* Small;  // a 64 KiB size's mode
    bool OnlyWhereAsked;
  } cases[] = {
      {"one setting, by advice", "madvise", nullptr, nullptr, true},
      {"one setting, everywhere", "always", nullptr, nullptr, false},
      {"one setting, never", "never", nullptr, nullptr, false},
      {"the large size inherits advice", "madvise", "inherit", "never", true},
      {"the large size given everywhere", "madvise", "always", "never", false},
      {"a small size given everywhere", "madvise", "inherit", "always", false},
      {"a small size inherits everywhere", "always", "madvise", "inherit", false},
      {"the large size never", "madvise", "never", "never", false},
      {"the large size by advice of its own", "never", "madvise", "never", true},
  };
  char folderTemplate[] = "/tmp/sf-large-pages-XXXXXX";
  ASSERT_NE(::mkdtemp(folderTemplate), nullptr);
  const std::filesystem::path folder = folderTemplate;
  const auto write = [](const std::filesystem::path& AFile, const std::string& AText) {
    std::ofstream(AFile) << AText;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    write(folder / "enabled", marked(c.Top));
    if (c.Large) {
      std::filesystem::create_directory(folder / "hugepages-2048kB");
      write(folder / "hugepages-2048kB" / "enabled", marked(c.Large));
      std::filesystem::create_directory(folder / "hugepages-64kB");
      write(folder / "hugepages-64kB" / "enabled", marked(c.Small));
    }
    EXPECT_EQ(SFLargePagesOnlyWhereAsked(folder.string()), c.OnlyWhereAsked);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
