/*
 * Checks named events, mutexes and shared memory, and the private runtime folder their files live
 * in, through several handles, threads and processes. Apart from the name table, the tests set up
 * a TScopedRuntimeDir before they touch any object, because the folder is found through the
 * environment. Where a second process is needed, ForkChild runs a lambda that opens the same
 * names, and its return value comes back through WaitChild: 0 for success, another number for the
 * step that failed. Pipes put the two sides in order where one must wait for the other.
 */
#include "foundation/platform/NamedObjects.h"
#include "foundation/platform/RuntimeFolder.h"
#include "foundation/rtl/Exceptions.h"

#include "ProcessTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace {

// Made before any named object, so it is destroyed after the mutex bookkeeping at exit.
std::unique_ptr<TNamedMutex> gHeldUntilExit;

constexpr std::uint32_t kLong = 5000;  // generous: only reached when something is broken

// A one-byte pipe handshake, independent of the objects under test.
struct TPipe {
  // Fd[0] is the read end and Fd[1] the write end. After a fork both processes hold both ends, so
  // Await returns on a byte, not on the other side's exit.
  int Fd[2];
  TPipe() { EXPECT_EQ(pipe(Fd), 0); }
  ~TPipe() {
    close(Fd[0]);
    close(Fd[1]);
  }
  // The negation uses the result of write; with GCC a bare cast to void does not silence the
  // unused-result warning.
  void Signal() { (void)!write(Fd[1], "x", 1); }
  bool Await() {
    char c;
    return read(Fd[0], &c, 1) == 1;
  }
};

// Gives 0 when f throws nothing, so comparing with 0 tells success from failure. Exceptions other
// than EOSError pass through to the test.
int ErrnoOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EOSError& e) {
    return e.Errno();
  }
  return 0;
}

// Uses lstat, so a symbolic link counts as existing even if its target is missing.
bool FileExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(NamedObjectFileName, EscapesOrRefuses) {
  struct Case {
    QString name;
    QByteArray file;
  } cases[] = {
      {"Plain-name_1.x", "ev.Plain-name_1.x"},
      {"Global\\ServerIsActiveX", "ev.ServerIsActiveX"},
      {"Local\\A", "ev.A"},
      {"Mapping{0A1B-C}", "ev.Mapping{0A1B-C}"},
      {"a b\\c%", "ev.a%20b%5Cc%25"},
      {QString::fromUtf8("é"), "ev.%C3%A9"},
      {QString(QChar(0xDCFF)), "ev.%FF"},  // an undecodable byte from a file name
      {"Global\\Global\\x", "ev.Global%5Cx"},
  };
  for (const auto& c : cases) EXPECT_EQ(NamedObjectFileName("ev", c.name), c.file) << c.name.toStdString();

  // The prefix goes before the check: "Global\" leaves an empty name and "Global\.." leaves "..",
  // and both are refused like their bare forms.
  for (const QString& bad : {QString(), QString("."), QString(".."), QString("a/b"), QString("/"),
                             QString("Global\\"), QString("Global\\..")})
    EXPECT_EQ(ErrnoOf([&] { NamedObjectFileName("ev", bad); }), EINVAL) << bad.toStdString();
  // Linux limits one file name to 255 bytes, and 300 letters exceed that even before the "ev"
  // prefix is added.
  EXPECT_EQ(ErrnoOf([] { NamedObjectFileName("ev", QString(300, QChar('a'))); }), ENAMETOOLONG);
}

