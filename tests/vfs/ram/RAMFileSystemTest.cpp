// The RAM file system beyond the shared contracts: its name rules, its own stream
// and folder answers, ownership after Dispose, and names that must stay unique.
#include <gtest/gtest.h>

#include "vfs/ram/RAMFileSystem.h"
#include "vfs/support/VfsTestSupport.h"
#include "vfs/util/RangeError.h"

namespace {

class RAMFileSystemTest : public testing::Test {
 protected:
  void SetUp() override {
    FFileSystem = TRAMFileSystem::Create();
    FLocal = Supports<ICommonFolderFSItem>(FFileSystem->GetItemByFullName("ram://Local"));
    // A fatal failure here makes gtest skip the test body, so the tests can use FLocal without
    // testing it again.
    ASSERT_TRUE(FLocal);
  }
  // The item is looked up by name after the write, so callers get what the folder itself answers.
  // If the name is taken, the old file is overwritten from byte 0 and not emptied first: shorter
  // data would leave the old tail in place.
  ICommonFSItemPtr Make(const ICommonFolderFSItemPtr& folder, const QString& name, const QByteArray& data) {
    WriteAll(folder->CreateFileStreamByShortName(name), data);
    return folder->GetItemByShortName(name);
  }
  // Each call asks for a new stream, so reading starts at 0 wherever other streams stand. The item
  // must be a file, as the result of Supports is used untested.
  QByteArray Contents(const ICommonFSItemPtr& item) { return ReadAll(Supports<ICommonFileFSItem>(item)->GetStream(false)); }

