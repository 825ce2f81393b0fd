/*
 * Runs tests against an endpoint served by a local peer process and kept apart from the user's own
 * settings and cache. The suite holds one peer, while each test gets fresh state: SetUp redirects
 * the environment, empties the peer's store, drops cached pages and then calls Connect, which
 * writes an options file and loads the host from it. Put, Stored and MakeFolder work on the peer's
 * disk directly, whereas Item and Stream go through the host, so a test can compare both sides.
 * TearDown undoes this in turn, the host first.
 */
#include "tests/remotefs/quillmere/QuillmereTestSupport.h"

#include "remotefs/core/RemoteHostPolicy.h"

#include <QUrl>

#include "vfs/cache/FileSystemCache.h"
#include "vfs/core/FileSystemManager.h"
#include "vfs/support/VfsTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>

void QuillmereTest::SetUpTestSuite() {
  static std::once_flag once;
  // The registration belongs to the process, but this function runs again for a further suite or a
  // repeated run, so only the peer is made anew.
  std::call_once(once, [] {
    TestFileSystemManager();
    RegisterQuillmereFileSystem();
  });
  gPeer = new TQuillmereTestPeer();
}

void QuillmereTest::TearDownTestSuite() {
  delete gPeer;
  gPeer = nullptr;
}

std::shared_ptr<TQuillmereFileSystem> QuillmereTest::Root() {
  return std::dynamic_pointer_cast<TQuillmereFileSystem>(
      FileSystemManager()->GetFileSystemByPrefix(QStringLiteral("quillmere://")));
}

void QuillmereTest::SetUp() {
  ASSERT_TRUE(gPeer && gPeer->Started());
  // Read before the variables are replaced below, since TearDown puts these values back.
  FOldConfig = qgetenv("XDG_CONFIG_HOME");
  FOldCache = qgetenv("XDG_CACHE_HOME");
  qputenv("XDG_CONFIG_HOME", FConfig.path().toUtf8());
  qputenv("XDG_CACHE_HOME", FCacheHome.path().toUtf8());
  qputenv("STEADFILE_HTTP_CA_FILE", TQuillmereTestPeer::CaFile().toUtf8());
  // Must follow the change of XDG_CONFIG_HOME and precede Connect, which asks the root for its
  // options file name.
  TInprocessFileSystemManager::UpdateSettingsPath();
  gPeer->Reset();
  gPeer->ClearRequests();
  // A pause an earlier test's server earned does not stand for this one's.
  ForgetRemoteHostPolicy(QUrl(gPeer->Url()).toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::StripTrailingSlash));
  QDir(gPeer->Store()).removeRecursively();
  QDir().mkpath(gPeer->Store());
  // Pages cached by an earlier test must not answer for this one's store.
  if (const auto cache = FileSystemManager()->GetContextedCache()) cache->PathInfoObsoleteHandler("quillmere://");
  FHost = Connect(*gPeer);
}

void QuillmereTest::TearDown() {
  // The test's own reference to the host goes before the root that handed it out is disposed.
  FHost.reset();
  if (const auto root = Root()) root->Dispose();
  if (const auto cache = FileSystemManager()->GetContextedCache()) cache->PathInfoObsoleteHandler("quillmere://");
  TFileSystemCache::SetMaxCacheFolderSize(0);
  qputenv("XDG_CONFIG_HOME", FOldConfig);
  qputenv("XDG_CACHE_HOME", FOldCache);
}

std::shared_ptr<TQuillmereHost> QuillmereTest::Connect(TQuillmereTestPeer& APeer, const QString& AExtra,
                                                      int ATimeoutMs) {
  const auto root = Root();
  const QString file = root->GetOptionsFileName();
  QDir().mkpath(QFileInfo(file).path());
  QFile f(file);
  // Truncating means a second Connect in one test replaces the endpoint of the first instead of
  // adding to it, which the check for exactly one host relies on.
  EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(QStringLiteral("[EndPoints]\nQ=Q\n[EndPoint/Q]\nHost=127.0.0.1\nPort=%1\nConnectTimeout=%2\n%3\n")
              .arg(APeer.Port())
              .arg(ATimeoutMs)
              .arg(AExtra)
              .toUtf8());
  // Closing flushes the buffered text, so Personalize reads a complete file.
  f.close();
  root->Personalize();
  const auto hosts = root->GetHosts();
  EXPECT_EQ(hosts->Hosts.size(), 1u);
  return std::dynamic_pointer_cast<TQuillmereHost>(hosts->Hosts.at(0));
}

void QuillmereTest::Put(const QString& APath, const QByteArray& AData) {
  const QString full = gPeer->StorePath(APath);
  QDir().mkpath(QFileInfo(full).path());
  QFile f(full);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(AData);
}

QByteArray QuillmereTest::Stored(const QString& APath) {
  QFile f(gPeer->StorePath(APath));
  // A marker instead of empty bytes lets a test tell an absent file from an empty one.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void QuillmereTest::MakeFolder(const QString& APath) {
  QDir().mkpath(gPeer->StorePath(APath));
}

QStringList QuillmereTest::Asked(const QString& AMethod, TQuillmereTestPeer* APeer) {
  QStringList result;
  for (const QJsonObject& r : (APeer ? APeer : gPeer)->RequestsOf(AMethod)) {
    const QString query = r["query"].toString();
    result << r["path"].toString() + (query.isEmpty() ? QString() : u'?' + query);
  }
  return result;
}

ICommonFSItemPtr QuillmereTest::Item(const QString& ARelative) {
  return FHost->GetItemByRelativeName(ARelative);
}

IStreamPtr QuillmereTest::Stream(const QString& ARelative, bool AWrite) {
  const auto file = Supports<ICommonFileFSItem>(Item(ARelative));
  // Reached both for an item that does not exist and for one without the file interface, such as a
  // folder.
  if (!file) throw Exception("no file " + ARelative);
  return file->GetStream(AWrite);
}

QString ErrorMessage(const std::function<void()>& AWork) {
  try {
    AWork();
  } catch (const Exception& e) {
    return e.Message();
  }
  return QStringLiteral("<no error>");
}

QByteArray PatternBytes(int ASize, int ASeed) {
  QByteArray data(ASize, '\0');
  // A xorshift generator: the same size and seed give the same bytes on every run. The constant
  // keeps the default state away from zero, from which the shifts could not escape.
  quint32 x = 2463534242u + quint32(ASeed);
  for (int i = 0; i < ASize; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    data[i] = char(x);
  }
  return data;
}

QByteArray ReadWhole(const IStreamPtr& AStream) {
  QByteArray result;
  char buffer[65536];
  for (;;) {
    quint32 got = 0;
    OleCheck(AStream->Read(buffer, sizeof(buffer), &got));
    // A short read is not the end; only a read of zero bytes is, so streams that deliver in pieces
    // are still read whole.
    if (got == 0) break;
    result.append(buffer, int(got));
  }
  return result;
}
