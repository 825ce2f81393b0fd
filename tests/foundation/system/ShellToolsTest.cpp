/*
 * Checks the shell helpers: folder paths looked up by CSIDL, the folder dialog behind its port,
 * item ID lists, clean-up of display texts, and icon indexes for paths. Folder paths follow
 * environment variables, which the test sets first, and the dialog is a fake that is installed
 * process-wide and taken out by a guard. Item ID lists are compared byte by byte or through
 * ItemIDListItems. Icon indexes come from one shared registry, so the tests compare names, or
 * indexes asked for in the same run, and fix no number but 0.
 */
#include "foundation/system/ShellTools.h"

#include "foundation/platform/EnvGuardForTests.h"
#include "foundation/platform/IconRegistry.h"
#include "foundation/rtl/Exceptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QMimeDatabase>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

namespace {
QString CurrentFolder() {
  char buffer[4096];
  // getcwd gives null on failure, which becomes an empty string here.
  return QString::fromLocal8Bit(::getcwd(buffer, sizeof buffer));
}

// Stands in for the user: a filled Answer is the folder picked, an empty one means cancelled and
// leaves the caller's folder alone. What the dialog was asked with is kept for the test to look
// at.
class TFakeFolderDialog : public IFolderDialog {
 public:
  bool Execute(QObject* owner, const QString& title, QString& folder, unsigned flags) override {
    // folder is both input and output, so the start value has to be saved before the answer
    // overwrites it.
    StartFolder = folder;
    Flags = flags;
    Title = title;
    if (Answer.isEmpty()) return false;
    folder = Answer;
    return true;
  }
  QString Answer, StartFolder, Title;
  unsigned Flags = 0;
};

struct DialogGuard {
  // Runs also when an ASSERT or an exception leaves the test early, so the fake does not stay
  // installed for later tests.
  ~DialogGuard() { SetFolderDialog(nullptr); }
};

TItemIDList List(std::initializer_list<const char*> items) {
  QList<QByteArray> parts;
  for (const char* item : items) parts.append(QByteArray(item));
  return MakeItemIDList(parts);
}
}  // namespace

TEST(ShellTools, SpecialFolders) {
  TEnvGuard env;
  env.Set("HOME", "/home/ann");
  env.Set("XDG_CONFIG_HOME", "/home/ann/.config");
  env.Set("XDG_DATA_HOME", "/home/ann/.local/share");
  env.Set("XDG_CACHE_HOME", "/home/ann/.cache");
  env.Set("STEADFILE_COMMON_APPDATA", "/var/lib");
  QTemporaryDir emptyConfig;  // no user-dirs.dirs
  // Replaces the value set above. With no user-dirs.dirs in this folder, Documents and Desktop
  // fall back to their plain names under HOME.
  env.Set("XDG_CONFIG_HOME", emptyConfig.path());
  struct Case {
    int Csidl;
    QString Path;
  } cases[] = {
      {CSIDL_APPDATA, emptyConfig.path()},
      {CSIDL_LOCAL_APPDATA, "/home/ann/.local/share"},
      {CSIDL_COMMON_APPDATA, "/var/lib"},
      {CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, "/var/lib"},
      {CSIDL_PERSONAL, "/home/ann/Documents"},
      {CSIDL_DESKTOPDIRECTORY, "/home/ann/Desktop"},
      {CSIDL_PROFILE, "/home/ann"},
      {CSIDL_STARTMENU, "/home/ann/.local/share/applications"},
  };
  // CSIDL_FLAG_CREATE is a flag on top of the folder number and must not change the path found.
  for (const auto& c : cases) EXPECT_EQ(GetFolderPath(c.Csidl), c.Path) << c.Csidl;

  // Numbers without a path must throw, not give an empty string. FAIL() is reached when nothing
  // was thrown, and it ends the test there.
  for (int virtualFolder : {CSIDL_DRIVES, CSIDL_NETWORK, CSIDL_BITBUCKET, CSIDL_FAVORITES, 0x7F}) {
    try {
      GetFolderPath(virtualFolder);
      FAIL() << virtualFolder;
    } catch (const ECheckError& e) {
      EXPECT_EQ(e.Message(), QStringLiteral("Failed to find folder path"));
    }
  }
  // The prefixes end in '/', unlike the paths from GetFolderPath, so a name can be appended
  // directly.
  EXPECT_EQ(GetCommonSettingsPathPrefix(), QStringLiteral("/var/lib/"));
  EXPECT_EQ(GetUserSettingsPathPrefix(), emptyConfig.path() + "/");
  EXPECT_EQ(GetLocalUserSettingsPathPrefix(), QStringLiteral("/home/ann/.local/share/"));
}

