// sfcopy: the copy engine run headless, for benchmarks and scripts.
//
//   sfcopy job Source=PATH[,PATH...] Target=FOLDER [any key of a copy command]
//          [UsePrefetch=0|1] [BlockToReadKB=N] [BadSectorReadAttempt=N] [RecordFolder=DIR]
//
// runs a whole copy job as the program would (folders, moves, ReplaceAction, the
// second stage), without a window. Source and Target may name any folder the program
// reaches: ftp://, quillmere:// and model:// folders set up in the program (same
// settings files) and encrypted local folders. ReplaceAction 0 (or a value that is no
// instruction) asks on the terminal; without one the job fails before it copies
// anything. SIGINT and SIGTERM cancel the job as the Cancel button does. Prints one
// JSON line, and on stderr every file not copied completely with the reason; exit 0
// when every file was copied fully, 1 when some were copied partially or not at all
// or the job was cancelled, 2 on failure.
//
//   sfcopy Source=FILE Target=FILE [ReplaceAction=N] [Passes=N] [RecordFolder=DIR]
//          [BlockToReadKB=N] [BadSectorReadAttempt=N] [CachedWrites=0|1] [Multimedia=0|1]
//          [LimitSpeedKB=N]
//
// ReplaceAction is the instruction's number (1 copy, 2 keep an existing target,
// 3 replace all, 4 replace bad, 5 append, 6 replace an older target; 0 copies),
// decided as a job decides it: a target that is not there yet is copied by 1, 2, 3
// and 6. The file takes the route a job's file takes: a path in a folder with a stream
// filter (an encrypting folder, also reached through a link or a bind mount) is read and
// written through the filters, and a target with other hard links on such a disk is
// replaced rather than written in place. Passes adds that many "replace bad" runs while
// readable bad blocks remain, as the second stage of a copy job does. Prints one JSON
// line; exit 0 for a full copy or a target kept as asked, 1 for a partial one (bad
// blocks left), 2 for a failure.
//
// Both keep bad-block records where the program keeps them, so any later run with
// ReplaceAction=4 finds them; RecordFolder=DIR keeps them under DIR instead.
#include "copyengine/console/ConsoleJobPorts.h"
#include "copyengine/console/ConsoleJobRunner.h"
#include "copyengine/fsroute/PathRoute.h"
#include "copyengine/job/CopyActions.h"
#include "copyengine/job/CopyResult.h"
#include "copyengine/settings/SFBehaviour.h"
#include "copyengine/worker/CopyFileThread.h"
#include "foundation/platform/MainThreadDispatcher.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"
#include "remotefs/ftp/fs/FtpFileSystem.h"
#include "remotefs/model/ModelFileSystem.h"
#include "remotefs/quillmere/QuillmereFileSystem.h"
#include "vfs/core/FileSystemManager.h"
#include "vfs/filters/blowfish/CryptoFilterStream.h"
#include "vfs/startup/FileSystemsStartup.h"

#include <QCoreApplication>
#include <QString>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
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

// The one file's route is the job's: its source and target are routed roots when the
// file systems answer for them, and a local name that reaches a filtered folder (a link,
// a bind mount) goes through the filters as well.
class TBenchOwner : public ICopyFileThreadOwner {
 public:
  explicit TBenchOwner(const TSFRoutedRoots& ARoutes) : FRoutes(ARoutes) {}
  void ClearSkipCurrent() override {}
  bool IsFixedDrive(const QString&) override { return true; }
  std::int64_t BytesCopiedTotal() override { return 0; }
  ISFProgressSink& GUIStateQueue() override { return FSink; }
  ISFPrefetchBlockSource* PrefetchManager() override { return nullptr; }
  bool RoutesPath(const QString& APath) override { return FRoutes.RoutesFile(APath); }

 private:
  const TSFRoutedRoots& FRoutes;
  TNullSink FSink;
};

