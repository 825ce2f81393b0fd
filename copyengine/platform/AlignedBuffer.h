#pragma once
// A zero-initialised byte buffer whose start meets the strictest memory alignment
// direct I/O asks for, so a block read through it can be re-read unbuffered.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include <sys/mman.h>

class AlignedBuffer {
  static constexpr std::size_t kMappedFrom = 256 * 1024;

  struct Free {
    Free() noexcept : Mapped(0) {}
    explicit Free(std::size_t AMapped) noexcept : Mapped(AMapped) {}
    std::size_t Mapped;  // the length of a mapping; 0 for the heap
    void operator()(std::uint8_t* p) const {
      if (Mapped != 0)
        ::munmap(p, Mapped);
      else
        std::free(p);
    }
  };

 public:
  static constexpr std::size_t kAlignment = 4096;

  AlignedBuffer() = default;
  explicit AlignedBuffer(std::size_t size) { Resize(size); }

  // Drops the old content; the new bytes are zero.
  void Resize(std::size_t size) {
    FData.reset();
    FSize = 0;
    if (size == 0) return;
    // aligned_alloc needs a multiple of the alignment.
    const std::size_t rounded = (size + kAlignment - 1) / kAlignment * kAlignment;
    if (rounded >= kMappedFrom) {
      // Fresh pages from the kernel are zero already: nothing is touched before it is
      // used, and a buffer a copy never reads through costs no memory.
      void* p = ::mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) throw std::bad_alloc();
      FData = {static_cast<std::uint8_t*>(p), Free{rounded}};
    } else {
      void* p = std::aligned_alloc(kAlignment, rounded);
      if (!p) throw std::bad_alloc();
      FData = {static_cast<std::uint8_t*>(p), Free{0}};
      std::fill_n(FData.get(), rounded, std::uint8_t{0});
    }
    FSize = size;
  }

  std::uint8_t* Data() { return FData.get(); }
  const std::uint8_t* Data() const { return FData.get(); }
  std::size_t Size() const { return FSize; }

 private:
  std::unique_ptr<std::uint8_t, Free> FData;
  std::size_t FSize = 0;
};
