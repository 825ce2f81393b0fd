// The FTP file system through the file-system manager against pyftpdlib on
// 127.0.0.1: endpoints, listings of MLSD and LIST servers, lookups, folder and file
// operations, streams with split transfers, and the pool under threads.
#include "tests/remotefs/ftp/FtpTestSupport.h"
#include "tests/fixtures/ftp/FtpTestPeer.h"

#include "foundation/options/IniTools.h"
#include "vfs/core/FileSystemManager.h"
#include "vfs/util/RangeError.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Makes the folders on the way, so a test can lay out "/sub/a.txt" in one call. The file is closed
// on return and the peer sees its full contents.
void WriteTestFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// "<missing>" stands for a file that cannot be opened, so a check for an empty file does not pass
// when there is none.
QByteArray ReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Reads until a block comes back short. reads, if given, counts the calls including that last one:
// 200004 bytes in blocks of 65536 are three full reads and one of 3396.
QByteArray ReadStream(const IStreamPtr& stream, quint32 block = 65536, int* reads = nullptr) {
  QByteArray all, buffer(static_cast<int>(block), '\0');
  for (;;) {
    quint32 got = 0;
    // Negative results are failures. S_FALSE is positive and passes, as a stream may use it to
    // tell of a short read.
    EXPECT_GE(stream->Read(buffer.data(), block, &got), 0);
    if (reads) ++*reads;
    all.append(buffer.constData(), got);
    if (got < block) return all;
  }
}

// Sends the bytes in blocks and checks that each was taken whole. It does not commit: the caller
// does, and sees there whether the upload succeeded. Empty input makes no Write call at all.
void WriteStream(const IStreamPtr& stream, const QByteArray& bytes, int block = 65536) {
  for (int at = 0; at < bytes.size(); at += block) {
    quint32 done = 0;
    const int n = std::min(block, static_cast<int>(bytes.size()) - at);
    ASSERT_EQ(stream->Write(bytes.constData() + at, static_cast<quint32>(n), &done), S_OK);
    ASSERT_EQ(done, static_cast<quint32>(n));
  }
}

// The order in which a server lists is not part of what is tested, so names are compared sorted.
QStringList SortedNames(const TUTF8NamedInterfaceList& list) {
  QStringList names;
  for (int i = 0; i < list.GetCount(); ++i) names << list.GetItem(i);
  names.sort();
  return names;
}

std::shared_ptr<TFTPFSFileSystem> FtpRoot() { return RegisteredFtpRoot(); }

// One way of running the server and the endpoint. NoMlst and Tls go into the options of the peer,
// and Tls also into the endpoint's settings; Active is a matter of the client and goes into the
// settings alone.
struct TServerKind {
  const char* Name;
  bool NoMlst;
  bool Tls;
  bool Active;
};

// Ties a new peer to the one FTP root of the process. Start writes an options file with a single
// endpoint for the peer's port and lets the root read it; tests then reach the server by full
// names below FBase and look at the peer's folder or its command log to see what really happened.
// Since the root outlives each test, TearDown disposes of what it holds.
class FtpFileSystemTest : public ::testing::TestWithParam<TServerKind> {
 protected:
  void SetUp() override { Start(GetParam()); }

