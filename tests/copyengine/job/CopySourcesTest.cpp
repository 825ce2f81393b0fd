#include "copyengine/job/CopySources.h"

#include "copyengine/records/CopyRecord.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/StringList.h"
#include "tests/fixtures/BadFsMount.h"
#include "tests/fixtures/FdCount.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace {

TSFCopyCommand Read(std::initializer_list<QString> ALines) {
  TStringList params;
  for (const QString& l : ALines) params.Add(l);
  return ReadCopyCommand(params);
}

TSFCopyCommand ReadWith(const QString& ALine) {
  return Read({QStringLiteral("Source=/a"), QStringLiteral("Target=/t"), ALine});
}

// No special-path rules in these tests.
IEffectiveSpecialPathInfoPtr NoRules(const QString&, const QString&) {
  return nullptr;
}

class SourceWalk : public ::testing::Test {
 protected:
  QString Root() const { return FDir.path(); }
  QString P(const QString& ARel) const { return Root() + QLatin1Char('/') + ARel; }
  // Names are made through the path codec, so invalid UTF-8 survives.
  void File(const QString& ARel, int ASize = 0) {
    const int fd = ::open(PathCodec::Encode(P(ARel)).constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << ARel.toStdString();
    if (ASize > 0) {
      ASSERT_EQ(::ftruncate(fd, ASize), 0);
    }
    ::close(fd);
  }
  void Dir(const QString& ARel) { ASSERT_EQ(::mkdir(PathCodec::Encode(P(ARel)).constData(), 0755), 0); }
  // src/ with 30 folders of 150 files of 0-96 bytes; one folder's name is no valid
  // UTF-8. Returns the sizes' sum.
  std::int64_t ManyFiles() {
    Dir(QStringLiteral("src"));
    std::int64_t total = 0;
    for (int d = 0; d < 30; ++d) {
      const QString folder =
          d == 7 ? PathCodec::Decode(QByteArray("src/bad\xff")) : QStringLiteral("src/d%1").arg(d);
      Dir(folder);
      for (int f = 0; f < 150; ++f) {
        const int size = (d * 150 + f) % 97;
        File(folder + QStringLiteral("/f%1").arg(f), size);
        total += size;
      }
    }
    return total;
  }

  std::unique_ptr<TSFSourceParser> Parse(const QStringList& ASources, const QString& ATarget,
                                         bool ASubFolder = true) {
    TSFCopyCommand c;
    c.Source = ASources;
    c.Target = ATarget;
    c.CopyFolderToSubFolder = ASubFolder;
    auto parser = std::make_unique<TSFSourceParser>(c, &NoRules);
    parser->ParseSource(nullptr);
    return parser;
  }
  static std::vector<std::pair<QString, QString>> Entries(const std::unique_ptr<TSFSourceParser>& AParser) {
    std::vector<std::pair<QString, QString>> out;
    for (int i = 0; i < AParser->Paths().Count(); ++i)
      out.emplace_back(SFEntrySource(AParser->Paths()[i]), SFEntryTarget(AParser->Paths()[i]));
    return out;
  }
  static const TSFCopyInfo* Record(const std::unique_ptr<TSFSourceParser>& AParser, int AIndex) {
    auto* rec = dynamic_cast<TThreadSafeSFCopyInfo*>(AParser->Paths().Objects(AIndex));
    if (!rec) return nullptr;
    TSFCopyInfoReader r(*rec);
    return &*r;
  }

  // A copy of one source into /t.
  static TSFCopyCommand OneSource(const QString& ASource) {
    TSFCopyCommand c;
    c.Source = QStringList{ASource};
    c.Target = QStringLiteral("/t");
    return c;
  }
  // Whether this process holds the folder open right now.
  static bool FolderOpen(const QByteArray& AFolder) { return HoldsOpen(AFolder.toStdString()); }

  QTemporaryDir FDir;
};

}  // namespace

