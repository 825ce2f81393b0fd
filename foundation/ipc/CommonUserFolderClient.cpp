/*
 * Reads, writes, deletes and stamps settings files by name through one of two backends. The
 * client's file operations take FClientLock and pass the call to Backend(), which picks the file
 * or the service backend on first use and keeps it until Close. The file backend turns each name
 * into a path with ResolvePath and works on the disk directly. Callers of CommonUserFolderClient()
 * share one client, and with it the lock and the backend.
 */
#include "foundation/ipc/CommonUserFolderClient.h"

#include "foundation/ipc/CommonUserFolderServiceBackend.h"
#include "foundation/platform/FileIO.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/Streams.h"
#include "foundation/rtl/StringList.h"
#include "foundation/system/ShellTools.h"
#include "foundation/system/WinTools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {
// Makes every missing folder above the file. A folder that cannot be made is left to
// the file's creation to report, with the reason the system gives there.
void ForceFolderOf(const QString& filePath) {
  const QByteArray path = PathCodec::Encode(filePath);
  const qsizetype last = path.lastIndexOf('/');
  // Starts at 1 to skip the root slash and stops at the last one, so "/a/b/f.ini" makes "/a" and
  // then "/a/b" but never the file's own name. For a folder that exists mkdir fails, which is
  // ignored.
  for (qsizetype at = path.indexOf('/', 1); at > 0 && at <= last; at = path.indexOf('/', at + 1)) {
    const QByteArray folder = path.left(at);
    if (folder.endsWith('/')) continue;  // "a//b"
    ::mkdir(folder.constData(), 0777);
  }
}
}  // namespace

// ---------------------------------------------------------------------------
// File mode

QString TCommonUserFolderFileBackend::FolderPrefix() {
  // Portable mode is tested first and wins over the others. Its prefix is relative, so the files
  // lie under the process's current folder.
  if (TCommonUserFolderClient::IsPortable()) return QStringLiteral("CommonSettings/Orvane/");
  if (TCommonUserFolderClient::IsWin98Mode())
    return GetCommonSettingsPathPrefix() + QStringLiteral("Orvane/");
  return GetLocalUserSettingsPathPrefix() + QStringLiteral("Orvane/VirtualCommonUsers/");
}

QString TCommonUserFolderFileBackend::ResolvePath(const QString& name) {
  // An absolute name needs no prefix, so none is looked up.
  if (name.startsWith(QLatin1Char('/'))) return name;
  return ResolvePathUnder(FolderPrefix(), name);
}

QString TCommonUserFolderFileBackend::ResolvePathUnder(const QString& prefix, const QString& name) {
  // A leading '/' alone decides: expanding "/a//b" would tidy it and make an absolute
  // name look relative.
  if (name.startsWith(QLatin1Char('/'))) return name;
  // Prefix and name are joined without a separator, so the prefix must end in '/': "/data/" and
  // "Mail\box.ini" give "/data/Mail/box.ini".
  QString relative = name;
  relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
  return prefix + relative;
}

bool TCommonUserFolderFileBackend::FileExists(const QString& relativePath) {
  struct stat st {};
  // stat follows links, so a link whose target is gone counts as missing. Any other failure, such
  // as a folder that may not be searched, also reads as "not there".
  if (::stat(PathCodec::Encode(ResolvePath(relativePath)).constData(), &st) != 0) return false;
  return !S_ISDIR(st.st_mode);
}

void TCommonUserFolderFileBackend::DeleteFile(const QString& relativePath) {
  ::unlink(PathCodec::Encode(ResolvePath(relativePath)).constData());
}

// In file mode the stamp tells only whether the file exists: it stays 1 when the content changes,
// so comparing stamps shows no edits.
qint64 TCommonUserFolderFileBackend::GetFileStamp(const QString& relativePath) {
  return FileExists(relativePath) ? 1 : 0;
}

void TCommonUserFolderFileBackend::LoadStreamFromFile(TStream& target, const QString& relativePath) {
  TFileStream file(ResolvePath(relativePath), fmOpenRead | fmShareDenyWrite);
  target.CopyFrom(file, 0);
}

void TCommonUserFolderFileBackend::SaveStreamToFile(TStream& source, const QString& relativePath,
                                                    bool /*updateFileStamp*/) {
  const QString path = ResolvePath(relativePath);
  // Saves from the current position, not from the start: a stream of 100 bytes at position 40
  // writes 60. At the end of the stream an empty file is written.
  const qint64 remaining = source.Size() - source.Position();
  QByteArray data;
  if (remaining > 0) {
    data.resize(remaining);
    qint64 done = 0;
    // Read may deliver less than asked, hence the loop. If the source ends early, truncate drops
    // the unfilled tail. The target is touched only after all reading is done, so a read that
    // throws leaves the old file as it was.
    while (done < remaining) {
      const qint64 n = source.Read(data.data() + done, remaining - done);
      if (n <= 0) break;
      done += n;
    }
    data.truncate(done);
  }
  ForceFolderOf(path);
  WriteFileAtomically(path, data);
}

