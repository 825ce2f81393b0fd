// The hand-off to the main program: the command text, the program named in
// ExecPath.ini and the checks on it, the start with the segment's name and size, and
// the segment the program reads.
#include "app/commands/CommandProcessor.h"
#include "foundation/ipc/GlobalShareMem.h"
#include "foundation/platform/NamedObjects.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"
#include "shellext/handoff/SteadfileCommon.h"
#include "shellext/handoff/TrustedPath.h"
#include "tests/shellext/ShellTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

namespace {

// The fake program writes its arguments, one a line, to a file beside itself, and this waits up to
// ten seconds for that file. Removing it afterwards lets the next start of the same program be
// awaited afresh. Empty arguments are dropped with the empty lines, so counts taken from the
// result cover non-empty ones.
QStringList WaitForArguments(const QString& AProgram) {
  const QString file = AProgram + QStringLiteral(".args");
  EXPECT_TRUE(WaitWithEvents([&] { return QFile::exists(file); }, 10000));
  QStringList lines = QString::fromUtf8(SFReadTestFile(file)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  QFile::remove(file);
  return lines;
}

TEST(HandOff, BuildsTheCommandTextWithItsQuotingRule) {
  const QString text =
      SFBuildCopyCommand({QStringLiteral("/home/u/a b.txt")}, QStringLiteral("/tmp/t"), false);
  // Quoting happens twice. The path holds a space, so it is quoted inside the source list; the
  // entry then holds quotes itself, so it is quoted as a whole and the inner quotes are doubled.
  // In the second call below no path needs quotes, but the comma between /a and /b makes the entry
  // need them.
  EXPECT_EQ(text,
            QStringLiteral("Cmd=DoCopy,\"Source=\"\"/home/u/a b.txt\"\"\",Target=/tmp/t,MoveContents=False"));
  EXPECT_EQ(text.toUtf8().size(), 72);
  EXPECT_EQ(SFBuildCopyCommand({QStringLiteral("/a"), QStringLiteral("/b")}, QString(), true),
            QStringLiteral("Cmd=DoCopy,\"Source=/a,/b\",MoveContents=True"))
      << "without a target there is no Target entry";
}

TEST(HandOff, StartsTheProgramWithTheSegmentItCanRead) {
  TShellTestUser user;
  const QString program = user.InstallFakeProgram();
  // A name that is not UTF-8 travels as its own bytes.
  const QString odd = QStringLiteral("/media/x/caf") + QChar(0xDC00 + 0xE9) + QStringLiteral(" 1.txt");
  // Extra is the number of bytes asked for beyond the text and its terminator; both callers'
  // values, 0 and 1, are tried.
  struct TCase {
    int Extra;
    bool Move;
  } cases[] = {{0, false}, {1, true}};
  for (const TCase& c : cases) {
    std::unique_ptr<TGlobalShareMem> transfer;
    SFHandOffCommand({odd, QStringLiteral("/media/x/b")}, QStringLiteral("/home/u/t"), c.Move, c.Extra,
                     transfer);
    ASSERT_TRUE(transfer);
    const QStringList arguments = WaitForArguments(program);
    const QString expected =
        SFBuildCopyCommand({odd, QStringLiteral("/media/x/b")}, QStringLiteral("/home/u/t"), c.Move);
    // The size counts encoded bytes, not characters, because the odd character in the name stands
    // for the single byte 0xE9. One byte is added for the terminator and then the extra ones.
    const int size = int(PathCodec::Encode(expected).size()) + 1 + c.Extra;
    ASSERT_EQ(arguments.size(), 4);
    EXPECT_EQ(arguments[0], QStringLiteral("Cmd=MemCmd"));
    EXPECT_EQ(arguments[1], QStringLiteral("MemFileName=") + transfer->MappingName());
    EXPECT_EQ(arguments[2], QStringLiteral("MemFileSize=%1").arg(size));
    EXPECT_EQ(arguments[3], QStringLiteral("/Silent"));
    // The segment: the text, then zeros to its end.
    TGlobalShareMem reader;
    reader.OpenExistingMapping(transfer->MappingName(), size);
    const char* data = static_cast<const char*>(reader.LockMem());
    // Taking the terminator and the extra bytes off the size leaves the text's length. The loop
    // below then checks the remaining 1 + Extra bytes, so one zero for the first case and two for
    // the second.
    EXPECT_EQ(QByteArray(data, size - 1 - c.Extra), PathCodec::Encode(expected));
    for (int i = size - 1 - c.Extra; i < size; ++i) EXPECT_EQ(data[i], 0);
    reader.UnLockMem();
    reader.CloseMapping();
    // The program's reader takes it back unchanged, odd name and all.
    EXPECT_EQ(SFReadMemCommand(transfer->MappingName(), QString::number(size)), expected);
  }
}

TEST(HandOff, AProgramThatCannotStartIsReportedAndItsSegmentRemoved) {
  TShellTestUser user;
  const QString program = user.Path("common") + QStringLiteral("/bin/not-a-program");
  // The file passes the checks on owner and mode but has no valid ELF header, so the failure comes
  // from the start itself. The literal is in two parts because E is a hexadecimal digit and would
  // otherwise be read as part of the \x7F escape.
  SFWriteTestFile(program,
                  "\x7F"
                  "ELF garbage",
                  0755);
  user.WriteExecPath(program);
  std::unique_ptr<TGlobalShareMem> transfer;
  try {
    SFHandOffCommand({QStringLiteral("/a")}, QStringLiteral("/t"), false, 0, transfer);
    FAIL() << "the start must fail";
  } catch (const Exception& e) {
    // Only the beginning is compared, as the error code after it comes from the system.
    EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Failed to start Steadfile. Error code ")))
        << e.Message().toStdString();
  }
  // The caller still gets the object, and with it the name and size, although the start threw.
  // Opening a mapping by that name must fail, which shows that the segment itself is gone.
  ASSERT_TRUE(transfer);
  TGlobalShareMem reader;
  EXPECT_THROW(reader.OpenExistingMapping(transfer->MappingName(), transfer->MemSize()), Exception);
}

TEST(HandOff, SweepsSegmentsThatNoProgramReadLongAgo) {
  TShellTestUser user;
  const QString program = user.InstallFakeProgram();
  // One left by a program that crashed an hour ago, one just made and still to be read.
  { TNamedSharedMemory::Create(QStringLiteral("Mapping{OLD}"), 8); }
  { TNamedSharedMemory::Create(QStringLiteral("Mapping{NEW}"), 8); }
  // The segments are files in the runtime folder, which is how the test can age one. They outlive
  // the objects that created them above, so both are still there for the sweep to judge.
  const QByteArray old = QFile::encodeName(user.Path("runtime")) + "/steadfile/shm.Mapping{OLD}";
  // Access and modification times are both set back by 3600 seconds.
  const timespec anHourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, old.constData(), anHourAgo, 0), 0) << old.toStdString();
  std::unique_ptr<TGlobalShareMem> transfer;
  // No separate call does the sweeping: handing over any command is enough to trigger it.
  SFHandOffCommand({QStringLiteral("/a")}, QStringLiteral("/t"), false, 0, transfer);
  WaitForArguments(program);
  // The aged segment is gone, while the fresh one and the one this hand-off has just made must
  // survive, or a program still starting would find nothing to read.
  EXPECT_THROW(TNamedSharedMemory::Open(QStringLiteral("Mapping{OLD}")), EOSError);
  EXPECT_NO_THROW(TNamedSharedMemory::Open(QStringLiteral("Mapping{NEW}")));
  EXPECT_NO_THROW(TNamedSharedMemory::Open(transfer->MappingName()));
}

