/*
 * Checks the logging classes by writing through their public interface and looking at what
 * arrives. Formatting, activation and composite order are watched with a recording handler, while
 * the file log is judged by the raw bytes and open descriptors it leaves on disk. A text goes from
 * a Write form, which builds the message, to OnSimpleWriteHandler, whose result says whether the
 * record was taken. Tests that need that result call the handler directly. File tests use a
 * temporary folder, and those that compare whole records also use a hand-set clock, so that time
 * stamps and dated file names are known beforehand.
 */
#include "foundation/logs/CommonLogs.h"

#include "foundation/platform/EnvGuardForTests.h"
#include "foundation/platform/OSError.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"
#include "tests/foundation/options/OptionsTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A log that records what reaches its handler, optionally into a shared journal.
class TRecordingLog : public TCustomLog {
 public:
  // Passing false for AResult plays a log whose write fails; the message is still recorded, so a
  // test can tell "reached but failed" from "not reached".
  explicit TRecordingLog(QString AName = QString(), std::vector<QString>* AJournal = nullptr,
                         bool AResult = true)
      : FName(std::move(AName)), FJournal(AJournal), FResult(AResult) {}
  bool OnSimpleWriteHandler(const QString& AMessage) override {
    Messages.push_back(AMessage);
    if (FJournal) FJournal->push_back(FName);
    return FResult;
  }
  std::vector<QString> Messages;

 private:
  QString FName;
  std::vector<QString>* FJournal;
  bool FResult;
};

// Gives the bytes the file log is expected to store, low byte first and without a byte order mark:
// 'ü' (U+00FC) becomes FC 00. Callers add the mark themselves where a new file begins.
QByteArray Utf16LE(const QString& text) {
  QByteArray bytes;
  for (QChar c : text) {
    bytes.append(static_cast<char>(c.unicode() & 0xFF));
    bytes.append(static_cast<char>(c.unicode() >> 8));
  }
  return bytes;
}

// Reads in binary mode, so CR LF pairs and zero bytes come through unchanged. A file that cannot
// be opened yields an empty array, not an error.
QByteArray ReadAll(const QString& path) {
  std::ifstream in(PathCodec::Encode(path).toStdString(), std::ios::binary);
  return QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(in), {}));
}

// How many of this process's descriptors are open on the file.
int OpenHandlesOn(const QString& path) {
  struct stat target {};
  // A missing file also counts as 0, so a zero proves a close only when the file is known to
  // exist.
  if (::stat(PathCodec::Encode(path).constData(), &target) != 0) return 0;
  int count = 0;
  const QDir fds(QStringLiteral("/proc/self/fd"));
  // The entries are links to whatever is open. stat follows them, and comparing device and inode
  // finds the file however its path was spelled.
  for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
    struct stat st {};
    if (::stat(PathCodec::Encode(fds.filePath(fd)).constData(), &st) == 0 && st.st_dev == target.st_dev &&
        st.st_ino == target.st_ino)
      ++count;
  }
  return count;
}

// A clock the test moves by hand.
struct TManualClock {
  // Shared with the closures made by AsClock, so Set also moves a clock that was already handed to
  // a log, and the closure stays valid after this object is gone.
  std::shared_ptr<std::atomic<double>> Value = std::make_shared<std::atomic<double>>(0);
  TLogClock AsClock() const {
    return [v = Value] { return v->load(); };
  }
  void Set(TDateTime value) { Value->store(value); }
};

// Date-times count in days, so kMay17 + 1 is 18 May at the same time of day.
const TDateTime kMay17 = EncodeDateTime(2026, 5, 17, 21, 7, 45, 3);

}  // namespace

