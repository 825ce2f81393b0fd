// Items against the local peer: listings and their odd entries, hostile names, masks,
// item pages, lookups level by level, and the commands of folders and files.
#include "tests/remotefs/quillmere/QuillmereTestSupport.h"

#include "foundation/rtl/DateTime.h"
#include "foundation/text/LiteTools.h"

namespace {

using QuillmereItemsTest = QuillmereTest;

// Passes true as the last argument, so a listing that fails throws here instead of looking like an
// empty folder. Names are sorted so that the server's order does not matter, and folders pass
// whatever the mask unless AMaskContainers is set.
QStringList ListedNames(const ICommonContainerFSItemPtr& AContainer, const QString& AInclude = QString(),
                        bool AMaskContainers = false) {
  TUTF8NamedInterfaceList list;
  AContainer->FillItemsByMask(AInclude, QString(), AMaskContainers, list, nullptr, true);
  QStringList names;
  for (int i = 0; i < list.GetCount(); ++i) names << list.GetItem(i);
  names.sort();
  return names;
}

TEST_F(QuillmereItemsTest, ListingGivesFoldersAndFilesWithTheirProperties) {
  MakeFolder("docs/sub");
  Put("docs/a.txt", "12345");
  const auto docs = Supports<ICommonFolderFSItem>(Item("/docs"));
  ASSERT_TRUE(docs);
  EXPECT_EQ(docs->GetFullName(), Host()->GetFullName() + "/docs");
  EXPECT_EQ(ListedNames(docs), (QStringList{"a.txt", "sub"}));
  const auto file = Supports<ICommonFileFSItem>(docs->GetItemByShortName("a.txt"));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->GetSize(), 5);
  EXPECT_EQ(file->GetFullName(), Host()->GetFullName() + "/docs/a.txt");
  // A loose bound is enough: the file was just made, so a date that was not read or was misread as
  // an early one falls below it.
  EXPECT_GT(Supports<ICommonFSElement>(file)->GetUpdateDateTimeGMT(), EncodeDate(2020, 1, 1));
  EXPECT_TRUE(Supports<ICommonFolderFSItem>(docs->GetItemByShortName("sub")));
}

TEST_F(QuillmereItemsTest, OddClassesAreReadOrSkipped) {
  Put("x/f.bin", "1");
  MakeFolder("x/d");
  // The peer mixes in entries of unusual classes. The exact list shows that they neither add
  // names, hide the two real items nor fail the listing.
  Peer().SetModes({{"odd_classes", true}});
  const auto x = Supports<ICommonContainerFSItem>(Item("/x"));
  EXPECT_EQ(ListedNames(x), (QStringList{"d", "f.bin"}));
}

TEST_F(QuillmereItemsTest, EntriesWithHostileNamesAreSkipped) {
  Put("x/real.txt", "1");
  Peer().SetModes({{"hostile_names", true}});
  const auto x = Supports<ICommonContainerFSItem>(Item("/x"));
  // ListedNames asks for errors, so this also shows that a refused name is left out without
  // failing its neighbours.
  EXPECT_EQ(ListedNames(x), QStringList{"real.txt"});
}

TEST_F(QuillmereItemsTest, FileEntryWithoutTitleFailsTheListing) {
  Put("x/a.txt", "1");
  // The folder is looked up before the mode is set, so the error can come only from the listing.
  const auto x = Supports<ICommonContainerFSItem>(Item("/x"));
  Peer().SetModes({{"no_title", true}});
  try {
    ListedNames(x);
    FAIL() << "no error";
  } catch (const ECheckError& e) {
    EXPECT_EQ(e.Message(), "Title not found");
  }
}