TEST(ShellTools, BrowseForFolderGoesThroughThePort) {
  DialogGuard guard;
  const QString cwd = CurrentFolder();
  QString folder = "/start/here";
  EXPECT_FALSE(BrowseForFolder(nullptr, "Pick", folder));  // no dialog installed
  EXPECT_EQ(folder, QStringLiteral("/start/here"));

  auto fake = std::make_shared<TFakeFolderDialog>();
  SetFolderDialog(fake);
  fake->Answer = "/chosen";
  EXPECT_TRUE(BrowseForFolder(nullptr, "Pick", folder));
  EXPECT_EQ(folder, QStringLiteral("/chosen"));
  EXPECT_EQ(fake->StartFolder, QStringLiteral("/start/here"));
  EXPECT_EQ(fake->Title, QStringLiteral("Pick"));
  EXPECT_EQ(fake->Flags, 0x5Fu);  // 0 asks for the default flags

  fake->Answer.clear();
  // Flags other than 0 reach the dialog unchanged, and a cancelled dialog keeps the folder chosen
  // before.
  EXPECT_FALSE(BrowseForFolder(nullptr, "Pick", folder, BIF_RETURNONLYFSDIRS));
  EXPECT_EQ(fake->Flags, BIF_RETURNONLYFSDIRS);
  EXPECT_EQ(folder, QStringLiteral("/chosen"));
  EXPECT_EQ(CurrentFolder(), cwd);
}

TEST(ShellTools, ItemIDListLayout) {
  TItemIDList abc = List({"a", "bb", "ccc"});
  // Each item starts with a two-byte count, low byte first, that includes those two bytes: "a"
  // gives 3, "bb" 4, "ccc" 5. A count of 0 ends the list, so the size is 3 + 4 + 5 + 2 = 14. The
  // length is passed because the literal holds zero bytes, at which a plain C string would end.
  EXPECT_EQ(abc.Bytes(), QByteArray("\x03\x00"
                                    "a"
                                    "\x04\x00"
                                    "bb"
                                    "\x05\x00"
                                    "ccc"
                                    "\x00\x00",
                                    14));
  EXPECT_EQ(GetPIDLSize(abc), 14);
  EXPECT_EQ(GetPidlItemCount(abc), 3);
  // Positions are byte offsets, not item numbers: the item at 0 has count 3 and leads to 3, the
  // one there has count 4 and leads to 7.
  EXPECT_EQ(NextPIDL(abc, 0), 3);
  EXPECT_EQ(NextPIDL(abc, 3), 7);

  TItemIDList nil;
  EXPECT_TRUE(nil.IsNil());
  EXPECT_EQ(GetPIDLSize(nil), 0);
  EXPECT_EQ(GetPidlItemCount(nil), 0);

  // CreatePIDL takes a size in bytes and fills it with zeros. Two zero bytes are a terminator
  // alone: a list without items, which differs from a nil list of size 0.
  TItemIDList empty = CreatePIDL(2);
  EXPECT_EQ(GetPIDLSize(empty), 2);
  EXPECT_EQ(GetPidlItemCount(empty), 0);
  EXPECT_EQ(CreatePIDL(6).Bytes(), QByteArray(6, '\0'));
}

TEST(ShellTools, ItemIDListOperations) {
  TItemIDList abc = List({"a", "bb", "ccc"});
  TItemIDList copy = CopyPIDL(abc);
  EXPECT_EQ(ItemIDListItems(copy), QList<QByteArray>({"a", "bb", "ccc"}));

  // The first list's terminator has to go when the two are joined, or the result would end after
  // "a".
  EXPECT_EQ(ItemIDListItems(ConcatPIDLs(List({"a"}), List({"x", "y"}))), QList<QByteArray>({"a", "x", "y"}));
  // A nil first list gives a copy of the second.
  EXPECT_EQ(ConcatPIDLs(TItemIDList(), abc).Bytes(), abc.Bytes());
  EXPECT_EQ(ItemIDListItems(ConcatPIDLs(abc, TItemIDList())), QList<QByteArray>({"a", "bb", "ccc"}));

  EXPECT_EQ(ItemIDListItems(GetParentPIDL(abc)), QList<QByteArray>({"a", "bb"}));
  // Keeps just the last item, the counterpart of GetParentPIDL, which keeps those before it.
  EXPECT_EQ(ItemIDListItems(RelativeFromAbsolute(abc)), QList<QByteArray>({"ccc"}));
  EXPECT_EQ(GetPIDLSize(RelativeFromAbsolute(CreatePIDL(2))), 2);
  EXPECT_EQ(GetPidlItemCount(abc), 3);  // the originals are untouched

  // Changes the list in place, where GetParentPIDL leaves its argument as it was. With no item to
  // strip, an empty list keeps its two bytes and a nil one stays nil.
  StripLastID(copy);
  EXPECT_EQ(ItemIDListItems(copy), QList<QByteArray>({"a", "bb"}));
  TItemIDList empty = CreatePIDL(2);
  StripLastID(empty);
  EXPECT_EQ(GetPIDLSize(empty), 2);
  TItemIDList nil;
  StripLastID(nil);
  EXPECT_TRUE(nil.IsNil());

  DisposePIDL(copy);
  EXPECT_TRUE(copy.IsNil());
}

