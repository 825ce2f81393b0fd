// The trash: which entries show, how they are named and what deleting removes.
#include <gtest/gtest.h>

#include "vfs/shellns/ShellFixture.h"
#include "vfs/shellns/fs/ShellFileSystem.h"

#include "foundation/rtl/DateTime.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace {

TEST(ShellTrashTest, InfoFilesAreReadStrictly) {
  struct Case {
    QByteArray text;
    QString top;
    QString original;  // empty: refused
  };
  // Path must stand in the [Trash Info] group: a later group header ends that group, and a line
  // before any header does not count. Blank lines ahead of the header are accepted and the
  // deletion date may be missing. A relative path is joined to the top folder, so "photos/r.bin"
  // under "/mnt/disk" gives "/mnt/disk/photos/r.bin", and without a top folder it is refused.
  // Escapes are decoded to bytes and read as UTF-8: %C3%A9 is one letter.
  const Case cases[] = {
      {"[Trash Info]\nPath=/home/u/a%20b.txt\nDeletionDate=2024-01-02T03:04:05\n", "", "/home/u/a b.txt"},
      {"\n[Trash Info]\nPath=/x/%C3%A9\n", "", "/x/\u00e9"},
      {"[Trash Info]\nPath=photos/r.bin\n", "/mnt/disk", "/mnt/disk/photos/r.bin"},
      {"[Trash Info]\nPath=photos/r.bin\n", "", ""},
      {"[Trash Info]\nPath=/x/%ZZ\n", "", ""},
      {"[Trash Info]\nPath=/x/%4\n", "", ""},
      {"[Trash Info]\nPath=/x/%00y\n", "", ""},
      {"[Trash Info]\nPath=\n", "", ""},
      {"[Trash Info]\nDeletionDate=2024-01-02T03:04:05\n", "", ""},
      {"[Other]\nPath=/x\n", "", ""},
      {"Path=/x\n", "", ""},
      {"[Trash Info]\n[Other]\nPath=/x\n", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    const auto entry = ShellTrash::ParseInfo(c.text, c.top);
    // A refused text gives no entry at all, never one with an empty path.
    EXPECT_EQ(entry.has_value(), !c.original.isEmpty());
    if (entry) {
      EXPECT_EQ(entry->OriginalPath, c.original);
    }
  }
}

TEST(ShellTrashTest, ListsSoundEntriesOfEveryTrashAndSkipsBrokenOnes) {
  TShellFixture f;
  TShellNamespace& ns = *f.Namespace();
  const TItemIDList trash = ns.Parse(QStringLiteral("shell:trash"));
  QStringList shortNames, captions;
  // One listing covers all the trashes. The number before the colon in each name tells which trash
  // the entry lies in.
  for (const TShellIDItem& item : ns.Children(trash, 0xE0)) {
    const TItemIDList id = ConcatPIDLs(trash, ShellIDListOf({item}));
    shortNames.append(ns.DisplayName(id, SHGDN::FORPARSING | SHGDN::INFOLDER));
    captions.append(ns.DisplayName(id, SHGDN::INFOLDER));
  }
  // The parsing name uses the name the entry has inside the trash, while the caption comes from
  // the original path. That is why "0:a.txt" is shown as "a b.txt" and "0:relative" as "rel".
  EXPECT_EQ(shortNames, (QStringList{"0:a.txt", "0:dir", "0:link", "0:relative", "1:r.bin"}));
  EXPECT_EQ(captions, (QStringList{"a b.txt", "dir", "link", "rel", "r.bin"}));
}

TEST(ShellTrashTest, DeletingRemovesTheEntryAndItsInfoAndNothingOutside) {
  TShellFixture f;
  const auto fs = TPhysicalShellFileSystem::Create(f.Namespace());
  // A link, a file and an entry of the second trash, as each could be removed in a way of its own.
  for (const char* name : {"shell:trash/0:link", "shell:trash/0:a.txt", "shell:trash/1:r.bin"}) {
    SCOPED_TRACE(name);
    const ICommonFSItemPtr item = fs->GetItemByFullName(QString::fromUtf8(name));
    const auto element = Supports<ICommonFSElement>(item);
    ASSERT_TRUE(element);
    // Renaming is refused before anything is deleted, in line with the attributes of a trash
    // entry, which lack CANRENAME.
    EXPECT_FALSE(element->Rename(QStringLiteral("other")));
    EXPECT_TRUE(element->Delete());
    EXPECT_TRUE(element->IsSuccessfullyDeleted());
    // The item object outlives its file. From then on it answers with size 0 and no stream instead
    // of raising.
    EXPECT_EQ(Supports<ICommonFileFSItem>(item)->GetSize(), 0);
    EXPECT_EQ(Supports<ICommonFileFSItem>(item)->GetStream(false), nullptr);
    // A fresh lookup must miss as well, which shows that the entry is gone for the whole file
    // system and not just marked in this one object.
    EXPECT_EQ(fs->GetItemByFullName(QString::fromUtf8(name)), nullptr);
  }
  EXPECT_FALSE(LocalExists(f.Path("data/Trash/files/link")));
  EXPECT_FALSE(LocalExists(f.Path("data/Trash/info/link.trashinfo")));
  EXPECT_FALSE(LocalExists(f.Path("data/Trash/info/a.txt.trashinfo")));
  // This file lies outside the trash folder and must keep its text through all three deletions.
  EXPECT_EQ(ReadLocalFile(f.Path("victim")), "must survive");
  // Broken entries stay as they were.
  EXPECT_TRUE(LocalExists(f.Path("data/Trash/files/noheader")));
  EXPECT_TRUE(LocalExists(f.Path("data/Trash/info/orphan.trashinfo")));
}

TEST(ShellTrashTest, TrashedFilesReadAsShellFilesAndTrashedFoldersAsLocalFolders) {
  TShellFixture f;
  const auto fs = TPhysicalShellFileSystem::Create(f.Namespace());
  const auto trash = Supports<ICommonContainerFSItem>(fs->GetItemByFullName(QStringLiteral("shell:trash")));
  ASSERT_TRUE(trash);
  // The trash can be listed like a container but is not offered as a folder, so code that needs a
  // real folder must not expect one here.
  EXPECT_FALSE(Supports<ICommonFolderFSItem>(trash));
  TUTF8NamedInterfaceList list;
  trash->FillItemsByMask(QString(), QString(), false, list, nullptr, true);
  // A wrong listing has to stop the test here, because the entries below are picked by position: 0
  // is "a.txt" and 1 is "dir".
  ASSERT_EQ(Names(list), (QStringList{"0:a.txt", "0:dir", "0:link", "0:relative", "1:r.bin"}));
  const auto entries = Entries(list);
  const auto file = std::dynamic_pointer_cast<TPhysicalShellFile>(entries.at(0).second);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->GetShortCaption(), QStringLiteral("a b.txt"));
  EXPECT_EQ(file->GetFullName(), QStringLiteral("shell:trash/0:a.txt"));
  EXPECT_EQ(ReadAll(file->GetStream(false)), "trashed");
  // Reads the size for the first time. The check at the end depends on this call coming before the
  // file grows.
  EXPECT_EQ(file->GetSize(), 7);
  // The two pointers have different interface types, so the objects behind them are compared.
  EXPECT_EQ(Identity(file->GetParent()), Identity(trash));
  const auto folder = std::dynamic_pointer_cast<TWindowsFolder>(entries.at(1).second);
  ASSERT_TRUE(folder);
  // A trashed folder goes by its real path, unlike the trashed file, which keeps its shell:trash
  // name.
  EXPECT_EQ(folder->GetFullName(), f.Path("data/Trash/files/dir"));
  // The size is read once: a grown file keeps the size first seen.
  WriteLocalFile(f.Path("data/Trash/files/a.txt"), "trashed and grown");
  // The file now holds 17 bytes, but the item still reports the 7 it saw before.
  EXPECT_EQ(file->GetSize(), 7);
}