TEST_F(QuillmereItemsTest, BadXmlListingIsEmptyWhenSilentAndAnErrorWhenAsked) {
  Put("x/a.txt", "1");
  // Looked up while pages are still well formed, because the item page would fail under bad_xml as
  // well.
  const auto x = Supports<ICommonContainerFSItem>(Item("/x"));
  Peer().SetModes({{"bad_xml", true}});
  TUTF8NamedInterfaceList silent;
  x->FillItemsByMask(QString(), QString(), false, silent, nullptr, false);
  EXPECT_EQ(silent.GetCount(), 0);
  // The container's listing raises when asked to: never an empty folder then.
  EXPECT_THROW(ListedNames(x), EQuillmereError);
  TUTF8NamedInterfaceList list;
  // The same rule holds when the host is asked directly by path, without a container item in
  // between.
  EXPECT_THROW(Host()->FillFolderItemsByMask("/x", "", "", false, list, nullptr, true, nullptr), EQuillmereError);
}

TEST_F(QuillmereItemsTest, MasksApplyToFilesAndToContainersOnRequest) {
  Put("m/a.jpg", "1");
  Put("m/b.txt", "1");
  Put("m/noext", "1");
  MakeFolder("m/pics");
  const auto m = Supports<ICommonContainerFSItem>(Item("/m"));
  // The mask picks among files only, so the folder "pics" stays although it does not match; with
  // true in the next check it goes.
  EXPECT_EQ(ListedNames(m, "*.jpg"), (QStringList{"a.jpg", "pics"}));
  EXPECT_EQ(ListedNames(m, "*.jpg", true), QStringList{"a.jpg"});
  // "*.*" also takes a name without a dot, such as "noext".
  EXPECT_EQ(ListedNames(m, "*.*"), (QStringList{"a.jpg", "b.txt", "noext", "pics"}));
}

TEST_F(QuillmereItemsTest, LookupAsksTheItemPageOfEveryLevel) {
  Put("a/b/c", "1");
  EXPECT_TRUE(Supports<ICommonFileFSItem>(Item("/a/b/c")));
  // Three levels, three item pages: a, a/b and a/b/c. The paths are sorted below because their
  // order is not what is tested here.
  EXPECT_EQ(Peer().RequestsOf("GET", "Properties=true").size(), 3);
  QStringList pages;
  for (const auto& r : Peer().RequestsOf("GET", "Properties=true")) pages << r["path"].toString();
  pages.sort();
  EXPECT_EQ(pages, (QStringList{"/quillmere/a", "/quillmere/a/b", "/quillmere/a/b/c"}));
  // An empty path gives the host itself; the casts bring both sides to one pointer type so that
  // identity is compared.
  EXPECT_EQ(Item(""), std::static_pointer_cast<ICommonFSItem>(std::static_pointer_cast<ICustomRemoteHost>(Host())));
  EXPECT_TRUE(Host()->GetItemByShortName("a"));
  EXPECT_THROW(Item("/a/none"), EItemNotFound);
  // A missing name throws when looked up by full path, but gives null when a container is asked
  // for its own child.
  EXPECT_EQ(Supports<ICommonContainerFSItem>(Item("/a"))->GetItemByShortName("none"), nullptr);
}

TEST_F(QuillmereItemsTest, FolderCommandsChangeTheStore) {
  MakeFolder("w");
  const auto w = Supports<ICommonFolderFSItem>(Item("/w"));
  ASSERT_TRUE(w->CreateFolderByShortName("new"));
  EXPECT_TRUE(QFileInfo(Peer().StorePath("w/new")).isDir());
  EXPECT_TRUE(w->GetItemByShortName("new"));
  // The folder exists by now, so the server answers with another code and the call returns false
  // rather than throwing.
  EXPECT_FALSE(w->CreateFolderByShortName("new")) << "a code other than created is false";
  // A name that would lead out of the folder is refused with false as well.
  EXPECT_FALSE(w->CreateFolderByShortName("../out"));

  const auto created = Supports<ICommonFolderFSItem>(w->GetItemByShortName("new"));
  ASSERT_TRUE(Supports<ICommonFSElement>(created)->Rename("renamed"));
  EXPECT_TRUE(QFileInfo(Peer().StorePath("w/renamed")).isDir());

  // The time is given in GMT and compared in UTC below, so the result does not depend on the
  // machine's time zone.
  const TDateTime when = EncodeDateTime(2012, 3, 4, 5, 6, 7, 0);
  Put("w/t.txt", "t");
  ASSERT_TRUE(w->SetLastDateTimeGMTOfItem("t.txt", when));
  EXPECT_EQ(QFileInfo(Peer().StorePath("w/t.txt")).lastModified().toUTC().toString("yyyy-MM-dd hh:mm:ss"),
            "2012-03-04 05:06:07");
  const auto posts = Peer().RequestsOf("POST");
  // The call is made on the folder, but the command goes to the file's own path.
  EXPECT_TRUE(posts.last()["path"].toString().endsWith("/w/t.txt"));

  // Looked up again under the new name, which also shows that the rename is visible to later
  // lookups.
  const auto renamed = Supports<ICommonFSElement>(Item("/w/renamed"));
  ASSERT_TRUE(renamed->Delete());
  EXPECT_TRUE(renamed->IsSuccessfullyDeleted());
  EXPECT_FALSE(QFileInfo::exists(Peer().StorePath("w/renamed")));
}

