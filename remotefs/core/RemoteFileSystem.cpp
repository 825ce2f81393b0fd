/*
 * Turns the endpoints saved in a file system's ini file into host objects, finds items below them
 * by path, and writes changed endpoints back. A look-up goes from the root through the host
 * manager, which caches one host list per login and builds it from the root's current options, and
 * then on to the host whose short name matches. Saving or deleting a host changes the shared
 * options object, stores it, and drops the cached lists so that the next look-up rebuilds them.
 * The manager's lock is taken before the options lock, and replaced lists are released after the
 * manager's lock is freed.
 */
#include "remotefs/core/RemoteFileSystem.h"

#include "remotefs/http/HttpClient.h"

#include "foundation/core/AppInstance.h"
#include "foundation/options/IniTools.h"
#include "foundation/language/LangTools.h"
#include "foundation/text/LiteTools.h"
#include "foundation/system/FileTools.h"
#include "foundation/system/ShellTools.h"
#include "foundation/text/WideTools.h"
#include "foundation/system/WinTools.h"
#include "foundation/rtl/PathCodec.h"
#include "vfs/core/FSPaths.h"
#include "vfs/core/FileSystemManager.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Section that lists the hosts. The value of each entry names a second section, EndPoint/<value>,
// which holds that host's settings.
const QString kEndPoints = QStringLiteral("EndPoints");

// Reduces a comparison result of any size to -1, 0 or 1, so -7 becomes -1.
qint32 Sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

// Parses the text form of an option, with outer blanks removed. Empty or non-numeric text raises
// EConvertError naming the key.
qint32 ToInt(const QVariant& value, const QString& key) {
  bool ok = false;
  const qint64 number = value.toString().trimmed().toLongLong(&ok);
  // Parsing in 64 bits lets the range be tested before the cast: 2147483648 parses well but is
  // above INT32_MAX, so it raises instead of wrapping to a negative number.
  if (!ok || number < INT32_MIN || number > INT32_MAX)
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value for %2").arg(value.toString(), key));
  return static_cast<qint32>(number);
}

// Creates the folder and its missing parents by recursion, parents first. Whatever exists already
// is left with the mode it has.
void MakeFolder0700(const QByteArray& folder) {
  if (folder.isEmpty()) return;
  struct stat st{};
  if (::stat(folder.constData(), &st) == 0) return;
  // The search starts at the last character but one, so a trailing slash is not taken for the
  // parent's end. "/a/b" finds the slash at 2 and recurses into "/a"; there the slash is at 0 and
  // the recursion stops.
  const qsizetype slash = folder.lastIndexOf('/', folder.size() - 2);
  if (slash > 0) MakeFolder0700(folder.left(slash));
  // EEXIST is no error, because another process may create the folder between the stat and this
  // call.
  if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
    throw EOSError(errno, QStringLiteral("Cannot create folder \"%1\"").arg(PathCodec::Decode(folder)));
}

}  // namespace

// Returns false and leaves both arguments alone when there is no context manager. A manager that
// gives an empty login raises EAccessDenied, so true means there is a login to use.
bool RemoteContextCredentials(QString& login, QString& password) {
  const IAuthenticationContextManagerPtr manager = FileSystemManager()->GetAuthenticationContextManager();
  if (!manager) return false;
  manager->ReturnCredentials(login, password);
  if (login.isEmpty())
    throw EAccessDenied(LocaleData()->TranslateString(
        QStringLiteral("CustomRemoteFileSystem_NoContextLogin"),
        QStringLiteral("This folder logs in with the Quillmere Online Services login, and none was given")));
  return true;
}

// Unlike RemoteContextCredentials, this accepts an empty login and still returns true, so a host
// list can be built before any login is known.
bool RemoteKnownContextCredentials(QString& login, QString& password) {
  const IAuthenticationContextManagerPtr manager = FileSystemManager()->GetAuthenticationContextManager();
  if (!manager) return false;
  manager->KnownCredentials(login, password);
  return true;
}

