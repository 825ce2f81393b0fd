// What every file system that stores data keeps under pressure: an encrypting filter
// over its streams keeps every byte through random writes, seeks past the end and
// size changes; a folder may be listed while another thread fills it; links in a
// listed folder lead where they point. Storage on the local disk also keeps entries it
// cannot stat and other spellings of an encrypted folder from losing data or leaking
// plain text. A case the storage cannot take (the target says what it lacks) is
// skipped with that reason.
#include <gtest/gtest.h>

#include "fixtures/BadFsMount.h"
#include "foundation/options/IniTools.h"
#include "foundation/rtl/PathCodec.h"
#include "vfs/conformance/ConformanceTarget.h"
#include "vfs/core/FileSystemManager.h"
#include "vfs/filters/blowfish/CryptoFilterStream.h"
#include "vfs/support/VfsTestSupport.h"

#include <QDir>
#include <QUrl>

#include <map>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/mount.h>
#include <random>
#include <thread>
#include <unistd.h>

namespace {

// The filters file from the text; every other settings file (a remote file system's
// hosts) from its file as usual.
class TSettingsText : public TCountedInterfacedObject, public IConfigurationFileManager {
 public:
  explicit TSettingsText(const QString& text) : FText(text) {}
  ICommonOptionsPtr LoadConfig(const QString& fileName) override {
    auto options = std::make_shared<TINIOptions>();
    // Matched by its ending, so the directory in front of the name does not matter.
    if (fileName.endsWith(QStringLiteral("FileSystemFilters.ini"))) {
      options->SetText(FText);
    } else {
      options->SetFileName(fileName);
      options->Load();
    }
    return options;
  }
  // Saving does nothing, so settings changed during a test reach no file through this object.
  void SaveConfig(const ICommonOptionsPtr&) override {}

 private:
  QString FText;
};

// Builds a chain of three sections: the list names the entry Secret, its path section ties the
// folder to the type Crypt, and the type section gives the filter class and password. The folder
// goes in as it is, so it must not contain a line break.
QString EncryptingSettings(const QString& folder, const QString& listLine = QStringLiteral("Secret=1"),
                           const QString& className = QStringLiteral("TBlowfishCryptoFilterStream")) {
  return "[Filters/List]\n" + listLine + "\n[Filters/Paths/Secret]\nPath=" + folder +
         "\nTypes=Crypt\n[Filters/Types/Crypt]\nType=" + className + "\nPassword=pass phrase\n";
}

// Repeatable test bytes. The term i >> 7 makes blocks differ that would otherwise repeat every 256
// bytes: with seed 1, byte 0 is 17, byte 256 is 19 and byte 4096 is 49, so a block stored in the
// wrong place shows up in a comparison.
QByteArray Pattern(int length, int seed) {
  QByteArray data(length, '\0');
  for (int i = 0; i < length; ++i) data[i] = static_cast<char>((i * 131 + seed * 17 + (i >> 7)) & 0xFF);
  return data;
}

// The target need not exist, since a link stores just its text. A failed assertion leaves this
// helper only, and the calling test goes on.
void Symlink(const QString& target, const QString& link) {
  ASSERT_EQ(::symlink(PathCodec::Encode(target).constData(), PathCodec::Encode(link).constData()), 0);
}

// Each test gets its own target and folder, switches encryption on and off with UseSettings and
// compares what the file system returns with what is stored. Filter settings live in the manager
// and not in the fixture, so they have to be cleared after each test.
class FSStorageSafety : public testing::TestWithParam<TConformanceParam> {
 protected:
  void SetUp() override {
    FManager = TestFileSystemManager();
    static std::once_flag once;
    // SetUp runs for each test but the filter classes are registered once per process, before any
    // settings can name them.
    std::call_once(once, [] { RegisterCryptoFilters(); });
    FTarget = GetParam().Make();
    FFolder = FTarget->ScratchFolder();
    // A fatal failure in SetUp keeps the test body from running, so the tests use FFolder without
    // checking it.
    ASSERT_TRUE(FFolder);
  }
  // Runs after a skipped or failed test too, so no test leaves its filters to the next.
  void TearDown() override { UseSettings(QString()); }