TEST(RuntimeFolder, CreatedPrivateUnderXdgRuntimeDir) {
  TScopedRuntimeDir rt;
  TRuntimeFolder folder = TRuntimeFolder::Own();
  EXPECT_EQ(folder.Path(), QByteArray::fromStdString(rt.Folder()));
  struct stat st;
  ASSERT_EQ(stat(rt.Folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
}

TEST(RuntimeFolder, FallsBackToDevShmWithoutXdgRuntimeDir) {
  TScopedRuntimeDir rt;  // restores the variable afterwards
  // A null entry means unset, and a relative path must count as no usable value. The cast gives
  // both entries one type, which a braced list in a range-for needs.
  for (const char* value : {static_cast<const char*>(nullptr), "relative/dir"}) {
    if (value)
      setenv("XDG_RUNTIME_DIR", value, 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
    // This folder lies outside the scoped one and is shared by all processes of the same user,
    // hence the pid in the event name below.
    const QByteArray expected = "/dev/shm/steadfile-u" + QByteArray::number(uint(geteuid()));
    EXPECT_EQ(TRuntimeFolder::OwnPath(), expected);
    TRuntimeFolder folder = TRuntimeFolder::Own();
    struct stat st;
    ASSERT_EQ(stat(expected.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Objects work there too.
    TNamedEvent ev = TNamedEvent::Create(QStringLiteral("FallbackProbe%1").arg(getpid()), true, true);
    EXPECT_TRUE(ev.IsSet());
  }
}

TEST(RuntimeFolder, RefusesFolderOpenToOthersOrNotOwnOrALink) {
  struct Case {
    const char* what;
    // Puts the unacceptable entry at the runtime folder's path before anything asks for it, so
    // Own() meets it instead of making a new folder.
    std::function<void(const std::string& folder)> plant;
  } cases[] = {
      {"open to others", [](const std::string& f) { mkdir(f.c_str(), 0700), chmod(f.c_str(), 0755); }},
      {"a link", [](const std::string& f) { (void)!symlink("/tmp", f.c_str()); }},
      {"a file", [](const std::string& f) { close(open(f.c_str(), O_CREAT | O_WRONLY, 0600)); }},
      {"another user's",
       [](const std::string& f) {
         mkdir(f.c_str(), 0700);
         (void)!chown(f.c_str(), kNobody, kNobody);
       }},
  };
  for (const auto& c : cases) {
    // Giving a folder to another user takes root, so without it this case would plant an ordinary
    // private folder that is rightly accepted.
    if (geteuid() != 0 && std::strcmp(c.what, "another user's") == 0) continue;
    TScopedRuntimeDir rt;
    c.plant(rt.Folder());
    EXPECT_NE(ErrnoOf([] { TRuntimeFolder::Own(); }), 0) << c.what;
    // Creating an object must hit the same refusal, not just a direct call of Own().
    EXPECT_THROW(TNamedEvent::Create("x", true, false), EOSError) << c.what;
  }
}

TEST(NamedEvent, ManualResetAcrossProcesses) {
  TScopedRuntimeDir rt;
  TNamedEvent go = TNamedEvent::Create("Go", true, false);
  TNamedEvent done = TNamedEvent::Create("Done", true, false);
  EXPECT_FALSE(go.AlreadyExisted());
  // Holds back SetEvent until the child has opened both events and checked the kind.
  TPipe ready;
  pid_t child = ForkChild([&] {
    TNamedEvent childGo = TNamedEvent::Open("Go");
    TNamedEvent childDone = TNamedEvent::Open("Done");
    if (!childGo.ManualReset()) return 2;
    ready.Signal();
    if (!childGo.WaitFor(kLong)) return 3;
    if (!childGo.WaitFor(0)) return 4;  // manual reset: stays set
    childDone.SetEvent();
    return 0;
  });
  ASSERT_TRUE(ready.Await());
  go.SetEvent();
  EXPECT_TRUE(done.WaitFor(kLong));
  EXPECT_EQ(WaitChild(child), 0);
  EXPECT_TRUE(go.IsSet());
  go.ResetEvent();
  EXPECT_FALSE(go.WaitFor(0));
}

TEST(NamedEvent, AutoResetIsTakenByOneWaiter) {
  TScopedRuntimeDir rt;
  TNamedEvent ev = TNamedEvent::Create("Auto", false, false);
  TNamedEvent taken = TNamedEvent::Create("Taken", false, false);
  TPipe ready;
  pid_t child = ForkChild([&] {
    TNamedEvent e = TNamedEvent::Open("Auto");
    TNamedEvent t = TNamedEvent::Open("Taken");
    ready.Signal();
    if (!e.WaitFor(kLong)) return 2;
    t.SetEvent();
    return 0;
  });
  ASSERT_TRUE(ready.Await());
  ev.SetEvent();
  EXPECT_TRUE(taken.WaitFor(kLong));
  EXPECT_EQ(WaitChild(child), 0);
  EXPECT_FALSE(ev.IsSet());  // the child's wait cleared it

  // An auto-reset event is used up by the wait that succeeds, even with a zero timeout: the first
  // call takes the signal and the second finds none.
  ev.SetEvent();
  EXPECT_TRUE(ev.WaitFor(0));
  EXPECT_FALSE(ev.WaitFor(0));
}

TEST(NamedEvent, WakesThreadsAndTimesOut) {
  TScopedRuntimeDir rt;
  TNamedEvent ev = TNamedEvent::Create("Threads", true, false);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ev.WaitFor(30));
  // The wait must last at least its full timeout; no upper bound is checked, as a busy machine may
  // wake the thread late.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));

  std::atomic<int> woken{0};
  std::thread waiters[3];
  for (auto& t : waiters)
    t = std::thread([&] {
      // Each thread opens its own handle, so the wake-up has to reach separate users of the name.
      TNamedEvent own = TNamedEvent::Open("Threads");
      if (own.WaitFor(kLong)) ++woken;
    });
  // No handshake is needed: a thread that opens the event after this call still finds it set,
  // because the kind is manual reset.
  ev.SetEvent();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken, 3);
}

TEST(NamedEvent, CreateOfLiveEventKeepsKindAndState) {
  TScopedRuntimeDir rt;
  TNamedEvent first = TNamedEvent::Create("Kept", true, true);
  // Both arguments are the opposite of the first call's, so the checks below show which call's
  // values won.
  TNamedEvent second = TNamedEvent::Create("Kept", false, false);
  EXPECT_TRUE(second.AlreadyExisted());
  EXPECT_TRUE(second.ManualReset());
  EXPECT_TRUE(second.IsSet());
  EXPECT_EQ(ErrnoOf([] { TNamedEvent::Open("Missing"); }), ENOENT);
}

TEST(NamedEvent, SetStateDiesWithItsLastUser) {
  TScopedRuntimeDir rt;
  const std::string file = rt.Folder() + "/ev.Stop";
  {
    TNamedEvent a = TNamedEvent::Create("Stop", true, true);
    {
      TNamedEvent b = TNamedEvent::Open("Stop");
      EXPECT_TRUE(b.IsSet());
    }
    EXPECT_TRUE(FileExists(file));  // `a` still uses it
  }
  // The last user's end takes the file away, so the next Create starts afresh with its own state
  // rather than the old set one.
  EXPECT_FALSE(FileExists(file));
  TNamedEvent next = TNamedEvent::Create("Stop", true, false);
  EXPECT_FALSE(next.AlreadyExisted());
  EXPECT_FALSE(next.IsSet());
}

TEST(NamedEvent, SetStateOfACrashedUserDoesNotReachTheNextStart) {
  TScopedRuntimeDir rt;
  pid_t child = ForkChild([] {
    TNamedEvent ev = TNamedEvent::Create("Crash", true, true);
    _exit(0);  // dies holding the event, never closing it
    // Not reached, but it gives the lambda the int return type that the other children have.
    return 1;
  });
  ASSERT_EQ(WaitChild(child), 0);
  EXPECT_TRUE(FileExists(rt.Folder() + "/ev.Crash"));
  // The file is still there, yet nobody alive holds it, so the name counts as missing.
  EXPECT_EQ(ErrnoOf([] { TNamedEvent::Open("Crash"); }), ENOENT);

  // A second child leaves the file behind again, so Create meets a leftover whatever Open did with
  // the first one.
  child = ForkChild([] {
    TNamedEvent ev = TNamedEvent::Create("Crash", true, true);
    _exit(0);
    return 1;
  });
  ASSERT_EQ(WaitChild(child), 0);
  // Kind and state differ from the dead child's, so anything inherited from the leftover file
  // would show.
  TNamedEvent ev = TNamedEvent::Create("Crash", false, false);
  EXPECT_FALSE(ev.AlreadyExisted());
  EXPECT_FALSE(ev.IsSet());
  EXPECT_FALSE(ev.ManualReset());
}

TEST(NamedEvent, AnotherUserCannotOpenOrSignal) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  TScopedRuntimeDir rt;
  chmod(rt.Dir().c_str(), 0755);  // so only our own folder's checks stand in the way
  TNamedEvent ev = TNamedEvent::Create("Private", true, false);
  const std::string file = rt.Folder() + "/ev.Private";
  pid_t child = ForkChild([&] {
    // The group goes first: once the user is no longer root, the process may not change its group.
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) return 2;
    // Each attempt that gets through sets its own bit, so an exit code of 20 would mean 4 and 16:
    // opening by name and opening the file directly. Zero means all three were refused.
    int result = 0;
    try {
      TNamedEvent::Open("Private").SetEvent();
      result |= 4;
    } catch (const EOSError&) {
    }
    try {
      TNamedEvent::OpenOfUser(0, "Private").SetEvent();
      result |= 8;
    } catch (const EOSError&) {
    }
    if (open(file.c_str(), O_RDWR) >= 0) result |= 16;
    return result;
  });
  EXPECT_EQ(WaitChild(child), 0);
  EXPECT_FALSE(ev.IsSet());
}

TEST(NamedEvent, RootReachesAnotherUsersEvent) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  if (FileExists("/run/user/65534")) GTEST_SKIP() << "the other user has a session folder";
  TScopedRuntimeDir rt;
  const std::string nobodyFolder = "/dev/shm/steadfile-u65534";
  const QString name = QStringLiteral("StopAllProbe%1").arg(getpid());
  TPipe ready;
  pid_t child = ForkChild([&] {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) return 2;
    // Without the variable the child's event lands in the /dev/shm folder of its user id, where
    // OpenOfUser has to find it, although the parent's own variable still points elsewhere.
    unsetenv("XDG_RUNTIME_DIR");
    TNamedEvent ev = TNamedEvent::Create(name, true, false);
    ready.Signal();
    return ev.WaitFor(kLong) ? 0 : 3;
  });
  ASSERT_TRUE(ready.Await());
  TNamedEvent theirs = TNamedEvent::OpenOfUser(kNobody, name);
  theirs.SetEvent();
  EXPECT_EQ(WaitChild(child), 0);
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing and failing the test.
  std::filesystem::remove_all(nobodyFolder, ec);
}

