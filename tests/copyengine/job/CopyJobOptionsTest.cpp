// Command keys that shape a whole job: Silent, ExploreTargetAtEnd and the walk masks,
// run headless through the controller.
#include "tests/copyengine/job/CopyJobSupport.h"

#include <sys/stat.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace {

class CopyJobOptionsTest : public CopyJobTestBase {};

// Records the folders it was asked to open; called on the controller thread.
class TRecordingOpener : public ISFShellOpener {
 public:
  void Explore(const QString& AFolder) override {
    std::lock_guard lock(FLock);
    FFolders.append(AFolder);
  }
  QStringList Folders() {
    std::lock_guard lock(FLock);
    return FFolders;
  }

 private:
  std::mutex FLock;
  QStringList FFolders;
};

ino_t InodeOf(const QString& APath) {
  struct stat st {};
  return ::stat(PathCodec::Encode(APath).constData(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

// A silent job is one nobody watches: it shows its window, so it can be watched, paused
// or cancelled, but asks nothing and shows no result. An existing target it has no
// instruction for is kept and its file not copied.
TEST_F(CopyJobOptionsTest, SilentLeavesOutTheResultDialogTheRepeatAndTheQuestionButShowsTheWindow) {
  struct TCase {
    const char* Silent;
    int Shown;
    int Begun;  // a repeat makes a second run with its own result
    const char* Target;
  };
  for (const TCase& c : {TCase{"False", 2, 2, "new"}, TCase{"True", 0, 1, "old"}}) {
    SCOPED_TRACE(c.Silent);
    FOwner.Ended = false;
    FOwner.Outcome = {};
    Write("s/f.txt", "new");
    Write("d/f.txt", "old");
    // The result dialog would ask for one repeat; the existing target is asked about.
    FOwner.Configure = [](TRecordingView& v) {
      v.Result.RetryTimes = 1;
      v.Query.Answer = sfiReplaceFull;
    };
    ASSERT_TRUE(Run({"Source=" + Path("s/f.txt"), "Target=" + Path("d"), "ReplaceAction=0",
                     QStringLiteral("Silent=") + c.Silent}));
    const TJobOutcome& o = FOwner.Outcome;
    EXPECT_TRUE(o.Errors.isEmpty()) << o.Errors.join('\n').toStdString();
    // The window shows first, so a question has it behind and the job can be watched.
    ASSERT_FALSE(o.Log.isEmpty());
    EXPECT_EQ(o.Log.first(), "show");
    EXPECT_EQ(o.Asked.isEmpty(), c.Shown == 0);
    EXPECT_EQ(o.ResultShown, c.Shown);
    EXPECT_EQ(o.ResultBegun, c.Begun);
    EXPECT_EQ(o.Log.last(), "close");
    EXPECT_EQ(Read(Path("d/f.txt")), c.Target);
  }
}

TEST_F(CopyJobOptionsTest, ExploreTargetAtEndOpensTheTargetOnceAtTheEnd) {
  struct TCase {
    const char* Name;
    QStringList Extra;
    bool Opened;
  };
  const TCase cases[] = {
      {"copy, asked", {"ExploreTargetAtEnd=True"}, true},
      {"copy, not asked", {}, false},
      {"move by renaming, asked", {"ExploreTargetAtEnd=1", "MoveContents=1"}, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FOwner.Ended = false;
    FOwner.Outcome = {};
    Write("s/t/f.txt", "data");
    auto opener = std::make_shared<TRecordingOpener>();
    TSFCopyJobOptions options;
    options.ShellOpener = opener;
    QStringList params{"Source=" + Path("s/t"), "Target=" + Path("d"), "ReplaceAction=3"};
    params += c.Extra;
    ASSERT_TRUE(Run(params, 60000, options));
    EXPECT_TRUE(FOwner.Outcome.Errors.isEmpty());
    EXPECT_EQ(Read(Path("d/t/f.txt")), "data");
    EXPECT_EQ(opener->Folders(), c.Opened ? QStringList{Path("d")} : QStringList{});
  }
}

TEST_F(CopyJobOptionsTest, WithoutAnOpenerGivenTheDesktopHandlerOpensTheTargetInADesktopSession) {
  // The desktop's handler is xdg-open; a stand-in on PATH records what it is given.
  const QString bin = Path("bin");
  QDir().mkpath(bin);
  const QString record = Path("opened.txt");
  Write("bin/xdg-open", QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '%1'\n").arg(record).toUtf8());
  ASSERT_EQ(::chmod(PathCodec::Encode(bin + QStringLiteral("/xdg-open")).constData(), 0755), 0);
  std::map<const char*, QByteArray> saved;
  for (const char* name : {"PATH", "DISPLAY", "WAYLAND_DISPLAY"}) saved[name] = qgetenv(name);
  qputenv("PATH", PathCodec::Encode(bin) + ':' + saved["PATH"]);
  qunsetenv("WAYLAND_DISPLAY");
  Write("s/f.txt", "data");

  // Outside a desktop session nothing is started; in one the target's URL is handed over.
  qunsetenv("DISPLAY");
  const bool ranHeadless = Run({"Source=" + Path("s/f.txt"), "Target=" + Path("headless"), "ReplaceAction=1",
                                "ExploreTargetAtEnd=True"});
  FOwner.Ended = false;
  qputenv("DISPLAY", ":99");
  const bool ran = Run(
      {"Source=" + Path("s/f.txt"), "Target=" + Path("d d"), "ReplaceAction=1", "ExploreTargetAtEnd=True"});
  // The handler is not waited for.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!Read(record).endsWith('\n') && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (const auto& [name, value] : saved)
    if (value.isNull())
      qunsetenv(name);
    else
      qputenv(name, value);
  ASSERT_TRUE(ranHeadless);
  ASSERT_TRUE(ran);
  EXPECT_EQ(Read(Path("d d/f.txt")), "data");
  EXPECT_EQ(Read(record),
            QByteArray("file://") + PathCodec::Encode(FDir.path()).toPercentEncoding("/") + "/d%20d\n");
}

TEST_F(CopyJobOptionsTest, MasksFilterTheWalkAndRuleOutTheMoveByRenaming) {
  Write("s/t/a.txt", "a");
  Write("s/t/b.jpg", "b");
  Write("s/t/sub/c.txt", "c");
  Write("s/t/skip/d.txt", "d");
  const ino_t before = InodeOf(Path("s/t/a.txt"));
  ASSERT_TRUE(Run({"Source=" + Path("s/t"), "Target=" + Path("d"), "ReplaceAction=1", "MoveContents=1",
                   "IncludeFilesMask=*.txt", "ExcludeFilesMask=*.jpg", "ExcludeFoldersMask=skip"}));
  EXPECT_TRUE(FOwner.Outcome.Errors.isEmpty());
  EXPECT_EQ(Read(Path("d/t/a.txt")), "a");
  EXPECT_EQ(Read(Path("d/t/sub/c.txt")), "c");
  EXPECT_FALSE(QFileInfo::exists(Path("d/t/b.jpg")));
  EXPECT_FALSE(QFileInfo::exists(Path("d/t/skip")));
  EXPECT_NE(InodeOf(Path("d/t/a.txt")), before) << "copied, not renamed";
  // What the masks left out stays where it was; what was moved is gone from there.
  EXPECT_EQ(Read(Path("s/t/b.jpg")), "b");
  EXPECT_EQ(Read(Path("s/t/skip/d.txt")), "d");
  EXPECT_FALSE(QFileInfo::exists(Path("s/t/a.txt")));
  EXPECT_FALSE(QFileInfo::exists(Path("s/t/sub")));
}