  // The text is installed just for the Personalize call, which must therefore stand between the
  // two setters. The tests rely on new settings also reaching folder items they already hold, such
  // as FFolder.
  void UseSettings(const QString& text) {
    FManager->SetConfigurationFileManager(std::make_shared<TSettingsText>(text));
    FManager->Personalize();
    FManager->SetConfigurationFileManager(nullptr);
  }

  // The stream, or nil when the file system refuses (by nil or by raising).
  IStreamPtr TryCreate(const ICommonFolderFSItemPtr& folder, const QString& name, QString* error = nullptr) {
    // A refusal by nil leaves error untouched, so callers check its text only where the target is
    // expected to raise.
    try {
      return folder->CreateFileStreamByShortName(name);
    } catch (const Exception& e) {
      if (error) *error = e.Message();
      return nullptr;
    }
  }

  // What comes back depends on the settings in force: plain text while the filter is configured,
  // the stored bytes once it is not. A missing file is recorded as a failure and reads as empty.
  QByteArray ReadFile(const ICommonFolderFSItemPtr& folder, const QString& name) {
    const auto file = Supports<ICommonFileFSItem>(folder->GetItemByShortName(name));
    EXPECT_TRUE(file) << name.toStdString();
    return file ? ReadAll(file->GetStream(false)) : QByteArray();
  }