TEST(ShellTools, MalformedItemIDListsAreRefused) {
  // Walking a list adds each count to the position, so a wrong count would lead outside the bytes
  // or into the middle of an item. In the second case the count says 5 where 4 bytes exist; in the
  // third, 1 is less than the two bytes of the count itself.
  const QByteArray cases[] = {
      QByteArray(),  // no terminator
      QByteArray("\x05\x00"
                 "ab",
                 4),                      // item runs past the end
      QByteArray("\x01\x00\x00\x00", 4),  // count below its own size
      QByteArray("\x03\x00"
                 "a",
                 3),  // terminator missing
  };
  for (const QByteArray& bytes : cases)
    EXPECT_THROW(TItemIDList::FromBytes(bytes), ECheckError) << bytes.toHex().constData();
  // One byte cannot hold the two-byte terminator.
  EXPECT_THROW(GetPIDLSize(CreatePIDL(1)), ECheckError);
  // The list is 3 + 2 = 5 bytes long, so offset 40 lies outside it.
  EXPECT_THROW(NextPIDL(List({"a"}), 40), ECheckError);
}

TEST(ShellTools, StrRetToStringDropsDirectionMarksBeforeNumbers) {
  struct Case {
    QString In, Out;
  } cases[] = {
      {QChar(0x200E) + QStringLiteral("12 KB"), "12 KB"},
      {QChar(0x200F) + QStringLiteral("3") + QChar(0x200F) + QStringLiteral("/4"), "3/4"},
      {"?12?.03.2020", "12.03.2020"},
      {"?Name", "?Name"},  // second character is not a digit
      {"A?1", "A?1"},
      {"?", "?"},
      {"", ""},
  };
  // The first two characters decide: a direction mark or '?' followed by a digit. Marks further on
  // then go as well, so "?12?.03.2020" loses both, while "A?1" keeps its '?' because it starts
  // with a letter.
  for (const auto& c : cases) EXPECT_EQ(StrRetToString(c.In), c.Out) << c.In.toStdString();
}

TEST(ShellTools, ImageIndexes) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const int folder = GetImageIndexForPath(dir.path(), false, false);
  EXPECT_EQ(IconRegistry().NameOf(folder), QStringLiteral("folder"));
  EXPECT_EQ(IconRegistry().NameOf(GetImageIndexForPath(dir.path() + "/", true, false)),
            QStringLiteral("folder-open"));
  EXPECT_EQ(GetImageIndexForPath(dir.path(), false, true), folder);  // size does not change the index

  // Files by their name's type, whether they exist or not.
  const int text1 = GetImageIndexForPath(dir.filePath("a.txt"), false, false);
  const int text2 = GetImageIndexForPath("/nowhere/b.txt", false, true);
  EXPECT_EQ(text1, text2);
  EXPECT_NE(text1, folder);
  // A name without a known type gets index 0, the generic file icon.
  EXPECT_EQ(GetImageIndexForPath("/nowhere/no-type-at-all", false, false), 0);
  EXPECT_EQ(IconRegistry().NameOf(0), TIconRegistry::GenericFileIconName());
}

