// Our FTP client and the FTP file system against vsftpd on 127.0.0.1, a second server
// besides pyftpdlib: anonymous login, no MLST (every listing goes through LIST and its
// parser on the server's real lines), TLS that insists on the control session being
// reused on data connections. Skipped where vsftpd cannot run.
#include "remotefs/ftp/client/FtpClient.h"
#include "tests/fixtures/ftp/FtpTestPeer.h"
#include "tests/fixtures/ftp/VsftpdTestPeer.h"
#include "tests/remotefs/ftp/FtpTreeCopySupport.h"

#include "foundation/rtl/PathCodec.h"

#include <QTemporaryDir>

#include <functional>
#include <map>

#include <fcntl.h>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <utime.h>

namespace {

// One way of reaching the server. Tls goes to the peer's options and to the client's UseTls alike,
// so both ends agree on it; Active is the opposite of the client's Passive.
struct TMode {
  bool Tls;
  bool Active;
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: used in
// SetUp it also keeps the test body from running, used in a test it ends that test.
#define SKIP_WITHOUT_VSFTPD()                                                    \
  do {                                                                           \
    const QString why = TVsftpdTestPeer::Unavailable();                          \
    if (!why.isEmpty()) GTEST_SKIP() << "vsftpd interop: " << why.toStdString(); \
  } while (0)

// Paths stay bytes from here to the system calls, so a name holding \xff reaches the disk
// unchanged.
QByteArray Local(const TVsftpdTestPeer& peer, const QByteArray& name) {
  return peer.LocalFolder().toUtf8() + '/' + name;
}

// Sets the access time along with the modification time. The ASSERT ends this helper alone; the
// calling test goes on.
void SetModified(const QByteArray& path, time_t when) {
  const utimbuf times{when, when};
  ASSERT_EQ(::utime(path.constData(), &times), 0) << path.constData();
}

// Whole seconds since 1970, or -1 where the file cannot be looked up, which matches none of the
// times the tests set.
time_t Modified(const QByteArray& path) {
  struct stat st {};
  return ::stat(path.constData(), &st) == 0 ? st.st_mtime : -1;
}

// Local files by their bytes: names that are no UTF-8 stay exact.
QByteArray ReadLocal(const QByteArray& path) {
  const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
  // A marker instead of an empty result: otherwise a file that was never made would pass for an
  // empty one, as in the check of "empty" after its upload.
  if (fd < 0) return "<missing>";
  QByteArray all;
  char buffer[65536];
  // read may hand over less than a full buffer, so just the n bytes that came are appended.
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) all.append(buffer, n);
  ::close(fd);
  return all;
}

void WriteLocal(const QByteArray& path, const QByteArray& bytes) {
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path.constData();
  // One write has to take all the bytes; a short count fails the test. EXPECT rather than ASSERT,
  // so that the descriptor is still closed.
  EXPECT_EQ(::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())), bytes.size());
  ::close(fd);
}

// Runs the test in one time zone and puts the old one back.
class TZoneGuard {
 public:
  // The old value is read before it is replaced. tzset makes the C library take up the new zone at
  // once.
  explicit TZoneGuard(const char* zone) : FOld(qgetenv("TZ")) {
    qputenv("TZ", zone);
    ::tzset();
  }
  ~TZoneGuard() {
    // qgetenv gives a null array for a variable that was not set and an empty one for a variable
    // set to nothing; the two are put back differently.
    if (FOld.isNull())
      qunsetenv("TZ");
    else
      qputenv("TZ", FOld);
    ::tzset();
  }

 private:
  QByteArray FOld;
};

// Reads a whole remote file in blocks of 4096. A block that is not full marks the end: 200270
// bytes come as 48 full blocks and one of 3662. A file of exactly 4096 bytes takes a second read
// that brings 0.
QByteArray Download(TFtpClient& client, const QString& path) {
  QByteArray all, buffer(4096, '\0');
  client.StartRead(path, false, 0);
  for (;;) {
    const qint64 n = client.ReadBlock(buffer.data(), buffer.size());
    all.append(buffer.constData(), n);
    if (n < buffer.size()) break;
  }
  client.EndRead();
  return all;
}