  IFileSystemManagerPtr FManager;
  // Declared before FFolder and so destroyed after it: the folder item is released before the
  // target gives up its storage.
  std::unique_ptr<TConformanceTarget> FTarget;
  ICommonFolderFSItemPtr FFolder;
};

// The stream must take all bytes in one call; a short write counts as a failure. The position is
// left behind the last byte written.
void WriteAt(const IStreamPtr& stream, qint64 position, const QByteArray& data) {
  ASSERT_EQ(stream->Seek(position, STREAM_SEEK_SET, nullptr), S_OK);
  quint32 written = 0;
  ASSERT_EQ(stream->Write(data.constData(), data.size(), &written), S_OK);
  ASSERT_EQ(written, static_cast<quint32>(data.size()));
}

// Seeking past the end must succeed, and the result is cut to the bytes that arrived. Since got
// starts at zero, a failed read that leaves it alone yields an empty array.
QByteArray ReadAt(const IStreamPtr& stream, qint64 position, int count) {
  EXPECT_EQ(stream->Seek(position, STREAM_SEEK_SET, nullptr), S_OK);
  QByteArray data(count, '\0');
  quint32 got = 0;
  stream->Read(data.data(), count, &got);  // a read that meets the end may answer a failure
  data.truncate(got);
  return data;
}

// Moves the stream to its end, so callers have to seek before they next read or write.
qint64 SizeOf(const IStreamPtr& stream) {
  quint64 size = 0;
  EXPECT_EQ(stream->Seek(0, STREAM_SEEK_END, &size), S_OK);
  return static_cast<qint64>(size);
}

// Applies the same random operations to the encrypted stream and to shadow, a plain array that
// holds the expected content, and compares the two as it goes.
TEST_P(FSStorageSafety, AnEncryptedFolderKeepsEveryByteThroughRandomWritesSeeksAndSizes) {
  if (!FTarget->FiltersStreams()) GTEST_SKIP() << "its streams pass no stream filters";
  if (!FTarget->RandomAccessStreams()) GTEST_SKIP() << "its streams are written from start to end";
  // Must come before the file is created, because the stream gets its filter when it is opened.
  UseSettings(EncryptingSettings(FFolder->GetFullName()));
  // The fixed seed makes a failing step come back on the next run of the same build.
  std::mt19937 random(39);
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  IStreamPtr writer = FFolder->CreateFileStreamByShortName(QStringLiteral("model.bin"));
  ASSERT_TRUE(writer);
  QByteArray shadow;
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE(step);
    // Lands within nine bytes of a multiple of 4096, where partly covered blocks are likeliest to
    // go wrong: 2 and -3 give 8189. With 0 and -5 the sum is negative, and the next line lifts it
    // to 0.
    const int edge = pick(0, 4) * 4096 + pick(-9, 9);
    const int position = std::max(0, pick(0, 1) ? edge : pick(0, 5 * 4096));
    // A third of the lengths are tiny. The others can span several blocks: 7000 bytes from 4090
    // end at 11090 and cross both 4096 and 8192.
    const int length = pick(0, 2) == 0 ? pick(1, 9) : pick(1, 7000);
    switch (pick(0, 6)) {
      case 0:
      case 1:
      case 2: {
        const QByteArray data = Pattern(length, step);
        WriteAt(writer, position, data);
        // The write may start past the end, and the gap must then read as zeros. With 100 bytes
        // present, 5 bytes at 4090 make the size 4095 and leave zeros from 100 to 4089.
        if (shadow.size() < position + length) shadow.resize(position + length, '\0');
        shadow.replace(position, length, data);
        break;
      }
      case 3:
        // The call to mid stops at the end of shadow, so a read across the end must come back
        // short: at size 5000, asking for 100 bytes at 4990 gives 10.
        ASSERT_EQ(ReadAt(writer, position, length), shadow.mid(position, length));
        break;
      case 4:  // a read past the end changes nothing
        // Position 0 reads exactly at the end, which must be as empty as any place beyond it.
        ASSERT_EQ(ReadAt(writer, shadow.size() + position, length), QByteArray());
        ASSERT_EQ(ReadAt(writer, position, length), shadow.mid(position, length));
        break;
      case 5:
        // Shrinks or grows the file depending on the position drawn; bytes gained by growing must
        // read as zeros.
        ASSERT_EQ(writer->SetSize(position), S_OK);
        shadow.resize(position, '\0');
        break;
      default:  // a seek past the end, then a write there: the gap reads as zeros
        // The seek alone must not change the size. With size 100 and length 5 the z lands at
        // offset 105, after five zeros, and the size becomes 106.
        ASSERT_EQ(writer->Seek(shadow.size() + length, STREAM_SEEK_SET, nullptr), S_OK);
        WriteAt(writer, shadow.size() + length, "z");
        shadow.resize(shadow.size() + length, '\0');
        shadow.append('z');
        break;
    }
    // Checked after each step, so the trace names the operation that first got the size wrong.
    ASSERT_EQ(SizeOf(writer), shadow.size());
  }
  // The comparison of the stored bytes at the end needs a full first block to mean anything.
  ASSERT_GT(shadow.size(), 4096);
  // Asks for ten bytes more than expected, so surplus bytes at the end would show.
  EXPECT_EQ(ReadAt(writer, 0, shadow.size() + 10), shadow);
  // The writer is released first, so that the content is read back through a newly opened stream.
  writer.reset();
  {
    const auto file = Supports<ICommonFileFSItem>(FFolder->GetItemByShortName(QStringLiteral("model.bin")));
    ASSERT_TRUE(file);
    const IStreamPtr reader = file->GetStream(false);
    // The read past the end comes first, to show that it does not spoil the full read after it.
    EXPECT_EQ(ReadAt(reader, shadow.size() + 5000, 10), QByteArray());
    EXPECT_EQ(ReadAt(reader, 0, shadow.size() + 10), shadow);
  }
  // Stored enciphered: without the filter the bytes are others, of the same length.
  UseSettings(QString());
  const QByteArray stored = ReadFile(FFolder, QStringLiteral("model.bin"));
  EXPECT_EQ(stored.size(), shadow.size());
  EXPECT_NE(stored.left(4096), shadow.left(4096));
}

