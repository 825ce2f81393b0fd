// The one set of host rules every remote file system follows: what counts as progress,
// what is a brief failure and how long it pauses, what ends a file, when a host is
// paused, for how long, and that a cancel ends a pause.
#include "remotefs/core/RemoteHostPolicy.h"

#include "foundation/rtl/Exceptions.h"
#include "foundation/threads/CancelSignal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using TNext = TRemoteReadAttempts::TNext;

struct TFakeHost {
  TFakeHost() : Policy(QStringLiteral("h:1")) {
    Policy.Clock = [this] { return Now; };
    Policy.Sleep = [this](int AMs) {
      Pauses.push_back(AMs);
      Now += AMs;
    };
  }
  long long Now = 1000000;
  std::vector<int> Pauses;
  TRemoteHostPolicy Policy;
};

TEST(RemoteHostPolicy, EachOutcomeOfAReadDecidesWhatComesNext) {
  constexpr auto P = TRemoteAttempt::Progress;
  constexpr auto B = TRemoteAttempt::Barren;
  constexpr auto F = TRemoteAttempt::Brief;
  constexpr auto D = TRemoteAttempt::Deadline;
  struct TStep {
    TRemoteAttempt Outcome;
    long long At;
    TNext Next;
  };
  const struct {
    const char* Name;
    std::vector<TStep> Steps;
    std::vector<int> Pauses;  // waited between the attempts
    bool HostPausedAfter;
  } cases[] = {
      {"bytes keep a read going", {{P, 10, TNext::Again}, {P, 20, TNext::Again}}, {}, false},
      {"three answers without a byte end the file there",
       {{B, 0, TNext::Again}, {B, 0, TNext::Again}, {B, 0, TNext::EndHere}}, {}, false},
      {"barren answers count again where bytes moved the read",
       {{B, 0, TNext::Again}, {B, 0, TNext::Again}, {P, 5, TNext::Again}, {B, 5, TNext::Again}}, {}, false},
      {"a brief failure is asked again after a growing pause, then left to the re-reads",
       {{F, 0, TNext::Again}, {F, 0, TNext::Again}, {F, 0, TNext::Again}, {F, 0, TNext::Leave}},
       {250, 500, 1000},
       false},
      {"a burst of brief failures that ends leaves the read going",
       {{F, 0, TNext::Again}, {F, 0, TNext::Again}, {P, 4096, TNext::Again}}, {250, 500}, false},
      {"a deadline ends the read and pauses the host", {{D, 0, TNext::EndHere}}, {}, true},
      {"a deadline after bytes still pauses the host", {{P, 10, TNext::Again}, {D, 10, TNext::EndHere}}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeHost host;
    TRemoteReadAttempts read(host.Policy);
    for (const TStep& step : c.Steps) EXPECT_EQ(read.After(step.Outcome, step.At, QStringLiteral("why")), step.Next);
    EXPECT_EQ(host.Pauses, c.Pauses);
    EXPECT_EQ(read.HostPaused(), c.HostPausedAfter);
  }
}

TEST(RemoteHostPolicy, APausedHostEndsFilesWithTheReasonUntilThePauseRunsOutThenLetsOneProbeThrough) {
  TFakeHost host;
  TRemoteReadAttempts first(host.Policy);
  ASSERT_EQ(first.After(TRemoteAttempt::Deadline, 0, QStringLiteral("Operation too slow")), TNext::EndHere);
  EXPECT_EQ(first.Reason(), QStringLiteral("Operation too slow; the server h:1 is tried again later"));

  // The next files end at once, without an attempt, for the whole pause.
  TRemoteReadAttempts next(host.Policy);
  EXPECT_TRUE(next.HostPaused());
  EXPECT_EQ(next.Reason(), first.Reason());
  host.Now += TRemoteHostPolicy::kPausedMs - 1;
  EXPECT_TRUE(TRemoteReadAttempts(host.Policy).HostPaused());

  // Past it, one attempt goes through; the others wait for what it finds. Opening a
  // file only asks, and leaves the attempt to its first read.
  host.Now += 1;
  EXPECT_FALSE(TRemoteReadAttempts(host.Policy).HostPaused(false));
  TRemoteReadAttempts probe(host.Policy);
  EXPECT_FALSE(probe.HostPaused());
  EXPECT_TRUE(TRemoteReadAttempts(host.Policy).HostPaused());
  // The probe brings bytes: the host is well again.
  probe.After(TRemoteAttempt::Progress, 100);
  EXPECT_FALSE(TRemoteReadAttempts(host.Policy).HostPaused());
  EXPECT_EQ(host.Policy.PauseBeforeNextMs(), 0);
}

TEST(RemoteHostPolicy, BriefFailuresInARowAcrossTheHostPauseIt) {
  TFakeHost host;
  host.Policy.SetServer(QStringLiteral("srv:21"));
  for (int i = 1; i < TRemoteHostPolicy::kMaxFailuresInRow; ++i) {
    host.Policy.Note(TRemoteAttempt::Brief, QStringLiteral("Connection refused"));
    EXPECT_EQ(host.Policy.PauseBeforeNextMs(), TRemoteHostPolicy::BriefPauseMs(i));
    EXPECT_FALSE(host.Policy.Paused());
  }
  // An answer that brought nothing says nothing of the host's health.
  host.Policy.Note(TRemoteAttempt::Barren, QStringLiteral("refused"));
  EXPECT_FALSE(host.Policy.Paused());
  host.Policy.Note(TRemoteAttempt::Brief, QStringLiteral("Connection refused"));
  const auto pause = host.Policy.Paused();
  ASSERT_TRUE(pause);
  EXPECT_FALSE(pause->Deadline);
  EXPECT_EQ(pause->Reason, QStringLiteral("The server srv:21 failed 6 requests in a row; it is tried again later "
                                          "(Connection refused)"));
  EXPECT_EQ(TRemoteHostPolicy::BriefPauseMs(30), TRemoteHostPolicy::kPauseMaxMs);
}

TEST(RemoteHostPolicy, ACancelEndsAPauseAtOnce) {
  TRemoteHostPolicy policy(QStringLiteral("h:1"));  // the real, cancellable pause
  TCancelSignal signal;
  std::chrono::steady_clock::duration waited{};
  bool aborted = false;
  std::thread worker([&] {
    const TCancelSignal::TScope scope(signal);
    const auto start = std::chrono::steady_clock::now();
    try {
      policy.Sleep(60000);
    } catch (const EUserAbort&) {
      aborted = true;
    }
    waited = std::chrono::steady_clock::now() - start;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  signal.Cancel();
  worker.join();
  EXPECT_TRUE(aborted);
  EXPECT_LT(waited, std::chrono::seconds(30)) << "the pause was not cut short";
  // A cancelled signal ends the next pause before it begins.
  const TCancelSignal::TScope scope(signal);
  EXPECT_THROW(policy.Sleep(60000), EUserAbort);
}

}  // namespace
