// The contracts every file system keeps, whatever it stores: routing by prefix,
// separators, lookups, listings with masks and progress, create / rename / delete,
// streams, flags, times and the answers to bad requests.
#include <gtest/gtest.h>

#include "vfs/conformance/ConformanceTarget.h"
#include "vfs/support/VfsTestSupport.h"

#include <cerrno>

namespace {

// Runs one set of contract tests over each file system in the target list.
// RegisterConformanceTarget adds a parameter to that list, and SetUp calls the parameter's Make to
// get a target for the single test. The target hands over the file system and a scratch folder,
// and answers where file systems may rightly differ, so the cases branch on the target and not on
// a particular file system. FSConformance allows a missing scratch folder; FSStorageConformance
// requires one and does its work there, mostly writing with Create and reading back with Contents.
class FSConformance : public testing::TestWithParam<TConformanceParam> {
 protected:
  void SetUp() override {
    FManager = TestFileSystemManager();
    FTarget = GetParam().Make();
    FFileSystem = FTarget->FileSystem();
    ASSERT_TRUE(FFileSystem);
    FFolder = FTarget->ScratchFolder();
  }

  // Writes the data, commits, and looks the item up by name, so the caller gets what the folder
  // finds. The commit must come before the lookup, because the stream stays open until the helper
  // returns. A fatal assertion cannot be used in a function that returns a value, so a missing
  // stream is recorded and the lookup still takes place.
  ICommonFSItemPtr Create(const QString& name, const QByteArray& data) {
    const IStreamPtr stream = FFolder->CreateFileStreamByShortName(name);
    EXPECT_TRUE(stream);
    if (stream) {
      WriteAll(stream, data);
      EXPECT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
    }
    return FFolder->GetItemByShortName(name);
  }

  // Reads through the file interface. An item that is no file is recorded as a failure and gives
  // empty bytes, so the caller's comparison can still run.
  QByteArray Contents(const ICommonFSItemPtr& item) {
    const auto file = Supports<ICommonFileFSItem>(item);
    EXPECT_TRUE(file);
    return file ? ReadAll(file->GetStream(false)) : QByteArray();
  }

