// Filter chains: which path entry claims a stream, the order filters wrap in, the
// errors of a bad settings file, and a chain applied to real local files.
#include <gtest/gtest.h>

#include "fixtures/BadFsMount.h"
#include "foundation/options/IniTools.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/platform/EnvGuardForTests.h"
#include "vfs/core/FileSystemManager.h"
#include "vfs/filters/FilterManager.h"
#include "vfs/filters/FilterStream.h"
#include "vfs/support/VfsTestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

#include <chrono>
#include <future>
#include <mutex>

namespace {

// XORs every byte with the "Key" of its own settings section.
class TXorFilter : public TFilterStream {
 public:
  // The key is read from the section named by sectionPath, so two types built on this class can
  // use different keys; with no "Key" entry it is 1. config is dereferenced here and must not be
  // null.
  TXorFilter(const IStreamPtr& inner, const ICommonOptionsPtr& config, const QString& sectionPath)
      : TFilterStream(inner, config, sectionPath),
        FKey(static_cast<char>(config->GetAsStringDef(sectionPath + QStringLiteral("/Key"), QStringLiteral("1")).toInt())) {}
  // The inner stream reports into a local count because pcbRead may be null. Just the bytes it
  // delivered are changed, so a short read leaves the rest of the buffer alone.
  HRESULT Read(void* pv, quint32 cb, quint32* pcbRead) override {
    quint32 got = 0;
    const HRESULT hr = InnerStream()->Read(pv, cb, &got);
    for (quint32 i = 0; i < got; ++i) static_cast<char*>(pv)[i] ^= FKey;
    if (pcbRead) *pcbRead = got;
    return hr;
  }
  HRESULT Write(const void* pv, quint32 cb, quint32* pcbWritten) override {
    // pv is the caller's and const, so a copy is enciphered. XOR with the same key undoes itself,
    // which is why Read can use the same operation.
    QByteArray data(static_cast<const char*>(pv), cb);
    for (char& c : data) c ^= FKey;
    return InnerStream()->Write(data.constData(), cb, pcbWritten);
  }

 private:
  char FKey;
};

// Overrides nothing: it marks a place in a chain, and shows what the base class does with calls
// left to it.
class TTagFilter : public TFilterStream {
 public:
  using TFilterStream::TFilterStream;
};

// Serves the same text whatever file name is asked for and keeps the names, so a test can supply
// settings without a file and still check which path was requested and how often.
class TStubConfigurationManager : public TCountedInterfacedObject, public IConfigurationFileManager {
 public:
  explicit TStubConfigurationManager(const QString& text) : FText(text) {}
  ICommonOptionsPtr LoadConfig(const QString& fileName) override {
    LoadedNames << fileName;
    auto options = std::make_shared<TINIOptions>();
    options->SetText(FText);
    return options;
  }
  void SaveConfig(const ICommonOptionsPtr&) override {}
  QStringList LoadedNames;

