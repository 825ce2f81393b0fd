#pragma once
// In-process events and critical sections, and the interface wrappers other
// units hold through std::shared_ptr. Named (cross-process) objects live in
// the platform layer; these never leave the process.

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

// The result of a wait; wrTimeout is 1 because stored and compared values rely on the order.
enum class TWaitResult { wrSignaled = 0, wrTimeout = 1, wrAbandoned = 2, wrError = 3, wrIOCompletion = 4 };

// A timeout meaning "no limit".
inline constexpr uint32_t kWaitInfinite = 0xFFFFFFFFu;

// The kernel thread id of the caller (what logs and reports show).
uint32_t CurrentThreadId();

// A manual- or auto-reset event. An auto-reset event lets one waiter through per SetEvent.
class TEvent {
 public:
  TEvent(bool AManualReset, bool AInitialState);
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  TWaitResult WaitFor(uint32_t ATimeoutMs);
  void SetEvent();
  void ResetEvent();

 private:
  // Takes the signal of an auto-reset event, or looks at a manual one.
  bool Take();

  std::mutex FMutex;
  std::condition_variable FChanged;
  const bool FManualReset;
  // Polls, resets and sets with nobody asleep touch only these: the copy threads poll
  // and toggle their events per block and per lock section.
  std::atomic<bool> FSignaled;
  // Threads inside a wait that may sleep (counted under the mutex): a set with none
  // wakes nobody.
  std::atomic<int> FWaiters{0};
};

// Waits until both manual-reset events are signalled at once, up to the timeout.
TWaitResult WaitForBoth(TEvent& A, TEvent& B, uint32_t ATimeoutMs);

// Takes a mutex whose sections are a few dozen instructions: a thread that finds it
// taken tries again for a moment before it sleeps in the kernel and must be woken.
std::unique_lock<std::mutex> SFLockBriefly(std::mutex& AMutex);

// A critical section, re-entrant for the thread that holds it.
class TCriticalSection {
 public:
  TCriticalSection() = default;
  virtual ~TCriticalSection() = default;
  TCriticalSection(const TCriticalSection&) = delete;
  TCriticalSection& operator=(const TCriticalSection&) = delete;

  virtual void Acquire();
  virtual void Release();
  virtual bool TryEnter();
  void Enter() { Acquire(); }
  void Leave() { Release(); }
  virtual const char* ClassName() const { return "TCriticalSection"; }

 private:
  std::recursive_mutex FMutex;
};

// Same operations as its base; kept as its own class so lock users can be told apart.
class TLoggingCriticalSection : public TCriticalSection {
 public:
  void Acquire() override;
  void Release() override;
  bool TryEnter() override;
  void Enter() { Acquire(); }
  void Leave() { Release(); }
  const char* ClassName() const override { return "TLoggingCriticalSection"; }
};

// RAII for a critical section: never leaves the section held when an exception passes.
class TCriticalSectionGuard {
 public:
  explicit TCriticalSectionGuard(TCriticalSection& ASection) : FSection(ASection) { FSection.Acquire(); }
  ~TCriticalSectionGuard() { FSection.Release(); }
  TCriticalSectionGuard(const TCriticalSectionGuard&) = delete;
  TCriticalSectionGuard& operator=(const TCriticalSectionGuard&) = delete;

 private:
  TCriticalSection& FSection;
};

class IEvent {
 public:
  virtual ~IEvent() = default;
  virtual TWaitResult WaitFor(uint32_t ATimeoutMs) = 0;
  virtual void SetEvent() = 0;
  virtual void ResetEvent() = 0;
};

// An IEvent over an in-process event. Only unnamed events are made here: a
// non-empty name raises ENotSupported (named events belong to the platform's
// per-user objects).
class TIEvent : public IEvent {
 public:
  TIEvent(bool AManualReset, bool AInitialState, const QString& AName = QString());
  TWaitResult WaitFor(uint32_t ATimeoutMs) override;
  void SetEvent() override;
  void ResetEvent() override;

 private:
  std::unique_ptr<TEvent> FEvent;
};

class ICriticalSection {
 public:
  virtual ~ICriticalSection() = default;
  virtual void Acquire() = 0;
  virtual void Release() = 0;
  virtual uint32_t GetInstanceThreadId() = 0;
};

class TICriticalSection : public ICriticalSection {
 public:
  TICriticalSection();  // records the creating thread
  void Acquire() override;
  void Release() override;
  uint32_t GetInstanceThreadId() override { return FInstanceThreadId; }

 private:
  TLoggingCriticalSection FLock;
  const uint32_t FInstanceThreadId;
};