TEST_P(FSStorageSafety, AnEncryptedFolderKeepsAFileWrittenFromStartToEnd) {
  if (!FTarget->FiltersStreams()) GTEST_SKIP() << "its streams pass no stream filters";
  UseSettings(EncryptingSettings(FFolder->GetFullName()));
  // Pieces as a copy writes them: whole cipher units (a piece that starts inside one
  // rewrites it, which a stream written from start to end cannot), then an uneven rest.
  QByteArray plain;
  {
    const IStreamPtr writer = FFolder->CreateFileStreamByShortName(QStringLiteral("serial.bin"));
    ASSERT_TRUE(writer);
    int seed = 0;
    // The first five lengths are multiples of 4096 and add up to 90112, so the uneven 70001 starts
    // on a unit border and has to stay last. The empty piece checks that writing nothing succeeds
    // and reports 0.
    for (int length : {4096, 0, 65536, 8192, 12288, 70001}) {
      const QByteArray piece = Pattern(length, ++seed);
      quint32 written = 0;
      ASSERT_EQ(writer->Write(piece.constData(), piece.size(), &written), S_OK);
      ASSERT_EQ(written, static_cast<quint32>(piece.size()));
      plain += piece;
    }
    // The last point at which the stream can report a failure, as its release at the end of the
    // block answers nothing.
    EXPECT_EQ(writer->Commit(STGC_DEFAULT), S_OK);
  }
  {
    const auto file = Supports<ICommonFileFSItem>(FFolder->GetItemByShortName(QStringLiteral("serial.bin")));
    ASSERT_TRUE(file);
    const IStreamPtr reader = file->GetStream(false);
    ASSERT_TRUE(reader);
    QByteArray back;
    // Lengths of 1, 4, 13, 40 and so on make the reads start at 0, 1, 5 and 18, well inside a
    // cipher unit. The extra 1 in the condition keeps the loop reading after the expected size is
    // reached, so surplus bytes are noticed.
    for (int length = 1; back.size() < plain.size() + 1; length = length * 3 + 1) {
      QByteArray piece(length, '\0');
      quint32 got = 0;
      reader->Read(piece.data(), length, &got);
      if (got == 0) break;
      back += piece.left(got);
    }
    EXPECT_EQ(back.size(), plain.size());
    // Compared inside EXPECT_TRUE so that a failure does not print both arrays of 160113 bytes.
    EXPECT_TRUE(back == plain);
  }
  UseSettings(QString());
  const QByteArray stored = ReadFile(FFolder, QStringLiteral("serial.bin"));
  EXPECT_EQ(stored.size(), plain.size());
  EXPECT_NE(stored.left(4096), plain.left(4096));
}

// A filter that is configured but unknown must stop the file from being written, not let the data
// through in plain form.
TEST_P(FSStorageSafety, AConfiguredFilterThatCannotBeBuiltRefusesTheWrite) {
  if (!FTarget->FiltersStreams()) GTEST_SKIP() << "its streams pass no stream filters";
  // A list line without a value names its entry as well.
  UseSettings(EncryptingSettings(FFolder->GetFullName(), QStringLiteral("Secret="), QStringLiteral("TNoSuchFilter")));
  QString error;
  const IStreamPtr stream = TryCreate(FFolder, QStringLiteral("f.txt"), &error);
  EXPECT_FALSE(stream);
  if (!FTarget->CreateStreamFailsNil()) {
    // The message names the type section, Crypt, and not the class that could not be found.
    EXPECT_EQ(error, QStringLiteral("Filter name Crypt not found"));
  }
  UseSettings(QString());
  // The refused call may or may not leave a file behind; if it does, the file must be empty.
  if (const auto file = Supports<ICommonFileFSItem>(FFolder->GetItemByShortName(QStringLiteral("f.txt")))) {
    EXPECT_EQ(file->GetSize(), 0);  // nothing plain was written
  }
}

