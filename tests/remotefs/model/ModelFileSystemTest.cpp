// The model file system over a local back store: user roots and their patterns, the
// tree it shows, the three item types, hostile or broken model files, lookups, and
// the read-only rule.
#include <gtest/gtest.h>

#include "remotefs/model/ModelFileSystem.h"
#include "tests/fixtures/quillmere/QuillmereTestPeer.h"
#include "tests/remotefs/quillmere/QuillmereTestSupport.h"
#include "vfs/cache/FileSystemCache.h"
#include "vfs/core/FileSystemManager.h"
#include "vfs/support/VfsTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <mutex>

namespace {

// Checks a model host against a throwaway back store on the local disk. A test puts model files
// under FStore with Write, then calls Connect, which writes a one-endpoint options file, reloads
// the root from it and keeps the host in FHost; File, Names and ReadAll look at the result. File
// goes through FHost, so Connect has to come first. The root, the manager and XDG_CONFIG_HOME are
// shared by the whole process, so TearDown disposes the root, drops the cached paths and puts the
// variable back.
class ModelFileSystemTest : public testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a new fixture object, so the flag is static: registration with the
    // process-wide manager must not be repeated for every test.
    static std::once_flag once;
    std::call_once(once, [] {
      TestFileSystemManager();
      RegisterModelFileSystem();
    });
    // The variable changes before the settings path is worked out again, so that the options file
    // Connect writes lands in the temporary directory and not among the user's own settings.
    FOldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", FConfig.path().toUtf8());
    TInprocessFileSystemManager::UpdateSettingsPath();
    FStore = FWork.path() + "/models";
    // "anna" is the folder that Connect's defaults lead to: the postfix "%s" with the user "anna"
    // gives FStore/anna. Docs/Inner is a real folder that later shows up beside the model items.
    QDir().mkpath(FStore + "/anna/Docs/Inner");
  }
  void TearDown() override {
    FHost.reset();
    Root()->Dispose();
    if (const auto cache = FileSystemManager()->GetContextedCache()) cache->PathInfoObsoleteHandler("model://");
    qputenv("XDG_CONFIG_HOME", FOldConfig);
  }
  static std::shared_ptr<TModelFileSystem> Root() {
    return std::dynamic_pointer_cast<TModelFileSystem>(FileSystemManager()->GetFileSystemByPrefix("model://"));
  }
  // Replaces the whole configuration with one endpoint and returns its host; an empty AStore means
  // FStore. It may be called repeatedly in a test, which the loops use to get a fresh host after
  // rewriting a model file.
  std::shared_ptr<TModelHost> Connect(const QString& APostfix = "%s", const QString& AUser = "anna",
                                      const QString& AStore = QString()) {
    const QString file = Root()->GetOptionsFileName();
    QDir().mkpath(QFileInfo(file).path());
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The three values go in with a single call of arg, which does not search inserted text for
    // further place markers, so percent signs in the postfix reach the file as they are.
    f.write(QStringLiteral("[EndPoints]\nM=M\n[EndPoint/M]\nName=x\nBackStoreURL=%1\nPerUserBackStorePostfix=%2\n"
                           "Username=%3\n")
                .arg(AStore.isEmpty() ? FStore : AStore, APostfix, AUser)
                .toUtf8());
    // Closed by hand because Personalize reads the file next; the destructor would flush it only
    // when this method returns.
    f.close();
    Root()->Personalize();
    FHost = std::dynamic_pointer_cast<TModelHost>(Root()->GetHosts()->Hosts.at(0));
    return FHost;
  }
  // ARel is relative to FStore, and its folder must exist already, since QFile creates none. Old
  // content is cut off, and the text is on disk once f is destroyed on return. A failed ASSERT
  // leaves this method, not the calling test.
  void Write(const QString& ARel, const QByteArray& AText) {
    QFile f(FStore + "/" + ARel);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(AText);
  }
  // Sorting makes the result independent of listing order. It compares character codes, so
  // capitals come first: "Inner" stands before "blob.bin" in the expected lists.
  static QStringList Names(const ICommonContainerFSItemPtr& AContainer) {
    TUTF8NamedInterfaceList list;
    AContainer->FillItemsByMask(QString(), QString(), false, list, nullptr, true);
    QStringList names;
    for (int i = 0; i < list.GetCount(); ++i) names << list.GetItem(i);
    names.sort();
    return names;
  }
  // Collects blocks of up to 4096 bytes until a read brings none. A short block does not end the
  // loop, and got is zeroed on each pass so that an old count is never taken for new data.
  static QByteArray ReadAll(const IStreamPtr& AStream) {
    QByteArray result;
    char buffer[4096];
    for (;;) {
      quint32 got = 0;
      AStream->Read(buffer, sizeof(buffer), &got);
      if (got == 0) break;
      result.append(buffer, int(got));
    }
    return result;
  }
  // Takes a path within the host, with its leading slash. The result is null when there is no such
  // item or the item is not a file.
  ICommonFileFSItemPtr File(const QString& ARel) { return Supports<ICommonFileFSItem>(FHost->GetItemByRelativeName(ARel)); }

  QTemporaryDir FConfig, FWork;
  QByteArray FOldConfig;
  QString FStore;
  std::shared_ptr<TModelHost> FHost;
};

