#include "foundation/system/HeapTools.h"

#include <malloc.h>
#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// The layout below is glibc malloc's; a sanitizer brings an allocator of its own.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define SF_GLIBC_MALLOC 1
#endif

namespace {

// A thread heap of glibc's malloc is one mapping of this size, aligned to it. The main
// thread's heap is the program break's.
constexpr std::uintptr_t kThreadHeapSize = std::uintptr_t{2} * 4 * 1024 * 1024 * sizeof(long);
constexpr int kLargeRoom = 32 * 1024 * 1024;
constexpr std::uintptr_t kLargePage = 2 * 1024 * 1024;
constexpr int kUsualRoom = 128 * 1024;

std::mutex gRoomLock;
int gRoomUsers = 0;
#if defined(SF_GLIBC_MALLOC) && defined(MADV_HUGEPAGE)
// Stretches of the main heap advised under the rooms now living (under gRoomLock).
std::vector<std::pair<std::uintptr_t, std::uintptr_t>> gAdvisedMainHeap;
#endif

#if defined(SF_GLIBC_MALLOC) && defined(MADV_HUGEPAGE)
// Advice left on the main heap would have the kernel gather what the program gives back
// after the job into large pages again. Only what is still heap is told, and only while
// the kernel still gives large pages just where asked: elsewhere taking it back would
// leave the heap with less than before. Under gRoomLock.
void TakeAdviceBackLocked() {
  if (!gAdvisedMainHeap.empty() && SFLargePagesOnlyWhereAsked()) {
    const auto end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    for (const auto& [from, to] : gAdvisedMainHeap)
      if (from < end) ::madvise(reinterpret_cast<void*>(from), std::min(to, end) - from, MADV_NOHUGEPAGE);
  }
  gAdvisedMainHeap.clear();
}
#endif

}  // namespace

TSFLargeHeapRoom::TSFLargeHeapRoom() {
#ifdef SF_GLIBC_MALLOC
  const std::lock_guard<std::mutex> lock(gRoomLock);
  if (gRoomUsers++ == 0) mallopt(M_TOP_PAD, kLargeRoom);
#endif
}

TSFLargeHeapRoom::~TSFLargeHeapRoom() {
#ifdef SF_GLIBC_MALLOC
  const std::lock_guard<std::mutex> lock(gRoomLock);
  if (--gRoomUsers != 0) return;
  mallopt(M_TOP_PAD, kUsualRoom);
#ifdef MADV_HUGEPAGE
  TakeAdviceBackLocked();
#endif
#endif
}

#if defined(SF_GLIBC_MALLOC) && defined(MADV_HUGEPAGE)
namespace {

// The mode an "enabled" file of the kernel's large-page settings marks: "always",
// "madvise", "never" or, for one page size, "inherit"; empty where there is none.
std::string MarkedMode(const std::string& AFile) {
  std::FILE* file = std::fopen(AFile.c_str(), "re");
  if (!file) return {};
  char modes[128] = {};
  const bool read = std::fgets(modes, sizeof modes, file) != nullptr;
  std::fclose(file);
  const char* open = read ? std::strchr(modes, '[') : nullptr;
  const char* close = open ? std::strchr(open, ']') : nullptr;
  return close ? std::string(open + 1, close) : std::string();
}

// A C library told to advise its heap itself (its hugetlb tunable, the last setting
// counting, as the library reads it) keeps its own advice.
bool LibraryAdvisesItsHeap() {
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (!tunables) return false;
  static constexpr char kKey[] = "glibc.malloc.hugetlb=";
  const char* last = nullptr;
  for (const char* at = std::strstr(tunables, kKey); at; at = std::strstr(at + 1, kKey)) last = at;
  return last && std::strtol(last + sizeof kKey - 1, nullptr, 0) != 0;
}

}  // namespace
#endif

bool SFLargePagesOnlyWhereAsked(const std::string& AFolder) {
#if defined(SF_GLIBC_MALLOC) && defined(MADV_HUGEPAGE)
  if (LibraryAdvisesItsHeap()) return false;
  const std::string top = MarkedMode(AFolder + "/enabled");
  if (top.empty()) return false;
  // Each page size has a mode of its own (or the folder's); one given everywhere would
  // be taken from the heap by advice taken back.
  std::string largePage = top;
  if (DIR* sizes = ::opendir(AFolder.c_str())) {
    while (const dirent* entry = ::readdir(sizes)) {
      if (std::strncmp(entry->d_name, "hugepages-", 10) != 0) continue;
      std::string mode = MarkedMode(AFolder + "/" + entry->d_name + "/enabled");
      if (mode == "inherit") mode = top;
      if (mode == "always") {
        ::closedir(sizes);
        return false;
      }
      if (std::strcmp(entry->d_name, "hugepages-2048kB") == 0) largePage = mode;
    }
    ::closedir(sizes);
  }
  return top != "always" && largePage == "madvise";
#else
  (void)AFolder;
  return false;
#endif
}