// One thread creates files through FFolder while the test's own thread lists the same folder item
// without any lock between them.
TEST_P(FSStorageSafety, AFolderListsWhileAnotherThreadFillsIt) {
  const int kFiles = FTarget->ConcurrentFiles();
  std::atomic<bool> done{false};
  std::thread filler([&] {
    for (int i = 0; i < kFiles; ++i) {
      // A file that could not be created is passed over here and shows up in the final count.
      const IStreamPtr stream = FFolder->CreateFileStreamByShortName(QStringLiteral("f%1").arg(i));
      if (stream) WriteAll(stream, QByteArray::number(i));
    }
    done = true;
  });
  int listings = 0;
  int last = 0;
  // The second condition guarantees one listing even if the filler finishes before the loop
  // starts.
  while (!done || listings == 0) {
    TUTF8NamedInterfaceList list;
    FFolder->FillItemsByMask(QString(), QString(), false, list, nullptr, true);
    // No file is deleted meanwhile, so a count that falls means a listing lost an entry it had
    // already shown.
    EXPECT_GE(list.GetCount(), last);
    last = list.GetCount();
    for (const auto& [name, item] : Entries(list)) ASSERT_TRUE(name.startsWith(u'f') && item) << name.toStdString();
    ++listings;
  }
  // After the join no file is still being created, so the next listing must be complete.
  filler.join();
  TUTF8NamedInterfaceList list;
  FFolder->FillItemsByMask(QString(), QString(), false, list, nullptr, true);
  EXPECT_EQ(list.GetCount(), kFiles);
  // The last file created must also hold its content: with 1500 files, f1499 reads "1499".
  EXPECT_EQ(ReadFile(FFolder, QStringLiteral("f%1").arg(kFiles - 1)), QByteArray::number(kFiles - 1));
}

// In the storage's folder: "linkdir" to a folder holding "inside", "linkfile" to a
// file holding "keep" and "dangling" to nothing, all leading to the sibling folder the
// answer names.
QString MakeLinks(const QString& root) {
  // A sibling of the listed folder, so its contents do not turn up in the listing, and the callers
  // have to delete it themselves.
  const QString outside = root + QStringLiteral("-outside");
  EXPECT_TRUE(QDir().mkpath(outside + QStringLiteral("/real")));
  WriteLocalFile(outside + QStringLiteral("/real/inside"), "in");
  WriteLocalFile(outside + QStringLiteral("/precious"), "keep");
  Symlink(outside + QStringLiteral("/real"), root + QStringLiteral("/linkdir"));
  Symlink(outside + QStringLiteral("/precious"), root + QStringLiteral("/linkfile"));
  // This target is never created, so finding it later proves that a write went through the link.
  Symlink(outside + QStringLiteral("/created-through-link"), root + QStringLiteral("/dangling"));
  return outside;
}

TEST_P(FSStorageSafety, LinksInAListedFolderLeadWhereTheyPoint) {
  const QString root = FTarget->LinkFolder();
  if (root.isEmpty()) GTEST_SKIP() << "the storage lists no symbolic links";
  const QString outside = MakeLinks(root);

  TUTF8NamedInterfaceList list;
  FFolder->FillItemsByMask(QString(), QString(), false, list, nullptr, true);
  // Indexing the map with an absent name adds a nil item. The checks for "dangling" therefore use
  // count first, while the other two names are caught by the assertions that follow.
  std::map<QString, ICommonFSItemPtr> items;
  for (const auto& [name, item] : Entries(list)) items[name] = item;
  // The local disk lists every entry; a server that cannot describe a dangling link may
  // leave it out, but never calls it a folder.
  if (!FTarget->LocalPath().isEmpty()) {
    EXPECT_TRUE(items.count(QStringLiteral("dangling")));
  }
  if (items.count(QStringLiteral("dangling"))) {
    EXPECT_FALSE(Supports<ICommonContainerFSItem>(items[QStringLiteral("dangling")]));
  }
  const auto linkdir = Supports<ICommonContainerFSItem>(items[QStringLiteral("linkdir")]);
  ASSERT_TRUE(linkdir);
  TUTF8NamedInterfaceList inner;
  linkdir->FillItemsByMask(QString(), QString(), false, inner, nullptr, true);
  EXPECT_EQ(Names(inner), QStringList{QStringLiteral("inside")});
  const auto linkfile = Supports<ICommonFileFSItem>(items[QStringLiteral("linkfile")]);
  ASSERT_TRUE(linkfile);
  // Four bytes is the size of "keep", so the item reports the file the link leads to and not the
  // link itself.
  EXPECT_EQ(linkfile->GetSize(), 4);
  EXPECT_EQ(ReadAll(linkfile->GetStream(false)), "keep");
  QDir(outside).removeRecursively();
}