TEST(CommonLogs, InactiveLogFormatsNothingAndCallsNoHandler) {
  auto log = std::make_shared<TRecordingLog>();
  log->SetActive(false);
  IWriteLogPtr writer = log;
  EXPECT_NO_THROW(writer->Write(QStringLiteral("text")));
  // "%d" with a text argument throws as soon as it is formatted, so the lack of an exception shows
  // that an inactive log skips formatting altogether.
  EXPECT_NO_THROW(writer->Write(QStringLiteral("%d"), {QStringLiteral("not a number")}));
  EXPECT_NO_THROW(writer->Write(ECheckError(QStringLiteral("boom"))));
  EXPECT_NO_THROW(writer->Write(TLogStdMessageType::lsmWinError));
  EXPECT_TRUE(log->Messages.empty());

  log->SetActive(true);
  // The same call on an active log does throw, and it does so before the handler is reached, which
  // is why Messages stays empty.
  EXPECT_THROW(writer->Write(QStringLiteral("%d"), {QStringLiteral("not a number")}), EConvertError);
  EXPECT_TRUE(log->Messages.empty());
}

TEST(CommonLogs, WriteFormsBuildTheirTexts) {
  auto log = std::make_shared<TRecordingLog>();
  IWriteLogPtr writer = log;
  // Without an argument list the text is not a format, so its "%d" must survive.
  writer->Write(QStringLiteral("plain %d text"));
  writer->Write(QStringLiteral("%s copied %d blocks"), {QStringLiteral("a.bin"), 12});
  // 7 matches no standard message, which selects the fallback text carrying the number.
  writer->Write(static_cast<TLogStdMessageType>(7));
  errno = ENOENT;
  const QString winError = QStringLiteral("Error ") + GetLastWinErrorMessageString();
  // Set again because building the expected text may have changed errno, and the write below has
  // to start from the same error.
  errno = ENOENT;
  writer->Write(TLogStdMessageType::lsmWinError);
  ASSERT_EQ(log->Messages.size(), 4u);
  EXPECT_EQ(log->Messages[0], QStringLiteral("plain %d text"));
  EXPECT_EQ(log->Messages[1], QStringLiteral("a.bin copied 12 blocks"));
  EXPECT_EQ(log->Messages[2], QStringLiteral("Unknown standard message code 7"));
  EXPECT_EQ(log->Messages[3], winError);
}

TEST(CommonLogs, ExceptionFormsNameClassMessageAndStack) {
  auto log = std::make_shared<TRecordingLog>();
  IWriteLogPtr writer = log;
  const ECheckError error(QStringLiteral("boom"));
  writer->Write(error);
  writer->Write(std::runtime_error("plain"));
  try {
    throw ECheckError(QStringLiteral("inside"));
  } catch (...) {
    // This form gets no exception object and describes the one being handled, so it has to be
    // called inside the catch block.
    writer->Write(TLogStdMessageType::lsmException);
  }
  try {
    throw 42;
  } catch (...) {
    // A thrown int has a type name but no message, hence the empty quotes expected below.
    writer->Write(TLogStdMessageType::lsmException);
  }
  ASSERT_EQ(log->Messages.size(), 4u);
  EXPECT_EQ(log->Messages[0], QStringLiteral("ECheckError: boom. Stack: ") + error.StackTrace());
  EXPECT_TRUE(log->Messages[1].startsWith(QStringLiteral("std::runtime_error: plain. Stack: ")))
      << log->Messages[1].toStdString();
  EXPECT_TRUE(log->Messages[2].startsWith(
      QStringLiteral("Exception class ECheckError message \"inside\" on address ")))
      << log->Messages[2].toStdString();
  EXPECT_TRUE(log->Messages[3].startsWith(QStringLiteral("Exception class int message \"\" on address ")))
      << log->Messages[3].toStdString();
}

TEST(CommonLogs, InterpreterNeedsAHost) {
  try {
    TLogParamsInterpreter interpreter(nullptr);
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_TRUE(e.Message().contains(QStringLiteral("Host is not assigned")));
  }
}

