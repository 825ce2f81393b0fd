// The local file system beyond the shared contracts: prefixes, mounts as drives,
// links, FIFOs and devices, flags, times, columns and the snapshot a listing takes.
#include <gtest/gtest.h>

#include "tests/fixtures/FdCount.h"
#include "foundation/language/LangTools.h"
#include "foundation/platform/EnvGuardForTests.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/system/FileTools.h"
#include "vfs/core/FSPaths.h"
#include "vfs/core/Launcher.h"
#include "vfs/local/LocalFileSystem.h"
#include "vfs/support/VfsTestSupport.h"

#include <QFile>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The shell namespace answers "file://" in front of the local disk, so the local
// disk's own file system is made here; parents are still found through the manager.
std::shared_ptr<TWindowsFileSystem> LocalFS() {
  // The result is dropped on purpose: the call is made for the manager behind it, which must be
  // there before an item made here asks for its parent.
  TestFileSystemManager();
  // One instance, made on first use, serves all the tests of this process.
  static const auto fs = std::make_shared<TWindowsFileSystem>();
  return fs;
}

// Parents and file systems found through the manager lead to this object and not to the one from
// LocalFS(), so identity checks compare against it.
ICommonFileSystemPtr FileUrlFS() {
  return TestFileSystemManager()->GetFileSystemByPrefix(QStringLiteral("file://"));
}

// Gives null when the path does not lead to a folder. Callers use the result unchecked, so they
// must pass a folder that exists.
ICommonFolderFSItemPtr FolderAt(const QString& path) {
  return Supports<ICommonFolderFSItem>(LocalFS()->GetItemByFullName(path));
}

// Lists without a mask or progress and keys the items by name. The map sorts them, so a test of
// the listing's own order must work on the list itself. The items outlive the local list because
// the map shares ownership of them.
std::map<QString, ICommonFSItemPtr> List(const ICommonContainerFSItemPtr& folder) {
  TUTF8NamedInterfaceList list;
  folder->FillItemsByMask(QString(), QString(), false, list, nullptr, false);
  std::map<QString, ICommonFSItemPtr> result;
  for (const auto& [name, item] : Entries(list)) result[name] = item;
  return result;
}

quint32 FlagsOf(const ICommonFSItemPtr& item) {
  return Supports<ICommonFSElement>(item)->GetFlags();
}

// The target is stored in the link as text and need not exist, which is what makes the dangling
// and the looping link possible. A failed ASSERT in here ends only this helper, not the test that
// called it.
void Symlink(const QString& target, const QString& link) {
  ASSERT_EQ(::symlink(PathCodec::Encode(target).constData(), PathCodec::Encode(link).constData()), 0);
}

TEST(LocalFileSystemTest, ClaimsAbsoluteNamesAndFileUrlsOnly) {
  const auto fs = LocalFS();
  ASSERT_TRUE(fs);
  struct Case {
    const char* name;
    bool mine;
  };
  for (const Case& c : {Case{"/", true}, Case{"/home/u", true}, Case{"//server/share", true},
                        Case{"file:///tmp", true}, Case{"FILE:///tmp", false}, Case{"file:/tmp", false},
                        Case{"null://x", false}, Case{"ftp://host/", false}, Case{"C:\\x", false},
                        Case{"relative", false}, Case{"", false}})
    EXPECT_EQ(fs->IsMyPrefix(QString::fromUtf8(c.name)), c.mine) << c.name;
  EXPECT_EQ(fs->GetShortName(), QStringLiteral("Computer"));
  EXPECT_EQ(fs->GetDescription(), QStringLiteral("Computer namespace"));
  EXPECT_EQ(fs->GetSeparator(), u'/');
}