// The mixed spellings are deliberate: "Item" and "item", "url" and "Data" must all be understood,
// while the element Other yields no item although it has a FileName.
const char* kLinks =
    "<links>"
    "<Item FileName=\"first.url\" ItemType=\"url\" UpdateDate=\"2012.03.04 05:06:07\"><Link>http://a.example/</Link></Item>"
    "<item FileName=\"blob.bin\" ItemType=\"Data\" UpdateDate=\"2012.03.04 05:06:07\" FileSize=\"3\"><Data>AQID</Data></item>"
    "<Other FileName=\"ignored\"/>"
    "</links>";

// A postfix is either empty, which leaves the store itself as the root, or a pattern with exactly
// one %s, where %% stands for a plain percent sign: "%%%s" with user "c" gives "%c". A second %s,
// another conversion such as %d, or text without %s is refused, and so are user names that would
// step out of their folder, like ".." or "a/b".
TEST_F(ModelFileSystemTest, UserRootFollowsTheCheckedPattern) {
  const struct {
    const char* postfix;
    const char* user;
    const char* root;  // empty: refused
  } cases[] = {{"%s", "anna", "/srv/models/anna"}, {"", "anna", "/srv/models/"},       {"u-%s", "bo", "/srv/models/u-bo"},
               {"%s%s", "anna", ""},               {"%d", "anna", ""},                 {"static", "anna", ""},
               {"%s", "..", ""},                   {"%s", "a/b", ""},                  {"%%%s", "c", "/srv/models/%c"}};
  for (const auto& c : cases) {
    // Connect succeeds even with a bad pattern; the refusal comes from GetUserRoot, so only that
    // call is expected to throw.
    auto host = Connect(c.postfix, c.user, "/srv/models");
    if (*c.root)
      EXPECT_EQ(host->GetUserRoot(), QString::fromUtf8(c.root)) << c.postfix << " " << c.user;
    else
      EXPECT_THROW(host->GetUserRoot(), EModelError) << c.postfix << " " << c.user;
  }
}

