#include "copyengine/records/SFBadSectorStorage.h"

#include "foundation/ipc/CommonUserFolderClient.h"
#include "foundation/platform/FileIO.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/Streams.h"
#include "tests/foundation/platform/EnvGuardForTests.h"
#include "tests/foundation/platform/ProcessTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <thread>
#include <vector>

namespace {

const QString kLongPrefix = QString::fromLatin1(kSFBadSectorsInLongFilePathFilesFolder);
// The longest record path kept in the normal form, in characters.
constexpr qsizetype kMaxInfoPath = 259;

// The common users folder and the named objects live in private temporary folders.
// The folder's path is kept short so that the length limits below are reachable.
class BadSectorStorage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FTemp.isValid());
    FEnv.Set("XDG_DATA_HOME", FTemp.path() + QStringLiteral("/d"));
    ASSERT_LT(Folder().size(), 80) << "temporary folder too long for the length cases";
  }

  QString Folder() const { return TCommonUserFolderFileBackend::FolderPrefix(); }
  QString ListPath() const { return Folder() + QString::fromLatin1(kSFBadSectorsAssociationsList); }
  static QString Resolve(const QString& name) { return TCommonUserFolderFileBackend::ResolvePath(name); }

  // An ASCII target whose normal info path is exactly `length` characters long.
  QString TargetWithInfoPathLength(qsizetype length) const {
    const qsizetype fixed =
        Resolve(TSFCopyInfoPersistentStorage::NormalInfoFileName(QStringLiteral("/"))).size();
    return QStringLiteral("/") + QString(length - fixed, QLatin1Char('a'));
  }
  // A target well past every length limit; `tail` ends it.
  static QString LongTarget(const QString& tail) {
    return QStringLiteral("/") + QString(300, QLatin1Char('b')) + tail;
  }

  static void Save(TSFCopyInfoStorage& storage, const QString& target, const QByteArray& bytes) {
    TMemoryStream stream(bytes);
    storage.SaveInfoForBadFile(stream, target);
  }
  static QByteArray Load(TSFCopyInfoStorage& storage, const QString& target) {
    TMemoryStream stream;
    storage.LoadInfoForBadFile(stream, target);
    return stream.Bytes();
  }

  QTemporaryDir FTemp{QStringLiteral("/tmp/sfbs-XXXXXX")};
  TScopedRuntimeDir FRuntime;
  TEnvGuard FEnv;
};

TEST_F(BadSectorStorage, ShortTargetIsNamedAfterItsPath) {
  TSFCopyInfoPersistentStorage storage;
  const QString target = QStringLiteral("/home/u/a~b.txt");
  const QString name = QStringLiteral("Steadfile/BadSectorsInFiles/~2Fhome~2Fu~2Fa~7Eb.txt.SFBadData");
  EXPECT_EQ(storage.MakeBadInfoFileNameForBadFile(target, false), name);
  EXPECT_EQ(storage.MakeBadInfoFileNameForBadFile(target, true), name);
  EXPECT_FALSE(storage.InfoForFileExists(target));
  EXPECT_THROW(Load(storage, target), EFOpenError);

  Save(storage, target, QByteArray("record"));
  EXPECT_TRUE(storage.InfoForFileExists(target));
  EXPECT_EQ(ReadWholeFile(Folder() + name), QByteArray("record"));
  EXPECT_EQ(Load(storage, target), QByteArray("record"));
  storage.DeleteInfoForFile(target);
  EXPECT_FALSE(storage.InfoForFileExists(target));
  EXPECT_FALSE(QFile::exists(ListPath()));
}

TEST_F(BadSectorStorage, SaveWritesFromTheStreamPosition) {
  TSFCopyInfoPersistentStorage storage;
  const QString target = QStringLiteral("/t");
  TMemoryStream stream(QByteArray("skipkeep"));
  stream.Seek(4, soBeginning);
  storage.SaveInfoForBadFile(stream, target);
  TMemoryStream loaded(QByteArray("x"));
  loaded.Seek(0, soEnd);
  storage.LoadInfoForBadFile(loaded, target);
  EXPECT_EQ(loaded.Bytes(), QByteArray("xkeep"));
}

