// Whole jobs over the bad-media file system: a folder with damaged files is copied,
// the second stage re-reads the bad blocks, and a repeat from the result repairs the
// targets in place.
#include "copyengine/platform/SourceFile.h"
#include "copyengine/prefetch/SFKernelReadHints.h"
#include "tests/copyengine/job/CopyJobSupport.h"
#include "tests/fixtures/BadFsMount.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

namespace {

class CopyJobBadMediaTest : public CopyJobTestBase {
 protected:
  static std::int64_t BadBytes(const QString& ATarget) {
    TSFCopyInfo info;
    info.LoadInfoForFile(ATarget);
    std::int64_t bytes = 0;
    for (int i = 0; i < info.BadSectorCount(); ++i) bytes += info.BadSectors(i).Size();
    return bytes;
  }
  // Copies the sources (comma-separated) to a folder of their own, with read-ahead on or
  // off; gives the folder.
  QString CopyWithReadAhead(bool AReadAhead, const QString& ASources, const QString& AFolderPrefix = {}) {
    TSFBehaviour::SetUsePrefetch(AReadAhead);
    FOwner.Ended = false;
    FOwner.Outcome = TJobOutcome{};
    const QString dst = Path(AFolderPrefix + (AReadAhead ? "on" : "off"));
    EXPECT_TRUE(Run({"Source=" + ASources, "Target=" + dst, "ReplaceAction=1"}));
    return dst;
  }
  // A target whose source has one unreadable block: the source's bytes around zeros,
  // and only that block recorded.
  static void ExpectOneBadBlock(const QString& ATarget, std::uint64_t ASeed, int AStart, int ASize, int ABad) {
    const QByteArray data = Read(ATarget);
    ASSERT_EQ(data.size(), ASize);
    EXPECT_EQ(data.left(AStart), BadFsMount::Content(ASeed, 0, std::size_t(AStart)));
    EXPECT_EQ(data.mid(AStart, ABad), QByteArray(ABad, '\0'));
    EXPECT_EQ(data.mid(AStart + ABad),
              BadFsMount::Content(ASeed, std::uint64_t(AStart + ABad), std::size_t(ASize - AStart - ABad)));
    EXPECT_EQ(BadBytes(ATarget), ABad) << "the bad block is recorded";
  }
};

TEST_F(CopyJobBadMediaTest, CopiesAFolderWithDamagedFilesAndRecoversInTheSecondStage) {
  SF_REQUIRE_FUSE();
  // heal=2: the first pass and the first second-stage attempt fail, the next one reads.
  BadFsMount fs(
      "file good.bin 262144 seed=1\n"
      "file bad1.bin 524288 seed=2\n"
      "rule bad1.bin 131072 135168 errno=EIO heal=2\n"
      "file bad2.bin 524288 seed=3\n"
      "rule bad2.bin 262144 266240 errno=ENODATA\n");
  TSFBehaviour::SetAttemptCount(3);
  const QString dst = Path("dst");
  const QString folder = fs.MountPoint().mid(fs.MountPoint().lastIndexOf(QLatin1Char('/')) + 1);
  ASSERT_TRUE(Run({"Source=" + fs.MountPoint(), "Target=" + dst, "ReplaceAction=1"}));

  const TJobOutcome& o = FOwner.Outcome;
  EXPECT_TRUE(o.Errors.isEmpty()) << o.Errors.join('\n').toStdString();
  const QString out = dst + QLatin1Char('/') + folder + QLatin1Char('/');
  EXPECT_EQ(Read(out + "good.bin"), BadFsMount::Content(1, 0, 262144));
  // Healed on a later read: complete, and its record is gone.
  EXPECT_EQ(Read(out + "bad1.bin"), BadFsMount::Content(2, 0, 524288));
  EXPECT_EQ(BadBytes(out + "bad1.bin"), 0);
  // Never readable: zeros in the bad range, everything else copied, the record kept.
  const QByteArray bad2 = Read(out + "bad2.bin");
  ASSERT_EQ(bad2.size(), 524288);
  EXPECT_EQ(bad2.left(262144), BadFsMount::Content(3, 0, 262144));
  EXPECT_EQ(bad2.mid(262144, 4096), QByteArray(4096, '\0'));
  EXPECT_EQ(bad2.mid(266240), BadFsMount::Content(3, 266240, 524288 - 266240));
  EXPECT_EQ(BadBytes(out + "bad2.bin"), 4096);
  // The second stage ran and gave the block up once its attempts were used.
  EXPECT_TRUE(o.Log.contains("bad-info"));
  EXPECT_TRUE(o.BadShown.contains(out + "bad2.bin"));
  EXPECT_TRUE(o.BadRemoved.isEmpty() || !o.BadRemoved.contains(out + "bad2.bin"));
  EXPECT_EQ(o.ResultBegun, 1);
}

// Healthy blocks may be copied in the kernel; the block that fails still stops the
// read there and is recorded, with read-ahead on and off.
TEST_F(CopyJobBadMediaTest, AFailingBlockStopsTheReadWithReadAheadOnAndOff) {
  SF_REQUIRE_FUSE();
  BadFsMount fs(
      "file eio.bin 3145728 seed=8\n"
      "rule eio.bin 2105344 2109440 errno=EIO\n"
      "file nodata.bin 3145728 seed=9\n"
      "rule nodata.bin 4096 8192 errno=ENODATA\n");
  struct Bad {
    const char* Name;
    std::uint64_t Seed;
    int Start;
  } const files[] = {{"eio.bin", 8, 2105344}, {"nodata.bin", 9, 4096}};
  constexpr int kSize = 3145728, kBad = 4096;
  for (const bool readAhead : {false, true}) {
    SCOPED_TRACE(readAhead ? "read-ahead on" : "read-ahead off");
    const QString dst = CopyWithReadAhead(readAhead, fs.Path("eio.bin") + "," + fs.Path("nodata.bin"));
    EXPECT_TRUE(FOwner.Outcome.Errors.isEmpty()) << FOwner.Outcome.Errors.join('\n').toStdString();
    for (const Bad& f : files) {
      SCOPED_TRACE(f.Name);
      ExpectOneBadBlock(dst + "/" + f.Name, f.Seed, f.Start, kSize, kBad);
    }
  }
}

// The files of the bad-media mount seen through an overlay mount, whose own file
// system hides the FUSE one beneath. Mounting takes the right to mount; without it the
// test that needs one is skipped.
class OverlayMount {
 public:
  OverlayMount(const QString& ALower, const QString& AWorkFolder) {
    const QByteArray upper = PathCodec::Encode(AWorkFolder + "/upper"), work = PathCodec::Encode(AWorkFolder + "/work");
    FMountPoint = AWorkFolder + "/merged";
    for (const QByteArray& dir : {upper, work, PathCodec::Encode(FMountPoint)}) ::mkdir(dir.constData(), 0700);
    const QByteArray options = "lowerdir=" + PathCodec::Encode(ALower) + ",upperdir=" + upper + ",workdir=" + work;
    if (::mount("overlay", PathCodec::Encode(FMountPoint).constData(), "overlay", 0, options.constData()) == 0)
      FMounted = true;
    else
      FError = std::strerror(errno);
  }
  ~OverlayMount() {
    if (FMounted) ::umount2(PathCodec::Encode(FMountPoint).constData(), MNT_DETACH);
  }
  OverlayMount(const OverlayMount&) = delete;
  OverlayMount& operator=(const OverlayMount&) = delete;
  bool Mounted() const { return FMounted; }
  const std::string& Error() const { return FError; }
  QString Path(const QString& AName) const { return FMountPoint + QLatin1Char('/') + AName; }

