#pragma once
// A zero-initialised byte buffer whose start meets the strictest memory alignment
// direct I/O asks for, so a block read through it can be re-read unbuffered.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

class AlignedBuffer {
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
    void* p = std::aligned_alloc(kAlignment, rounded);
    if (!p) throw std::bad_alloc();
    FData.reset(static_cast<std::uint8_t*>(p));
    std::fill_n(FData.get(), rounded, std::uint8_t{0});
    FSize = size;
  }

  std::uint8_t* Data() { return FData.get(); }
  const std::uint8_t* Data() const { return FData.get(); }
  std::size_t Size() const { return FSize; }

 private:
  struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<std::uint8_t, Free> FData;
  std::size_t FSize = 0;
};
