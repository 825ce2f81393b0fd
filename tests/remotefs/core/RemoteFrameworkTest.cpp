// The remote file-system framework over an in-memory file system: endpoints and their
// settings file, host lists per authentication context, names and paths, the
// connection pool and the listing cache.
#include "tests/remotefs/core/FakeRemoteFS.h"

#include "remotefs/core/RemoteNames.h"

#include "foundation/options/IniTools.h"
#include "foundation/rtl/PathCodec.h"
#include "vfs/core/FileSystemManager.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <future>
#include <thread>

namespace {

// Casting to void yields the address of the most derived object, so pointers to different
// interfaces of one object compare equal. T must be polymorphic; a null pointer gives null.
template <class T>
const void* Identity(const std::shared_ptr<T>& object) {
  return dynamic_cast<const void*>(object.get());
}

// Stands in for the application's login source. The lock lets a test change the credentials while
// the framework may be asking for them.
class TContext : public TCountedInterfacedObject, public IAuthenticationContextManager {
 public:
  void ReturnCredentials(QString& login, QString& password) override {
    std::lock_guard guard(Lock);
    login = Login;
    password = Password;
  }
  std::mutex Lock;
  QString Login = QStringLiteral("alice");
  QString Password = QStringLiteral("p=w#@\\");
};

class RemoteFrameworkTest : public ::testing::Test {
 protected:
  // The order matters: the variable must point at the temporary directory before the settings path
  // is recomputed, and both must happen before the root exists, so that its settings file lands
  // there and not in the user's own configuration.
  void SetUp() override {
    ASSERT_TRUE(FConfig.isValid());
    qputenv("XDG_CONFIG_HOME", FConfig.path().toUtf8());
    TInprocessFileSystemManager::UpdateSettingsPath();
    FRoot = MakeMemRoot();
  }
  void TearDown() override {
    // The manager is shared by the whole process, so a context left behind would change the logins
    // seen by the next test.
    FileSystemManager()->SetAuthenticationContextManager(nullptr);
    FRoot->Dispose();
  }
  // Replaces the whole settings file. It is closed before Personalize so that the text is on disk
  // when the root reads it. A failed assertion here leaves this helper, not the calling test.
  void WriteSettings(const QString& text) {
    const QString file = FRoot->GetOptionsFileName();
    QDir().mkpath(QFileInfo(file).path());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
    f.close();
    FRoot->Personalize();
  }
  // Asks for the current host list on each call, so after a change of settings or credentials it
  // may return a different object than before. An index past the end throws.
  std::shared_ptr<TMemHost> Host(int index = 0) {
    return std::dynamic_pointer_cast<TMemHost>(FRoot->GetHosts()->Hosts.at(index));
  }