 private:
  QString FText;
};

// The list's values are not read; the store drops "Name=" lines with no value.
const char* kSettings =
    "[Filters/List]\n"
    "Docs=1\n"
    "Odd\n"
    "Home=1\n"
    "[Filters/Paths/Docs]\n"
    "Path=/home/u/Secret\n"
    "Types=Crypt, Tag\n"
    "[Filters/Paths/Odd]\n"
    "Path=/data/a\\b\n"
    "Types=Crypt\n"
    "[Filters/Paths/Home]\n"
    "Path=/home/\n"
    "Types=Tag\n"
    "[Filters/Paths/Nothing]\n"
    "Path=/none\n"
    "Types=\n"
    "[Filters/Types/Crypt]\n"
    "Type=TXorFilter\n"
    "Key=5\n"
    "[Filters/Types/Tag]\n"
    "Type=ttagfilter\n";

class FilterChainTest : public testing::Test {
 protected:
  void SetUp() override {
    TestFileSystemManager();  // registers the settings folder the filters file lives in
    Load(QString::fromUtf8(kSettings));
  }
  void Load(const QString& text) {
    // Makes both objects anew, so names and settings of an earlier Load are gone. Personalize
    // reads the settings and comes last; without it the manager has none and passes streams
    // through.
    FConfig = std::make_shared<TStubConfigurationManager>(text);
    FManager = std::make_shared<TInProcessVirtualFileSystemFilterManager>(FConfig.get());
    FManager->RegisterStreamFilter(FilterStreamClassOf<TXorFilter>(QStringLiteral("TXorFilter")));
    FManager->RegisterStreamFilter(FilterStreamClassOf<TTagFilter>(QStringLiteral("TTagFilter")));
    FManager->Personalize();
  }
  // The class names of the chain, outermost first.
  QStringList Chain(const QString& path) {
    const IStreamPtr raw = std::make_shared<TMemoryIStream>();
    QStringList result;
    IStreamPtr stream = FManager->BuildStreamFilterChain(raw, path);
    // Peels the chain from the outside until a stream is no filter. A filter that is not a
    // TXorFilter counts as "Tag", which holds while those two classes are the ones registered.
    while (const auto filter = std::dynamic_pointer_cast<TFilterStream>(stream)) {
      result << (std::dynamic_pointer_cast<TXorFilter>(filter) ? QStringLiteral("Xor") : QStringLiteral("Tag"));
      stream = filter->InnerStream();
    }
    // The innermost stream must be the very one passed in, so an empty result means
    // BuildStreamFilterChain returned it unwrapped.
    EXPECT_EQ(stream, raw);
    return result;
  }

