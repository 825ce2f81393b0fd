#pragma once
// The root and the endpoint ("host") of a remote file system, and the host manager
// that keeps one host list per authentication context.
//
// A concrete file system derives one class from the root and one from the host,
// makes one root at start-up and registers it with the file-system manager. Full
// names are "<prefix>://<host>:<port><path>"; a host's short name is "%s:%d" of its
// host name and port.
//
// Endpoints live in one INI file per file system:
//   <QuillmereUserSettings folder>RemoteFileSystem/<root short name>.ini
// section EndPoints lists the section names, section "EndPoint/<name>" holds Host,
// Port, ConnectTimeout, Title, Username, Password, ContextBasedAuthentication and the
// concrete file system's own keys. The file holds passwords: it is written 0600 in a
// 0700 folder, and no password is ever logged.

#include "remotefs/core/RemoteItems.h"

#include "foundation/threads/LockWatcher.h"
#include "foundation/threads/MREWSync.h"

#include <QHash>
#include <QString>

#include <memory>
#include <mutex>
#include <vector>

class TCustomRemoteHost;
using TCustomRemoteHostPtr = std::shared_ptr<TCustomRemoteHost>;

// One context's endpoints in settings order. Handed out as an immutable snapshot:
// a rebuild makes a new list, so a caller may walk the one it got while others
// rebuild.
struct TRemoteHostList {
  std::vector<TCustomRemoteHostPtr> Hosts;
  // The first host of that short name, or nil.
  TCustomRemoteHostPtr Find(const QString& shortName) const;
};
using TRemoteHostListPtr = std::shared_ptr<const TRemoteHostList>;

class TCustomFileSystemHostManager {
 public:
  explicit TCustomFileSystemHostManager(TCustomRemoteFileSystem* fileSystem);
  ~TCustomFileSystemHostManager();
  TCustomFileSystemHostManager(const TCustomFileSystemHostManager&) = delete;
  TCustomFileSystemHostManager& operator=(const TCustomFileSystemHostManager&) = delete;

  // The list of the current authentication context (asked outside the lock), built on
  // first use and rebuilt when the context's password changed.
  TRemoteHostListPtr GetHosts();
  // Rebuilds every cached list from the root's (new) store.
  void Personalize();
  // Drops every cached list.
  void Recycle();
  // Login and password used while no authentication context manager is installed.
  const QString& DefaultKey() const { return FDefaultKey; }

  // '=' never appears in an escaped text; '#', '@' and '\' form the escapes.
  static QString Escape(const QString& text);
  static QString Unescape(const QString& text);

 private:
  struct TEntry {
    QString EscapedPassword;
    TRemoteHostListPtr Hosts;
  };
  TRemoteHostListPtr Build(const QString& login, const QString& password);
  static void Release(const TRemoteHostListPtr& list);

  TCustomRemoteFileSystem* FFileSystem;
  QHash<QString, TEntry> FUserHosts;  // keyed by the escaped login
  std::mutex FLock;
  QString FDefaultKey;
};

class TCustomRemoteFileSystem : public TCustomRemoteContainer,
                                public virtual ICommonFileSystem,
                                public virtual ICustomRemoteFileSystem {
 public:
  TCustomRemoteFileSystem(QChar separator, const QString& shortName, const QString& captionKey,
                          const QString& captionDef, const QString& descriptionKey, const QString& descriptionDef);
  ~TCustomRemoteFileSystem() override;

  // ICommonFSItem / container
  QString GetShortCaption() override;
  QString GetFullName() override { return FShortName; }
  // ENotSupported unless a concrete root names a parent.
  ICommonContainerFSItemPtr GetParent() override;
  ICommonFileSystemPtr GetFileSystem() override;
  // Empty name: the root; otherwise the first host of the current context of that short name.
  ICommonFSItemPtr GetItemByShortName(const QString& shortName) override;
  void FillItemsByMask(const QString& includeMask, const QString& excludeMask, bool maskContainers,
                       TUTF8NamedInterfaceList& target, const ICommonFSEnumerateItemsProgressPtr& progress,
                       bool raiseErrors) override;
  // Columns: Title and Description of each host.
  qint32 GetColumnCount() override { return 2; }
  IColumnDetailsPtr GetColumnByIndex(qint32 index) override;
  QString GetColumnValueByIndex(qint32 index, const ICommonFSItemPtr& item) override;
  qint32 CompareItemsByColumIndex(qint32 index, const ICommonFSItemPtr& item1,
                                  const ICommonFSItemPtr& item2) override;
  qint32 GetColumnImageIndex(bool large, const ICommonFSItemPtr& item) override;

  // ICommonFileSystem
  QString GetDescription() override;
  ICommonFSItemPtr GetItemByFullName(const QString& fullPath) override;
  // Loads the settings file and rebuilds the host lists already cached.
  void Personalize() override;
  void Dispose() override;
  QString AddSeparator(const QString& source) override;
  QString ExcludeSeparator(const QString& source) override;
  QChar GetSeparator() override { return FSeparator; }
  QString JoinPath(const QString& path1, const QString& path2) override;
  bool CreateFolderByRelativePath(const ICommonFolderFSItemPtr& folder, const QString& relativePath) override;

  // ICustomRemoteFileSystem
  ICommonOptionsPtr GetOptions() override;
  void DisposeHost(const ICustomRemoteHostPtr& host) override;
  QString GetOptionsFileName() override;

  // The text after "://" up to the first separator (all of it without one).
  QString ExtractHostName(const QString& path);
  // Fills the list with a new host per line of EndPoints; login and password are for
  // concrete roots whose endpoints depend on the context.
  virtual void BuildHosts(TRemoteHostList& list, const QString& login, const QString& password);
  TRemoteHostListPtr GetHosts() { return FHostManager->GetHosts(); }
  TCustomFileSystemHostManager& HostManager() { return *FHostManager; }

 protected:
  std::shared_ptr<TCustomRemoteFileSystem> SelfRoot();

  ICommonOptionsPtr FOptions;
  mutable std::mutex FOptionsLock;
  QString FShortCaptionKey;
  QString FShortCaptionDef;
  QString FDescriptionKey;
  QString FDescriptionDef;
  QChar FSeparator;
  std::unique_ptr<TCustomFileSystemHostManager> FHostManager;
};
using TCustomRemoteFileSystemPtr = std::shared_ptr<TCustomRemoteFileSystem>;