// Makes sure the settings file exists with mode 0600 before passwords are written to it. Call it
// ahead of SaveConfig, as SaveSettings and DeleteSettings do.
void PrepareSecretSettingsFile(const QString& fileName) {
  QByteArray native = PathCodec::Encode(fileName);
  // A bare file name, or a file directly in the root folder, has no folder to prepare, hence the
  // test for a slash above 0.
  const qsizetype slash = native.lastIndexOf('/');
  if (slash > 0) {
    const QByteArray folder = native.left(slash);
    MakeFolder0700(folder);
    // The folder of the endpoints is ours alone, whatever made it before.
    ::chmod(folder.constData(), 0700);
  }
  // Without O_TRUNC the present content is kept. O_NOFOLLOW makes the open fail when the file name
  // itself is a symbolic link, so the mode of the link's target is not changed.
  const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw EOSError(errno, QStringLiteral("Cannot create file \"%1\"").arg(fileName));
  // The mode passed to open counts only when the file is created, so a file that was there before
  // gets its 0600 here.
  const int rc = ::fchmod(fd, 0600);
  // Kept now because close may overwrite errno before the error is raised.
  const int err = errno;
  ::close(fd);
  if (rc != 0) throw EOSError(err, QStringLiteral("Cannot protect file \"%1\"").arg(fileName));
}

// ---------------------------------------------------------------- host list

TCustomRemoteHostPtr TRemoteHostList::Find(const QString& shortName) const {
  // The comparison is exact, case included. If two hosts share a short name, the first in list
  // order is returned.
  for (const auto& host : Hosts)
    if (host->GetShortName() == shortName) return host;
  return nullptr;
}

// ---------------------------------------------------------------- host manager

TCustomFileSystemHostManager::TCustomFileSystemHostManager(TCustomRemoteFileSystem* fileSystem)
    : FFileSystem(fileSystem), FDefaultKey(NewGuidText()) {}

// An exception leaving a destructor would end the process, so an error while the lists are
// released is swallowed.
TCustomFileSystemHostManager::~TCustomFileSystemHostManager() {
  try {
    Recycle();
  } catch (...) {
  }
}

// Encodes the characters = # @ and the backslash in a login or password. Unescape must name the
// same set, since Personalize recovers the plain text from the stored form.
QString TCustomFileSystemHostManager::Escape(const QString& text) {
  return EncodeExcludeChar(text, u'=', u'#', u'@', u'\\');
}

QString TCustomFileSystemHostManager::Unescape(const QString& text) {
  return DecodeReturnChar(text, u'=', u'#', u'@', u'\\');
}

// Both callers hold FLock here, so BuildHosts runs under it. An override of BuildHosts should not
// call back into this manager.
TRemoteHostListPtr TCustomFileSystemHostManager::Build(const QString& login, const QString& password) {
  auto list = std::make_shared<TRemoteHostList>();
  FFileSystem->BuildHosts(*list, login, password);
  return list;
}

// Releases the caches of the hosts and accepts a null list. The host objects live on for callers
// that still hold the list.
void TCustomFileSystemHostManager::Release(const TRemoteHostListPtr& list) {
  if (!list) return;
  for (const auto& host : list->Hosts) host->ReleaseCaches();
}

TRemoteHostListPtr TCustomFileSystemHostManager::GetHosts() {
  // The list of the context known now: hosts with logins of their own must be reachable
  // without the online-services login, so nobody is asked here.
  QString login, password;
  // With no context manager, the GUID made in the constructor serves as login and password, so
  // every such call finds the same entry.
  if (!RemoteKnownContextCredentials(login, password)) {
    login = FDefaultKey;
    password = FDefaultKey;
  }
  const QString key = Escape(login);
  const QString escapedPassword = Escape(password);
  TRemoteHostListPtr dropped;
  TRemoteHostListPtr result;
  {
    std::lock_guard guard(FLock);
    auto it = FUserHosts.find(key);
    // An entry is valid for one login and password pair. The same login with a changed password
    // falls through, and its list is replaced, so a login has at most one entry.
    if (it != FUserHosts.end() && it->EscapedPassword == escapedPassword) return it->Hosts;
    if (it != FUserHosts.end()) {
      dropped = it->Hosts;
      FUserHosts.erase(it);
    }
    result = Build(login, password);
    FUserHosts.insert(key, TEntry{escapedPassword, result});
  }
  // Done after the lock is freed, so that releasing caches does not hold up other threads asking
  // for hosts.
  Release(dropped);
  return result;
}