TEST(LocalFileSystemTest, FullNamesResolveWithOrWithoutSlashAndUrl) {
  TTempFolder temp;
  WriteLocalFile(temp.Child("a\\b"), "x");
  const auto fs = LocalFS();
  // Three spellings of one folder must give one canonical full name, without the prefix and
  // without the slash at the end.
  for (const QString& name : {temp.Path(), temp.Path() + u'/', QStringLiteral("file://") + temp.Path()}) {
    const ICommonFSItemPtr item = fs->GetItemByFullName(name);
    ASSERT_TRUE(Supports<ICommonFolderFSItem>(item)) << name.toStdString();
    EXPECT_EQ(item->GetFullName(), temp.Path());
  }
  // '\' is part of the name: "/…/a\b" is one file, and joins on with '/'.
  const ICommonFSItemPtr file = fs->GetItemByFullName(temp.Child("a\\b"));
  ASSERT_TRUE(Supports<ICommonFileFSItem>(file));
  EXPECT_EQ(file->GetShortName(), QStringLiteral("a\\b"));
  EXPECT_EQ(fs->JoinPath(temp.Child("a\\b"), "x"), temp.Child("a\\b/x"));
  EXPECT_EQ(Supports<ICommonFSChild>(file)->GetParent()->GetFullName(), temp.Path());
  EXPECT_EQ(fs->GetItemByFullName(QString()), nullptr);
  // A single name of 300 bytes is longer than a directory entry may be. The lookup answers null,
  // as for a name that is not there, and does not throw.
  EXPECT_EQ(fs->GetItemByFullName(temp.Child(QString(300, u'x'))), nullptr);
}

TEST(LocalFileSystemTest, ParentsWalkUpToTheRootAndTheFileSystem) {
  const auto fs = LocalFS();  // parents are found through the manager
  TTempFolder temp;
  // With no parent handed in, GetParent has to work it out from the path. The slash at the end
  // must be dropped first, or the last part of the path would be empty.
  const auto folder = std::make_shared<TWindowsFolder>(nullptr, temp.Path() + u'/');
  EXPECT_EQ(folder->GetFullName(), temp.Path());
  ICommonContainerFSItemPtr parent = folder->GetParent();
  ASSERT_TRUE(parent);
  EXPECT_EQ(parent->GetFullName(), FSPaths::Parent(temp.Path()));
  const auto root = std::make_shared<TWindowsFolder>(nullptr, QStringLiteral("/"));
  EXPECT_EQ(root->GetShortName(), QStringLiteral("/"));
  // Nothing lies above "/", so its parent is the file system itself. The two sides have different
  // interface types, which is why both go through Identity before they are compared.
  EXPECT_EQ(Identity(root->GetParent()), Identity(FileUrlFS()));
  EXPECT_EQ(Identity(folder->GetFileSystem()), Identity(FileUrlFS()));
}

TEST(LocalFileSystemTest, DrivesAreMountsInDescendingOrderAndNeverTouched) {
  // The mounts come from a fixture instead of the machine's own table, so the names expected below
  // hold wherever the test runs.
  TMountTableGuard guard(QStringLiteral("mountinfo-desktop"));
  const auto fs = LocalFS();
  TUTF8NamedInterfaceList list;
  const auto progress = std::make_shared<TRecordingProgress>();
  // The mask matches no drive, yet the drives are listed: with false as the third argument it is
  // not applied. The masked call further down passes true and does get filtered names.
  fs->FillItemsByMask(QStringLiteral("nothing"), QString(), false, list, progress, false);
  const QStringList names = Names(list);
  EXPECT_TRUE(progress->Texts.isEmpty());
  for (const char* name : {"/", "/data", "/mnt/cdrom", "/media/backup\\disk"})
    EXPECT_TRUE(names.contains(QString::fromUtf8(name))) << name;
  for (const char* name : {"/proc", "/sys", "/run", "/var/www"}) EXPECT_FALSE(names.contains(QString::fromUtf8(name))) << name;
  QStringList sorted = names;
  std::sort(sorted.begin(), sorted.end(), std::greater<QString>());
  // Names keeps the order of the listing, so this compares the order and not just the content.
  // Descending order puts "/" last, since it is a prefix of all the other mount points.
  EXPECT_EQ(names, sorted);
  for (const auto& [name, item] : Entries(list)) {
    const auto drive = std::dynamic_pointer_cast<TWindowsDrive>(item);
    ASSERT_TRUE(drive) << name.toStdString();
    EXPECT_TRUE(drive->IsDisk());
    EXPECT_EQ(drive->GetFlags(), kFileAttrDirectory);  // made up, not read from the mount
    EXPECT_EQ(drive->GetUpdateDateTimeGMT(), TWindowsDrive::kMinDateTime);
  }
  TUTF8NamedInterfaceList masked;
  fs->FillItemsByMask(QStringLiteral("/mnt*"), QString(), true, masked, nullptr, false);
  for (const QString& name : Names(masked)) EXPECT_TRUE(name.startsWith(QStringLiteral("/mnt"))) << name.toStdString();
  // The loop above would also pass on an empty list, so at least one match is required.
  EXPECT_FALSE(masked.GetCount() == 0);
  // By short name a mount needs its trailing '/'.
  EXPECT_TRUE(fs->GetItemByShortName(QStringLiteral("/data/")));
  EXPECT_EQ(fs->GetItemByShortName(QStringLiteral("/data")), nullptr);
  // The slash alone is not enough: /proc is in none of the listed drives, so it cannot be reached
  // by short name either.
  EXPECT_EQ(fs->GetItemByShortName(QStringLiteral("/proc/")), nullptr);
}

