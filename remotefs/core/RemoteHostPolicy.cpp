/*
 * Judges each attempt against a server and decides whether a read asks again, waits or stops. The
 * host policy keeps one failure count under a mutex and turns it into a timed pause. The per-read
 * object counts failures at one position and passes each outcome on to the policy through Note. A
 * read asks HostPaused before an attempt and reports to After when it ends. A table under its own
 * lock shares policies by server key.
 */
#include "remotefs/core/RemoteHostPolicy.h"

#include "foundation/threads/CancelSignal.h"

#include <algorithm>
#include <chrono>

namespace {
long long SteadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

TRemoteHostPolicy::TRemoteHostPolicy(QString AServer, QString AWhat)
    : Clock(SteadyNowMs),
      Sleep([](int AMs) { SleepUnlessCancelled(std::chrono::milliseconds(AMs)); }),
      FServer(std::move(AServer)),
      FWhat(std::move(AWhat)) {}

void TRemoteHostPolicy::SetServer(const QString& AServer) {
  std::lock_guard guard(FLock);
  FServer = AServer;
}

// Only Progress clears the count, so once a pause has run out, a single further failure pauses the
// host again.
void TRemoteHostPolicy::Note(TRemoteAttempt AOutcome, const QString& AReason) {
  std::lock_guard guard(FLock);
  switch (AOutcome) {
    case TRemoteAttempt::Progress:
      FFailuresInRow = 0;
      FDeadline = false;
      FLastFailure.clear();
      return;
    case TRemoteAttempt::Barren:
      // The server answered: nothing to say of its health.
      return;
    case TRemoteAttempt::Deadline:
      // A whole deadline without progress is worth as much as the failures in a row:
      // another attempt at once would only restart the clock.
      FLastFailureMs = Clock();
      // From 0 or 2 failures the count jumps to 6, from 7 it goes to 8: the host is paused either
      // way.
      FFailuresInRow = std::max(FFailuresInRow + 1, kMaxFailuresInRow);
      FDeadline = true;
      FLastFailure = AReason;
      return;
    case TRemoteAttempt::Brief:
      FLastFailureMs = Clock();
      ++FFailuresInRow;
      // What follows a deadline (the connection it dropped) does not hide it.
      if (!FDeadline && !AReason.isEmpty()) FLastFailure = AReason;
      return;
  }
}

std::optional<TRemoteHostPolicy::TPause> TRemoteHostPolicy::PausedLocked() const {
  // With the last failure at 1000 ms the pause holds up to 30999 and is over at 31000.
  if (FFailuresInRow < kMaxFailuresInRow || Clock() - FLastFailureMs >= kPausedMs) return std::nullopt;
  if (FDeadline) return TPause{true, QStringLiteral("%1; the server %2 is tried again later").arg(FLastFailure, FServer)};
  return TPause{false, QStringLiteral("The server %1 failed %2 %3 in a row; it is tried again later%4")
                           .arg(FServer)
                           .arg(FFailuresInRow)
                           .arg(FWhat, FLastFailure.isEmpty() ? QString() : QStringLiteral(" (") + FLastFailure + u')')};
}

// Moving the failure time forward while the count stays at 6 or more puts other callers back in
// the pause while the probe runs.
std::optional<TRemoteHostPolicy::TPause> TRemoteHostPolicy::Paused(bool ATakeProbe) {
  std::lock_guard guard(FLock);
  auto pause = PausedLocked();
  // Past the pause: this attempt is the one probe of the period.
  if (!pause && ATakeProbe && FFailuresInRow >= kMaxFailuresInRow) FLastFailureMs = Clock();
  return pause;
}

int TRemoteHostPolicy::PauseBeforeNextMs() const {
  std::lock_guard guard(FLock);
  // Failures 1 to 5 give 250 to 4000 ms; from 6 on the answer is 0, because Paused takes over.
  return FFailuresInRow > 0 && FFailuresInRow < kMaxFailuresInRow ? BriefPauseMs(FFailuresInRow) : 0;
}

int TRemoteHostPolicy::BriefPauseMs(int AFailuresInRow) {
  if (AFailuresInRow <= 0) return 0;
  // 1 gives 250, 3 gives 1000, 6 and above give 8000. The shift stops at 16 so that a long run of
  // failures cannot overflow the int before the minimum is taken.
  return std::min(kPauseMaxMs, kPauseFirstMs << std::min(AFailuresInRow - 1, 16));
}

// ---------------------------------------------------------------- one read

void TRemoteReadAttempts::At(long long APosition) {
  if (APosition == FAt) return;
  FAt = APosition;
  FBarren = 0;
  FBrief = 0;
}

bool TRemoteReadAttempts::HostPaused(bool AForAttempt) {
  const auto pause = FHost.Paused(AForAttempt);
  if (!pause) return false;
  FReason = pause->Reason;
  return true;
}

TRemoteReadAttempts::TNext TRemoteReadAttempts::After(TRemoteAttempt AOutcome, long long APosition,
                                                      const QString& AReason) {
  At(APosition);
  FHost.Note(AOutcome, AReason);
  switch (AOutcome) {
    case TRemoteAttempt::Progress:
      FBarren = 0;
      FBrief = 0;
      return TNext::Again;
    case TRemoteAttempt::Barren:
      FReason = AReason;
      // The third barren answer at one position ends the read; a brief failure in between does not
      // clear the count.
      return ++FBarren >= TRemoteHostPolicy::kMaxBarrenAttempts ? TNext::EndHere : TNext::Again;
    case TRemoteAttempt::Deadline:
    case TRemoteAttempt::Brief:
      break;
  }
  FReason = AReason;
  // Asked without taking the probe, so this check does not restart the pause.
  if (const auto pause = FHost.Paused()) {
    FReason = pause->Reason;
    return TNext::EndHere;
  }
  // One read waits 250, 500 and 1000 ms, and its fourth brief failure leaves. The policy's lock is
  // not held during the wait.
  if (++FBrief > TRemoteHostPolicy::kBriefRetries) return TNext::Leave;
  FHost.Sleep(TRemoteHostPolicy::BriefPauseMs(FBrief));
  return TNext::Again;
}

// ---------------------------------------------------------------- shared by address

namespace {
std::mutex gPoliciesLock;
QHash<QString, std::shared_ptr<TRemoteHostPolicy>>& Policies() {
  static QHash<QString, std::shared_ptr<TRemoteHostPolicy>> policies;
  return policies;
}
}  // namespace

std::shared_ptr<TRemoteHostPolicy> RemoteHostPolicyOf(const QString& AServerKey, const QString& AServer) {
  std::lock_guard guard(gPoliciesLock);
  // A new key gets a null entry here, filled under the same lock. AServer counts only then; later
  // calls get the existing policy whatever name they pass.
  auto& policy = Policies()[AServerKey];
  if (!policy) policy = std::make_shared<TRemoteHostPolicy>(AServer);
  return policy;
}

// Holders of the old policy keep it through their shared pointer; the next lookup makes one
// without failures.
void ForgetRemoteHostPolicy(const QString& AServerKey) {
  std::lock_guard guard(gPoliciesLock);
  Policies().remove(AServerKey);
}