TEST(CopyCommandKeys, DefaultsWhenKeysAreAbsent) {
  const TSFCopyCommand c = Read({QStringLiteral("Source=/a/b"), QStringLiteral("Target=/t/")});
  EXPECT_EQ(c.Source, QStringList{QStringLiteral("/a/b")});
  EXPECT_EQ(c.Target, QStringLiteral("/t"));
  EXPECT_TRUE(c.CopyFolderToSubFolder);
  EXPECT_FALSE(c.MoveItems);
  EXPECT_FALSE(c.Silent);
  EXPECT_EQ(c.ReplaceAction, 0);
  EXPECT_FALSE(c.NoTargetThenSkip);
  EXPECT_FALSE(c.HasMasks());
  EXPECT_TRUE(c.FlagToNotifyAtEnd.isEmpty());
}

TEST(CopyCommandKeys, BooleansReadByTheirOwnRule) {
  struct Case {
    const char* line;
    bool TSFCopyCommand::*field;
    bool expected;
  };
  const Case cases[] = {
      {"MoveContents=1", &TSFCopyCommand::MoveItems, true},
      {"MoveContents=true", &TSFCopyCommand::MoveItems, true},
      {"MoveContents=-5", &TSFCopyCommand::MoveItems, true},
      {"MoveContents=0", &TSFCopyCommand::MoveItems, false},
      {"MoveContents=T", &TSFCopyCommand::MoveItems, false},  // not a number nor True: default
      {"Silent=T", &TSFCopyCommand::Silent, true},
      {"Silent=yes", &TSFCopyCommand::Silent, false},
      {"CopyFolderToSubFolder=False", &TSFCopyCommand::CopyFolderToSubFolder, false},
      {"CopyFolderToSubFolder=F", &TSFCopyCommand::CopyFolderToSubFolder, false},
      {"CopyFolderToSubFolder=junk", &TSFCopyCommand::CopyFolderToSubFolder, true},
      {"NoTargetSkip=TRUE", &TSFCopyCommand::NoTargetThenSkip, true},
      {"HintCopyMultimedia=2", &TSFCopyCommand::HintCopyMultimedia, true},
      {"HintTargetIsRemote=False", &TSFCopyCommand::HintTargetIsRemote, false},
      {"ExploreTargetAtEnd=1", &TSFCopyCommand::ExploreTargetAtEnd, true},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadWith(QString::fromLatin1(c.line)).*c.field, c.expected) << c.line;
}

TEST(CopyCommandKeys, ReplaceActionOutsideTheInstructionsAsks) {
  const std::pair<const char*, int> cases[] = {{"0", 0},   {"1", 1},  {"5", 5},   {"6", 6}, {"7", 0},
                                               {"260", 0}, {"-1", 0}, {"abc", 0}, {"", 0}};
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(ReadWith(QStringLiteral("ReplaceAction=") + QLatin1String(text)).ReplaceAction, expected)
        << text;
}

TEST(CopyCommandKeys, SourceIsCommaTextWithQuotes) {
  TStringList sources;
  const QStringList names = {QStringLiteral("/d/a b,c"), QStringLiteral("/d/q\"t"), QStringLiteral("/d/x=y")};
  sources.AddStrings(names);
  const TSFCopyCommand c = Read({QStringLiteral("Source=") + sources.CommaText(), QStringLiteral("Target=/t"),
                                 QStringLiteral("IncludeFilesMask=*.txt")});
  EXPECT_EQ(c.Source, names);
  EXPECT_TRUE(c.HasMasks());
}

TEST(CopyCommandKeys, RefusesEmptyOrRelativePaths) {
  const std::vector<std::vector<QString>> cases = {
      {QStringLiteral("Source=/a")},
      {QStringLiteral("Source=/a"), QStringLiteral("Target=")},
      {QStringLiteral("Source=/a"), QStringLiteral("Target=rel/t")},
      {QStringLiteral("Target=/t")},
      {QStringLiteral("Source=a/b"), QStringLiteral("Target=/t")},
      {QStringLiteral("Source=/a,\"\""), QStringLiteral("Target=/t")},
  };
  for (const auto& lines : cases) {
    TStringList params;
    for (const QString& l : lines) params.Add(l);
    EXPECT_THROW(ReadCopyCommand(params), ECheckError) << params.CommaText().toStdString();
  }
}