  QTemporaryDir FConfig;
  std::shared_ptr<TMemRoot> FRoot;
};

// A gives everything, B leaves its login to the context, and E has an empty section. E becomes
// ":0" from an empty host name and port 0. B's stored user "x" is ignored, and with no context
// manager set its user name is empty. A missing title falls back to the short name.
TEST_F(RemoteFrameworkTest, EndpointsAreReadInOrderWithTheirDefaults) {
  WriteSettings(QStringLiteral("[EndPoints]\nA=A\nB=B\nE=E\n"
                               "[EndPoint/A]\nHost=ftp.example\nPort=2121\nTitle=Mine\nUsername=u\nPassword=pw\n"
                               "[EndPoint/B]\nHost=h\nPort=21\nContextBasedAuthentication=True\nUsername=x\nPassword=y\n"
                               "[EndPoint/E]\n"));
  const auto hosts = FRoot->GetHosts();
  ASSERT_EQ(hosts->Hosts.size(), 3u);
  struct Case {
    const char* shortName;
    const char* title;
    qint32 timeout;
    const char* user;
    bool context;
  } cases[] = {{"ftp.example:2121", "Mine", 30000, "u", false},
               {"h:21", "h:21", 30000, "", true},
               {":0", ":0", 30000, "", false}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto host = hosts->Hosts[i];
    EXPECT_EQ(host->GetShortName(), QString::fromUtf8(cases[i].shortName));
    EXPECT_EQ(host->GetTitle(), QString::fromUtf8(cases[i].title));
    EXPECT_EQ(host->GetConnectionTimeout(), cases[i].timeout);
    EXPECT_EQ(host->GetUsername(), QString::fromUtf8(cases[i].user));
    EXPECT_EQ(host->GetContextBasedAuthentication(), cases[i].context);
    EXPECT_EQ(host->GetFullName(), QStringLiteral("mem://") + QString::fromUtf8(cases[i].shortName));
  }
  // Setters change the short name at once, the title only through SetTitle.
  hosts->Hosts[1]->SetPort(22);
  EXPECT_EQ(hosts->Hosts[1]->GetShortName(), QStringLiteral("h:22"));
  // The title was taken from the short name when the file was read, so it still carries port 21.
  EXPECT_EQ(hosts->Hosts[1]->GetTitle(), QStringLiteral("h:21"));
}

// A missing section means an empty list, not an error.
TEST_F(RemoteFrameworkTest, ASettingsFileWithoutEndpointsListsNothing) {
  WriteSettings(QStringLiteral("[Other]\nx=1\n"));
  TUTF8NamedInterfaceList list;
  FRoot->FillItemsByMask(QString(), QString(), false, list, nullptr, false);
  EXPECT_EQ(list.GetCount(), 0);
}

TEST_F(RemoteFrameworkTest, ABadPortFailsTheHostListAndIsNotCached) {
  WriteSettings(QStringLiteral("[EndPoints]\nA=A\n[EndPoint/A]\nHost=h\nPort=twenty\n"));
  EXPECT_THROW(FRoot->GetHosts(), EConvertError);
  // The second call must fail as well: a failed read must not leave an empty or partial list that
  // later calls would take for the real one.
  EXPECT_THROW(FRoot->GetHosts(), EConvertError);
}

// Follows one endpoint through its life: created empty, saved, listed, switched to context login,
// saved again and deleted. The same options object is used throughout, so its section name stays
// the link to the file.
TEST_F(RemoteFrameworkTest, ANewEndpointIsSavedPrivatelyAndReadBack) {
  const auto options = std::dynamic_pointer_cast<ICustomRemoteHostOptions>(FRoot->CreateEmptyHost());
  ASSERT_TRUE(options);
  EXPECT_TRUE(std::dynamic_pointer_cast<TCustomRemoteHost>(options)->GetShortName().startsWith("Host_"));
  // A new endpoint starts with 15000, while one read from a file without a timeout gets 30000, as
  // the endpoint defaults test shows.
  EXPECT_EQ(options->GetConnectionTimeout(), 15000);
  options->PrepareEmpty();
  options->SetHostName(QStringLiteral("srv"));
  options->SetPort(21);
  options->SetTitle(QStringLiteral("Server"));
  options->SetUsername(QStringLiteral("bob"));
  options->SetPassword(QStringLiteral("secret"));
  options->SaveSettings();

  const QByteArray file = PathCodec::Encode(FRoot->GetOptionsFileName());
  struct stat st{};
  ASSERT_EQ(::stat(file.constData(), &st), 0);
  // The mask drops the file type bits. The file holds a password, so its owner alone may read and
  // write it, and its directory is checked for the same privacy.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.left(file.lastIndexOf('/')).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // No Personalize call comes before this: saving alone must make the new endpoint appear in the
  // list.
  const auto hosts = FRoot->GetHosts();
  ASSERT_EQ(hosts->Hosts.size(), 1u);
  EXPECT_EQ(hosts->Hosts[0]->GetShortName(), QStringLiteral("srv:21"));
  EXPECT_EQ(hosts->Hosts[0]->GetTitle(), QStringLiteral("Server"));
  EXPECT_EQ(hosts->Hosts[0]->GetPassword(), QStringLiteral("secret"));

  // A context-based endpoint keeps the old credential keys and writes none.
  options->SetContextBasedAuthentication(true);
  options->SetUsername(QStringLiteral("other"));
  options->SaveSettings();
  // A separate reader shows what is in the file itself, not what the options object remembers. The
  // user was set to "other", yet "bob" must still be stored.
  TINIOptions reread;
  reread.SetFileName(FRoot->GetOptionsFileName());
  reread.Load();
  const QString section = QStringLiteral("EndPoint/") + std::dynamic_pointer_cast<TCustomRemoteHost>(options)->SectionName();
  EXPECT_EQ(reread.GetValueDef(section + "/Username", QString()).toString(), QStringLiteral("bob"));
  EXPECT_EQ(reread.GetValueDef(section + "/ContextBasedAuthentication", QString()).toString(), QStringLiteral("True"));

  options->DeleteSettings();
  EXPECT_TRUE(FRoot->GetHosts()->Hosts.empty());
}

// Lists are compared by pointer: the same pointer means that the cached list was reused, a
// different one that it was rebuilt. Setting a manager and changing just the password must each
// cause a rebuild, and an unchanged login must not.
TEST_F(RemoteFrameworkTest, HostListsFollowTheAuthenticationContext) {
  WriteSettings(QStringLiteral("[EndPoints]\nA=A\n[EndPoint/A]\nHost=h\nPort=1\nContextBasedAuthentication=True\n"));
  const auto first = FRoot->GetHosts();
  EXPECT_EQ(first->Hosts[0]->GetUsername(), QString());  // no context manager yet
  EXPECT_EQ(FRoot->GetHosts(), first);

  auto context = std::make_shared<TContext>();
  FileSystemManager()->SetAuthenticationContextManager(context);
  const auto alice = FRoot->GetHosts();
  EXPECT_NE(alice, first);
  EXPECT_EQ(alice->Hosts[0]->GetUsername(), QStringLiteral("alice"));
  EXPECT_EQ(alice->Hosts[0]->GetPassword(), context->Password);
  // A password full of escape characters keeps the list while it stays the same.
  EXPECT_EQ(FRoot->GetHosts(), alice);
  {
    std::lock_guard guard(context->Lock);
    context->Password = QStringLiteral("changed");
  }
  EXPECT_NE(FRoot->GetHosts(), alice);
  // The old snapshot stays usable for whoever still walks it.
  EXPECT_EQ(alice->Hosts.size(), 1u);
}

TEST_F(RemoteFrameworkTest, FullNamesLeadToRootHostAndItems) {
  WriteSettings(QStringLiteral("[EndPoints]\nA=A\n[EndPoint/A]\nHost=h\nPort=21\n"));
  FRoot->Server->Add(QStringLiteral("/a"), true);
  FRoot->Server->Add(QStringLiteral("/a/f.txt"), false);
  // The two pointers have different static types, so their object addresses are compared.
  EXPECT_EQ(Identity(FRoot->GetItemByFullName(QStringLiteral("mem://"))), Identity(FRoot));
  EXPECT_EQ(FRoot->GetItemByFullName(QStringLiteral("mem://h:21"))->GetFullName(), QStringLiteral("mem://h:21"));
  // An unknown host gives null, whereas asking a host for the relative path of a name outside it,
  // as below, raises ECheckError.
  EXPECT_EQ(FRoot->GetItemByFullName(QStringLiteral("mem://nothere:1/a")), nullptr);
  const auto file = FRoot->GetItemByFullName(QStringLiteral("mem://h:21/a/f.txt"));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->GetFullName(), QStringLiteral("mem://h:21/a/f.txt"));
  EXPECT_THROW(Host()->GetRelativePath(QStringLiteral("mem://other:1/a")), ECheckError);
  EXPECT_EQ(Host()->ExtractShortName(QStringLiteral("mem://h:21/a/f.txt")), QStringLiteral("f.txt"));
}