// The file's name on the server: the served folder, then the name.
QString Remote(const QByteArray& name) {
  // Decode turns the raw bytes into a QString, even where they are no UTF-8; the listing test goes
  // the other way with Encode.
  return TVsftpdTestPeer::Folder() + u'/' + PathCodec::Decode(name);
}

// Gives each test its own peer and a client already logged in, so SentCommands begins with that
// test's own login.
class VsftpdInteropTest : public ::testing::TestWithParam<TMode> {
 protected:
  void SetUp() override {
    // A skip leaves SetUp here, with FPeer and FClient still null.
    SKIP_WITHOUT_VSFTPD();
    TFtpClient::SetExtraCaFile(TFtpTestPeer::CaFile());
    TVsftpdTestPeer::TOptions options;
    options.Tls = GetParam().Tls;
    FPeer = std::make_unique<TVsftpdTestPeer>(options);
    ASSERT_TRUE(FPeer->Started()) << FPeer->StartError().toStdString();
    FClient = std::make_unique<TFtpClient>();
    TFtpSettings& s = FClient->Settings();
    s.Host = QStringLiteral("127.0.0.1");
    // The port is known from the peer, so it is read after the check that the peer has started.
    s.Port = static_cast<quint16>(FPeer->Port());
    s.Username = QStringLiteral("anonymous");
    s.Password = QStringLiteral("guest@example.com");
    s.TimeoutMs = 10000;
    s.UseTls = GetParam().Tls;
    s.Passive = !GetParam().Active;
    FClient->Connect();
  }
  // Drops the client while its server still exists. After a skip there is no client and the reset
  // does nothing.
  void TearDown() override { FClient.reset(); }

  // Share comes after the write, since a file made after the hand-over would not belong to the
  // server's account. Tests that append to a laid file depend on this.
  void Lay(const QByteArray& name, const QByteArray& bytes) {
    WriteLocal(Local(*FPeer, name), bytes);
    FPeer->Share();
  }

  // Declared before FClient: members are destroyed in reverse order, so the server outlives the
  // client.
  std::unique_ptr<TVsftpdTestPeer> FPeer;
  std::unique_ptr<TFtpClient> FClient;
};

TEST_P(VsftpdInteropTest, LogsInAnonymouslyReadsTheFeaturesAndTransfersInBinary) {
  const QByteArrayList sent = FClient->SentCommands();
  EXPECT_TRUE(sent.contains("USER anonymous"));
  EXPECT_TRUE(sent.contains("PASS ***"));
  EXPECT_TRUE(sent.contains("FEAT"));
  // vsftpd offers UTF8 but neither MLST nor MFMT.
  EXPECT_TRUE(sent.contains("OPTS UTF8 ON"));
  EXPECT_TRUE(sent.contains("TYPE I"));
  // This is what sends the listings of the other tests through LIST.
  EXPECT_FALSE(FClient->CanUseMLS());
  EXPECT_TRUE(FClient->ResumeSupported());
  if (GetParam().Tls) {
    // AUTH TLS must be the very first command, so that neither name nor password goes out before
    // it. mid gives an empty list when nothing was sent, which fails the comparison instead of
    // reading past the end.
    EXPECT_EQ(sent.mid(0, 1), QByteArrayList{"AUTH TLS"});
    EXPECT_TRUE(sent.contains("PBSZ 0"));
    EXPECT_TRUE(sent.contains("PROT P"));
  }
  FClient->Noop();
}