// Rebuilds each cached list in place for the login it was made for. Keys stay as they are, and the
// old lists are set aside first to be released outside the lock.
void TCustomFileSystemHostManager::Personalize() {
  std::vector<TRemoteHostListPtr> dropped;
  {
    std::lock_guard guard(FLock);
    for (auto it = FUserHosts.begin(); it != FUserHosts.end(); ++it) {
      dropped.push_back(it->Hosts);
      // The entry stores escaped text while BuildHosts expects the plain login and password, so
      // both are decoded first.
      it->Hosts = Build(Unescape(it.key()), Unescape(it->EscapedPassword));
    }
  }
  for (const auto& list : dropped) Release(list);
}

// Empties the cache. The next GetHosts builds a new list from the options then in force, while
// callers holding an old list keep their hosts.
void TCustomFileSystemHostManager::Recycle() {
  std::vector<TRemoteHostListPtr> dropped;
  {
    std::lock_guard guard(FLock);
    for (const auto& entry : FUserHosts) dropped.push_back(entry.Hosts);
    FUserHosts.clear();
  }
  for (const auto& list : dropped) Release(list);
}

// ---------------------------------------------------------------- root

TCustomRemoteFileSystem::TCustomRemoteFileSystem(QChar separator, const QString& shortName,
                                                 const QString& captionKey, const QString& captionDef,
                                                 const QString& descriptionKey, const QString& descriptionDef)
    : TCustomRemoteContainer(nullptr, shortName),
      FOptions(std::make_shared<TINIOptions>()),
      FShortCaptionKey(captionKey),
      FShortCaptionDef(captionDef),
      FDescriptionKey(descriptionKey),
      FDescriptionDef(descriptionDef),
      FSeparator(separator),
      FHostManager(std::make_unique<TCustomFileSystemHostManager>(this)) {}

TCustomRemoteFileSystem::~TCustomRemoteFileSystem() = default;

// Needs the object to be owned by a shared_ptr already, so it cannot be used from the constructor.
std::shared_ptr<TCustomRemoteFileSystem> TCustomRemoteFileSystem::SelfRoot() {
  return std::dynamic_pointer_cast<TCustomRemoteFileSystem>(shared_from_this());
}

QString TCustomRemoteFileSystem::GetShortCaption() {
  return LocaleData()->TranslateWideString(FShortCaptionKey, FShortCaptionDef);
}

QString TCustomRemoteFileSystem::GetDescription() {
  return LocaleData()->TranslateString(FDescriptionKey, FDescriptionDef);
}

// The root is the top of the tree; asking for its parent raises instead of returning null.
ICommonContainerFSItemPtr TCustomRemoteFileSystem::GetParent() { throw ENotSupported(); }

ICommonFileSystemPtr TCustomRemoteFileSystem::GetFileSystem() { return SelfRoot(); }

// An empty name means the root itself, and an unknown host gives null rather than an error.
ICommonFSItemPtr TCustomRemoteFileSystem::GetItemByShortName(const QString& shortName) {
  if (shortName.isEmpty()) return SelfRoot();
  return GetHosts()->Find(shortName);
}

// Hosts are containers, so the masks apply to them only when maskContainers is set; otherwise
// every host is added. Progress is reported before the masks are tested, so it also names hosts
// that are then left out.
void TCustomRemoteFileSystem::FillItemsByMask(const QString& includeMask, const QString& excludeMask,
                                              bool maskContainers, TUTF8NamedInterfaceList& target,
                                              const ICommonFSEnumerateItemsProgressPtr& progress, bool) {
  const TRemoteHostListPtr hosts = GetHosts();
  for (const auto& host : hosts->Hosts) {
    if (progress) progress->OnScanProgress(host->GetFullName());
    if (maskContainers) {
      const QString name = FileNameWithDot(host->GetShortName());
      if (!includeMask.isEmpty() && !IsMatchesMask(name, includeMask)) continue;
      // Tested after the include mask, so a host that matches both masks is left out.
      if (!excludeMask.isEmpty() && IsMatchesMask(name, excludeMask)) continue;
    }
    target.Add(host->GetShortName(), std::static_pointer_cast<ICustomRemoteHost>(host));
  }
}

