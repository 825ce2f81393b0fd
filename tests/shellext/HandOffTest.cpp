// The hand-off to the main program: the command text, the program named in
// ExecPath.ini and the checks on it, the start with the segment's name and size, and
// the segment the program reads.
#include "app/commands/CommandProcessor.h"
#include "foundation/GlobalShareMem.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"
#include "shellext/handoff/SteadfileCommon.h"
#include "tests/shellext/ShellTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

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
    EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Failed to start Steadfile. Error code ")))
        << e.Message().toStdString();
  }
  ASSERT_TRUE(transfer);
  TGlobalShareMem reader;
  EXPECT_THROW(reader.OpenExistingMapping(transfer->MappingName(), transfer->MemSize()), Exception);
}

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

TEST(HandOff, RefusesAProgramAnotherUserCouldHaveChosen) {
  TShellTestUser user;
  const QString good = user.InstallFakeProgram();
  EXPECT_EQ(SteadfilePath(), good);
  const QString common = user.Path("common");
  struct TCase {
    const char* What;
    std::function<void()> Spoil;
    std::function<void()> Mend;
  } cases[] = {
      {"a relative path", [&] { user.WriteExecPath(QStringLiteral("bin/fake-steadfile")); },
       [&] { user.WriteExecPath(good); }},
      {"a program others may write", [&] { ::chmod(QFile::encodeName(good).constData(), 0777); },
       [&] { ::chmod(QFile::encodeName(good).constData(), 0755); }},
      {"a program in a folder others may write",
       [&] { ::chmod(QFile::encodeName(common + QStringLiteral("/bin")).constData(), 01777); },
       [&] { ::chmod(QFile::encodeName(common + QStringLiteral("/bin")).constData(), 0755); }},
      {"an ExecPath.ini others may write",
       [&] { ::chmod(QFile::encodeName(user.ExecPathFile()).constData(), 0666); },
       [&] { ::chmod(QFile::encodeName(user.ExecPathFile()).constData(), 0644); }},
      {"a program that is not executable", [&] { ::chmod(QFile::encodeName(good).constData(), 0644); },
       [&] { ::chmod(QFile::encodeName(good).constData(), 0755); }},
      {"a folder instead of a program", [&] { user.WriteExecPath(common + QStringLiteral("/bin")); },
       [&] { user.WriteExecPath(good); }},
  };
  for (const TCase& c : cases) {
    c.Spoil();
    EXPECT_THROW(SteadfilePath(), Exception) << c.What;
    c.Mend();
    EXPECT_EQ(SteadfilePath(), good) << c.What;
  }
  if (::geteuid() == 0) {
    // Owned by another user: only root can set that up.
    ASSERT_EQ(::chown(QFile::encodeName(good).constData(), 12345, 12345), 0);
    EXPECT_THROW(SteadfilePath(), ECheckError);
  }
}

}  // namespace