  // Kept apart from SetUp so that derived tests can start peers of their own, even several in one
  // test. extra is copied first and kind overrides its NoMlst and Tls.
  void Start(const TServerKind& kind, const TFtpTestPeer::TOptions* extra = nullptr) {
    ASSERT_TRUE(FConfig.isValid());
    // The settings path is derived anew after the variable has changed, and the options file's
    // name is asked for after that. In another order the test could write to the settings of the
    // user who runs it.
    qputenv("XDG_CONFIG_HOME", FConfig.path().toUtf8());
    TInprocessFileSystemManager::UpdateSettingsPath();
    TFtpClient::SetExtraCaFile(TFtpTestPeer::CaFile());
    TFtpTestPeer::TOptions options = extra ? *extra : TFtpTestPeer::TOptions();
    options.NoMlst = kind.NoMlst;
    options.Tls = kind.Tls;
    // The new peer is made before the one it replaces is destroyed, so the two have different
    // ports. The endpoint and FBase are therefore written anew on each start.
    FPeer = std::make_unique<TFtpTestPeer>(options);
    ASSERT_TRUE(FPeer->Started());
    FRoot = FtpRoot();
    const QString file = FRoot->GetOptionsFileName();
    QDir().mkpath(QFileInfo(file).path());
    // The whole file is replaced, so no endpoint of an earlier start remains.
    WriteTestFile(file, QStringLiteral("[EndPoints]\nA=A\n[EndPoint/A]\nHost=127.0.0.1\nPort=%1\nUsername=user\n"
                                   "Password=pass\nConnectTimeout=10000\nUseSSL=%2\nActiveFTP=%3\n")
                        .arg(FPeer->Port())
                        .arg(kind.Tls ? "True" : "False", kind.Active ? "True" : "False")
                        .toUtf8());
    // Must follow the write: the root may still hold the endpoint of the previous test, with a
    // port that is gone.
    FRoot->Personalize();
    FBase = QStringLiteral("ftp://127.0.0.1:%1").arg(FPeer->Port());
  }
  void TearDown() override {
    // FRoot is null when SetUp failed early. TearDown runs before the members are destroyed, so
    // the root lets go of its connections while the peer still answers.
    if (FRoot) FRoot->Dispose();
  }
  // The path is empty for the host itself and otherwise starts with a slash. A missing item comes
  // back as null.
  ICommonFSItemPtr Item(const QString& path) { return FileSystemManager()->GetItemByFullName(FBase + path); }
  template <class T>
  std::shared_ptr<T> As(const QString& path) {
    // Null also tells that the item is there but does not offer T, as with the host and
    // ICommonFolderFSItem.
    return Supports<T>(Item(path));
  }
  // Counts by prefix in the log of the current peer, so "LIST" also counts "LIST -a" but not
  // "MLSD". A new peer starts with a new log.
  int CountOf(const char* command) {
    int n = 0;
    for (const QString& line : FPeer->Commands())
      if (line.startsWith(QString::fromLatin1(command))) ++n;
    return n;
  }

  // Each test has its own settings folder. It is declared first and so removed last.
  QTemporaryDir FConfig;
  std::unique_ptr<TFtpTestPeer> FPeer;
  std::shared_ptr<TFTPFSFileSystem> FRoot;
  QString FBase;
};

TEST_P(FtpFileSystemTest, FoldersListTheirOwnEntries) {
  WriteTestFile(FPeer->Root() + "/top.txt", "t");
  WriteTestFile(FPeer->Root() + "/sub/a.txt", "aa");
  WriteTestFile(FPeer->Root() + "/sub/b c.txt", "bbb");
  QDir().mkpath(FPeer->Root() + "/sub/deeper");

  const auto host = As<ICommonContainerFSItem>(QString());
  ASSERT_TRUE(host);
  TUTF8NamedInterfaceList top;
  host->FillItemsByMask(QString(), QString(), false, top, nullptr, false);
  // The entries of "/sub" must not show up here: a listing without recursion holds direct
  // children.
  EXPECT_EQ(SortedNames(top), (QStringList{"sub", "top.txt"}));

  const auto sub = As<ICommonContainerFSItem>(QStringLiteral("/sub"));
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->GetFullName(), FBase + "/sub");
  TUTF8NamedInterfaceList below;
  sub->FillItemsByMask(QString(), QString(), false, below, nullptr, false);
  EXPECT_EQ(SortedNames(below), (QStringList{"a.txt", "b c.txt", "deeper"}));
  const auto file = Supports<ICommonFileFSItem>(sub->GetItemByShortName(QStringLiteral("b c.txt")));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->GetSize(), 3);
  EXPECT_EQ(file->GetFullName(), FBase + "/sub/b c.txt");
  // Masks apply to files; folders list whatever the mask.
  TUTF8NamedInterfaceList masked;
  sub->FillItemsByMask(QStringLiteral("a*"), QString(), false, masked, nullptr, false);
  EXPECT_EQ(SortedNames(masked), (QStringList{"a.txt", "deeper"}));
  // Lookups by path.
  EXPECT_EQ(Item(QStringLiteral("/sub/deeper/"))->GetFullName(), FBase + "/sub/deeper");
  // A lookup below a folder that does not exist answers null and does not throw, and so does one
  // on a host without an endpoint.
  EXPECT_EQ(Item(QStringLiteral("/missing/x")), nullptr);
  EXPECT_EQ(FRoot->GetItemByFullName(QStringLiteral("ftp://not.listed:21/x")), nullptr);
}

