#pragma once
// Named events, mutexes and shared segments shared between processes of one user.
// Each object is a file in the user's runtime folder (see RuntimeFolder.h).
//
// Lifetime. Every handle holds a shared OFD lock on byte 0 of its object's file, so
// the set of lock holders is the set of users, and the kernel drops a dead process's
// share. Opening and closing are serialised by an exclusive lock on byte 1. Events
// and mutexes are transient: the handle that closes last unlinks the file, and an
// opener that finds a file no one holds (its users died) starts it afresh. So a set
// event never outlives its users and never stops the next start. Shared segments
// persist until removed, because a command handed over through one must survive
// its short-lived writer; the reader removes it.
//
// Events are a 32-bit word in a shared mapping, waited on with process-shared futex
// calls. A mutex is owned by a thread: an in-process re-entrant lock in front of an
// exclusive OFD lock on byte 2, which the kernel releases when the owner dies.

#include "foundation/threads/SyncObjects.h"  // kWaitInfinite

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>

class TRuntimeFolder;

// What object-creation calls take in place of security attributes. Objects are per
// user and always owner read/write (Mode); callers pass what their access list built.
struct TSecurityAttributes {
  std::uint32_t Length = sizeof(TSecurityAttributes);
  mode_t Mode = 0600;
  bool InheritHandle = false;
};


namespace NamedObjectsDetail {
struct TObjectFile;
struct TMutexState;
}  // namespace NamedObjectsDetail

class TNamedEvent {
 public:
  // Creates the event, or opens the live one of that name keeping its kind and state.
  static TNamedEvent Create(const QString& name, bool manualReset, bool initialState,
                            const TSecurityAttributes* security = nullptr);
  // Opens a live event; EOSError ENOENT when no process holds one of that name.
  static TNamedEvent Open(const QString& name);
  // Opens a live event of another user (root only gets past the folder's mode).
  static TNamedEvent OpenOfUser(uid_t uid, const QString& name);

  TNamedEvent(TNamedEvent&&) noexcept;
  TNamedEvent& operator=(TNamedEvent&&) noexcept;
  ~TNamedEvent();

  // True when Create found a live event of that name.
  bool AlreadyExisted() const;
  bool ManualReset() const;
  const QString& Name() const { return FName; }

  void SetEvent();
  void ResetEvent();
  // True when the event was set within the time; an auto-reset event is cleared by the
  // wait that takes it.
  bool WaitFor(std::uint32_t timeoutMs);
  // The state, tested without waiting (and without taking an auto-reset event).
  bool IsSet() const;
  // Removes events whose name starts with the prefix and that no process holds any
  // more (their users were killed). Returns how many went.
  static int SweepAbandoned(const QString& APrefix);

 private:
  TNamedEvent(std::unique_ptr<NamedObjectsDetail::TObjectFile> file, QString name);
  static TNamedEvent OpenIn(TRuntimeFolder folder, const QString& name, bool create, bool manualReset,
                            bool initialState, const TSecurityAttributes* security);
  std::uint32_t* Word() const;

  std::unique_ptr<NamedObjectsDetail::TObjectFile> FFile;
  QString FName;
};

class TNamedMutex {
 public:
  // Creates the mutex or opens the live one; `initialOwner` acquires it for the caller.
  static TNamedMutex Create(const QString& name, bool initialOwner = false,
                            const TSecurityAttributes* security = nullptr);
  static TNamedMutex Open(const QString& name);

  TNamedMutex(TNamedMutex&&) noexcept;
  TNamedMutex& operator=(TNamedMutex&&) noexcept;
  ~TNamedMutex();

  bool AlreadyExisted() const;
  const QString& Name() const { return FName; }

  // Re-entrant per thread, across every handle of this process to the same mutex.
  bool Acquire(std::uint32_t timeoutMs = kWaitInfinite);
  // EInvalidOperation when the calling thread does not own the mutex.
  void Release();

 private:
  TNamedMutex(std::unique_ptr<NamedObjectsDetail::TObjectFile> file, QString name);

  std::unique_ptr<NamedObjectsDetail::TObjectFile> FFile;
  std::shared_ptr<NamedObjectsDetail::TMutexState> FState;
  QString FName;
};

// A mapped view of a shared segment; unmapped on destruction.
class TSharedView {
 public:
  TSharedView() = default;
  TSharedView(void* data, std::size_t size) : FData(data), FSize(size) {}
  TSharedView(TSharedView&& other) noexcept;
  TSharedView& operator=(TSharedView&& other) noexcept;
  ~TSharedView();

  void* Data() const { return FData; }
  std::size_t Size() const { return FSize; }
  void Reset();

 private:
  void* FData = nullptr;
  std::size_t FSize = 0;
};

class TNamedSharedMemory {
 public:
  // Creates a segment of `size` bytes, or opens the existing one of that name (grown
  // to `size` when smaller, never shrunk).
  static TNamedSharedMemory Create(const QString& name, std::uint32_t size,
                                   const TSecurityAttributes* security = nullptr);
  // Opens an existing segment; EOSError ENOENT when there is none.
  static TNamedSharedMemory Open(const QString& name);
  // Removes the segment's name; true when there was one. Open handles keep their data.
  static bool Remove(const QString& name);
  // Removes segments (and abandoned half-made objects) no process holds whose last
  // change is older than `maxAgeSeconds`; returns how many. For start-up.
  static int SweepStale(std::int64_t maxAgeSeconds);

  TNamedSharedMemory(TNamedSharedMemory&&) noexcept;
  TNamedSharedMemory& operator=(TNamedSharedMemory&&) noexcept;
  ~TNamedSharedMemory();

  bool AlreadyExisted() const;
  const QString& Name() const { return FName; }
  // The segment's present size in bytes.
  std::int64_t Size() const;
  // Maps the first `size` bytes read/write. A size of 0 or past the segment's end
  // (which would fault on access) is refused with EOSError EINVAL.
  TSharedView Map(std::int64_t size) const;
  // Removes this segment's name; the data stays while handles are open.
  void Unlink() const;

 private:
  TNamedSharedMemory(std::unique_ptr<NamedObjectsDetail::TObjectFile> file, QString name);

  std::unique_ptr<NamedObjectsDetail::TObjectFile> FFile;
  QString FName;
};