// A comma or blank inside a URL's password must not split the URL into pieces whose
// messages show the rest of the password: the Source is refused, named masked.
TEST(CopyCommandKeys, ASourceSplitInsideAUrlPasswordIsRefusedMasked) {
  const struct {
    const char* Source;
    const char* Secret;
  } cases[] = {
      {"ftp://alice:hun,ter2@127.0.0.1/x", "ter2"},
      {"ftp://alice:hun ter2@127.0.0.1/x", "ter2"},
      {"/a,ftp://alice:a,b,c3po@127.0.0.1:21/x,/b", "c3po"},
      {"ftp://alice:hun,ter2@127.0.0.1", "ter2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Source);
    try {
      Read({QStringLiteral("Source=") + QString::fromUtf8(c.Source), QStringLiteral("Target=/t")});
      ADD_FAILURE() << "accepted";
    } catch (const ECheckError& e) {
      const QString message = e.Message();
      EXPECT_TRUE(message.contains(QLatin1String("ftp://*******@127.0.0.1"))) << message.toStdString();
      EXPECT_FALSE(message.contains(QLatin1String(c.Secret))) << message.toStdString();
      EXPECT_FALSE(message.contains(QLatin1String("hun"))) << message.toStdString();
    }
  }
  // In quotes the URL stays whole, and a URL followed by a local path is two sources: no
  // split is seen (here no file system answers for ftp, so the whole URL is refused as such).
  for (const char* source : {"\"ftp://alice:hun,ter2@127.0.0.1/x\"", "ftp://127.0.0.1,/a@b"}) {
    SCOPED_TRACE(source);
    try {
      Read({QStringLiteral("Source=") + QString::fromUtf8(source), QStringLiteral("Target=/t")});
    } catch (const ECheckError& e) {
      EXPECT_FALSE(e.Message().contains(QLatin1String("splits"))) << e.Message().toStdString();
      EXPECT_TRUE(e.Message().contains(QLatin1String("no known file system: ftp://"))) << e.Message().toStdString();
    }
  }
}

TEST(CopyCommandKeys, RootTargetAndDotsAreNormalised) {
  EXPECT_EQ(Read({QStringLiteral("Source=/a"), QStringLiteral("Target=/")}).Target, QStringLiteral("/"));
  const TSFCopyCommand c = Read({QStringLiteral("Source=/a/./b/../c"), QStringLiteral("Target=/t/../../u")});
  EXPECT_EQ(c.Source.first(), QStringLiteral("/a/c"));
  EXPECT_EQ(c.Target, QStringLiteral("/u"));
}

TEST_F(SourceWalk, FolderSourceIsRecreatedUnderTheTarget) {
  Dir(QStringLiteral("src"));
  Dir(QStringLiteral("src/sub"));
  File(QStringLiteral("src/a"), 10);
  File(QStringLiteral("src/sub/b"), 5);
  const auto parser = Parse({P(QStringLiteral("src"))}, QStringLiteral("/t"));
  const auto e = Entries(parser);
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0], std::make_pair(P(QStringLiteral("src/")), QStringLiteral("/t/src/")));
  EXPECT_EQ(e[1], std::make_pair(P(QStringLiteral("src/sub/")), QStringLiteral("/t/src/sub/")));
  EXPECT_EQ(e[2], std::make_pair(P(QStringLiteral("src/a")), QStringLiteral("/t/src/a")));
  EXPECT_EQ(e[3], std::make_pair(P(QStringLiteral("src/sub/b")), QStringLiteral("/t/src/sub/b")));
  EXPECT_EQ(parser->FileCount(), 2);
  EXPECT_EQ(parser->TotalSize(), 15);
}