TEST_F(ModelFileSystemTest, BackStoreFoldersAndModelItemsMakeTheTree) {
  Write("anna/Docs/links.xml", kLinks);
  Connect();
  EXPECT_EQ(Names(FHost), QStringList{"Docs"});
  const auto docs = Supports<ICommonContainerFSItem>(FHost->GetItemByShortName("Docs"));
  ASSERT_TRUE(docs);
  EXPECT_EQ(Names(docs), (QStringList{"Inner", "blob.bin", "first.url"}));
  const auto first = Supports<ICommonFileFSItem>(docs->GetItemByShortName("first.url"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->GetFullName(), "model://x/Docs/first.url");
  // The date reads year, month, day, and is taken as GMT with no shift to local time.
  EXPECT_EQ(Supports<ICommonFSElement>(first)->GetUpdateDateTimeGMT(), EncodeDateTime(2012, 3, 4, 5, 6, 7, 0));
}

// The type word is matched without regard to case, and an UpdateDate that is no date, here "x",
// does not stop an item from being listed or opened.
TEST_F(ModelFileSystemTest, ItemTypesOpenAsShortcutDataOrHttp) {
  TQuillmereTestPeer peer;
  ASSERT_TRUE(peer.Started());
  QFile served(peer.StorePath("f.bin"));
  ASSERT_TRUE(served.open(QIODevice::WriteOnly));
  served.write(QByteArray(1000, 'h'));
  // The content must be on disk before the peer is asked for it.
  served.close();
  Write("anna/Docs/t.xml",
        ("<m>"
         "<Item FileName=\"s.url\" ItemType=\"URL\" UpdateDate=\"2012.03.04 05:06:07\"><Link>http://a.example/x</Link></Item>"
         "<Item FileName=\"e.bin\" ItemType=\"Data\" UpdateDate=\"x\"><Data></Data></Item>"
         "<Item FileName=\"d.bin\" ItemType=\"data\" UpdateDate=\"x\"><Data>aGVsbG8=</Data></Item>"
         "<Item FileName=\"h.bin\" ItemType=\"File\" UpdateDate=\"x\"><Link>" +
         peer.Url("/raw/f.bin") +
         "</Link></Item>"
         "<Item FileName=\"s.bin\" ItemType=\"File\" UpdateDate=\"x\" FileSize=\"5\"><Link>https://a.example/f</Link></Item>"
         "</m>")
            .toUtf8());
  Connect();
  const QByteArray shortcut = "[InternetShortcut]\r\nURL=http://a.example/x\r\n";
  EXPECT_EQ(ReadAll(File("/Docs/s.url")->GetStream(false)), shortcut);
  // The size is that of the generated shortcut text, not of the link: 20 bytes for the header line
  // and 24 for the URL line, 44 in all.
  EXPECT_EQ(File("/Docs/s.url")->GetSize(), shortcut.size());
  EXPECT_EQ(ReadAll(File("/Docs/e.bin")->GetStream(false)), QByteArray());
  EXPECT_EQ(ReadAll(File("/Docs/d.bin")->GetStream(false)), "hello");
  // h.bin lists no FileSize, so the 1000 has to come from the server.
  EXPECT_EQ(File("/Docs/h.bin")->GetSize(), 1000);
  EXPECT_EQ(ReadAll(File("/Docs/h.bin")->GetStream(false)), QByteArray(1000, 'h'));
  // Two different refusals share one message: an https link cannot be opened at all, while d.bin,
  // readable a few lines above, is refused only when the argument is true.
  EXPECT_EQ(ErrorMessage([&] { File("/Docs/s.bin")->GetStream(false); }), "Not implemented yet");
  EXPECT_EQ(ErrorMessage([&] { File("/Docs/d.bin")->GetStream(true); }), "Not implemented yet");
}

// A name with a slash or a ".." could lead out of its folder. Such items are dropped one by one,
// and the listing goes on to ok.url.
TEST_F(ModelFileSystemTest, HostileFileNamesAreSkipped) {
  Write("anna/Docs/h.xml",
        "<m><Item FileName=\"../up.url\" ItemType=\"URL\" UpdateDate=\"x\"><Link>l</Link></Item>"
        "<Item FileName=\"a/b\" ItemType=\"URL\" UpdateDate=\"x\"><Link>l</Link></Item>"
        "<Item FileName=\"..\" ItemType=\"URL\" UpdateDate=\"x\"><Link>l</Link></Item>"
        "<Item FileName=\"ok.url\" ItemType=\"URL\" UpdateDate=\"x\"><Link>l</Link></Item></m>");
  Connect();
  EXPECT_EQ(Names(Supports<ICommonContainerFSItem>(FHost->GetItemByShortName("Docs"))), (QStringList{"Inner", "ok.url"}));
}

// Unlike a hostile name, a structural fault fails the whole listing: a missing FileName, a missing
// ItemType, a URL item without a Link, or XML that breaks off.
TEST_F(ModelFileSystemTest, BrokenModelFilesFailTheListing) {
  for (const char* text : {"<m><Item ItemType=\"URL\" UpdateDate=\"x\"><Link>l</Link></Item></m>",
                           "<m><Item FileName=\"a\" UpdateDate=\"x\"><Link>l</Link></Item></m>",
                           "<m><Item FileName=\"a\" ItemType=\"URL\" UpdateDate=\"x\"/></m>", "<m><Item"}) {
    Write("anna/Docs/b.xml", text);
    Connect();
    TUTF8NamedInterfaceList list;
    EXPECT_THROW(FHost->FillFolderItemsByMask("/Docs", "", "", false, list, nullptr, true, nullptr), EModelError) << text;
  }
}

TEST_F(ModelFileSystemTest, ListingsOfMissingOrFilePathsRaiseOnlyWhenAsked) {
  Write("anna/Docs/links.xml", kLinks);
  Connect();
  TUTF8NamedInterfaceList list;
  EXPECT_EQ(ErrorMessage([&] { FHost->FillFolderItemsByMask("/None", "", "", false, list, nullptr, true, nullptr); }),
            "/None not found");
  // links.xml does exist in the back store, so the message differs from the one for a missing
  // path.
  EXPECT_EQ(ErrorMessage([&] { FHost->FillFolderItemsByMask("/Docs/links.xml", "", "", false, list, nullptr, true, nullptr); }),
            "/Docs/links.xml is not container");
  FHost->FillFolderItemsByMask("/None", "", "", false, list, nullptr, false, nullptr);
  // The same list went through all three calls, so this also shows that the two failing ones added
  // nothing.
  EXPECT_EQ(list.GetCount(), 0);
}

TEST_F(ModelFileSystemTest, LookupFindsModelItemsByExactNameIgnoringCase) {
  Write("anna/Docs/links.xml", kLinks);
  Connect();
  EXPECT_TRUE(File("/Docs/first.url"));
  EXPECT_TRUE(File("/Docs/FIRST.URL"));
  EXPECT_EQ(FHost->GetItemByRelativeName("/Docs/fi*"), nullptr) << "a mask is no name";
  EXPECT_EQ(FHost->GetItemByRelativeName("/Docs/none"), nullptr);
  EXPECT_TRUE(Supports<ICommonFolderFSItem>(FHost->GetItemByRelativeName("/Docs/Inner")));
  // An empty path names the host itself, the same object and not a copy. The cast goes by way of
  // ICustomRemoteHost because, with several interface bases, the route can decide which address is
  // compared.
  EXPECT_EQ(FHost->GetItemByRelativeName(""), std::static_pointer_cast<ICommonFSItem>(std::static_pointer_cast<ICustomRemoteHost>(FHost)));
  EXPECT_TRUE(FileSystemManager()->GetItemByFullName("model://x/Docs/blob.bin"));
}

// A name is looked up as it is, never as a mask: brackets, semicolons and blanks at
// either end are characters of the name like any other.
TEST_F(ModelFileSystemTest, NamesWithMaskCharactersAndEdgeBlanksAreFoundAndRead) {
  // Read as a mask, "x[1].txt" would match "x1.txt" and miss itself, and a trimmed " lead.txt"
  // would no longer equal its own name.
  const QStringList names{"Report [final].pdf", "x[1].txt", "semi;colon.txt", " lead.txt", "trail. ", "a*b.txt",
                          "q?x.txt"};
  QByteArray model = "<m>";
  // Each item holds its own index as text, so a lookup that lands on a wrong item shows in the
  // bytes: names[2] must read back as "2".
  for (int i = 0; i < names.size(); ++i)
    model += "<Item FileName=\"" + names[i].toHtmlEscaped().toUtf8() + "\" ItemType=\"Data\" UpdateDate=\"x\"><Data>" +
             QByteArray::number(i).toBase64() + "</Data></Item>";
  Write("anna/Docs/names.xml", model + "</m>");
  Connect();
  for (int i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i].toStdString());
    const auto managed =
        Supports<ICommonFileFSItem>(FileSystemManager()->GetItemByFullName("model://x/Docs/" + names[i]));
    ASSERT_TRUE(managed);
    EXPECT_EQ(managed->GetShortName(), names[i]);
    EXPECT_EQ(ReadAll(managed->GetStream(false)), QByteArray::number(i));
  }
}

