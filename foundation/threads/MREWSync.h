#pragma once
// The reader/writer lock that guards copy records and other shared state.
//
// - Any number of readers, or one writer.
// - Re-entrant: a thread nests reads and writes freely and may read while it writes.
// - Upgrade: a reader may ask for the write side. While it waits it no longer counts
//   as a reader (so two upgraders cannot block each other), and BeginWrite returns
//   false when another writer got in meanwhile: what was read may have changed.
// - Waiting writers hold back new readers (not nested ones), so writers are not starved.
//
// Use TReadGuard / TWriteGuard so an exception never leaves the lock held.

#include "foundation/threads/SyncObjects.h"

#include <QByteArray>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

class TMREWSync {
 public:
  TMREWSync() = default;
  virtual ~TMREWSync() = default;
  TMREWSync(const TMREWSync&) = delete;
  TMREWSync& operator=(const TMREWSync&) = delete;

  virtual void BeginRead();
  virtual void EndRead();
  // True when no other thread held the write side between this call and its entry.
  virtual bool BeginWrite();
  virtual void EndWrite();
  virtual const char* ClassName() const { return "TMREWSync"; }
  // Threads waiting for the write side (for diagnostics).
  int WaitingWriters() const;
  // Whether the calling thread holds the write side; takes no lock.
  bool WrittenByThisThread() const;

 private:
  struct TReaderSlot {
    uint64_t Thread;
    int Reads;
  };
  TReaderSlot* FindReader(uint64_t AThread);
  void DropReader(uint64_t AThread);
  // Waits under the mutex until AReady holds. The sections this lock guards are short:
  // the state is watched for a moment first (the mutex released), and only a wait that
  // outlasts that sleeps on the condition, which costs a wake-up call on both sides.
  template <class TReady>
  void WaitUntil(std::unique_lock<std::mutex>& ALock, std::condition_variable& ACondition, TReady AReady);

  mutable std::mutex FMutex;
  std::condition_variable FReadersMayEnter;
  std::condition_variable FWriterMayEnter;
  // Changed only under the mutex; atomic so a waiter may watch them without it.
  std::atomic<uint64_t> FWriter{0};  // thread key of the writer, 0 = none
  int FWriteDepth = 0;
  std::atomic<int> FActiveReaders{0};  // threads whose reads keep writers out
  std::atomic<int> FWaitingWriters{0};
  int FSleepers = 0;                  // threads asleep on either condition: only they need a wake-up
  uint64_t FWriteSerial = 0;          // counts write entries, to tell an upgrader whether someone wrote
  std::vector<TReaderSlot> FReaders;  // threads holding read sections, with their depth
};

// Same operations as the lock; a class of its own so lock users can be told apart.
class TLoggingMREWSync : public TMREWSync {
 public:
  void BeginRead() override;
  void EndRead() override;
  bool BeginWrite() override;
  void EndWrite() override;
  const char* ClassName() const override { return "TLoggingMREWSync"; }
};

// A lock with a name and two advisory events: ReadStarted is signalled while no
// read section is open, WriteStarted while no write section is open.
class TNamedMREWSync : public TMREWSync {
 public:
  explicit TNamedMREWSync(const QByteArray& AName);

  void BeginRead() override;
  void EndRead() override;
  bool BeginWrite() override;
  void EndWrite() override;
  // Waits until nobody reads or writes, then BeginWrite. The caller must hold no
  // section of this lock, or the wait never ends.
  bool NonBlockingBeginWrite();

  const QByteArray& Name() const { return FName; }
  TEvent& ReadStarted() { return FNoRead; }
  TEvent& WriteStarted() { return FNoWrite; }
  const char* ClassName() const override { return "TNamedMREWSync"; }

  static constexpr uint32_t kIdleWaitSliceMs = 1000;

 private:
  const QByteArray FName;
  TEvent FNoRead{true, true};
  TEvent FNoWrite{true, true};
  std::atomic<int32_t> FReadCount{0};
  std::atomic<int32_t> FWriteCount{0};
};

class TLoggingNamedMREWSync : public TNamedMREWSync {
 public:
  using TNamedMREWSync::TNamedMREWSync;
  void BeginRead() override;
  void EndRead() override;
  bool BeginWrite() override;
  void EndWrite() override;
  const char* ClassName() const override { return "TLoggingNamedMREWSync"; }
};

template <class TLock>
class TReadGuard {
 public:
  explicit TReadGuard(TLock& ALock) : FLock(ALock) { FLock.BeginRead(); }
  ~TReadGuard() { FLock.EndRead(); }
  TReadGuard(const TReadGuard&) = delete;
  TReadGuard& operator=(const TReadGuard&) = delete;

 private:
  TLock& FLock;
};

template <class TLock>
class TWriteGuard {
 public:
  explicit TWriteGuard(TLock& ALock) : FLock(ALock), FUntouched(FLock.BeginWrite()) {}
  ~TWriteGuard() { FLock.EndWrite(); }
  TWriteGuard(const TWriteGuard&) = delete;
  TWriteGuard& operator=(const TWriteGuard&) = delete;
  // BeginWrite's result: false when another writer got in while this one waited.
  bool Untouched() const { return FUntouched; }

 private:
  TLock& FLock;
  const bool FUntouched;
};
