/*
 * Checks how TSFCopyActions settles what becomes of each source and target pair, and how it moves
 * files by renaming them. A test makes real files in a temporary folder, adds entries to the
 * fixture's list, and builds the actions over that list, a fake host and a fake query. Detection
 * hangs an instruction record on the file entries it judges, and a move marks or drops entries, so
 * results are read back from the list, the fakes' logs and the disk. Bad-block records go through
 * a storage set for the whole process, which the fixture replaces before each test and clears
 * afterwards.
 */
#include "copyengine/job/CopyActions.h"

#include "copyengine/job/CopyResult.h"
#include "copyengine/job/CopySources.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/Streams.h"
#include "foundation/text/HashedStringList.h"
#include "foundation/threads/ThreadTools.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace {

// Stored bad-block records kept in memory, keyed by target.
class MemoryStorage : public TSFCopyInfoStorage {
 public:
  // Only a name is made up here; the records themselves stay in Files and nothing is written to
  // disk.
  QString MakeBadInfoFileNameForBadFile(const QString& ABadFile, bool) override { return ABadFile + ".bad"; }
  bool InfoForFileExists(const QString& ABadFile) override { return Files.count(ABadFile) > 0; }
  void DeleteInfoForFile(const QString& ABadFile) override { Files.erase(ABadFile); }
  // The stream is rewound first because its position may stand at the end after writing; the
  // record is the whole stream, and it replaces an earlier one of the same target.
  void SaveInfoForBadFile(TStream& AInfo, const QString& ABadFile) override {
    QByteArray bytes(static_cast<int>(AInfo.Size()), 0);
    AInfo.Seek(0, soBeginning);
    AInfo.Read(bytes.data(), bytes.size());
    Files[ABadFile] = bytes;
  }
  // Throws std::out_of_range for a target without a record, so InfoForFileExists has to be asked
  // first.
  void LoadInfoForBadFile(TStream& AInfo, const QString& ABadFile) override {
    const QByteArray& bytes = Files.at(ABadFile);
    AInfo.Write(bytes.constData(), bytes.size());
  }
  // Public so that a test can plant a record before detection, as the bad-block test does.
  std::map<QString, QByteArray> Files;
};

// Writes the calls that matter into one log in the order they come, so a test can check both that
// a call was made and that it came last.
class FakeHost : public ISFCopyActionsHost {
 public:
  void AnalyzeFilesBegin() override { Log.append(QStringLiteral("begin")); }
  void AnalyzeFilesEnd() override { Log.append(QStringLiteral("end")); }
  void SetTotalGauge(int AValue) override { Gauges.append(AValue); }
  void ProcessMessages() override {}
  // A negative limit never cancels. With a limit of 1 the answer is false after the first progress
  // call and true from the second on.
  bool Canceled() override { return CancelAfterProgress >= 0 && ProgressCalls > CancelAfterProgress; }
  bool Terminating() override { return false; }
  void ShowMoveProgress(const QString& ACurrent, const QString&, std::int64_t) override {
    ++ProgressCalls;
    Log.append(ACurrent);
  }
  void WaitIfPaused() override {}
  void ExploreTargetIfAsked() override { Log.append(QStringLiteral("explore")); }
  // Each reading moves the time on by 20, so what depends on elapsed time goes the same way in
  // each run, without waiting.
  std::uint64_t TickMs() override { return Tick += 20; }

  QStringList Log;
  QList<int> Gauges;
  int ProgressCalls = 0;
  int CancelAfterProgress = -1;
  std::uint64_t Tick = 0;
};