  IFileSystemManagerPtr FManager;
  // Declared before the file system and folder pointers, so those are released first when the
  // fixture is destroyed.
  std::unique_ptr<TConformanceTarget> FTarget;
  ICommonFileSystemPtr FFileSystem;
  ICommonFolderFSItemPtr FFolder;
};

// For file systems that store files and folders.
class FSStorageConformance : public FSConformance {
 protected:
  // A fatal failure in the base SetUp leaves only that function. The check here also catches this,
  // because FFolder is still null when the base stopped early.
  void SetUp() override {
    FSConformance::SetUp();
    ASSERT_TRUE(FFolder);
  }
};

TEST_P(FSConformance, SeparatorRules) {
  const QString sep(FFileSystem->GetSeparator());
  // An empty path stays empty; with a separator added it would turn into a different path.
  EXPECT_EQ(FFileSystem->AddSeparator(QString()), QString());
  EXPECT_EQ(FFileSystem->AddSeparator(QStringLiteral("a")), QStringLiteral("a") + sep);
  EXPECT_EQ(FFileSystem->AddSeparator(QStringLiteral("a") + sep), QStringLiteral("a") + sep);
  EXPECT_EQ(FFileSystem->ExcludeSeparator(QString()), QString());
  // Exactly one separator is taken off, so a path ending in two keeps one.
  EXPECT_EQ(FFileSystem->ExcludeSeparator(QStringLiteral("a") + sep + sep), QStringLiteral("a") + sep);
  EXPECT_EQ(FFileSystem->ExcludeSeparator(QStringLiteral("a")), QStringLiteral("a"));
  EXPECT_EQ(FFileSystem->JoinPath(QStringLiteral("a"), QStringLiteral("b")), QStringLiteral("a") + sep + "b");
}

TEST_P(FSConformance, ManagerRoutesItsNamesAndOnlyThose) {
  // These names carry the file system's prefix but name nothing. Routing must succeed on the
  // prefix alone, and the lookup must then answer null, not raise.
  for (const QString& name : FTarget->MissingClaimedNames()) {
    SCOPED_TRACE(name.toStdString());
    EXPECT_TRUE(FFileSystem->IsMyPrefix(name));
    EXPECT_EQ(Identity(FManager->GetFileSystemByPrefix(name)), Identity(FFileSystem));
    EXPECT_EQ(FManager->FindItemByFullName(name), nullptr);
    EXPECT_EQ(FFileSystem->GetItemByFullName(name), nullptr);
  }
  for (const QString& name : FTarget->ForeignNames()) {
    SCOPED_TRACE(name.toStdString());
    EXPECT_FALSE(FFileSystem->IsMyPrefix(name));
  }
  EXPECT_EQ(FManager->FindItemByFullName(QString()), nullptr);
  // The short name reaches the file system itself, in any case.
  EXPECT_EQ(Identity(FManager->GetItemByFullName(FFileSystem->GetShortName())), Identity(FFileSystem));
  EXPECT_EQ(Identity(FManager->GetItemByFullName(FFileSystem->GetShortName().toUpper())), Identity(FFileSystem));
  EXPECT_EQ(Identity(FManager->GetFileSystemByItem(FFileSystem)), Identity(FFileSystem));
  EXPECT_FALSE(FFileSystem->GetDescription().isEmpty());
}

TEST_P(FSConformance, OneObjectWhicheverInterfaceIsAsked) {
  // Pointers to different interfaces of one object may hold different addresses, so the
  // comparisons go through Identity and not through the pointers as they come.
  const IInterfacePtr asContainer = std::static_pointer_cast<IInterface>(Supports<ICommonContainerFSItem>(FFileSystem));
  const IInterfacePtr asItem = std::static_pointer_cast<IInterface>(Supports<ICommonFSItem>(FFileSystem));
  EXPECT_EQ(Identity(asContainer), Identity(FFileSystem));
  EXPECT_EQ(Identity(asItem), Identity(FFileSystem));
  // The rest needs a folder, which a file system that stores nothing may not have.
  if (!FFolder) return;
  EXPECT_TRUE(Supports<ICommonFSElement>(FFolder));
  EXPECT_TRUE(Supports<ICommonFSChild>(FFolder));
  EXPECT_EQ(Identity(Supports<ICommonContainerFSItem>(FFolder)), Identity(FFolder));
  EXPECT_EQ(Identity(Supports<ICommonFSItem>(FFolder)), Identity(FFolder));
  EXPECT_EQ(FFolder->GetShortName(), Supports<ICommonFSItem>(FFolder)->GetShortName());
}

TEST_P(FSConformance, AbsentNamesAreNilAndListingsNeverClearTheTarget) {
  EXPECT_EQ(FFileSystem->GetItemByShortName(QStringLiteral("no such name")), nullptr);
  TUTF8NamedInterfaceList list;
  // An entry put in beforehand, with a null item. Both listings must add behind it, so it is still
  // at index 0 afterwards.
  list.Add(QStringLiteral("kept"), nullptr);
  if (FFolder) {
    EXPECT_EQ(FFolder->GetItemByShortName(QStringLiteral("no such name")), nullptr);
    FFolder->FillItemsByMask(QString(), QString(), false, list, nullptr, false);
  }
  FFileSystem->FillItemsByMask(QString(), QString(), false, list, nullptr, false);
  ASSERT_GE(list.GetCount(), 1);
  EXPECT_EQ(list.GetItem(0), QStringLiteral("kept"));
}

TEST_P(FSStorageConformance, ListingAppliesMasksAndReportsEveryChild) {
  Create(QStringLiteral("a.txt"), "a");
  Create(QStringLiteral("b.bin"), "b");
  Create(QStringLiteral("Makefile"), "m");
  ASSERT_TRUE(FFolder->CreateFolderByShortName(QStringLiteral("sub")));

  // One mask request with two accepted answers. In expected, files always obey the masks and
  // folders do so only when maskContainers is set. In expectedContainersAlways it is the other way
  // round: folders always obey, and files only when the flag is set.
  struct Case {
    const char* include;
    const char* exclude;
    bool maskContainers;
    QStringList expected;
    QStringList expectedContainersAlways;
  };
  // Traced for the include mask *.txt with the flag off: by the first rule a.txt passes and sub is
  // let through unmasked; by the second sub fails the mask while all three files stay. With the
  // flag on, both rules leave a.txt alone. The mask *.* also takes names without a dot, such as
  // Makefile.
  const Case cases[] = {
      {"", "", false, {"Makefile", "a.txt", "b.bin", "sub"}, {"Makefile", "a.txt", "b.bin", "sub"}},
      {"*.txt", "", false, {"a.txt", "sub"}, {"Makefile", "a.txt", "b.bin"}},
      {"*.txt", "", true, {"a.txt"}, {"a.txt"}},
      {"", "*.bin", false, {"Makefile", "a.txt", "sub"}, {"Makefile", "a.txt", "b.bin", "sub"}},
      {"*.*", "", true, {"Makefile", "a.txt", "b.bin", "sub"}, {"Makefile", "a.txt", "b.bin", "sub"}},
      {"*.txt;*.bin", "b*", false, {"a.txt", "sub"}, {"Makefile", "a.txt", "b.bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.include) + " / " + c.exclude + (c.maskContainers ? " / containers" : ""));
    TUTF8NamedInterfaceList list;
    const auto progress = std::make_shared<TRecordingProgress>();
    FFolder->FillItemsByMask(QString::fromUtf8(c.include), QString::fromUtf8(c.exclude), c.maskContainers, list,
                             progress, false);
    QStringList names = Names(list);
    // The order of a listing is not part of the contract. Sorting goes by character code, which
    // puts Makefile before a.txt, as in the table.
    names.sort();
    EXPECT_EQ(names, FTarget->MasksContainersAlways() ? c.expectedContainersAlways : c.expected);
    // Every child is reported, passing or not, by a text ending in its name.
    EXPECT_EQ(progress->Texts.size(), 4);
    for (const QString& text : progress->Texts) EXPECT_TRUE(text.endsWith(u"a.txt") || text.endsWith(u"b.bin") ||
                                                            text.endsWith(u"Makefile") || text.endsWith(u"sub"));
  }
}

TEST_P(FSStorageConformance, ListedChildrenAreFoundAgainByShortAndFullName) {
  Create(QStringLiteral("file.dat"), "data");
  ASSERT_TRUE(FFolder->CreateFolderByShortName(QStringLiteral("folder")));
  TUTF8NamedInterfaceList list;
  FFolder->FillItemsByMask(QString(), QString(), false, list, nullptr, false);
  ASSERT_EQ(list.GetCount(), 2);
  for (const auto& [name, item] : Entries(list)) {
    SCOPED_TRACE(name.toStdString());
    ASSERT_TRUE(item);
    EXPECT_EQ(item->GetShortName(), name);
    EXPECT_EQ(item->GetFullName(), FFileSystem->JoinPath(FFolder->GetFullName(), name));
    const ICommonFSItemPtr byShort = FFolder->GetItemByShortName(name);
    ASSERT_TRUE(byShort);
    EXPECT_EQ(byShort->GetFullName(), item->GetFullName());
    const ICommonFSItemPtr byFull = FManager->GetItemByFullName(item->GetFullName());
    ASSERT_TRUE(byFull);
    EXPECT_EQ(byFull->GetFullName(), item->GetFullName());
    // Compares two truth values: the folder must offer the container interface and the file must
    // not.
    EXPECT_EQ(Supports<ICommonContainerFSItem>(byFull) != nullptr, name == u"folder");
    const auto child = Supports<ICommonFSChild>(item);
    ASSERT_TRUE(child);
    // The parent is compared by full name, so another object for the same folder is accepted; the
    // file system must be the very same object.
    EXPECT_EQ(child->GetParent()->GetFullName(), FFolder->GetFullName());
    EXPECT_EQ(Identity(child->GetFileSystem()), Identity(FFileSystem));
    EXPECT_TRUE(FFileSystem->IsMyItem(item));
  }
}

TEST_P(FSStorageConformance, StreamsReadWriteSeekSizeAndClone) {
  // 16 bytes repeated 300 times make 4800, so each group of 16 starts again at 0.
  const QByteArray data = QByteArray("0123456789abcdef").repeated(300);
  const ICommonFSItemPtr item = Create(QStringLiteral("stream.bin"), data);
  const auto file = Supports<ICommonFileFSItem>(item);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->GetSize(), data.size());
  EXPECT_EQ(Contents(item), data);

  IStreamPtr stream = file->GetStream(true);
  quint64 position = 0;
  // 16 before the end is 4784, where a group starts, so the next four bytes are 0123. That read
  // leaves the position at 4788, and skipping two gives 4790, which is the size less 10.
  ASSERT_EQ(stream->Seek(-16, STREAM_SEEK_END, &position), S_OK);
  EXPECT_EQ(position, static_cast<quint64>(data.size() - 16));
  char buffer[8] = {};
  quint32 got = 0;
  ASSERT_EQ(stream->Read(buffer, 4, &got), S_OK);
  EXPECT_EQ(QByteArray(buffer, 4), "0123");
  ASSERT_EQ(stream->Seek(2, STREAM_SEEK_CUR, &position), S_OK);
  EXPECT_EQ(position, static_cast<quint64>(data.size() - 10));
  ASSERT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
  // Overwrites the first two bytes in place; the cut to 100 then leaves XY followed by bytes 2 to
  // 99 of the original.
  WriteAll(stream, "XY");
  ASSERT_EQ(stream->SetSize(100), S_OK);
  STATSTG stat;
  // A target with minimal streams cannot answer Stat, so the new size is read from the file item
  // instead.
  if (FTarget->MinimalStreams()) {
    EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), E_FAIL);
    EXPECT_EQ(file->GetSize(), 100);
  } else {
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize, 100u);
    EXPECT_TRUE(stat.pwcsName.isEmpty());
  }
  EXPECT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
  stream.reset();  // a file being written may not be opened again

  const IStreamPtr reader = file->GetStream(false);
  // The clone is taken with the reader at 50. Reading the clone to its end must not move the
  // reader, which the last read checks.
  ASSERT_EQ(reader->Seek(50, STREAM_SEEK_SET, nullptr), S_OK);
  IStreamPtr clone;
  ASSERT_EQ(reader->Clone(&clone), S_OK);
  ASSERT_TRUE(clone);
  EXPECT_EQ(ReadAll(clone), "XY" + data.mid(2, 98));
  // Reading past the end gives what there was and a failure or S_FALSE, never S_OK.
  char tail[100];
  // Asks for 100 bytes at position 50 of 100, so 50 arrive. The result code is left open for
  // minimal streams, but the count must be right for all.
  const HRESULT hr = reader->Read(tail, sizeof tail, &got);
  if (!FTarget->MinimalStreams()) {
    EXPECT_NE(hr, S_OK);
  }
  EXPECT_EQ(got, 50u);
}