IColumnDetailsPtr TCustomRemoteFileSystem::GetColumnByIndex(qint32 index) {
  switch (index) {
    case 0:
      return std::make_shared<TColumnDetails>(
          LocaleData()->TranslateString(QStringLiteral("CustomRemoteFileSystem_TitleColumn"), QStringLiteral("Title")),
          120, kColumnAlignLeft);
    case 1:
      return std::make_shared<TColumnDetails>(
          LocaleData()->TranslateString(QStringLiteral("CustomRemoteFileSystem_DescriptionColumn"),
                                        QStringLiteral("Description")),
          360, kColumnAlignLeft);
    default:
      throw Exception(QStringLiteral("Unknown column"));
  }
}

// An item that is not a host gives empty text, but an unknown column raises for any item.
QString TCustomRemoteFileSystem::GetColumnValueByIndex(qint32 index, const ICommonFSItemPtr& item) {
  const auto host = Supports<ICustomRemoteHost>(item);
  switch (index) {
    case 0:
      return host ? host->GetShortCaption() : QString();
    case 1:
      return host ? host->GetDescription() : QString();
    default:
      throw Exception(QStringLiteral("Unknown column"));
  }
}

// Compares by character code and not by the user's locale: "Beta" sorts before "alpha", because B
// is 66 and a is 97.
qint32 TCustomRemoteFileSystem::CompareItemsByColumIndex(qint32 index, const ICommonFSItemPtr& item1,
                                                         const ICommonFSItemPtr& item2) {
  if (index < 0 || index > 1) throw Exception(QStringLiteral("Unknown column"));
  return Sign(QString::compare(GetColumnValueByIndex(index, item1), GetColumnValueByIndex(index, item2),
                               Qt::CaseSensitive));
}

qint32 TCustomRemoteFileSystem::GetColumnImageIndex(bool large, const ICommonFSItemPtr& item) {
  if (!Supports<ICommonFileFSItem>(item)) return 0;
  // The image is looked up by a path made of the temporary folder and the item's name; no file is
  // created for it here.
  return GetImageIndexForPath(FSPaths::AddSlash(GetTempDirectory()) + item->GetShortName(), false, large);
}

// With the prefix removed and / as separator, "files:22/docs/a.txt" has its first separator at 8
// and gives "files:22". Without a separator the whole rest is the host name.
QString TCustomRemoteFileSystem::ExtractHostName(const QString& path) {
  const QString rest = ExcludeProtocolPrefix(path);
  const qsizetype at = rest.indexOf(FSeparator);
  return at < 0 ? rest : rest.left(at);
}

// Resolves in two steps: the host by its short name, then the remainder by the host itself. No
// host name gives the root, an unknown host gives null, and an empty remainder gives the host.
ICommonFSItemPtr TCustomRemoteFileSystem::GetItemByFullName(const QString& fullPath) {
  const QString hostName = ExtractHostName(fullPath);
  if (hostName.isEmpty()) return SelfRoot();
  const TCustomRemoteHostPtr host = GetHosts()->Find(hostName);
  if (!host) return nullptr;
  const QString relative = host->GetRelativePath(fullPath);
  if (relative.isEmpty()) return std::static_pointer_cast<ICustomRemoteHost>(host);
  return host->GetItemByRelativeName(relative);
}

// Loads the options before taking the lock, so that readers wait only for the pointer to be
// exchanged.
void TCustomRemoteFileSystem::Personalize() {
  const auto manager = std::dynamic_pointer_cast<IConfigurationFileManager>(FileSystemManager());
  Check(manager != nullptr, QStringLiteral("No configuration file manager"));
  ICommonOptionsPtr options = manager->LoadConfig(GetOptionsFileName());
  {
    std::lock_guard guard(FOptionsLock);
    FOptions = options;
  }
  // Must follow the exchange, because the rebuilt lists read the options through GetOptions. It
  // must also stay outside FOptionsLock, which GetOptions takes while the manager's lock is held;
  // the reverse order could deadlock.
  FHostManager->Personalize();
}