TEST(LocalFileSystemTest, AMountRootInsideAFolderIsNeverStated) {
  TTempFolder temp;
  // The "mount" is a FIFO: anything that opened or stat'ed it as a folder would show.
  const QString mount = temp.Child("mnt");
  ASSERT_EQ(::mkfifo(PathCodec::Encode(mount).constData(), 0600), 0);
  const QString table = temp.Child("mountinfo");
  // Two rows in mountinfo format: the root file system with id 1, and below it, with 1 as its
  // parent id, an nfs4 mount whose mount point is the FIFO.
  WriteLocalFile(table, "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 0:60 / " + PathCodec::Encode(mount) +
                            " rw - nfs4 server:/x rw\n");
  SetMountTablePath(table);
  const auto items = List(FolderAt(temp.Path()));
  const auto entry = items.find(QStringLiteral("mnt"));
  ASSERT_NE(entry, items.end());
  // A stat of the FIFO would give the device flag, as the FIFO test below shows. The bare
  // directory flag can therefore only come from the mount table.
  EXPECT_EQ(FlagsOf(entry->second), kFileAttrDirectory);
  // Both ways to the item, by full name and through the parent folder, must recognise the mount.
  EXPECT_TRUE(std::dynamic_pointer_cast<TWindowsFolder>(LocalFS()->GetItemByFullName(mount))->IsDisk());
  EXPECT_TRUE(std::dynamic_pointer_cast<TWindowsFolder>(FolderAt(temp.Path())->GetItemByShortName("mnt"))->IsDisk());
  // The table path is set through a free function and would outlast this test, while the table
  // file goes away with the temporary folder.
  SetMountTablePath(QString());
}