TEST_P(FSStorageConformance, RenameNeverReplacesAndDeleteRemoves) {
  const ICommonFSItemPtr a = Create(QStringLiteral("a"), "first");
  Create(QStringLiteral("b"), "second");
  const auto element = Supports<ICommonFSElement>(a);
  ASSERT_TRUE(element);
  // The target name is taken. Both files are read afterwards, since a refused rename must have
  // touched neither.
  EXPECT_FALSE(element->Rename(QStringLiteral("b")));
  EXPECT_EQ(Contents(FFolder->GetItemByShortName(QStringLiteral("b"))), "second");
  EXPECT_EQ(Contents(FFolder->GetItemByShortName(QStringLiteral("a"))), "first");
  // Empty, the two dot names and a name with a slash could not stand for a plain child of the
  // folder.
  for (const char* bad : {"", ".", "..", "x/y"}) EXPECT_FALSE(element->Rename(QString::fromUtf8(bad))) << bad;

  ASSERT_TRUE(element->Rename(QStringLiteral("c")));
  // The element follows its own rename, so the deletion below acts on c and needs no new lookup.
  EXPECT_EQ(element->GetShortName(), QStringLiteral("c"));
  EXPECT_EQ(FFolder->GetItemByShortName(QStringLiteral("a")), nullptr);
  EXPECT_EQ(Contents(FFolder->GetItemByShortName(QStringLiteral("c"))), "first");

  ASSERT_TRUE(element->Delete());
  EXPECT_TRUE(element->IsSuccessfullyDeleted());
  EXPECT_EQ(FFolder->GetItemByShortName(QStringLiteral("c")), nullptr);
  EXPECT_EQ(Contents(FFolder->GetItemByShortName(QStringLiteral("b"))), "second");
}