// Stands in for the dialog. Preset plays a choice made before the job began, Answer the reply to a
// question, and TickForAll the box that extends the reply to the files that follow.
class FakeQuery : public ISFTargetQueryPort {
 public:
  // A preset takes effect here, before any question: DoForAll then answers true and
  // LastInstruction gives the preset. With sfiAskMe nothing changes.
  void OpenQuery() override {
    ++Opened;
    if (Preset != sfiAskMe) {
      Last = Preset;
      ForAll = true;
    }
  }
  bool DoForAll() override { return ForAll; }
  TSFInstruction LastInstruction() override { return Last; }
  // The target is logged before the reply, so Asked counts cancelled questions too. A cancel still
  // leaves Answer in Last; the false result is what tells the caller not to use it.
  bool Ask(const QString&, const QString& ATarget, TThreadSafeSFCopyInfo&, bool AEnableReplaceBad) override {
    Asked.append(ATarget);
    EnableReplaceBad = AEnableReplaceBad;
    if (OnAsk) OnAsk();
    Last = Answer;
    ForAll = TickForAll;
    return !CancelAnswer;
  }
  void DetectionEnded() override { ++Ended; }

  TSFInstruction Preset = sfiAskMe;
  TSFInstruction Answer = sfiSkip;
  TSFInstruction Last = sfiAskMe;
  bool ForAll = false;
  bool TickForAll = false;
  bool CancelAnswer = false;
  // Holds the flag of the latest question alone; each Ask overwrites it.
  bool EnableReplaceBad = false;
  // Runs inside Ask, while the caller is still waiting for its reply, which lets a test look at
  // the state during an open question.
  std::function<void()> OnAsk;
  QStringList Asked;
  int Opened = 0;
  int Ended = 0;
};

class Actions : public ::testing::Test {
 protected:
  // The list compares case-sensitively because entries such as "Foo/" and "foo/bar" name different
  // places.
  void SetUp() override {
    FStorage = std::make_shared<MemoryStorage>();
    SetSFCopyInfoPersistentStorage(FStorage);
    FPaths.SetCaseSensitive(true);
  }
  // The storage outlives the fixture unless it is cleared, and the next test would find this one's
  // records.
  void TearDown() override { SetSFCopyInfoPersistentStorage(nullptr); }

  // A trailing slash in ARel is kept; in an entry it marks a folder.
  QString P(const QString& ARel) const { return FDir.path() + QLatin1Char('/') + ARel; }
  // AMtime 0 means "leave the current time", so the epoch itself cannot be asked for, though times
  // before it can. An existing file is emptied first. A failed ASSERT leaves this helper only; the
  // test goes on after it.
  void File(const QString& ARel, const QByteArray& AContent = QByteArray(), time_t AMtime = 0,
            long ANsec = 0) {
    const QByteArray path = PathCodec::Encode(P(ARel));
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, AContent.constData(), AContent.size()), AContent.size());
    ::close(fd);
    if (AMtime) {
      const timespec times[2] = {{AMtime, ANsec}, {AMtime, ANsec}};
      ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
    }
  }
  void Dir(const QString& ARel) { ASSERT_EQ(::mkdir(PathCodec::Encode(P(ARel)).constData(), 0755), 0); }
  // Uses lstat, so a link counts as existing even when it leads nowhere.
  bool Exists(const QString& ARel) const {
    struct stat st {};
    return ::lstat(PathCodec::Encode(P(ARel)).constData(), &st) == 0;
  }
  // Reads at most 64 bytes, so test contents must be shorter. A file that cannot be opened gives
  // the same empty result as an empty one.
  QByteArray Content(const QString& ARel) const {
    QByteArray out(64, 0);
    const int fd = ::open(PathCodec::Encode(P(ARel)).constData(), O_RDONLY);
    if (fd < 0) return {};
    const auto n = ::read(fd, out.data(), out.size());
    ::close(fd);
    return out.left(static_cast<int>(n));
  }
  // The entry starts without a record; detection attaches one to a file entry, while a folder's
  // object stays null.
  void Entry(const QString& ASource, const QString& ATarget) {
    FPaths.Add(SFMakeEntryLine(P(ASource), P(ATarget)));
  }
  // The actions work on the fixture's own list and fakes, so what a temporary
  // Make().DetectActions() did can still be read afterwards. By default an existing target leads
  // to a question.
  TSFCopyActions Make(std::uint8_t AReplaceAction = 0, bool ANoTargetSkip = false, bool AMasks = false) {
    return TSFCopyActions(FPaths, {AReplaceAction, ANoTargetSkip, AMasks}, FHost, FQuery);
  }
  // Each call uses a fresh record, so no earlier instruction carries over. AResult receives false
  // when the question was cancelled, which the instruction alone does not show: it is sfiSkip
  // then, as it is for a chosen skip.
  TSFInstruction Query(TSFCopyActions& AActions, const QString& ASource, const QString& ATarget,
                       bool* AResult = nullptr) {
    TThreadSafeSFCopyInfo rec;
    const bool r = AActions.QueryInstruction(P(ASource), P(ATarget), rec, false);
    if (AResult) *AResult = r;
    return rec.Instruction();
  }
  // For file entries after detection; a folder's null object must not be passed here.
  TSFInstruction InstructionAt(int AIndex) {
    return static_cast<TThreadSafeSFCopyInfo*>(FPaths.Objects(AIndex))->Instruction();
  }

  QTemporaryDir FDir;
  std::shared_ptr<MemoryStorage> FStorage;
  TUTF8RTHashedStringList FPaths{true};
  FakeHost FHost;
  FakeQuery FQuery;
};

}  // namespace

