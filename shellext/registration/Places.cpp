/*
 * Works out where a registration writes and runs it as one session that can be taken back.
 * SFRegistrationPlaces picks system or per-user paths, and TRegistrationSession takes a named
 * lock, loads the key store and becomes the one Current() returns. File changes go through Keep
 * and folder creation through ForceFolder, both adding to FUndo; created folders are also numbered
 * in the key store record. The caller ends with Finish or Rollback, since the destructor only
 * clears the current session and releases the lock, without saving or undoing.
 */
#include "shellext/registration/Places.h"

#include "foundation/platform/FileIO.h"
#include "foundation/platform/SystemFolders.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/Trace.h"

#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
TRegistrationSession* gCurrent = nullptr;

const QString kKeyStoreName = QStringLiteral("Orvane/Steadfile/ShellExtension.keys");

// Takes the first absolute entry: "etc:/opt/xdg" gives "/opt/xdg". An unset or empty variable, or
// one with relative entries only, gives "/etc/xdg".
QString FirstSystemConfigDir() {
  const QString dirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
  for (const QString& dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
    if (dir.startsWith(QLatin1Char('/'))) return dir;
  return QStringLiteral("/etc/xdg");
}

// Root registers for everyone only with its own home: a test or a tool that gives root
// another HOME gets a registration confined to that home.
bool RegistersSystemWide() {
  if (::geteuid() != 0) return false;
  const passwd* pw = ::getpwuid(0);
  return pw && pw->pw_dir && HomeFolder() == PathCodec::Decode(QByteArray(pw->pw_dir));
}

// stat follows links, so a link to a folder counts as a folder and a dangling one does not.
bool IsFolder(const QString& APath) {
  struct stat st;
  return ::stat(PathCodec::Encode(APath).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

TRegistrationPlaces SFRegistrationPlaces() {
  TRegistrationPlaces places;
  if (RegistersSystemWide()) {
    // NautilusFolder and ThunarSeedFile stay empty in this branch, so code that uses them has to
    // expect an empty path.
    places.SystemWide = true;
    places.KeyStoreFile = FirstSystemConfigDir() + QLatin1Char('/') + kKeyStoreName;
    places.DolphinFolder = QStringLiteral("/usr/share/kio/servicemenus");
    places.NemoFolder = QStringLiteral("/usr/share/nemo/actions");
    places.ThunarUcaFile = FirstSystemConfigDir() + QStringLiteral("/Thunar/uca.xml");
    return places;
  }
  const QString data = XdgDataHome();
  const QString config = XdgConfigHome();
  places.KeyStoreFile = config + QLatin1Char('/') + kKeyStoreName;
  places.DolphinFolder = data + QStringLiteral("/kio/servicemenus");
  places.NautilusFolder = data + QStringLiteral("/nautilus/scripts");
  places.NemoFolder = data + QStringLiteral("/nemo/actions");
  places.ThunarUcaFile = config + QStringLiteral("/Thunar/uca.xml");
  places.ThunarSeedFile = FirstSystemConfigDir() + QStringLiteral("/Thunar/uca.xml");
  return places;
}

// Lists both possible stores whoever is running, so the result does not depend on
// RegistersSystemWide. The paths are built as in SFRegistrationPlaces and have to stay in step
// with it.
QStringList SFKeyStoreFiles() {
  return {XdgConfigHome() + QLatin1Char('/') + kKeyStoreName,
          FirstSystemConfigDir() + QLatin1Char('/') + kKeyStoreName};
}

TRegistrationSession::TRegistrationSession(TRegistrationPlaces APlaces, std::uint32_t AWaitMs)
    : FPlaces(std::move(APlaces)) {
  // The key store is read only once no other session can be writing it.
  FLock.emplace(TNamedMutex::Create(QStringLiteral("SteadfileShellRegistration")));
  if (!FLock->Acquire(AWaitMs)) {
    FLock.reset();
    throw ECheckError(
        QStringLiteral("Another registration of the file-manager menus is still running; "
                       "try again once it has ended"));
  }
  try {
    FKeys.Load(FPlaces.KeyStoreFile);
  } catch (...) {
    // A constructor that throws never gets its destructor run, so the lock is released here by
    // hand.
    FLock->Release();
    throw;
  }
  // Set last, so Current() never returns a session whose lock or key store failed.
  gCurrent = this;
}

TRegistrationSession::~TRegistrationSession() {
  gCurrent = nullptr;
  FLock->Release();
}

TRegistrationSession* TRegistrationSession::Current() {
  return gCurrent;
}

void TRegistrationSession::CheckPlacesForRegistration() const {
  if (::geteuid() != 0 || FPlaces.SystemWide) return;
  // Root with a user's HOME (old sudo, sudo -E) would leave folders only root can change
  // in that home, and a registration the user cannot take away.
  for (const QString& place : {FPlaces.KeyStoreFile, FPlaces.DolphinFolder, FPlaces.NautilusFolder,
                               FPlaces.NemoFolder, FPlaces.ThunarUcaFile}) {
    QString path = place;
    struct stat st;
    // Climbs to the nearest path that exists, because its owner decides whose folder would be
    // written to. If ~/.config/Thunar is missing, the check for its uca.xml looks at ~/.config.
    // The parent of "/" is "/" itself, which ends the climb.
    while (!path.isEmpty() && ::lstat(PathCodec::Encode(path).constData(), &st) != 0) {
      const QString parent = QFileInfo(path).path();
      path = parent == path ? QString() : parent;
    }
    if (!path.isEmpty() && st.st_uid != 0)
      throw ECheckError(QStringLiteral("\"%1\" belongs to another user: register as that user, or as root "
                                       "with root's own home to register for every user")
                            .arg(path));
  }
}

// Recurses to the topmost missing parent first, so FUndo holds parents before children and
// Rollback, going backwards, removes children first. An empty path does nothing.
void TRegistrationSession::ForceFolder(const QString& AFolder) {
  if (AFolder.isEmpty() || IsFolder(AFolder)) return;
  const QString parent = QFileInfo(AFolder).path();
  if (parent != AFolder) ForceFolder(parent);
  const QByteArray folder = PathCodec::Encode(AFolder);
  if (::mkdir(folder.constData(), 0755) != 0) {
    // errno is copied at once, as the calls that build the message could change it.
    const int error = errno;
    // Made meanwhile by another program (a file manager, a registration of another login
    // session): there to use, but not ours to take away again.
    if (error == EEXIST && IsFolder(AFolder)) return;
    throw EOSError(error,
                   QStringLiteral("Cannot create the folder \"%1\": %2").arg(AFolder, ErrnoText(error)));
  }
  // Recorded before the chmod, so that a failure there still lets Rollback remove the new folder.
  FUndo.push_back({AFolder, true, false, {}, 0});
  // Every user reads the system's folders, whatever root's umask.
  if (FPlaces.SystemWide && ::chmod(folder.constData(), 0755) != 0) {
    const int error = errno;
    throw EOSError(error, QStringLiteral("Cannot set the mode of \"%1\": %2").arg(AFolder, ErrnoText(error)));
  }
  const QStringList recorded = FKeys.ValueNames(QLatin1String(kRegistrationRecordKey));
  // Takes the lowest free number, so records of earlier registrations are not overwritten: with
  // Folder1 and Folder3 present the new one is Folder2.
  int n = 1;
  while (recorded.contains(QStringLiteral("Folder%1").arg(n), Qt::CaseInsensitive)) ++n;
  FKeys.WriteValue(QLatin1String(kRegistrationRecordKey), QStringLiteral("Folder%1").arg(n), AFolder);
}

void TRegistrationSession::SetMark(const QString& AName, bool AValue) {
  SetRecordValue(AName, AValue ? QStringLiteral("1") : QStringLiteral("0"));
}

// Anything but "1" reads as false, a missing mark included.
bool TRegistrationSession::Mark(const QString& AName) const {
  return RecordValue(AName) == QLatin1String("1");
}

QString TRegistrationSession::RecordValue(const QString& AName) const {
  return FKeys.ReadValue(QLatin1String(kRegistrationRecordKey), AName);
}

void TRegistrationSession::SetRecordValue(const QString& AName, const QString& AValue) {
  FKeys.WriteValue(QLatin1String(kRegistrationRecordKey), AName, AValue);
}

// Must run before the change it guards. The entry is added only after the old content has been
// read, so a failed read leaves nothing half recorded.
void TRegistrationSession::Keep(const QString& APath) {
  TUndo undo{APath, false, false, {}, 0};
  struct stat st;
  if (::lstat(PathCodec::Encode(APath).constData(), &st) == 0) {
    undo.Existed = true;
    // Drops the file type bits and keeps the permissions: 0100644 becomes 0644.
    undo.Mode = st.st_mode & 07777;
    undo.Data = ReadWholeFile(APath);
  }
  FUndo.push_back(std::move(undo));
}

void TRegistrationSession::WriteFile(const QString& APath, const QByteArray& AData, mode_t AMode) {
  // The folder comes before Keep so that Rollback deletes the file first and can then remove the
  // emptied folder.
  ForceFolder(QFileInfo(APath).path());
  Keep(APath);
  WriteFileAtomically(APath, AData);
  if (::chmod(PathCodec::Encode(APath).constData(), AMode) != 0) {
    const int error = errno;
    throw EOSError(error, QStringLiteral("Cannot set the mode of \"%1\": %2").arg(APath, ErrnoText(error)));
  }
}

void TRegistrationSession::RewriteFile(const QString& APath, const QByteArray& AData) {
  // Dotfile set-ups link the file elsewhere: the file it points to is the one to edit.
  char resolved[PATH_MAX];
  if (!::realpath(PathCodec::Encode(APath).constData(), resolved)) {
    const int error = errno;
    throw EOSError(error, QStringLiteral("Cannot find \"%1\": %2").arg(APath, ErrnoText(error)));
  }
  const QString target = PathCodec::Decode(QByteArray(resolved));
  // Keeps the resolved path, so Rollback restores the linked file and leaves the link alone.
  Keep(target);
  WriteFileAtomically(target, AData);
}

void TRegistrationSession::RemoveFile(const QString& APath) {
  Keep(APath);
  if (::unlink(PathCodec::Encode(APath).constData()) != 0 && errno != ENOENT) {
    const int error = errno;
    // The file is still there unchanged, so Rollback has no reason to write it again.
    FUndo.pop_back();
    throw EOSError(error, QStringLiteral("Cannot remove \"%1\": %2").arg(APath, ErrnoText(error)));
  }
}

void TRegistrationSession::Rollback() noexcept {
  // Each entry has its own try, so one file that cannot be restored does not stop the older ones.
  // rmdir removes only empty folders, so one that others have since used stays.
  for (auto it = FUndo.rbegin(); it != FUndo.rend(); ++it) {
    const QByteArray path = PathCodec::Encode(it->Path);
    try {
      if (it->Folder) {
        ::rmdir(path.constData());
      } else if (!it->Existed) {
        ::unlink(path.constData());
      } else {
        WriteFileAtomically(it->Path, it->Data);
        ::chmod(path.constData(), it->Mode);
      }
    } catch (const Exception& e) {
      TraceException(e);
    }
  }
  FUndo.clear();
}

void TRegistrationSession::Finish(bool ARegistered) {
  if (ARegistered) {
    // Has to precede Save: a folder created here adds its own record to the keys, which must reach
    // the file.
    ForceFolder(QFileInfo(FPlaces.KeyStoreFile).path());
    Keep(FPlaces.KeyStoreFile);
    FKeys.Save();
    if (FPlaces.SystemWide && ::chmod(PathCodec::Encode(FPlaces.KeyStoreFile).constData(), 0644) != 0) {
      const int error = errno;
      throw EOSError(
          error,
          QStringLiteral("Cannot set the mode of \"%1\": %2").arg(FPlaces.KeyStoreFile, ErrnoText(error)));
    }
    return;
  }
  // Folder names and kept values are read out first, because DeleteKey drops the whole record.
  const QString record = QLatin1String(kRegistrationRecordKey);
  QStringList folders;
  for (const QString& name : FKeys.ValueNames(record))
    if (name.startsWith(QLatin1String("Folder"), Qt::CaseInsensitive))
      folders.append(FKeys.ReadValue(record, name));
  QList<std::pair<QString, QString>> kept;
  for (const QString& name : FKeptValues)
    if (!FKeys.ReadValue(record, name).isEmpty()) kept.append({name, FKeys.ReadValue(record, name)});
  FKeys.DeleteKey(record);
  for (const auto& [name, value] : kept) FKeys.WriteValue(record, name, value);
  Keep(FPlaces.KeyStoreFile);
  FKeys.Save();
  // Deepest first; a folder that holds anything else stays.
  for (auto it = folders.crbegin(); it != folders.crend(); ++it) ::rmdir(PathCodec::Encode(*it).constData());
  if (kept.isEmpty()) return;
  // A step is left for a later unregistration: the folders it may still empty stay on record.
  int n = 0;
  // Numbers start again from 1: if Folder1 is gone and Folder2 and Folder3 remain, they become
  // Folder1 and Folder2. The copy Keep took above predates both saves, so no second one is needed.
  for (const QString& folder : folders)
    if (IsFolder(folder)) FKeys.WriteValue(record, QStringLiteral("Folder%1").arg(++n), folder);
  FKeys.Save();
}