// A walk of many files shares the measuring out and the making of the entry lines among
// threads: every size and every target still lands on its own file, also in a folder
// whose name is no valid UTF-8 and for names the entry line escapes, and a name that is
// no regular file counts nothing.
TEST_F(SourceWalk, ManyFilesInManyFoldersAddUpToTheirSizes) {
  std::int64_t total = ManyFiles();
  ASSERT_EQ(::mkfifo(PathCodec::Encode(P(QStringLiteral("src/d3/pipe"))).constData(), 0644), 0);
  const QStringList escaped = {QStringLiteral("a=b"), QStringLiteral("#@"), QStringLiteral("back\\slash=")};
  for (const QString& name : escaped) {
    File(QStringLiteral("src/d21/") + name, 7);
    total += 7;
  }
  const auto parser = Parse({P(QStringLiteral("src"))}, QStringLiteral("/t"));
  EXPECT_EQ(parser->FileCount(), 30 * 150 + 1 + escaped.size());
  EXPECT_EQ(parser->TotalSize(), total);
  int files = 0;
  for (const auto& [source, target] : Entries(parser)) {
    ASSERT_TRUE(source.startsWith(Root() + QLatin1Char('/'))) << source.toStdString();
    EXPECT_EQ(target, QStringLiteral("/t/") + source.mid(Root().size() + 1)) << source.toStdString();
    if (!SFIsFolderPath(source)) ++files;
  }
  EXPECT_EQ(files, parser->FileCount());
}

// A cancel while the sizes are measured stops the helpers and leaves with the abort.
TEST_F(SourceWalk, ACancelWhileMeasuringEndsTheWalk) {
  ManyFiles();
  TSFSourceParser parser(OneSource(P(QStringLiteral("src"))), &NoRules);
  int calls = 0;
  EXPECT_THROW(parser.ParseSource([&] {
    if (++calls > 40) throw EAbort(QStringLiteral("cancelled"));
  }),
               EAbort);
  EXPECT_GT(calls, 40);
}

// A folder of many files is looked at with the cancel read every few hundred files, not
// once the whole folder is done, and its open descriptor goes with the cancel.
TEST_F(SourceWalk, ACancelWhileLookingInsideOneLargeFolderEndsTheWalkThere) {
  Dir(QStringLiteral("big"));
  constexpr int kFiles = 3000;
  for (int f = 0; f < kFiles; ++f) File(QStringLiteral("big/f%1").arg(f), 1);
  const QByteArray folder = PathCodec::Encode(P(QStringLiteral("big")));
  const auto folderOpen = [&] { return FolderOpen(folder); };
  TSFSourceParser parser(OneSource(P(QStringLiteral("big"))), &NoRules);
  // The folder is open while it is listed, closed while the entry lines are made, and
  // open again while its files are looked at: the cancel comes at the second call there.
  bool listed = false;
  bool linesMade = false;
  int callsWhileLooking = 0;
  EXPECT_THROW(parser.ParseSource([&] {
    const bool open = folderOpen();
    listed = listed || open;
    linesMade = linesMade || (listed && !open);
    if (linesMade && open && ++callsWhileLooking == 2) throw EAbort(QStringLiteral("cancelled"));
  }),
               EAbort);
  EXPECT_EQ(callsWhileLooking, 2);
  EXPECT_FALSE(folderOpen());
  // Left before a single file was put in the list.
  for (int i = 0; i < parser.Paths().Count(); ++i) EXPECT_TRUE(SFEntryIsFolder(parser.Paths()[i]));
}