TEST_P(VsftpdInteropTest, ListsTheServersOwnLinesWithoutMachineListings) {
  // vsftpd lists in UTC and LIST times are taken as the server's local time: the two
  // agree when the client's zone is UTC too.
  const TZoneGuard utc("UTC");
  Lay("old.txt", "twelve bytes");
  // Two blanks in a row: a parser that splits the line at runs of blanks and joins it again would
  // lose one.
  Lay("name  with blanks.txt", QByteArray(3000, 'b'));
  Lay("odd \xff name", "x");
  Lay(".dot", "d");
  ASSERT_EQ(::mkdir(Local(*FPeer, "sub dir").constData(), 0755), 0);
  // Older than half a year lists with the year; recent with the time of day.
  SetModified(Local(*FPeer, "old.txt"), 1614834360);  // 2021-03-04 05:06 UTC
  // Two hours back is recent enough to be listed with the time of day.
  const time_t recent = ::time(nullptr) - 7200;
  SetModified(Local(*FPeer, "name  with blanks.txt"), recent);

  std::vector<TFtpListEntry> entries;
  FClient->ChangeDir(TVsftpdTestPeer::Folder());
  FClient->DynListItems(entries, QString());
  std::map<QByteArray, TFtpListEntry> byName;
  // Keyed by the encoded bytes, so the name with \xff is compared exactly.
  for (const TFtpListEntry& e : entries) byName[PathCodec::Encode(e.Name)] = e;
  // Four files and one folder; an entry for "." or ".." would make the count wrong.
  ASSERT_EQ(byName.size(), 5u);
  EXPECT_EQ(byName["old.txt"].Kind, TFtpListEntry::File);
  EXPECT_EQ(byName["old.txt"].Size, 12);
  // A line that shows the year has no time of day, so 05:06 is lost and midnight is expected.
  EXPECT_DOUBLE_EQ(byName["old.txt"].ModifiedGMT, EncodeDateTime(2021, 3, 4, 0, 0, 0, 0));
  EXPECT_EQ(byName["name  with blanks.txt"].Size, 3000);
  const time_t listed = DateTimeToUnix(byName["name  with blanks.txt"].ModifiedGMT);
  // LIST shows no seconds. Integer division cuts them off: 7265 / 60 * 60 is 7260.
  EXPECT_EQ(listed, recent / 60 * 60);
  EXPECT_EQ(byName["sub dir"].Kind, TFtpListEntry::Directory);
  EXPECT_EQ(byName["odd \xff name"].Size, 1);
  EXPECT_EQ(byName[".dot"].Size, 1);

  // One item lists with LIST too, by the name as listed.
  FClient->DynListItems(entries, PathCodec::Decode("name  with blanks.txt"));
  // The same vector held five entries before; a count of one shows that the call replaces them and
  // does not add to them.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Name, QStringLiteral("name  with blanks.txt"));
  EXPECT_EQ(entries[0].Size, 3000);
  for (const QByteArray& line : FClient->SentCommands())
    EXPECT_FALSE(line.startsWith("MLS")) << line.constData();
}

TEST_P(VsftpdInteropTest, OneItemListsAsItselfThoughTheServerTakesItsNameAsAPattern) {
  // As patterns, "a*b" also matches "axxb" and "a?c" also matches "abc". Each file holds its own
  // name, so its size is the name's length: 4 for "axxb" against 3 for "a*b". "a?c" and "abc" are
  // equally long, and there the name decides.
  for (const char* name : {"a*b", "axxb", "a?c", "abc"}) Lay(name, name);
  struct Case {
    QString item;
    const char* name;
  } cases[] = {
      {Remote("a*b"), "a*b"},
      {Remote("a?c"), "a?c"},
      {Remote("abc"), "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TFtpListEntry> entries;
    FClient->DynListItems(entries, c.item);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Name, QString::fromUtf8(c.name));
    EXPECT_EQ(entries[0].Size, qstrlen(c.name));
  }
}