TEST(CommonLogs, WriterInterfaceKeepsTheLogAlive) {
  auto log = std::make_shared<TRecordingLog>();
  std::weak_ptr<TRecordingLog> watch = log;
  IWriteLogPtr writer = log;
  // From here the interface pointer is the only owner; the weak pointer watches without prolonging
  // the log's life.
  log.reset();
  ASSERT_FALSE(watch.expired());
  writer->Write(QStringLiteral("still here"));
  EXPECT_EQ(watch.lock()->Messages.back(), QStringLiteral("still here"));
  writer.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(CommonLogs, RecordTimeText) {
  TLogDTToStrInterpreter interpreter;
  // The trailing space belongs to the time text and separates it from the message. Fields are
  // padded with zeros, so the text has a fixed width.
  EXPECT_EQ(interpreter.GetRecordDT(kMay17), QStringLiteral("21:07:45.003 "));
  EXPECT_EQ(interpreter.GetRecordDT(EncodeDateTime(2026, 5, 17, 0, 0, 0, 0)),
            QStringLiteral("00:00:00.000 "));
}

TEST(CommonLogs, DatePartsOfFileNames) {
  struct {
    const char* Template;
    const char* Expected;
  } cases[] = {
      {"/logs/Main.log", "/logs/Main.log"},
      {"/logs/Main<yyyy-mm-dd>.log", "/logs/Main2026-05-17.log"},
      // The first part formats shorter than its pattern; both are still replaced.
      {"/logs/<mmmm>-<yyyy>.log", "/logs/May-2026.log"},
      {"/logs/<d>x<mmmm><yy>", "/logs/17xMay26"},
      {"/logs/a<yyyy>b<dd", "/logs/a2026b<dd"},
      {"/logs/a>b<yyyy>", "/logs/a>b2026"},
      {"/logs/<", "/logs/<"},
  };
  // Only a closed <...> pair is a date pattern. A '<' without its '>' and a '>' before any '<'
  // stay as plain text, so "a<yyyy>b<dd" becomes "a2026b<dd". Replacements may differ in length
  // from their patterns: "<mmmm>" shrinks to "May", and the search for the next pair must allow
  // for that shift.
  for (const auto& c : cases) {
    TLogDTToStrInterpreter interpreter;
    interpreter.SetFileName(QString::fromUtf8(c.Template));
    EXPECT_EQ(interpreter.GetFileDT(kMay17), QString::fromUtf8(c.Expected)) << c.Template;
  }
}

TEST(CommonLogs, PlaceholdersExpandToSettingsFolders) {
  QTemporaryDir dir;
  TEnvGuard env;
  env.Set("XDG_CONFIG_HOME", dir.path() + QStringLiteral("/config"));
  env.Set("XDG_DATA_HOME", dir.path() + QStringLiteral("/data"));
  // Placeholders match in any letter case, and backslashes become slashes.
  EXPECT_EQ(TFileLog::ExpandFileNameTemplate(QStringLiteral("{$USERDATA}Logs\\a.log")),
            dir.path() + QStringLiteral("/config/Logs/a.log"));
  // "x/../y/./" is reduced to "y/", while the date part is left alone, since it depends on the
  // time of each write.
  EXPECT_EQ(TFileLog::ExpandFileNameTemplate(QStringLiteral("{$localuserdata}x/../y/./b<yyyy>.log")),
            dir.path() + QStringLiteral("/data/y/b<yyyy>.log"));
  EXPECT_EQ(TFileLog::ExpandFileNameTemplate(QStringLiteral("rel.log")),
            QDir::currentPath() + QStringLiteral("/rel.log"));
}

// The parameter is the second constructor argument of TFileLog: true writes at a position the log
// tracks itself, false appends.
class FileLogModes : public ::testing::TestWithParam<bool> {};

TEST_P(FileLogModes, NewFileGetsOneMarkAndRecordsAppend) {
  QTemporaryDir dir;
  TEnvGuard env;
  env.Set("XDG_CONFIG_HOME", dir.path());
  const QString expected = dir.path() + QStringLiteral("/Logs/Main2026-05-17.log");
  TManualClock clock;
  clock.Set(kMay17);
  {
    auto log = std::make_shared<TFileLog>(QStringLiteral("{$UserData}Logs\\Main<yyyy-mm-dd>.log"), GetParam(),
                                          clock.AsClock());
    // Construction does not open the file, and asking for the current name does not either; the
    // first write does.
    EXPECT_FALSE(log->Opened());
    EXPECT_EQ(log->GetCurrentFileName(), expected);
    log->Write(QStringLiteral("Copy started"));
    EXPECT_TRUE(log->Opened());
    EXPECT_EQ(log->OpenedFileName(), expected);
    log->Write(QStringLiteral("Zürich"));
  }
  // A new file starts with the mark FF FE, followed by records of time, text and CR LF in
  // UTF-16LE. The first log has been destroyed by now, so the file is complete.
  QByteArray want = QByteArray("\xFF\xFE", 2) + Utf16LE(QStringLiteral("21:07:45.003 Copy started\r\n")) +
                    Utf16LE(QStringLiteral("21:07:45.003 Zürich\r\n"));
  EXPECT_EQ(ReadAll(expected), want);

  // A second log on the same existing file adds records and no second mark.
  auto again = std::make_shared<TFileLog>(expected, GetParam(), clock.AsClock());
  EXPECT_TRUE(again->OnSimpleWriteHandler(QStringLiteral("more")));
  want += Utf16LE(QStringLiteral("21:07:45.003 more\r\n"));
  EXPECT_EQ(ReadAll(expected), want);
}

TEST_P(FileLogModes, DateChangeMovesToNewFileAndClosesOld) {
  QTemporaryDir dir;
  TManualClock clock;
  clock.Set(kMay17);
  auto log = std::make_shared<TFileLog>(dir.path() + QStringLiteral("/L<yyyymmdd>.log"), GetParam(),
                                        clock.AsClock());
  const QString first = dir.path() + QStringLiteral("/L20260517.log");
  const QString second = dir.path() + QStringLiteral("/L20260518.log");
  ASSERT_TRUE(log->OnSimpleWriteHandler(QStringLiteral("one")));
  EXPECT_EQ(OpenHandlesOn(first), 1);

  // Only the date moves, so the file name changes while both records carry the same 21:07:45.003
  // stamp.
  clock.Set(kMay17 + 1);
  ASSERT_TRUE(log->OnSimpleWriteHandler(QStringLiteral("two")));
  EXPECT_EQ(log->OpenedFileName(), second);
  // The old file still exists, as the read below shows, so 0 here really means closed.
  EXPECT_EQ(OpenHandlesOn(first), 0);
  EXPECT_EQ(OpenHandlesOn(second), 1);
  EXPECT_EQ(ReadAll(first), QByteArray("\xFF\xFE", 2) + Utf16LE(QStringLiteral("21:07:45.003 one\r\n")));
  EXPECT_EQ(ReadAll(second), QByteArray("\xFF\xFE", 2) + Utf16LE(QStringLiteral("21:07:45.003 two\r\n")));
}

TEST_P(FileLogModes, SetFileNameKeepsOrClosesTheFile) {
  QTemporaryDir dir;
  const QString a = dir.path() + QStringLiteral("/a.log");
  const QString b = dir.path() + QStringLiteral("/b.log");
  auto log = std::make_shared<TFileLog>(a, GetParam());
  log->Write(QStringLiteral("x"));
  ASSERT_TRUE(log->Opened());

  log->SetFileName(dir.path() + QStringLiteral("/sub/../a.log"));  // the same name once expanded
  EXPECT_TRUE(log->Opened());
  EXPECT_EQ(OpenHandlesOn(a), 1);

  // A different name closes the old file at once, but the new one is not opened until the next
  // write.
  log->SetFileName(b);
  EXPECT_FALSE(log->Opened());
  EXPECT_EQ(OpenHandlesOn(a), 0);
  EXPECT_EQ(log->FileName(), b);
  log->Write(QStringLiteral("y"));
  EXPECT_TRUE(log->Opened());
  EXPECT_EQ(log->OpenedFileName(), b);
  EXPECT_EQ(OpenHandlesOn(b), 1);
}

TEST_P(FileLogModes, DeactivationClosesAndReactivationReopensLazily) {
  QTemporaryDir dir;
  const QString a = dir.path() + QStringLiteral("/a.log");
  auto log = std::make_shared<TFileLog>(a, GetParam());
  log->Write(QStringLiteral("x"));
  log->SetActive(false);
  EXPECT_FALSE(log->Opened());
  EXPECT_EQ(OpenHandlesOn(a), 0);
  // Dropping a record because the log is inactive counts as success, unlike a failed write.
  EXPECT_TRUE(log->OnSimpleWriteHandler(QStringLiteral("dropped")));
  log->SetActive(true);
  EXPECT_FALSE(log->Opened());
  log->Write(QStringLiteral("y"));
  EXPECT_TRUE(log->Opened());
  const QByteArray content = ReadAll(a);
  EXPECT_FALSE(content.contains(Utf16LE(QStringLiteral("dropped"))));
  // This log has no test clock, so only the end of the record is compared; the space before "y"
  // closes the time stamp.
  EXPECT_TRUE(content.endsWith(Utf16LE(QStringLiteral(" y\r\n"))));
}

TEST_P(FileLogModes, UnopenableFileDropsTheRecordAndRetries) {
  QTemporaryDir dir;
  const QString blocker = dir.path() + QStringLiteral("/blocker");
  // A plain file where the log needs a folder makes the open fail whatever the user's permissions.
  WriteBytes(blocker, "file, not folder");
  auto log = std::make_shared<TFileLog>(blocker + QStringLiteral("/x.log"), GetParam());
  EXPECT_FALSE(log->OnSimpleWriteHandler(QStringLiteral("lost")));
  EXPECT_FALSE(log->Opened());

  ASSERT_EQ(::unlink(PathCodec::Encode(blocker).constData()), 0);
  // The same object tries again on its next write and has to create the missing folder first. The
  // lost record is not kept for later.
  EXPECT_TRUE(log->OnSimpleWriteHandler(QStringLiteral("kept")));
  EXPECT_TRUE(log->Opened());
  EXPECT_FALSE(ReadAll(blocker + QStringLiteral("/x.log")).contains(Utf16LE(QStringLiteral("lost"))));

  // A date part left open is no file name, though Linux would accept the '<'.
  auto unmatched = std::make_shared<TFileLog>(dir.path() + QStringLiteral("/m<yyyy.log"), GetParam());
  EXPECT_FALSE(unmatched->OnSimpleWriteHandler(QStringLiteral("x")));
  EXPECT_FALSE(unmatched->Opened());
  EXPECT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/m<yyyy.log")));
}

// Bool() supplies false and true, so the tests of this suite run once in each mode.
INSTANTIATE_TEST_SUITE_P(PositionedAndAppend, FileLogModes, ::testing::Bool());

TEST(CommonLogs, PositionedOffsetAdvancesPastAFailedRecord) {
  QTemporaryDir dir;
  const QString a = dir.path() + QStringLiteral("/a.log");
  TManualClock clock;
  clock.Set(kMay17);
  auto log = std::make_shared<TFileLog>(a, true, clock.AsClock());
  ASSERT_TRUE(log->OnSimpleWriteHandler(QStringLiteral("one")));
  // "one" takes 2 bytes of mark plus 18 characters of 2 bytes, 38 in all. The failed "two" would
  // take 36 more, so "three" is expected at offset 74.
  const qint64 before = ReadAll(a).size();
  const QByteArray failed = Utf16LE(QStringLiteral("21:07:45.003 two\r\n"));
  {
    // A limit equal to the present size leaves no room for another byte. The block ends it before
    // the next write.
    TFileSizeLimit limit(before);
    EXPECT_FALSE(log->OnSimpleWriteHandler(QStringLiteral("two")));
  }
  ASSERT_TRUE(log->OnSimpleWriteHandler(QStringLiteral("three")));
  const QByteArray content = ReadAll(a);
  // The failed record leaves a gap of its own size; the next one follows it.
  EXPECT_EQ(content.mid(before, failed.size()), QByteArray(failed.size(), '\0'));
  EXPECT_EQ(content.mid(before + failed.size()), Utf16LE(QStringLiteral("21:07:45.003 three\r\n")));
}

TEST(CommonLogs, CompositeWritesLastToFirstAndStopsAtFirstFailure) {
  std::vector<QString> journal;
  auto a = std::make_shared<TRecordingLog>(QStringLiteral("A"), &journal);
  auto b = std::make_shared<TRecordingLog>(QStringLiteral("B"), &journal);
  auto c = std::make_shared<TRecordingLog>(QStringLiteral("C"), &journal);
  auto composite = std::make_shared<TCompositeLog>();
  // The list takes either interface, and a recording log converts to both, so the casts choose the
  // overload.
  composite->GetLogList()->Add(std::static_pointer_cast<IWriteLog>(a));
  composite->GetLogList()->Add(std::static_pointer_cast<ICustomLogImp>(b));
  composite->GetLogList()->Add(std::static_pointer_cast<IWriteLog>(c));

  composite->Write(QStringLiteral("m"));
  EXPECT_EQ(journal, (std::vector<QString>{"C", "B", "A"}));
  EXPECT_TRUE(composite->OnSimpleWriteHandler(QStringLiteral("m")));

  journal.clear();
  // B fails after C was written, so A, first in the list, must not be reached.
  auto failing = std::make_shared<TRecordingLog>(QStringLiteral("B"), &journal, false);
  auto failingComposite = std::make_shared<TCompositeLog>();
  failingComposite->GetLogList()->Add(std::static_pointer_cast<IWriteLog>(a));
  failingComposite->GetLogList()->Add(std::static_pointer_cast<IWriteLog>(failing));
  failingComposite->GetLogList()->Add(std::static_pointer_cast<IWriteLog>(c));
  EXPECT_FALSE(failingComposite->OnSimpleWriteHandler(QStringLiteral("m")));
  EXPECT_EQ(journal, (std::vector<QString>{"C", "B"}));

  // An inactive composite passes nothing on and reports success.
  journal.clear();
  // The qualified call changes only the composite's own flag. The plain call would also switch off
  // the members, and then an empty journal would not show that the composite itself holds the
  // message back.
  failingComposite->TCustomLog::SetActive(false);
  EXPECT_TRUE(failingComposite->OnSimpleWriteHandler(QStringLiteral("m")));
  EXPECT_TRUE(journal.empty());
}

TEST(CommonLogs, CompositeFansOutActivationAndEventType) {
  auto a = std::make_shared<TRecordingLog>();
  auto b = std::make_shared<TRecordingLog>();
  auto composite = std::make_shared<TCompositeLog>();
  composite->LogList()->Add(std::static_pointer_cast<IWriteLog>(a));
  composite->LogList()->Add(std::static_pointer_cast<IWriteLog>(b));
  composite->SetActive(false);
  EXPECT_FALSE(a->Active());
  EXPECT_FALSE(b->Active());
  EXPECT_FALSE(composite->Active());
  // Members take the new event type even while they are inactive.
  composite->SetLogEventType(TLogEventType::letError);
  EXPECT_EQ(a->GetLogEventType(), TLogEventType::letError);
  EXPECT_EQ(b->GetLogEventType(), TLogEventType::letError);
  EXPECT_EQ(composite->GetLogEventType(), TLogEventType::letError);
}

TEST(CommonLogs, NullLogIsInactiveAndDropsEverything) {
  auto log = std::make_shared<TNullLog>();
  EXPECT_FALSE(log->Active());
  EXPECT_FALSE(log->Opened());
  // The mismatched format would throw if it were processed, so this also shows that nothing is
  // formatted.
  EXPECT_NO_THROW(log->Write(QStringLiteral("%d"), {QStringLiteral("x")}));
  EXPECT_TRUE(log->OnSimpleWriteHandler(QStringLiteral("x")));
}
