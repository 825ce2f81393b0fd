/*
 * Implements a remote file system that stores hosts but connects to nothing, so setup forms can be
 * tested without a server. The root creates the hosts, each host keeps UseSSL in the settings next
 * to the inherited options, and the form kind copies that flag between host and form values. The
 * kind's connection check only records its input and fails on request, through static members that
 * all tests share. ResetSetupTestFileSystems must run before a test uses either root.
 */
#include "tests/app/remote/setup/SetupTestFileSystem.h"

#include "tests/app/remote/RemoteTestSupport.h"

#include <QFile>

TSetupTestRoot::TSetupTestRoot(const QString& APrefix, const QString& ACaption, const QString& ADescription)
    : TCustomRemoteFileSystem(u'/', APrefix + QStringLiteral("Folders"), APrefix + QStringLiteral("_Caption"), ACaption,
                              APrefix + QStringLiteral("_Description"), ADescription),
      FPrefix(APrefix) {}

bool TSetupTestRoot::IsMyPrefix(const QString& path) {
  return path.startsWith(FPrefix + QStringLiteral("://"), Qt::CaseInsensitive);
}

// The host needs a shared pointer to its root, so the root itself must be owned by a shared_ptr.
ICustomRemoteHostPtr TSetupTestRoot::CreateEmptyHost() {
  return std::make_shared<TSetupTestHost>(std::dynamic_pointer_cast<TSetupTestRoot>(shared_from_this()));
}

TSetupTestHost::TSetupTestHost(const std::shared_ptr<TSetupTestRoot>& root)
    : TCustomRemoteHost(root), FPrefix(root->Prefix()) {}

TSetupTestHost::~TSetupTestHost() = default;

QString TSetupTestHost::GetFullName() { return FPrefix + QStringLiteral("://") + GetShortName(); }

// A host has no children here: an empty path or "/" gives the host itself, anything else null.
ICommonFSItemPtr TSetupTestHost::GetItemByRelativeName(const QString& relativePath) {
  if (!relativePath.isEmpty() && relativePath != QStringLiteral("/")) return nullptr;
  return std::dynamic_pointer_cast<ICommonFSItem>(shared_from_this());
}

void TSetupTestHost::Personalize(const ICommonOptionsPtr& options, const QString& sectionName) {
  TCustomRemoteHost::Personalize(options, sectionName);
  UseSSL = options->GetValueDef(KeyPath(QStringLiteral("UseSSL")), false).toBool();
}

void TSetupTestHost::SaveSettings() {
  Options()->SetValue(KeyPath(QStringLiteral("UseSSL")), UseSSL);
  TCustomRemoteHost::SaveSettings();
}

TRemoteFolderValues TSetupTestKind::Defaults() const {
  TRemoteFolderValues values;
  values.Title = QStringLiteral("New test folder");
  values.Host = QStringLiteral("localhost");
  values.Port = 4021;
  values.TimeoutSecs = 30;
  return values;
}

// A host of another type gives false and leaves AValues untouched.
bool TSetupTestKind::ReadOwn(const ICustomRemoteHostOptionsPtr& AHost, TRemoteFolderValues& AValues) const {
  const auto host = std::dynamic_pointer_cast<TSetupTestHost>(AHost);
  if (!host) return false;
  AValues.UseSSL = host->UseSSL;
  return true;
}

bool TSetupTestKind::WriteOwn(const ICustomRemoteHostOptionsPtr& AHost, const TRemoteFolderValues& AValues) const {
  const auto host = std::dynamic_pointer_cast<TSetupTestHost>(AHost);
  if (!host) return false;
  host->UseSSL = AValues.UseSSL;
  return true;
}

void TSetupTestKind::CheckConnection(const TRemoteFolderValues& AValues) {
  // Recorded before the possible throw, so tests can inspect the values of a failed check too.
  LastChecked = AValues;
  if (!FailWith.isEmpty()) throw Exception(FailWith);
}

void ResetSetupTestFileSystems() {
  static std::shared_ptr<TSetupTestRoot> roots[2];
  // The roots are static, so registration happens once per process, however many tests call this.
  if (!roots[0]) {
    RemoteTestFileSystems();
    roots[0] = std::make_shared<TSetupTestRoot>(QStringLiteral("setuptest"), QStringLiteral("Test Folders"),
                                                QStringLiteral("Folders the tests make"));
    roots[1] = std::make_shared<TSetupTestRoot>(QStringLiteral("setupother"), QStringLiteral("Other Folders"),
                                                QStringLiteral("Folders of another kind"));
    for (const auto& root : roots) FileSystemManager()->RegisterFileSystem(root);
  }
  TInprocessFileSystemManager::UpdateSettingsPath();
  for (const auto& root : roots) {
    // The file goes first; otherwise Personalize would load the previous test's hosts again.
    QFile::remove(root->GetOptionsFileName());
    root->Personalize();
  }
}
