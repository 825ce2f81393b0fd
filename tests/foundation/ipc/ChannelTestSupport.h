#pragma once
// Shared pieces of the instruction-channel tests: short time limits and a one-byte
// pipe handshake that does not depend on the objects under test.

#include "foundation/ipc/InstructionChannel.h"

#include <unistd.h>

#include <chrono>
#include <functional>

// Limits only reached when something is broken.
inline TInstructionChannelTimings GenerousTimings() {
  TInstructionChannelTimings t;
  t.SynchronousWaitTime = 5000;
  t.ServerWaitAttempts = 100;
  t.ServerWaitMs = 50;
  t.ServerPauseMs = 0;
  t.PollMs = 5;
  return t;
}

// Limits for the paths that are meant to time out.
inline TInstructionChannelTimings ShortTimings() {
  TInstructionChannelTimings t;
  t.SynchronousWaitTime = 150;
  t.ServerWaitAttempts = 3;
  t.ServerWaitMs = 20;
  t.ServerPauseMs = 20;
  t.PollMs = 5;
  return t;
}

struct TPipe {
  int Fd[2];
  TPipe() { (void)!pipe(Fd); }
  ~TPipe() {
    close(Fd[0]);
    close(Fd[1]);
  }
  TPipe(const TPipe&) = delete;
  TPipe& operator=(const TPipe&) = delete;
  void Signal() { (void)!write(Fd[1], "x", 1); }
  // Called by the waiting process once the signalling one is forked, so a child that
  // dies before it signals ends the wait instead of hanging it.
  void KeepReadEndOnly() {
    close(Fd[1]);
    Fd[1] = -1;
  }
  bool Await() {
    char c;
    return read(Fd[0], &c, 1) == 1;
  }
};

// Milliseconds the call took.
inline long long ElapsedMs(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
      .count();
}