TEST_F(QuillmereItemsTest, FlagsAreHexInListingsAndDecimalInCommands) {
  Put("f/a.txt", "1");
  auto file = Supports<ICommonFSElement>(Item("/f/a.txt"));
  // 26 is hexadecimal 1A, a value whose two spellings differ, so mixing up the bases would show.
  // SetFlags returns the flags that result.
  EXPECT_EQ(file->SetFlags(26, 0), 26u);
  EXPECT_EQ(Peer().RequestsOf("POST").last()["path"].toString(), "/quillmere/f/a.txt");
  // The listing page now carries "1A".
  const auto f = Supports<ICommonContainerFSItem>(Item("/f"));
  EXPECT_EQ(Supports<ICommonFSElement>(f->GetItemByShortName("a.txt"))->GetFlags(), 26u);
  // The command succeeds but its answer carries no flags, which is an error since there is no
  // result to return.
  Peer().SetModes({{"flags_answer", QJsonValue()}});
  try {
    file->SetFlags(1, 0);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "No Flags attribute");
  }
  // flags_answer is still null here, so the message also shows that the command's failure is
  // noticed before the missing attribute.
  Peer().SetModes({{"fail_commands", true}});
  try {
    file->SetFlags(1, 0);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Can't set flags");
  }
}

TEST_F(QuillmereItemsTest, FileCommandsReportTheirOutcome) {
  Put("g/a.txt", "1");
  auto file = Supports<ICommonFSElement>(Item("/g/a.txt"));
  ASSERT_TRUE(file->Rename("b.txt"));
  // The item object takes the new name itself, without a new lookup.
  EXPECT_EQ(file->GetShortName(), "b.txt");
  EXPECT_EQ(Stored("g/b.txt"), "1");
  file = Supports<ICommonFSElement>(Item("/g/b.txt"));
  Peer().SetModes({{"fail_commands", true}});
  // A refused delete returns false, where a refused SetFlags throws, and the item does not count
  // as deleted.
  EXPECT_FALSE(file->Delete());
  EXPECT_FALSE(file->IsSuccessfullyDeleted());
  Peer().SetModes({{"fail_commands", false}});
  // The same object can delete again after the refusal, so a failed attempt leaves it usable.
  EXPECT_TRUE(file->Delete());
  EXPECT_FALSE(QFileInfo::exists(Peer().StorePath("g/b.txt")));
}

TEST_F(QuillmereItemsTest, ItemPageErrorsReachTheCaller) {
  Put("h/a.txt", "1");
  // The file is in the store, so the error comes from the forced status alone.
  Peer().SetModes({{"status", 404}});
  EXPECT_THROW(Item("/h/a.txt"), EItemNotFound);
  // Status 0 lifts the 404 so that the damaged page is what the lookup meets; it raises its own
  // error rather than passing for a missing item.
  Peer().SetModes({{"status", 0}, {"bad_xml", true}});
  EXPECT_THROW(Item("/h/a.txt"), EQuillmereError);
}

}  // namespace