TEST(NamedMutex, AMutexHeldByAStaticUntilExitEndsTheProcessCleanly) {
  TScopedRuntimeDir rt;
  const pid_t child = ForkChild([] {
    // std::exit does not destroy the lambda's locals, so the mutex sits in a static to have its
    // destructor run during exit.
    gHeldUntilExit = std::make_unique<TNamedMutex>(TNamedMutex::Create(QStringLiteral("held-until-exit")));
    // Static destructors run, as at the end of any program.
    std::exit(0);
    return 0;
  });
  EXPECT_EQ(WaitChild(child), 0);
}

TEST(NamedMutex, ReentrantPerThreadAcrossHandles) {
  TScopedRuntimeDir rt;
  // The two handles share one count per owning thread: two acquires make it 2, a.Release() leaves
  // 1, b.Release() leaves 0, and one more release throws.
  TNamedMutex a = TNamedMutex::Create("M");
  TNamedMutex b = TNamedMutex::Open("M");
  ASSERT_TRUE(a.Acquire(0));
  ASSERT_TRUE(b.Acquire(0));  // the same thread again, through another handle

  bool otherGot = true;
  std::thread([&] { otherGot = TNamedMutex::Open("M").Acquire(20); }).join();
  EXPECT_FALSE(otherGot);
  // Ownership belongs to the thread, not the handle, so another thread may not release through the
  // very handle that acquired.
  std::thread([&] { EXPECT_THROW(a.Release(), EInvalidOperation); }).join();

  a.Release();
  std::thread([&] { otherGot = b.Acquire(20); }).join();
  EXPECT_FALSE(otherGot);  // still held once
  b.Release();
  EXPECT_THROW(b.Release(), EInvalidOperation);
  std::thread([&] {
    otherGot = b.Acquire(0);
    // Released by the thread that took it, since no other thread could do so later.
    if (otherGot) b.Release();
  }).join();
  EXPECT_TRUE(otherGot);
}