TEST_P(FSStorageSafety, ANewFileIsNeverWrittenThroughALink) {
  const QString root = FTarget->LinkFolder();
  if (root.isEmpty()) GTEST_SKIP() << "the storage lists no symbolic links";
  if (!FTarget->CreateRefusesLinks()) GTEST_SKIP() << "whether a new file follows a link is the server's to decide";
  const QString outside = MakeLinks(root);
  // The two names cover both kinds of harm: "dangling" would create a file outside the folder, and
  // "linkfile" would overwrite one.
  for (const char* name : {"dangling", "linkfile"}) {
    SCOPED_TRACE(name);
    QString error;
    EXPECT_FALSE(TryCreate(FFolder, QString::fromUtf8(name), &error));
    if (!FTarget->CreateStreamFailsNil()) {
      EXPECT_TRUE(error.contains(QStringLiteral("symbolic link"))) << error.toStdString();
    }
  }
  // Both checks look at the disk directly and not through the file system under test.
  EXPECT_FALSE(LocalExists(outside + QStringLiteral("/created-through-link")));
  EXPECT_EQ(ReadLocalFile(outside + QStringLiteral("/precious")), "keep");
  QDir(outside).removeRecursively();
}

TEST_P(FSStorageSafety, AnEntryWhoseAttributesCannotBeReadIsListedAndFailsToOpen) {
  if (FTarget->LocalPath().isEmpty()) GTEST_SKIP() << "not on the local disk";
  SF_REQUIRE_FUSE();
  // The mount lies outside the scratch folder, which is why the folder item comes from
  // LocalFolder. Being declared first, it outlives the items and the list taken from it.
  BadFsMount fs("file good.txt 10\nfile bad.txt 10 stat=EIO\n");
  const ICommonFolderFSItemPtr folder = FTarget->LocalFolder(fs.MountPoint());
  ASSERT_TRUE(folder);
  TUTF8NamedInterfaceList list;
  folder->FillItemsByMask(QString(), QString(), false, list, nullptr, true);
  const QStringList names = Names(list);
  EXPECT_TRUE(names.contains(QStringLiteral("good.txt")));
  // One unreadable entry must neither vanish from the listing nor take the readable one with it.
  ASSERT_TRUE(names.contains(QStringLiteral("bad.txt")));
  const int at = list.IndexOf(QStringLiteral("bad.txt"));
  const auto listed = Supports<ICommonFileFSItem>(list.GetInterface(at));
  ASSERT_TRUE(listed);
  // Unknown, never an empty file: no size, or the reason it cannot be read.
  try {
    // A size of 0 fails the test, because a caller would take the entry for an empty file and
    // could lose its data.
    EXPECT_LT(listed->GetSize(), 0);
  } catch (const Exception& e) {
    EXPECT_TRUE(e.Message().contains(QStringLiteral("Input/output error"))) << e.Message().toStdString();
  }
  try {
    const IStreamPtr stream = listed->GetStream(false);
    EXPECT_FALSE(stream);
  } catch (const Exception& e) {
    EXPECT_TRUE(e.Message().contains(QStringLiteral("Input/output error"))) << e.Message().toStdString();
  }
}