void TCustomRemoteFileSystem::Dispose() { FHostManager->Recycle(); }

// The host passed in does not matter: an endpoint may be in the list of every login, so all cached
// lists are dropped.
void TCustomRemoteFileSystem::DisposeHost(const ICustomRemoteHostPtr&) { FHostManager->Recycle(); }

// Empty text stays empty, so joining a name to an empty path does not turn it into an absolute
// one.
QString TCustomRemoteFileSystem::AddSeparator(const QString& source) {
  if (source.isEmpty() || source.endsWith(FSeparator)) return source;
  return source + FSeparator;
}

QString TCustomRemoteFileSystem::ExcludeSeparator(const QString& source) {
  return source.endsWith(FSeparator) ? source.left(source.size() - 1) : source;
}

// Leaves one separator at the joint: "a/" with "/b" and "a" with "b" both give "a/b", and an empty
// first part with "b" gives "b".
QString TCustomRemoteFileSystem::JoinPath(const QString& path1, const QString& path2) {
  if (path2.startsWith(FSeparator)) return ExcludeSeparator(path1) + path2;
  return AddSeparator(path1) + path2;
}

// Walks the path part by part and creates what is missing. Returns true when the whole path exists
// at the end, even if nothing had to be created; false for an empty path, a file in the way or a
// refused creation. Folders made before a failure remain.
bool TCustomRemoteFileSystem::CreateFolderByRelativePath(const ICommonFolderFSItemPtr& folder,
                                                         const QString& relativePath) {
  QString relative;
  if (!IsMyPrefix(relativePath)) {
    Assert(folder != nullptr, QStringLiteral("A relative path needs a folder"));
    relative = relativePath;
  } else if (folder) {
    // Both sides end with a separator before they are compared, so a folder "ab" is not taken to
    // lie below "a". A path equal to the folder leaves nothing to create and gives false.
    const QString base = AddSeparator(folder->GetFullName());
    const QString path = AddSeparator(relativePath);
    Assert(path.startsWith(base), QStringLiteral("%1 is not below %2").arg(relativePath, base));
    relative = path.mid(base.size());
  } else {
    relative = relativePath.mid(relativePath.indexOf(QStringLiteral("://")) + 3);
  }
  ICommonContainerFSItemPtr current = folder ? ICommonContainerFSItemPtr(folder) : ICommonContainerFSItemPtr(SelfRoot());
  bool result = false;
  for (const QString& part : relative.split(FSeparator, Qt::SkipEmptyParts)) {
    ICommonFSItemPtr child = current->GetItemByShortName(part);
    if (child) {
      if (Supports<ICommonFileFSItem>(child)) return false;
      result = true;
    } else {
      const auto asFolder = Supports<ICommonFolderFSItem>(current);
      if (!asFolder) throw Exception(QStringLiteral("Can't create folder: %1").arg(part));
      if (!asFolder->CreateFolderByShortName(part)) return false;
      result = true;
      // Fetched again because the creation reports only success, while the next step needs the new
      // item itself.
      child = current->GetItemByShortName(part);
    }
    current = Supports<ICommonContainerFSItem>(child);
    if (!current) return false;
  }
  return result;
}

// The constructor sets empty options, so this works before the first Personalize. The caller keeps
// the returned object even if a later Personalize puts another in its place.
ICommonOptionsPtr TCustomRemoteFileSystem::GetOptions() {
  std::lock_guard guard(FOptionsLock);
  Check(FOptions != nullptr, QStringLiteral("Personalization configuration is still not loaded"));
  return FOptions;
}

// The folder text is joined as it is, so it has to end with a slash already.
QString TCustomRemoteFileSystem::GetOptionsFileName() {
  return ApplicationInstance().GetFolder(QStringLiteral("QuillmereUserSettings")) +
         QStringLiteral("RemoteFileSystem/") + FShortName + QStringLiteral(".ini");
}