TEST_P(VsftpdInteropTest, UploadsAndDownloadsByteExact) {
  // Line ends of every kind, mixed: a transfer in text mode would change some of them and with
  // them the length.
  QByteArray bytes("a\r\nb\nc\rd\r\n\n\r\r\n");
  for (int i = 0; i < 256; ++i) bytes.append(static_cast<char>(i));
  bytes += QByteArray(200000, '\n');  // more than one data block
  const QByteArray name("up load \xff.bin");
  FClient->Put(Remote(name), bytes);
  EXPECT_EQ(ReadLocal(Local(*FPeer, name)), bytes);
  EXPECT_EQ(FClient->Size(Remote(name)), bytes.size());
  EXPECT_EQ(Download(*FClient, Remote(name)), bytes);

  // No bytes at all must still make a file, and its download must end at the first read.
  FClient->Put(Remote("empty"), QByteArray());
  EXPECT_EQ(ReadLocal(Local(*FPeer, "empty")), QByteArray());
  EXPECT_EQ(Download(*FClient, Remote("empty")), QByteArray());
}

TEST_P(VsftpdInteropTest, ResumesWithRestAndAppends) {
  Lay("big.bin", QByteArray(5000, 'x') + "tail");
  // The file has 5004 bytes, so resuming at 5000 leaves the four of "tail", fewer than the
  // buffer's 16.
  FClient->StartRead(Remote("big.bin"), true, 5000);
  char buffer[16] = {};
  EXPECT_EQ(FClient->ReadBlock(buffer, sizeof buffer), 4);
  EXPECT_EQ(QByteArray(buffer, 4), QByteArray("tail"));
  FClient->EndRead();
  EXPECT_TRUE(FClient->SentCommands().contains("REST 5000"));

  // true appends here: 5004 bytes and the two new ones give the 5006 checked at the end.
  FClient->StartWrite(Remote("big.bin"), true);
  FClient->WriteBlock("++", 2);
  FClient->EndWrite();
  EXPECT_EQ(ReadLocal(Local(*FPeer, "big.bin")).right(6), QByteArray("tail++"));

  // A download ended early leaves the connection in step.
  FClient->StartRead(Remote("big.bin"), false, 0);
  // 16 of 5006 bytes are taken and the rest is abandoned. A reply left over from this transfer
  // would be taken for the answer to Noop or Size below.
  EXPECT_EQ(FClient->ReadBlock(buffer, sizeof buffer), 16);
  FClient->EndRead();
  FClient->Noop();
  EXPECT_EQ(FClient->Size(Remote("big.bin")), 5006);
}

TEST_P(VsftpdInteropTest, FolderAndFileCommandsAndTheirErrors) {
  const QString folder = Remote("new folder");
  FClient->MakeDir(folder);
  FClient->Put(folder + "/a.txt", "abc");
  FClient->Rename(folder + "/a.txt", folder + "/b c.txt");
  EXPECT_EQ(ReadLocal(Local(*FPeer, "new folder/b c.txt")), QByteArray("abc"));

  // MDTM reads and sets times in UTC.
  const time_t when = 1600000000;  // 2020-09-13 12:26:40 UTC
  // The time is checked twice, on the disk and through the client, so an equal shift both ways
  // could not hide.
  FClient->SetModTimeGMT(folder + "/b c.txt", UnixToDateTime(when));
  EXPECT_EQ(Modified(Local(*FPeer, "new folder/b c.txt")), when);
  EXPECT_EQ(DateTimeToUnix(FClient->FileDate(folder + "/b c.txt")), when);

  // Calls that the server must refuse, kept as functions so that each runs inside the try below.
  // They need the folder as it is now: it still holds "b c.txt", which is why RMD has to fail.
  struct Refused {
    const char* what;
    int code;
    std::function<void()> call;
  } refused[] = {
      {"RMD of a folder that is not empty", 550, [&] { FClient->RemoveDir(folder); }},
      {"DELE of a missing file", 550, [&] { FClient->Delete(folder + "/missing"); }},
      {"RNFR of a missing file", 550, [&] { FClient->Rename(folder + "/missing", folder + "/x"); }},
      {"CWD into a missing folder", 550, [&] { FClient->ChangeDir(folder + "/missing"); }},
      {"MKD of an existing folder", 550, [&] { FClient->MakeDir(folder); }},
      {"MDTM of a missing file", 550, [&] { FClient->FileDate(folder + "/missing"); }},
      {"RETR of a missing file", 550, [&] { FClient->StartRead(folder + "/missing", false, 0); }},
      // The served root is not the account's to write: the upload fails, never reads as done.
      {"STOR where the account may not write", 553,
       [&] { FClient->Put(QStringLiteral("/denied.bin"), "x"); }},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.what);
    try {
      r.call();
      ADD_FAILURE() << "succeeded";
    } catch (const EFtpReplyError& e) {
      // Reached just by a reply error; an exception of another type leaves the loop and fails the
      // test.
      EXPECT_EQ(e.Code(), r.code);
    }
  }
  // Unlike the calls above, Size answers a missing file with -1 and does not throw.
  EXPECT_EQ(FClient->Size(folder + "/missing"), -1);

  // The file goes first, because the server refuses to remove a folder that is not empty.
  FClient->Delete(folder + "/b c.txt");
  FClient->RemoveDir(folder);
  struct stat st {};
  EXPECT_NE(::stat(Local(*FPeer, "new folder").constData(), &st), 0);
  FClient->Noop();
}