class TCustomRemoteHost : public TCustomRemoteContainer,
                          public virtual ICustomRemoteHostOptions,
                          public virtual ICustomRemoteHost {
 public:
  static constexpr qint32 kDefaultConnectTimeoutMs = 30000;  // when the settings name none
  static constexpr qint32 kNewHostConnectTimeoutMs = 15000;  // before the first Personalize

  explicit TCustomRemoteHost(const TCustomRemoteFileSystemPtr& root);
  // Concrete hosts call EnsureDisconnected and Dispose in their own destructor (virtual
  // calls do not reach them from here).
  ~TCustomRemoteHost() override;

  // Columns: Title only.
  qint32 GetColumnCount() override { return 1; }
  IColumnDetailsPtr GetColumnByIndex(qint32 index) override;
  QString GetColumnValueByIndex(qint32 index, const ICommonFSItemPtr& item) override;
  qint32 CompareItemsByColumIndex(qint32 index, const ICommonFSItemPtr& item1,
                                  const ICommonFSItemPtr& item2) override;
  qint32 GetColumnImageIndex(bool large, const ICommonFSItemPtr& item) override;
  std::shared_ptr<TCustomRemoteContainer> CloneNoCache(const std::shared_ptr<TCustomRemoteContainer>& target) override;

  // ICustomRemoteHost
  void Personalize(const ICommonOptionsPtr& options, const QString& sectionName) override;
  QString GetDescription() override { return FDescription; }
  QString GetRelativePath(const QString& fullPath) override;
  QString ExtractShortName(const QString& path) override;

  // ICustomRemoteHostOptions
  QString GetTitle() override { return FShortCaption; }
  void SetTitle(const QString& value) override { FShortCaption = value; }
  qint32 GetConnectionTimeout() override { return FConnectTimeout; }
  void SetConnectionTimeout(qint32 value) override { FConnectTimeout = value; }
  QString GetHostName() override { return FHost; }
  void SetHostName(const QString& value) override;
  qint32 GetPort() override { return FPort; }
  void SetPort(qint32 value) override;
  QString GetUsername() override;
  void SetUsername(const QString& value) override;
  QString GetPassword() override;
  void SetPassword(const QString& value) override;
  bool GetContextBasedAuthentication() override { return FContextBasedAuthentication; }
  void SetContextBasedAuthentication(bool value) override { FContextBasedAuthentication = value; }
  void PrepareEmpty() override;
  void SaveSettings() override;
  void DeleteSettings() override;

  void UpdateShortName();
  // Lists the folder at the relative path into the target. The parent container is the
  // folder whose cache asks, or nil for the host's top level.
  virtual void FillFolderItemsByMask(const QString& relativePath, const QString& includeMask,
                                     const QString& excludeMask, bool maskContainers,
                                     TUTF8NamedInterfaceList& target,
                                     const ICommonFSEnumerateItemsProgressPtr& progress, bool raiseErrors,
                                     const std::shared_ptr<TCustomRemoteContainer>& parentContainer) = 0;
  // Raises the exception again, as EAccessDenied for HTTP 401/403 and EItemNotFound for 404.
  [[noreturn]] static void TranslateException(std::exception_ptr error);
  // Empties the host's listing caches; called when a host list lets the host go, so
  // items held by those caches no longer keep the host alive. Connections stay.
  virtual void ReleaseCaches() {}

  TCustomRemoteFileSystemPtr Root() const;
  const QString& SectionName() const { return FSectionName; }
  ICommonOptionsPtr Options() const { return FOptions; }
  TLoggingMREWSync& Lock() { return FLock; }
  TRoutingCriticalSectionPool& RoutingCriticalSectionPool() { return FRoutingCriticalSectionPool; }

 protected:
  // The endpoint's key path in the settings store.
  QString KeyPath(const QString& key) const;
  // A context-based host takes the current context's credentials into its fields.
  void RefreshContextCredentials();

  bool FContextBasedAuthentication = false;
  QString FUsername;
  QString FPassword;
  QString FSectionName;
  QString FDescription;
  qint32 FPort = 0;
  QString FHost;
  qint32 FConnectTimeout = kNewHostConnectTimeoutMs;
  ICommonOptionsPtr FOptions;
  TLoggingMREWSync FLock;
  TRoutingCriticalSectionPool FRoutingCriticalSectionPool{30};
  std::mutex FCredentialsLock;
};

// The context's credentials for a host that logs in with them, when an authentication
// context manager is installed (it may ask the user); false otherwise. Raises
// EAccessDenied when the manager has no login to give (the user cancelled, or nobody
// may be asked), so such a host fails with that reason instead of trying anonymously.
bool RemoteContextCredentials(QString& login, QString& password);
// The context credentials known now, without asking; false when no context manager is installed.
bool RemoteKnownContextCredentials(QString& login, QString& password);

// Makes the settings file's folder (0700) and the file itself (0600) before a save,
// and tightens both when they exist with looser modes. The atomic save keeps the mode.
void PrepareSecretSettingsFile(const QString& fileName);