TEST_P(FSStorageConformance, FoldersCreateRenameAndRefuseToDieFull) {
  ASSERT_TRUE(FFolder->CreateFolderByShortName(QStringLiteral("d")));
  // Creating a folder that exists is either accepted or refused, depending on the target. A name
  // with a slash is refused by all, in the first kind by an exception if the target says so.
  if (FTarget->CreateFolderTakesExisting()) {
    EXPECT_TRUE(FFolder->CreateFolderByShortName(QStringLiteral("d")));
    if (FTarget->SeparatorNamesRaise())
      EXPECT_THROW(FFolder->CreateFolderByShortName(QStringLiteral("x/y")), EAssertionFailed);
    else
      EXPECT_FALSE(FFolder->CreateFolderByShortName(QStringLiteral("x/y")));
  } else {
    EXPECT_FALSE(FFolder->CreateFolderByShortName(QStringLiteral("d")));
    EXPECT_FALSE(FFolder->CreateFolderByShortName(QStringLiteral("x/y")));
  }
  const auto folder = Supports<ICommonFolderFSItem>(FFolder->GetItemByShortName(QStringLiteral("d")));
  ASSERT_TRUE(folder);
  ASSERT_TRUE(FFolder->CreateFolderByShortName(QStringLiteral("e")));
  const auto element = Supports<ICommonFSElement>(folder);
  ASSERT_TRUE(element);
  // Renaming onto an existing folder is refused just as for files, and neither merges the two nor
  // replaces e.
  EXPECT_FALSE(element->Rename(QStringLiteral("e")));
  EXPECT_TRUE(Supports<ICommonFolderFSItem>(FFolder->GetItemByShortName(QStringLiteral("e"))));

  // The stream is a temporary that ends with this statement, so the inner file is not held open by
  // the test when the folder is deleted or renamed.
  WriteAll(folder->CreateFileStreamByShortName(QStringLiteral("inner")), "kept");
  // A full folder either goes with its contents, so the inner file must be gone too, or stays
  // untouched. Only the second kind goes on to the rename.
  if (FTarget->DeletesFullFolders()) {
    EXPECT_TRUE(element->Delete());
    EXPECT_TRUE(element->IsSuccessfullyDeleted());
    EXPECT_EQ(FFolder->GetItemByShortName(QStringLiteral("d")), nullptr);
    EXPECT_EQ(FManager->GetItemByFullName(FFileSystem->JoinPath(element->GetFullName(), "inner")), nullptr);
    return;
  }
  EXPECT_FALSE(element->Delete());
  EXPECT_FALSE(element->IsSuccessfullyDeleted());
  ASSERT_TRUE(element->Rename(QStringLiteral("f")));
  // The path is built from the element after its rename, so the inner file must be reachable under
  // the new folder name.
  EXPECT_EQ(Contents(FManager->GetItemByFullName(FFileSystem->JoinPath(element->GetFullName(), "inner"))), "kept");
}