// Login and password are ignored here, so this version yields the same endpoints for every login.
// A missing EndPoints section leaves the list empty.
void TCustomRemoteFileSystem::BuildHosts(TRemoteHostList& list, const QString&, const QString&) {
  list.Hosts.clear();
  const ICommonOptionsPtr options = GetOptions();
  const std::unique_ptr<TStringList> lines = options->GetAsStrings(kEndPoints);
  if (!lines) return;
  for (int i = 0; i < lines->Count(); ++i) {
    const QString sectionName = lines->ValueFromIndex(i);
    if (sectionName.isEmpty()) continue;
    const ICustomRemoteHostPtr created = CreateEmptyHost();
    // The list holds TCustomRemoteHost objects, so CreateEmptyHost must return a class derived
    // from it; anything else raises.
    const auto host = std::dynamic_pointer_cast<TCustomRemoteHost>(created);
    Check(host != nullptr, QStringLiteral("The file system made a host of a foreign class"));
    host->Personalize(options, sectionName);
    list.Hosts.push_back(host);
  }
}

// ---------------------------------------------------------------- host

TCustomRemoteHost::TCustomRemoteHost(const TCustomRemoteFileSystemPtr& root)
    : TCustomRemoteContainer(root, QStringLiteral("Host_") + NewGuidDigits()) {}

TCustomRemoteHost::~TCustomRemoteHost() = default;

// Null once the file system is gone, as the host does not keep its parent alive. Callers have to
// test the result.
TCustomRemoteFileSystemPtr TCustomRemoteHost::Root() const {
  return std::dynamic_pointer_cast<TCustomRemoteFileSystem>(FParentFolder.lock());
}

// For section Folder12 and key Port this gives "EndPoint/Folder12/Port". FSectionName must be set
// before the first use.
QString TCustomRemoteHost::KeyPath(const QString& key) const {
  return QStringLiteral("EndPoint/") + FSectionName + u'/' + key;
}

IColumnDetailsPtr TCustomRemoteHost::GetColumnByIndex(qint32 index) {
  Check(index == 0, QStringLiteral("No column"));
  return std::make_shared<TColumnDetails>(
      LocaleData()->TranslateString(QStringLiteral("CustomRemoteFileSystem_TitleColumn"), QStringLiteral("Title")),
      120, kColumnAlignLeft);
}

QString TCustomRemoteHost::GetColumnValueByIndex(qint32 index, const ICommonFSItemPtr& item) {
  Check(index == 0, QStringLiteral("No column"));
  return item->GetShortCaption();
}

qint32 TCustomRemoteHost::CompareItemsByColumIndex(qint32 index, const ICommonFSItemPtr& item1,
                                                   const ICommonFSItemPtr& item2) {
  Check(index == 0, QStringLiteral("No column"));
  return Sign(QString::compare(item1->GetShortCaption(), item2->GetShortCaption(), Qt::CaseSensitive));
}

qint32 TCustomRemoteHost::GetColumnImageIndex(bool large, const ICommonFSItemPtr& item) {
  const auto root = Root();
  return root ? root->GetColumnImageIndex(large, item) : 0;
}

// Copies the connection settings when the target is a host and returns the target in either case.
// The options object is shared, so values set through the clone are seen by this host too.
std::shared_ptr<TCustomRemoteContainer> TCustomRemoteHost::CloneNoCache(
    const std::shared_ptr<TCustomRemoteContainer>& target) {
  TCustomRemoteContainer::CloneNoCache(target);
  if (const auto host = std::dynamic_pointer_cast<TCustomRemoteHost>(target)) {
    host->FSectionName = FSectionName;
    host->FDescription = FDescription;
    host->FPort = FPort;
    host->FHost = FHost;
    host->FConnectTimeout = FConnectTimeout;
    host->FUsername = FUsername;
    host->FPassword = FPassword;
    host->FContextBasedAuthentication = FContextBasedAuthentication;
    host->FOptions = FOptions;
  }
  return target;
}