void TCommonUserFolderFileBackend::LoadAnsiTextFromFile(TStringList& target, const QString& relativePath) {
  target.LoadFromFile(ResolvePath(relativePath));
}

void TCommonUserFolderFileBackend::SaveAnsiTextToFile(const TStringList& source,
                                                      const QString& relativePath) {
  const QString path = ResolvePath(relativePath);
  ForceFolderOf(path);
  source.SaveToFile(path);
}

void TCommonUserFolderFileBackend::RegisterProgram(const QByteArray& /*programName*/) {}

// File mode keeps no register of programs: registering does nothing and there is never one to
// remove.
bool TCommonUserFolderFileBackend::UnRegisterProgram(const QByteArray& /*programName*/) {
  return false;
}

// ---------------------------------------------------------------------------
// Client

TCommonUserFolderClient::TCommonUserFolderClient() = default;

// The given backend serves until Close; after that the next call picks one by mode like any other
// client.
TCommonUserFolderClient::TCommonUserFolderClient(std::shared_ptr<ICommonUserFolderBackend> backend)
    : FBackend(std::move(backend)) {}

TCommonUserFolderClient::~TCommonUserFolderClient() = default;

bool TCommonUserFolderClient::IsWin98Mode() {
  constexpr int kNTFamily = 2;
  // Major version in the high word, minor in the low one: 4.90 is 262234. So 4.10, 262154, passes
  // the test and 5.0, 327680, does not.
  constexpr int kLastWin9xVersion = (4 << 16) | 90;
  return GetWinPlatform() != kNTFamily && GetWindowsVersionNumber() <= kLastWin9xVersion;
}

bool TCommonUserFolderClient::IsFileMode() {
  return VirtualCommonUsersMode || IsPortable() || IsWin98Mode();
}

// Call with FClientLock held, or two threads could each make a backend. The mode is read only when
// there is none, so a later change of VirtualCommonUsersMode has no effect until Close.
ICommonUserFolderBackend& TCommonUserFolderClient::Backend() {
  if (!FBackend) {
    if (IsFileMode())
      FBackend = std::make_shared<TCommonUserFolderFileBackend>();
    else
      FBackend = std::make_shared<TCommonUserFolderServiceBackend>();
  }
  return *FBackend;
}

bool TCommonUserFolderClient::FileExists(const QString& relativePath) {
  // Held for the whole operation, so a long load or save makes the other callers of this client
  // wait.
  std::lock_guard lock(FClientLock);
  return Backend().FileExists(relativePath);
}

void TCommonUserFolderClient::DeleteFile(const QString& relativePath) {
  std::lock_guard lock(FClientLock);
  Backend().DeleteFile(relativePath);
}

qint64 TCommonUserFolderClient::GetFileStamp(const QString& relativePath) {
  std::lock_guard lock(FClientLock);
  return Backend().GetFileStamp(relativePath);
}

void TCommonUserFolderClient::LoadStreamFromFile(TStream& target, const QString& relativePath) {
  std::lock_guard lock(FClientLock);
  Backend().LoadStreamFromFile(target, relativePath);
}

void TCommonUserFolderClient::SaveStreamToFile(TStream& source, const QString& relativePath,
                                               bool updateFileStamp) {
  std::lock_guard lock(FClientLock);
  Backend().SaveStreamToFile(source, relativePath, updateFileStamp);
}

void TCommonUserFolderClient::LoadAnsiTextFromFile(TStringList& target, const QString& relativePath) {
  std::lock_guard lock(FClientLock);
  Backend().LoadAnsiTextFromFile(target, relativePath);
}

void TCommonUserFolderClient::SaveAnsiTextToFile(const TStringList& source, const QString& relativePath) {
  std::lock_guard lock(FClientLock);
  Backend().SaveAnsiTextToFile(source, relativePath);
}

void TCommonUserFolderClient::RegisterProgram(const QByteArray& programName) {
  std::lock_guard lock(FClientLock);
  Backend().RegisterProgram(programName);
}

bool TCommonUserFolderClient::UnRegisterProgram(const QByteArray& programName) {
  std::lock_guard lock(FClientLock);
  return Backend().UnRegisterProgram(programName);
}

// Not final: the next operation makes a new backend and reads the mode afresh.
void TCommonUserFolderClient::Close() {
  std::lock_guard lock(FClientLock);
  FBackend.reset();
}

TCommonUserFolderClient& CommonUserFolderClient() {
  static TCommonUserFolderClient client;
  return client;
}

void CloseCommonUserFolderClient() {
  CommonUserFolderClient().Close();
}