TEST_P(FSStorageConformance, ManagerCreatesFolderPaths) {
  const QString path = FFileSystem->JoinPath(FFileSystem->JoinPath(FFolder->GetFullName(), "x"), "y");
  // Neither x nor y exists yet, so both levels have to be made in one call.
  FManager->CreateFolder(path);
  EXPECT_TRUE(Supports<ICommonFolderFSItem>(FManager->GetItemByFullName(path)));
  FManager->CreateFolder(FFileSystem->AddSeparator(path));  // all there: nothing changes
  Create(QStringLiteral("plain"), "p");
  // plain is a file, so no folder can be made below it.
  const QString through = FFileSystem->JoinPath(FFileSystem->JoinPath(FFolder->GetFullName(), "plain"), "z");
  // Written out instead of EXPECT_THROW because the message is checked as well.
  try {
    FManager->CreateFolder(through);
    ADD_FAILURE() << "a file on the way must stop it";
  } catch (const Exception& e) {
    EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Not folder: "))) << e.Message().toStdString();
  }
}

TEST_P(FSStorageConformance, FlagsAndTimes) {
  const auto folderElement = Supports<ICommonFSElement>(FFolder);
  ASSERT_TRUE(folderElement);
  // Only the bits the target names are compared; further flags on the folder are allowed.
  EXPECT_EQ(folderElement->GetFlags() & FTarget->FolderFlags(), FTarget->FolderFlags());
  Create(QStringLiteral("t"), "t");
  const auto file = Supports<ICommonFSElement>(FFolder->GetItemByShortName(QStringLiteral("t")));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->SetFlags(0, 7), 0u);
  if (!FTarget->KeepsTimes()) return;
  const TDateTime when = EncodeDateTime(2011, 4, 5, 6, 7, 8, 900);
  ASSERT_TRUE(FFolder->SetLastDateTimeGMTOfItem(QStringLiteral("t"), when));
  // A missing name is answered with false, not with an exception.
  EXPECT_FALSE(FFolder->SetLastDateTimeGMTOfItem(QStringLiteral("missing"), when));
  // Looked up again after the change, so the time comes from the file system and not from what the
  // earlier object may remember.
  const auto fresh = Supports<ICommonFSElement>(FFolder->GetItemByShortName(QStringLiteral("t")));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->GetUpdateDateTimeGMT(), when);
  TDateTime creation = 0, access = 0, write = 0;
  fresh->GetGMTTimes(creation, access, write);
  EXPECT_EQ(write, when);
  // The local time depends on the zone of the machine, so it is only checked to be set.
  EXPECT_NE(fresh->GetUpdateDateTimeLocal(), 0);
}