// Two stages of a missing setting, told apart by their messages: first there is no ExecPath.ini at
// all, then the file has the section but not the value. FAIL() returns from the test instead of
// throwing, so the handlers see what SteadfilePath raised.
TEST(HandOff, WithoutExecPathNoProgramStarts) {
  TShellTestUser user;
  try {
    SteadfilePath();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Failed to locate section for path \"Steadfile/ExecPath\""));
  }
  SFWriteTestFile(user.ExecPathFile(), "[Steadfile]\nOther=1\n");
  try {
    SteadfilePath();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Failed to locate value for path \"Steadfile/ExecPath\""));
  }
}

// Ownership and modes set up as root stand for what another user could do.
class HandOffTrust : public ::testing::Test {
 protected:
  void SetUp() override {
    // Giving files to another uid needs root. A skip in SetUp also keeps the test body from
    // running.
    if (::geteuid() != 0) GTEST_SKIP() << "another user's files can be made only as root";
    FGood = FUser.InstallFakeProgram();
    FCommon = FUser.Path("common");
  }
  // An ASSERT in these helpers leaves just the helper; the test records the failure but goes on.
  // chmod follows links, so a mode set through a link would land on its target.
  static void Mode(const QString& APath, mode_t AMode) {
    ASSERT_EQ(::chmod(QFile::encodeName(APath).constData(), AMode), 0) << APath.toStdString();
  }
  static void Owner(const QString& APath, uid_t AUid) {
    // lchown changes a link itself instead of its target, which the case of a link owned by
    // another user depends on. The group is set to the same number as the user.
    ASSERT_EQ(::lchown(QFile::encodeName(APath).constData(), AUid, AUid), 0) << APath.toStdString();
  }
  static void Link(const QString& ATarget, const QString& ALink) {
    QDir().mkpath(QFileInfo(ALink).path());
    ASSERT_EQ(::symlink(QFile::encodeName(ATarget).constData(), QFile::encodeName(ALink).constData()), 0);
  }
  TShellTestUser FUser;
  QString FGood;
  QString FCommon;
};