// The folder of many files is on a slow medium and a helper looks at it while the calling
// thread, done with its own part, waits: the cancel is read during that wait, so the walk
// ends without waiting for the helper to get through the folder.
TEST_F(SourceWalk, ACancelWhileAHelperLooksAtASlowFolderIsSeenDuringTheWait) {
  SF_REQUIRE_FUSE();
  if (::geteuid() != 0) GTEST_SKIP() << "a bind mount needs the administrator";
  // Enough files for a helper; each look takes a millisecond, so the helper's part takes
  // seconds.
  constexpr int kSlowFiles = 2100;
  std::string config;
  for (int f = 0; f < kSlowFiles; ++f) config += "file f" + std::to_string(f) + " 1 statdelay=1\n";
  BadFsMount fs(config);
  Dir(QStringLiteral("src"));
  Dir(QStringLiteral("src/a-slow"));
  Dir(QStringLiteral("src/b"));
  File(QStringLiteral("src/b/one"), 1);
  const QByteArray slow = PathCodec::Encode(P(QStringLiteral("src/a-slow")));
  if (::mount(PathCodec::Encode(fs.MountPoint()).constData(), slow.constData(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "bind mount refused: " << std::strerror(errno);
  struct TUnmount {
    QByteArray Path;
    ~TUnmount() { ::umount2(Path.constData(), MNT_DETACH); }
  } unmount{slow};
  TSFSourceParser parser(OneSource(P(QStringLiteral("src"))), &NoRules);
  // The slow folder is open while it is listed, closed while the entry lines are made,
  // and open again while the helper looks at its files. The lines wait (bounded) for the
  // helper to have taken it, so the calling thread never takes it itself; the cancel
  // comes at the thirtieth call while it is looked at, which the calling thread alone
  // (about ten calls) does not reach.
  bool listed = false;
  bool linesMade = false;
  bool looked = false;
  int callsWhileLooking = 0;
  EXPECT_THROW(parser.ParseSource([&] {
    bool open = FolderOpen(slow);
    listed = listed || open;
    linesMade = linesMade || (listed && !open);
    if (!linesMade) return;
    for (int wait = 0; !looked && !open && wait < 100; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      open = FolderOpen(slow);
    }
    looked = looked || open;
    if (open && ++callsWhileLooking == 30) throw EAbort(QStringLiteral("cancelled"));
  }),
               EAbort);
  EXPECT_FALSE(FolderOpen(slow));
  // Left before the helper had looked at every file.
  for (int i = 0; i < parser.Paths().Count(); ++i) EXPECT_TRUE(SFEntryIsFolder(parser.Paths()[i]));
}

TEST_F(SourceWalk, FolderContentGoesStraightIntoTheTarget) {
  Dir(QStringLiteral("src"));
  File(QStringLiteral("src/a"));
  const auto e = Entries(Parse({P(QStringLiteral("src"))}, QStringLiteral("/t"), false));
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].second, QStringLiteral("/t/"));
  EXPECT_EQ(e[1].second, QStringLiteral("/t/a"));
}

TEST_F(SourceWalk, FileSourcesAndTheRootTarget) {
  File(QStringLiteral("a"));
  File(QStringLiteral("b"));
  const auto e = Entries(Parse({P(QStringLiteral("a")), P(QStringLiteral("b"))}, QStringLiteral("/")));
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].second, QStringLiteral("/a"));
  EXPECT_EQ(e[1].second, QStringLiteral("/b"));
}

TEST_F(SourceWalk, SourceOutsideTheRootStaysUnderTheTarget) {
  Dir(QStringLiteral("x"));
  Dir(QStringLiteral("yy"));
  File(QStringLiteral("x/f1"));
  File(QStringLiteral("yy/f2"));
  const auto e =
      Entries(Parse({P(QStringLiteral("x/f1")), P(QStringLiteral("yy/f2"))}, QStringLiteral("/t")));
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].second, QStringLiteral("/t/f1"));
  EXPECT_EQ(e[1].second, QStringLiteral("/t/f2"));
}

TEST_F(SourceWalk, NameVectorsSurviveTheEntryList) {
  Dir(QStringLiteral("src"));
  const QString invalid = PathCodec::Decode(QByteArray("bad\xff\xfe"));
  const QStringList names = {QStringLiteral("a=b"),        QStringLiteral("c,d"),
                             QStringLiteral("q\"t"),       QStringLiteral("s p"),
                             QStringLiteral("back\\#@sl"), QStringLiteral("new\nline"),
                             QStringLiteral("nodot"),      invalid,
                             QStringLiteral("\\=")};
  for (const QString& n : names) File(QStringLiteral("src/") + n);
  const auto e = Entries(Parse({P(QStringLiteral("src"))}, QStringLiteral("/t")));
  std::map<QString, QString> got(e.begin(), e.end());
  EXPECT_EQ(got.size(), static_cast<size_t>(names.size() + 1));
  for (const QString& n : names) {
    const auto it = got.find(P(QStringLiteral("src/") + n));
    ASSERT_NE(it, got.end()) << n.toStdString();
    EXPECT_EQ(it->second, QStringLiteral("/t/src/") + n);
  }
}