// Data that is not Base64 is refused with the reason, never copied as a few bytes of
// garbage; Base64 broken over lines as XML text often is stays data.
TEST_F(ModelFileSystemTest, DataThatIsNotBase64IsRefused) {
  Write("anna/Docs/d.xml",
        "<m><Item FileName=\"bad.bin\" ItemType=\"Data\" UpdateDate=\"x\"><Data>!!!notbase64***</Data></Item>"
        "<Item FileName=\"lines.bin\" ItemType=\"Data\" UpdateDate=\"x\"><Data>aGVs\n  bG8=\n</Data></Item></m>");
  Connect();
  // The refusal comes when the item is opened, not when the folder is read, so lines.bin from the
  // same model file stays usable.
  EXPECT_EQ(ErrorMessage([&] { File("/Docs/bad.bin")->GetStream(false); }),
            "The data of the model item bad.bin is not Base64");
  EXPECT_EQ(ReadAll(File("/Docs/lines.bin")->GetStream(false)), "hello");
}

// Back stores tell names apart by case: each name gives its own item's bytes, and a
// name that matches only without case stands in for one item, never for one of two.
TEST_F(ModelFileSystemTest, AnExactNameWinsAndCaseIsIgnoredOnlyWhenUnambiguous) {
  Write("anna/Docs/main.xml",
        "<m><Item FileName=\"hello.txt\" ItemType=\"Data\" UpdateDate=\"x\"><Data>aGVsbG8gd29ybGQ=</Data></Item>"
        "<Item FileName=\"only.txt\" ItemType=\"Data\" UpdateDate=\"x\"><Data>b25seQ==</Data></Item></m>");
  // The second spelling sits in another model file, so the rule has to hold across all the models
  // of a folder. "Hello.txt" then fits two items without case and equals neither, which gives no
  // item, while "ONLY.TXT" fits just one.
  Write("anna/Docs/extra.xml",
        "<m><Item FileName=\"HELLO.TXT\" ItemType=\"Data\" UpdateDate=\"x\"><Data>SEVMTE8=</Data></Item></m>");
  Connect();
  const struct {
    const char* Path;
    const char* Bytes;  // null: no item
  } cases[] = {{"/Docs/hello.txt", "hello world"}, {"/Docs/HELLO.TXT", "HELLO"},
               {"/Docs/Hello.txt", nullptr},       {"/Docs/ONLY.TXT", "only"}};
  for (const auto& c : cases) {
    const auto file = File(QString::fromUtf8(c.Path));
    // The same path is also looked up through the manager, which must agree with the host on both
    // hits and misses.
    const auto managed = Supports<ICommonFileFSItem>(FileSystemManager()->GetItemByFullName(
        QStringLiteral("model://x") + QString::fromUtf8(c.Path)));
    if (!c.Bytes) {
      EXPECT_FALSE(file) << c.Path;
      EXPECT_FALSE(managed) << c.Path;
      continue;
    }
    ASSERT_TRUE(file && managed) << c.Path;
    EXPECT_EQ(ReadAll(file->GetStream(false)), QByteArray(c.Bytes)) << c.Path;
    EXPECT_EQ(ReadAll(managed->GetStream(false)), QByteArray(c.Bytes)) << c.Path;
  }
  EXPECT_EQ(Names(Supports<ICommonContainerFSItem>(FHost->GetItemByShortName("Docs"))),
            (QStringList{"HELLO.TXT", "Inner", "hello.txt", "only.txt"}));
}