// The source is dated 2000, between the targets of 1000 and 3000, so action 6 replaces the first
// and skips the second.
TEST_F(Actions, ReplaceActionTable) {
  File(QStringLiteral("src"), "new", 2000);
  File(QStringLiteral("old-target"), "old", 1000);
  File(QStringLiteral("newer-target"), "x", 3000);
  struct Case {
    int action;
    bool noTargetSkip;
    const char* target;
    TSFInstruction expected;
  };
  // With noTargetSkip a missing target gives a skip whatever the action, while an existing one is
  // unaffected. Without it, action 6 gives sfiReplaceFull for a missing target, not sfiCopy,
  // because the date comparison decides, and action 5 stays an append.
  const Case cases[] = {
      {1, false, "old-target", sfiReplaceFull},
      {1, false, "missing", sfiCopy},
      {3, false, "old-target", sfiReplaceFull},
      {3, false, "missing", sfiCopy},
      {2, false, "old-target", sfiSkip},
      {2, false, "missing", sfiCopy},
      {2, true, "missing", sfiSkip},
      {4, false, "old-target", sfiReplaceBad},
      {5, false, "old-target", sfiAppend},
      {5, false, "missing", sfiAppend},
      {5, true, "missing", sfiSkip},
      {6, false, "old-target", sfiReplaceFull},
      {6, false, "newer-target", sfiSkip},
      {6, false, "missing", sfiReplaceFull},
      {6, true, "missing", sfiSkip},
      {1, true, "missing", sfiSkip},
      {0, false, "missing", sfiCopy},
      {0, true, "missing", sfiSkip},
      {4, true, "old-target", sfiReplaceBad},
  };
  for (const Case& c : cases) {
    auto actions = Make(static_cast<std::uint8_t>(c.action), c.noTargetSkip);
    bool result = false;
    EXPECT_EQ(Query(actions, QStringLiteral("src"), QString::fromLatin1(c.target), &result), c.expected)
        << c.action << " " << c.noTargetSkip << " " << c.target;
    // Skipping is a valid decision, so the call succeeds for those rows as well.
    EXPECT_TRUE(result);
  }
  // Action 0 appears here only with a missing target, which leaves nothing to ask about.
  EXPECT_TRUE(FQuery.Asked.isEmpty());
}