// The filter is configured for the real path only. The folder is then opened through a link, a
// file URL and a URL of the link, and each way must still encrypt.
TEST_P(FSStorageSafety, AnEncryptedFolderReachedByAnotherSpellingStillEnciphers) {
  const QString root = FTarget->LocalPath();
  if (root.isEmpty()) GTEST_SKIP() << "no links or file URLs lead into this storage";
  // The space becomes %20 in the encoded URLs, so the manager has to decode a name before it can
  // match the configured path.
  const QString secret = root + QStringLiteral("/Sec ret");
  ASSERT_TRUE(QDir().mkpath(secret));
  Symlink(secret, root + QStringLiteral("/alias"));
  UseSettings(EncryptingSettings(secret, QStringLiteral("Secret=")));
  const QString url = QUrl::fromLocalFile(root + QStringLiteral("/alias")).toString(QUrl::FullyEncoded);
  struct Case {
    QString folder;
    QString file;
  };
  const Case cases[] = {{root + QStringLiteral("/alias"), QStringLiteral("via-link")},
                        {QUrl::fromLocalFile(secret).toString(QUrl::FullyEncoded), QStringLiteral("via-url")},
                        {url, QStringLiteral("via-url-and-link")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.toStdString());
    EXPECT_TRUE(FManager->HasStreamFilterChainAtOrBelow(c.folder));
    const auto folder = Supports<ICommonFolderFSItem>(FManager->FindItemByFullName(c.folder));
    ASSERT_TRUE(folder);
    // The stream is a temporary that ends with this statement, so it is released before the next
    // lines read the file.
    WriteAll(folder->CreateFileStreamByShortName(c.file), "top secret text");
    EXPECT_NE(ReadLocalFile(secret + u'/' + c.file), "top secret text");
    EXPECT_EQ(ReadFile(folder, c.file), "top secret text");
  }
  // A file named by its URL, escapes and all, is the same file.
  const QString fileUrl = QUrl::fromLocalFile(secret + QStringLiteral("/via-link")).toString(QUrl::FullyEncoded);
  const auto byUrl = Supports<ICommonFileFSItem>(FManager->FindItemByFullName(fileUrl));
  ASSERT_TRUE(byUrl);
  EXPECT_EQ(ReadAll(byUrl->GetStream(false)), "top secret text");
  // A path outside the encrypted folder must answer false, or the checks in the loop would prove
  // little.
  EXPECT_FALSE(FManager->HasStreamFilterChainAtOrBelow(root + QStringLiteral("-elsewhere")));
}

// Writes through an odd spelling and reads through the canonical name, first with the filter and
// then without, so a spelling that slips past the filter is caught from both sides.
TEST_P(FSStorageSafety, AnEncryptedFolderNamedWithDotsOrDoubledSeparatorsStillEnciphers) {
  if (!FTarget->FiltersStreams()) GTEST_SKIP() << "its streams pass no stream filters";
  const QString name = QStringLiteral("Sec ret");
  ASSERT_TRUE(FFolder->CreateFolderByShortName(name));
  const QString top = FFolder->GetFullName();
  const QString sep(FTarget->FileSystem()->GetSeparator());
  const QString canonical = top + sep + name;
  // With a slash as separator and T for the top folder these are T/./Sec ret, T//Sec ret,
  // T/gone/../Sec ret and T/Sec ret/. No folder "gone" is created, so a file system that walks
  // each step may find nothing there.
  const QStringList spellings = {top + sep + "." + sep + name, top + sep + sep + name,
                                 top + sep + "gone" + sep + ".." + sep + name, canonical + sep};
  UseSettings(EncryptingSettings(canonical));
  int serial = 0;
  for (const QString& spelling : spellings) {
    SCOPED_TRACE(spelling.toStdString());
    // A spelling may name nothing; one that names the folder gets its filters.
    const auto folder = Supports<ICommonFolderFSItem>(FManager->FindItemByFullName(spelling));
    if (!folder) continue;
    const QString file = QStringLiteral("f%1").arg(++serial);
    WriteAll(folder->CreateFileStreamByShortName(file), "top secret text");
    const auto inCanonical = Supports<ICommonFolderFSItem>(FManager->FindItemByFullName(canonical));
    ASSERT_TRUE(inCanonical);
    EXPECT_EQ(ReadFile(inCanonical, file), "top secret text");
    // The filter is taken off to see the stored bytes and must be put back before the next
    // spelling is tried.
    UseSettings(QString());
    EXPECT_NE(ReadFile(Supports<ICommonFolderFSItem>(FManager->FindItemByFullName(canonical)), file),
              "top secret text");
    UseSettings(EncryptingSettings(canonical));
  }
}