INSTANTIATE_TEST_SUITE_P(Modes, VsftpdInteropTest,
                         ::testing::Values(TMode{false, false}, TMode{false, true}, TMode{true, false},
                                           TMode{true, true}),
                         [](const auto& info) {
                           // Becomes the end of the test's name, such as TlsPassive for {true,
                           // false}. gtest needs these unique and made of letters, digits or
                           // underscores.
                           return std::string(info.param.Tls ? "Tls" : "Plain") +
                                  (info.param.Active ? "Active" : "Passive");
                         });

// The file system's own paths to the server: lookups from LIST, streams that resume
// with REST and describe themselves with LIST of their path, times set with MDTM.
TEST(VsftpdFileSystemTest, StreamsStatAndTimesGoThroughListAndMdtm) {
  SKIP_WITHOUT_VSFTPD();
  QTemporaryDir config;
  // Points the settings at a temporary folder; set before UpdateSettingsPath, which has to see it.
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  TInprocessFileSystemManager::UpdateSettingsPath();
  TVsftpdTestPeer peer;
  ASSERT_TRUE(peer.Started()) << peer.StartError().toStdString();
  QByteArray bytes;
  // The pattern tells offsets apart: byte 1000 is 7000 % 256 = 88, while byte 0 is 0, so a stream
  // that ignored the Seek would be noticed.
  for (int i = 0; i < 200000; ++i) bytes.append(static_cast<char>((i * 7) % 256));
  WriteLocal(Local(peer, "data.bin"), bytes);
  WriteLocal(Local(peer, "a*b"), "star");
  WriteLocal(Local(peer, "axxb"), "not me");
  peer.Share();
  // Made after the hand-over: root's, so the server may not write in it.
  ASSERT_EQ(::mkdir(Local(peer, "read only").constData(), 0755), 0);

  const auto root = RegisteredFtpRoot();
  ConfigureFtpEndpoint(root,
                       QStringLiteral("Host=127.0.0.1\nPort=%1\nUsername=anonymous\n").arg(peer.Port()));
  const QString base = QStringLiteral("ftp://127.0.0.1:%1").arg(peer.Port()) + TVsftpdTestPeer::Folder();
  const auto manager = FileSystemManager();

  const auto file = Supports<ICommonFileFSItem>(manager->GetItemByFullName(base + "/data.bin"));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->GetSize(), bytes.size());
  {
    const IStreamPtr stream = file->GetStream(false);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->Seek(1000, STREAM_SEEK_SET, nullptr), S_OK);
    char buffer[10];
    // Starts at 0, so a read that brings nothing gives an empty array and fails the comparison.
    quint32 got = 0;
    stream->Read(buffer, sizeof buffer, &got);
    EXPECT_EQ(QByteArray(buffer, static_cast<int>(got)), bytes.mid(1000, 10));
    STATSTG stat;
    EXPECT_EQ(stream->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(stat.cbSize, static_cast<quint64>(bytes.size()));
    EXPECT_EQ(stat.pwcsName, QStringLiteral("data.bin"));
  }
  {
    // The server takes "a*b" as a pattern; the stream still describes its own file.
    const auto star = Supports<ICommonFileFSItem>(manager->GetItemByFullName(base + "/a*b"));
    ASSERT_TRUE(star);
    const IStreamPtr stream = star->GetStream(false);
    STATSTG stat;
    EXPECT_EQ(stream->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    // "star" has 4 bytes and "not me" has 6, so the size shows which file was described.
    EXPECT_EQ(stat.cbSize, 4u);
  }

  const auto folder = Supports<ICommonFolderFSItem>(manager->GetItemByFullName(base));
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->SetLastDateTimeGMTOfItem(QStringLiteral("data.bin"), UnixToDateTime(1600000000)));
  EXPECT_EQ(Modified(Local(peer, "data.bin")), 1600000000);

  // An upload the server refuses fails at its first block with the server's reply and
  // leaves nothing behind; it never reads as written.
  const auto readOnly = Supports<ICommonFolderFSItem>(manager->GetItemByFullName(base + "/read only"));
  ASSERT_TRUE(readOnly);
  {
    const IStreamPtr refused = readOnly->CreateFileStreamByShortName(QStringLiteral("x.bin"));
    ASSERT_TRUE(refused);
    EXPECT_THROW(refused->Write("x", 1, nullptr), EFtpReplyError);
  }
  EXPECT_FALSE(QFileInfo::exists(QString::fromUtf8(Local(peer, "read only/x.bin"))));
  // Done while the peer still runs; it stops when it goes out of scope.
  root->Dispose();
}