TEST_P(FSStorageConformance, HardNamesListOpenRenameAndDelete) {
  const QStringList names = FTarget->HardNames();
  if (names.isEmpty()) GTEST_SKIP() << "no unusual names";
  for (const QString& name : names) {
    // Traced as hex, because these names may hold characters that do not print.
    SCOPED_TRACE(name.toUtf8().toHex().toStdString());
    // Each file contains its own name, so opening the wrong one would show in the contents.
    const ICommonFSItemPtr item = Create(name, name.toUtf8());
    ASSERT_TRUE(item);
    TUTF8NamedInterfaceList list;
    FFolder->FillItemsByMask(QString(), QString(), false, list, nullptr, false);
    EXPECT_TRUE(Names(list).contains(name));
    EXPECT_EQ(Contents(item), name.toUtf8());
    const auto element = Supports<ICommonFSElement>(item);
    ASSERT_TRUE(element);
    // The suffix keeps the unusual part in the new name, so renaming is tested with such a name on
    // both sides.
    ASSERT_TRUE(element->Rename(name + QStringLiteral(".r")));
    EXPECT_EQ(Contents(FFolder->GetItemByShortName(name + QStringLiteral(".r"))), name.toUtf8());
    EXPECT_TRUE(element->Delete());
    EXPECT_EQ(FFolder->GetItemByShortName(name + QStringLiteral(".r")), nullptr);
  }
}

