/*
 * Checks the memory blocks from MemTools.h: what a new block reports, that shrinking keeps the
 * leading bytes, that growing is refused, and that unlocking leaves address and size alone. Blocks
 * come from the one shared manager, except in the last test, which builds one directly.
 */
#include "copyengine/prefetch/MemTools.h"

#include "foundation/rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(MemoryBlocks, AllocateRecordsSizeAndFlag) {
  auto block = FixedMemoryManager().Allocate(4096, true);
  ASSERT_NE(block->Address(), nullptr);
  EXPECT_EQ(block->Size(), 4096u);
  EXPECT_TRUE(block->Fixed());
  std::memset(block->Address(), 0xAB, block->Size());  // the whole size is usable
  EXPECT_EQ(FixedMemoryManager().LockMemoryBlockCount(), 0);
  EXPECT_EQ(&FixedMemoryManager(), &FixedMemoryManager());
}

TEST(MemoryBlocks, ShrinkKeepsLeadingBytes) {
  auto block = FixedMemoryManager().Allocate(256, true);
  for (int i = 0; i < 256; ++i) block->Address()[i] = std::uint8_t(i);
  block->Realloc(100, false);
  EXPECT_EQ(block->Size(), 100u);
  EXPECT_FALSE(block->Fixed());
  for (int i = 0; i < 100; ++i) ASSERT_EQ(block->Address()[i], std::uint8_t(i));

  // Zero is a valid size, and the second argument sets the flag anew each time, here back to true.
  block->Realloc(0, true);
  EXPECT_EQ(block->Size(), 0u);
  EXPECT_TRUE(block->Fixed());
}

TEST(MemoryBlocks, GrowingIsRefusedAndKeepsTheBlock) {
  auto block = FixedMemoryManager().Allocate(16, true);
  std::memset(block->Address(), 7, 16);
  std::uint8_t* before = block->Address();
  // One byte too many is refused, and the false passed with it must not reach the flag either.
  EXPECT_THROW(block->Realloc(17, false), EAssertionFailed);
  EXPECT_EQ(block->Address(), before);
  EXPECT_EQ(block->Size(), 16u);
  EXPECT_TRUE(block->Fixed());
  EXPECT_EQ(block->Address()[15], 7);
}

TEST(MemoryBlocks, UnlockClearsOnlyTheFlag) {
  THeapMemoryBlock block(32, true);
  std::uint8_t* address = block.Address();
  block.Unlock();
  EXPECT_FALSE(block.Fixed());
  EXPECT_EQ(block.Address(), address);
  EXPECT_EQ(block.Size(), 32u);
}