// Reads all settings of one endpoint. The order matters: KeyPath needs the section name, the short
// name needs host and port, and the title falls back to the short name, so host "files" with port
// 22 and no title is shown as "files:22".
void TCustomRemoteHost::Personalize(const ICommonOptionsPtr& options, const QString& sectionName) {
  TWriteGuard guard(FLock);
  FOptions = options;
  FSectionName = sectionName;
  FHost = options->GetValueDef(KeyPath(QStringLiteral("Host")), QString()).toString();
  FPort = ToInt(options->GetValueDef(KeyPath(QStringLiteral("Port")), 0), QStringLiteral("Port"));
  FConnectTimeout = ToInt(options->GetValueDef(KeyPath(QStringLiteral("ConnectTimeout")), kDefaultConnectTimeoutMs),
                          QStringLiteral("ConnectTimeout"));
  UpdateShortName();
  FShortCaption = options->GetValueDef(KeyPath(QStringLiteral("Title")), FShortName).toString();
  std::lock_guard credentials(FCredentialsLock);
  FUsername = options->GetValueDef(KeyPath(QStringLiteral("Username")), QString()).toString();
  FPassword = options->GetValueDef(KeyPath(QStringLiteral("Password")), QString()).toString();
  FContextBasedAuthentication =
      StrAsBoolDef(options->GetValueDef(KeyPath(QStringLiteral("ContextBasedAuthentication")), QString()).toString(),
                   false);
  // Stored credentials are discarded for such a host; RefreshContextCredentials fills the fields
  // from the context when they are asked for.
  if (FContextBasedAuthentication) {
    FUsername.clear();
    FPassword.clear();
  }
}

void TCustomRemoteHost::UpdateShortName() { FShortName = QStringLiteral("%1:%2").arg(FHost).arg(FPort); }

// The short name is what Find matches, so it changes along with the host name or port. The caption
// keeps its text.
void TCustomRemoteHost::SetHostName(const QString& value) {
  FHost = value;
  UpdateShortName();
}

void TCustomRemoteHost::SetPort(qint32 value) {
  FPort = value;
  UpdateShortName();
}

void TCustomRemoteHost::RefreshContextCredentials() {
  // Asked on every call: the context may have changed since.
  QString login, password;
  // The flag is tested first, so a host with its own login does not query the context. Without a
  // context manager the fields stay as they are, and an empty login raises EAccessDenied through
  // the getters.
  if (!FContextBasedAuthentication || !RemoteContextCredentials(login, password)) return;
  // Taken after the context has answered, so a slow answer does not block threads that need the
  // stored credentials.
  std::lock_guard guard(FCredentialsLock);
  FUsername = login;
  FPassword = password;
}

QString TCustomRemoteHost::GetUsername() {
  RefreshContextCredentials();
  std::lock_guard guard(FCredentialsLock);
  return FUsername;
}

QString TCustomRemoteHost::GetPassword() {
  RefreshContextCredentials();
  std::lock_guard guard(FCredentialsLock);
  return FPassword;
}

// On a host with context authentication, the next GetUsername or GetPassword replaces this value
// with the context's login if a manager exists.
void TCustomRemoteHost::SetUsername(const QString& value) {
  std::lock_guard guard(FCredentialsLock);
  FUsername = value;
}

void TCustomRemoteHost::SetPassword(const QString& value) {
  std::lock_guard guard(FCredentialsLock);
  FPassword = value;
}

// Cuts the host's full name off the front, and raises if the path does not begin with it.
QString TCustomRemoteHost::GetRelativePath(const QString& fullPath) {
  const QString fullName = GetFullName();
  Check(fullPath.startsWith(fullName), QStringLiteral("%1 not starts with %2").arg(fullPath, fullName));
  return fullPath.mid(fullName.size());
}

// Returns the text after the last separator, which is empty for a path ending in one. A path
// without a separator is taken relative to the host, and / stands in when the root is gone.
QString TCustomRemoteHost::ExtractShortName(const QString& path) {
  const auto root = Root();
  const QChar separator = root ? root->GetSeparator() : QChar(u'/');
  const qsizetype at = path.lastIndexOf(separator);
  return at < 0 ? GetRelativePath(path) : path.mid(at + 1);
}