TEST(LocalFileSystemTest, LinksAreFlaggedListThroughAndDeletedAsLinks) {
  TTempFolder temp;
  ASSERT_EQ(::mkdir(PathCodec::Encode(temp.Child("dir")).constData(), 0700), 0);
  WriteLocalFile(temp.Child("dir/inside"), "in");
  WriteLocalFile(temp.Child("file"), "data");
  Symlink(temp.Child("dir"), temp.Child("linkdir"));
  Symlink(temp.Child("file"), temp.Child("linkfile"));
  Symlink(temp.Child("nowhere"), temp.Child("dangling"));
  // This link names itself, so following it can never reach a target.
  Symlink(temp.Child("loop"), temp.Child("loop"));

  auto items = List(FolderAt(temp.Path()));
  struct Case {
    const char* name;
    quint32 flags;
    bool folder;
  };
  // A link to a folder combines the directory flag of its target with the reparse flag of the
  // link. Where the target is a file, is missing or cannot be resolved, only the reparse flag is
  // left and the item counts as a file.
  for (const Case& c : {Case{"linkdir", kFileAttrDirectory | kFileAttrReparsePoint, true},
                        Case{"linkfile", kFileAttrReparsePoint, false}, Case{"dangling", kFileAttrReparsePoint, false},
                        Case{"loop", kFileAttrReparsePoint, false}, Case{"dir", kFileAttrDirectory, true}}) {
    SCOPED_TRACE(c.name);
    const ICommonFSItemPtr item = items[QString::fromUtf8(c.name)];
    ASSERT_TRUE(item);
    // The mask leaves out flags this test is not about, such as read-only, so that only the kind
    // of the item is compared.
    EXPECT_EQ(FlagsOf(item) & (kFileAttrDirectory | kFileAttrReparsePoint | kFileAttrDevice), c.flags);
    EXPECT_EQ(Supports<ICommonFolderFSItem>(item) != nullptr, c.folder);
  }
  // The linked folder lists what its target holds; a linked file has its target's size.
  EXPECT_EQ(List(Supports<ICommonContainerFSItem>(items["linkdir"])).count(QStringLiteral("inside")), 1u);
  EXPECT_EQ(List(Supports<ICommonContainerFSItem>(items["dir"])).size(), 1u);
  EXPECT_EQ(Supports<ICommonFileFSItem>(items["linkfile"])->GetSize(), 4);
  // Without a target there is no size to report, and the length of the link's own text must not
  // show up instead.
  EXPECT_EQ(Supports<ICommonFileFSItem>(items["dangling"])->GetSize(), 0);

  // Deletion must act on the link and never follow it. Following "linkdir" would take dir/inside
  // along, and following "linkfile" would take the file; the two reads after the loop rule out
  // both.
  for (const char* name : {"linkdir", "linkfile", "dangling", "loop"}) {
    const auto element = Supports<ICommonFSElement>(items[QString::fromUtf8(name)]);
    EXPECT_TRUE(element->Delete()) << name;
    EXPECT_TRUE(element->IsSuccessfullyDeleted()) << name;
    EXPECT_FALSE(LocalExists(temp.Child(name))) << name;
  }
  EXPECT_EQ(ReadLocalFile(temp.Child("dir/inside")), "in");
  EXPECT_EQ(ReadLocalFile(temp.Child("file")), "data");
}

TEST(LocalFileSystemTest, FifosAndDevicesListButNeverOpen) {
  TTempFolder temp;
  ASSERT_EQ(::mkfifo(PathCodec::Encode(temp.Child("fifo")).constData(), 0600), 0);
  const auto items = List(FolderAt(temp.Path()));
  const auto fifo = Supports<ICommonFileFSItem>(items.at(QStringLiteral("fifo")));
  ASSERT_TRUE(fifo);
  EXPECT_EQ(FlagsOf(fifo) & kFileAttrDevice, kFileAttrDevice);
  EXPECT_EQ(fifo->GetSize(), 0);
  // Opening a FIFO for reading normally blocks until a writer appears, so the refusal has to come
  // before the open. Otherwise this test would hang instead of failing.
  EXPECT_THROW(fifo->GetStream(false), EStreamError);
  EXPECT_THROW(fifo->GetStream(true), EStreamError);
  // A device that is always there; reading it would never come to an end.
  const auto zero = Supports<ICommonFileFSItem>(LocalFS()->GetItemByFullName(QStringLiteral("/dev/zero")));
  ASSERT_TRUE(zero);
  EXPECT_EQ(FlagsOf(zero) & kFileAttrDevice, kFileAttrDevice);
  EXPECT_THROW(zero->GetStream(false), EStreamError);
}

