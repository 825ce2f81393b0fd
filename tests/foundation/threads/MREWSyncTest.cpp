/*
 * Exercises a lock that many readers share or one writer holds, together with its named form,
 * whose events show whether sections are open. A thread may nest sections, read inside its own
 * write and ask to write while it reads. The result of BeginWrite tells the caller whether another
 * thread wrote while it waited, so that it knows if earlier reads still hold. Where the order of
 * two threads matters, tests mostly poll the count of waiting writers or a flag before they go on.
 */
#include "foundation/threads/MREWSync.h"

#include "foundation/rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace {

// Polls (without pumping) until the lock shows the number of waiting writers.
void WaitForWaitingWriters(const TMREWSync& ALock, int ACount) {
  while (ALock.WaitingWriters() != ACount) std::this_thread::yield();
}

TEST(MREWSync, NestsReadsAndWritesAndReadsInsideWrite) {
  TMREWSync lock;
  lock.BeginRead();
  lock.BeginRead();
  lock.EndRead();
  lock.EndRead();

  EXPECT_TRUE(lock.BeginWrite());
  EXPECT_TRUE(lock.BeginWrite());
  // The reader here is the writer itself, so this must enter at once; waiting for the write to end
  // would block the thread on itself.
  lock.BeginRead();
  lock.EndRead();
  lock.EndWrite();
  lock.EndWrite();

  // Fully released: another thread gets the write side at once.
  std::thread other([&] {
    // This has to run on another thread, because the first one could enter again even with a
    // section left open.
    EXPECT_TRUE(lock.BeginWrite());
    lock.EndWrite();
  });
  other.join();
}

TEST(MREWSync, EndWithoutBeginIsAnAssertionFailure) {
  TMREWSync lock;
  EXPECT_THROW(lock.EndRead(), EAssertionFailed);
  EXPECT_THROW(lock.EndWrite(), EAssertionFailed);
}

TEST(MREWSync, WriterExcludesReadersAndReadersShare) {
  TMREWSync lock;
  lock.BeginRead();
  std::atomic<bool> otherRead{false};
  std::thread reader([&] {
    lock.BeginRead();  // readers share
    otherRead = true;
    lock.EndRead();
  });
  // Joined while our own read is still open: if readers shut each other out, the test would hang
  // here.
  reader.join();
  EXPECT_TRUE(otherRead);

  std::atomic<bool> wrote{false};
  std::thread writer([&] {
    lock.BeginWrite();
    wrote = true;
    lock.EndWrite();
  });
  // Makes sure the writer has really reached the lock; otherwise the next check could pass just
  // because the thread had not started yet.
  WaitForWaitingWriters(lock, 1);
  EXPECT_FALSE(wrote);
  lock.EndRead();
  writer.join();
  EXPECT_TRUE(wrote);
}

TEST(MREWSync, UpgradeGetsInFirstAndTheWaitingWriterLearnsSomeoneWrote) {
  TMREWSync lock;
  lock.BeginRead();
  // -1 means that BeginWrite has not returned yet, 1 that nobody wrote during the wait and 0 that
  // somebody did.
  std::atomic<int> writerResult{-1};
  std::thread writer([&] {
    writerResult = lock.BeginWrite() ? 1 : 0;
    lock.EndWrite();
  });
  WaitForWaitingWriters(lock, 1);
  // The upgrader stops counting as a reader and nothing else holds the lock.
  EXPECT_TRUE(lock.BeginWrite());
  lock.EndWrite();
  EXPECT_EQ(writerResult, -1);  // still held out by our read section
  lock.EndRead();
  writer.join();
  // Our write came between this writer's request and its entry, so it is told that the data may
  // have changed.
  EXPECT_EQ(writerResult, 0);
}

TEST(MREWSync, TwoUpgradersDoNotDeadlockAndTheSecondSeesTheWrite) {
  TMREWSync lock;
  lock.BeginRead();
  std::atomic<int> otherResult{-1};
  std::thread other([&] {
    lock.BeginRead();
    otherResult = lock.BeginWrite() ? 1 : 0;  // waits: we still read
    lock.EndWrite();
    lock.EndRead();
  });
  // The other thread is counted only once it asks to write with its read open, so from here on
  // both threads hold a read.
  WaitForWaitingWriters(lock, 1);
  EXPECT_TRUE(lock.BeginWrite());  // both upgrade; no reader is left, so we get in
  lock.EndWrite();
  // The other upgrade can go on only now, because after EndWrite we were still a reader.
  lock.EndRead();
  other.join();
  // The second upgrader must learn that what it read before the upgrade is out of date.
  EXPECT_EQ(otherResult, 0);
}

TEST(MREWSync, GuardReleasesTheLockWhenAnExceptionPasses) {
  TMREWSync lock;
  auto failWhileWriting = [&] {
    TWriteGuard<TMREWSync> guard(lock);
    throw ECheckError(QStringLiteral("boom"));
  };
  EXPECT_THROW(failWhileWriting(), ECheckError);
  auto failWhileReading = [&] {
    TReadGuard<TMREWSync> guard(lock);
    throw ECheckError(QStringLiteral("boom"));
  };
  EXPECT_THROW(failWhileReading(), ECheckError);
  // Tries the write side from outside: had either guard kept its section, this thread would wait
  // for ever.
  std::thread other([&] {
    TWriteGuard<TMREWSync> guard(lock);
    // The write section that failed earlier does not count, since it was over before this thread
    // asked.
    EXPECT_TRUE(guard.Untouched());
  });
  other.join();
}