// The seconds are equal throughout, so 500 against 499 nanoseconds is the whole difference;
// comparing whole seconds would skip the second pair.
TEST_F(Actions, DatesCompareToTheNanosecondAndEqualSkips) {
  File(QStringLiteral("src"), "s", 5000, 500);
  File(QStringLiteral("same"), "t", 5000, 500);
  File(QStringLiteral("just-older"), "t", 5000, 499);
  EXPECT_EQ(TSFCopyActions::DecideByDates(P(QStringLiteral("src")), P(QStringLiteral("same"))), sfiSkip);
  EXPECT_EQ(TSFCopyActions::DecideByDates(P(QStringLiteral("src")), P(QStringLiteral("just-older"))),
            sfiReplaceFull);
  // A source that is gone must not cause its target to be replaced.
  EXPECT_EQ(TSFCopyActions::DecideByDates(P(QStringLiteral("gone")), P(QStringLiteral("same"))), sfiSkip);
  // A source from before 1970 still reaches a target that does not exist yet.
  File(QStringLiteral("ancient"), "a", -86400);
  // If a missing target counted as time 0, the source at -86400 would look older and be skipped.
  EXPECT_EQ(TSFCopyActions::DecideByDates(P(QStringLiteral("ancient")), P(QStringLiteral("missing"))),
            sfiReplaceFull);
}

TEST_F(Actions, ExistingTargetIsAskedAndCancelSkips) {
  File(QStringLiteral("src"));
  File(QStringLiteral("dst"));
  auto actions = Make();
  FQuery.Answer = sfiReplaceBad;
  EXPECT_EQ(Query(actions, QStringLiteral("src"), QStringLiteral("dst")), sfiReplaceBad);
  FQuery.CancelAnswer = true;
  bool result = true;
  // Answer is still sfiReplaceBad, so the skip comes from the cancel and not from the reply.
  EXPECT_EQ(Query(actions, QStringLiteral("src"), QStringLiteral("dst"), &result), sfiSkip);
  EXPECT_FALSE(result);
  EXPECT_EQ(FQuery.Asked.size(), 2);
  // One actions object opens the query once, however many questions follow.
  EXPECT_EQ(FQuery.Opened, 1);
}

// sfiReplaceOld is a rule, not a final instruction: the source of 2000 replaces the target of 1000
// and skips the one of 3000. The second file is settled without a question, but by its own dates.
TEST_F(Actions, AnswerForAllFilesIsDecidedByDatesPerFile) {
  File(QStringLiteral("src"), "s", 2000);
  File(QStringLiteral("older"), "t", 1000);
  File(QStringLiteral("newer"), "t", 3000);
  auto actions = Make();
  FQuery.Answer = sfiReplaceOld;
  FQuery.TickForAll = true;
  EXPECT_EQ(Query(actions, QStringLiteral("src"), QStringLiteral("older")), sfiReplaceFull);
  EXPECT_EQ(Query(actions, QStringLiteral("src"), QStringLiteral("newer")), sfiSkip);
  EXPECT_EQ(FQuery.Asked.size(), 1);
}

TEST_F(Actions, ChoiceMadeBeforehandAppliesWithoutAQuestion) {
  File(QStringLiteral("src"));
  File(QStringLiteral("dst"));
  FQuery.Preset = sfiAppend;
  auto actions = Make();
  EXPECT_EQ(Query(actions, QStringLiteral("src"), QStringLiteral("dst")), sfiAppend);
  EXPECT_TRUE(FQuery.Asked.isEmpty());
}

// Nobody to answer: the existing target is kept and its file fails with the way to say
// beforehand what to do; new targets and a choice made beforehand go on as usual.
TEST_F(Actions, UnattendedDetectionAsksNothing) {
  File(QStringLiteral("a"), "new");
  File(QStringLiteral("b"), "new");
  File(QStringLiteral("dst-a"), "old");
  Entry(QStringLiteral("a"), QStringLiteral("dst-a"));
  Entry(QStringLiteral("b"), QStringLiteral("dst-b"));
  {
    // The scope ends with this block, so the checks below run attended again.
    const TUnattendedScope unattended;
    auto actions = Make();
    actions.DetectActions();
  }
  EXPECT_TRUE(FQuery.Asked.isEmpty());
  {
    TSFCopyInfoReader a(*static_cast<TThreadSafeSFCopyInfo*>(FPaths.Objects(0)));
    EXPECT_EQ(SFCopyOutcomeOf(*a), sfoNotCopied);
    EXPECT_FALSE(SFSkippedByInstruction(*a)) << "nobody chose to skip it";
    EXPECT_TRUE(a->ErrorMessage().contains(QLatin1String("ReplaceAction"))) << a->ErrorMessage().toStdString();
  }
  // "dst-b" does not exist, so there was nothing to ask and the file is copied as usual.
  EXPECT_EQ(InstructionAt(1), sfiCopy);
  EXPECT_EQ(Content(QStringLiteral("dst-a")), QByteArray("old"));

  // A preset is a choice somebody made, so it holds even with nobody there to answer.
  FQuery.Preset = sfiReplaceFull;
  const TUnattendedScope unattended;
  auto actions = Make();
  EXPECT_EQ(Query(actions, QStringLiteral("a"), QStringLiteral("dst-a")), sfiReplaceFull);
  EXPECT_TRUE(FQuery.Asked.isEmpty());
}