TEST(ShellTrashTest, TimesAreWholeEvenSeconds) {
  TShellFixture f;
  const auto fs = TPhysicalShellFileSystem::Create(f.Namespace());
  // 2011-04-06 10:00:01.600 UTC
  const timespec times[2] = {{1302084001, 600000000}, {1302084001, 600000000}};
  // Sets the times before the item is fetched, so the item cannot have picked up earlier ones.
  ASSERT_EQ(::utimensat(AT_FDCWD, f.Path("data/Trash/files/a.txt").toUtf8().constData(), times, 0), 0);
  const auto file = Supports<ICommonFSElement>(fs->GetItemByFullName(QStringLiteral("shell:trash/0:a.txt")));
  ASSERT_TRUE(file);
  // 10:00:01.6 is reported as 10:00:02, the next even second, with no fraction left.
  const TDateTime expected = EncodeDateTime(2011, 4, 6, 10, 0, 2, 0);
  EXPECT_DOUBLE_EQ(file->GetUpdateDateTimeGMT(), expected);
  TDateTime creation, access, write;
  // The creation time is not checked, because utimensat sets only the access and write times.
  file->GetGMTTimes(creation, access, write);
  EXPECT_DOUBLE_EQ(write, expected);
  EXPECT_DOUBLE_EQ(access, expected);
}

}  // namespace