// A separator on both sides is reduced to one and a missing one is added. An empty left side is
// the exception: it gives "x" and not "/x", which would turn a relative name into an absolute one.
TEST_F(RemoteFrameworkTest, JoinPathKeepsOneSeparator) {
  struct Case {
    const char* a;
    const char* b;
    const char* joined;
  } cases[] = {{"mem://h:1", "/x", "mem://h:1/x"}, {"mem://h:1/", "/x", "mem://h:1/x"},
               {"mem://h:1/", "x", "mem://h:1/x"}, {"mem://h:1", "x", "mem://h:1/x"},
               {"", "x", "x"}};
  for (const Case& c : cases)
    EXPECT_EQ(FRoot->JoinPath(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), QString::fromUtf8(c.joined)) << c.a;
  EXPECT_EQ(FRoot->AddSeparator(QString()), QString());
  // Just one separator is removed, so "a//" keeps its first slash.
  EXPECT_EQ(FRoot->ExcludeSeparator(QStringLiteral("a//")), QStringLiteral("a/"));
}

TEST_F(RemoteFrameworkTest, CreatingAFolderPathStopsAtAFile) {
  WriteSettings(QStringLiteral("[EndPoints]\nA=A\n[EndPoint/A]\nHost=h\nPort=21\n"));
  FRoot->Server->Add(QStringLiteral("/a"), true);
  FRoot->Server->Add(QStringLiteral("/a/file"), false);
  const auto a = Supports<ICommonFolderFSItem>(FRoot->GetItemByFullName(QStringLiteral("mem://h:21/a")));
  ASSERT_TRUE(a);
  // The first part names a file, so the walk ends there and nothing may be added below it.
  EXPECT_FALSE(FRoot->CreateFolderByRelativePath(a, QStringLiteral("file/below")));
  EXPECT_FALSE(FRoot->Server->Entries.contains(QStringLiteral("/a/file/below")));
  // Neither part exists, so "new" is created under "/a" and then "deeper" inside it.
  EXPECT_TRUE(FRoot->CreateFolderByRelativePath(a, QStringLiteral("new/deeper")));
  EXPECT_TRUE(FRoot->Server->Entries.value(QStringLiteral("/a/new/deeper")));
  // An empty path names nothing to create and counts as failure.
  EXPECT_FALSE(FRoot->CreateFolderByRelativePath(a, QString()));
}

