#pragma once
// The connection pool of one host: idle connections are kept per user name and
// reused; a thread closes those idle for 10 s or more. A client is handed out with
// GetClient and given back with ReturnClient - through TRemoteClientLease, which gives
// it back when it goes out of scope and closes it when an exception is passing: a
// connection in an unknown state is never reused, and neither are the user's other
// idle connections.
//
// The pool's lock is never held across a network round trip: the host's template
// connection and the client's connect or check run outside it.

#include "remotefs/core/RemoteFileSystem.h"

#include "foundation/threads/LockWatcher.h"

#include <QHash>
#include <QString>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

template <class TClient>
class TTemplateRemoteClientPool {
 public:
  using TClientPtr = std::shared_ptr<TClient>;
  static constexpr quint32 kIdleMs = 10000;

  // Starts the sweeping thread at once. The host owns the pool and outlives it.
  explicit TTemplateRemoteClientPool(TCustomRemoteHost* host, TTickSource ticks = SteadyTickCount,
                                     quint32 sweepPeriodMs = kIdleMs)
      : FHost(host), FTicks(std::move(ticks)), FSweepPeriodMs(sweepPeriodMs) {
    FThread = std::thread([this] { Execute(); });
  }

  virtual ~TTemplateRemoteClientPool() { Stop(); }

  TTemplateRemoteClientPool(const TTemplateRemoteClientPool&) = delete;
  TTemplateRemoteClientPool& operator=(const TTemplateRemoteClientPool&) = delete;

  // Stops the thread and closes every pooled client. Concrete pools call it from their
  // destructor so no sweep runs while their part is gone.
  void Stop() {
    {
      std::lock_guard guard(FLock);
      FTerminated = true;
    }
    FWake.notify_all();
    if (FThread.joinable()) FThread.join();
    QHash<QString, TUserClients> closing;
    {
      std::lock_guard guard(FLock);
      closing.swap(FPools);
    }
  }

  // A connected client of the current user: an idle one (the earliest returned) or a
  // new one. A client that fails its connect or check is dropped and the error passes.
  TClientPtr GetClient() {
    const QString user = FHost->GetUsername();
    TClientPtr client;
    {
      std::lock_guard guard(FLock);
      TUserClients& clients = FPools[user];
      if (!clients.Free.empty()) {
        client = clients.Free.front().Client;
        clients.Free.pop_front();
        clients.Used.push_back(client);
      }
    }
    if (!client) {
      FHost->EnsureConnected();
      client = CreateClientItem();
      std::lock_guard guard(FLock);
      FPools[user].Used.push_back(client);
    }
    try {
      EnsureClientConnected(client);
    } catch (...) {
      Forget(user, client);
      throw;
    }
    return client;
  }

  // Gives the client back. With an error passing (error set) the client is closed, and
  // so are the user's idle clients, unless ExceptionOccured clears the drop flag.
  void ReturnClient(const TClientPtr& client, std::exception_ptr error = nullptr) {
    const QString user = FHost->GetUsername();
    bool drop = error != nullptr;
    if (drop) ExceptionOccured(error, drop);
    std::deque<TIdle> closing;
    {
      std::lock_guard guard(FLock);
      TUserClients& clients = FPools[user];
      bool found = false;
      for (auto it = clients.Used.rbegin(); it != clients.Used.rend(); ++it) {
        if (*it == client) {
          clients.Used.erase(std::next(it).base());
          found = true;
          break;
        }
      }
      if (drop)
        closing.swap(clients.Free);
      else if (found)
        clients.Free.push_back(TIdle{FTicks(), client});
    }
    // Closing talks to the server: outside the lock.
  }