TEST_P(FSStorageConformance, TooLongNamesAreRefusedCleanly) {
  const QString name = FTarget->TooLongName();
  if (name.isEmpty()) GTEST_SKIP() << "no length limit";
  EXPECT_FALSE(FFolder->CreateFolderByShortName(name));
  EXPECT_EQ(FFolder->GetItemByShortName(name), nullptr);
  // Targets differ in how a stream that cannot be created is answered: with null or with an
  // exception.
  if (FTarget->CreateStreamFailsNil())
    EXPECT_EQ(FFolder->CreateFileStreamByShortName(name), nullptr);
  else
    EXPECT_THROW(FFolder->CreateFileStreamByShortName(name), Exception);
  const ICommonFSItemPtr item = Create(QStringLiteral("short"), "s");
  // A refused rename must leave the file under its old name with its contents, which the next line
  // reads.
  EXPECT_FALSE(Supports<ICommonFSElement>(item)->Rename(name));
  EXPECT_EQ(Contents(FFolder->GetItemByShortName(QStringLiteral("short"))), "s");
}

TEST_P(FSStorageConformance, ProgressSinkMayStopAListing) {
  for (const char* name : {"p1", "p2", "p3"}) Create(QString::fromUtf8(name), name);
  TUTF8NamedInterfaceList list;
  // The sink lets one text pass and aborts at the second, so two of the three children are
  // recorded when the exception comes through.
  const auto progress = std::make_shared<TRecordingProgress>(1);
  EXPECT_THROW(FFolder->FillItemsByMask(QString(), QString(), false, list, progress, false), EUserAbort);
  EXPECT_EQ(progress->Texts.size(), 2);
  // The folder can be listed again at once: nothing was left held.
  TUTF8NamedInterfaceList again;
  FFolder->FillItemsByMask(QString(), QString(), false, again, nullptr, false);
  EXPECT_EQ(again.GetCount(), 3);
}

// Picks the targets for the storage suite. Both marks must be set, so a file system that stores
// data can still take part in the general suite alone.
std::vector<TConformanceParam> StorageTargets() {
  std::vector<TConformanceParam> result;
  for (const TConformanceParam& target : ConformanceTargets())
    if (target.StoresData && target.StorageConformance) result.push_back(target);
  return result;
}

// The list is read when GoogleTest registers its parameterised tests during initialisation, not
// when this line's static object is set up. Targets added by static initialisers in other sources
// are therefore included, but one added after InitGoogleTest is not.
INSTANTIATE_TEST_SUITE_P(FileSystems, FSConformance, testing::ValuesIn(ConformanceTargets()),
                         ConformanceParamName);
INSTANTIATE_TEST_SUITE_P(FileSystems, FSStorageConformance, testing::ValuesIn(StorageTargets()),
                         ConformanceParamName);

}  // namespace

// A static inside the function is created at the first call, so registrations from static
// initialisers work in whatever order the sources are initialised. The reference lets callers
// append to the one shared list.
std::vector<TConformanceParam>& ConformanceTargets() {
  static std::vector<TConformanceParam> targets;
  return targets;
}

// Returns the new number of targets, which is at least 1, so that a call can initialise a static
// variable and run before main.
int RegisterConformanceTarget(const TConformanceParam& target) {
  ConformanceTargets().push_back(target);
  return static_cast<int>(ConformanceTargets().size());
}