// A back-store file that is no model is known by its first bytes, and one too large
// by its size: neither is read whole.
TEST_F(ModelFileSystemTest, NonXmlOrHugeBackStoreFilesAreRefusedUnread) {
  // A Size of 0 leaves the file as written. The last case begins like XML, so that only its size,
  // one byte over the limit, can refuse it. The second literal is split because "\x7f" would
  // otherwise take the E as another hex digit, and its length of 6 counts the bytes after the
  // split is joined.
  const struct {
    QByteArray Head;
    qint64 Size;
    const char* Message;
  } cases[] = {{"plain notes, not a model", 0, "does not begin as an XML document"},
               {QByteArray("\x7f" "ELF\x02\x01", 6), 0, "does not begin as an XML document"},
               {"<m>", kMaxModelFileSize + 1, "too large for a model file"}};
  for (const auto& c : cases) {
    Write("anna/Docs/b.xml", c.Head);
    if (c.Size) ASSERT_TRUE(QFile::resize(FStore + "/anna/Docs/b.xml", c.Size));  // sparse
    Connect();
    TUTF8NamedInterfaceList list;
    const QString message =
        ErrorMessage([&] { FHost->FillFolderItemsByMask("/Docs", "", "", false, list, nullptr, true, nullptr); });
    EXPECT_TRUE(message.contains(QLatin1String(c.Message))) << message.toStdString();
  }
  // A model after a byte-order mark and blank lines is a model.
  Write("anna/Docs/b.xml", "\xEF\xBB\xBF\r\n  <m><Item FileName=\"a.url\" ItemType=\"URL\" UpdateDate=\"x\"><Link>l</Link></Item></m>");
  Connect();
  EXPECT_TRUE(File("/Docs/a.url"));
}