TEST_F(BadSectorStorage, LengthLimitsChooseTheGuidForm) {
  // The encoded name is one file name, and the save's temporary name adds 12 bytes to
  // it: at most 243 bytes with its extension. Each 'é' is two bytes, the leading '/'
  // three.
  const QString e(114, QChar(0xE9));
  struct Case {
    const char* what;
    QString target;
    bool guidForm;
  };
  const Case cases[] = {
      {"path of 259 characters", TargetWithInfoPathLength(259), false},
      {"path of 260 characters", TargetWithInfoPathLength(260), true},
      {"name of 243 bytes", QStringLiteral("/xx") + e, false},
      {"name of 244 bytes", QStringLiteral("/xxx") + e, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TSFCopyInfoPersistentStorage storage;
    const QString normal = TSFCopyInfoPersistentStorage::NormalInfoFileName(c.target);
    if (c.guidForm) {
      EXPECT_EQ(storage.MakeBadInfoFileNameForBadFile(c.target, false), QString());
      EXPECT_TRUE(storage.MakeBadInfoFileNameForBadFile(c.target, true).startsWith(kLongPrefix));
    } else {
      EXPECT_EQ(storage.MakeBadInfoFileNameForBadFile(c.target, true), normal);
      Save(storage, c.target, QByteArray("r"));  // the name is usable as it stands
      EXPECT_TRUE(QFile::exists(Resolve(normal)));
    }
  }
}

TEST_F(BadSectorStorage, LongTargetKeepsItsGuidName) {
  const QString target = LongTarget(QStringLiteral("/file.bin"));
  TSFCopyInfoPersistentStorage storage;
  EXPECT_FALSE(storage.InfoForFileExists(target));
  storage.DeleteInfoForFile(target);  // nothing to delete, nothing created
  EXPECT_FALSE(QFile::exists(ListPath()));

  const QString name = storage.MakeBadInfoFileNameForBadFile(target, true);
  EXPECT_TRUE(
      QRegularExpression(QStringLiteral("^Steadfile/BadSectorsInLongFilePathFiles/[0-9A-F]{32}\\.SFBadData$"))
          .match(name)
          .hasMatch())
      << name.toStdString();
  EXPECT_EQ(storage.MakeBadInfoFileNameForBadFile(target, false), name);
  EXPECT_EQ(ReadWholeFile(ListPath()),
            (target + QLatin1Char('=') + name.mid(kLongPrefix.size()) + QLatin1Char('\n')).toUtf8());

  Save(storage, target, QByteArray("first"));
  EXPECT_EQ(ReadWholeFile(Resolve(name)), QByteArray("first"));
  {
    TSFCopyInfoPersistentStorage later;  // another run finds the pairing in the list
    EXPECT_TRUE(later.InfoForFileExists(target));
    EXPECT_EQ(Load(later, target), QByteArray("first"));
    later.DeleteInfoForFile(target);
    EXPECT_FALSE(later.InfoForFileExists(target));
  }
  EXPECT_FALSE(QFile::exists(Resolve(name)));
  EXPECT_EQ(storage.MakeBadInfoFileNameForBadFile(target, false), name);  // the entry stays
  Save(storage, target, QByteArray("second"));
  EXPECT_EQ(ReadWholeFile(Resolve(name)), QByteArray("second"));

  const QString other = storage.MakeBadInfoFileNameForBadFile(LongTarget(QStringLiteral("/other.bin")), true);
  EXPECT_NE(other, name);
  const QString differentCase =
      storage.MakeBadInfoFileNameForBadFile(LongTarget(QStringLiteral("/FILE.bin")), true);
  EXPECT_NE(differentCase, name);
}

TEST_F(BadSectorStorage, LostListIsForgottenAtTheNextRequest) {
  TSFCopyInfoPersistentStorage storage;
  const QString target = LongTarget(QStringLiteral("/x"));
  const QString name = storage.MakeBadInfoFileNameForBadFile(target, true);
  ASSERT_TRUE(QFile::remove(ListPath()));
  EXPECT_EQ(storage.MakeBadInfoFileNameForBadFile(target, false), QString());
  const QString renewed = storage.MakeBadInfoFileNameForBadFile(target, true);
  EXPECT_TRUE(renewed.startsWith(kLongPrefix));
  EXPECT_NE(renewed, name);
}

TEST_F(BadSectorStorage, AwkwardTargetsAreFoundAgain) {
  // '=' splits a list line and CR/LF end it, so such targets are stored escaped; '\'
  // is the escape and is escaped too, so "a=b" and a literal "a\3Db" stay apart.
  // Undecodable name bytes keep their identity through the list file.
  const QString targets[] = {
      LongTarget(QStringLiteral("/a=b")),
      LongTarget(QStringLiteral("/a\\3Db")),
      LongTarget(QStringLiteral("/a")),
      LongTarget(QStringLiteral("/line\nbreak")),
      LongTarget(QStringLiteral("/line\rbreak")),
      LongTarget(QStringLiteral("/line\r\nbreak")),
      LongTarget(QStringLiteral("/x=y=z")),
      LongTarget(PathCodec::Decode(QByteArray("/\xFE"))),
      LongTarget(PathCodec::Decode(QByteArray("/\xFF"))),
  };
  QStringList names;
  {
    TSFCopyInfoPersistentStorage writer;
    for (const QString& t : targets) names << writer.MakeBadInfoFileNameForBadFile(t, true);
  }
  EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), names.size());

  TSFCopyInfoPersistentStorage reader;
  for (int i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reader.MakeBadInfoFileNameForBadFile(targets[i], false), names[i]);
  }
  const QByteArray list = ReadWholeFile(ListPath());
  EXPECT_EQ(list.count('\n'), names.size());
  EXPECT_TRUE(list.contains("/a\\3Db="));
  EXPECT_TRUE(list.contains("/a\\5C3Db="));
  EXPECT_TRUE(list.contains("/line\\0Abreak="));
  EXPECT_TRUE(list.contains("/\xFE="));
}