TEST_F(HandOffTrust, RefusesAProgramAnotherUserCouldHaveChosen) {
  // The untouched set-up must be accepted first; otherwise the refusals below could have some
  // other cause than the thing spoiled.
  EXPECT_EQ(SteadfilePath(), FGood);
  const QString bin = FCommon + QStringLiteral("/bin");
  const QString ini = FUser.ExecPathFile();
  const QString shared = FCommon + QStringLiteral("/shared");
  // Each case spoils one thing; the whole set-up is made again for the next.
  struct TCase {
    // Spoil runs later, inside the loop, and reads FGood at that moment, so it works on the
    // program installed for its own case.
    const char* What;
    std::function<void()> Spoil;
  } cases[] = {
      {"a relative path", [&] { FUser.WriteExecPath(QStringLiteral("bin/fake-steadfile")); }},
      {"a program others may write", [&] { Mode(FGood, 0777); }},
      {"a program of another user", [&] { Owner(FGood, 12345); }},
      {"a program that is not executable", [&] { Mode(FGood, 0644); }},
      {"a folder instead of a program", [&] { FUser.WriteExecPath(bin); }},
      {"a program in a folder others may write", [&] { Mode(bin, 0777); }},
      {"a program in a folder of another user", [&] { Owner(bin, 12345); }},
      {"a program in a folder its group may write, a group of others",
       [&] {
         // The owner stays root and others have no write permission, so the foreign group's write
         // bit is the one thing left to object to.
         ASSERT_EQ(::chown(QFile::encodeName(bin).constData(), 0, 12345), 0);
         Mode(bin, 0775);
       }},
      {"an ancestor of the program others may write",
       [&] {
         // The program moves one level down, so its own folder keeps its strict mode and only the
         // folder above that is open. Checking just the direct parent would miss it.
         QDir().mkpath(FCommon + QStringLiteral("/deep"));
         QDir().rename(bin, FCommon + QStringLiteral("/deep/bin"));
         FUser.WriteExecPath(FCommon + QStringLiteral("/deep/bin/fake-steadfile"));
         Mode(FCommon + QStringLiteral("/deep"), 0777);
       }},
      {"an ancestor of ExecPath.ini others may write",
       [&] { Mode(FCommon + QStringLiteral("/Orvane"), 0777); }},
      {"an ExecPath.ini others may write", [&] { Mode(ini, 0666); }},
      {"an ExecPath.ini of another user", [&] { Owner(ini, 12345); }},
      {"a link to the program in a folder others may write",
       [&] {
         // The program and its folder stay as they were; the link's folder is the weak place,
         // since whoever can write there can point the link elsewhere.
         Link(FGood, shared + QStringLiteral("/steadfile"));
         Mode(shared, 0777);
         FUser.WriteExecPath(shared + QStringLiteral("/steadfile"));
       }},
      {"a link to a program in a folder others may write",
       [&] {
         // The reverse of the case before: the link lies in a strict folder, but its target can be
         // replaced.
         Mode(bin, 0777);
         Link(FGood, FCommon + QStringLiteral("/safe/steadfile"));
         FUser.WriteExecPath(FCommon + QStringLiteral("/safe/steadfile"));
       }},
      {"a link of another user in a sticky folder",
       [&] {
         // The sticky bit stops users from replacing each other's entries, but not an entry's own
         // owner, and here that owner is uid 12345.
         Link(FGood, shared + QStringLiteral("/steadfile"));
         Owner(shared + QStringLiteral("/steadfile"), 12345);
         Mode(shared, 01777);
         FUser.WriteExecPath(shared + QStringLiteral("/steadfile"));
       }},
      {"a program of another user in a sticky folder",
       [&] {
         Owner(FGood, 12345);
         Mode(FGood, 0755);
         Mode(bin, 01777);
       }},
      {"ExecPath.ini as a link in a folder others may write",
       [&] {
         // The real file now lies in a folder with ordinary mode, so the refusal has to come from
         // the open folder that holds the link.
         QDir().rename(ini, shared + QStringLiteral("/ExecPath.ini"));
         Link(shared + QStringLiteral("/ExecPath.ini"), ini);
         Mode(QFileInfo(ini).path(), 0777);
       }},
  };
  for (const TCase& c : cases) {
    // The whole folder goes, with ExecPath.ini and any links in it, so that no case inherits the
    // damage of the one before. Installing the program again also writes a fresh ExecPath.ini, and
    // it must come before Spoil, which changes what was installed.
    ASSERT_TRUE(QDir(FCommon).removeRecursively());
    FGood = FUser.InstallFakeProgram();
    QDir().mkpath(shared);
    c.Spoil();
    EXPECT_THROW(SteadfilePath(), Exception) << c.What;
  }
}