// Several threads nest, read inside writes and upgrade at random. Plain data written
// under the lock lets ThreadSanitizer check the exclusion; counters check it here.
TEST(MREWSync, StressNestedAndUpgradingSectionsKeepExclusion) {
  TLoggingNamedMREWSync lock("Stress");
  std::atomic<int> writersInside{0};
  std::atomic<int> readersInside{0};
  std::atomic<int> violations{0};
  std::atomic<int> lostWrites{0};
  long data = 0;
  constexpr int kThreads = 6;
  constexpr int kRounds = 1500;

  auto checkWriting = [&] {
    // Only the outermost write guard raises the count, so nested writes still show 1, and the read
    // inside a write is left out of readersInside.
    if (writersInside.load() != 1 || readersInside.load() != 0) ++violations;
  };
  auto checkReading = [&] {
    if (writersInside.load() != 0) ++violations;
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // A fixed seed for each thread repeats the same choice of sections in every run; only the
      // interleaving differs.
      std::mt19937 random(1234 + t);
      for (int round = 0; round < kRounds; ++round) {
        switch (random() % 3) {
          case 0: {  // nested reads
            TReadGuard<TNamedMREWSync> outer(lock);
            ++readersInside;
            checkReading();
            {
              // Must get in even while a writer waits. If it queued behind that writer, which
              // itself waits for the outer read to end, neither would move again.
              TReadGuard<TNamedMREWSync> inner(lock);
              // The volatile target keeps the otherwise unused read of data from being optimized
              // away.
              volatile long seen = data;
              (void)seen;
            }
            --readersInside;
            break;
          }
          case 1: {  // nested writes with a read inside
            TWriteGuard<TNamedMREWSync> outer(lock);
            ++writersInside;
            checkWriting();
            {
              TWriteGuard<TNamedMREWSync> inner(lock);
              ++data;
              TReadGuard<TNamedMREWSync> read(lock);
              volatile long seen = data;
              (void)seen;
            }
            --writersInside;
            break;
          }
          default: {  // read, then upgrade
            TReadGuard<TNamedMREWSync> read(lock);
            ++readersInside;
            checkReading();
            const long before = data;
            // Counted out before the upgrade, because the lock stops treating this thread as a
            // reader while it waits. Another thread may write meanwhile, and its check would
            // otherwise see a false violation.
            --readersInside;
            {
              TWriteGuard<TNamedMREWSync> write(lock);
              ++writersInside;
              checkWriting();
              // "Untouched" promises that nobody wrote since the read.
              if (write.Untouched() && data != before) ++lostWrites;
              ++data;
              --writersInside;
            }
            // The write is over but the read section around it is still open, so it is counted
            // again and no writer may be inside.
            ++readersInside;
            checkReading();
            --readersInside;
          }
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(violations, 0);
  EXPECT_EQ(lostWrites, 0);
  // A signaled event means that no section of its kind is open, so all begins and ends of the 6 *
  // 1500 = 9000 rounds have balanced.
  EXPECT_EQ(lock.ReadStarted().WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(lock.WriteStarted().WaitFor(0), TWaitResult::wrSignaled);
}

TEST(NamedMREWSync, EventsTellWhetherSectionsAreOpen) {
  TNamedMREWSync lock("ThreadSafeSFCopyInfoLock");
  EXPECT_EQ(lock.Name(), QByteArray("ThreadSafeSFCopyInfoLock"));
  EXPECT_EQ(lock.ReadStarted().WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(lock.WriteStarted().WaitFor(0), TWaitResult::wrSignaled);

  lock.BeginRead();
  lock.BeginRead();
  // A wait of 0 only looks at the state. The first of two nested reads clears the event and only
  // the last EndRead sets it again, so it stays cleared after one.
  EXPECT_EQ(lock.ReadStarted().WaitFor(0), TWaitResult::wrTimeout);
  lock.EndRead();
  EXPECT_EQ(lock.ReadStarted().WaitFor(0), TWaitResult::wrTimeout);
  lock.EndRead();
  EXPECT_EQ(lock.ReadStarted().WaitFor(0), TWaitResult::wrSignaled);

  lock.BeginWrite();
  EXPECT_EQ(lock.WriteStarted().WaitFor(0), TWaitResult::wrTimeout);
  lock.EndWrite();
  EXPECT_EQ(lock.WriteStarted().WaitFor(0), TWaitResult::wrSignaled);
}

TEST(NamedMREWSync, NonBlockingBeginWriteWaitsForReadersToLeave) {
  TNamedMREWSync lock("SFPrefetchManager");
  EXPECT_TRUE(lock.NonBlockingBeginWrite());  // idle: at once
  lock.EndWrite();

  std::atomic<bool> reading{false};
  std::atomic<bool> release{false};
  std::thread reader([&] {
    lock.BeginRead();
    reading = true;
    while (!release) std::this_thread::yield();
    lock.EndRead();
  });
  while (!reading) std::this_thread::yield();
  // Started only after the reader has shown that it is inside, so the writer cannot find the lock
  // idle.
  std::atomic<bool> writing{false};
  std::thread writer([&] {
    lock.NonBlockingBeginWrite();
    writing = true;
    lock.EndWrite();
  });
  // Gives the writer time to get in by mistake. A slow start cannot make the check below fail,
  // since writing stays false until the reader leaves.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(writing);
  EXPECT_EQ(lock.WaitingWriters(), 0);  // waits on the events, not in the lock
  release = true;
  reader.join();
  writer.join();
  EXPECT_TRUE(writing);
}

}  // namespace