// A File item whose resource is empty has the size 0; one whose server cannot be
// reached fails when it is opened, and its folder still lists every item.
TEST_F(ModelFileSystemTest, AnEmptyOrUnreachableFileItemFailsAlone) {
  TQuillmereTestPeer peer;
  ASSERT_TRUE(peer.Started());
  QFile empty(peer.StorePath("empty.bin"));
  ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
  empty.close();
  Write("anna/Docs/t.xml",
        ("<m><Item FileName=\"empty.bin\" ItemType=\"File\" UpdateDate=\"x\"><Link>" + peer.Url("/raw/empty.bin") +
         "</Link></Item>"
         "<Item FileName=\"gone.bin\" ItemType=\"File\" UpdateDate=\"x\"><Link>http://127.0.0.1:1/gone.bin</Link></Item>"
         "<Item FileName=\"fine.url\" ItemType=\"URL\" UpdateDate=\"x\"><Link>l</Link></Item></m>")
            .toUtf8());
  Connect();
  // gone.bin is listed although nothing answers at its address: listing does not depend on
  // reaching the server.
  EXPECT_EQ(Names(Supports<ICommonContainerFSItem>(FHost->GetItemByShortName("Docs"))),
            (QStringList{"Inner", "empty.bin", "fine.url", "gone.bin"}));
  // No FileSize is given, so this 0 is the server's answer and must not be mistaken for an unknown
  // size.
  EXPECT_EQ(File("/Docs/empty.bin")->GetSize(), 0);
  EXPECT_EQ(ReadAll(File("/Docs/empty.bin")->GetStream(false)), QByteArray());
  EXPECT_THROW(File("/Docs/gone.bin")->GetStream(false), EHttpError);
  EXPECT_EQ(ReadAll(File("/Docs/fine.url")->GetStream(false)), "[InternetShortcut]\r\nURL=l\r\n");
}

TEST_F(ModelFileSystemTest, TheTreeIsReadOnly) {
  Write("anna/Docs/links.xml", kLinks);
  Connect();
  const auto docs = Supports<ICommonFolderFSItem>(FHost->GetItemByRelativeName("/Docs"));
  ASSERT_TRUE(docs);
  const auto element = Supports<ICommonFSElement>(docs);
  // Six changes go to the folder and its element, the last to an item inside a model file, which
  // has no back-store file of its own to delete.
  const std::function<void()> changes[] = {
      [&] { docs->CreateFolderByShortName("n"); }, [&] { docs->CreateFileStreamByShortName("n"); },
      [&] { docs->SetLastDateTimeGMTOfItem("n", 1); }, [&] { element->Delete(); },
      [&] { element->Rename("n"); }, [&] { element->SetFlags(1, 0); },
      [&] { Supports<ICommonFSElement>(File("/Docs/first.url"))->Delete(); }};
  for (const auto& change : changes) EXPECT_EQ(ErrorMessage(change), "Not implemented yet");
  // The error alone would not prove that nothing happened, so the disk is checked too: the
  // deletions left the model file, and neither creation left an "n".
  EXPECT_TRUE(QFileInfo::exists(FStore + "/anna/Docs/links.xml"));
  EXPECT_FALSE(QFileInfo::exists(FStore + "/anna/Docs/n"));
}

}  // namespace