TEST_F(HandOffTrust, FollowsLinksAndStickyFoldersThatOnlyTrustedOwnersCanChange) {
  // A link in a safe folder to the program in a sticky folder, where it belongs to root.
  const QString sticky = FCommon + QStringLiteral("/sticky");
  QDir().mkpath(sticky);
  ASSERT_TRUE(QFile::rename(FGood, sticky + QStringLiteral("/fake-steadfile")));
  Mode(sticky, 01777);
  // A relative target counts from the folder of the link, here bin. The result expected below is
  // the program's real path, with the link and the .. and . steps resolved.
  Link(QStringLiteral("../sticky/./fake-steadfile"), FCommon + QStringLiteral("/bin/steadfile"));
  FUser.WriteExecPath(FCommon + QStringLiteral("/bin/steadfile"));
  EXPECT_EQ(SteadfilePath(), sticky + QStringLiteral("/fake-steadfile"));
  // Group write for the owner's own private group (umask 002) is no one else's write.
  if (::geteuid() == 0 && SFIsPrivateGroup(0, 0)) {
    // Whether root's group is private depends on the accounts of the machine, hence the condition
    // around these lines.
    Mode(FCommon + QStringLiteral("/bin"), 0775);
    Mode(FUser.ExecPathFile(), 0664);
    EXPECT_EQ(SteadfilePath(), sticky + QStringLiteral("/fake-steadfile"));
  }
  // The link chain ends nowhere.
  Link(QStringLiteral("missing"), FCommon + QStringLiteral("/bin/nowhere"));
  // The link points to bin/missing, which does not exist; that surfaces as an operating system
  // error and not as a refusal.
  FUser.WriteExecPath(FCommon + QStringLiteral("/bin/nowhere"));
  EXPECT_THROW(SteadfilePath(), EOSError);
}