  // Idle and used clients of that user, for diagnostics and tests.
  int FreeCount(const QString& user) {
    std::lock_guard guard(FLock);
    return FPools.contains(user) ? static_cast<int>(FPools[user].Free.size()) : 0;
  }
  int UsedCount(const QString& user) {
    std::lock_guard guard(FLock);
    return FPools.contains(user) ? static_cast<int>(FPools[user].Used.size()) : 0;
  }
  // One sweep now, as the thread does every period.
  void Sweep() {
    std::deque<TIdle> closing;
    {
      std::lock_guard guard(FLock);
      const quint32 now = FTicks();
      for (auto& clients : FPools) {
        for (auto it = clients.Free.begin(); it != clients.Free.end();) {
          if (static_cast<quint32>(now - it->Tick) >= kIdleMs) {
            closing.push_back(std::move(*it));
            it = clients.Free.erase(it);
          } else {
            ++it;
          }
        }
      }
    }
  }

 protected:
  // A new client of the host, not yet connected.
  virtual TClientPtr CreateClientItem() = 0;
  // Connects the client or checks that it still answers.
  virtual void EnsureClientConnected(const TClientPtr& client) = 0;
  // Decides whether a client given back during that error is closed.
  virtual void ExceptionOccured(std::exception_ptr error, bool& drop) {}

  TCustomRemoteHost* FHost;

 private:
  struct TIdle {
    quint32 Tick;
    TClientPtr Client;
  };
  struct TUserClients {
    std::deque<TIdle> Free;
    std::deque<TClientPtr> Used;
  };

  void Forget(const QString& user, const TClientPtr& client) {
    std::lock_guard guard(FLock);
    auto& used = FPools[user].Used;
    for (auto it = used.begin(); it != used.end(); ++it)
      if (*it == client) {
        used.erase(it);
        break;
      }
  }

  void Execute() {
    for (;;) {
      {
        std::unique_lock lock(FLock);
        FWake.wait_for(lock, std::chrono::milliseconds(FSweepPeriodMs), [this] { return FTerminated; });
        if (FTerminated) return;
      }
      try {
        Sweep();
      } catch (...) {
        // A client's close failed; the sweep goes on next time.
      }
    }
  }

  TTickSource FTicks;
  quint32 FSweepPeriodMs;
  std::mutex FLock;
  std::condition_variable FWake;
  bool FTerminated = false;
  QHash<QString, TUserClients> FPools;
  std::thread FThread;
};

// Holds one pooled client for a scope. The client goes back when the lease ends; when
// the scope is left by an exception it goes back as failed (closed).
template <class TClient>
class TRemoteClientLease {
 public:
  using TPool = TTemplateRemoteClientPool<TClient>;
  explicit TRemoteClientLease(TPool& pool)
      : FPool(&pool), FClient(pool.GetClient()), FExceptions(std::uncaught_exceptions()) {}
  ~TRemoteClientLease() {
    if (!FPool) return;
    try {
      FPool->ReturnClient(FClient, std::uncaught_exceptions() > FExceptions
                                       ? std::make_exception_ptr(Exception(QStringLiteral("unwinding")))
                                       : nullptr);
    } catch (...) {
    }
  }
  TRemoteClientLease(const TRemoteClientLease&) = delete;
  TRemoteClientLease& operator=(const TRemoteClientLease&) = delete;

  TClient* operator->() const { return FClient.get(); }
  TClient& operator*() const { return *FClient; }
  const std::shared_ptr<TClient>& Client() const { return FClient; }
  // Gives the client back now, closed when an error is given.
  void Return(std::exception_ptr error = nullptr) {
    if (!FPool) return;
    TPool* pool = FPool;
    FPool = nullptr;
    pool->ReturnClient(FClient, error);
  }

 private:
  TPool* FPool;
  std::shared_ptr<TClient> FClient;
  int FExceptions;
};

// Runs the work with a pooled client and gives the client back, passing the real
// error to the pool when the work raises (so a pool may keep clients for some errors).
template <class TClient, class F>
decltype(auto) WithRemoteClient(TTemplateRemoteClientPool<TClient>& pool, F&& work) {
  const std::shared_ptr<TClient> client = pool.GetClient();
  try {
    if constexpr (std::is_void_v<decltype(work(*client))>) {
      work(*client);
      pool.ReturnClient(client);
    } else {
      auto result = work(*client);
      pool.ReturnClient(client);
      return result;
    }
  } catch (...) {
    pool.ReturnClient(client, std::current_exception());
    throw;
  }
}