TEST(NamedMutex, ExcludesOtherProcessesAndIsFreedWhenTheOwnerDies) {
  TScopedRuntimeDir rt;
  TNamedMutex m = TNamedMutex::Create("Assoc");
  // The first pipe says that the child owns the mutex; the second keeps the child alive until the
  // parent's own attempt has timed out.
  TPipe holding, release;
  pid_t child = ForkChild([&] {
    TNamedMutex mine = TNamedMutex::Open("Assoc");
    if (!mine.Acquire(kLong)) return 2;
    holding.Signal();
    release.Await();
    _exit(0);  // dies owning it
    return 1;
  });
  ASSERT_TRUE(holding.Await());
  EXPECT_FALSE(m.Acquire(30));
  release.Signal();
  EXPECT_EQ(WaitChild(child), 0);
  // The child left without calling Release, so this succeeds only if its death freed the mutex.
  EXPECT_TRUE(m.Acquire(kLong));
  m.Release();
}

TEST(NamedMutex, InitialOwnerOnlyForItsCreator) {
  TScopedRuntimeDir rt;
  TNamedMutex first = TNamedMutex::Create("Init", true);
  EXPECT_FALSE(first.AlreadyExisted());
  pid_t child = ForkChild([] {
    // The request for initial ownership has no effect on a mutex that already exists, so the
    // Acquire below must fail while the parent holds it.
    TNamedMutex second = TNamedMutex::Create("Init", true);
    if (!second.AlreadyExisted()) return 2;
    return second.Acquire(0) ? 3 : 0;  // still the parent's
  });
  EXPECT_EQ(WaitChild(child), 0);
  // Also shows that the creator did get ownership, as releasing a mutex the thread does not own
  // throws.
  first.Release();
}