// Column 2 holds the type and column 3 the size. The type runs from the last dot to the end:
// "a.tar.gz" gives ".gz", ".bashrc" is all type, and a name without a dot gives an empty text.
TEST_F(RemoteFrameworkTest, ListingColumnsFollowTheItemKinds) {
  WriteSettings(QStringLiteral("[EndPoints]\nA=A\n[EndPoint/A]\nHost=h\nPort=21\n"));
  const auto host = Host();
  const auto folder = std::dynamic_pointer_cast<TMemFolder>(host->MakeItem(QStringLiteral("/d"), true));
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {{".bashrc", ".bashrc"}, {"a.tar.gz", ".gz"}, {"noext", ""}};
  for (const Case& c : cases)
    EXPECT_EQ(folder->GetColumnValueByIndex(2, host->MakeItem(QStringLiteral("/") + c.name, false)),
              QString::fromUtf8(c.type));
  const auto file = host->MakeItem(QStringLiteral("/f"), false);
  const auto sub = host->MakeItem(QStringLiteral("/s"), true);
  EXPECT_EQ(folder->GetColumnValueByIndex(3, file), QStringLiteral("3"));
  // A folder has no size to show, so its cell is empty instead of "0".
  EXPECT_EQ(folder->GetColumnValueByIndex(3, sub), QString());
  // Both argument orders are tried, so the folder sorts before the file whichever comes first.
  EXPECT_EQ(folder->CompareItemsByColumIndex(3, sub, file), -1);
  EXPECT_EQ(folder->CompareItemsByColumIndex(3, file, sub), 1);
  // Indexes past the last column must raise an error; folder, host and root have different limits,
  // so they are checked separately.
  EXPECT_THROW(folder->GetColumnByIndex(4), ECheckError);
  EXPECT_THROW(folder->GetColumnValueByIndex(4, file), ECheckError);
  EXPECT_THROW(host->GetColumnByIndex(1), ECheckError);
  EXPECT_THROW(FRoot->GetColumnByIndex(2), Exception);
  // Times are asked once, at the first use.
  auto sub2 = std::dynamic_pointer_cast<TMemFolder>(sub);
  sub2->GetUpdateDateTimeGMT();
  sub2->GetUpdateDateTimeGMT();
  EXPECT_EQ(sub2->TimeQueries, 1);
}

// ---------------------------------------------------------------- listing cache