TEST_F(BadSectorStorage, ListsWithoutEscapesStayReadable) {
  // A list as written before keys were escaped: plain keys, CRLF line ends, a
  // byte-order mark.
  const QString plain = LongTarget(QStringLiteral("/plain~name.bin"));
  const QString guidName = QStringLiteral("0123456789ABCDEF0123456789ABCDEF.SFBadData");
  ASSERT_TRUE(QDir().mkpath(Folder() + QStringLiteral("Steadfile")));
  WriteFileAtomically(ListPath(), "\xEF\xBB\xBF" + (plain + QLatin1Char('=') + guidName + "\r\n").toUtf8() +
                                      "/other=FEDCBA9876543210FEDCBA9876543210.SFBadData\r\n");
  TSFCopyInfoPersistentStorage storage;
  EXPECT_EQ(storage.MakeBadInfoFileNameForBadFile(plain, false), kLongPrefix + guidName);
  storage.MakeBadInfoFileNameForBadFile(LongTarget(QStringLiteral("/new")), true);
  TSFCopyInfoPersistentStorage later;
  EXPECT_EQ(later.MakeBadInfoFileNameForBadFile(plain, false), kLongPrefix + guidName);
}

TEST_F(BadSectorStorage, ProcessesAddingAtOnceKeepEveryEntry) {
  constexpr int kProcesses = 4;
  constexpr int kEach = 15;
  auto targetOf = [](int process, int i) {
    return LongTarget(QStringLiteral("/p%1/f%2").arg(process).arg(i));
  };
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(ForkChild([&, p] {
      TSFCopyInfoPersistentStorage storage;
      for (int i = 0; i < kEach; ++i)
        if (!storage.MakeBadInfoFileNameForBadFile(targetOf(p, i), true).startsWith(kLongPrefix)) return 1;
      return 0;
    }));
  }
  for (pid_t child : children) EXPECT_EQ(WaitChild(child), 0);

  TSFCopyInfoPersistentStorage storage;
  QSet<QString> names;
  for (int p = 0; p < kProcesses; ++p)
    for (int i = 0; i < kEach; ++i) {
      const QString name = storage.MakeBadInfoFileNameForBadFile(targetOf(p, i), false);
      EXPECT_FALSE(name.isEmpty()) << "lost entry " << p << "/" << i;
      names.insert(name);
    }
  EXPECT_EQ(names.size(), kProcesses * kEach);
}

