// Our FTP client against pyftpdlib on 127.0.0.1 (plain and explicit TLS), and its
// listing parsers on fixed lines.
#include "remotefs/ftp/client/FtpClient.h"
#include "tests/fixtures/ftp/FtpTestPeer.h"

#include "foundation/rtl/PathCodec.h"
#include "foundation/text/LiteTools.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <chrono>

#include <sys/stat.h>

namespace {

// An ASSERT in a helper returns from the helper alone, so a test goes on after a failed open and
// fails again at its own checks. The folder must exist already. The file is closed when f goes out
// of scope, so the bytes are on disk before the client asks for them.
void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// A file that cannot be opened reads as "<missing>", which keeps it apart from an empty one.
QByteArray ReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Fetches a whole file through StartRead, ReadBlock and EndRead. The small default block makes
// line ends and odd bytes fall on block borders: 267 bytes take 38 full blocks of 7 and a last one
// of 1.
QByteArray Download(TFtpClient& client, const QString& path, qint64 block = 7) {
  QByteArray all;
  client.StartRead(path, false, 0);
  QByteArray buffer(static_cast<int>(block), '\0');
  for (;;) {
    const qint64 n = client.ReadBlock(buffer.data(), block);
    all.append(buffer.constData(), n);
    // A short block is the end of the file. A file whose size is a multiple of the block takes one
    // more call, which gives 0.
    if (n < block) break;
  }
  client.EndRead();
  return all;
}

// A client for the peer's user, not yet connected.
void ConfigureFor(TFtpClient& client, const TFtpTestPeer& peer, qint32 timeoutMs) {
  // The port comes from the running peer, so the peer must have started before this is called.
  client.Settings().Host = QStringLiteral("127.0.0.1");
  client.Settings().Port = static_cast<quint16>(peer.Port());
  client.Settings().Username = QStringLiteral("user");
  client.Settings().Password = QStringLiteral("pass");
  client.Settings().TimeoutMs = timeoutMs;
}

TEST(FtpListParserTest, MachineListingsTakeTheNameAfterTheFirstBlank) {
  const auto entries = ParseMlsxLines(
      "type=cdir;modify=20200101000000; .\r\n"
      "type=pdir;modify=20200101000000; ..\r\n"
      "type=file;size=12;modify=20240229235959.5;win32.ea=0x21; name with  blanks.txt\r\n"
      "type=dir;modify=20200101000000; sub\n"
      "type=OS.unix=slink:/x;modify=20200101000000; link\r\n");
  // Five lines give three entries: the cdir and pdir lines stand for the folder itself and its
  // parent and are dropped. Lines ending in a lone LF count like those ending in CR LF.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].Name, QStringLiteral("name with  blanks.txt"));
  EXPECT_EQ(entries[0].Size, 12);
  EXPECT_TRUE(entries[0].HasWin32Attributes);
  // The fact is written in hexadecimal: 0x21 is 33.
  EXPECT_EQ(entries[0].Win32Attributes, 0x21u);
  // The modify fact is UTC already.
  EXPECT_DOUBLE_EQ(entries[0].ModifiedGMT, EncodeDateTime(2024, 2, 29, 23, 59, 59, 500));
  EXPECT_EQ(entries[1].Kind, TFtpListEntry::Directory);
  EXPECT_EQ(entries[2].Kind, TFtpListEntry::SymbolicLink);
  // The link line has no size fact, and the entry must say so instead of passing off a 0 as a
  // size.
  EXPECT_FALSE(entries[2].SizeAvailable);
}

TEST(FtpListParserTest, UnixAndDosListingsAreRead) {
  // A null name is not compared, and a size of -1 means that the entry must report no size. The
  // "nogroup" line has one owner column instead of two, so the size cannot be found by counting
  // columns from the left.
  struct Case {
    const char* line;
    const char* name;
    TFtpListEntry::TKind kind;
    qint64 size;
  } cases[] = {
      {"-rw-r--r--   1 owner group      1234 Jan 05  2021 file name.txt", "file name.txt", TFtpListEntry::File, 1234},
      {"drwxr-xr-x   2 owner group      4096 Mar 10 12:34 folder", "folder", TFtpListEntry::Directory, 4096},
      // A link's size column is the length of "target", not the size of what it leads to.
      {"lrwxrwxrwx   1 owner group         6 Mar 10  2020 link -> target", "link", TFtpListEntry::SymbolicLink, -1},
      {"-rw-r--r--   1 owner    33 Jan 05  2021 nogroup", "nogroup", TFtpListEntry::File, 33},
      {"crw-rw-rw-   1 root root 1, 3 Jan 05  2021 null", nullptr, TFtpListEntry::CharDevice, 0},
      {"01-31-20  10:15PM       <DIR>          Dos Folder", "Dos Folder", TFtpListEntry::Directory, 0},
      {"01-31-20  09:00AM                  512 dos.bin", "dos.bin", TFtpListEntry::File, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto entries = ParseListLines(c.line);
    ASSERT_EQ(entries.size(), 1u);
    if (c.name) {
      EXPECT_EQ(entries[0].Name, QString::fromUtf8(c.name));
    }
    EXPECT_EQ(entries[0].Kind, c.kind);
    // A device line has "1, 3" where a size would be, so the 0 in its row is a filler and is not
    // compared.
    if (c.kind != TFtpListEntry::CharDevice) {
      if (c.size >= 0) {
        EXPECT_EQ(entries[0].Size, c.size);
      } else {
        EXPECT_FALSE(entries[0].SizeAvailable);
      }
    }
  }
  // Neither the "total" line nor the "." entry may come out as a file, so this listing is empty.
  EXPECT_TRUE(ParseListLines("total 12\r\ndrwxr-xr-x 2 o g 4096 Jan 01 2020 .\r\n").empty());
}

// Servers that list in the long ISO style ("ls --time-style=long-iso" and the like).
TEST(FtpListParserTest, IsoDatesAreReadAndTheNameFollowsThem) {
  struct Case {
    const char* line;
    const char* name;
    TFtpListEntry::TKind kind;
    qint64 size;
    int y, mo, d, h, mi, s;
    bool utc;  // the line names its zone: the time is exact
  } cases[] = {
      {"drwxr-xr-x    2 ftp      ftp          4096 2020-09-13 12:26 dir", "dir", TFtpListEntry::Directory, 4096,
       2020, 9, 13, 12, 26, 0, false},
      {"-rw-r--r-- 1 ftp ftp 4 2024-05-01 12:00  two blanks.txt", " two blanks.txt", TFtpListEntry::File, 4, 2024, 5,
       1, 12, 0, 0, false},
      {"-rw-r--r-- 1 ftp 33 2024-05-01 12:00 nogroup", "nogroup", TFtpListEntry::File, 33, 2024, 5, 1, 12, 0, 0,
       false},
      {"-rw-r--r-- 1 u g 5 2024-05-01 12:00:59.123456789 +0200 zoned.txt", "zoned.txt", TFtpListEntry::File, 5, 2024,
       5, 1, 10, 0, 59, true},
      {"-rw-r--r-- 1 u g 5 2024-05-01 12:00 +0200 x", "+0200 x", TFtpListEntry::File, 5, 2024, 5, 1, 12, 0, 0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto entries = ParseListLines(c.line);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Name, QString::fromUtf8(c.name));
    EXPECT_EQ(entries[0].Kind, c.kind);
    EXPECT_EQ(entries[0].Size, c.size);
    ASSERT_TRUE(entries[0].ModifiedAvailable);
    const TDateTime when = EncodeDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s, 0);
    // A line without a zone is taken as local time and converted, so the expected value goes
    // through LocalToGMT too and the test holds in whatever zone it runs. TDateTime counts days:
    // 1e-6 is about 0.09 s, so the fraction .123456789 of the zoned line must not show in the
    // result.
    EXPECT_NEAR(entries[0].ModifiedGMT, c.utc ? when : LocalToGMT(when), 1e-6);
  }
}

// Runs its tests against a peer started anew for each test. The first flag of the parameter turns
// TLS on, the second asks for active data connections. SetUp leaves the client configured but not
// connected, so a test calls Connect itself and can still change the settings before that.
class FtpClientTest : public ::testing::TestWithParam<std::pair<bool, bool>> {
 protected:
  void SetUp() override {
    // The CA file is a static setting shared by every client of the process, so it is set anew
    // here whatever an earlier test left behind.
    TFtpClient::SetExtraCaFile(TFtpTestPeer::CaFile());
    TFtpTestPeer::TOptions options;
    options.Tls = GetParam().first;
    FPeer = std::make_unique<TFtpTestPeer>(options);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a peer
    // that is not there.
    ASSERT_TRUE(FPeer->Started());
    Configure(FClient);
  }
  void Configure(TFtpClient& client) {
    ConfigureFor(client, *FPeer, 10000);
    client.Settings().UseTls = GetParam().first;
    // The flag says active and the setting says passive, hence the negation.
    client.Settings().Passive = !GetParam().second;
  }
  // Members are destroyed in reverse order: the client goes first, while its peer is still there.
  std::unique_ptr<TFtpTestPeer> FPeer;
  TFtpClient FClient;
};

TEST_P(FtpClientTest, LogsInInBinaryModeAndNeverShowsThePassword) {
  FClient.Connect();
  EXPECT_TRUE(FClient.Connected());
  EXPECT_TRUE(FClient.CanUseMLS());
  EXPECT_TRUE(FClient.ResumeSupported());
  const QByteArrayList sent = FClient.SentCommands();
  EXPECT_TRUE(sent.contains("TYPE I"));
  // The record of sent commands holds a masked form of the password line, so it can be shown in
  // messages.
  EXPECT_TRUE(sent.contains("PASS ***"));
  for (const QByteArray& line : sent) EXPECT_FALSE(line.contains("pass\r")) << line.constData();
  // AUTH TLS protects the control connection alone; PROT P is what extends TLS to listings and
  // file contents.
  if (GetParam().first) {
    EXPECT_TRUE(sent.contains("AUTH TLS"));
    EXPECT_TRUE(sent.contains("PROT P"));
  }
}

TEST_P(FtpClientTest, LineEndsAndOddNamesRoundTripExactly) {
  FClient.Connect();
  // Eleven bytes with the line ends mixed, then each of the 256 byte values: 267 in all. A
  // transfer in text mode would change the line ends and with them the size or the contents.
  QByteArray bytes("a\r\nb\nc\rd\r\n\n");
  for (int i = 0; i < 256; ++i) bytes.append(static_cast<char>(i));
  // A name with blanks and a byte that is no UTF-8.
  const QString name = PathCodec::Decode(QByteArray("/odd name \xff.bin"));
  FClient.Put(name, bytes);
  struct stat st{};
  // The file is looked up with plain stat and raw bytes, so the check of the name on disk does not
  // depend on how Qt or PathCodec would encode it.
  EXPECT_EQ(::stat((FPeer->Root().toUtf8() + "/odd name \xff.bin").constData(), &st), 0);
  EXPECT_EQ(st.st_size, bytes.size());
  EXPECT_EQ(FClient.Size(name), bytes.size());
  EXPECT_EQ(Download(FClient, name), bytes);

  std::vector<TFtpListEntry> entries;
  // The listing call below names no folder, so the current one is set first.
  FClient.ChangeDir(QStringLiteral("/"));
  FClient.DynListItems(entries, QString());
  ASSERT_EQ(entries.size(), 1u);
  // Encoding the listed name must give back the byte 0xff, or the file could be seen in a listing
  // but not opened by that name.
  EXPECT_EQ(PathCodec::Encode(entries[0].Name), QByteArray("odd name \xff.bin"));
}

TEST_P(FtpClientTest, ResumesWithRestAndAppendsWithAppe) {
  // The file has 5004 bytes, so a start at 5000 leaves exactly the four of "tail".
  WriteFile(FPeer->Root() + "/big.bin", QByteArray(5000, 'x') + QByteArray("tail"));
  FClient.Connect();
  FClient.StartRead(QStringLiteral("/big.bin"), true, 5000);
  char buffer[16] = {};
  EXPECT_EQ(FClient.ReadBlock(buffer, 16), 4);
  EXPECT_EQ(QByteArray(buffer, 4), QByteArray("tail"));
  FClient.EndRead();
  EXPECT_TRUE(FClient.SentCommands().contains("REST 5000"));

  // With true the write goes on at the end of the file: 5004 bytes become 5006 and the old tail
  // stays in front of the new bytes.
  FClient.StartWrite(QStringLiteral("/big.bin"), true);
  FClient.WriteBlock("++", 2);
  FClient.EndWrite();
  EXPECT_EQ(ReadFile(FPeer->Root() + "/big.bin").right(6), QByteArray("tail++"));
  // A download ended early leaves the connection usable.
  FClient.StartRead(QStringLiteral("/big.bin"), false, 0);
  // This takes 16 of 5006 bytes, so EndRead has to break off a transfer that is still under way.
  EXPECT_EQ(FClient.ReadBlock(buffer, 16), 16);
  FClient.EndRead();
  // There is no expectation around this call: an exception would fail the test, and one would come
  // if the control connection had been lost.
  FClient.Noop();
}

TEST_P(FtpClientTest, ErrorRepliesAreTypedAndLineBreaksAreNeverSent) {
  FClient.Connect();
  try {
    FClient.ChangeDir(QStringLiteral("/no/such"));
    FAIL() << "CWD into a missing folder succeeded";
  } catch (const EFtpReplyError& e) {
    // The code of the server's reply travels with the exception, so a caller can tell a refusal
    // from a broken connection.
    EXPECT_EQ(e.Code(), 550);
  }
  // A line break inside a name would end the command line early and make the rest a command of its
  // own. The name has to be refused before anything is sent, which the next line checks in the
  // record.
  EXPECT_THROW(FClient.MakeDir(QStringLiteral("/x\r\nDELE /y")), EFtpError);
  EXPECT_FALSE(FClient.SentCommands().join('|').contains("DELE"));
  // The length 4 is passed because the text would otherwise end at the NUL, and the name would be
  // a plain "/a".
  EXPECT_THROW(FClient.Delete(QString::fromUtf8("/a\0b", 4)), EFtpError);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, FtpClientTest,
                         ::testing::Values(std::pair{false, false}, std::pair{true, false}, std::pair{false, true},
                                           std::pair{true, true}),
                         [](const auto& info) {
                           // Builds the readable half of the test name: {false, false} gives
                           // PlainPassive and {true, true} gives TlsActive. GoogleTest wants these
                           // names unique and without blanks or punctuation.
                           return std::string(info.param.first ? "Tls" : "Plain") +
                                  (info.param.second ? "Active" : "Passive");
                         });

TEST(FtpClientTlsTest, APeerOutsideTheTrustedAuthoritiesIsRefused) {
  TFtpTestPeer::TOptions options;
  options.Tls = true;
  TFtpTestPeer peer(options);
  ASSERT_TRUE(peer.Started());
  // The client now trusts another authority than the one of the peer's certificate, so the
  // handshake has to fail.
  TFtpClient::SetExtraCaFile(TFtpTestPeer::OtherCaFile());
  TFtpClient client;
  ConfigureFor(client, peer, 10000);
  client.Settings().UseTls = true;
  EXPECT_THROW(client.Connect(), EFtpError);
  // The refusal must come before the login, so the password does not reach a server whose
  // certificate was not accepted.
  EXPECT_FALSE(peer.Commands().join('|').contains("PASS"));
  // The setting is static and would stay for later tests. EXPECT failures do not leave the test,
  // so this line is reached.
  TFtpClient::SetExtraCaFile(TFtpTestPeer::CaFile());
}

TEST(FtpClientPeerTest, DataConnectionsGoToTheControlPeerWhateverPasvNames) {
  TFtpTestPeer::TOptions options;
  // The address the peer names in its PASV replies is not the one it listens on. A client that
  // followed it would not get the file.
  options.Masquerade = QStringLiteral("10.255.255.1");
  TFtpTestPeer peer(options);
  ASSERT_TRUE(peer.Started());
  WriteFile(peer.Root() + "/f", "data");
  TFtpClient client;
  ConfigureFor(client, peer, 5000);
  client.Connect();
  EXPECT_EQ(Download(client, QStringLiteral("/f")), QByteArray("data"));
  // An EPSV reply holds a port and no address, so the download proves the point only if PASV was
  // really used.
  EXPECT_TRUE(client.SentCommands().contains("PASV"));
}

TEST(FtpClientPeerTest, ADroppedDataConnectionIsAnErrorNotAShortFile) {
  TFtpTestPeer::TOptions options;
  // The peer cuts the data connection after 100000 of the 400000 bytes.
  options.DropAfter = 100000;
  TFtpTestPeer peer(options);
  ASSERT_TRUE(peer.Started());
  WriteFile(peer.Root() + "/f", QByteArray(400000, 'z'));
  TFtpClient client;
  ConfigureFor(client, peer, 5000);
  client.Connect();
  client.StartRead(QStringLiteral("/f"), false, 0);
  QByteArray buffer(65536, '\0');
  qint64 total = 0;
  EXPECT_THROW(
      {
        for (;;) {
          // The bytes before the drop come first; the next call raises the drop.
          const qint64 n = client.ReadBlock(buffer.data(), buffer.size());
          total += n;
          // A drop taken for a normal end would give 0 here. The loop then stops and EXPECT_THROW
          // reports the missing exception instead of looping on.
          if (n == 0) break;
        }
      },
      EFtpError);
  EXPECT_LT(total, 400000);
}

TEST(FtpClientPeerTest, AStalledServerEndsInTheTimeOut) {
  TFtpTestPeer::TOptions options;
  options.Stall = true;
  TFtpTestPeer peer(options);
  ASSERT_TRUE(peer.Started());
  TFtpClient client;
  client.Settings().Host = QStringLiteral("127.0.0.1");
  client.Settings().Port = static_cast<quint16>(peer.Port());
  // Short on purpose: the stalled server costs the test about this long, and the limit of 5
  // seconds below leaves room for a slow machine.
  client.Settings().TimeoutMs = 300;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(client.Connect(), EFtpError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(client.Connected());
}

TEST(FtpClientPeerTest, AReplyOrListingWithoutEndEndsTheConnectionWithAnError) {
  {
    TFtpTestPeer::TOptions options;
    // The first block covers a greeting that does not end. The loop after it covers listings, once
    // by MLSD and once by LIST.
    options.EndlessReply = true;
    TFtpTestPeer peer(options);
    ASSERT_TRUE(peer.Started());
    TFtpClient client;
    ConfigureFor(client, peer, 5000);
    try {
      client.Connect();
      // ADD_FAILURE notes the failure and goes on, so the listing cases still run.
      ADD_FAILURE() << "an endless greeting was taken";
    } catch (const EFtpError& e) {
      EXPECT_TRUE(e.Message().contains(QStringLiteral("reply is longer"))) << e.Message().toStdString();
    }
    EXPECT_FALSE(client.Connected());
  }
  for (const bool noMlst : {false, true}) {
    SCOPED_TRACE(noMlst);
    TFtpTestPeer::TOptions options;
    options.EndlessListing = true;
    options.NoMlst = noMlst;
    TFtpTestPeer peer(options);
    ASSERT_TRUE(peer.Started());
    TFtpClient client;
    ConfigureFor(client, peer, 5000);
    // 4 << 20 is 4194304, the number the error message must show below.
    client.Settings().MaxListingBytes = 4 << 20;
    client.Connect();
    std::vector<TFtpListEntry> entries;
    try {
      client.DynListItems(entries, QString());
      ADD_FAILURE() << "an endless listing was taken";
    } catch (const EFtpError& e) {
      // What had come, besides the cap.
      EXPECT_TRUE(e.Message().contains(QStringLiteral("4194304 bytes"))) << e.Message().toStdString();
      EXPECT_TRUE(e.Message().contains(QStringLiteral("bytes had come"))) << e.Message().toStdString();
    }
    // The rest of the listing is still on its way, so the connection is given up and not kept for
    // a next command.
    EXPECT_FALSE(client.Connected());
  }
}

TEST(FtpClientPeerTest, AClientThatLostItsConnectionRefusesToTransferInsteadOfCrashing) {
  TFtpTestPeer::TOptions options;
  options.StallRetrAfter = 70000;
  TFtpTestPeer peer(options);
  ASSERT_TRUE(peer.Started());
  WriteFile(peer.Root() + "/f", QByteArray(200000, 'f'));
  TFtpClient client;
  // The short time-out of 500 ms ends the wait at the stall quickly.
  ConfigureFor(client, peer, 500);
  client.Connect();
  client.StartRead(QStringLiteral("/f"), false, 0);
  QByteArray buffer(65536, '\0');
  // The peer sends 70000 bytes and stops: one full block of 65536 here, then 4464 in the next
  // call.
  EXPECT_EQ(client.ReadBlock(buffer.data(), buffer.size()), buffer.size());
  // What came before the stall is delivered; the stall is raised by the next call.
  EXPECT_EQ(client.ReadBlock(buffer.data(), buffer.size()), 70000 - buffer.size());
  EXPECT_THROW(client.ReadBlock(buffer.data(), buffer.size()), EFtpError);
  // The final reply never comes: the control connection goes.
  client.EndRead();
  EXPECT_FALSE(client.Connected());
  // Starting a transfer without a connection has its own exception type, and the failed start must
  // not leave a read marked as begun.
  EXPECT_THROW(client.StartRead(QStringLiteral("/f"), true, 65536), EFtpConnClosed);
  EXPECT_FALSE(client.AsyncReadStarted());
}

TEST(FtpClientPeerTest, ListIsAskedForDotFilesOnlyWhereItsAnswerAgreedWithPlainList) {
  struct Case {
    const char* name;
    bool refuses;       // "LIST -a" gets 501
    const char* dashA;  // "LIST -a" taken for a name: an empty listing or this reply
    bool understood;
  } cases[] = {{"understood", false, "", true},
               {"refused", true, "", false},
               {"taken for a name, empty", false, "empty", false},
               {"taken for a name, 450", false, "450", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFtpTestPeer::TOptions options;
    // Without MLSD the client has to fall back on LIST, the command under test.
    options.NoMlst = true;
    options.NoListOptions = c.refuses;
    options.DashA = QString::fromLatin1(c.dashA);
    TFtpTestPeer peer(options);
    ASSERT_TRUE(peer.Started());
    WriteFile(peer.Root() + "/.dot", "d");
    WriteFile(peer.Root() + "/plain", "p");
    TFtpClient client;
    ConfigureFor(client, peer, 5000);
    client.Connect();
    // The first round finds out how the server takes the option, the second shows which command is
    // used from then on.
    for (int round = 0; round < 2; ++round) {
      std::vector<TFtpListEntry> entries;
      client.DynListItems(entries, QString());
      QStringList names;
      for (const TFtpListEntry& e : entries) names << e.Name;
      names.sort();
      // Never an empty folder because of the option.
      EXPECT_EQ(names, (QStringList{".dot", "plain"}));
    }
    // Checked once (plain LIST, then "LIST -a"), then the verdict stands.
    EXPECT_EQ(client.SentCommands().count("LIST -a"), c.understood ? 2 : 1);
    // count compares whole commands, so "LIST -a" is not counted as "LIST". Where the option is
    // understood, round one sends both forms and round two "LIST -a": 2 and 1. Elsewhere round two
    // sends plain "LIST": 1 and 2.
    EXPECT_EQ(client.SentCommands().count("LIST"), c.understood ? 1 : 2);
  }
}

// A server that sends a little now and then passes every single wait; each exchange has
// a deadline from its first byte asked, and a login or a listing made of many replies has
// one for the whole of it. Every reply here comes well within the time-out.
TEST(FtpClientPeerTest, AServerThatTricklesEndsAtTheDeadlineOfTheWholeExchange) {
  struct Case {
    const char* name;
    // Times are in seconds, and -1 leaves that kind of delay off. dripAt names the command or
    // reply code at which the trickling starts, and text is the part of the message that tells
    // which exchange ran out of time.
    double dripReply, dripList, slowReplies;
    const char* dripAt;
    const char* text;
  } cases[] = {
      {"greeting", 0.2, -1, -1, "", "did not complete the login within 1500 ms"},
      {"password", -1, -1, -1, "PASS", "did not complete the login within 1500 ms"},
      {"features", -1, -1, -1, "FEAT", "did not complete the login within 1500 ms"},
      // Each reply takes 0.4 s: none passes its own deadline, the login as a whole does.
      {"every login reply late", -1, -1, 0.4, "", "did not complete the login within 1500 ms"},
      {"data port", -1, -1, -1, "EPSV", "did not complete the listing within 1500 ms"},
      {"listing reply", -1, -1, -1, "MLSD", "did not complete the listing within 1500 ms"},
      {"listing data", -1, 0.2, -1, "", "did not complete the listing within 1500 ms"},
      {"listing end", -1, -1, -1, "226", "did not complete the listing within 1500 ms"},
      {"size", -1, -1, -1, "SIZE", "did not complete its reply within 1500 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFtpTestPeer::TOptions options;
    options.DripReplyS = c.dripReply;
    options.DripListS = c.dripList;
    options.SlowRepliesS = c.slowReplies;
    options.DripAt = QString::fromLatin1(c.dripAt);
    TFtpTestPeer peer(options);
    ASSERT_TRUE(peer.Started());
    WriteFile(peer.Root() + "/f.txt", "f");
    TFtpClient client;
    // The time-out of 1000 ms is longer than a pause of 0.2 s or 0.4 s, so it does not end these
    // cases; the deadline of 1500 ms has to. Four replies of 0.4 s already make 1.6 s.
    ConfigureFor(client, peer, 1000);
    client.Settings().DeadlineMs = 1500;
    std::vector<TFtpHealth> told;
    client.SetHealthHook([&told](TFtpHealth health, const QString&) { told.push_back(health); });
    const auto start = std::chrono::steady_clock::now();
    // The three calls share one try block, and each case ends in the one it is about: the "size"
    // case must get through login and listing first.
    try {
      client.Connect();
      std::vector<TFtpListEntry> entries;
      client.DynListItems(entries, QString());
      client.Size(QStringLiteral("/f.txt"));
      ADD_FAILURE() << "a trickling server was waited for to the end";
    } catch (const EFtpTimeout& e) {
      EXPECT_TRUE(e.Message().contains(QLatin1String(c.text))) << e.Message().toStdString();
    }
    // Far above the deadline, but low enough to catch a client that waits for the server to
    // finish.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_FALSE(client.Connected());
    // The owner hears that the server let a whole deadline pass.
    EXPECT_NE(std::find(told.begin(), told.end(), TFtpHealth::TooSlow), told.end());
  }
}

TEST(FtpClientTlsTest, TheHttpClientsCaFileIsTrustedForFtpsToo) {
  TFtpTestPeer::TOptions options;
  options.Tls = true;
  TFtpTestPeer peer(options);
  ASSERT_TRUE(peer.Started());
  // With the extra CA file cleared, only the environment variable can make the peer's certificate
  // acceptable.
  TFtpClient::SetExtraCaFile(QString());
  const QByteArray old = qgetenv("STEADFILE_HTTP_CA_FILE");
  struct Case {
    QString caFile;
    bool trusted;
  } cases[] = {{QString(), false}, {TFtpTestPeer::OtherCaFile(), false}, {TFtpTestPeer::CaFile(), true}};
  // The accepted file comes last, after two refusals in the same process, so the variable must be
  // read again for a later connection and not kept from the first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caFile.toStdString());
    if (c.caFile.isEmpty())
      qunsetenv("STEADFILE_HTTP_CA_FILE");
    else
      qputenv("STEADFILE_HTTP_CA_FILE", c.caFile.toUtf8());
    TFtpClient client;
    ConfigureFor(client, peer, 10000);
    client.Settings().UseTls = true;
    if (c.trusted) {
      EXPECT_NO_THROW(client.Connect());
      EXPECT_TRUE(client.Connected());
    } else {
      EXPECT_THROW(client.Connect(), EFtpError);
    }
  }
  qputenv("STEADFILE_HTTP_CA_FILE", old);
  // qgetenv gives an empty array for an unset variable as well, so an empty old value ends as
  // unset.
  if (old.isEmpty()) qunsetenv("STEADFILE_HTTP_CA_FILE");
  TFtpClient::SetExtraCaFile(TFtpTestPeer::CaFile());
}

}  // namespace
