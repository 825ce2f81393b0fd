// The property cache: ages on an injected clock, exact full names, case-blind
// dropping by prefix, the expiry pass and one cache per user key.
#include <gtest/gtest.h>

#include "vfs/cache/FileSystemCache.h"
#include "vfs/support/VfsTestSupport.h"

#include <QByteArray>

#include <cstdlib>
#include <thread>

namespace {

// Drives the cache with a counter instead of real time, so an entry ages only when a case adds to
// FNow and limits can be checked to the millisecond without waiting. Values go in by full name and
// property through SetItem and come back through ReceiveItem, where an empty string means a miss.
// Entries leave by a stale read, by an explicit drop or by the expiry pass, and the cases take
// these apart. The manager has a fixture of its own, because its caches start threads that look at
// the cache folder.
class FileSystemCacheTest : public testing::Test {
 protected:
  TCacheClock Clock() {
    return [this] { return FNow.load(); };
  }
  // Milliseconds. Declared before FCache, so it is built first and outlives the cache whose clock
  // reads it.
  std::atomic<qint64> FNow{1000000};
  TFileSystemCache FCache{QStringLiteral("user"), Clock(), false};
};

TEST_F(FileSystemCacheTest, EntriesAgeOnTheirTimeoutWithZeroMeaningAMinute) {
  struct Case {
    qint64 age;
    qint32 timeout;
    bool kept;
  };
  // Ages are in milliseconds and timeouts in seconds. An entry is kept while its age is below the
  // limit and gone when it reaches it: 300 s keeps 299999 and drops 300000, and 0 counts as 60 s.
  const Case cases[] = {
      {59999, 0, true}, {60000, 0, false}, {100000, 300, true}, {299999, 300, true}, {300000, 300, false},
      {999, 1, true},   {1000, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.age << " ms, timeout " << c.timeout);
    FCache.SetItem("/f", "Size", "42");
    FNow += c.age;
    EXPECT_EQ(FCache.ReceiveItem("/f", "Size", c.timeout), c.kept ? QStringLiteral("42") : QString());
    // Without the drop, the next SetItem would find the property known and keep the old age: the
    // 299999 case after the 100000 one would then be 399999 old and miss.
    FCache.PathInfoObsoleteHandler("/f");
  }
}

TEST_F(FileSystemCacheTest, OnlyANewPropertyRenewsTheEntry) {
  FCache.SetItem("/f", "Size", "1");
  FNow += 50000;
  FCache.SetItem("/f", "Size", "2");  // a new value: the entry keeps its age
  FNow += 10000;
  // 50000 + 10000 makes the entry exactly 60000 old, which is already too old.
  EXPECT_EQ(FCache.ReceiveItem("/f", "Size", 0), QString());

  FCache.SetItem("/g", "Size", "1");
  FNow += 50000;
  FCache.SetItem("/g", "Props", "p");  // a new property: the entry is young again
  FNow += 10000;
  // Size was also written 60000 ago, yet it is served: the age belongs to the whole entry, which
  // Props renewed 10000 ago. The lower-case name shows that properties are found in any case.
  EXPECT_EQ(FCache.ReceiveItem("/g", "size", 0), QStringLiteral("1"));
  EXPECT_EQ(FCache.ReceiveItem("/g", "Missing", 0), QString());
}

TEST_F(FileSystemCacheTest, FullNamesAreExactButDroppingIsCaseBlind) {
  FCache.SetItem("/A", "Size", "upper");
  FCache.SetItem("/a", "Size", "lower");
  EXPECT_EQ(FCache.ReceiveItem("/A", "Size"), QStringLiteral("upper"));
  EXPECT_EQ(FCache.ReceiveItem("/a", "Size"), QStringLiteral("lower"));

  for (const char* name : {"/d/n", "/d/n/x", "/d/name2", "/D/N/y", "/d/m"}) FCache.SetItem(name, "p", "v");
  // The match is on bare text, not on path parts, so /d/name2 goes as well although it is not
  // below /d/n.
  FCache.PathInfoObsoleteHandler("/d/n");
  for (const char* name : {"/d/n", "/d/n/x", "/d/name2", "/D/N/y"}) EXPECT_EQ(FCache.ReceiveItem(name, "p"), QString()) << name;
  EXPECT_EQ(FCache.ReceiveItem("/d/m", "p"), QStringLiteral("v"));
}

TEST_F(FileSystemCacheTest, AStaleReadDropsTheEntryAndEverythingBelow) {
  FCache.SetItem("/d", "p", "old");
  FNow += 30000;
  FCache.SetItem("/d/child", "p", "young");
  // /d is 30000 old against a limit of 10 s. The child has age 0 and would be served by itself; it
  // goes because the stale read drops by prefix.
  EXPECT_EQ(FCache.ReceiveItem("/d", "p", 10), QString());
  EXPECT_EQ(FCache.ReceiveItem("/d/child", "p"), QString());
}

TEST_F(FileSystemCacheTest, TheExpiryPassDropsEntriesAMinuteOldWhateverReadersAllow) {
  FCache.SetItem("/old", "p", "v");
  FNow += 40000;
  FCache.SetItem("/young", "p", "v");
  FNow += 60000;  // /old is 100 s old, /young 60 s
  FCache.SetItem("/new", "p", "v");
  FCache.ExpireItems();
  // The readers allow 300 s, so age alone would not make these reads miss; only the pass can have
  // removed the entries.
  EXPECT_EQ(FCache.ReceiveItem("/old", "p", 300), QString());
  EXPECT_EQ(FCache.ReceiveItem("/young", "p", 300), QString());
  EXPECT_EQ(FCache.ReceiveItem("/new", "p", 300), QStringLiteral("v"));
}

class FileSystemCacheManagerTest : public testing::Test {
 protected:
  // The cache threads measure the block cache when they start: never the user's own.
  void SetUp() override {
    FOldCache = qgetenv("XDG_CACHE_HOME");
    // SetUp runs before the test body, so the threads of a manager made there already see the
    // private folder.
    qputenv("XDG_CACHE_HOME", FCacheHome.Path().toUtf8());
  }
  void TearDown() override { qputenv("XDG_CACHE_HOME", FOldCache); }
  TTempFolder FCacheHome;
  QByteArray FOldCache;
};

TEST_F(FileSystemCacheManagerTest, OneCachePerUserKeyEvenWhenThreadsRace) {
  TFileSystemCacheManager manager;
  std::shared_ptr<TFileSystemCache> first, second;
  // Each thread fills its own pointer and both are joined before the pointers are read, so the
  // only race is inside GetCache. The two spellings must lead to one cache.
  std::thread a([&] { first = manager.GetCache("login"); });
  std::thread b([&] { second = manager.GetCache("LOGIN"); });
  a.join();
  b.join();
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  EXPECT_NE(manager.GetCache("other"), first);
  first->SetItem("/x", "p", "v");
  manager.Empty();
  // The old cache is still held by first, so a new one cannot get the same address and the
  // comparison below means something.
  const auto fresh = manager.GetCache("login");
  EXPECT_NE(fresh, first);
  EXPECT_EQ(fresh->ReceiveItem("/x", "p"), QString());
}

}  // namespace
