// Listings on threads of their own and the end of a process: a stopped listing is waited
// for, one held by a medium is left behind at the wait's bound, and a process that ends
// with one still running does not tear down what it uses.
#include <gtest/gtest.h>

#include "foundation/system/ShellTools.h"
#include "vfs/core/BackgroundListing.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Runs one BackgroundListingChild test of this program in a process of its own, with
// AVariable set to AValue; false when it did not end within a minute.
bool RunChild(QProcess& AChild, const char* ATest, const char* AVariable, const QString& AValue) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QLatin1String(AVariable), AValue);
  AChild.setProcessEnvironment(env);
  AChild.setProcessChannelMode(QProcess::MergedChannels);
  AChild.start(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")),
               {QStringLiteral("--gtest_filter=BackgroundListingChild.") + QLatin1String(ATest)});
  return AChild.waitForFinished(60000);
}

TEST(BackgroundListing, TheWaitForAllEndsWhenTheStoppedOnesEndAndAtItsBoundWhenOneIsHeld) {
  ASSERT_TRUE(TBackgroundListing::WaitForAll(5s)) << "a listing of an earlier test still runs";

  // Stopped by its owner, a listing ends at its next item.
  const TBackgroundListingPtr stopped = TBackgroundListing::Start([](TBackgroundListing& AWork) {
    while (!AWork.Stopped()) std::this_thread::sleep_for(1ms);
  });
  // One held by a medium that does not answer: it ignores the stop until released.
  std::mutex lock;
  std::condition_variable changed;
  bool released = false;
  const TBackgroundListingPtr held = TBackgroundListing::Start([&](TBackgroundListing&) {
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return released; });
  });
  stopped->Stop();
  held->Stop();

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(TBackgroundListing::WaitForAll(200ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_EQ(TBackgroundListing::Running(), 1) << "the stopped one ended, the held one did not";

  {
    std::lock_guard guard(lock);
    released = true;
  }
  changed.notify_all();
  EXPECT_TRUE(TBackgroundListing::WaitForAll(5s));
  EXPECT_EQ(TBackgroundListing::Running(), 0);
}

// Run as a program of its own by the test below: a listing asks for icons (what the
// folder picker's listing does for each folder it finds) and never stops, while the
// process ends after waiting for it.
TEST(BackgroundListingChild, EndsWhileAListingStillAsksForIcons) {
  const QByteArray folder = qgetenv("SF_LISTING_CHILD_FOLDER");
  if (folder.isEmpty()) GTEST_SKIP() << "run by AProcessEndingWithAListingHeldLeavesItsStaticsToIt";
  static std::atomic<unsigned> asked{0};
  const TBackgroundListingPtr listing =
      TBackgroundListing::Start([path = QString::fromLocal8Bit(folder)](TBackgroundListing&) {
        for (unsigned i = 0;; ++i) {
          GetImageIndexForPath(path, false, false);
          GetImageIndexForPath(path + QStringLiteral("/file%1.type%1").arg(i), false, false);
          ++asked;
        }
      });
  while (asked.load() < 10) std::this_thread::sleep_for(1ms);
  listing->Stop();
  if (!TBackgroundListing::WaitForAll(100ms)) SFEndLeavingListings(7);
  std::exit(0);
}

TEST(BackgroundListing, AProcessEndingWithAListingHeldLeavesItsStaticsToIt) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QProcess child;
  ASSERT_TRUE(RunChild(child, "EndsWhileAListingStillAsksForIcons", "SF_LISTING_CHILD_FOLDER", folder.path()))
      << "the program did not end";
  // Its own code, reached past the wait's bound, and no report of a use after free.
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 7) << child.readAll().toStdString();
}

// Run as a program of its own by the test below: no thread can be started in it.
TEST(BackgroundListingChild, AListingWhoseThreadCannotStart) {
  if (qEnvironmentVariableIsEmpty("SF_LISTING_NO_THREADS"))
    GTEST_SKIP() << "run by AListingWhoseThreadCannotStartIsNotLeftCountedAsRunning";
  // Root is not held to the limit of processes: the child gives its rights up first.
  if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_NPROC, &none) != 0) ::_exit(11);
  bool refused = false;
  try {
    TBackgroundListing::Start([](TBackgroundListing&) {});
  } catch (const std::system_error&) {
    refused = true;
  }
  if (!refused) ::_exit(12);
  // Nothing runs: neither the count nor the wait at the process's end holds to it.
  if (TBackgroundListing::Running() != 0) ::_exit(13);
  if (!TBackgroundListing::WaitForAll(0ms)) ::_exit(14);
  // At once: a leak check at the usual end needs a thread of its own.
  ::_exit(0);
}

TEST(BackgroundListing, AListingWhoseThreadCannotStartIsNotLeftCountedAsRunning) {
  QProcess child;
  ASSERT_TRUE(RunChild(child, "AListingWhoseThreadCannotStart", "SF_LISTING_NO_THREADS", QStringLiteral("1")))
      << "the program did not end";
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  // 12: the thread started after all; 13, 14: the listing stayed counted.
  EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
}

}  // namespace