// Whether an entry is a folder is read off its line as its decoded source would tell,
// whatever the escape made of the names.
TEST(EntryLine, FolderIsReadOffTheLine) {
  const QStringList sources = {QStringLiteral("/a/b/"),  QStringLiteral("/a/b"),  QStringLiteral("/a/x=/"),
                               QStringLiteral("/a/x="),  QStringLiteral("/a/\\"), QStringLiteral("/a/#@/"),
                               QStringLiteral("/a/=/="), QStringLiteral("/")};
  for (const QString& source : sources)
    for (const QString& target : {QStringLiteral("/t/"), QStringLiteral("/t/x=/"), QStringLiteral("/t/y")}) {
      const QString line = SFMakeEntryLine(source, target);
      EXPECT_EQ(SFEntryIsFolder(line), SFIsFolderPath(source)) << line.toStdString();
      EXPECT_EQ(SFEntrySource(line), source);
    }
}

TEST_F(SourceWalk, MissingAndSpecialSourcesGetASkipRecord) {
  ASSERT_EQ(::mkfifo(PathCodec::Encode(P(QStringLiteral("fifo"))).constData(), 0600), 0);
  ASSERT_EQ(::symlink("/", PathCodec::Encode(P(QStringLiteral("link"))).constData()), 0);
  const auto parser = Parse({P(QStringLiteral("gone")), P(QStringLiteral("fifo")), P(QStringLiteral("link"))},
                            QStringLiteral("/t"));
  ASSERT_EQ(parser->Paths().Count(), 3);
  EXPECT_EQ(parser->FileCount(), 3);
  EXPECT_EQ(parser->TotalSize(), 0);
  for (int i = 0; i < 3; ++i) {
    const TSFCopyInfo* r = Record(parser, i);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->SkipFile());
    EXPECT_TRUE(r->Unaccessible());
    EXPECT_EQ(r->Instruction(), sfiSkip);
  }
  EXPECT_EQ(Record(parser, 0)->ErrorMessage(), QStringLiteral("File not found"));
  EXPECT_FALSE(Record(parser, 1)->ErrorMessage().isEmpty());
}

TEST_F(SourceWalk, WalkTakesNoLinksFifosOrLinkedFolders) {
  Dir(QStringLiteral("src"));
  Dir(QStringLiteral("outside"));
  File(QStringLiteral("outside/secret"));
  File(QStringLiteral("src/plain"));
  ASSERT_EQ(::mkfifo(PathCodec::Encode(P(QStringLiteral("src/fifo"))).constData(), 0600), 0);
  ASSERT_EQ(::symlink(PathCodec::Encode(P(QStringLiteral("outside"))).constData(),
                      PathCodec::Encode(P(QStringLiteral("src/dirlink"))).constData()),
            0);
  ASSERT_EQ(::symlink("plain", PathCodec::Encode(P(QStringLiteral("src/filelink"))).constData()), 0);
  // A link back to its own folder: the walk never enters it, so it ends at once.
  ASSERT_EQ(::symlink(".", PathCodec::Encode(P(QStringLiteral("src/self"))).constData()), 0);
  const auto parser = Parse({P(QStringLiteral("src"))}, QStringLiteral("/t"));
  const auto e = Entries(parser);
  // The folder and its one file are taken; what is not taken still has an entry, whose
  // record skips it, and nothing behind the folder link is walked.
  ASSERT_EQ(e.size(), 6u);
  EXPECT_EQ(e[0].first, P(QStringLiteral("src/")));
  EXPECT_EQ(e[1].first, P(QStringLiteral("src/plain")));
  EXPECT_EQ(Record(parser, 1), nullptr);
  QStringList leftOut;
  for (size_t i = 2; i < e.size(); ++i) {
    leftOut.append(e[i].first);
    const TSFCopyInfo* rec = Record(parser, int(i));
    ASSERT_NE(rec, nullptr) << e[i].first.toStdString();
    EXPECT_TRUE(rec->SkipFile());
    EXPECT_FALSE(rec->ErrorMessage().isEmpty());
  }
  leftOut.sort();
  EXPECT_EQ(leftOut, QStringList({P(QStringLiteral("src/dirlink")), P(QStringLiteral("src/fifo")),
                                  P(QStringLiteral("src/filelink")), P(QStringLiteral("src/self"))}));
}

