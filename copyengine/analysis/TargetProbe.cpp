#include "copyengine/analysis/TargetProbe.h"

#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/Trace.h"
#include "foundation/system/FileTools.h"

#include <sys/stat.h>

#include <cerrno>

namespace {

QString WithoutTrailingSeparators(const QString& APath) {
  QString path = APath;
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  return path;
}

// The folder holding the path; empty for "/" and for a name without a folder.
QString ParentOf(const QString& APath) {
  const qsizetype slash = APath.lastIndexOf(QLatin1Char('/'));
  if (slash < 0 || APath == QLatin1String("/")) return QString();
  return slash == 0 ? QStringLiteral("/") : APath.left(slash);
}

}  // namespace

TSFTargetProbe::TSFTargetProbe(const TSFRoutedRoots* ARoutes) : FRoutes(ARoutes) {}

TSFTargetProbe::~TSFTargetProbe() = default;

TSFTargetProbe::TFolderInfo& TSFTargetProbe::FolderOf(const QString& ATarget) {
  // A job's targets come folder by folder: the folder of the previous one is compared
  // first, without building the folder's name or hashing it.
  if (FLastFolder) {
    const qsizetype slash = ATarget.lastIndexOf(QLatin1Char('/'));
    if (slash > 0 && QStringView(ATarget).left(slash) == FLastFolderName) return *FLastFolder;
  }
  const QString folder = ParentOf(ATarget);
  if (const auto it = FFolders.find(folder); it != FFolders.end()) return Remember(folder, *it);
  TFolderInfo& info = Remember(folder, FFolders[folder]);
  if (folder.isEmpty()) return info;
  // Followed like the look at the target itself follows the folders on its way.
  struct stat st {};
  if (::stat(PathCodec::Encode(folder).constData(), &st) == 0)
    info.State = S_ISDIR(st.st_mode) ? TFolder::Present : TFolder::Missing;
  else if (errno == ENOENT || errno == ENOTDIR)
    info.State = TFolder::Missing;
  // Any other failure (no search right, a link loop) leaves the answer to each file.
  return info;
}

TSFTargetProbe::TFolderInfo& TSFTargetProbe::Remember(const QString& AFolder, TFolderInfo& AInfo) {
  // Only FolderOf adds to the table, and it remembers what it added: the pointer is
  // never one a rehash has moved.
  FLastFolderName = AFolder;
  FLastFolder = &AInfo;
  return AInfo;
}

TSFTargetProbe::TFacts TSFTargetProbe::Probe(const QString& ATarget) {
  if (!FPresenceTried) {
    FPresenceTried = true;
    try {
      FPresence = SFCopyInfoPersistentStorage().InfoPresence();
    } catch (const Exception& e) {
      // Then every record is looked for, and fails, on its own.
      TraceException(e);
    }
  }
  TFacts facts;
  if (FPresence) facts.Record.InfoExists = FPresence->InfoForFileExists(ATarget);

  if (FRoutes && FRoutes->Contains(ATarget)) {
    struct stat st {};
    facts.Exists = SFRoutedStat(ATarget, st);
    return facts;
  }
  TFolderInfo& folder = FolderOf(ATarget);
  if (folder.State == TFolder::Missing) {
    facts.Record.Size = 0;
    return facts;
  }
  const QString path = WithoutTrailingSeparators(ATarget);
  if (folder.LastExisted) {
    // What opens exists; its size is the one the record takes.
    if (const std::optional<qint64> size = FileSizeIfOpens(path)) {
      facts.Exists = true;
      facts.Record.Size = *size;
      return facts;
    }
    facts.Record.Size = 0;  // a file that cannot be opened counts as empty
  }
  struct stat st {};
  if (::lstat(PathCodec::Encode(path).constData(), &st) != 0) {
    // Nothing to open either.
    if (errno == ENOENT || errno == ENOTDIR) facts.Record.Size = 0;
    folder.LastExisted = false;
    return facts;
  }
  facts.Exists = true;
  folder.LastExisted = true;
  // A folder, or an empty file, has size 0 however it is opened; any other size is
  // read through an open, as the record does, since a file that cannot be opened
  // counts as empty.
  if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && st.st_size == 0)) facts.Record.Size = 0;
  return facts;
}

std::optional<dev_t> TSFTargetProbe::NearestDevice(const QString& APath) {
  if (APath.isEmpty()) return std::nullopt;
  if (const auto it = FDevices.constFind(APath); it != FDevices.cend()) return *it;
  struct stat st {};
  // Whatever stat finds ends the way up, a file standing where a folder belongs too.
  const std::optional<dev_t> device = ::stat(PathCodec::Encode(APath).constData(), &st) == 0
                                          ? std::optional<dev_t>(st.st_dev)
                                          : NearestDevice(ParentOf(APath));
  FDevices.insert(APath, device);
  return device;
}

bool TSFTargetProbe::SameDevice(const QString& ASource, const QString& ATarget) {
  struct stat src {};
  if (::lstat(PathCodec::Encode(WithoutTrailingSeparators(ASource)).constData(), &src) != 0) return false;
  const QString target = WithoutTrailingSeparators(ATarget);
  std::optional<dev_t> device;
  struct stat st {};
  // The target itself is looked at on its own, unless its folder is known to be missing.
  if (FolderOf(target).State != TFolder::Missing && ::stat(PathCodec::Encode(target).constData(), &st) == 0)
    device = st.st_dev;
  else
    device = NearestDevice(ParentOf(target));
  return device && *device == src.st_dev;
}