 private:
  QString FMountPoint;
  bool FMounted = false;
  std::string FError;
};

// A short reply from a FUSE file system sits in the page cache as the end of the file,
// with zeros after it; once anything asks for the file's size again (a file manager
// showing the folder, or the next read past that end), what reads the cache sees those
// zeros as data: the kernel's copy, and a plain read of a file the file system serves
// through the cache. The bad block must still be read as bad and recorded, never
// counted as copied: files served with direct_io or through the cache, named directly
// or through an overlay stacked on them.
TEST_F(CopyJobBadMediaTest, ABadBlockStaysBadWhileSomethingElseAsksForTheSourcesSize) {
  SF_REQUIRE_FUSE();
  // Bad blocks inside kernel read requests rather than at their starts, so the request
  // that covers one comes back short. Page-aligned, as the cached files need.
  constexpr int kSize = 1048576, kBad = 4096;
  const struct {
    const char* Name;
    int Seed, Start;
  } files[] = {{"bad1.bin", 2, 204800}, {"bad2.bin", 3, 471040}, {"bad3.bin", 4, 737280}};
  std::string layout;
  for (const char* served : {"", "cached-"}) {
    const std::string cache = *served ? " pagecache=1" : "";
    layout += std::string("file ") + served + "good.bin 1048576 seed=1" + cache + "\n";
    for (const auto& f : files) {
      const std::string name = served + std::string(f.Name);
      layout += "file " + name + " 1048576 seed=" + std::to_string(f.Seed) + cache + "\nrule " + name + " " +
                std::to_string(f.Start) + " " + std::to_string(f.Start + kBad) + " errno=EIO\n";
    }
  }
  BadFsMount fs(layout);
  TSFBehaviour::SetAttemptCount(1);
  ASSERT_TRUE(QDir().mkpath(Path("overlay")));
  const OverlayMount overlay(fs.MountPoint(), Path("overlay"));
  const struct {
    const char* Label;
    QString Prefix;
    std::function<QString(const QString&)> Path;
    bool ThroughOverlay;
  } ways[] = {
      {"served with direct_io", "", [&](const QString& AName) { return fs.Path(AName); }, false},
      {"served through the cache", "cached-", [&](const QString& AName) { return fs.Path(AName); }, false},
      {"through an overlay", "", [&](const QString& AName) { return overlay.Path(AName); }, true},
      {"cached, through an overlay", "cached-", [&](const QString& AName) { return overlay.Path(AName); }, true},
  };
  int round = 0;
  for (const auto& way : ways) {
    SCOPED_TRACE(way.Label);
    if (way.ThroughOverlay && !overlay.Mounted()) {
      std::printf("skipped \"%s\": the overlay could not be mounted: %s\n", way.Label, overlay.Error().c_str());
      continue;
    }
    QStringList sources = {way.Path(way.Prefix + "good.bin")};
    std::vector<QByteArray> watched;
    for (const auto& f : files) {
      sources.append(way.Path(way.Prefix + QLatin1String(f.Name)));
      watched.push_back(PathCodec::Encode(sources.last()));
    }
    std::atomic<bool> stop{false};
    std::thread looker([&] {
      struct stat st {};
      while (!stop)
        for (const QByteArray& path : watched) ::stat(path.constData(), &st);
    });
    ++round;
    for (const bool readAhead : {false, true}) {
      SCOPED_TRACE(readAhead ? "read-ahead on" : "read-ahead off");
      const QString dst = CopyWithReadAhead(readAhead, sources.join(','), QString::number(round) + "-");
      EXPECT_EQ(Read(dst + "/" + way.Prefix + "good.bin"), BadFsMount::Content(1, 0, kSize));
      for (const auto& f : files) {
        SCOPED_TRACE(f.Name);
        ExpectOneBadBlock(dst + "/" + way.Prefix + f.Name, std::uint64_t(f.Seed), f.Start, kSize, kBad);
      }
    }
    stop = true;
    looker.join();
  }
}

// A job's hints ask whether a file's page cache can be trusted once per file system. A
// file of an overlay may report the device number of the file system below it, so the
// overlay's answer must not be taken for the files of that file system.
TEST_F(CopyJobBadMediaTest, AnOverlaysAnswerIsNotTakenForTheFileSystemBelow) {
  Write("lower/over.bin", QByteArray(5000, 'o'));
  Write("lower/plain.bin", QByteArray(5000, 'p'));
  ASSERT_TRUE(QDir().mkpath(Path("stack")));
  const OverlayMount overlay(Path("lower"), Path("stack"));
  if (!overlay.Mounted()) GTEST_SKIP() << "the overlay could not be mounted: " << overlay.Error();
  TSFKernelReadHints hints;
  for (const QString& path : {overlay.Path("over.bin"), Path("lower/plain.bin"), overlay.Path("over.bin")}) {
    SCOPED_TRACE(path.toStdString());
    bool safe = false;
    std::int64_t hinted = 0;
    const UniqueFd fd = hints.OpenAndHint(path, &safe, &hinted);
    ASSERT_TRUE(fd.Valid());
    EXPECT_EQ(safe, SourceFile::PageCacheSafeFor(fd.Get()));
  }
}

// The kernel is told to read the next sources ahead only while files read well: a hint
// past a bad sector would make the damaged disk retry it for nobody.
TEST_F(CopyJobBadMediaTest, NextSourcesAreHintedOnlyUntilAFileFailsToRead) {
  SF_REQUIRE_FUSE();
  constexpr int kFiles = 12;
  QByteArray layout = "file f00.bin 65536 seed=1\nrule f00.bin 4096 8192 errno=EIO\n";
  QStringList sources;
  for (int i = 0; i < kFiles; ++i) {
    const QString name = QStringLiteral("f%1.bin").arg(i, 2, 10, QLatin1Char('0'));
    if (i > 0) layout += QStringLiteral("file %1 4096 seed=%2\n").arg(name).arg(i + 1).toUtf8();
    sources.append(name);
  }
  BadFsMount fs(layout.toStdString());
  TSFBehaviour::SetAttemptCount(1);
  QStringList hinted;
  std::mutex lock;
  TSFCopyJobOptions options;
  options.ReadHint = [&](const QString& APath) {
    std::lock_guard guard(lock);
    hinted.append(APath.mid(APath.lastIndexOf(QLatin1Char('/')) + 1));
    return std::int64_t{0};
  };
  QStringList paths;
  for (const QString& name : sources) paths.append(fs.Path(name));
  ASSERT_TRUE(Run({"Source=" + paths.join(','), "Target=" + Path("dst"), "ReplaceAction=1"}, 60000, options));
  EXPECT_TRUE(FOwner.Outcome.Errors.isEmpty());
  // Hinted while the damaged first file was copied; none after it had failed.
  EXPECT_EQ(hinted, sources.mid(1, TSFKernelReadHints::kFilesAhead));
  EXPECT_EQ(Read(Path("dst/f11.bin")), BadFsMount::Content(12, 0, 4096));
}

TEST_F(CopyJobBadMediaTest, RetryFromTheResultRepairsThePartialFilesInPlace) {
  SF_REQUIRE_FUSE();
  BadFsMount fs(
      "file ok.bin 131072 seed=4\n"
      "file part.bin 262144 seed=5\n"
      "rule part.bin 65536 69632 errno=EIO heal=2\n");
  TSFBehaviour::SetAttemptCount(1);
  FOwner.Configure = [](TRecordingView& v) { v.Result.RetryTimes = 1; };
  const QString dst = Path("dst");
  ASSERT_TRUE(Run({"Source=" + fs.MountPoint(), "Target=" + dst, "ReplaceAction=1"}));

  const TJobOutcome& o = FOwner.Outcome;
  EXPECT_TRUE(o.Errors.isEmpty()) << o.Errors.join('\n').toStdString();
  EXPECT_EQ(o.ResultShown, 2) << "the repeat ends with a result of its own";
  EXPECT_TRUE(o.Log.contains("normal")) << "the window comes back for the repeat";
  const QString folder = fs.MountPoint().mid(fs.MountPoint().lastIndexOf(QLatin1Char('/')) + 1);
  const QString out = dst + QLatin1Char('/') + folder + QLatin1Char('/');
  EXPECT_EQ(Read(out + "part.bin"), BadFsMount::Content(5, 0, 262144));
  EXPECT_EQ(BadBytes(out + "part.bin"), 0);
  EXPECT_EQ(Read(out + "ok.bin"), BadFsMount::Content(4, 0, 131072));
}

TEST_F(CopyJobBadMediaTest, SkipStopsASlowFileAndTheJobGoesOn) {
  SF_REQUIRE_FUSE();
  // Every read of the first file fails slowly: without Skip it would take minutes.
  BadFsMount fs(
      "file slow.bin 1048576 seed=6\n"
      "rule slow.bin 0 1048576 delay=100\n"
      "file next.bin 65536 seed=7\n");
  TSFBehaviour::SetUsePrefetch(false);
  std::thread presser;
  FOwner.Configure = [&presser](TRecordingView& v) {
    v.OnShowFiles = [&presser](TSFCopyJob& AJob) {
      // Pressed from the window while the first file crawls.
      presser = std::thread([&AJob] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        MainThreadDispatcher::instance().post([&AJob] { AJob.SkipCurrent(); });
      });
    };
    // The skipped file's unread rest would be read in the second stage; cancel there.
    v.OnBadInfo = [](TSFCopyJob& AJob) { AJob.CancelCopy(); };
  };
  const QString dst = Path("dst");
  ASSERT_TRUE(Run({"Source=" + fs.Path("slow.bin") + "," + fs.Path("next.bin"), "Target=" + dst, "ReplaceAction=1"},
                  30000));
  EXPECT_TRUE(FOwner.Outcome.Errors.isEmpty());
  EXPECT_EQ(Read(dst + "/next.bin"), BadFsMount::Content(7, 0, 65536));
  EXPECT_LT(fs.Reads("slow.bin"), 40u) << "the skipped file stopped early";
  EXPECT_EQ(FOwner.Outcome.ResultBegun, 0) << "a cancel in the second stage shows no result";
  if (presser.joinable()) presser.join();
}

}  // namespace