  std::shared_ptr<TRAMFileSystem> FFileSystem;
  ICommonFolderFSItemPtr FLocal;
};

TEST_F(RAMFileSystemTest, FullNamesResolveWithACaseBlindPrefixAndExactNames) {
  ASSERT_TRUE(FLocal->CreateFolderByShortName("sub"));
  Make(Supports<ICommonFolderFSItem>(FLocal->GetItemByShortName("sub")), "f.txt", "x");
  struct Case {
    const char* name;
    const char* found;  // nullptr: nil
  };
  const Case cases[] = {
      {"ram://Local", "ram://Local"},
      {"RAM://Local/", "ram://Local"},
      {"ram://Local/sub/f.txt", "ram://Local/sub/f.txt"},
      {"ram://Local/sub/f.txt/more", nullptr},
      {"ram://local", nullptr},
      {"ram://", nullptr},
      {"ram://Other", nullptr},
      {"ram://Local//sub", "ram://Local/sub"},
      {"file:///Local", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ICommonFSItemPtr item = FFileSystem->GetItemByFullName(QString::fromUtf8(c.name));
    if (!c.found) {
      EXPECT_EQ(item, nullptr);
      continue;
    }
    ASSERT_TRUE(item);
    EXPECT_EQ(item->GetFullName(), QString::fromUtf8(c.found));
  }
  // An empty short name answers the folder itself. The two pointers have different interface
  // types, so their identities are compared.
  EXPECT_EQ(Identity(FLocal->GetItemByShortName(QString())), Identity(FLocal));
  EXPECT_EQ(FFileSystem->GetFullName(), QStringLiteral("RAM"));
}

TEST_F(RAMFileSystemTest, FoldersAreCreatedOnceAndNeverOverAFile) {
  EXPECT_TRUE(FLocal->CreateFolderByShortName("a"));
  // True means the folder is there, not that this call made it: the listing below shows a single
  // "a".
  EXPECT_TRUE(FLocal->CreateFolderByShortName("a"));
  Make(FLocal, "file", "1");
  EXPECT_FALSE(FLocal->CreateFolderByShortName("file"));
  EXPECT_THROW(FLocal->CreateFolderByShortName("back\\slash"), EAssertionFailed);
  TUTF8NamedInterfaceList list;
  FLocal->FillItemsByMask(QString(), QString(), false, list, nullptr, false);
  EXPECT_EQ(Names(list), (QStringList{"a", "file"}));
  // EXPECT_THROW cannot see the message, so the exception is caught by hand, and ADD_FAILURE
  // covers the case where nothing is thrown.
  try {
    FLocal->CreateFileStreamByShortName("a");
    ADD_FAILURE() << "a folder is no file";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Not file"));
  }
  // Creating the stream of an existing file keeps its bytes and starts at 0.
  WriteAll(FLocal->CreateFileStreamByShortName("file"), "9");
  EXPECT_EQ(Contents(FLocal->GetItemByShortName("file")), "9");
}

TEST_F(RAMFileSystemTest, StreamsOfOneFileShareBytesButNotPositions) {
  const ICommonFSItemPtr item = Make(FLocal, "f", QByteArray());
  const auto file = Supports<ICommonFileFSItem>(item);
  const IStreamPtr writer = file->GetStream(true);
  WriteAll(writer, "0123456789");
  const IStreamPtr reader = file->GetStream(false);
  EXPECT_EQ(ReadAll(reader), "0123456789");

  quint64 position = 0;
  ASSERT_EQ(writer->Seek(100, STREAM_SEEK_SET, &position), S_OK);
  EXPECT_EQ(position, 100u);
  EXPECT_EQ(file->GetSize(), 10);  // as on a disk, looking past the end changes nothing
  char buffer[4] = {'x', 'x', 'x', 'x'};
  // The count starts at 9 and the buffer at 'x' so that the checks prove Read has set both.
  quint32 got = 9;
  EXPECT_EQ(writer->Read(buffer, 4, &got), S_OK);  // at the end: nothing, zeroed buffer
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(QByteArray(buffer, 4), QByteArray(4, '\0'));
  EXPECT_EQ(writer->Seek(-1, STREAM_SEEK_SET, &position), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(position, 100u);
  EXPECT_EQ(writer->CopyTo(reader, 1, nullptr, nullptr), E_FAIL);

  // 0x80000000 is 2147483648, one more than a signed 32-bit number can hold. Both calls must throw
  // and leave size and position as they were.
  EXPECT_THROW(writer->SetSize(0x80000000ull), ERangeError);
  EXPECT_THROW(writer->Seek(0x80000000ll, STREAM_SEEK_SET, nullptr), ERangeError);
  EXPECT_EQ(file->GetSize(), 10);
  // The refused calls left the writer at 100, so the result is 10 old bytes, 90 zeros and "!", 101
  // in all.
  WriteAll(writer, "!");  // a write past the end fills the gap with zeros
  EXPECT_EQ(ReadAll(file->GetStream(false)), QByteArray("0123456789") + QByteArray(90, '\0') + "!");
}

TEST_F(RAMFileSystemTest, RenamingAFolderRenamesEverythingBelow) {
  ASSERT_TRUE(FFileSystem->CreateFolderByRelativePath(FLocal, "a/b/c"));
  const auto b = Supports<ICommonFolderFSItem>(FFileSystem->GetItemByFullName("ram://Local/a/b"));
  const ICommonFSItemPtr file = Make(b, "f", "data");
  const auto c = FFileSystem->GetItemByFullName("ram://Local/a/b/c");
  // The items c and file were fetched before the rename and must still report the new path, so a
  // full name cannot be a copy fixed when the item was made.
  ASSERT_TRUE(Supports<ICommonFSElement>(FFileSystem->GetItemByFullName("ram://Local/a"))->Rename("z"));
  EXPECT_EQ(c->GetFullName(), QStringLiteral("ram://Local/z/b/c"));
  EXPECT_EQ(file->GetFullName(), QStringLiteral("ram://Local/z/b/f"));
  EXPECT_EQ(Contents(FFileSystem->GetItemByFullName("ram://Local/z/b/f")), "data");
  EXPECT_EQ(FFileSystem->GetItemByFullName("ram://Local/a/b"), nullptr);
}

TEST_F(RAMFileSystemTest, ARenameNeverTakesATakenNameSoADeleteNeverHitsAnotherFile) {
  const ICommonFSItemPtr a = Make(FLocal, "A", "data of A");
  const ICommonFSItemPtr b = Make(FLocal, "B", "data of B");
  // Had B become a second "A", a name would no longer tell the two files apart. A refused rename
  // returns false and B stays under its old name.
  EXPECT_FALSE(Supports<ICommonFSElement>(b)->Rename("A"));
  EXPECT_FALSE(Supports<ICommonFSElement>(b)->Rename("x/y"));
  ASSERT_TRUE(Supports<ICommonFSElement>(a)->Delete());
  EXPECT_EQ(Contents(FLocal->GetItemByShortName("B")), "data of B");
  EXPECT_EQ(FLocal->GetItemByShortName("A"), nullptr);
}

TEST_F(RAMFileSystemTest, ExcludeItemRemovesThatObjectEvenBesideANamesake) {
  const auto container = Supports<IRAMFSContainer>(FLocal);
  const ICommonFSItemPtr first = Make(FLocal, "same", "first");
  // A namesake added by hand, as AddItem does not test names.
  const auto second = std::make_shared<TRAMFSFile>(std::dynamic_pointer_cast<TRAMFSContainer>(FLocal), "same",
                                                   "same", 0, 0, 0, 0);
  container->AddItem(second);
  // Both items are called "same", so a removal by name could take the wrong one. The identity
  // check shows that the item passed in is the one that went.
  container->ExcludeItem(Supports<IRAMFSItem>(first));
  TUTF8NamedInterfaceList list;
  FLocal->FillItemsByMask(QString(), QString(), false, list, nullptr, false);
  ASSERT_EQ(list.GetCount(), 1);
  EXPECT_EQ(Identity(list.GetInterface(0)), Identity(second));
}

TEST_F(RAMFileSystemTest, RelativeFolderPathsStopAtFilesAndStayInsideTheFolder) {
  Make(FLocal, "file", "1");
  // A full name is accepted when it lies below the given folder, and the missing "p" is made on
  // the way to "q".
  EXPECT_TRUE(FFileSystem->CreateFolderByRelativePath(FLocal, "ram://Local/p/q"));
  EXPECT_TRUE(Supports<ICommonFolderFSItem>(FFileSystem->GetItemByFullName("ram://Local/p/q")));
  EXPECT_FALSE(FFileSystem->CreateFolderByRelativePath(FLocal, "file/x"));
  EXPECT_FALSE(FFileSystem->CreateFolderByRelativePath(FLocal, ""));
  const auto p = Supports<ICommonFolderFSItem>(FFileSystem->GetItemByFullName("ram://Local/p"));
  // The target lies beside "p", not below it. That raises an assertion, while a path blocked by a
  // file or an empty path just returns false.
  EXPECT_THROW(FFileSystem->CreateFolderByRelativePath(p, "ram://Local/other"), EAssertionFailed);
  EXPECT_THROW(FFileSystem->CreateFolderByRelativePath(nullptr, "x"), EAssertionFailed);
}

TEST_F(RAMFileSystemTest, ListingTestsContainersAlwaysAndFilesOnlyWhenAsked) {
  ASSERT_TRUE(FLocal->CreateFolderByShortName("sub"));
  Make(FLocal, "a.txt", "a");
  Make(FLocal, "b.doc", "b");
  TUTF8NamedInterfaceList list;
  FLocal->FillItemsByMask("*.txt", QString(), false, list, nullptr, false);
  // "sub" fails the mask and is left out, but "b.doc" stays, because this call does not ask for
  // files to be tested.
  EXPECT_EQ(Names(list), (QStringList{"a.txt", "b.doc"}));
}

TEST_F(RAMFileSystemTest, ColumnsAndTheirErrors) {
  ASSERT_TRUE(FLocal->CreateFolderByShortName("dir"));
  const ICommonFSItemPtr small = Make(FLocal, "s.txt", "1");
  const ICommonFSItemPtr big = Make(FLocal, "b.bin", "12345");
  const ICommonFSItemPtr dir = FLocal->GetItemByShortName("dir");
  const auto columns = Supports<ICommonFSColumnData>(FLocal);
  ASSERT_EQ(columns->GetColumnCount(), 4);
  EXPECT_EQ(columns->GetColumnByIndex(3)->GetTitle(), QStringLiteral("Size"));
  EXPECT_EQ(columns->GetColumnByIndex(3)->GetAlign(), kColumnAlignCenter);
  EXPECT_EQ(columns->GetColumnValueByIndex(2, small), QStringLiteral(".txt"));
  EXPECT_EQ(columns->GetColumnValueByIndex(3, big), QStringLiteral("5"));
  EXPECT_EQ(columns->GetColumnValueByIndex(3, dir), QString());
  EXPECT_FALSE(columns->GetColumnValueByIndex(1, small).isEmpty());
  EXPECT_LT(columns->CompareItemsByColumIndex(3, small, big), 0);
  EXPECT_GT(columns->CompareItemsByColumIndex(3, small, dir), 0);  // a file sorts after a folder
  EXPECT_EQ(columns->CompareItemsByColumIndex(3, dir, dir), 0);
  // Column 0 orders by name, so "s.txt" comes after "b.bin", the reverse of the order by size
  // above.
  EXPECT_GT(columns->CompareItemsByColumIndex(0, small, big), 0);
  // The valid indexes are 0 to 3, so -1 and 4 are the nearest bad ones on either side.
  for (const qint32 bad : {-1, 4}) {
    EXPECT_THROW(columns->GetColumnByIndex(bad), ECheckError);
    EXPECT_THROW(columns->GetColumnValueByIndex(bad, small), ECheckError);
    EXPECT_THROW(columns->CompareItemsByColumIndex(bad, small, big), ECheckError);
  }
}

TEST_F(RAMFileSystemTest, ChildrenKeptAfterDisposeSeeNoParent) {
  ASSERT_TRUE(FLocal->CreateFolderByShortName("sub"));
  const auto sub = Supports<ICommonFolderFSItem>(FLocal->GetItemByShortName("sub"));
  const ICommonFSItemPtr file = Make(sub, "f", "data");
  // A weak pointer watches the folder without keeping it alive. The test's own reference must go
  // too, or expired() would stay false after Dispose.
  const std::weak_ptr<ICommonFolderFSItem> local = FLocal;
  FLocal.reset();
  FFileSystem->Dispose();
  EXPECT_EQ(FFileSystem->GetItemByFullName("ram://Local"), nullptr);
  EXPECT_TRUE(local.expired());
  const auto child = Supports<ICommonFSChild>(file);
  EXPECT_TRUE(child->GetParent());  // "sub" is still held here
  // Children do not own their parent: "sub" outlives "Local" and then answers null for it, and
  // null for the file system too, although the fixture still holds that object.
  EXPECT_EQ(Supports<ICommonFSChild>(sub)->GetParent(), nullptr);
  EXPECT_EQ(Supports<ICommonFSChild>(sub)->GetFileSystem(), nullptr);
  EXPECT_EQ(Contents(file), "data");
}

}  // namespace