class ListingCacheTest : public RemoteFrameworkTest {
 protected:
  // The base part must run first because it creates the root. The cache under test is separate
  // from the folder's own, so it can be given a clock that the tests move by hand.
  void SetUp() override {
    RemoteFrameworkTest::SetUp();
    WriteSettings(QStringLiteral("[EndPoints]\nA=A\n[EndPoint/A]\nHost=h\nPort=21\n"));
    FRoot->Server->Add(QStringLiteral("/d"), true);
    FRoot->Server->Add(QStringLiteral("/d/a.txt"), false);
    FRoot->Server->Add(QStringLiteral("/d/b.txt"), false);
    FHost = Host();
    FFolder = std::make_shared<TMemFolder>(FHost, FHost->GetFullName(), QStringLiteral("d"));
    FCache = std::make_unique<TRemoteItemCache>(FHost.get(), FFolder.get(), [this] { return FNow.load(); });
  }
  int Listings() const { return FRoot->Server->Listings.load(); }

  std::shared_ptr<TMemHost> FHost;
  std::shared_ptr<TMemFolder> FFolder;
  // Members are destroyed in reverse order, so the cache goes before the clock, folder and host
  // that it refers to. Keep it declared last.
  std::atomic<quint32> FNow{1000};
  std::unique_ptr<TRemoteItemCache> FCache;
};

// A listing is still good at an age of exactly 30000 and stale at 30001. The last two cases cross
// the 32-bit limit: 0xFFFFF000 plus 20000 wraps to 15904, and the unsigned difference is still
// 20000, so the listing must be kept.
TEST_F(ListingCacheTest, AListingIsFetchedAgainOnlyAfterThirtySeconds) {
  struct Case {
    quint32 start;
    quint32 later;
    bool fetchedAgain;
  } cases[] = {{1000, 1000 + 29999, false},
               {1000, 1000 + 30000, false},
               {1000, 1000 + 30001, true},
               {0xFFFFF000u, 0xFFFFF000u + 20000u, false},  // the tick count wraps around
               {0xFFFFF000u, 0xFFFFF000u + 30001u, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.later);
    // A new cache for each case, so that a listing fetched in the case before can't be reused.
    FCache = std::make_unique<TRemoteItemCache>(FHost.get(), FFolder.get(), [this] { return FNow.load(); });
    FNow = c.start;
    const int before = Listings();
    FCache->EnsureListCacheFilled();
    // Repeated at the same tick to show that it is served from the cache.
    FCache->EnsureListCacheFilled();
    EXPECT_EQ(Listings(), before + 1);
    FNow = c.later;
    FCache->EnsureListCacheFilled();
    EXPECT_EQ(Listings(), before + (c.fetchedAgain ? 2 : 1));
    EXPECT_EQ(FCache->GetItemsCopy()->GetCount(), 2);
  }
}

TEST_F(ListingCacheTest, AFailedFillLeavesTheNextCallFreeToFill) {
  FRoot->Server->OnList = [](const QString&) { throw ECustomRemoteException(QStringLiteral("server gone")); };
  EXPECT_THROW(FCache->EnsureListCacheFilled(), ECustomRemoteException);
  FRoot->Server->OnList = nullptr;
  // The clock hasn't moved since the failure, so this passes only if a failed fill isn't recorded
  // as a fresh listing.
  FCache->EnsureListCacheFilled();
  EXPECT_EQ(FCache->GetItemsCopy()->GetCount(), 2);
}

// One thread is held inside the listing while a second asks for the same cache. The second must
// wait and then see both files, and the server must be listed once. The two promises fix the
// order: "entered" tells that the fill has begun, "release" lets it finish.
TEST_F(ListingCacheTest, AThreadMeetingAFillWaitsForItsResult) {
  std::promise<void> entered, release;
  auto releaseFuture = release.get_future().share();
  FRoot->Server->OnList = [&](const QString&) {
    // A promise can be set once, so a second listing would throw here.
    entered.set_value();
    releaseFuture.wait();
  };
  std::thread filler([&] { FCache->EnsureListCacheFilled(); });
  // The waiter must not start before the fill is under way, or it might become the filler itself.
  entered.get_future().wait();
  auto waiter = std::async(std::launch::async, [&] {
    FCache->EnsureListCacheFilled();
    return FCache->GetItemsCopy()->GetCount();
  });
  // A timeout is the wanted result: the waiter is still blocked after 100 ms.
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // Must come before the get and the join, which would otherwise wait forever for the held
  // listing.
  release.set_value();
  EXPECT_EQ(waiter.get(), 2);  // never an empty folder
  filler.join();
  EXPECT_EQ(Listings(), 1);
}