TEST(PrivateGroup, HoldsOnlyForAGroupNoOtherAccountHolds) {
  // The tables are passed in, so the outcome does not depend on the accounts of the machine that
  // runs the test.
  const QList<TAccountEntry> accounts = {{"ann", 1000, 1000},
                                         {"bob", 1001, 1001},
                                         {"cid", 1002, 1001},
                                         {"dee", 1003, 1003},
                                         {"eve", 1004, 1004}};
  // An empty member list does not prove a group private: group 1001 lists nobody, yet cid has it
  // as primary group, so bob's case is false. Group 1003 fails the other way, through eve in its
  // list.
  const QList<TGroupEntry> groups = {{"ann", 1000, {}},
                                     {"bob", 1001, {}},
                                     {"dee", 1003, {"dee", "eve"}},
                                     {"eve", 1004, {"eve"}},
                                     {"staff", 50, {}}};
  struct TCase {
    uid_t Owner;
    gid_t Group;
    bool Private;
    const char* Why;
  } cases[] = {
      {1000, 1000, true, "the owner's own group, nobody else in it"},
      {1001, 1001, false, "another account has it as its primary group"},
      {1003, 1003, false, "another account is a member"},
      {1004, 1004, true, "the owner listed as its own member"},
      {1000, 50, false, "not the owner's primary group"},
      {1005, 1005, false, "an owner the system does not list"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(SFIsPrivateGroup(c.Owner, c.Group, accounts, groups), c.Private) << c.Why;
  // Named as another user, though nobody else holds it.
  EXPECT_FALSE(SFIsPrivateGroup(1000, 1000, {{"ann", 1000, 1000}}, {{"ann2", 1000, {}}}));
}

TEST_F(HandOffTrust, StartsTheProgramThatWasCheckedEvenWhenItsFolderIsSwappedAfterwards) {
  const QString bin = FCommon + QStringLiteral("/bin");
  // The checks end here with the file held open. A descriptor stays bound to that file however its
  // path is renamed later.
  const TTrustedFile program = SFOpenTrustedFile(FGood, true);
  // Another program takes the place of the checked one's folder before the start.
  const QString evilRan = FCommon + QStringLiteral("/evil-ran");
  SFWriteTestFile(FCommon + QStringLiteral("/evil/fake-steadfile"),
                  "#!/bin/sh\ntouch '" + QFile::encodeName(evilRan) + "'\n", 0755);
  // After these two renames the path in FGood names the other script, so a start by path would run
  // that one.
  ASSERT_TRUE(QDir().rename(bin, FCommon + QStringLiteral("/checked")));
  ASSERT_TRUE(QDir().rename(FCommon + QStringLiteral("/evil"), bin));
  QDir().mkpath(bin);
  pid_t pid = 0;
  // The first argument is the program's own name, so the script reports just the second, ran.
  ASSERT_EQ(SFStartFromDescriptor(program, {FGood, QStringLiteral("ran")}, pid), 0);
  // The checked script records its arguments beside its old name, now in the new folder.
  EXPECT_EQ(WaitForArguments(FGood), QStringList{QStringLiteral("ran")});
  // Checked after the wait, when the started program is known to have run.
  EXPECT_FALSE(QFile::exists(evilRan));
}

}  // namespace
