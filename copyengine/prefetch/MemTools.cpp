/*
 * Supplies the heap memory behind the read-ahead chunks: the one manager hands out blocks that own
 * their bytes and free them when destroyed. A block can shrink but not grow.
 */
#include "copyengine/prefetch/MemTools.h"

#include "foundation/rtl/Exceptions.h"

#include <QString>

#include <cstring>
#include <new>

namespace {

// A size of 0 still gives a valid pointer that delete[] accepts.
std::uint8_t* AllocateBytes(std::uint32_t ASize) {
  auto* bytes = new (std::nothrow) std::uint8_t[ASize];
  if (!bytes) throw EOutOfMemory(QStringLiteral("Out of memory"));
  return bytes;
}

}  // namespace

void TFixedMemoryBlock::Realloc(std::uint32_t ANewSize, bool AFixed) {
  FSize = ANewSize;
  FFixed = AFixed;
}

THeapMemoryBlock::THeapMemoryBlock(std::uint32_t ASize, bool AFixed) : TFixedMemoryBlock(ASize, AFixed) {
  FAddress = AllocateBytes(ASize);
}

THeapMemoryBlock::~THeapMemoryBlock() {
  Unlock();
  delete[] FAddress;
  FAddress = nullptr;
}

void THeapMemoryBlock::Realloc(std::uint32_t ANewSize, bool AFixed) {
  // Copying ANewSize bytes out of a smaller block would read past its end.
  Assert(ANewSize <= FSize, QStringLiteral("A memory block can only shrink"));
  Unlock();
  // Obtained before the old bytes go: when this throws, address and size still belong together.
  std::uint8_t* bytes = AllocateBytes(ANewSize);
  if (ANewSize > 0) std::memcpy(bytes, FAddress, ANewSize);
  delete[] FAddress;
  FAddress = bytes;
  // Recorded last, so the size changes only once the smaller memory is in place.
  TFixedMemoryBlock::Realloc(ANewSize, AFixed);
}

std::unique_ptr<TFixedMemoryBlock> TFixedMemoryManager::Allocate(std::uint32_t ASize, bool AFixed) {
  return std::make_unique<THeapMemoryBlock>(ASize, AFixed);
}

TFixedMemoryManager& FixedMemoryManager() {
  static TFixedMemoryManager manager;
  return manager;
}