TEST_F(ListingCacheTest, AWaiterGetsTheErrorOfTheFillItWaitedFor) {
  std::promise<void> entered, release;
  auto releaseFuture = release.get_future().share();
  FRoot->Server->OnList = [&](const QString&) {
    entered.set_value();
    releaseFuture.wait();
    throw ECustomRemoteException(QStringLiteral("dropped"));
  };
  // The future carries the exception to the test; one escaping from a plain std::thread would end
  // the process.
  auto filler = std::async(std::launch::async, [&] { FCache->EnsureListCacheFilled(); });
  entered.get_future().wait();
  auto waiter = std::async(std::launch::async, [&] { FCache->EnsureListCacheFilled(); });
  // Gives the waiter time to reach the running fill. Arriving after its end, it would start a
  // listing of its own instead of receiving this one's error.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  release.set_value();
  EXPECT_THROW(filler.get(), ECustomRemoteException);
  EXPECT_THROW(waiter.get(), ECustomRemoteException);
}

// After one full listing, the server is changed behind the cache's back, and refreshing a single
// name must add or drop just that entry. The final count of one listing proves that no refresh
// listed the folder again.
TEST_F(ListingCacheTest, NamesMatchExactlyAndSingleChangesUpdateOneEntry) {
  FCache->EnsureListCacheFilled();
  EXPECT_TRUE(FCache->FindItemInCacheByShortName(QStringLiteral("a.txt")));
  // Case matters, so "a.txt" and "A.TXT" are different names.
  EXPECT_FALSE(FCache->FindItemInCacheByShortName(QStringLiteral("A.TXT")));
  FRoot->Server->Add(QStringLiteral("/d/c.txt"), false);
  FCache->UpdateItemInCache(QStringLiteral("c.txt"));
  EXPECT_TRUE(FCache->FindItemInCacheByShortName(QStringLiteral("c.txt")));
  {
    // The server has no method for removal, so the test takes the lock itself.
    std::lock_guard guard(FRoot->Server->Lock);
    FRoot->Server->Entries.remove(QStringLiteral("/d/a.txt"));
  }
  FCache->UpdateItemInCache(QStringLiteral("a.txt"));
  EXPECT_FALSE(FCache->FindItemInCacheByShortName(QStringLiteral("a.txt")));
  EXPECT_EQ(Listings(), 1);
}

TEST_F(ListingCacheTest, ACacheListMakesOneCachePerUser) {
  TRemoteItemCacheList list(FHost.get(), FHost.get());
  EXPECT_EQ(list.GetCache(QStringLiteral("a")), list.GetCache(QStringLiteral("a")));
  EXPECT_NE(list.GetCache(QStringLiteral("a")), list.GetCache(QStringLiteral("b")));
  // Holding the old cache keeps its memory in use, so the new one can't get the same address and
  // make the comparison below fail.
  const auto before = list.GetCache(QStringLiteral("a"));
  list.Empty();
  EXPECT_NE(list.GetCache(QStringLiteral("a")), before);
}

// ---------------------------------------------------------------- pool

struct TFakeClient {
  // The counter belongs to the pool, and the destructor writes to it, so a client must not outlive
  // its pool.
  explicit TFakeClient(std::atomic<int>& alive) : Alive(alive) { ++Alive; }
  ~TFakeClient() { --Alive; }
  std::atomic<int>& Alive;
  // Counts the connection checks. The thread test also uses it as an ownership mark, which is why
  // it is a plain, unguarded int.
  int Checks = 0;
  bool FailCheck = false;
};

class TFakePool : public TTemplateRemoteClientPool<TFakeClient> {
 public:
  TFakePool(TCustomRemoteHost* host, TTickSource ticks, quint32 period = 10000)
      : TTemplateRemoteClientPool(host, std::move(ticks), period) {}
  // Stop is called here because the counters and the overrides below no longer exist once the base
  // destructor runs.
  ~TFakePool() override { Stop(); }
  std::atomic<int> Alive{0};
  std::atomic<int> Made{0};
  bool NextFailsCheck = false;