// Names that share their ending with others, asked for in turns: each must get the
// icon the type database gives its own name, whatever was asked for before it.
TEST(ShellTools, ImageIndexesOfNamesAlikeAfterTheirFirstDot) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString root = dir.path() + u'/';
  const auto make = [&](const QString& name, mode_t mode) {
    const int fd = ::open(QFile::encodeName(root + name).constData(), O_WRONLY | O_CREAT, mode);
    // A failed ASSERT leaves the lambda alone; the failure is recorded and the test goes on with
    // the next name.
    ASSERT_GE(fd, 0) << name.toStdString();
    ::close(fd);
  };
  enum TKind { File, Executable, Folder, LinkToFolder, LinkToFile, DanglingLink, Fifo, Missing };
  struct TCase {
    QString Name;
    TKind Kind;
  };
  // Neighbours are chosen to be mixed up easily: source.c and source.C differ in case alone, and
  // archive.tar.gz and archive.gz share the text after their last dot but not after their first.
  // File and Missing entries alternate, so a file's absence must not matter either.
  const std::vector<TCase> cases = {
      {"notes.dat", File},          {"winmail.dat", File},      {"other.dat", Missing},
      {"report.txt", File},         {"README.txt", File},       {"README", File},
      {"readme", Missing},          {"Makefile", File},         {"Makefile.am", File},
      {"build.am", File},           {"makefile", Missing},      {"source.c", File},
      {"source.C", File},           {"archive.tar.gz", File},   {"archive.gz", File},
      {"x.tar.gz", Missing},        {"libz.so.1", File},        {"plain.1", File},
      {"plain.x", File},            {"page.1", Missing},        {"backup.txt~", File},
      {"core", File},               {"core.txt", File},         {".bashrc", File},
      {"no-type-at-all", File},     {"photo.JPG", File},        {"photo.jpg", File},
      {"tool.sh", Executable},      {"tool", Executable},       {"pictures.png", Folder},
      {"link.png", LinkToFolder},   {"link.txt", LinkToFile},   {"gone.txt", DanglingLink},
      {"pipe.txt", Fifo},           {"ChangeLog", File},        {"log.ChangeLog", File},
  };
  for (const TCase& c : cases) {
    const QByteArray path = QFile::encodeName(root + c.Name);
    switch (c.Kind) {
      case File: make(c.Name, 0644); break;
      case Executable: make(c.Name, 0755); break;
      case Folder: ASSERT_EQ(::mkdir(path.constData(), 0755), 0); break;
      case LinkToFolder: ASSERT_EQ(::symlink(QFile::encodeName(dir.path()).constData(), path.constData()), 0); break;
      // The target's name ends differently from the link's, so an icon taken from the target and
      // not from the link's own name could show.
      case LinkToFile: ASSERT_EQ(::symlink("notes.dat", path.constData()), 0); break;
      case DanglingLink: ASSERT_EQ(::symlink("nothing-here", path.constData()), 0); break;
      case Fifo: ASSERT_EQ(::mkfifo(path.constData(), 0644), 0); break;
      case Missing: break;
    }
  }
  const int folder = IconRegistry().IndexOf(QStringLiteral("folder"));
  const QMimeDatabase database;
  for (int round = 0; round < 2; ++round)
    for (size_t i = 0; i < cases.size(); ++i) {
      // Forwards, then backwards: each name once after and once before its neighbours.
      const TCase& c = round == 0 ? cases[i] : cases[cases.size() - 1 - i];
      int expected = folder;
      // A link to a folder counts as a folder. The other kinds, with FIFOs, executables and
      // dangling links among them, go by name alone, and the expected type is looked up without
      // opening the file.
      if (c.Kind != Folder && c.Kind != LinkToFolder) {
        const QList<QMimeType> types = database.mimeTypesForFileName(c.Name);
        expected = types.isEmpty() ? 0 : IconRegistry().IndexOf(types.first().iconName());
      }
      EXPECT_EQ(GetImageIndexForPath(root + c.Name, false, false), expected) << c.Name.toStdString();
    }
}

TEST(ShellTools, IconRegistryIsStable) {
  const int a = IconRegistry().IndexOf("some-icon-name");
  // Index 0 belongs to the generic file icon, so a newly named icon must get a higher one.
  EXPECT_GT(a, 0);
  EXPECT_EQ(IconRegistry().IndexOf("some-icon-name"), a);
  EXPECT_EQ(IconRegistry().NameOf(a), QStringLiteral("some-icon-name"));
  // An index outside the registry gives the generic name, and an empty name gives index 0, so
  // neither needs a check by the caller.
  EXPECT_EQ(IconRegistry().NameOf(-3), TIconRegistry::GenericFileIconName());
  EXPECT_EQ(IconRegistry().IndexOf(QString()), 0);
}
