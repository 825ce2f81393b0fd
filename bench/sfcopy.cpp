// sfcopy: the copy engine's worker run headless on one file, for benchmarks.
//
//   sfcopy Source=FILE Target=FILE [ReplaceAction=N] [Passes=N] [RecordFolder=DIR]
//          [BlockToReadKB=N] [BadSectorReadAttempt=N] [CachedWrites=0|1] [Multimedia=0|1]
//          [LimitSpeedKB=N]
//
// ReplaceAction is the instruction's number (1 copy, 3 replace all, 4 replace bad,
// 5 append; 0 copies). Passes adds that many "replace bad" runs while readable bad
// blocks remain, as the second stage of a copy job does. Bad-block records go to
// RecordFolder (default: ".sfcopy-records" beside the target), so a later run with
// ReplaceAction=4 finds them. Prints one JSON line; exit 0 for a full copy, 1 for a
// partial one (bad blocks left), 2 for a failure.
#include "copyengine/CopyFileThread.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"

#include <QCoreApplication>
#include <QString>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>

namespace {

std::atomic<std::uint64_t> gFailedReads{0};

// Counts the reads that came back with an error or short.
class TCountingReader : public TSFFileSourceReader {
 public:
  TReadResult Read(std::int64_t AOffset, void* ABuffer, std::size_t ALength, bool ADirect) override {
    TReadResult r = TSFFileSourceReader::Read(AOffset, ABuffer, ALength, ADirect);
    if (r.Errno != 0 || r.Bytes < ALength) ++gFailedReads;
    return r;
  }
};

class TNullSink : public ISFProgressSink {
 public:
  void PushProgress(std::unique_ptr<TProgressInfo>) override {}
  void PushBadSectors(std::unique_ptr<TShowBadSectorsInfo>) override {}
};

class TBenchOwner : public ICopyFileThreadOwner {
 public:
  void ClearSkipCurrent() override {}
  bool IsFixedDrive(const QString&) override { return true; }
  std::int64_t BytesCopiedTotal() override { return 0; }
  ISFProgressSink& GUIStateQueue() override { return FSink; }
  ISFPrefetchBlockSource* PrefetchManager() override { return nullptr; }

 private:
  TNullSink FSink;
};

int IntArg(const std::map<QString, QString>& AArgs, const char* AName, int ADefault) {
  const auto it = AArgs.find(QLatin1String(AName));
  if (it == AArgs.end()) return ADefault;
  bool ok = false;
  const int v = it->second.toInt(&ok);
  return ok ? v : ADefault;
}

QString FolderOf(const QString& APath) {
  const qsizetype slash = APath.lastIndexOf(QLatin1Char('/'));
  return slash <= 0 ? QStringLiteral(".") : APath.left(slash);
}

bool RunOnce(TCopyFileThread& AWorker, TBenchOwner& AOwner, const QString& ASrc, const QString& ADst,
             TThreadSafeSFCopyInfo& AInfo, bool ACached, bool AMultimedia, int ALimitKB) {
  if (!AWorker.InitParams(&AOwner, ASrc, ADst, &AInfo, 1, ACached, AMultimedia, ALimitKB > 0, ALimitKB))
    return true;
  AWorker.Wake();
  AWorker.Aborted().WaitFor(kWaitInfinite);
  AWorker.GoSleep();
  return AWorker.CopiedSuccessfully();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::map<QString, QString> args;
  for (int i = 1; i < argc; ++i) {
    const QString a = PathCodec::Decode(QByteArray(argv[i]));
    const qsizetype eq = a.indexOf(QLatin1Char('='));
    if (eq <= 0) {
      std::fprintf(stderr, "sfcopy: arguments are Name=Value, got %s\n", argv[i]);
      return 2;
    }
    args[a.left(eq)] = a.mid(eq + 1);
  }
  const QString src = args[QStringLiteral("Source")];
  const QString dst = args[QStringLiteral("Target")];
  if (src.isEmpty() || dst.isEmpty()) {
    std::fprintf(stderr, "sfcopy: Source= and Target= are required\n");
    return 2;
  }
  int action = IntArg(args, "ReplaceAction", 1);
  if (action < 0 || action > 6) action = 0;
  const TSFInstruction instruction = action == 0 ? sfiCopy : TSFInstruction(action);
  const int passes = IntArg(args, "Passes", 0);
  const int attempts = IntArg(args, "BadSectorReadAttempt", 2);
  const bool cached = IntArg(args, "CachedWrites", 1) != 0;
  const bool multimedia = IntArg(args, "Multimedia", 0) != 0;
  const int limitKB = IntArg(args, "LimitSpeedKB", 0);
  QString records = args[QStringLiteral("RecordFolder")];
  if (records.isEmpty()) records = FolderOf(dst) + QStringLiteral("/.sfcopy-records");
  // Records go to the usual storage, under a data folder of the run's own.
  ::setenv("XDG_DATA_HOME", PathCodec::Encode(records).constData(), 1);
  SetSFBadSectorReadAttemptCountSource([attempts] { return attempts; });

  TCopyFileThreadSettings settings;
  settings.BlockToReadKB = IntArg(args, "BlockToReadKB", 1024);
  settings.NetworkFailureWaitSeconds = 0;
  TBenchOwner owner;
  TThreadSafeSFCopyInfo info;
  bool copied = false;
  std::int64_t badBytes = 0;
  std::int64_t bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  try {
    {
      TSFCopyInfoWriter w(info);
      w->SetInstruction(instruction);
      if (instruction == sfiReplaceBad) w->LoadInfoForFile(dst);
    }
    TCopyFileThread worker(nullptr, settings, nullptr,
                           [] { return std::unique_ptr<ISFSourceReader>(new TCountingReader); });
    copied = RunOnce(worker, owner, src, dst, info, cached, multimedia, limitKB);
    for (int pass = 0; pass < passes && TSFCopyInfoReader(info)->HaveReadableBadSectors(); ++pass) {
      TSFCopyInfoWriter(info)->SetInstruction(sfiReplaceBad);
      copied = RunOnce(worker, owner, src, dst, info, cached, multimedia, limitKB);
    }
    worker.Stop();
    TSFCopyInfoReader r(info);
    for (int i = 0; i < r->BadSectorCount(); ++i) badBytes += r->BadSectors(i).Size();
    if (!r->ErrorMessage().isEmpty() && !copied)
      std::fprintf(stderr, "sfcopy: %s\n", r->ErrorMessage().toLocal8Bit().constData());
    if (!worker.ErrorMessage().isEmpty())
      std::fprintf(stderr, "sfcopy: %s\n", worker.ErrorMessage().toLocal8Bit().constData());
    struct stat st {};
    if (::stat(PathCodec::Encode(dst).constData(), &st) == 0) bytes = st.st_size;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sfcopy: %s\n", e.what());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "{\"files\": 1, \"bytes\": %lld, \"bad_bytes\": %lld, \"failed_reads\": %llu, \"seconds\": %.3f}\n",
      static_cast<long long>(bytes), static_cast<long long>(badBytes),
      static_cast<unsigned long long>(gFailedReads.load()), seconds);
  if (copied && badBytes == 0) return 0;
  return bytes > 0 || badBytes > 0 ? 1 : 2;
}