// Readies a new endpoint for SaveSettings, loading the file system's options if the host has none.
// The fresh section name keeps the save from overwriting an existing endpoint.
void TCustomRemoteHost::PrepareEmpty() {
  if (!FOptions) {
    const auto root = Root();
    Check(root != nullptr, QStringLiteral("The host has no file system"));
    root->Personalize();
    FOptions = root->GetOptions();
  }
  FSectionName = QStringLiteral("Folder") + NewGuidDigits();
}

// Writes the fields to the options, stores the file, then reads the fields back. The options
// object is the one the file system holds for hosts made by BuildHosts, so rebuilt lists see the
// new values at once.
void TCustomRemoteHost::SaveSettings() {
  Check(FOptions != nullptr, QStringLiteral("Personalization configuration is still not loaded"));
  FOptions->SetValue(KeyPath(QStringLiteral("Host")), FHost);
  FOptions->SetValue(KeyPath(QStringLiteral("Port")), QString::number(FPort));
  FOptions->SetValue(KeyPath(QStringLiteral("ConnectTimeout")), QString::number(FConnectTimeout));
  FOptions->SetValue(KeyPath(QStringLiteral("Title")), FShortCaption);
  if (!FContextBasedAuthentication) {
    std::lock_guard guard(FCredentialsLock);
    FOptions->SetValue(KeyPath(QStringLiteral("Username")), FUsername);
    FOptions->SetValue(KeyPath(QStringLiteral("Password")), FPassword);
  }
  FOptions->SetValue(KeyPath(QStringLiteral("ContextBasedAuthentication")), BoolAsStr(FContextBasedAuthentication));
  // Lists the section under EndPoints; without this entry BuildHosts would not find the settings
  // saved above.
  FOptions->SetValue(kEndPoints + u'/' + FSectionName, FSectionName);

  if (const auto fileOptions = std::dynamic_pointer_cast<IFileOptions>(FOptions))
    PrepareSecretSettingsFile(fileOptions->GetFileName());
  const auto manager = std::dynamic_pointer_cast<IConfigurationFileManager>(FileSystemManager());
  Check(manager != nullptr, QStringLiteral("No configuration file manager"));
  manager->SaveConfig(FOptions);

  // Cached lists were built from the former settings, so they are dropped once the new ones are
  // stored.
  if (const auto root = Root()) root->DisposeHost(std::dynamic_pointer_cast<ICustomRemoteHost>(shared_from_this()));
  EnsureDisconnected();
  // Brings the derived state in line with what was saved: the short name is formed again, and
  // credentials are cleared if the host now uses the context.
  Personalize(FOptions, FSectionName);
}

// Removes both the list entry and the settings section. If the entry stayed, BuildHosts would make
// a host with an empty name and port 0 from it.
void TCustomRemoteHost::DeleteSettings() {
  Check(FOptions != nullptr, QStringLiteral("Personalization configuration is still not loaded"));
  FOptions->DeleteItem(kEndPoints + u'/' + FSectionName);
  FOptions->DeleteSection(QStringLiteral("EndPoint/") + FSectionName);
  // The lists may go before the file is saved, because a rebuild reads the options in memory,
  // where the endpoint is already gone.
  if (const auto root = Root()) root->DisposeHost(std::dynamic_pointer_cast<ICustomRemoteHost>(shared_from_this()));
  if (const auto fileOptions = std::dynamic_pointer_cast<IFileOptions>(FOptions))
    PrepareSecretSettingsFile(fileOptions->GetFileName());
  const auto manager = std::dynamic_pointer_cast<IConfigurationFileManager>(FileSystemManager());
  Check(manager != nullptr, QStringLiteral("No configuration file manager"));
  manager->SaveConfig(FOptions);
}

// Rethrows the error to choose by its type and does not return normally. HTTP 401 and 403 become
// EAccessDenied and 404 becomes EItemNotFound; other statuses and other exception types pass
// unchanged. The pointer must not be null.
void TCustomRemoteHost::TranslateException(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const HttpStatusError& e) {
    if (e.Status() == 401 || e.Status() == 403) throw EAccessDenied(e.Message());
    if (e.Status() == 404) throw EItemNotFound(e.Message());
    throw;
  }
}