TEST_F(SourceWalk, TotalSizeCountsRegularFilesOnlyAndNothingBehindALink) {
  Dir(QStringLiteral("src"));
  Dir(QStringLiteral("src/sub"));
  File(QStringLiteral("src/a"), 10);
  File(QStringLiteral("src/sub/b"), 5);
  File(QStringLiteral("single"), 7);
  File(QStringLiteral("big"), 1000);
  ASSERT_EQ(::symlink(PathCodec::Encode(P(QStringLiteral("big"))).constData(),
                      PathCodec::Encode(P(QStringLiteral("src/link"))).constData()),
            0);
  ASSERT_EQ(::mkfifo(PathCodec::Encode(P(QStringLiteral("src/fifo"))).constData(), 0600), 0);
  const auto parser = Parse({P(QStringLiteral("src")), P(QStringLiteral("single"))}, QStringLiteral("/t"));
  EXPECT_EQ(parser->TotalSize(), 22);
  EXPECT_EQ(parser->FileCount(), 5) << "a, b, single, and the link and the FIFO as not copied";
}

TEST_F(SourceWalk, ProgressRunsForTheFirstAndEveryFortiethEntryAndMayStopTheWalk) {
  for (int i = 0; i < 81; ++i) File(QStringLiteral("f%1").arg(i));
  QStringList sources;
  for (int i = 0; i < 81; ++i) sources.append(P(QStringLiteral("f%1").arg(i)));
  TSFCopyCommand c;
  c.Source = sources;
  c.Target = QStringLiteral("/t");
  TSFSourceParser parser(c, &NoRules);
  int calls = 0;
  parser.ParseSource([&] { ++calls; });
  EXPECT_EQ(calls, 3);  // entries 0, 40, 80

  calls = 0;
  EXPECT_THROW(parser.ParseSource([&] {
    if (++calls == 2) throw EAbort(QStringLiteral("Parsing aborted"));
  }),
               EAbort);
  EXPECT_EQ(parser.Paths().Count(), 41);
}

TEST_F(SourceWalk, FileListShowsFoldersOnlyAbove300Entries) {
  Dir(QStringLiteral("src"));
  File(QStringLiteral("src/one"));
  EXPECT_EQ(Parse({P(QStringLiteral("src"))}, QStringLiteral("/t"))->FileListLines(),
            QStringList{P(QStringLiteral("src/one")) + QStringLiteral(" -> /t/src/one")});
  for (int i = 0; i < 300; ++i) File(QStringLiteral("src/n%1").arg(i));
  EXPECT_EQ(Parse({P(QStringLiteral("src"))}, QStringLiteral("/t"))->FileListLines(),
            QStringList{P(QStringLiteral("src/")) + QStringLiteral(" -> /t/src/")});
}

TEST(ParseProgressText, DotsThenCounts) {
  const std::pair<int, const char*> shown[] = {{1, "."},
                                               {4, "."},
                                               {5, ".."},
                                               {49, ".........."},
                                               {50, "............"},
                                               {75, "............."},
                                               {100, "... 100 ..."},
                                               {150, "... 150 ..."}};
  for (const auto& [count, text] : shown)
    EXPECT_EQ(TSFSourceParser::ParseProgressText(count), QString::fromLatin1(text)) << count;
  for (int count : {51, 74, 99, 101, 149}) EXPECT_FALSE(TSFSourceParser::ParseProgressText(count)) << count;
}