TEST_P(FtpFileSystemTest, StreamsReadWriteAndAppendByteExact) {
  QByteArray bytes;
  // 7 and 256 have no common factor, so the pattern runs through all byte values. With the four
  // line-end bytes the file has 200004 bytes.
  for (int i = 0; i < 200000; ++i) bytes.append(static_cast<char>((i * 7) % 256));
  bytes.append("\r\n\n\r");
  WriteTestFile(FPeer->Root() + "/data.bin", bytes);
  const auto file = As<ICommonFileFSItem>(QStringLiteral("/data.bin"));
  ASSERT_TRUE(file);
  int reads = 0;
  {
    // The scope releases the stream, and with it its transfer, before the commands are counted.
    const IStreamPtr stream = file->GetStream(false);
    ASSERT_TRUE(stream);
    EXPECT_EQ(ReadStream(stream, 65536, &reads), bytes);
  }
  EXPECT_EQ(reads, 4);  // the last block is short
  // Four reads in a row share one transfer; a RETR for each block would show here as 4.
  EXPECT_EQ(CountOf("RETR"), 1);

  {
    const IStreamPtr stream = file->GetStream(false);
    // Seek comes before the first read, so the download can start at the new place: the server
    // gets REST 1000 instead of sending 1000 bytes to be thrown away.
    EXPECT_EQ(stream->Seek(1000, STREAM_SEEK_SET, nullptr), S_OK);
    char buffer[10];
    quint32 got = 0;
    stream->Read(buffer, 10, &got);
    EXPECT_EQ(QByteArray(buffer, 10), bytes.mid(1000, 10));
    STATSTG stat;
    // Size and name come from the stream itself, without the file item.
    EXPECT_EQ(stream->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(stat.cbSize, static_cast<quint64>(bytes.size()));
    EXPECT_EQ(stat.pwcsName, QStringLiteral("data.bin"));
  }
  EXPECT_TRUE(FPeer->Commands().contains(QStringLiteral("REST 1000")));

  // A host's top level is no folder: files are made in folders.
  EXPECT_FALSE(As<ICommonFolderFSItem>(QString()));
  QDir().mkpath(FPeer->Root() + "/w");
  const auto folder = As<ICommonFolderFSItem>(QStringLiteral("/w"));
  ASSERT_TRUE(folder);
  {
    // A new file is made by the STOR of its first block: one STOR, one data connection.
    const int stors = CountOf("STOR");
    const IStreamPtr stream = folder->CreateFileStreamByShortName(QStringLiteral("new.bin"));
    ASSERT_TRUE(stream);
    WriteStream(stream, bytes);
    EXPECT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
    // 200004 bytes take four writes. A count of 2 would mean that an empty file was made first or
    // the upload was started again.
    EXPECT_EQ(CountOf("STOR") - stors, 1);
  }
  EXPECT_EQ(ReadFile(FPeer->Root() + "/w/new.bin"), bytes);
  {
    // One that is never written is made empty when it is committed.
    const IStreamPtr stream = folder->CreateFileStreamByShortName(QStringLiteral("empty.bin"));
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
    // A file that was not made would read as "<missing>", so this also proves that it exists.
    EXPECT_EQ(ReadFile(FPeer->Root() + "/w/empty.bin"), QByteArray());
  }

  {
    // Writing on at the file's end appends; anywhere else is refused.
    const IStreamPtr stream = std::make_shared<TFTPFSStream>(
        std::dynamic_pointer_cast<TFTPFSHost>(As<ICustomRemoteHost>(QString())), QStringLiteral("/w/new.bin"));
    // The stream is built on the host directly and is not told that the file exists. The old size,
    // 200004, is the one position at which a write can go on.
    stream->Seek(bytes.size(), STREAM_SEEK_SET, nullptr);
    WriteStream(stream, "++");
    EXPECT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
    // Moving the position is allowed; it is the write that is refused. The file now ends at
    // 200006, and 5 is inside it.
    stream->Seek(5, STREAM_SEEK_SET, nullptr);
    try {
      quint32 done = 0;
      stream->Write("x", 1, &done);
      ADD_FAILURE() << "a write inside the file was taken";
    } catch (const EFtpFileAlreadyExists& e) {
      // The exception names the position asked for, so a caller can see why its write was not
      // taken.
      EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Bad position 5 instead of")));
    }
  }
  // The refused byte left no trace: the old contents and the two appended bytes are all there is.
  EXPECT_EQ(ReadFile(FPeer->Root() + "/w/new.bin"), bytes + "++");
}

TEST_P(FtpFileSystemTest, AnUploadEndsWhereItStandsBeforeTheServerHasSeenItAll) {
  // The server holds the first bytes in its buffers: its size says less than was sent.
  // Asking a stream for its end (as a filter over it does before each write) must
  // neither move the upload back nor start the file again.
  QDir().mkpath(FPeer->Root() + "/up");
  const auto folder = As<ICommonFolderFSItem>(QStringLiteral("/up"));
  ASSERT_TRUE(folder);
  // 4 MiB and 5000 bytes make 4199304, sent as 64 full blocks and a short one, so that a good part
  // may still be on its way when the end is asked for.
  QByteArray head(4 * 1024 * 1024 + 5000, 'h');
  // The marks stand 4099 bytes apart, which does not divide the block size, so a block lost,
  // doubled or moved changes the contents.
  for (int i = 0; i < head.size(); i += 4099) head[i] = static_cast<char>(i);
  {
    const IStreamPtr stream = folder->CreateFileStreamByShortName(QStringLiteral("f.bin"));
    ASSERT_TRUE(stream);
    WriteStream(stream, head);
    quint64 end = 0;
    EXPECT_EQ(stream->Seek(0, STREAM_SEEK_END, &end), S_OK);
    // The end is counted from what was written. Asking the server could give a smaller number, and
    // the tail would then land at the wrong place.
    EXPECT_EQ(end, static_cast<quint64>(head.size()));
    WriteStream(stream, "tail");
    EXPECT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
  }
  EXPECT_EQ(ReadFile(FPeer->Root() + "/up/f.bin"), head + "tail");
}

TEST_P(FtpFileSystemTest, FolderOperationsReportWhatTheServerDid) {
  WriteTestFile(FPeer->Root() + "/w/full/x.txt", "x");
  WriteTestFile(FPeer->Root() + "/w/old.txt", "o");
  const auto top = As<ICommonFolderFSItem>(QStringLiteral("/w"));
  ASSERT_TRUE(top);
  EXPECT_TRUE(top->CreateFolderByShortName(QStringLiteral("made")));
  EXPECT_TRUE(QFileInfo(FPeer->Root() + "/w/made").isDir());
  // The new folder must be found at once through the folder object that made it.
  EXPECT_TRUE(top->GetItemByShortName(QStringLiteral("made")));
  EXPECT_FALSE(top->CreateFolderByShortName(QStringLiteral("made")));  // an error reply answers false

  const auto full = As<ICommonFSElement>(QStringLiteral("/w/full"));
  ASSERT_TRUE(full);
  EXPECT_FALSE(full->Delete());  // not empty: refused, still there
  // Looks at the disk too, as false alone would not show that the folder was left in place.
  EXPECT_TRUE(QFileInfo(FPeer->Root() + "/w/full").isDir());

  const auto file = As<ICommonFSElement>(QStringLiteral("/w/old.txt"));
  ASSERT_TRUE(file);
  // The object follows the new name: the Delete further down is called on it and removes
  // renamed.txt.
  EXPECT_TRUE(file->Rename(QStringLiteral("renamed.txt")));
  EXPECT_EQ(ReadFile(FPeer->Root() + "/w/renamed.txt"), QByteArray("o"));
  // The server has no attribute command: the flags stay and the failure is told.
  const quint32 before = file->GetFlags();
  // Here 0 would mean success, so a result other than 0 is the reported failure.
  EXPECT_NE(file->SetFlags(0x1, 0), 0u);
  EXPECT_EQ(file->GetFlags(), before);
  EXPECT_TRUE(file->Delete());
  EXPECT_FALSE(QFile::exists(FPeer->Root() + "/w/renamed.txt"));
}

TEST_P(FtpFileSystemTest, EightThreadsReadThroughThePoolAtOnce) {
  QByteArray bytes(300000, '\0');
  // 251 is prime and does not divide the block size, so blocks that changed places would not
  // compare equal.
  for (int i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  for (int t = 0; t < 8; ++t) WriteTestFile(FPeer->Root() + QStringLiteral("/f%1").arg(t), bytes);
  // One host object serves the eight threads, so their lookups and transfers meet in the same
  // pool.
  const auto host = As<ICommonContainerFSItem>(QString());
  std::atomic<int> exact{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // An exception leaving a thread function would end the whole process, so it is turned into a
      // test failure here.
      try {
        for (int round = 0; round < 3; ++round) {
          const auto file = Supports<ICommonFileFSItem>(host->GetItemByShortName(QStringLiteral("f%1").arg(t)));
          if (file && ReadStream(file->GetStream(false), 32768) == bytes) ++exact;
        }
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    });
  // The threads use bytes, host and exact by reference, so they are joined before the result is
  // read and the locals go.
  for (auto& thread : threads) thread.join();
  // Eight threads with three rounds each make 24 exact reads; a failed lookup or a wrong byte
  // lowers the number.
  EXPECT_EQ(exact.load(), 24);
}

TEST_P(FtpFileSystemTest, ABackslashIsAPlainCharacterOfAName) {
  WriteTestFile(FPeer->Root() + "/dir/back\\slash.txt", "in dir");
  WriteTestFile(FPeer->Root() + "/dir/..\\x.txt", "dotted");
  // This file and the next are what a lookup would find if it took the backslash for a separator:
  // "/dir/..\x.txt" would lead to "/x.txt", and "back\slash.txt" to the file in the folder "back".
  // Their contents differ, so a mix-up shows.
  WriteTestFile(FPeer->Root() + "/x.txt", "the parent's");
  WriteTestFile(FPeer->Root() + "/dir/back/slash.txt", "another folder's");
  struct Case {
    const char* path;
    const char* bytes;
  } cases[] = {{"/dir/back\\slash.txt", "in dir"}, {"/dir/..\\x.txt", "dotted"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto file = As<ICommonFileFSItem>(QString::fromLatin1(c.path));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->GetFullName(), FBase + QString::fromLatin1(c.path));
    EXPECT_EQ(ReadStream(file->GetStream(false)), QByteArray(c.bytes));
  }
}

TEST_P(FtpFileSystemTest, LookingUpEachFileOfAFolderListsItOnce) {
  for (int i = 0; i < 40; ++i) WriteTestFile(FPeer->Root() + QStringLiteral("/many/f%1.txt").arg(i), "x");
  // Lookups by path may list folders too, so the count starts just before them.
  const int before = CountOf("MLSD") + CountOf("LIST");
  for (int i = 0; i < 40; ++i) {
    const auto file = As<ICommonFileFSItem>(QStringLiteral("/many/f%1.txt").arg(i));
    ASSERT_TRUE(file) << i;
    // The size comes with the listing, so asking for it adds no further listing.
    EXPECT_EQ(file->GetSize(), 1);
  }
  // A LIST server is asked "LIST -a" once besides, to learn whether it takes the option.
  EXPECT_EQ(CountOf("MLSD") + CountOf("LIST") - before, GetParam().NoMlst ? 2 : 1);
  // A change made through the file system is seen at once.
  EXPECT_FALSE(Item(QStringLiteral("/many/new.txt")));
  const auto folder = As<ICommonFolderFSItem>(QStringLiteral("/many"));
  ASSERT_TRUE(folder);
  {
    // Looking for the name just before found nothing. That answer must not outlive the upload, so
    // the folder's kept listing has to give way to a new one.
    const IStreamPtr stream = folder->CreateFileStreamByShortName(QStringLiteral("new.txt"));
    WriteStream(stream, "new");
    EXPECT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
  }
  const auto made = As<ICommonFileFSItem>(QStringLiteral("/many/new.txt"));
  ASSERT_TRUE(made);
  // The size must be that of the finished file, three bytes, and not one noted when the stream was
  // opened.
  EXPECT_EQ(made->GetSize(), 3);
  // A deletion must reach the kept listing as well, or the next lookup would still find the file.
  ASSERT_TRUE(As<ICommonFSElement>(QStringLiteral("/many/f0.txt"))->Delete());
  EXPECT_FALSE(Item(QStringLiteral("/many/f0.txt")));
}

// The names become part of the test names and must be unique. Active mode is off in all three; a
// test of its own covers it below.
INSTANTIATE_TEST_SUITE_P(Servers, FtpFileSystemTest,
                         ::testing::Values(TServerKind{"Mlsd", false, false, false},
                                           TServerKind{"List", true, false, false},
                                           TServerKind{"Tls", false, true, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Shares the helpers of the parameterised fixture but is used with TEST_F, where GetParam has no
// value. SetUp is therefore empty, and a test has to call Start before it uses FPeer, FRoot or
// FBase.
class FtpEndpointTest : public FtpFileSystemTest {
 protected:
  void SetUp() override {}
};

TEST_F(FtpEndpointTest, NamesThatLeaveTheFolderAreRefused) {
  // Names reach the file system by two parsers, one for MLSD and one for LIST, and both ways must
  // drop the bad ones.
  for (const bool noMlst : {false, true}) {
    SCOPED_TRACE(noMlst);
    TFtpTestPeer::TOptions options;
    options.Hostile = true;
    Start(TServerKind{"Hostile", noMlst, false, false}, &options);
    const auto host = As<ICommonContainerFSItem>(QString());
    TUTF8NamedInterfaceList list;
    host->FillItemsByMask(QString(), QString(), false, list, nullptr, false);
    // The one well-formed name stays: bad names are left out one by one and do not spoil the
    // listing.
    EXPECT_EQ(SortedNames(list), QStringList{"good.txt"});
    // Ends the work with this peer before the next round replaces it. TearDown disposes of the
    // root once more, so a second call must do no harm.
    FRoot->Dispose();
  }
}

TEST_F(FtpEndpointTest, ActiveDataConnectionsListAndTransfer) {
  Start(TServerKind{"Active", false, false, true});
  WriteTestFile(FPeer->Root() + "/sub/a.bin", QByteArray(100000, 'a'));
  const auto sub = As<ICommonFolderFSItem>(QStringLiteral("/sub"));
  ASSERT_TRUE(sub);
  const auto file = Supports<ICommonFileFSItem>(sub->GetItemByShortName(QStringLiteral("a.bin")));
  ASSERT_TRUE(file);
  EXPECT_EQ(ReadStream(file->GetStream(false)), QByteArray(100000, 'a'));
  {
    const IStreamPtr stream = sub->CreateFileStreamByShortName(QStringLiteral("b.bin"));
    // 70000 bytes are one full block and one of 4464, so the upload is more than a single write.
    WriteStream(stream, QByteArray(70000, 'b'));
    EXPECT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
  }
  EXPECT_EQ(ReadFile(FPeer->Root() + "/sub/b.bin"), QByteArray(70000, 'b'));
  // With EPRT the client names the port and the server connects to it. Without this check the test
  // would also pass if the setting were ignored and passive mode used.
  EXPECT_TRUE(FPeer->Commands().join('|').contains(QStringLiteral("EPRT")));
}

TEST_F(FtpEndpointTest, EndpointSettingsAreCheckedAndKept) {
  Start(TServerKind{"Mlsd", false, false, false});
  const auto options = std::dynamic_pointer_cast<IFTPFSHostOptions>(FRoot->CreateEmptyHost());
  ASSERT_TRUE(options);
  options->PrepareEmpty();
  options->SetHostName(QStringLiteral("127.0.0.1"));
  options->SetPort(FPeer->Port() + 0);
  options->SetUseSSL(true);
  options->SetActiveFTP(true);
  options->SaveSettings();
  // A separate reader loads the file again, so the values must have reached the disk and not just
  // the host object.
  TINIOptions reread;
  reread.SetFileName(FRoot->GetOptionsFileName());
  reread.Load();
  // The section name is chosen by the host, so it is asked for and not assumed.
  const QString section = QStringLiteral("EndPoint/") + std::dynamic_pointer_cast<TCustomRemoteHost>(options)->SectionName();
  EXPECT_EQ(reread.GetValueDef(section + "/UseSSL", QString()).toString(), QStringLiteral("True"));
  EXPECT_EQ(reread.GetValueDef(section + "/ActiveFTP", QString()).toString(), QStringLiteral("True"));

  // 70000 is a number but too large for a port, hence a range error; "maybe" is no truth value at
  // all, hence a conversion error.
  struct Case {
    const char* keys;
    bool rangeError;
  } cases[] = {{"Port=70000\n", true}, {"Port=21\nUseSSL=maybe\n", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    WriteTestFile(FRoot->GetOptionsFileName(),
              QByteArray("[EndPoints]\nA=A\n[EndPoint/A]\nHost=h\n") + c.keys);
    // Personalize itself takes the bad file without an exception; the settings are checked when
    // the hosts are asked for.
    FRoot->Personalize();
    if (c.rangeError)
      EXPECT_THROW(FRoot->GetHosts(), ERangeError);
    else
      EXPECT_THROW(FRoot->GetHosts(), EConvertError);
  }
  // A bad deadline or cap says which setting and what it holds.
  for (const char* bad : {"ExchangeDeadline=0", "ExchangeDeadline=abc", "MaxListingBytes=-5"}) {
    SCOPED_TRACE(bad);
    WriteTestFile(FRoot->GetOptionsFileName(),
                  QByteArray("[EndPoints]\nA=A\n[EndPoint/A]\nHost=h\nPort=21\n") + bad + '\n');
    FRoot->Personalize();
    try {
      FRoot->GetHosts();
      ADD_FAILURE() << "taken";
    } catch (const ERangeError& e) {
      // Splits the line at the equals sign: "MaxListingBytes=-5" gives the setting's name and
      // "-5", and the message must contain both. Note that "abc" is reported as a range error too,
      // unlike the bad truth value above.
      const QString text = QString::fromLatin1(bad);
      EXPECT_TRUE(e.Message().contains(text.section(u'=', 0, 0)) && e.Message().contains(text.section(u'=', 1)))
          << e.Message().toStdString();
    }
  }
  // A context-based endpoint without a context manager logs in as anonymous.
  WriteTestFile(FRoot->GetOptionsFileName(),
            "[EndPoints]\nA=A\n[EndPoint/A]\nHost=h\nPort=21\nContextBasedAuthentication=True\n");
  FRoot->Personalize();
  const auto host = std::dynamic_pointer_cast<TFTPFSHost>(FRoot->GetHosts()->Hosts.at(0));
  // Only the settings of the new client are looked at; nothing here needs a server behind the name
  // "h".
  EXPECT_EQ(host->CreateNewConnection()->Settings().Username, QStringLiteral("anonymous"));
  // The deadline of each exchange is the endpoint's, on every connection of the host.
  struct Deadline {
    const char* keys;
    // Without the key the default holds: 300000 ms, which is five minutes.
    qint32 ms;
  } deadlines[] = {{"", 300000}, {"ExchangeDeadline=1500\n", 1500}};
  for (const Deadline& d : deadlines) {
    SCOPED_TRACE(d.keys);
    WriteTestFile(FRoot->GetOptionsFileName(),
                  QByteArray("[EndPoints]\nA=A\n[EndPoint/A]\nHost=h\nPort=21\n") + d.keys);
    FRoot->Personalize();
    const auto configured = std::dynamic_pointer_cast<TFTPFSHost>(FRoot->GetHosts()->Hosts.at(0));
    EXPECT_EQ(configured->CreateNewConnection()->Settings().DeadlineMs, d.ms);
  }
}

TEST_F(FtpEndpointTest, FileTimesAreTheServersExactOnesWhereItTellsThem) {
  for (const bool noMlst : {false, true}) {
    SCOPED_TRACE(noMlst);
    Start(TServerKind{"Times", noMlst, false, false});
    WriteTestFile(FPeer->Root() + "/t/old.txt", "old");
    // 2021-03-04 05:06:07 UTC: LIST shows neither the seconds nor the zone.
    const QByteArray path = QFile::encodeName(FPeer->Root() + "/t/old.txt");
    // The first element is the access time, the second the modification time, which is the one a
    // listing shows.
    const struct timespec times[2] = {{1614834367, 0}, {1614834367, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
    const auto file = As<ICommonFileFSItem>(QStringLiteral("/t/old.txt"));
    ASSERT_TRUE(file);
    const auto element = Supports<ICommonFSElement>(file);
    ASSERT_TRUE(element);
    // A time cut to the minute, as in a LIST line, would give 1614834360, seven seconds less, and
    // one read in the wrong zone would be off by whole hours or parts of them.
    EXPECT_EQ(DateTimeToUnix(element->GetUpdateDateTimeGMT()), 1614834367);
    // Asked once: a second lookup takes the exact time from the kept listing.
    const int asked = CountOf("MDTM");
    const auto again = Supports<ICommonFSElement>(Item(QStringLiteral("/t/old.txt")));
    ASSERT_TRUE(again);
    EXPECT_EQ(DateTimeToUnix(again->GetUpdateDateTimeGMT()), 1614834367);
    // The count is compared with its earlier value and not with a fixed number, since it may
    // differ between the two kinds of server.
    EXPECT_EQ(CountOf("MDTM"), asked);
    FRoot->Dispose();
  }
}

}  // namespace