// The other thread locks a record of its own, not the one being asked about, so the test covers a
// lock that records share. Holding it during a question would stall other threads for as long as
// the dialog stays open.
TEST_F(Actions, RecordLockIsFreeWhileTheQuestionIsOpen) {
  File(QStringLiteral("src"));
  File(QStringLiteral("dst"));
  auto actions = Make();
  std::mutex m;
  std::condition_variable cv;
  bool otherGotLock = false;
  bool gotWhileAsking = false;
  std::thread other;
  FQuery.OnAsk = [&] {
    // The thread takes the record lock before m. The asking side holds m only outside the wait, so
    // the two cannot block each other over m.
    other = std::thread([&] {
      TThreadSafeSFCopyInfo foreign;
      TSFCopyInfoWriter w(foreign);
      std::lock_guard<std::mutex> lock(m);
      otherGotLock = true;
      cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    // Waits only when the lock is wrongly held; the other thread then ends after the query.
    gotWhileAsking = cv.wait_for(lock, std::chrono::seconds(2), [&] { return otherGotLock; });
  };
  Query(actions, QStringLiteral("src"), QStringLiteral("dst"));
  // Joined after the query and not inside OnAsk: with the lock wrongly held, a join there would
  // wait forever.
  other.join();
  EXPECT_TRUE(gotWhileAsking);
}

// A true result means that renaming can do the whole job: the target is new and on the same
// device.
TEST_F(Actions, DetectionOfAPlainMoveOnOneDevice) {
  Dir(QStringLiteral("s"));
  Dir(QStringLiteral("t"));
  File(QStringLiteral("s/a"));
  Entry(QStringLiteral("s/"), QStringLiteral("t/s/"));
  Entry(QStringLiteral("s/a"), QStringLiteral("t/s/a"));
  EXPECT_TRUE(Make().DetectActions());
  EXPECT_EQ(FPaths.Objects(0), nullptr);
  EXPECT_EQ(InstructionAt(1), sfiCopy);
  EXPECT_EQ(FHost.Log, (QStringList{QStringLiteral("begin"), QStringLiteral("end")}));
  EXPECT_EQ(FQuery.Ended, 1);
}

TEST_F(Actions, DetectionRulesOutRenaming) {
  Dir(QStringLiteral("s"));
  Dir(QStringLiteral("t"));
  File(QStringLiteral("s/a"));
  File(QStringLiteral("t/a"));
  Entry(QStringLiteral("s/a"), QStringLiteral("t/a"));
  EXPECT_FALSE(Make(0, false, true).DetectActions()) << "a mask key";
  EXPECT_FALSE(Make(1).DetectActions()) << "an existing target is replaced, not renamed over";
  EXPECT_EQ(InstructionAt(0), sfiReplaceFull);
  // Another device: /proc is never on the test folder's device.
  FPaths.Clear();
  // The target is written out in full, since P would put it below the test folder. "/proc/nowhere"
  // does not exist, so "/proc" is the nearest folder to judge by.
  FPaths.Add(SFMakeEntryLine(P(QStringLiteral("s/a")), QStringLiteral("/proc/nowhere/a")));
  EXPECT_FALSE(Make().DetectActions());
}

// A target folder that is yet to be made has no device of its own. For "t/new/deeper/" not even
// "t" exists, so the search climbs to the test folder, which shares the source's device; "to-proc"
// is followed to where it leads.
TEST_F(Actions, RenamingIsJudgedByTheNearestFolderThatExists) {
  Dir(QStringLiteral("s"));
  Dir(QStringLiteral("s/sub"));
  File(QStringLiteral("s/a"));
  File(QStringLiteral("s/sub/b"));
  ASSERT_EQ(::symlink("/proc", PathCodec::Encode(P(QStringLiteral("to-proc"))).constData()), 0);
  struct Case {
    const char* target;  // the folder the source folder is moved into
    bool renamed;
  };
  const Case cases[] = {
      {"t/new/deeper/", true},
      {"", true},
      {"to-proc/new/deeper/", false},  // a linked folder on another device
  };
  for (const Case& c : cases) {
    // Cleared so that each case starts with entries that carry no record from the one before.
    FPaths.Clear();
    const QString t = QString::fromLatin1(c.target);
    Entry(QStringLiteral("s/"), t + QStringLiteral("s2/"));
    Entry(QStringLiteral("s/sub/"), t + QStringLiteral("s2/sub/"));
    Entry(QStringLiteral("s/a"), t + QStringLiteral("s2/a"));
    Entry(QStringLiteral("s/sub/b"), t + QStringLiteral("s2/sub/b"));
    EXPECT_EQ(Make().DetectActions(), c.renamed) << c.target;
  }
}

TEST_F(Actions, StoredBadBlocksOfferReplaceBadForEveryFile) {
  File(QStringLiteral("s1"));
  File(QStringLiteral("s2"));
  File(QStringLiteral("t1"), QByteArray(4096, 'x'));
  File(QStringLiteral("t2"), QByteArray(4096, 'x'));
  TSFCopyInfo bad;
  bad.AddBadSector(0, 0, 512, true, 3);
  // Stored under the target's path, which is the key by which detection looks records up.
  FStorage->Files[P(QStringLiteral("t2"))] = bad.InfoFileBytes();
  Entry(QStringLiteral("s1"), QStringLiteral("t1"));
  Entry(QStringLiteral("s2"), QStringLiteral("t2"));
  FQuery.Answer = sfiReplaceBad;
  EXPECT_FALSE(Make().DetectActions());
  // The reply was not given for all files, so the second target is asked about as well.
  EXPECT_EQ(FQuery.Asked.size(), 2);
  EXPECT_TRUE(FQuery.EnableReplaceBad);
  auto* rec = static_cast<TThreadSafeSFCopyInfo*>(FPaths.Objects(1));
  // The stored record was loaded into the entry's own, where a later bad-block pass can find it.
  EXPECT_TRUE(rec->HaveBadSectors());
}

// The parser has already marked the missing source as skipped, with a reason. Detection must keep
// that record, since a new one would lose the message, and must not report the list as fit for
// renaming.
TEST_F(Actions, ParseSkipRecordSurvivesDetection) {
  TSFCopyCommand c;
  c.Source = {P(QStringLiteral("gone"))};
  c.Target = P(QStringLiteral("t"));
  TSFSourceParser parser(c, [](const QString&, const QString&) { return IEffectiveSpecialPathInfoPtr(); });
  parser.ParseSource(nullptr);
  TSFCopyActions actions(parser.Paths(), {}, FHost, FQuery);
  EXPECT_FALSE(actions.DetectActions());
  auto* rec = static_cast<TThreadSafeSFCopyInfo*>(parser.Paths().Objects(0));
  TSFCopyInfoReader r(*rec);
  EXPECT_TRUE(r->SkipFile());
  EXPECT_EQ(r->ErrorMessage(), QStringLiteral("File not found"));
}

// Both ways to cancel, a cancelled question and a cancelled host, leave detection by EUserAbort
// and not by a false result, which would mean "copy instead of rename".
TEST_F(Actions, CancelsEndDetection) {
  File(QStringLiteral("s"));
  File(QStringLiteral("t"));
  Entry(QStringLiteral("s"), QStringLiteral("t"));
  FQuery.CancelAnswer = true;
  try {
    Make().DetectActions();
    FAIL() << "no abort";
  } catch (const EUserAbort& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Aborted"));
  }
  struct CancelHost : FakeHost {
    bool Canceled() override { return true; }
  } cancelHost;
  TSFCopyActions actions(FPaths, {}, cancelHost, FQuery);
  EXPECT_THROW(actions.DetectActions(), EUserAbort);
  // The end call is made even when the exception leaves detection, so each begin has its end.
  EXPECT_EQ(cancelHost.Log.last(), QStringLiteral("end"));
}

// Renaming "s" carries "sub" and "f" with it. Their sources are gone by then, so those entries are
// marked as done and not renamed themselves.
TEST_F(Actions, MovedFolderTakesItsContentAlong) {
  Dir(QStringLiteral("s"));
  Dir(QStringLiteral("s/sub"));
  Dir(QStringLiteral("t"));
  File(QStringLiteral("s/sub/f"), "abc");
  Entry(QStringLiteral("s/"), QStringLiteral("t/s/"));
  Entry(QStringLiteral("s/sub/"), QStringLiteral("t/s/sub/"));
  Entry(QStringLiteral("s/sub/f"), QStringLiteral("t/s/sub/f"));
  auto actions = Make();
  EXPECT_TRUE(actions.DoMoveItems());
  EXPECT_EQ(Content(QStringLiteral("t/s/sub/f")), QByteArray("abc"));
  EXPECT_FALSE(Exists(QStringLiteral("s")));
  // When everything moved, the entries stay in the list under the marker; after a partial move
  // they are taken out, as the next test shows.
  ASSERT_EQ(FPaths.Count(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(FPaths[i], QLatin1String(kSFItemDeletedMarker));
  EXPECT_EQ(actions.DroppedMovedFiles(), 0);  // every entry moved: none dropped
  EXPECT_EQ(FHost.ProgressCalls, 1);  // the entries inside the moved folder need no call
  EXPECT_EQ(FHost.Log.last(), QStringLiteral("explore"));
}

// "t/a" exists, so "a" stays where it is and its entry alone remains for copying.
TEST_F(Actions, RenameNeverReplacesAndFailuresStayForTheCopyPass) {
  Dir(QStringLiteral("t"));
  File(QStringLiteral("a"), "source-a");
  File(QStringLiteral("b"), "source-b");
  File(QStringLiteral("t/a"), "existing");
  Entry(QStringLiteral("a"), QStringLiteral("t/a"));
  Entry(QStringLiteral("b"), QStringLiteral("t/b"));
  auto actions = Make();
  EXPECT_FALSE(actions.DoMoveItems());
  EXPECT_EQ(Content(QStringLiteral("t/a")), QByteArray("existing"));
  EXPECT_EQ(Content(QStringLiteral("a")), QByteArray("source-a"));
  EXPECT_EQ(Content(QStringLiteral("t/b")), QByteArray("source-b"));
  ASSERT_EQ(FPaths.Count(), 1);
  EXPECT_EQ(SFEntrySource(FPaths[0]), P(QStringLiteral("a")));
  // The size of the one file renamed: "source-b" is 8 bytes.
  EXPECT_EQ(actions.TotalCopied(), 8);
  EXPECT_EQ(actions.DroppedMovedFiles(), 1);  // "b", renamed, then dropped
}

TEST_F(Actions, AMoveThroughLinksToPlainFoldersIsStillARename) {
  // With no filter anywhere, links on either side are followed as an open follows them.
  Dir(QStringLiteral("real-s"));
  Dir(QStringLiteral("real-t"));
  Dir(QStringLiteral("t"));
  File(QStringLiteral("real-s/a"), "abc");
  File(QStringLiteral("real-s/b"), "de");
  ASSERT_EQ(::symlink(PathCodec::Encode(P(QStringLiteral("real-s"))).constData(),
                      PathCodec::Encode(P(QStringLiteral("s"))).constData()),
            0);
  ASSERT_EQ(::symlink(PathCodec::Encode(P(QStringLiteral("real-t"))).constData(),
                      PathCodec::Encode(P(QStringLiteral("t/docs"))).constData()),
            0);
  Entry(QStringLiteral("s/a"), QStringLiteral("t/docs/a"));
  Entry(QStringLiteral("s/b"), QStringLiteral("t/docs/b"));
  auto actions = Make();
  EXPECT_TRUE(actions.DoMoveItems());
  EXPECT_EQ(Content(QStringLiteral("real-t/a")), QByteArray("abc"));
  EXPECT_EQ(Content(QStringLiteral("real-t/b")), QByteArray("de"));
  EXPECT_FALSE(Exists(QStringLiteral("real-s/a")));
  // 3 bytes of "abc" and 2 of "de".
  EXPECT_EQ(actions.TotalCopied(), 5);
}

// POSIX rename does nothing and still reports success when both names are links to one file. Taken
// at its word, the move would count as done with the source still there, so false is required.
TEST_F(Actions, HardLinksToOneFileAreNotMoved) {
  File(QStringLiteral("a"), "data");
  ASSERT_EQ(::link(PathCodec::Encode(P(QStringLiteral("a"))).constData(),
                   PathCodec::Encode(P(QStringLiteral("b"))).constData()),
            0);
  EXPECT_FALSE(TSFCopyActions::RenameNoReplace(P(QStringLiteral("a")), P(QStringLiteral("b"))));
  EXPECT_TRUE(Exists(QStringLiteral("a")));
  EXPECT_TRUE(Exists(QStringLiteral("b")));
}

// "foo/bar" is not inside the moved "Foo/", so it needs a rename of its own. "Foobar" was never
// created, so its rename fails and its entry is the one left.
TEST_F(Actions, MovedFolderPrefixComparesExactBytes) {
  Dir(QStringLiteral("Foo"));
  Dir(QStringLiteral("foo"));
  Dir(QStringLiteral("t"));
  File(QStringLiteral("foo/bar"), "x");
  Entry(QStringLiteral("Foo/"), QStringLiteral("t/Foo/"));
  Entry(QStringLiteral("foo/bar"), QStringLiteral("t/bar"));
  Entry(QStringLiteral("Foobar"), QStringLiteral("t/Foobar"));  // shares "Foo" but not "Foo/"
  auto actions = Make();
  EXPECT_FALSE(actions.DoMoveItems());
  EXPECT_TRUE(Exists(QStringLiteral("t/bar")));
  ASSERT_EQ(FPaths.Count(), 1);
  EXPECT_EQ(SFEntrySource(FPaths[0]), P(QStringLiteral("Foobar")));
  EXPECT_EQ(actions.DroppedMovedFiles(), 1);  // "foo/bar"; the folder "Foo/" is no file
}

TEST_F(Actions, CancelStopsTheMoveAndKeepsWhatMoved) {
  for (const char* n : {"a", "b", "c"}) File(QString::fromLatin1(n));
  Dir(QStringLiteral("t"));
  for (const char* n : {"a", "b", "c"})
    Entry(QString::fromLatin1(n), QStringLiteral("t/") + QString::fromLatin1(n));
  // The call for "a" brings the count to 1 and the move goes on; the call for "b" brings it to 2,
  // and the cancel is seen before "b" is renamed.
  FHost.CancelAfterProgress = 1;
  auto actions = Make();
  EXPECT_TRUE(actions.DoMoveItems());  // every rename before the stop succeeded
  EXPECT_TRUE(Exists(QStringLiteral("t/a")));
  EXPECT_TRUE(Exists(QStringLiteral("b")));
  EXPECT_TRUE(Exists(QStringLiteral("c")));
}