 protected:
  TClientPtr CreateClientItem() override {
    ++Made;
    auto client = std::make_shared<TFakeClient>(Alive);
    // The flag is copied at creation, so changing it later affects new clients and not those
    // already made.
    client->FailCheck = NextFailsCheck;
    return client;
  }
  void EnsureClientConnected(const TClientPtr& client) override {
    // Counted before the throw, so failed checks are included.
    ++client->Checks;
    if (client->FailCheck) throw ECustomRemoteException(QStringLiteral("no answer"));
  }
};

class ClientPoolTest : public RemoteFrameworkTest {
 protected:
  // The endpoint's user "u" is the key under which the tests ask for free and used counts.
  void SetUp() override {
    RemoteFrameworkTest::SetUp();
    WriteSettings(QStringLiteral("[EndPoints]\nA=A\n[EndPoint/A]\nHost=h\nPort=21\nUsername=u\n"));
    FHost = Host();
    FPool = std::make_unique<TFakePool>(FHost.get(), [this] { return FNow.load(); });
  }
  void TearDown() override {
    // The pool holds a raw host pointer and a clock that reads this fixture, so it goes before the
    // root is disposed of.
    FPool.reset();
    RemoteFrameworkTest::TearDown();
  }
  std::shared_ptr<TMemHost> FHost;
  std::atomic<quint32> FNow{5000};
  std::unique_ptr<TFakePool> FPool;
};

// Two hand-outs give two checks but a single client and a single connect of the host: reuse saves
// the creation, not the check.
TEST_F(ClientPoolTest, ClientsAreReusedAndCheckedOnEveryHandOut) {
  auto a = FPool->GetClient();
  FPool->ReturnClient(a);
  auto b = FPool->GetClient();
  EXPECT_EQ(a, b);
  EXPECT_EQ(b->Checks, 2);
  EXPECT_EQ(FPool->Made.load(), 1);
  EXPECT_EQ(FHost->Connects.load(), 1);
  FPool->ReturnClient(b);
}

// An error casts doubt on the user's other connections too, so returning a client with one also
// closes the idle ones. The first return happens while an exception unwinds through the lease, the
// second is given the exception explicitly.
TEST_F(ClientPoolTest, AClientReturnedDuringAnErrorIsClosedWithTheUsersIdleOnes) {
  auto a = FPool->GetClient();
  auto b = FPool->GetClient();
  FPool->ReturnClient(a);
  EXPECT_EQ(FPool->FreeCount("u"), 1);
  try {
    TRemoteClientLease<TFakeClient> lease(*FPool);
    throw ECustomRemoteException(QStringLiteral("reply 550"));
  } catch (const ECustomRemoteException&) {
  }
  EXPECT_EQ(FPool->FreeCount("u"), 0);
  FPool->ReturnClient(b, std::make_exception_ptr(Exception(QStringLiteral("x"))));
  // These local pointers would keep the objects alive, so they are released before the living
  // clients are counted.
  a.reset();
  b.reset();
  EXPECT_EQ(FPool->Alive.load(), 0);
}

// A client that fails while being handed out must leave the used list and be destroyed, or the
// count would stay too high.
TEST_F(ClientPoolTest, AClientThatFailsItsCheckIsDropped) {
  FPool->NextFailsCheck = true;
  EXPECT_THROW(FPool->GetClient(), ECustomRemoteException);
  EXPECT_EQ(FPool->UsedCount("u"), 0);
  EXPECT_EQ(FPool->Alive.load(), 0);
}

// A client is kept at 9999 and closed at exactly 10000, unlike a listing, which is still good at
// its limit. The other starts check large tick values: 0xFFFFFFF0 plus 9999 wraps to 9983, but the
// unsigned difference is still 9999, so the client stays.
TEST_F(ClientPoolTest, TheSweepClosesClientsIdleForTenSeconds) {
  struct Case {
    quint32 start;
    quint32 idle;
    int left;
  } cases[] = {{5000, 9999, 1}, {5000, 10000, 0}, {0x80000000u + 5u, 10000, 0}, {0xFFFFFFF0u, 9999, 1},
               {0xFFFFFFF0u, 10000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.idle);
    FNow = c.start;
    FPool->ReturnClient(FPool->GetClient());
    FNow = c.start + c.idle;
    FPool->Sweep();
    EXPECT_EQ(FPool->FreeCount("u"), c.left);
    // A late second sweep closes whatever the case left idle, so the next one starts with an empty
    // pool.
    FNow = c.start + 20000;
    FPool->Sweep();
  }
}