int IntArg(const std::map<QString, QString>& AArgs, const char* AName, int ADefault) {
  const auto it = AArgs.find(QLatin1String(AName));
  if (it == AArgs.end()) return ADefault;
  bool ok = false;
  const int v = it->second.toInt(&ok);
  return ok ? v : ADefault;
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

// The file systems the program registers, with the same settings files: a job may
// name ftp://, quillmere://, model:// folders and filtered local folders.
void RegisterFileSystems() {
  InitializeFileSystemManager();
  RegisterCryptoFilters();
  FileSystemManager()->RegisterFileSystem(TFTPFSFileSystem::Create());
  RegisterQuillmereFileSystem();
  RegisterModelFileSystem();
  FileSystemManager()->Personalize();
}

int RunJob(const std::map<QString, QString>& AArgs) {
  RegisterFileSystems();
  auto arg = [&AArgs](const char* AName) {
    const auto it = AArgs.find(QLatin1String(AName));
    return it == AArgs.end() ? QString() : it->second;
  };
  TStringList params;
  for (const auto& [key, value] : AArgs)
    if (key != QLatin1String("RecordFolder") && key != QLatin1String("UsePrefetch") &&
        key != QLatin1String("BlockToReadKB") && key != QLatin1String("BadSectorReadAttempt"))
      params.Add(key + QLatin1Char('=') + value);
  try {
    // Read as the job reads it: a value outside 0..6 (or no number) asks as 0 does.
    if (ReadCopyCommand(params).ReplaceAction == sfiAskMe && !::isatty(STDIN_FILENO)) {
      std::fprintf(
          stderr,
          "sfcopy: ReplaceAction=%s asks about existing targets, and there is no terminal to ask on\n",
          arg("ReplaceAction").isEmpty() ? "0" : arg("ReplaceAction").toLocal8Bit().constData());
      return 2;
    }
  } catch (const Exception& e) {
    std::fprintf(stderr, "sfcopy: %s\n", e.Message().toLocal8Bit().constData());
    return 2;
  }
  // Records go where the program keeps them, so any later run finds them whatever its
  // Target; a folder of the run's own only when asked for.
  const QString records = arg("RecordFolder");
  if (!records.isEmpty()) ::setenv("XDG_DATA_HOME", PathCodec::Encode(records).constData(), 1);
  TSFBehaviour::SetUsePrefetch(IntArg(AArgs, "UsePrefetch", 1) != 0);
  TSFBehaviour::SetBlockToReadKB(IntArg(AArgs, "BlockToReadKB", 1024));
  TSFBehaviour::SetAttemptCount(IntArg(AArgs, "BadSectorReadAttempt", 2));
  TSFBehaviour::SetNetworkFailureWaitSeconds(1);

  if (!AArgs.count(QStringLiteral("ReplaceAction"))) params.Add(QStringLiteral("ReplaceAction=0"));

  TSFCopyJobOptions options;
  options.WorkerFactory = [](TEvent* APaused) {
    return std::make_unique<TCopyFileThread>(
        APaused, TCopyFileThreadSettings{TSFBehaviour::GetBlockToReadKB(), 1, true}, nullptr,
        [] { return std::unique_ptr<ISFSourceReader>(new TCountingReader); });
  };
  const auto start = std::chrono::steady_clock::now();
  const TSFCancelSignals cancelSignals;
  const TSFConsoleJobSummary c = SFRunConsoleJob(params, options, &cancelSignals);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (c.Cancelled && TSFCancelSignals::Received() != 0)
    std::fprintf(stderr, "sfcopy: %s: the job was cancelled\n", strsignal(TSFCancelSignals::Received()));
  if (c.Failed) std::fprintf(stderr, "sfcopy: %s\n", c.Error.toLocal8Bit().constData());
  for (const QString& problem : c.Problems)
    std::fprintf(stderr, "sfcopy: %s\n", SFPrintable(problem).constData());
  for (const QString& note : c.Notes) std::fprintf(stderr, "sfcopy: %s\n", SFPrintable(note).constData());
  std::printf(
      "{\"files\": %d, \"full\": %d, \"partial\": %d, \"not_copied\": %d, \"not_moved\": %d, \"skipped\": %d, "
      "\"bytes\": %lld, \"bad_bytes\": %lld, \"failed_reads\": %llu, \"cancelled\": %s, \"seconds\": %.3f}\n",
      c.Files, c.Full, c.Partial, c.NotCopied, c.NotMoved, c.Skipped, static_cast<long long>(c.Bytes),
      static_cast<long long>(c.BadBytes), static_cast<unsigned long long>(gFailedReads.load()),
      c.Cancelled ? "true" : "false", seconds);
  return c.ExitCode();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const bool job = argc > 1 && QByteArray(argv[1]) == "job";
  std::map<QString, QString> args;
  for (int i = job ? 2 : 1; i < argc; ++i) {
    const QString a = PathCodec::Decode(QByteArray(argv[i]));
    const qsizetype eq = a.indexOf(QLatin1Char('='));
    if (eq <= 0) {
      std::fprintf(stderr, "sfcopy: arguments are Name=Value, got %s\n", argv[i]);
      return 2;
    }
    args[a.left(eq)] = a.mid(eq + 1);
  }
  if (job) return RunJob(args);
  const QString src = args[QStringLiteral("Source")];
  const QString dst = args[QStringLiteral("Target")];
  if (src.isEmpty() || dst.isEmpty()) {
    std::fprintf(stderr, "sfcopy: Source= and Target= are required\n");
    return 2;
  }
  RegisterFileSystems();
  TSFRoutedRoots routes;
  routes.AddIfRouted(src);
  routes.AddIfRouted(dst);
  int action = IntArg(args, "ReplaceAction", 1);
  if (action < 0 || action > 6) action = 0;
  TSFInstruction instruction = sfiCopy;
  if (action != 0) {
    struct stat target {};
    const bool exists = SFStatOnRoute(dst, target, &routes);
    TSFCopyActions::ChosenInstruction(action, false, exists, src, dst, &routes, instruction);
  }
  const int passes = IntArg(args, "Passes", 0);
  const int attempts = IntArg(args, "BadSectorReadAttempt", 2);
  const bool cached = IntArg(args, "CachedWrites", 1) != 0;
  const bool multimedia = IntArg(args, "Multimedia", 0) != 0;
  const int limitKB = IntArg(args, "LimitSpeedKB", 0);
  // Records go to the program's storage, or under a data folder of the run's own when asked.
  const QString records = args[QStringLiteral("RecordFolder")];
  if (!records.isEmpty()) ::setenv("XDG_DATA_HOME", PathCodec::Encode(records).constData(), 1);
  SetSFBadSectorReadAttemptCountSource([attempts] { return attempts; });

  TCopyFileThreadSettings settings;
  settings.BlockToReadKB = IntArg(args, "BlockToReadKB", 1024);
  settings.NetworkFailureWaitSeconds = 0;
  TBenchOwner owner(routes);
  TThreadSafeSFCopyInfo info;
  bool copied = false;
  std::int64_t badBytes = 0;
  std::int64_t written = 0;  // what the run wrote to it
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
    written = r->BytesWriten();
    if (!r->ErrorMessage().isEmpty() && !copied)
      std::fprintf(stderr, "sfcopy: %s\n", r->ErrorMessage().toLocal8Bit().constData());
    if (!worker.ErrorMessage().isEmpty() && (copied || worker.ErrorMessage() != r->ErrorMessage()))
      std::fprintf(stderr, "sfcopy: %s\n", worker.ErrorMessage().toLocal8Bit().constData());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sfcopy: %s\n", e.what());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "{\"files\": 1, \"bytes\": %lld, \"bad_bytes\": %lld, \"failed_reads\": %llu, \"seconds\": %.3f}\n",
      static_cast<long long>(written), static_cast<long long>(badBytes),
      static_cast<unsigned long long>(gFailedReads.load()), seconds);
  if (copied && badBytes == 0) return 0;
  // A target that was there before says nothing of this run, and what a failed run wrote
  // is gone with the new target it made (a filter takes bytes in before the disk refuses
  // them): only blocks left bad in a kept target make a partial copy, else the run failed.
  return badBytes > 0 ? 1 : 2;
}
