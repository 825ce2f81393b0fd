#include "shellext/registration/Places.h"

#include "foundation/platform/SystemFolders.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"

#include <QFileInfo>

#include <cerrno>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
TRegistrationSession* gCurrent = nullptr;

const QString kKeyStoreName = QStringLiteral("Orvane/Steadfile/ShellExtension.keys");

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

bool IsFolder(const QString& APath) {
  struct stat st;
  return ::stat(PathCodec::Encode(APath).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

TRegistrationPlaces SFRegistrationPlaces() {
  TRegistrationPlaces places;
  if (RegistersSystemWide()) {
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

QStringList SFKeyStoreFiles() {
  return {XdgConfigHome() + QLatin1Char('/') + kKeyStoreName,
          FirstSystemConfigDir() + QLatin1Char('/') + kKeyStoreName};
}

TRegistrationSession::TRegistrationSession(TRegistrationPlaces APlaces) : FPlaces(std::move(APlaces)) {
  FKeys.Load(FPlaces.KeyStoreFile);
  gCurrent = this;
}

TRegistrationSession::~TRegistrationSession() {
  gCurrent = nullptr;
}

TRegistrationSession* TRegistrationSession::Current() {
  return gCurrent;
}

void TRegistrationSession::ForceFolder(const QString& AFolder) {
  if (AFolder.isEmpty() || IsFolder(AFolder)) return;
  const QString parent = QFileInfo(AFolder).path();
  if (parent != AFolder) ForceFolder(parent);
  if (::mkdir(PathCodec::Encode(AFolder).constData(), 0755) != 0 && errno != EEXIST)
    throw EOSError(errno, QStringLiteral("Cannot create the folder \"%1\"").arg(AFolder));
  const QStringList recorded = FKeys.ValueNames(QLatin1String(kRegistrationRecordKey));
  int n = 1;
  while (recorded.contains(QStringLiteral("Folder%1").arg(n), Qt::CaseInsensitive)) ++n;
  FKeys.WriteValue(QLatin1String(kRegistrationRecordKey), QStringLiteral("Folder%1").arg(n), AFolder);
}

void TRegistrationSession::SetMark(const QString& AName, bool AValue) {
  FKeys.WriteValue(QLatin1String(kRegistrationRecordKey), AName,
                   AValue ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TRegistrationSession::Mark(const QString& AName) const {
  return FKeys.ReadValue(QLatin1String(kRegistrationRecordKey), AName) == QLatin1String("1");
}

void TRegistrationSession::Finish(bool ARegistered) {
  if (ARegistered) {
    ForceFolder(QFileInfo(FPlaces.KeyStoreFile).path());
    FKeys.Save();
    return;
  }
  const QString record = QLatin1String(kRegistrationRecordKey);
  QStringList folders;
  for (const QString& name : FKeys.ValueNames(record))
    if (name.startsWith(QLatin1String("Folder"), Qt::CaseInsensitive))
      folders.append(FKeys.ReadValue(record, name));
  FKeys.DeleteKey(record);
  FKeys.Save();
  // Deepest first; a folder that holds anything else stays.
  for (auto it = folders.crbegin(); it != folders.crend(); ++it) ::rmdir(PathCodec::Encode(*it).constData());
}
