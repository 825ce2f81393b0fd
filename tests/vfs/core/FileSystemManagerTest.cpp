// The manager: routing by short name and prefix, listing its file systems, columns,
// the order of Personalize and Dispose, the per-user cache key, settings files and
// the end of work.
#include <gtest/gtest.h>

#include "foundation/options/IniTools.h"
#include "vfs/core/FileSystemManager.h"
#include "vfs/support/VfsTestSupport.h"

#include <stdexcept>

namespace {

// Log shared by the fakes: file systems append their Personalize and Dispose, the cache keeper its
// emptying, so one list shows the order across objects. It outlives a test, so it has to be
// cleared before it is compared.
QStringList gEvents;

class TFakeItem : public TCountedInterfacedObject, public ICommonFSItem {
 public:
  explicit TFakeItem(const QString& name) : FName(name) {}
  QString GetShortName() override { return FName; }
  QString GetShortCaption() override { return FName; }
  QString GetFullName() override { return FName; }

 private:
  QString FName;
};

// Claims names beginning with its prefix; "boom" in a name raises ours, "fault" a
// foreign exception.
class TFakeFS : public TCountedInterfacedObject, public ICommonFileSystem {
 public:
  TFakeFS(const QString& name, const QString& prefix) : FName(name), FPrefix(prefix) {}
  QString GetShortName() override { return FName; }
  QString GetShortCaption() override { return FName + QStringLiteral(" caption"); }
  QString GetFullName() override { return FName; }
  ICommonFSItemPtr GetItemByShortName(const QString&) override { return nullptr; }
  void FillItemsByMask(const QString&, const QString&, bool, TUTF8NamedInterfaceList&,
                       const ICommonFSEnumerateItemsProgressPtr&, bool) override {}
  QString GetDescription() override { return FName + QStringLiteral(" description"); }
  bool IsMyPrefix(const QString& prefix) override { return prefix.startsWith(FPrefix); }
  bool IsMyItem(const ICommonFSItemPtr& item) override { return item && item->GetFullName().startsWith(FPrefix); }
  ICommonFSItemPtr GetItemByFullName(const QString& fullPath) override {
    if (fullPath.contains(QStringLiteral("boom"))) throw Exception(QStringLiteral("boom"));
    if (fullPath.contains(QStringLiteral("fault"))) throw std::logic_error("fault");
    return std::make_shared<TFakeItem>(FName + QStringLiteral(":") + fullPath);
  }
  void Personalize() override { gEvents << FName + QStringLiteral(".Personalize"); }
  void Dispose() override { gEvents << FName + QStringLiteral(".Dispose"); }
  QString AddSeparator(const QString& s) override { return s; }
  QString ExcludeSeparator(const QString& s) override { return s; }
  QChar GetSeparator() override { return u'/'; }
  QString JoinPath(const QString& a, const QString& b) override { return a + b; }
  bool CreateFolderByRelativePath(const ICommonFolderFSItemPtr&, const QString&) override { return false; }

 private:
  QString FName;
  QString FPrefix;
};

// Notes each key it is asked for and hands out no cache, since the tests look at the key alone.
class TFakeCacheManager : public TCountedInterfacedObject, public IFileSystemCacheManager {
 public:
  std::shared_ptr<TFileSystemCache> GetCache(const QString& userKey) override {
    Keys << userKey;
    return nullptr;
  }
  void Empty() override { gEvents << QStringLiteral("cache.Empty"); }
  QStringList Keys;
};

// Returns a fixed login, which may be empty. The password is filled in too but has no part in the
// cache keys the test expects.
class TFakeAuthentication : public TCountedInterfacedObject, public IAuthenticationContextManager {
 public:
  explicit TFakeAuthentication(const QString& login) : FLogin(login) {}
  void ReturnCredentials(QString& login, QString& password) override {
    login = FLogin;
    password = QStringLiteral("secret");
  }