#if defined(SF_GLIBC_MALLOC) && defined(MADV_HUGEPAGE)
namespace {

// glibc keeps a block's chunk size just before the block, with flags in its low bits.
constexpr std::size_t kChunkMapped = 2;     // mapped apart, in no heap
constexpr std::size_t kChunkElsewhere = 4;  // in a thread's heap, not the main heap
constexpr std::size_t kChunkFlags = 7;
std::size_t ChunkField(std::uintptr_t ABlock) {
  std::size_t field;
  std::memcpy(&field, reinterpret_cast<const void*>(ABlock - sizeof field), sizeof field);
  return field;
}

// Where the arenas are limited to one, every thread allocates from the main heap: its
// room is laid out now, at the program break, and advised while the room lives.
void AdviseMainHeapRoom() {
  {
    const std::lock_guard<std::mutex> lock(gRoomLock);
    if (gRoomUsers == 0) return;
  }
  if (!SFLargePagesOnlyWhereAsked()) return;
  // Pieces smaller than what malloc maps apart come from the heap's free stretches, then
  // its top; once the top is used up, the break moves by a piece and the room.
  constexpr std::size_t kPiece = 64 * 1024;
  constexpr int kMostPieces = 1024;  // 64 MiB: past the room
  void* pieces[kMostPieces];
  const auto before = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  std::uintptr_t after = before;
  int count = 0;
  while (count < kMostPieces && after == before) {
    void* piece = std::malloc(kPiece);
    if (!piece) break;
    pieces[count++] = piece;
    // Mapped apart (malloc told to map pieces this small): the top is not reached so.
    if (ChunkField(reinterpret_cast<std::uintptr_t>(piece)) & kChunkMapped) break;
    after = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  }
  // The walk is served from what the pieces took: free stretches of the heap first (an
  // earlier job's, perhaps given back to the system since), then the top up to the
  // break. Each stretch is advised while the pieces hold it. Advice only: refused or not
  // offered, the heap goes on with small pages.
  const auto at = [&pieces](int AIndex) { return reinterpret_cast<std::uintptr_t>(pieces[AIndex]); };
  const auto end = [&](int AIndex) { return at(AIndex) + (ChunkField(at(AIndex)) & ~kChunkFlags); };
  int inHeap = count;
  if (inHeap > 0 && (ChunkField(at(inHeap - 1)) & kChunkMapped)) --inHeap;
  std::sort(pieces, pieces + inHeap, [](void* A, void* B) {
    return reinterpret_cast<std::uintptr_t>(A) < reinterpret_cast<std::uintptr_t>(B);
  });
  for (int first = 0; first < inHeap;) {
    int last = first;
    while (last + 1 < inHeap && end(last) == at(last + 1)) ++last;
    // The stretch that reached the top goes on to the break.
    const std::uintptr_t stretchEnd = last == inHeap - 1 && after != before ? after : end(last);
    const std::uintptr_t from = (at(first) + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t to = stretchEnd & ~(kLargePage - 1);
    if (to > from && ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE) == 0) {
      const std::lock_guard<std::mutex> lock(gRoomLock);
      gAdvisedMainHeap.emplace_back(from, to);
      // The last room ended meanwhile (a caller outside one): taken back at once.
      if (gRoomUsers == 0) TakeAdviceBackLocked();
    }
    first = last + 1;
  }
  // Back to the top, which the room keeps from being given back.
  for (int i = 0; i < count; ++i) std::free(pieces[i]);
}

}  // namespace
#endif

void SFPreferLargePagesForThreadHeap() {
#if defined(SF_GLIBC_MALLOC) && defined(MADV_HUGEPAGE)
  // The thread's first allocation makes its heap. Too large for the thread's cache of
  // freed blocks, which may hold another heap's.
  void* probe = std::malloc(4096);
  if (!probe) return;
  const auto at = reinterpret_cast<std::uintptr_t>(probe);
  const std::size_t field = ChunkField(at);
  std::free(probe);
  if (field & kChunkMapped) return;
  if (!(field & kChunkElsewhere)) {
    AdviseMainHeapRoom();
    return;
  }
  // Advice only: refused or not offered, the heap goes on with small pages.
  ::madvise(reinterpret_cast<void*>(at & ~(kThreadHeapSize - 1)), kThreadHeapSize, MADV_HUGEPAGE);
#endif
}