TEST_F(BadSectorStorage, FailuresPassThroughAndReleaseTheLock) {
  // A folder where the list belongs: the list reads as absent and cannot be written.
  ASSERT_TRUE(QDir().mkpath(ListPath()));
  TSFCopyInfoPersistentStorage storage;
  EXPECT_THROW(storage.MakeBadInfoFileNameForBadFile(LongTarget(QStringLiteral("/f")), true), EStreamError);

  bool otherThreadGotIt = false;
  std::thread([&] {
    TNamedMutex mutex = TNamedMutex::Open(QString::fromLatin1(kSFCopyInfoPersistentStorageMutexName));
    otherThreadGotIt = mutex.Acquire(0);
    if (otherThreadGotIt) mutex.Release();
  }).join();
  EXPECT_TRUE(otherThreadGotIt);
}

// The answers of one look at the storage are those each target would get, and a record
// only a look of its own can judge (a link) is left to that look.
TEST_F(BadSectorStorage, PresenceAnswersAsEachTargetWould) {
  TSFCopyInfoPersistentStorage storage;
  {
    // Nothing stored yet: not even the record folders exist.
    const auto presence = storage.InfoPresence();
    ASSERT_TRUE(presence);
    EXPECT_EQ(presence->InfoForFileExists(QStringLiteral("/t/none")), std::optional<bool>(false));
    EXPECT_EQ(presence->InfoForFileExists(LongTarget(QStringLiteral("/none"))), std::optional<bool>(false));
  }
  const QString stored = QStringLiteral("/t/stored");
  const QString folder = QStringLiteral("/t/folder");
  const QString linked = QStringLiteral("/t/linked");
  const QString dangling = QStringLiteral("/t/dangling");
  const QString longStored = LongTarget(QStringLiteral("/stored"));
  const QString longDeleted = LongTarget(QStringLiteral("/deleted"));
  // Names that escape, and an undecodable byte.
  const QString escaped = QStringLiteral("/t/a:b|c\"d<e>f\\g~h\x01") + PathCodec::Decode(QByteArray("\xFF"));
  // Record paths at the length limit, on either side of it.
  const QString atLimit = TargetWithInfoPathLength(kMaxInfoPath);
  const QString pastLimit = TargetWithInfoPathLength(kMaxInfoPath + 1);
  // Two-byte characters: the name in bytes passes the path limit while the path itself,
  // in characters, stays at it. The name is "~2F", the characters and ".SFBadData".
  const qsizetype fixed =
      Resolve(TSFCopyInfoPersistentStorage::NormalInfoFileName(QStringLiteral("/"))).size();
  const qsizetype wide =
      std::min<qsizetype>(kMaxInfoPath - fixed, (NAME_MAX - kAtomicWriteSuffixBytes - 13) / 2);
  ASSERT_GT(fixed + 2 * wide, kMaxInfoPath);
  const QString wideAtLimit = QStringLiteral("/") + QString(wide, QChar(0xE9));
  ASSERT_FALSE(TSFCopyInfoPersistentStorage::NeedsLongPathForm(
      TSFCopyInfoPersistentStorage::NormalInfoFileName(wideAtLimit)));
  for (const QString& target : {escaped, atLimit, pastLimit, wideAtLimit}) Save(storage, target, "r");
  Save(storage, stored, "r");
  Save(storage, longStored, "r");
  Save(storage, longDeleted, "r");
  storage.DeleteInfoForFile(longDeleted);
  const auto infoPath = [&storage](const QString& ATarget) {
    return PathCodec::Encode(Resolve(storage.MakeBadInfoFileNameForBadFile(ATarget, false)));
  };
  ASSERT_TRUE(QDir().mkpath(PathCodec::Decode(infoPath(folder))));
  ASSERT_EQ(::symlink(infoPath(stored).constData(), infoPath(linked).constData()), 0);
  ASSERT_EQ(::symlink("/nowhere", infoPath(dangling).constData()), 0);

  struct Case {
    QString target;
    std::optional<bool> expected;
  };
  const Case cases[] = {
      {QStringLiteral("/t/none"), false},
      {stored, true},
      {folder, false},
      {linked, std::nullopt},
      {dangling, std::nullopt},
      {longStored, true},
      {longDeleted, false},
      {LongTarget(QStringLiteral("/never")), false},
      {escaped, true},
      {QStringLiteral("/t/a~3Ab"), false},
      {atLimit, true},
      {pastLimit, true},
      {wideAtLimit, true},
      {wideAtLimit.chopped(1), false},
  };
  const auto presence = storage.InfoPresence();
  for (const Case& c : cases) {
    EXPECT_EQ(presence->InfoForFileExists(c.target), c.expected) << c.target.toStdString();
    if (c.expected) {
      EXPECT_EQ(storage.InfoForFileExists(c.target), *c.expected) << c.target.toStdString();
    }
  }
  EXPECT_TRUE(storage.InfoForFileExists(linked));
  EXPECT_FALSE(storage.InfoForFileExists(dangling));
}