TEST(LocalFileSystemTest, NameLengthCountsBytesNotCharacters) {
  TTempFolder temp;
  const auto folder = FolderAt(temp.Path());
  struct Case {
    QString name;
    bool fits;
  };
  const Case cases[] = {
      {QString(255, u'a'), true},
      {QString(256, u'a'), false},
      {QString(127, QChar(0xE9)) + u'x', true},  // 127 two-byte letters and one byte: 255 bytes
      {QString(128, QChar(0xE9)), false},        // 128 letters, 256 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.size());
    EXPECT_EQ(folder->CreateFolderByShortName(c.name), c.fits);
    if (!c.fits) {
      // errno is checked first, before the calls below can overwrite it. The same overlong name is
      // then refused in each caller's own way: false for a folder, an exception for a stream, null
      // for a lookup.
      EXPECT_EQ(errno, ENAMETOOLONG);
      EXPECT_THROW(folder->CreateFileStreamByShortName(c.name), EFCreateError);
      EXPECT_EQ(LocalFS()->GetItemByFullName(temp.Child(c.name)), nullptr);
    } else {
      EXPECT_TRUE(Supports<ICommonFolderFSItem>(folder->GetItemByShortName(c.name)));
    }
  }
}

TEST(LocalFileSystemTest, AStoppedListingLeavesNoDescriptorOpen) {
  TTempFolder temp;
  for (const char* name : {"a", "b", "c"}) WriteLocalFile(temp.Child(name), "");
  const auto folder = FolderAt(temp.Path());
  // Counted after the folder item is made, so a difference can only come from the listing.
  const int before = OpenFdCount();
  TUTF8NamedInterfaceList list;
  // This progress aborts the listing, so EUserAbort passes through the code that holds the
  // directory open. The three files make sure that there is an entry to report.
  EXPECT_THROW(folder->FillItemsByMask(QString(), QString(), false, list, std::make_shared<TRecordingProgress>(0),
                                       false),
               EUserAbort);
  EXPECT_EQ(OpenFdCount(), before);
}