TEST(NamedSharedMemory, SharedAcrossProcessesAndOutlivesItsWriter) {
  TScopedRuntimeDir rt;
  pid_t child = ForkChild([] {
    TNamedSharedMemory mem = TNamedSharedMemory::Create("Seg", 64);
    TSharedView view = mem.Map(64);
    // Six bytes: five letters and the closing zero that the string comparison in the parent relies
    // on.
    std::memcpy(view.Data(), "hello", 6);
    return 0;  // exits; the segment stays for its reader
  });
  ASSERT_EQ(WaitChild(child), 0);
  TNamedSharedMemory mem = TNamedSharedMemory::Open("Seg");
  EXPECT_EQ(mem.Size(), 64);
  EXPECT_STREQ(static_cast<const char*>(mem.Map(64).Data()), "hello");
  EXPECT_TRUE(TNamedSharedMemory::Remove("Seg"));
  // The name is already gone, so the second call reports that there was nothing to remove.
  EXPECT_FALSE(TNamedSharedMemory::Remove("Seg"));
  EXPECT_STREQ(static_cast<const char*>(mem.Map(6).Data()), "hello");  // open handles keep the data
  EXPECT_EQ(ErrnoOf([] { TNamedSharedMemory::Open("Seg"); }), ENOENT);
}

TEST(NamedSharedMemory, ViewsPastTheEndAreRefusedNotFaulted) {
  TScopedRuntimeDir rt;
  TNamedSharedMemory mem = TNamedSharedMemory::Create("Small", 16);
  // Zero, negative, one byte past the 16 and far past it: each must fail at Map, since touching
  // mapped pages beyond a file's end raises SIGBUS.
  for (std::int64_t size : {std::int64_t(0), std::int64_t(-1), std::int64_t(17), std::int64_t(1) << 40})
    EXPECT_EQ(ErrnoOf([&] { mem.Map(size); }), EINVAL) << size;
  EXPECT_EQ(mem.Map(16).Size(), 16u);

  // Asking for more than a live segment has makes it grow, and the older handle sees the new size
  // too.
  TNamedSharedMemory bigger = TNamedSharedMemory::Create("Small", 32);
  EXPECT_TRUE(bigger.AlreadyExisted());
  EXPECT_EQ(mem.Size(), 32);
  TNamedSharedMemory smaller = TNamedSharedMemory::Create("Small", 8);
  EXPECT_EQ(smaller.Size(), 32);  // never shrunk under other views
  EXPECT_EQ(ErrnoOf([] { TNamedSharedMemory::Create("Zero", 0); }), EINVAL);
}

// A file's time can run up to a clock tick ahead of time(), so a test never sweeps what
// was written this moment at age 0: the old files are backdated and the sweep given an age.
TEST(NamedSharedMemory, SweepRemovesOnlyUnheldSegments) {
  TScopedRuntimeDir rt;
  TNamedSharedMemory held = TNamedSharedMemory::Create("Held", 8);
  { TNamedSharedMemory::Create("Left", 8); }
  // Its file sits in the same folder and is backdated as well, so the sweep has to tell segments
  // from other objects.
  TNamedEvent ev = TNamedEvent::Create("NotASegment", true, false);
  // Access time and modification time, in the order utimensat expects.
  const timespec twoMinutesAgo[2] = {{::time(nullptr) - 120, 0}, {::time(nullptr) - 120, 0}};
  for (const auto& entry : std::filesystem::directory_iterator(rt.Folder()))
    ASSERT_EQ(::utimensat(AT_FDCWD, entry.path().c_str(), twoMinutesAgo, 0), 0);
  { TNamedSharedMemory::Create("Fresh", 8); }  // unheld, but young

  EXPECT_EQ(TNamedSharedMemory::SweepStale(3600), 0) << "nothing an hour old";
  // The backdated files are 120 seconds old, so an age of 3600 spares them and 60 does not. Of
  // those past the limit, Held has a live handle and NotASegment is an event, which leaves Left as
  // the one removed.
  EXPECT_EQ(TNamedSharedMemory::SweepStale(60), 1);
  EXPECT_EQ(ErrnoOf([] { TNamedSharedMemory::Open("Left"); }), ENOENT);
  EXPECT_NO_THROW(TNamedSharedMemory::Open("Held"));
  EXPECT_NO_THROW(TNamedSharedMemory::Open("Fresh"));
  EXPECT_NO_THROW(TNamedEvent::Open("NotASegment"));
}