// Eight threads take 200 leases each. While holding a client, a thread marks it with -1, so two
// holders of the same client would betray themselves by the mark.
TEST_F(ClientPoolTest, EightThreadsShareThePoolWithoutSharingAClient) {
  std::atomic<int> inUse{0};
  std::atomic<bool> shared{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        TRemoteClientLease<TFakeClient> lease(*FPool);
        if (lease->Checks < 0) shared = true;
        const int before = lease->Checks;
        ++inUse;
        lease->Checks = -1;  // mark it as taken by us
        // Invites another thread to run while the mark is set.
        std::this_thread::yield();
        // A hand-out raises the check count, so giving this client to someone else would turn -1
        // into 0 and be noticed here.
        if (lease->Checks != -1) shared = true;
        // Restored before the lease ends, or the next holder would see a leftover mark.
        lease->Checks = before;
        --inUse;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_FALSE(shared.load());
  // At most eight leases exist at a time, so reuse must keep the number of clients within that.
  EXPECT_LE(FPool->Made.load(), 8);
  EXPECT_EQ(FPool->UsedCount("u"), 0);
}

// The last column is for protocols that send commands as lines, where a line break in a name would
// end the command early; as a plain file name it is accepted. Exactly "." and ".." are refused, so
// "..." passes. The name with a zero character is built with its length, since it would otherwise
// end at "a".
TEST(RemoteNamesTest, NamesThatWouldLeaveTheFolderAreRefused) {
  struct Case {
    QString name;
    bool safe;
    bool safeForLineProtocols;
  } cases[] = {{QStringLiteral("a.txt"), true, true},
               {QStringLiteral("back\\slash"), true, true},
               {QStringLiteral(" blank "), true, true},
               {QString(), false, false},
               {QStringLiteral("."), false, false},
               {QStringLiteral(".."), false, false},
               {QStringLiteral("../x"), false, false},
               {QStringLiteral("a/b"), false, false},
               {QString::fromUtf8("a\0b", 3), false, false},
               {QStringLiteral("a\r\nDELE x"), true, false},
               {QStringLiteral("...") , true, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(IsSafeRemoteName(c.name, false), c.safe) << c.name.toStdString();
    EXPECT_EQ(IsSafeRemoteName(c.name, true), c.safeForLineProtocols) << c.name.toStdString();
  }
}

// The stream has no host, and its inner stream is a memory buffer, so delegation can be followed
// byte by byte.
TEST(RemoteStreamTest, DelegatesToTheInnerStreamAndRefusesTheRest) {
  class TStream : public TCustomRemoteStream {
   public:
    TStream() : TCustomRemoteStream(nullptr, QStringLiteral("/f"), false) {}
    void OpenInnerStream(bool) override { FInnerStream = std::make_shared<TMemoryIStream>(QByteArray("abcdef")); }
    void CreateNewStream() override {}
  } stream;
  char buffer[4] = {};
  // Before an inner stream exists, reading raises an error instead of returning a failure code.
  EXPECT_THROW(stream.Read(buffer, 2, nullptr), EStreamError);
  stream.OpenInnerStream(false);
  EXPECT_EQ(stream.Seek(2, STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(stream.Read(buffer, 2, nullptr), S_OK);
  EXPECT_EQ(QByteArray(buffer, 2), QByteArray("cd"));
  EXPECT_EQ(stream.Write("xy", 2, nullptr), S_OK);
  quint64 position = 0;
  stream.Seek(0, STREAM_SEEK_CUR, &position);
  // The seek to 2, two bytes read and two written add up to 6, so reads and writes share one
  // position.
  EXPECT_EQ(position, 6u);
  EXPECT_EQ(stream.Stat(nullptr, 0), E_NOTIMPL);
  // Starts non-null, so the last check proves that a refused Clone clears the result.
  IStreamPtr clone = std::make_shared<TMemoryIStream>();
  EXPECT_EQ(stream.Clone(&clone), E_NOTIMPL);
  EXPECT_EQ(clone, nullptr);
}

}  // namespace