 private:
  QString FLogin;
};

class FileSystemManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    TestFileSystemManager();  // the settings template
    gEvents.clear();
    FCache = std::make_shared<TFakeCacheManager>();
    FManager = std::make_shared<TInprocessFileSystemManager>(FCache);
    FManager->RegisterFileSystem(std::make_shared<TFakeFS>(QStringLiteral("Alpha"), QStringLiteral("a://")));
    FManager->RegisterFileSystem(std::make_shared<TFakeFS>(QStringLiteral("RAM"), QStringLiteral("ram://")));
    FManager->RegisterFileSystem(std::make_shared<TFakeFS>(QStringLiteral("Shadow"), QStringLiteral("a://")));
  }
  // Logs Dispose events after the test body, so gEvents is not empty when the next test begins.
  void TearDown() override { FManager->DisposeFileSystems(); }

  std::shared_ptr<TFakeCacheManager> FCache;
  std::shared_ptr<TInprocessFileSystemManager> FManager;
};

TEST_F(FileSystemManagerTest, RoutesToTheFirstClaimantOrTheShortName) {
  struct Case {
    const char* name;
    const char* answer;  // full name of the answer, "" for nil
  };
  // A claimed name is passed on whole to the file system, while a short name, matched without
  // regard to case, yields the file system itself: "ram" gives the item whose full name is "RAM".
  // A name that fits neither gives nil.
  const Case cases[] = {
      {"a://x", "Alpha:a://x"},  // Shadow claims it too but came later
      {"ram://Local/f", "RAM:ram://Local/f"},
      {"RAM", "RAM"},
      {"ram", "RAM"},
      {"shadow", "Shadow"},
      {"zzz://x", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    for (bool find : {false, true}) {
      const QString name = QString::fromUtf8(c.name);
      const ICommonFSItemPtr item = find ? FManager->FindItemByFullName(name) : FManager->GetItemByFullName(name);
      EXPECT_EQ(item ? item->GetFullName() : QString(), QString::fromUtf8(c.answer)) << c.name;
    }
  }
  EXPECT_EQ(FManager->GetFileSystemByURL(QStringLiteral("a://y"))->GetShortName(), QStringLiteral("Alpha"));
  // An item made outside any file system will do here, because the fake claims items by the start
  // of their full name.
  EXPECT_EQ(FManager->GetFileSystemByItem(std::make_shared<TFakeItem>(QStringLiteral("ram://q")))->GetShortName(),
            QStringLiteral("RAM"));
  EXPECT_EQ(FManager->GetFileSystemByPrefix(QStringLiteral("b://")), nullptr);
}

TEST_F(FileSystemManagerTest, FindTurnsOurExceptionsIntoNilButLetsFaultsPass) {
  // Alpha throws for both names. Find swallows the Exception raised for "boom" and returns nil,
  // but a std::logic_error is not taken for "not found" and reaches the caller.
  EXPECT_THROW(FManager->GetItemByFullName(QStringLiteral("a://boom")), Exception);
  EXPECT_EQ(FManager->FindItemByFullName(QStringLiteral("a://boom")), nullptr);
  EXPECT_THROW(FManager->FindItemByFullName(QStringLiteral("a://fault")), std::logic_error);
}

TEST_F(FileSystemManagerTest, ListsItsFileSystemsMaskedOnlyWhenAsked) {
  TUTF8NamedInterfaceList all;
  const auto progress = std::make_shared<TRecordingProgress>();
  // The third argument switches the masks on. It is false here, so "R*" is ignored and all three
  // names come back in registration order.
  FManager->FillItemsByMask(QStringLiteral("R*"), QString(), false, all, progress, false);
  EXPECT_EQ(Names(all), QStringList({"Alpha", "RAM", "Shadow"}));
  EXPECT_EQ(progress->Texts, QStringList({"Alpha", "RAM", "Shadow"}));
  TUTF8NamedInterfaceList masked;
  const auto progress2 = std::make_shared<TRecordingProgress>();
  // "R*;S*" lets RAM and Shadow in, then the exclusion "s*" drops Shadow, matching without regard
  // to case. Progress still hears of all three names, including those the masks reject.
  FManager->FillItemsByMask(QStringLiteral("R*;S*"), QStringLiteral("s*"), true, masked, progress2, false);
  EXPECT_EQ(Names(masked), QStringList({"RAM"}));
  EXPECT_EQ(progress2->Texts.size(), 3);
  EXPECT_EQ(FManager->GetShortName(), QStringLiteral("Available file systems"));
  EXPECT_EQ(FManager->GetFullName(), QStringLiteral("Available file systems"));
  EXPECT_EQ(FManager->GetShortCaption(), QStringLiteral("Files and folders"));
}

TEST_F(FileSystemManagerTest, ColumnsShowCaptionAndDescription) {
  ASSERT_EQ(FManager->GetColumnCount(), 2);
  EXPECT_EQ(FManager->GetColumnByIndex(0)->GetTitle(), QStringLiteral("File source"));
  EXPECT_EQ(FManager->GetColumnByIndex(1)->GetTitle(), QStringLiteral("Description"));
  EXPECT_EQ(FManager->GetColumnByIndex(1)->GetSize(), 40);
  EXPECT_EQ(FManager->GetColumnByIndex(1)->GetAlign(), 0);
  const ICommonFSItemPtr alpha = FManager->GetItemByShortName(QStringLiteral("alpha"));
  const ICommonFSItemPtr ram = FManager->GetItemByShortName(QStringLiteral("ram"));
  EXPECT_EQ(FManager->GetColumnValueByIndex(0, alpha), QStringLiteral("Alpha caption"));
  EXPECT_EQ(FManager->GetColumnValueByIndex(1, alpha), QStringLiteral("Alpha description"));
  EXPECT_LT(FManager->CompareItemsByColumIndex(0, alpha, ram), 0);
  EXPECT_GT(FManager->CompareItemsByColumIndex(1, ram, alpha), 0);
  EXPECT_EQ(FManager->GetColumnImageIndex(true, alpha), 0);
  // Two columns make 0 and 1 the valid indexes; one past the end and a negative one both raise
  // instead of returning an empty value.
  EXPECT_THROW(FManager->GetColumnByIndex(2), ENotImplemented);
  EXPECT_THROW(FManager->GetColumnValueByIndex(-1, alpha), ENotImplemented);
  EXPECT_THROW(FManager->CompareItemsByColumIndex(2, alpha, ram), ENotImplemented);
}

TEST_F(FileSystemManagerTest, PersonalizeInOrderAndDisposeInReverse) {
  FManager->SetConfigurationFileManager(nullptr);
  FManager->Personalize();
  // The cache is emptied after each file system, not once at the end, so nothing cached before a
  // step outlasts it.
  EXPECT_EQ(gEvents, QStringList({"Alpha.Personalize", "cache.Empty", "RAM.Personalize", "cache.Empty",
                                  "Shadow.Personalize", "cache.Empty"}));
  gEvents.clear();
  FManager->DisposeFileSystems();
  // Disposal runs backwards, so a file system registered later goes before the earlier ones, and
  // the cache is emptied once, after the last.
  EXPECT_EQ(gEvents, QStringList({"Shadow.Dispose", "RAM.Dispose", "Alpha.Dispose", "cache.Empty"}));
  // Even the short name no longer resolves: disposal also takes the file systems off the manager's
  // list.
  EXPECT_EQ(FManager->GetItemByFullName(QStringLiteral("RAM")), nullptr);
}

TEST_F(FileSystemManagerTest, TheCacheKeyIsTheLoginOrTheAnonymousKey) {
  // No authentication manager at all, and one that returns an empty login, must lead to the same
  // anonymous key; a login that is set becomes the key unchanged.
  FManager->GetContextedCache();
  FManager->SetAuthenticationContextManager(std::make_shared<TFakeAuthentication>(QString()));
  FManager->GetContextedCache();
  const auto ann = std::make_shared<TFakeAuthentication>(QStringLiteral("ann"));
  FManager->SetAuthenticationContextManager(ann);
  EXPECT_EQ(Identity(FManager->GetAuthenticationContextManager()), Identity(ann));
  FManager->GetContextedCache();
  const QString anonymous = QStringLiteral("./.CC4BE7A5EA514EB88420F4AB1D226AE4.\\.");
  EXPECT_EQ(FCache->Keys, QStringList({anonymous, anonymous, QStringLiteral("ann")}));
  EXPECT_EQ(TInprocessFileSystemManager().GetContextedCache(), nullptr);  // no cache keeper yet
}

TEST_F(FileSystemManagerTest, CreateFolderNeedsAClaimantOnTheWay) {
  try {
    // ADD_FAILURE records the failure without throwing, so if CreateFolder returns normally the
    // catch below is not entered and the test still fails.
    FManager->CreateFolder(QStringLiteral("zzz://a/b"));
    ADD_FAILURE() << "nobody claims the path";
  } catch (const Exception& e) {
    EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Can't create folder: "))) << e.Message().toStdString();
  }
  // An existing item that is no folder.
  try {
    FManager->CreateFolder(QStringLiteral("a://x/"));
    ADD_FAILURE() << "a plain item is no folder";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Not folder: Alpha:a://x"));
  }
}

TEST_F(FileSystemManagerTest, SettingsFilesLoadAndSaveAsIniOrThroughTheDelegate) {
  TTempFolder temp;
  // Neither the file nor its folders exist. Loading still gives usable, empty options that
  // remember the name; SaveConfig gets no path of its own and has to create "deep/er" from it.
  const QString file = temp.Child("deep/er/settings.ini");
  const ICommonOptionsPtr missing = FManager->LoadConfig(file);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->SectionExists(QStringLiteral("S")));
  missing->SetValue(QStringLiteral("S/x"), QStringLiteral("1"));
  FManager->SaveConfig(missing);
  EXPECT_EQ(FManager->LoadConfig(file)->GetAsString(QStringLiteral("S/x")), QStringLiteral("1"));

  class TDelegate : public TCountedInterfacedObject, public IConfigurationFileManager {
   public:
    ICommonOptionsPtr LoadConfig(const QString& name) override {
      Names << name;
      return std::make_shared<TINIOptions>();
    }
    void SaveConfig(const ICommonOptionsPtr&) override { Names << QStringLiteral("saved"); }
    QStringList Names;
  };
  const auto delegate = std::make_shared<TDelegate>();
  FManager->SetConfigurationFileManager(delegate);
  FManager->LoadConfig(file);
  FManager->SaveConfig(missing);
  EXPECT_EQ(delegate->Names, QStringList({file, QStringLiteral("saved")}));
}

TEST(FileSystemManagerHolderTest, AfterTheEndOfWorkNoManagerIsMadeAgain) {
  // This test does not use the fixture, so events left by an earlier TearDown have to be cleared
  // by hand.
  gEvents.clear();
  TFileSystemManagerHolder holder;
  const IFileSystemManagerPtr manager = holder.Get();
  EXPECT_EQ(Identity(holder.Get()), Identity(manager));
  manager->RegisterFileSystem(std::make_shared<TFakeFS>(QStringLiteral("Z"), QStringLiteral("z://")));
  // EndWork disposes the file systems even though the local pointer still holds the manager; it
  // does not wait for the last reference to go.
  holder.EndWork();
  EXPECT_EQ(gEvents, QStringList({"Z.Dispose"}));
  try {
    holder.Get();
    ADD_FAILURE() << "the holder must refuse";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("File System Manager is finalized"));
  }
}

}  // namespace