// The parameter says whether the server and the endpoint use TLS.
class VsftpdTreeCopyTest : public ::testing::TestWithParam<bool> {};

TEST_P(VsftpdTreeCopyTest, AFolderTreeGoesToALocalFolderAndBackByteExact) {
  SKIP_WITHOUT_VSFTPD();
  QTemporaryDir config, local;
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  TInprocessFileSystemManager::UpdateSettingsPath();
  TFtpClient::SetExtraCaFile(TFtpTestPeer::CaFile());
  TVsftpdTestPeer::TOptions options;
  options.Tls = GetParam();
  TVsftpdTestPeer peer(options);
  ASSERT_TRUE(peer.Started()) << peer.StartError().toStdString();
  const QString tree = peer.LocalFolder() + QStringLiteral("/tree");
  LayOutTree(tree);
  // Made before Share, so that the server's account may write the returning tree into it.
  QDir().mkpath(peer.LocalFolder() + "/back");
  peer.Share();

  // Anonymous with no password, as a user would set up a public server.
  const auto root = RegisteredFtpRoot();
  // UseSSL is written as the words True and False, in step with the peer's Tls option.
  ConfigureFtpEndpoint(root, QStringLiteral("Host=127.0.0.1\nPort=%1\nUsername=anonymous\nUseSSL=%2\n")
                                 .arg(peer.Port())
                                 .arg(GetParam() ? QStringLiteral("True") : QStringLiteral("False")));
  const QString base = QStringLiteral("ftp://127.0.0.1:%1").arg(peer.Port()) + TVsftpdTestPeer::Folder();
  CopyTreeOutAndBack(base, local.path(), tree, peer.LocalFolder() + "/back");
  root->Dispose();
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, VsftpdTreeCopyTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Tls" : "Plain"); });

}  // namespace