  // The manager is given a bare pointer to the stub. FConfig is declared first and members are
  // destroyed in reverse order, so the stub outlives the manager at the fixture's end.
  std::shared_ptr<TStubConfigurationManager> FConfig;
  std::shared_ptr<TInProcessVirtualFileSystemFilterManager> FManager;
};

TEST_F(FilterChainTest, TheFirstEntryWhosePrefixHoldsThePathWins) {
  struct Case {
    const char* path;
    QStringList chain;
  };
  // "/home/u/Secret/a.txt" fits both Docs and Home; Docs is listed earlier and wins, and Home adds
  // no second Tag. "/home/u/Secrets/a.txt" fails Docs, since a prefix has to end at a slash or at
  // the path's end, and falls through to Home. "/none/x" stays bare: its entry is missing from the
  // list and names no types.
  const Case cases[] = {
      {"/home/u/Secret/a.txt", {"Tag", "Xor"}},  // the first type is innermost
      {"/home/u/Secret", {"Tag", "Xor"}},
      {"/home/u/Secret/", {"Tag", "Xor"}},
      {"/home/u/secret/a.txt", {"Tag"}},   // another case is another folder
      {"/home/u/Secrets/a.txt", {"Tag"}},  // a sibling whose name merely begins alike
      {"/data/a\\b/file", {"Xor"}},        // '\' in a prefix is a name character
      {"/data/a", {}},
      {"/none/x", {}},
      {"/other/x", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Chain(QString::fromUtf8(c.path)), c.chain) << c.path;
  // All the paths above were looked up after a single load: the settings are read by Personalize,
  // not per stream.
  ASSERT_EQ(FConfig->LoadedNames.size(), 1);
  EXPECT_TRUE(FConfig->LoadedNames[0].endsWith(QStringLiteral("/FileSystemFilters/FileSystemFilters.ini")));
}

TEST_F(FilterChainTest, WithoutSettingsEveryStreamPassesAsItIs) {
  TInProcessVirtualFileSystemFilterManager unloaded(FConfig.get());
  unloaded.RegisterStreamFilter(FilterStreamClassOf<TXorFilter>(QStringLiteral("TXorFilter")));
  const IStreamPtr raw = std::make_shared<TMemoryIStream>();
  EXPECT_EQ(unloaded.BuildStreamFilterChain(raw, QStringLiteral("/home/u/Secret/a")), raw);
  Load(QStringLiteral("[Other]\nx=1\n"));
  EXPECT_TRUE(Chain(QStringLiteral("/home/u/Secret/a")).isEmpty());
}

TEST_F(FilterChainTest, BadSettingsRaiseClearErrors) {
  // Load itself succeeds; the error comes when a chain is built for a path under the entry. The
  // message carries the type's name in the settings, "Ghost", not the class name
  // "TNeverRegistered".
  Load(QStringLiteral("[Filters/List]\nA=1\n[Filters/Paths/A]\nPath=/a\nTypes=Ghost\n"
                      "[Filters/Types/Ghost]\nType=TNeverRegistered\n"));
  try {
    Chain(QStringLiteral("/a/x"));
    ADD_FAILURE() << "an unknown class must raise";
  } catch (const ECheckError& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Filter name Ghost not found"));
  }
  Load(QStringLiteral("[Filters/List]\nA=1\n[Filters/Paths/A]\nPath=/a\nTypes=Untyped\n"));
  EXPECT_THROW(Chain(QStringLiteral("/a/x")), EIniNotExists);
}

TEST_F(FilterChainTest, AFilterThatOverridesNothingRaises) {
  TTagFilter filter(std::make_shared<TMemoryIStream>(), nullptr, QString());
  char c;
  EXPECT_THROW(filter.Read(&c, 1, nullptr), EAbstractError);
  EXPECT_THROW(filter.Clone(nullptr), EAbstractError);
}

TEST(FilterChainLocalTest, LocalFilesPassTheirChain) {
  TTempFolder temp;
  const IFileSystemManagerPtr manager = TestFileSystemManager();
  manager->RegisterStreamFilter(FilterStreamClassOf<TXorFilter>(QStringLiteral("TXorFilter")));
  manager->SetConfigurationFileManager(std::make_shared<TStubConfigurationManager>(
      "[Filters/List]\nT=1\n[Filters/Paths/T]\nPath=" + temp.Path() + "\nTypes=X\n[Filters/Types/X]\nType=TXorFilter\nKey=1\n"));
  manager->Personalize();
  const auto folder = Supports<ICommonFolderFSItem>(manager->GetItemByFullName(temp.Path()));
  WriteAll(folder->CreateFileStreamByShortName(QStringLiteral("f")), "abc");
  // Key 1 flips the lowest bit: 'a' 0x61 becomes '`' 0x60, 'b' 0x62 becomes 'c' and 'c' 0x63
  // becomes 'b'. The file on disk holds these bytes, while reading through the folder item gives
  // "abc" back.
  EXPECT_EQ(ReadLocalFile(temp.Child("f")), "`cb");
  EXPECT_EQ(ReadAll(Supports<ICommonFileFSItem>(folder->GetItemByShortName("f"))->GetStream(false)), "abc");
  // Empty settings replace the earlier ones at the next Personalize. The folder item dates from
  // before that, yet its next stream comes unfiltered: the chain is chosen when a stream is
  // opened.
  manager->SetConfigurationFileManager(std::make_shared<TStubConfigurationManager>(QString()));
  manager->Personalize();
  manager->SetConfigurationFileManager(nullptr);
  EXPECT_EQ(ReadAll(Supports<ICommonFileFSItem>(folder->GetItemByShortName("f"))->GetStream(false)), "`cb");
}

// A manager whose one entry filters the folder with the XOR filter (or the type named).
IFileSystemManagerPtr ManagerFiltering(const QString& AFolder, const QString& AType = QStringLiteral("TXorFilter")) {
  const IFileSystemManagerPtr manager = TestFileSystemManager();
  static std::once_flag once;
  std::call_once(once, [&] {
    manager->RegisterStreamFilter(FilterStreamClassOf<TXorFilter>(QStringLiteral("TXorFilter")));
  });
  manager->SetConfigurationFileManager(std::make_shared<TStubConfigurationManager>(
      "[Filters/List]\nT=1\n[Filters/Paths/T]\nPath=" + AFolder + "\nTypes=X\n[Filters/Types/X]\nType=" + AType +
      "\nKey=1\n"));
  manager->Personalize();
  // Personalize has already taken the settings over, so the stub can go and the filter stays in
  // force.
  manager->SetConfigurationFileManager(nullptr);
  return manager;
}

// Undoes ManagerFiltering, so the next test on the shared manager starts without chains. The order
// counts: Personalize has to read the empty text before the stub is taken away.
void Unfilter(const IFileSystemManagerPtr& AManager) {
  AManager->SetConfigurationFileManager(std::make_shared<TStubConfigurationManager>(QString()));
  AManager->Personalize();
  AManager->SetConfigurationFileManager(nullptr);
}

void MakeLink(const QString& ATarget, const QString& ALink) {
  ASSERT_EQ(::symlink(PathCodec::Encode(ATarget).constData(), PathCodec::Encode(ALink).constData()), 0);
}

TEST(FilterChainLocalTest, AStreamIsFilteredByTheFolderItsOpenReaches) {
  TTempFolder temp;
  QDir().mkpath(temp.Child("Secret"));
  QDir().mkpath(temp.Child("plain"));
  WriteLocalFile(temp.Child("plain/p.txt"), "xyz");
  MakeLink(temp.Child("Secret"), temp.Child("plain/in"));    // a plain folder's link into the filtered one
  MakeLink(temp.Child("plain"), temp.Child("Secret/out"));   // the filtered folder's link out of it
  MakeLink(temp.Child("plain/p.txt"), temp.Child("Secret/lf"));
  const IFileSystemManagerPtr manager = ManagerFiltering(temp.Child("Secret"));

  // In through a link below a plain folder: enciphered.
  const auto in = Supports<ICommonFolderFSItem>(manager->GetItemByFullName(temp.Child("plain/in")));
  ASSERT_TRUE(in);
  WriteAll(in->CreateFileStreamByShortName(QStringLiteral("f")), "abc");
  EXPECT_EQ(ReadLocalFile(temp.Child("Secret/f")), "`cb");
  EXPECT_TRUE(manager->HasStreamFilterChain(temp.Child("plain/in/f")));
  EXPECT_TRUE(manager->HasStreamFilterChainAtOrBelow(temp.Child("plain/in")));

  // Out through a link inside the filtered folder: plain both ways, never deciphered.
  EXPECT_FALSE(manager->HasStreamFilterChain(temp.Child("Secret/out/p.txt")));
  const auto through = Supports<ICommonFileFSItem>(manager->GetItemByFullName(temp.Child("Secret/out/p.txt")));
  ASSERT_TRUE(through);
  EXPECT_EQ(ReadAll(through->GetStream(false)), "xyz");
  // The link itself is a file here: it sits in the filtered folder but its target lies in the
  // plain one, and the target decides.
  const auto linkedFile = Supports<ICommonFileFSItem>(manager->GetItemByFullName(temp.Child("Secret/lf")));
  ASSERT_TRUE(linkedFile);
  EXPECT_EQ(ReadAll(linkedFile->GetStream(false)), "xyz");
  const auto out = Supports<ICommonFolderFSItem>(manager->GetItemByFullName(temp.Child("Secret/out")));
  ASSERT_TRUE(out);
  WriteAll(out->CreateFileStreamByShortName(QStringLiteral("g")), "def");
  EXPECT_EQ(ReadLocalFile(temp.Child("plain/g")), "def");

  // The folder itself, by its own name, still enciphers.
  EXPECT_TRUE(manager->HasStreamFilterChain(temp.Child("Secret/x")));
  EXPECT_FALSE(manager->HasStreamFilterChain(temp.Child("plain/x")));
  Unfilter(manager);
}

TEST(FilterChainLocalTest, AFilteredFolderMadeAnewIsFoundByItsNewIdentity) {
  TTempFolder temp;
  QDir().mkpath(temp.Child("Secret"));
  const IFileSystemManagerPtr manager = ManagerFiltering(temp.Child("Secret"));
  // Asked once while the first folder exists, so anything the manager remembers about that folder
  // is in place before it is replaced.
  EXPECT_TRUE(manager->HasStreamFilterChain(temp.Child("Secret/a")));
  // The new folder has the same path but is another directory to the file system, so a remembered
  // identity may no longer fit, and "abc" would then land on disk as it is.
  ASSERT_TRUE(QDir(temp.Child("Secret")).removeRecursively());
  ASSERT_TRUE(QDir().mkpath(temp.Child("Secret")));
  const auto folder = Supports<ICommonFolderFSItem>(manager->GetItemByFullName(temp.Child("Secret")));
  ASSERT_TRUE(folder);
  WriteAll(folder->CreateFileStreamByShortName(QStringLiteral("f")), "abc");
  EXPECT_EQ(ReadLocalFile(temp.Child("Secret/f")), "`cb");
  Unfilter(manager);
}

TEST(FilterChainLocalTest, AWriteRefusedByItsChainLeavesNoFileAndAnExistingOneAsItWas) {
  TTempFolder temp;
  WriteLocalFile(temp.Child("old.txt"), "keep");
  const IFileSystemManagerPtr manager = ManagerFiltering(temp.Path(), QStringLiteral("TNoSuchFilter"));
  const auto folder = Supports<ICommonFolderFSItem>(manager->GetItemByFullName(temp.Path()));
  ASSERT_TRUE(folder);
  // The class is not registered, so building the chain raises. The refusal must leave neither an
  // empty new.txt nor an emptied old.txt behind.
  EXPECT_THROW(folder->CreateFileStreamByShortName(QStringLiteral("new.txt")), ECheckError);
  EXPECT_FALSE(QFileInfo::exists(temp.Child("new.txt")));
  EXPECT_THROW(folder->CreateFileStreamByShortName(QStringLiteral("old.txt")), ECheckError);
  EXPECT_EQ(ReadLocalFile(temp.Child("old.txt")), "keep");
  Unfilter(manager);
}

TEST(FilterChainLocalTest, AFilteredFolderOnAStallingMountHoldsUpNoOtherStream) {
  SF_REQUIRE_FUSE();
  // Every lookup inside "stall" waits two minutes, as a network share that is down.
  BadFsMount fs("dir stall stall=120000\n");
  TTempFolder temp;
  const IFileSystemManagerPtr manager = ManagerFiltering(fs.Path(QStringLiteral("stall/Secret")));
  // The worker writes to a folder off the mount, so a long delay would come from looking at the
  // configured one. It captures by reference; work is declared after manager and temp, and so is
  // destroyed before them.
  auto work = std::async(std::launch::async, [&] {
    const auto folder = Supports<ICommonFolderFSItem>(manager->GetItemByFullName(temp.Path()));
    WriteAll(folder->CreateFileStreamByShortName(QStringLiteral("f")), "abc");
    const bool below = manager->HasStreamFilterChainAtOrBelow(temp.Path());
    return std::make_pair(ReadLocalFile(temp.Child("f")), below);
  });
  // Far below the stall: a wait on the configured folder would take two minutes.
  const bool done = work.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // The stall has to be lifted before the ASSERT may leave the test: the destructor of a future
  // from std::async waits for its thread, which could otherwise stay held for the whole stall.
  fs.Control("dir stall\n");
  ASSERT_TRUE(done) << "a stream elsewhere waited on the stalling mount";
  const auto [stored, below] = work.get();
  EXPECT_EQ(stored, "abc");
  EXPECT_FALSE(below);
  Unfilter(manager);
}

TEST(FilterChainLocalTest, TheSettingsFileLivesInTheUsersConfigFolder) {
  TTempFolder temp;
  TEnvGuard env;
  env.Set("XDG_CONFIG_HOME", temp.Path());
  TInprocessFileSystemManager manager;
  const QString file = TInProcessVirtualFileSystemFilterManager::SettingsFileName();
  EXPECT_EQ(file, temp.Path() + QStringLiteral("/Brindlewax/Quillmere/FileSystemFilters/FileSystemFilters.ini"));
  manager.RegisterStreamFilter(FilterStreamClassOf<TTagFilter>(QStringLiteral("TTagFilter")));
  auto options = std::make_shared<TINIOptions>();
  options->SetFileName(file);
  options->SetText(QStringLiteral("[Filters/List]\nA=1\n[Filters/Paths/A]\nPath=/a\nTypes=T\n[Filters/Types/T]\nType=TTagFilter\n"));
  manager.SaveConfig(options);  // makes the missing folders
  manager.Personalize();
  EXPECT_TRUE(std::dynamic_pointer_cast<TTagFilter>(
      manager.BuildStreamFilterChain(std::make_shared<TMemoryIStream>(), QStringLiteral("/a/b"))));
  env.Restore();
  // Must follow Restore: the path is worked out again from the environment, and would otherwise go
  // on naming the temporary folder in later tests.
  TInprocessFileSystemManager::UpdateSettingsPath();
}

}  // namespace