TEST_F(BadSectorStorage, PresenceLeavesAnUnreadableListToEachLongTarget) {
  TSFCopyInfoPersistentStorage storage;
  Save(storage, QStringLiteral("/t/short"), "r");
  ASSERT_EQ(::mkfifo(PathCodec::Encode(ListPath()).constData(), 0600), 0);
  const auto presence = storage.InfoPresence();
  EXPECT_EQ(presence->InfoForFileExists(QStringLiteral("/t/short")), std::optional<bool>(true));
  const QString longTarget = LongTarget(QStringLiteral("/f"));
  EXPECT_EQ(presence->InfoForFileExists(longTarget), std::nullopt);
  EXPECT_THROW(storage.InfoForFileExists(longTarget), EFOpenError) << "the target's own look fails as before";
}

// With nothing in the record folder, a long target still finds its entry in the list,
// and an unreadable list is still left to each long target.
TEST_F(BadSectorStorage, PresenceWithOnlyLongEntriesStillFindsThem) {
  TSFCopyInfoPersistentStorage storage;
  const QString longStored = LongTarget(QStringLiteral("/stored"));
  Save(storage, longStored, "r");
  {
    const auto presence = storage.InfoPresence();
    EXPECT_EQ(presence->InfoForFileExists(QStringLiteral("/t/none")), std::optional<bool>(false));
    EXPECT_EQ(presence->InfoForFileExists(longStored), std::optional<bool>(true));
    EXPECT_EQ(presence->InfoForFileExists(LongTarget(QStringLiteral("/never"))), std::optional<bool>(false));
  }
  storage.DeleteInfoForFile(longStored);
  ASSERT_EQ(::unlink(PathCodec::Encode(ListPath()).constData()), 0);
  ASSERT_EQ(::mkfifo(PathCodec::Encode(ListPath()).constData(), 0600), 0);
  const auto presence = storage.InfoPresence();
  EXPECT_EQ(presence->InfoForFileExists(QStringLiteral("/t/none")), std::optional<bool>(false));
  EXPECT_EQ(presence->InfoForFileExists(longStored), std::nullopt);
}

TEST_F(BadSectorStorage, IsTheProcessDefault) {
  SetSFCopyInfoPersistentStorage(nullptr);
  TSFCopyInfoStorage& storage = SFCopyInfoPersistentStorage();
  EXPECT_NE(dynamic_cast<TSFCopyInfoPersistentStorage*>(&storage), nullptr);
  EXPECT_EQ(&SFCopyInfoPersistentStorage(), &storage);
  SetSFCopyInfoPersistentStorage(nullptr);  // not kept past this test's folders
}

}  // namespace