TEST(SpecialPathRules, FlushOnEachWriteMarksTheTargetRemote) {
  struct Info : IEffectiveSpecialPathInfo {
    bool GetFlushCacheOnEachWrite() const override { return true; }
    bool GetLimitMaximumSpeed() const override { return false; }
    int GetMaximumSpeedKBytes() const override { return 0; }
  };
  TSFCopyCommand c;
  c.Source = {QStringLiteral("/nonexistent/a")};
  c.Target = QStringLiteral("/t");
  QString seenSource, seenTarget;
  TSFSourceParser parser(c, [&](const QString& s, const QString& t) -> IEffectiveSpecialPathInfoPtr {
    seenSource = s;
    seenTarget = t;
    return std::make_shared<Info>();
  });
  parser.ParseSource(nullptr);
  EXPECT_EQ(seenSource, QStringLiteral("/nonexistent/"));
  EXPECT_EQ(seenTarget, QStringLiteral("/t"));
  EXPECT_TRUE(parser.Command().HintTargetIsRemote);
  ASSERT_TRUE(parser.SpecialPathInfo());
}

TEST_F(SourceWalk, WalkOnItsOwnThreadEndsOnCancelAndPassesFailuresOn) {
  Dir(QStringLiteral("src"));
  for (int i = 0; i < 5; ++i) Dir(QStringLiteral("src/d%1").arg(i));
  TSFCopyCommand c;
  c.Source = {P(QStringLiteral("src"))};
  c.Target = QStringLiteral("/t");
  TSFSourceParser parser(c, &NoRules);

  SFParseSourceInThread(parser, nullptr, nullptr);
  EXPECT_EQ(parser.Paths().Count(), 6);

  // The first progress call waits for a second poll, which comes after the first poll
  // asked for the break; the walk then stops at the next progress call.
  std::atomic<int> polls{0};
  std::atomic<int> calls{0};
  EXPECT_THROW(SFParseSourceInThread(
                   parser,
                   [&] {
                     ++polls;
                     return true;
                   },
                   [&] {
                     ++calls;
                     while (polls.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                   }),
               EAbort);
  EXPECT_EQ(calls.load(), 1);

  TSFSourceParser failing(c, [](const QString&, const QString&) -> IEffectiveSpecialPathInfoPtr {
    throw ECheckError(QStringLiteral("rules unreadable"));
  });
  EXPECT_THROW(SFParseSourceInThread(failing, nullptr, nullptr), ECheckError);
}

TEST(DriveRoots, LocalKindsAndFixedOnly) {
  auto drive = [](const char* root, TDriveType type, const char* fs = "ext4") {
    TDriveEntry d;
    d.RootPath = QString::fromLatin1(root);
    d.Type = type;
    d.Mount.FsType = QString::fromLatin1(fs);
    d.Mount.Source = QStringLiteral("/dev/x");
    return d;
  };
  const TSFDriveRoots roots = SFDriveRoots(
      {drive("/", dtFixed), drive("/media/usb/", dtRemovable), drive("/media/cd/", dtCDRom, "iso9660"),
       drive("/tmp/", dtRamDisk, "tmpfs"), drive("/net/", dtRemote, "nfs4"), drive("/odd/", dtUnknown)});
  EXPECT_EQ(roots.Local, (QStringList{QStringLiteral("/"), QStringLiteral("/media/usb/"),
                                      QStringLiteral("/media/cd/"), QStringLiteral("/tmp/")}));
  EXPECT_EQ(roots.Fixed, QStringList{QStringLiteral("/")});
  EXPECT_TRUE(roots.IsLocal(QStringLiteral("/media/usb/")));
  EXPECT_FALSE(roots.IsLocal(QStringLiteral("/net/")));
  // Flushing every block is for media that can be pulled out; a RAM drive holds its data in memory.
  const std::pair<const char*, bool> cached[] = {{"/", true},         {"/tmp/", true},  {"/media/usb/", false},
                                                 {"/media/cd/", false}, {"/net/", false}, {"/odd/", false}};
  for (const auto& [root, expected] : cached)
    EXPECT_EQ(roots.CachesWrites(QString::fromLatin1(root)), expected) << root;
}
