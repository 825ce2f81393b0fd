#pragma once
// Memory for the read-ahead blocks. A block records a "fixed" flag next to its address
// and size; nothing is page-locked, every block lives on the ordinary heap.

#include "foundation/rtl/Object.h"

#include <atomic>
#include <cstdint>
#include <memory>

class TFixedMemoryBlock : public TObject {
 public:
  TFixedMemoryBlock(std::uint32_t ASize, bool AFixed) : FFixed(AFixed), FSize(ASize) {}

  virtual std::uint8_t* GetAddress() const { return FAddress; }
  // Records the new size and flag.
  virtual void Realloc(std::uint32_t ANewSize, bool AFixed);
  virtual void Unlock() = 0;

  std::uint8_t* Address() const { return GetAddress(); }
  std::uint32_t Size() const { return FSize; }
  bool Fixed() const { return FFixed; }

 protected:
  std::uint8_t* FAddress = nullptr;
  bool FFixed;
  std::uint32_t FSize;
};

class THeapMemoryBlock : public TFixedMemoryBlock {
 public:
  // The bytes are not cleared. EOutOfMemory when the heap has no room.
  THeapMemoryBlock(std::uint32_t ASize, bool AFixed);
  ~THeapMemoryBlock() override;

  // Shrinks the block, keeping its leading bytes. Growing is refused with an assertion
  // failure and leaves the block as it was; so does a failed allocation (EOutOfMemory).
  void Realloc(std::uint32_t ANewSize, bool AFixed) override;
  void Unlock() override { FFixed = false; }
};

class TFixedMemoryManager : public TObject {
 public:
  // A new heap block; the caller owns it. Safe from any thread.
  std::unique_ptr<TFixedMemoryBlock> Allocate(std::uint32_t ASize, bool AFixed);
  int LockMemoryBlockCount() const { return FLockMemoryBlockCount.load(); }

 private:
  std::atomic<int> FLockMemoryBlockCount{0};  // nothing is page-locked, so it stays 0
};

// The process's allocator, made on first use.
TFixedMemoryManager& FixedMemoryManager();