// The number of entries a listing of the folder gives, or -2 when it raises an OS
// error; run as "nobody" when the test runs as root, since root reads every folder.
int CountListedAsUnprivileged(const QString& path) {
  // Turns an OS error into -2, so that an unreadable folder cannot be mistaken for an empty one,
  // which gives 0.
  const auto count = [&] {
    TUTF8NamedInterfaceList list;
    try {
      std::make_shared<TWindowsFolder>(nullptr, path)->FillItemsByMask(QString(), QString(), false, list, nullptr,
                                                                       false);
    } catch (const EOSError&) {
      return -2;
    }
    return list.GetCount();
  };
  if (::geteuid() != 0) return count();
  // Giving up root cannot be undone within a process, so the switch happens in a child and the
  // test itself keeps its rights.
  const pid_t child = ::fork();
  if (child == 0) {
    // The group must change first: once the user is no longer root, the process may not change its
    // group any more.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    // The result travels in the exit status, which holds only 0 to 255. Counts are capped at 90 to
    // stay clear of 98, which stands for the OS error, and of 100 for a failed switch. One entry
    // comes back as 1; -2 leaves as 98 and is turned back into -2 by the parent. _exit also keeps
    // the child from running the exit handlers it inherited from the test program.
    const int n = count();
    ::_exit(n < 0 ? 98 : std::min(n, 90));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal has no exit status. The -1 matches neither expected result, so a
  // crash fails the test.
  if (!WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 98 ? -2 : WEXITSTATUS(status);
}

TEST(LocalFileSystemTest, AnUnreadableFolderRaisesAClearError) {
  TTempFolder temp;
  // The unprivileged user must be able to pass through the temporary folder to reach "locked";
  // execute permission alone is enough for that.
  ASSERT_EQ(::chmod(PathCodec::Encode(temp.Path()).constData(), 0711), 0);
  const QString locked = temp.Child("locked");
  ASSERT_EQ(::mkdir(PathCodec::Encode(locked).constData(), 0777), 0);
  // The mode given to mkdir is reduced by the umask, so the full permissions are set once more
  // explicitly.
  ASSERT_EQ(::chmod(PathCodec::Encode(locked).constData(), 0777), 0);
  WriteLocalFile(locked + QStringLiteral("/x"), "x");
  EXPECT_EQ(CountListedAsUnprivileged(locked), 1);  // the fixture itself lists
  ASSERT_EQ(::chmod(PathCodec::Encode(locked).constData(), 0), 0);
  EXPECT_EQ(CountListedAsUnprivileged(locked), -2);
  // A folder object can be made for a path that does not exist; the error appears when it is
  // listed. The temporary list lives until the end of the whole expression, so the reference to it
  // stays valid during the call.
  EXPECT_THROW(std::make_shared<TWindowsFolder>(nullptr, temp.Child("gone"))
                   ->FillItemsByMask(QString(), QString(), false, *std::make_unique<TUTF8NamedInterfaceList>(),
                                     nullptr, false),
               EOSError);
}

TEST(LocalFileSystemTest, ProgressGetsFolderPathsAndBareFileNames) {
  TTempFolder temp;
  ASSERT_EQ(::mkdir(PathCodec::Encode(temp.Child("sub")).constData(), 0700), 0);
  WriteLocalFile(temp.Child("f.txt"), "");
  TUTF8NamedInterfaceList list;
  const auto progress = std::make_shared<TRecordingProgress>();
  // The mask matches neither entry, yet both are expected in the progress texts: entries are
  // reported whether or not they end up in the list.
  FolderAt(temp.Path())->FillItemsByMask(QStringLiteral("*.none"), QString(), true, list, progress, false);
  EXPECT_EQ(list.GetCount(), 0);
  QStringList texts = progress->Texts;
  // The order in which a directory returns its entries is not fixed, so both sides are sorted.
  texts.sort();
  QStringList expected{temp.Child("sub"), QStringLiteral("f.txt")};
  expected.sort();
  EXPECT_EQ(texts, expected);
}

TEST(LocalFileSystemTest, AListedItemKeepsWhatTheListingSaw) {
  TTempFolder temp;
  WriteLocalFile(temp.Child("grows"), "12");
  const auto items = List(FolderAt(temp.Path()));
  WriteLocalFile(temp.Child("grows"), "123456");
  // The listed item still answers with the 2 bytes it saw, although the file now has 6. Only an
  // item fetched anew sees the change.
  EXPECT_EQ(Supports<ICommonFileFSItem>(items.at(QStringLiteral("grows")))->GetSize(), 2);
  EXPECT_EQ(Supports<ICommonFileFSItem>(FolderAt(temp.Path())->GetItemByShortName("grows"))->GetSize(), 6);
}

TEST(LocalFileSystemTest, CreatingAStreamEmptiesButWritingKeeps) {
  TTempFolder temp;
  WriteLocalFile(temp.Child("f"), "old contents");
  const auto folder = FolderAt(temp.Path());
  {
    // The inner block releases the stream before the file is read back. Three bytes are written
    // over the first three of twelve, so " contents" must remain.
    const IStreamPtr stream = Supports<ICommonFileFSItem>(folder->GetItemByShortName("f"))->GetStream(true);
    WriteAll(stream, "OLD");
  }
  EXPECT_EQ(ReadLocalFile(temp.Child("f")), "OLD contents");
  WriteAll(folder->CreateFileStreamByShortName("f"), "new");
  EXPECT_EQ(ReadLocalFile(temp.Child("f")), "new");
  // The name must be a single entry of this folder; a separator or ".." would lead somewhere else.
  EXPECT_THROW(folder->CreateFileStreamByShortName("a/b"), EFCreateError);
  EXPECT_THROW(folder->CreateFileStreamByShortName(".."), EFCreateError);
}

TEST(LocalFileSystemTest, FlagsMapToTheWriteBitsAndTheDotName) {
  TTempFolder temp;
  WriteLocalFile(temp.Child("f"), "");
  WriteLocalFile(temp.Child(".hidden"), "");
  const auto folder = FolderAt(temp.Path());
  const auto file = Supports<ICommonFSElement>(folder->GetItemByShortName("f"));
  EXPECT_EQ(file->GetFlags(), 0u);
  // The first argument holds the flags to set, the second those to clear, and 0 means success. The
  // effect is read through a newly fetched item, so it has to be on disk and not just in this
  // object.
  EXPECT_EQ(file->SetFlags(kFileAttrReadOnly, 0), 0u);
  EXPECT_EQ(FlagsOf(folder->GetItemByShortName("f")), kFileAttrReadOnly);
  EXPECT_EQ(file->SetFlags(0, 7), 0u);
  EXPECT_EQ(FlagsOf(folder->GetItemByShortName("f")), 0u);
  // Hidden follows from the dot in the name and system has no counterpart in the permission bits,
  // so setting either must report an error.
  EXPECT_NE(file->SetFlags(kFileAttrHidden, 0), 0u);
  EXPECT_NE(file->SetFlags(kFileAttrSystem, 0), 0u);
  const auto hidden = Supports<ICommonFSElement>(folder->GetItemByShortName(".hidden"));
  EXPECT_EQ(hidden->GetFlags(), kFileAttrHidden);
  EXPECT_EQ(hidden->SetFlags(0, 7), 0u);
  EXPECT_EQ(FlagsOf(folder), kFileAttrDirectory);
  const auto gone = std::make_shared<TWindowsFolder>(nullptr, temp.Child("gone"));
  // For a missing path, reading the flags throws, while setting them reports the failure through
  // the return value.
  EXPECT_THROW(gone->GetFlags(), EOSError);
  EXPECT_NE(gone->SetFlags(0, 1), 0u);
}

TEST(LocalFileSystemTest, TimesRoundToMillisecondsAndRefuseDatesBefore1601) {
  struct Case {
    qint64 sec;
    long nsec;
    TDateTime expected;
  };
  // The third row shows the carry: 1.9996 s is nearest to 2.000 s, so rounding the milliseconds
  // must move on the seconds. The last row is the first moment of 1601, where Windows file time
  // starts at 0.
  const Case cases[] = {
      {0, 0, UnixDateDelta},
      {1, 600000000, UnixDateDelta + 1.6 / 86400},
      {1, 999600000, UnixDateDelta + 2.0 / 86400},
      {-11644473600LL, 0, EncodeDate(1601, 1, 1)},
  };
  for (const Case& c : cases) {
    timespec t{};
    t.tv_sec = c.sec;
    t.tv_nsec = c.nsec;
    // The tolerance of 1e-9 days is about 0.09 ms. It absorbs floating-point error but is far
    // below one millisecond, so cutting 1.9996 s down to 1.999 s would be noticed.
    EXPECT_NEAR(LocalFindData::TimespecToDateTime(t), c.expected, 1e-9) << c.sec;
  }
  timespec early{};
  // One second before the earliest time that can be expressed. A try block is used because the
  // message is checked as well as the type.
  early.tv_sec = -11644473601LL;
  try {
    LocalFindData::TimespecToDateTime(early);
    ADD_FAILURE() << "before 1601 must fail";
  } catch (const ECheckError& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Failed to convert file time"));
  }
  timespec at1601{};
  at1601.tv_sec = -11644473600LL;
  // The limit itself is still valid and maps to zero.
  EXPECT_EQ(LocalFindData::TimespecToFileTime(at1601), 0u);
}

TEST(LocalFileSystemTest, ColumnsShowNameSizeTypeAndTime) {
  TTempFolder temp;
  WriteLocalFile(temp.Child("small"), "12");
  WriteLocalFile(temp.Child("big"), QByteArray(5000, 'x'));
  ASSERT_EQ(::mkdir(PathCodec::Encode(temp.Child("sub")).constData(), 0700), 0);
  const auto folder = FolderAt(temp.Path());
  const auto columns = Supports<ICommonFSColumnData>(folder);
  ASSERT_TRUE(columns);
  ASSERT_EQ(columns->GetColumnCount(), 4);
  const char* titles[] = {"Name", "Size", "Type", "Updated"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(columns->GetColumnByIndex(i)->GetTitle(), QString::fromUtf8(titles[i]));
    EXPECT_EQ(columns->GetColumnByIndex(i)->GetAlign(), i == 1 ? 1 : 0);
  }
  // Valid indexes are 0 to 3; the value lookup below refuses -1 in the same way.
  EXPECT_THROW(columns->GetColumnByIndex(4), ENotImplemented);
  auto items = List(folder);
  const ICommonFSItemPtr small = items["small"], big = items["big"], sub = items["sub"];
  EXPECT_EQ(columns->GetColumnValueByIndex(0, small), QStringLiteral("small"));
  EXPECT_EQ(columns->GetColumnValueByIndex(1, small), GetSizeString(2));
  EXPECT_EQ(columns->GetColumnValueByIndex(1, sub), QString());
  EXPECT_EQ(columns->GetColumnValueByIndex(2, sub), QStringLiteral("Folder"));
  EXPECT_EQ(columns->GetColumnValueByIndex(2, small), QStringLiteral("File"));
  EXPECT_FALSE(columns->GetColumnValueByIndex(3, small).isEmpty());
  EXPECT_THROW(columns->GetColumnValueByIndex(-1, small), ENotImplemented);
  EXPECT_EQ(columns->CompareItemsByColumIndex(1, small, big), -1);
  // A folder has no size and sorts before any file here, in whichever order the two are passed.
  EXPECT_EQ(columns->CompareItemsByColumIndex(1, big, sub), 1);
  EXPECT_EQ(columns->CompareItemsByColumIndex(1, sub, small), -1);
  // By type the order is the other way round: "Folder" comes after "File", as the texts themselves
  // would sort.
  EXPECT_EQ(columns->CompareItemsByColumIndex(2, sub, small), 1);
  EXPECT_EQ(columns->CompareItemsByColumIndex(2, small, big), 0);
  EXPECT_EQ(columns->CompareItemsByColumIndex(3, small, small), 0);
  // Only the sign is checked here, since a text comparison need not return exactly -1.
  EXPECT_LT(columns->CompareItemsByColumIndex(0, big, small), 0);
}

class TFakeLauncher : public TCountedInterfacedObject, public ILauncher {
 public:
  // Each call adds two entries, the path and then the working folder, so one list shows both the
  // arguments and the number of calls.
  void open(const QString& path, const QString& workDir) override { Opened << path << workDir; }
  void explore(const QString&) override {}
  QStringList Opened;
};

TEST(LocalFileSystemTest, ExecuteOpensThroughTheLauncher) {
  TTempFolder temp;
  WriteLocalFile(temp.Child("doc.txt"), "");
  const auto command = Supports<ICommandDefault>(FolderAt(temp.Path())->GetItemByShortName("doc.txt"));
  ASSERT_TRUE(command);
  // The launcher is shared by the whole process, so the test first clears it to see the refusal,
  // and clears it again after use.
  SetLauncher(nullptr);
  EXPECT_THROW(command->Execute(), ENotSupported);
  const auto launcher = std::make_shared<TFakeLauncher>();
  SetLauncher(launcher);
  command->Execute();
  SetLauncher(nullptr);
  // Exactly one opening, with the folder of the file as its working folder. The local pointer
  // keeps the record alive after the launcher has been taken out.
  EXPECT_EQ(launcher->Opened, QStringList({temp.Child("doc.txt"), temp.Path()}));
}

TEST(LocalFileSystemTest, RelativeFolderPathsAreCreatedLevelByLevel) {
  TTempFolder temp;
  const auto fs = LocalFS();
  EXPECT_TRUE(fs->CreateFolderByRelativePath(FolderAt(temp.Path()), QStringLiteral("a/b/c")));
  EXPECT_TRUE(Supports<ICommonFolderFSItem>(fs->GetItemByFullName(temp.Child("a/b/c"))));
  // Without a starting folder the path is taken as absolute, and both missing levels are created.
  EXPECT_TRUE(fs->CreateFolderByRelativePath(nullptr, temp.Child("x/y")));
  WriteLocalFile(temp.Child("file"), "");
  // "file" is an ordinary file, so nothing can be created below it. The failure comes back as
  // false and not as an exception.
  EXPECT_FALSE(fs->CreateFolderByRelativePath(FolderAt(temp.Path()), QStringLiteral("file/z")));
}

}  // namespace