// A bind mount shows the same directory under a second path with no link to resolve, so comparing
// names, even after following links, cannot tell that both are one folder.
TEST_P(FSStorageSafety, AnEncryptedFolderReachedThroughABindMountStillEnciphers) {
  const QString root = FTarget->LocalPath();
  if (root.isEmpty()) GTEST_SKIP() << "not on the local disk";
  if (::geteuid() != 0) GTEST_SKIP() << "a bind mount needs the administrator";
  const QString secret = root + QStringLiteral("/Secret");
  const QString bound = root + QStringLiteral("/bound");
  ASSERT_TRUE(QDir().mkpath(secret));
  ASSERT_TRUE(QDir().mkpath(bound));
  // Even the administrator may be refused a mount, for example inside a container, so this skips
  // the test and does not fail it.
  if (::mount(PathCodec::Encode(secret).constData(), PathCodec::Encode(bound).constData(), nullptr, MS_BIND,
              nullptr) != 0)
    GTEST_SKIP() << "bind mount refused: " << std::strerror(errno);
  // Unmounts on every way out of the test, a failed assertion included, and before the target is
  // destroyed, so that removing the scratch folder does not reach the directory through the mount.
  // MNT_DETACH lets this succeed even while something there is still open.
  struct TUnmount {
    QByteArray Path;
    ~TUnmount() { ::umount2(Path.constData(), MNT_DETACH); }
  } unmount{PathCodec::Encode(bound)};
  UseSettings(EncryptingSettings(secret));
  EXPECT_TRUE(FManager->HasStreamFilterChainAtOrBelow(bound));
  const auto folder = Supports<ICommonFolderFSItem>(FManager->FindItemByFullName(bound));
  ASSERT_TRUE(folder);
  WriteAll(folder->CreateFileStreamByShortName(QStringLiteral("via-bind")), "top secret text");
  // The text has 15 characters: encryption must keep the length and change the content.
  EXPECT_EQ(ReadLocalFile(secret + QStringLiteral("/via-bind")).size(), 15);
  EXPECT_NE(ReadLocalFile(secret + QStringLiteral("/via-bind")), "top secret text");
  EXPECT_EQ(ReadFile(folder, QStringLiteral("via-bind")), "top secret text");
}

// Goes by StoresData alone, so a target with StorageConformance false still runs these cases,
// while the Null target is left out.
std::vector<TConformanceParam> StorageTargets() {
  std::vector<TConformanceParam> result;
  for (const TConformanceParam& target : ConformanceTargets())
    if (target.StoresData) result.push_back(target);
  return result;
}

// GoogleTest calls the generator when it is initialised in main, after static initialisation, so
// targets registered in other source files are already in the list. The target's name becomes part
// of the test name and must therefore be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(FileSystems, FSStorageSafety, testing::ValuesIn(StorageTargets()), ConformanceParamName);

}  // namespace
