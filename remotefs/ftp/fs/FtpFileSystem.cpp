#include "remotefs/ftp/fs/FtpFileSystem.h"

#include "remotefs/core/RemoteNames.h"

#include "foundation/logs/InMemoryLog.h"
#include "foundation/platform/OSError.h"
#include "foundation/system/FileTools.h"
#include "foundation/text/LiteTools.h"
#include "foundation/text/WideTools.h"
#include "vfs/cache/FileSystemCache.h"
#include "vfs/core/FileSystemManager.h"
#include "vfs/util/RangeError.h"

#include <QDateTime>

#include <chrono>
#include <limits>
#include <thread>
#include <typeinfo>

const QString TFTPFSFileSystem::kPrefix = QStringLiteral("ftp://");

namespace {

using TLease = TRemoteClientLease<IIdFTPClient>;

bool StrToBool(const QString& text) {
  const QString t = text.trimmed();
  if (t.compare(QStringLiteral("True"), Qt::CaseInsensitive) == 0 || t == u"1" ||
      t.compare(QStringLiteral("-1"), Qt::CaseInsensitive) == 0)
    return true;
  if (t.compare(QStringLiteral("False"), Qt::CaseInsensitive) == 0 || t == u"0") return false;
  throw EConvertError(QStringLiteral("'%1' is not a valid boolean value").arg(text));
}

// The folder part of an FTP path or URL. Only "/" separates: "\\" is a plain
// character in FTP names.
QString FtpExtractDir(const QString& path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  return slash < 0 ? QString() : path.left(slash);
}

// "/" or "/a/b": the form listings are kept under.
QString NormalDirectory(const QString& directory) {
  QString result = directory;
  while (result.size() > 1 && result.endsWith(u'/')) result.chop(1);
  if (!result.startsWith(u'/')) result.prepend(u'/');
  return result;
}

// Entries of all kept lookup listings of a host together.
constexpr qsizetype kMaxListedEntries = 500000;
// How old a kept listing may be to tell that a name is not there.
constexpr quint32 kAbsenceFreshMs = 1000;

bool IsFileKind(TFtpListEntry::TKind kind) {
  return kind == TFtpListEntry::File || kind == TFtpListEntry::SymbolicLink;
}

bool IsFolderKind(TFtpListEntry::TKind kind) {
  return kind == TFtpListEntry::Directory || kind == TFtpListEntry::SymbolicLinkToDirectory;
}

// Lists a container's items into the target by the mask rule of the FTP listings:
// files are always tested, containers only when asked.
void FilterInto(const TUTF8NamedInterfaceList& items, const QString& includeMask, const QString& excludeMask,
                bool maskContainers, TUTF8NamedInterfaceList& target,
                const ICommonFSEnumerateItemsProgressPtr& progress) {
  for (int i = 0; i < items.GetCount(); ++i) {
    const auto item = std::dynamic_pointer_cast<ICommonFSItem>(items.GetInterface(i));
    if (!item) continue;
    if (progress) progress->OnScanProgress(item->GetFullName());
    const bool tested = !Supports<ICommonContainerFSItem>(item) || maskContainers;
    if (tested) {
      const QString name = FileNameWithDot(item->GetShortName());
      if (!includeMask.isEmpty() && !IsMatchesMask(name, includeMask)) continue;
      if (!excludeMask.isEmpty() && IsMatchesMask(name, excludeMask)) continue;
    }
    target.Add(item->GetShortName(), items.GetInterface(i));
  }
}

// A child from the cache; one not there yet is looked up on its own once.
ICommonFSItemPtr FindInCache(TFTPItemCache& cache, const QString& shortName) {
  cache.EnsureListCacheFilled();
  if (auto item = cache.FindItemInCacheByShortName(shortName)) return item;
  cache.UpdateItemInCache(shortName);
  return cache.FindItemInCacheByShortName(shortName);
}

// The attribute command; 0 when the server took the flags, else its reply code.
quint32 SendFlags(TFTPClientPool& pool, quint32 flags, const QString& path) {
  TLease lease(pool);
  const int code = lease->Client().SendCmd(QStringLiteral("MFF Win32.ea=%1 %2").arg(flags).arg(path));
  return code >= 200 && code <= 299 ? 0 : static_cast<quint32>(code);
}

}  // namespace

// ---------------------------------------------------------------- pool

TFTPClientPool::TFTPClientPool(TFTPFSHost* host) : TTemplateRemoteClientPool(host) {}

TFTPClientPool::TClientPtr TFTPClientPool::CreateClientItem() {
  return std::make_shared<TIIdFTPClient>(static_cast<TFTPFSHost*>(FHost)->CreateNewConnection());
}

void TFTPClientPool::EnsureClientConnected(const TClientPtr& client) {
  TFtpClient& connection = client->Client();
  // A connection that answered a moment ago is alive: a NOOP per hand-out would cost a
  // round trip for every file of a job.
  if (connection.AnsweredWithin(kFreshConnectionMs)) return;
  if (connection.Connected()) {
    try {
      connection.Noop();
      return;
    } catch (const EFtpError&) {
      connection.Disconnect();
    }
  }
  static_cast<TFTPFSHost*>(FHost)->ConnectPaced(connection);
}

// ---------------------------------------------------------------- root

TFTPFSFileSystem::TFTPFSFileSystem()
    : TCustomRemoteFileSystem(u'/', QStringLiteral("FTPFolders"), QStringLiteral("FTPFileSystemTools_FTPFSFileSystemTitle"),
                              QStringLiteral("FTP Folders"), QStringLiteral("FTPFileSystemTools_FTPFSFileSystem"),
                              QStringLiteral("Folders, accessible by FTP protocol")) {}

bool TFTPFSFileSystem::IsMyPrefix(const QString& path) { return path.startsWith(kPrefix, Qt::CaseInsensitive); }

bool TFTPFSFileSystem::IsMyItem(const ICommonFSItemPtr& item) { return Supports<IFTPFSCommonItem>(item) != nullptr; }

ICustomRemoteHostPtr TFTPFSFileSystem::CreateEmptyHost() {
  return std::make_shared<TFTPFSHost>(std::dynamic_pointer_cast<TFTPFSFileSystem>(shared_from_this()));
}

ICommonContainerFSItemPtr TFTPFSFileSystem::GetParent() { return FileSystemManager(); }

// ---------------------------------------------------------------- host

TFTPFSHost::TFTPFSHost(const std::shared_ptr<TFTPFSFileSystem>& root)
    : TCustomRemoteHost(root), FClientPool(std::make_unique<TFTPClientPool>(this)) {}

TFTPFSHost::~TFTPFSHost() {
  try {
    EnsureDisconnected();
    Dispose();
  } catch (...) {
  }
  FClientPool.reset();
}

QString TFTPFSHost::GetRelativePath(const QString& fullPath) {
  const QString relative = TCustomRemoteHost::GetRelativePath(fullPath);
  return relative.startsWith(u'/') ? relative : u'/' + relative;
}

void TFTPFSHost::Personalize(const ICommonOptionsPtr& options, const QString& sectionName) {
  EnsureDisconnected();
  TCustomRemoteHost::Personalize(options, sectionName);
  TWriteGuard guard(FLock);
  FUseSSL = StrToBool(options->GetValueDef(KeyPath(QStringLiteral("UseSSL")), QStringLiteral("False")).toString());
  FActiveFTP = StrToBool(options->GetValueDef(KeyPath(QStringLiteral("ActiveFTP")), QStringLiteral("False")).toString());
  if (FPort < 0 || FPort > 65535) throw ERangeError(QStringLiteral("Range check error"));
  std::lock_guard templateGuard(FTemplateLock);
  FTemplateSettings = TFtpSettings();
  FTemplateSettings.Host = FHost;
  FTemplateSettings.Port = static_cast<quint16>(FPort);
  FTemplateSettings.TimeoutMs = FConnectTimeout;
  FTemplateSettings.Username = FContextBasedAuthentication ? QString() : FUsername;
  FTemplateSettings.Password = FContextBasedAuthentication ? QString() : FPassword;
  FTemplateSettings.Passive = !FActiveFTP;
  FTemplateSettings.UseTls = FUseSSL;
  // Rarely set: how long one exchange may take at most, and the listing cap.
  const auto positive = [&](const QString& key, qint64 fallback, qint64 most) {
    const QString text = options->GetValueDef(KeyPath(key), fallback).toString().trimmed();
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value <= 0 || value > most)
      throw ERangeError(QStringLiteral("The setting %1 of the FTP folder %2 is \"%3\"; it takes a whole number "
                                       "from 1 to %4")
                            .arg(key, FShortName, text)
                            .arg(most));
    return value;
  };
  FTemplateSettings.DeadlineMs = static_cast<qint32>(
      positive(QStringLiteral("ExchangeDeadline"), FTemplateSettings.DeadlineMs, std::numeric_limits<qint32>::max()));
  FTemplateSettings.MaxListingBytes = positive(QStringLiteral("MaxListingBytes"), FTemplateSettings.MaxListingBytes,
                                               std::numeric_limits<qint64>::max());
  // Learnt once for the host, whichever connection learns it.
  FTemplateSettings.DashA = std::make_shared<std::atomic<int>>(int(TFtpDashA::Unknown));
  FPersonalized = true;
}

void TFTPFSHost::SaveSettings() {
  Check(FOptions != nullptr, QStringLiteral("Personalization configuration is still not loaded"));
  FOptions->SetValue(KeyPath(QStringLiteral("UseSSL")), BoolAsStr(FUseSSL));
  FOptions->SetValue(KeyPath(QStringLiteral("ActiveFTP")), BoolAsStr(FActiveFTP));
  TCustomRemoteHost::SaveSettings();
}

void TFTPFSHost::SetUseSSL(bool value) {
  FUseSSL = value;
  EnsureDisconnected();
  std::lock_guard guard(FTemplateLock);
  FTemplateSettings.UseTls = value;
}

void TFTPFSHost::SetActiveFTP(bool value) {
  FActiveFTP = value;
  EnsureDisconnected();
  std::lock_guard guard(FTemplateLock);
  FTemplateSettings.Passive = !value;
}

std::unique_ptr<TFtpClient> TFTPFSHost::CreateNewConnection() {
  TFtpSettings settings;
  {
    std::lock_guard guard(FTemplateLock);
    Check(FPersonalized);
    settings = FTemplateSettings;
  }
  if (FContextBasedAuthentication) {
    QString login, password;
    if (RemoteContextCredentials(login, password)) {
      settings.Username = login;
      settings.Password = password;
    } else {
      settings.Username = QStringLiteral("anonymous");
      settings.Password.clear();
    }
  }
  auto client = std::make_unique<TFtpClient>();
  client->Settings() = settings;
  // The clients go with the pool, which goes before the host.
  client->SetHealthHook([this](TFtpHealth health, const QString& reason) { NoteHealth(health, reason); });
  return client;
}

void TFTPFSHost::EnsureConnected() {
  std::unique_ptr<TFtpClient> connection;
  {
    std::lock_guard guard(FTemplateLock);
    Check(FPersonalized);
    connection = std::move(FFTPClient);
  }
  // The round trips run with the template out of its slot.
  if (connection && connection->Connected()) {
    try {
      connection->Noop();
    } catch (const EFtpError&) {
      ConnectPaced(*connection);
    }
  } else {
    connection = CreateNewConnection();
    ConnectPaced(*connection);
  }
  std::lock_guard guard(FTemplateLock);
  if (!FFTPClient) FFTPClient = std::move(connection);
}

void TFTPFSHost::EnsureDisconnected() {
  std::unique_ptr<TFtpClient> connection;
  {
    std::lock_guard guard(FTemplateLock);
    connection = std::move(FFTPClient);
  }
}

void TFTPFSHost::Dispose() {
  FItemCaches.Empty();
  std::lock_guard guard(FTemplateLock);
  FFTPClient.reset();
}

std::shared_ptr<TCustomRemoteContainer> TFTPFSHost::CloneNoCache(const std::shared_ptr<TCustomRemoteContainer>& target) {
  std::shared_ptr<TCustomRemoteContainer> copy = target;
  if (!copy) {
    const auto root = Root();
    Check(root != nullptr);
    copy = std::dynamic_pointer_cast<TCustomRemoteContainer>(root->CreateEmptyHost());
  }
  TCustomRemoteHost::CloneNoCache(copy);
  if (const auto host = std::dynamic_pointer_cast<TFTPFSHost>(copy)) {
    host->FUseSSL = FUseSSL;
    host->FActiveFTP = FActiveFTP;
  }
  return copy;
}

void TFTPFSHost::NoteHealth(TFtpHealth health, const QString& reason) {
  switch (health) {
    case TFtpHealth::Healthy: FHealth.Note(TRemoteAttempt::Progress); break;
    case TFtpHealth::TooSlow: FHealth.Note(TRemoteAttempt::Deadline, reason); break;
    case TFtpHealth::Failed: FHealth.Note(TRemoteAttempt::Brief, reason); break;
  }
}

void TFTPFSHost::ThrowIfPaused(bool ATakeProbe) {
  FHealth.SetServer(QStringLiteral("%1:%2").arg(FHost).arg(FPort));
  const auto pause = FHealth.Paused(ATakeProbe);
  if (!pause) return;
  if (pause->Deadline) throw EFtpTimeout(pause->Reason);
  throw EFtpError(pause->Reason);
}

void TFTPFSHost::CheckNotPaused() {
  ThrowIfPaused(false);
}

void TFTPFSHost::ConnectPaced(TFtpClient& client) {
  ThrowIfPaused(true);
  // A pause the job's cancel ends.
  if (const int pause = FHealth.PauseBeforeNextMs(); pause > 0) FHealth.Sleep(pause);
  try {
    client.Connect();
  } catch (const EFtpReplyError& e) {
    // A refused login or a busy server; other replies say nothing of the server's health.
    if (e.Code() == 421 || e.Code() == 530 || e.Code() == 332) NoteHealth(TFtpHealth::Failed, e.Message());
    throw;
  } catch (const EFtpTimeout& e) {
    NoteHealth(TFtpHealth::TooSlow, e.Message());
    throw;
  } catch (const EFtpError& e) {
    NoteHealth(TFtpHealth::Failed, e.Message());
    throw;
  }
}

QString TFTPFSHost::ListingKey(const QString& directory) {
  return GetUsername() + u'\n' + NormalDirectory(directory);
}

void TFTPFSHost::StoreListing(const QString& directory, const std::vector<TFtpListEntry>& entries,
                              bool timeFromServer) {
  if (static_cast<qsizetype>(entries.size()) > kMaxListedEntries) return;
  TListing listing;
  listing.Ticks = SteadyTickCount();
  listing.TimeFromServer = timeFromServer;
  listing.Entries.reserve(static_cast<qsizetype>(entries.size()));
  for (const TFtpListEntry& entry : entries)
    if ((IsFileKind(entry.Kind) || IsFolderKind(entry.Kind)) && !listing.Entries.contains(entry.Name))
      listing.Entries.insert(entry.Name, entry);
  const QString key = ListingKey(directory);
  std::lock_guard guard(FListingsLock);
  if (const auto old = FListings.constFind(key); old != FListings.constEnd())
    FListedEntries -= old->Entries.size();
  // Oldest out first until the new one fits.
  while (!FListings.isEmpty() && FListedEntries + listing.Entries.size() > kMaxListedEntries) {
    auto oldest = FListings.begin();
    for (auto it = FListings.begin(); it != FListings.end(); ++it)
      if (static_cast<qint32>(it->Ticks - oldest->Ticks) < 0) oldest = it;
    FListedEntries -= oldest->Entries.size();
    FListings.erase(oldest);
  }
  FListedEntries += listing.Entries.size();
  FListings.insert(key, std::move(listing));
}

void TFTPFSHost::ForgetListing(const QString& directory) {
  const QString key = ListingKey(directory);
  std::lock_guard guard(FListingsLock);
  // A change made here may have made any of them.
  FMissingDirs.clear();
  if (const auto it = FListings.find(key); it != FListings.end()) {
    FListedEntries -= it->Entries.size();
    FListings.erase(it);
  }
}

void TFTPFSHost::ForgetListingEntry(const QString& directory, const QString& name) {
  const QString key = ListingKey(directory);
  std::lock_guard guard(FListingsLock);
  if (const auto it = FListings.find(key); it != FListings.end() && it->Entries.remove(name))
    --FListedEntries;
}

void TFTPFSHost::NoteWritten(const QString& directory, const QString& name, qint64 size) {
  const QString key = ListingKey(directory);
  std::lock_guard guard(FListingsLock);
  const auto it = FListings.find(key);
  if (it == FListings.end()) return;
  auto entry = it->Entries.find(name);
  if (entry == it->Entries.end()) {
    if (FListedEntries >= kMaxListedEntries) {
      // No room for one more: the folder is listed again when next asked.
      FListedEntries -= it->Entries.size();
      FListings.erase(it);
      return;
    }
    TFtpListEntry added;
    added.Name = name;
    entry = it->Entries.insert(name, added);
    ++FListedEntries;
  }
  it->WrittenHere = true;
  if (!IsFileKind(entry->Kind)) entry->Kind = TFtpListEntry::File;
  entry->Size = size;
  entry->SizeAvailable = size >= 0;
  entry->ModifiedAvailable = false;
  entry->FromMLST = false;
}

void TFTPFSHost::NoteExactTime(const QString& directory, const QString& name, TDateTime timeGMT) {
  const QString key = ListingKey(directory);
  std::lock_guard guard(FListingsLock);
  if (const auto it = FListings.find(key); it != FListings.end())
    if (const auto entry = it->Entries.find(name); entry != it->Entries.end()) {
      entry->ModifiedGMT = timeGMT;
      entry->ModifiedAvailable = true;
      entry->FromMLST = true;  // exact from now on
    }
}

static QString WithoutDotSegments(const QString& path);

// The absolute folder a link the connection just changed into leads to: the server's
// own word (PWD) where it names the place rather than the way there, else the link's
// relative text against its folder (an absolute text may name the server's disk, not
// what it serves); empty when neither tells.
static QString LinkedFolderOf(TFtpClient& client, const QString& folder, const QString& path,
                              const QString& linkText) {
  const auto absolute = [](const QString& APath) {
    if (!APath.startsWith(u'/')) return QString();
    const QString normal = WithoutDotSegments(APath);
    return normal.isEmpty() ? QStringLiteral("/") : normal;
  };
  const QString here = absolute(client.CurrentDir());
  if (!here.isEmpty() && here != path) return here;
  if (!linkText.isEmpty() && !linkText.startsWith(u'/')) return absolute(folder + u'/' + linkText);
  return QString();
}

void TFTPFSHost::ResolveLink(TFtpClient& client, const QString& directory, TFtpListEntry& entry,
                             const QString& realDirectory) {
  if (entry.Kind != TFtpListEntry::SymbolicLink || !IsSafeRemoteName(entry.Name, true)) return;
  const QString folder = NormalDirectory(directory);
  const QString path = folder == u"/" ? u'/' + entry.Name : folder + u'/' + entry.Name;
  // A folder is what the server changes into; anything else is a file, of the size the
  // server gives for it, or of a size only its transfer tells (a dangling link says why
  // when it is read).
  try {
    client.ChangeDir(path, false);
    entry.Kind = TFtpListEntry::SymbolicLinkToDirectory;
    // Where it leads, so that a walk never enters a folder it is inside already.
    // A relative text leads from where the folder really is, not from the way there.
    entry.LinkedFolder = LinkedFolderOf(client, realDirectory.isEmpty() ? folder : NormalDirectory(realDirectory),
                                        path, entry.LinkText);
    return;
  } catch (const EFtpReplyError& e) {
    if (e.Code() == 421) throw;
  }
  int code = 0;
  QString reply;
  const qint64 size = client.Size(path, &code, &reply);
  if (code == 421) throw EFtpReplyError(code, reply);
  // Neither a folder nor a file: a link that leads nowhere the server serves. Told by
  // these answers, with no transfer asked for.
  if (code == 550) entry.Unreachable = reply;
  entry.SizeAvailable = size >= 0;
  entry.Size = std::max<qint64>(size, 0);
}

bool TFTPFSHost::MayHold(const QString& directory, const QString& name) {
  bool listed = true;
  try {
    if (!LookupListing(directory, [&](const TListing& listing) { listed = listing.Entries.contains(name); }))
      return false;  // no such folder: nothing of the server's stands there
  } catch (const std::exception&) {
    return true;  // not known: taken as there
  }
  return listed;
}

void TFTPFSHost::ResolveLinks(TFtpClient& client, const QString& directory, std::vector<TFtpListEntry>& entries,
                              const QString& realDirectory) {
  for (TFtpListEntry& entry : entries) ResolveLink(client, directory, entry, realDirectory);
}

bool TFTPFSHost::LookupListing(const QString& directory, const std::function<void(const TListing&)>& use,
                               bool* kept) {
  const QString key = ListingKey(directory);
  if (kept) *kept = false;
  {
    std::lock_guard guard(FListingsLock);
    const auto it = FListings.constFind(key);
    if (it != FListings.constEnd() &&
        static_cast<quint32>(SteadyTickCount() - it->Ticks) <= TRemoteItemCache::kCacheTimeoutMs) {
      if (kept) *kept = true;
      use(*it);
      return true;
    }
    // Each file of a folder still to be made is asked for in turn.
    if (const auto missing = FMissingDirs.constFind(key);
        missing != FMissingDirs.constEnd() && static_cast<quint32>(SteadyTickCount() - *missing) <= kAbsenceFreshMs)
      return false;
  }
  std::vector<TFtpListEntry> entries;
  bool timeFromServer = false;
  {
    TLease lease(GetClientPool());
    try {
      lease->Client().ChangeDir(directory, false);  // its answer tells whether the folder exists
    } catch (const EFtpReplyError& e) {
      if (e.Code() == 421) throw;
      std::lock_guard guard(FListingsLock);
      if (FMissingDirs.size() > 10000) FMissingDirs.clear();
      FMissingDirs.insert(key, SteadyTickCount());
      return false;
    }
    lease->Client().DynListItems(entries, QString());
    ResolveLinks(lease->Client(), directory, entries);
    timeFromServer = lease->Client().HasMDTM();
  }
  StoreListing(directory, entries, timeFromServer);
  std::lock_guard guard(FListingsLock);
  const auto it = FListings.constFind(key);
  if (it != FListings.constEnd()) {
    use(*it);
  } else {
    // Too large to keep: used once.
    TListing once;
    for (const TFtpListEntry& entry : entries)
      if ((IsFileKind(entry.Kind) || IsFolderKind(entry.Kind)) && !once.Entries.contains(entry.Name))
        once.Entries.insert(entry.Name, entry);
    once.TimeFromServer = timeFromServer;
    use(once);
  }
  return true;
}

ICommonFSItemPtr TFTPFSHost::MakeItem(const TFtpListEntry& entry, const QString& parentFolderFullName,
                                      bool timeFromServer, const QString& realFolder) {
  if (!IsFileKind(entry.Kind) && !IsFolderKind(entry.Kind)) return nullptr;
  if (!entry.Unreachable.isEmpty()) return nullptr;
  if (!IsSafeRemoteName(entry.Name, true)) {
    InMemoryLog()->Write(QStringLiteral("FTP listing of %1: entry \"%2\" refused, its name could leave the folder")
                             .arg(parentFolderFullName, QString(entry.Name).replace(QChar(0), u'?')));
    return nullptr;
  }
  const quint32 flags = entry.FromMLST && entry.HasWin32Attributes ? entry.Win32Attributes : 0;
  const TDateTime time = entry.ModifiedAvailable ? entry.ModifiedGMT : 0;
  if (IsFileKind(entry.Kind)) {
    auto file = std::make_shared<TFTPFSFile>(Self(), parentFolderFullName, entry.Name, time, time, time,
                                             entry.SizeAvailable ? entry.Size : -1, flags);
    // LIST times are rounded to the minute and in a zone the server does not name.
    file->SetTimeFromServer(timeFromServer && !entry.FromMLST);
    // A machine listing (or an MDTM noted into the kept one) a moment ago shows the file is there;
    // a link may lead nowhere.
    if (entry.FromMLST && entry.Kind == TFtpListEntry::File) file->SetExistenceKnown();
    // The server told no size for what the link leads to: a new listing would not either.
    if (entry.Kind == TFtpListEntry::SymbolicLink && !entry.SizeAvailable) file->SetSizeUnknown();
    return file;
  }
  // A folder reached through a link says so, as a local link does: deleting it removes
  // the link, never what lies behind it.
  auto folder = std::make_shared<TFTPFSFolder>(
      Self(), Self(), parentFolderFullName, entry.Name, time, time, time,
      entry.Kind == TFtpListEntry::SymbolicLinkToDirectory ? flags | kFileAttrReparsePoint : flags);
  if (entry.Kind == TFtpListEntry::SymbolicLinkToDirectory) {
    folder->SetLinkedFolder(entry.LinkedFolder);
  } else {
    // A server that lists a link as the folder it leads to names the folder by its
    // unique fact: the only sign that it is one the walk is inside already.
    if (entry.FromMLST) folder->SetUnique(entry.Unique);
    if (!realFolder.isEmpty())
      folder->SetRealFolder(realFolder == u"/" ? u'/' + entry.Name : realFolder + u'/' + entry.Name);
  }
  return folder;
}

void TFTPFSHost::FillFolderItemsByMask(const QString& relativePath, const QString&, const QString&, bool,
                                       TUTF8NamedInterfaceList& target, const ICommonFSEnumerateItemsProgressPtr& progress,
                                       bool, const std::shared_ptr<TCustomRemoteContainer>& parentContainer) {
  const QString folderPath = VariousExcludeStartingPathDelimiter(Root()->ExcludeSeparator(relativePath));
  // The folder's full name follows from the path itself; no lookup of the parent
  // is needed to name the items.
  const QString parentFullName = parentContainer ? parentContainer->GetFullName()
                                 : folderPath.isEmpty() ? GetFullName()
                                                        : Root()->JoinPath(GetFullName(), u'/' + folderPath);
  // Below a link, where the folder really lies: the relative links it holds lead from
  // there (a server whose PWD repeats the way tells no other way).
  QString realFolder;
  if (const auto parent = std::dynamic_pointer_cast<TFTPFSFolder>(parentContainer))
    realFolder = parent->RealFolder();
  std::vector<TFtpListEntry> entries;
  bool timeFromServer = false;
  {
    TLease lease(GetClientPool());
    lease->Client().ChangeDir(u'/' + folderPath);
    lease->Client().DynListItems(entries, QString());
    ResolveLinks(lease->Client(), u'/' + folderPath, entries, realFolder);
    timeFromServer = lease->Client().HasMDTM();
  }
  // The walk's listing serves the lookups of its items that follow.
  StoreListing(u'/' + folderPath, entries, timeFromServer);
  for (const TFtpListEntry& entry : entries) {
    if (const ICommonFSItemPtr item = MakeItem(entry, parentFullName, timeFromServer, realFolder))
      target.Add(entry.Name, item);
    else if (progress && !entry.Unreachable.isEmpty())
      progress->OnItemRefused(entry.Name, QStringLiteral("The link leads to nothing the server serves (%1)")
                                              .arg(entry.Unreachable.trimmed()));
    else if (progress && (IsFileKind(entry.Kind) || (IsFolderKind(entry.Kind) && entry.Name != u"." && entry.Name != u"..")))
      // "." and ".." folders are a LIST server's way of naming the folder and its parent.
      progress->OnItemRefused(entry.Name, QStringLiteral("The server lists a name that cannot be a file here"));
  }
}

// "a/./b" and "a/x/../b" name "a/b", as in any URL. Items made from them carry that
// name, so a folder has one full name (what its stream filters are chosen by).
static QString WithoutDotSegments(const QString& path) {
  QStringList kept;
  for (const QString& segment : path.split(u'/')) {
    if (segment == u"..") {
      if (!kept.isEmpty()) kept.removeLast();
    } else if (!segment.isEmpty() && segment != u".") {
      kept.append(segment);
    }
  }
  if (kept.isEmpty()) return QString();
  return (path.startsWith(u'/') ? QStringLiteral("/") : QString()) + kept.join(u'/');
}

ICommonFSItemPtr TFTPFSHost::GetItemByRelativeName(const QString& relativePath) {
  const QString path = WithoutDotSegments(relativePath);
  if (path.isEmpty()) return Self();
  const QString parentFullName = FtpExtractDir(Root()->JoinPath(GetFullName(), path));
  const qsizetype slash = path.lastIndexOf(u'/');
  const QString directory = slash < 0 ? QStringLiteral("/") : path.left(slash + 1);
  const QString name = slash < 0 ? path : path.mid(slash + 1);
  ICommonFSItemPtr result;
  bool kept = false;
  quint32 listedAt = 0;
  bool writtenHere = false;
  const auto find = [&](const TListing& listing) {
    listedAt = listing.Ticks;
    writtenHere = listing.WrittenHere;
    const auto it = listing.Entries.constFind(name);
    if (it != listing.Entries.constEnd()) result = MakeItem(*it, parentFullName, listing.TimeFromServer);
  };
  if (!LookupListing(directory, find, &kept)) return nullptr;
  // A name the kept listing lacks may have been made since by someone else: absence is
  // only told by a fresh listing. In a folder this host is writing into, one taken a
  // moment ago is fresh enough: an upload asks for each new name of its folder in turn,
  // and would list the folder per file.
  const bool freshEnough = writtenHere && static_cast<quint32>(SteadyTickCount() - listedAt) <= kAbsenceFreshMs;
  if (!result && kept && !freshEnough) {
    ForgetListing(directory);
    LookupListing(directory, find);
  }
  return result;
}

bool TFTPFSHost::CreateFolderByShortName(const QString& shortName) {
  if (!IsSafeRemoteName(shortName, true)) return false;
  {
    TLease lease(GetClientPool());
    try {
      lease->Client().MakeDir(u'/' + shortName);
    } catch (const EFtpReplyError& e) {
      NoteFolderRefusal(e.Message());
      return false;
    }
  }
  FItemCaches.GetCache(GetUsername())->UpdateItemInCache(shortName);
  return true;
}

ICommonFSItemPtr TFTPFSHost::GetItemByShortName(const QString& shortName) {
  return FindInCache(*FItemCaches.GetCache(GetUsername()), shortName);
}

void TFTPFSHost::FillItemsByMask(const QString& includeMask, const QString& excludeMask, bool maskContainers,
                                 TUTF8NamedInterfaceList& target, const ICommonFSEnumerateItemsProgressPtr& progress,
                                 bool raiseErrors) {
  const auto cache = FItemCaches.GetCache(GetUsername());
  cache->EnsureListCacheFilled(raiseErrors);
  FilterInto(*cache->GetItemsCopy(), includeMask, excludeMask, maskContainers, target, progress);
  cache->ReportRefused(progress);
}

// ---------------------------------------------------------------- folder

TFTPFSFolder::TFTPFSFolder(const std::shared_ptr<TCustomRemoteContainer>& parent, const std::shared_ptr<TFTPFSHost>& host,
                           const QString& parentFolderFullName, const QString& shortName, TDateTime creationGMT,
                           TDateTime updateGMT, TDateTime lastAccessGMT, quint32 flags)
    : TCustomRemoteFolder(parent, host, shortName), FFlags(flags) {
  FFullName = host->Root()->JoinPath(parentFolderFullName, shortName);
  FCreateTimeGMT = creationGMT;
  FUpdateTimeGMT = updateGMT;
  FLastAccessTimeGMT = lastAccessGMT;
  FItemCache = std::make_unique<TFTPItemCache>(host.get(), this);
}

TFTPFSFolder::~TFTPFSFolder() {
  try {
    FItemCache->EmptyListCache(true);
  } catch (...) {
  }
}

std::shared_ptr<TFTPFSHost> TFTPFSFolder::GetHost() { return std::dynamic_pointer_cast<TFTPFSHost>(FHostInFolder); }

QString TFTPFSFolder::GetHostRelativePath() { return GetHost()->GetRelativePath(FFullName); }

QString TFTPFSFolder::GetLocation() {
  if (!FThroughLink) return FFullName;
  if (FLinkedFolder.isEmpty()) return QString();
  // The host part of its own full name, as the walk that reached it names the host.
  const QString own = GetHostRelativePath();
  const QString host = FFullName.endsWith(own) ? FFullName.left(FFullName.size() - own.size()) : GetHost()->GetFullName();
  return FLinkedFolder == u"/" ? host : host + FLinkedFolder;
}

QString TFTPFSFolder::GetIdentity() {
  if (FUnique.isEmpty()) return QString();
  return GetHost()->GetFullName() + QStringLiteral("\nunique=") + FUnique;
}

QString TFTPFSFolder::ChildPath(const QString& shortName) {
  return GetHost()->Root()->JoinPath(GetHostRelativePath(), shortName);
}

ICommonContainerFSItemPtr TFTPFSFolder::GetParent() {
  if (auto parent = FParentContainerItem.lock()) return parent;
  QString folder = FtpExtractDir(GetHostRelativePath());
  ICommonContainerFSItemPtr parent;
  if (folder.isEmpty() || folder == u"/")
    parent = GetHost();
  else
    parent = Supports<ICommonContainerFSItem>(GetHost()->GetItemByRelativeName(folder));
  FParentContainerItem = parent;
  return parent;
}

ICommonFSItemPtr TFTPFSFolder::GetItemByShortName(const QString& shortName) {
  return FindInCache(*FItemCache, shortName);
}

void TFTPFSFolder::FillItemsByMask(const QString& includeMask, const QString& excludeMask, bool maskContainers,
                                   TUTF8NamedInterfaceList& target, const ICommonFSEnumerateItemsProgressPtr& progress,
                                   bool raiseErrors) {
  FItemCache->EnsureListCacheFilled(raiseErrors);
  FilterInto(*FItemCache->GetItemsCopy(), includeMask, excludeMask, maskContainers, target, progress);
  FItemCache->ReportRefused(progress);
}

void TFTPFSFolder::GetGMTTimes(TDateTime& creation, TDateTime& lastAccess, TDateTime& lastWrite) {
  TLease lease(GetHost()->GetClientPool());
  lastWrite = lease->Client().FileDate(GetHostRelativePath());
  creation = lastAccess = lastWrite;
}

bool TFTPFSFolder::CreateFolderByShortName(const QString& shortName) {
  if (!IsSafeRemoteName(shortName, true)) return false;
  {
    TLease lease(GetHost()->GetClientPool());
    try {
      lease->Client().MakeDir(ChildPath(shortName));
    } catch (const EFtpReplyError& e) {
      NoteFolderRefusal(e.Message());
      return false;
    }
  }
  GetHost()->ForgetListing(GetHostRelativePath());
  FItemCache->UpdateItemInCache(shortName);
  return true;
}

IStreamPtr TFTPFSFolder::CreateFileStreamByShortName(const QString& shortName) {
  if (!IsSafeRemoteName(shortName, true)) return nullptr;
  // A failed upload removes only a file this job made: one the server already had (an
  // overwrite) stays, whatever the failure left of it.
  const bool replacing = GetHost()->MayHold(GetHostRelativePath(), shortName);
  auto stream = std::make_shared<TFTPFSStream>(GetHost(), ChildPath(shortName));
  // The file is made by its first block's STOR, or empty when the stream ends unwritten;
  // a refusal comes with the first write and its reply.
  // The caches learn of it once the server holds it: a listing never loses it again.
  const std::weak_ptr<TFTPFSFolder> self = std::dynamic_pointer_cast<TFTPFSFolder>(shared_from_this());
  stream->CreateNewFileLater([self, shortName] {
    if (const auto folder = self.lock()) {
      folder->GetHost()->NoteWritten(folder->GetHostRelativePath(), shortName, 0);
      folder->FItemCache->UpdateItemInCache(shortName);
    }
  }, replacing);
  return FileSystemManager()->BuildStreamFilterChain(stream, GetHost()->Root()->JoinPath(FFullName, shortName));
}

bool TFTPFSFolder::Delete() {
  const auto host = GetHost();
  const QString path = GetHostRelativePath();
  host->ForgetListing(path);
  host->ForgetListingEntry(FtpExtractDir(path), FShortName);
  bool result = false;
  try {
    TLease lease(GetHost()->GetClientPool());
    try {
      // A link goes as a file does; RMD would not take it, and the folder it leads to stays.
      if (FFlags & kFileAttrReparsePoint)
        lease->Client().Delete(path);
      else
        lease->Client().RemoveDir(path);
      result = FDeleted = true;
    } catch (const EFtpReplyError&) {
      result = false;
    }
  } catch (...) {
    FItemCache->EmptyListCache(true);
    throw;
  }
  FItemCache->EmptyListCache(true);
  return result;
}

bool TFTPFSFolder::Rename(const QString& newShortName) {
  if (!IsSafeRemoteName(newShortName, true)) return false;
  const auto parent = Supports<IFTPFSCommonItem>(GetParent());
  Check(parent != nullptr, QStringLiteral("The folder's parent is not found"));
  {
    TLease lease(GetHost()->GetClientPool());
    const QString parentPath = parent->GetHostRelativePath();
    GetHost()->ForgetListing(parentPath);
    GetHost()->ForgetListing(GetHostRelativePath());
    lease->Client().ChangeDir(parentPath);
    lease->Client().Rename(FShortName, newShortName);
  }
  FRenamed = true;
  FItemCache->EmptyListCache(true);
  return true;
}

quint32 TFTPFSFolder::SetFlags(quint32 flagsToSet, quint32 flagsToClear) {
  const quint32 flags = (FFlags | flagsToSet) & ~flagsToClear;
  GetHost()->ForgetListing(FtpExtractDir(GetHostRelativePath()));
  const quint32 result = SendFlags(GetHost()->GetClientPool(), flags, GetHostRelativePath());
  if (result == 0) FFlags = flags;
  return result;
}

bool TFTPFSFolder::SetLastDateTimeGMTOfItem(const QString& shortName, TDateTime dateTime) {
  {
    TLease lease(GetHost()->GetClientPool());
    lease->Client().SetModTimeGMT(ChildPath(shortName), dateTime);
  }
  // The server took the time as given: the kept entry carries it from now on.
  GetHost()->NoteExactTime(GetHostRelativePath(), shortName, dateTime);
  FItemCache->UpdateItemInCache(shortName);
  return true;
}

// ---------------------------------------------------------------- file

TFTPFSFile::TFTPFSFile(const std::shared_ptr<TCustomRemoteContainer>& parent, const QString& parentFolderFullName,
                       const QString& shortName, TDateTime creationGMT, TDateTime updateGMT, TDateTime lastAccessGMT,
                       qint64 size, quint32 flags)
    : TCustomRemoteFile(parent, shortName), FParentFolderFullName(parentFolderFullName), FFlags(flags) {
  FCreateTimeGMT = creationGMT;
  FUpdateTimeGMT = updateGMT;
  FLastAccessTimeGMT = lastAccessGMT;
  FSize = size;
}

std::shared_ptr<TFTPFSHost> TFTPFSFile::GetHost() {
  const auto parent = ParentObject();
  if (const auto folder = std::dynamic_pointer_cast<IFTPFSFolderFSItem>(parent)) return folder->GetHost();
  if (const auto host = std::dynamic_pointer_cast<TFTPFSHost>(parent)) return host;
  if (const auto host = std::dynamic_pointer_cast<TFTPFSHost>(FRemoteHost)) return host;
  throw Exception(QStringLiteral("Can't resolve Host Class: ") +
                  QString::fromLatin1(parent ? typeid(*parent).name() : "nil"));
}

QString TFTPFSFile::GetFullName() { return GetHost()->Root()->JoinPath(FParentFolderFullName, FShortName); }

QString TFTPFSFile::GetHostRelativePath() { return GetHost()->GetRelativePath(GetFullName()); }

ICommonFileSystemPtr TFTPFSFile::GetFileSystem() { return GetHost()->Root(); }

ICommonContainerFSItemPtr TFTPFSFile::GetParent() {
  if (auto parent = FParentContainerItem.lock()) return parent;
  const auto host = GetHost();
  const ICommonContainerFSItemPtr parent =
      Supports<ICommonContainerFSItem>(host->GetItemByRelativeName(host->GetRelativePath(FParentFolderFullName)));
  FParentContainerItem = parent;
  return parent;
}

void TFTPFSFile::CacheFTPItem() {
  const auto host = GetHost();
  std::vector<TFtpListEntry> entries;
  TFtpListEntry* found = nullptr;
  {
    TLease lease(host->GetClientPool());
    const QString folder = host->GetRelativePath(FParentFolderFullName);
    lease->Client().ChangeDir(folder);
    lease->Client().DynListItems(entries, QString());
    for (TFtpListEntry& entry : entries)
      if (entry.Name == FShortName) {
        found = &entry;
        break;
      }
    if (found) host->ResolveLink(lease->Client(), folder, *found);
  }
  if (!found) throw Exception(QStringLiteral("Item name %1 not found").arg(FShortName));
  Check(found->SizeAvailable, QStringLiteral("File size is not available"));
  FSize = found->Size;
  Check(found->ModifiedAvailable, QStringLiteral("Modified date is not available"));
  FUpdateTimeGMT = FCreateTimeGMT = FLastAccessTimeGMT = found->ModifiedGMT;
  FFlags = found->FromMLST && found->HasWin32Attributes ? found->Win32Attributes : 0;
}

qint64 TFTPFSFile::GetSize() {
  Check(!FSizeUnknown, QStringLiteral("File size is not available"));
  if (FSize == -1) CacheFTPItem();
  return FSize;
}

quint32 TFTPFSFile::GetFlags() {
  if (FSize == -1 && !FSizeUnknown) CacheFTPItem();
  return FFlags;
}

void TFTPFSFile::FetchExactTime() {
  if (!FTimeFromServer) return;
  FTimeFromServer = false;
  const auto host = GetHost();
  TDateTime exact = 0;
  try {
    TLease lease(host->GetClientPool());
    exact = lease->Client().FileDate(GetHostRelativePath());
  } catch (const EFtpReplyError&) {
    return;  // the listing's time stands
  }
  if (exact <= 0) return;
  FExistenceKnown = true;  // MDTM answered: a stream need not ask again
  FUpdateTimeGMT = FCreateTimeGMT = FLastAccessTimeGMT = exact;
  host->NoteExactTime(host->GetRelativePath(FParentFolderFullName), FShortName, exact);
}

TDateTime TFTPFSFile::GetUpdateDateTimeGMT() {
  FetchExactTime();
  return TCustomRemoteFile::GetUpdateDateTimeGMT();
}

void TFTPFSFile::GetGMTTimes(TDateTime& creation, TDateTime& lastAccess, TDateTime& lastWrite) {
  if (FSize == -1 && !FSizeUnknown) CacheFTPItem();
  FetchExactTime();
  creation = FCreateTimeGMT;
  lastAccess = FLastAccessTimeGMT;
  lastWrite = FUpdateTimeGMT;
}

bool TFTPFSFile::Delete() {
  const auto host = GetHost();
  const QString path = GetHostRelativePath();
  host->ForgetListingEntry(FtpExtractDir(path), FShortName);
  TLease lease(host->GetClientPool());
  lease->Client().Delete(path);
  FDeleted = true;
  return true;
}

bool TFTPFSFile::Rename(const QString& newShortName) {
  if (!IsSafeRemoteName(newShortName, true)) return false;
  const auto host = GetHost();
  {
    TLease lease(host->GetClientPool());
    host->ForgetListing(host->GetRelativePath(FParentFolderFullName));
    lease->Client().ChangeDir(host->GetRelativePath(FParentFolderFullName));
    lease->Client().Rename(FShortName, newShortName);
  }
  FShortName = newShortName;
  FRenamed = true;
  return true;
}

quint32 TFTPFSFile::SetFlags(quint32 flagsToSet, quint32 flagsToClear) {
  const quint32 flags = (GetFlags() | flagsToSet) & ~flagsToClear;
  GetHost()->ForgetListing(GetHost()->GetRelativePath(FParentFolderFullName));
  const quint32 result = SendFlags(GetHost()->GetClientPool(), flags, GetHostRelativePath());
  if (result == 0) FFlags = flags;
  return result;
}

IStreamPtr TFTPFSFile::GetStream(bool writeMode) {
  // While the server is refused, a file is not tried at all: it ends with that reason
  // before its reader makes anything of it.
  if (!writeMode) GetHost()->CheckNotPaused();
  auto stream = std::make_shared<TFTPFSStream>(GetHost(), GetHostRelativePath(), writeMode ? -1 : FSize);
  if (!writeMode && FExistenceKnown) stream->SetExistenceKnown();
  // Being written, its listed size no longer holds; the stream notes the new one at its end.
  if (writeMode) GetHost()->NoteWritten(GetHost()->GetRelativePath(FParentFolderFullName), FShortName, -1);
  try {
    stream->OpenInnerStream(writeMode);
  } catch (const EFtpReplyError&) {
    // A file that cannot be read says why (the server's reply); a refused write stays nil.
    if (!writeMode) throw;
    return nullptr;
  }
  return FileSystemManager()->BuildStreamFilterChain(stream, GetFullName());
}

// ---------------------------------------------------------------- stream

TFTPFSStream::TFTPFSStream(const std::shared_ptr<TFTPFSHost>& host, const QString& path, qint64 expectedSize)
    : FPath(path),
      FHost(host),
      FExpectedSize(expectedSize),
      FContextedCache(FileSystemManager()->GetContextedCache()) {}

TFTPFSStream::~TFTPFSStream() {
  std::exception_ptr error;
  if (FClient || (FCreatePending && !FWriteFailed)) {
    try {
      if (!FWriteFailed) FinishPendingCreate();
      CloseDataConnection();
    } catch (const std::exception& e) {
      // Nothing may leave a destructor: the error is logged and the connection dropped.
      InMemoryLog()->Write(QStringLiteral("FTP transfer of %1 ended with an error: %2").arg(FPath, ExceptionText(e)));
      error = std::current_exception();
    } catch (...) {
      error = std::current_exception();
    }
    try {
      if (FClient) FHost->GetClientPool().ReturnClient(FClient, error);
    } catch (...) {
    }
  }
  if ((error || FWriteFailed) && FCreatedHere) {
    // A new file whose upload failed holds nothing to trust: it goes where the server
    // lets it, on a connection of its own (this one may be gone with the failure).
    try {
      WithRemoteClient(FHost->GetClientPool(), [&](IIdFTPClient& other) {
        other.Client().Delete(FPath);
        return 0;
      });
    } catch (const std::exception& e) {
      InMemoryLog()->Write(QStringLiteral("FTP: the failed upload %1 could not be removed: %2").arg(FPath, ExceptionText(e)));
    }
  }
  if (FWriteMode) {
    // A write that ended well leaves the file as long as what was written; after a
    // failure nothing is known of it.
    if (error || FWriteFailed)
      FHost->ForgetListing(FtpExtractDir(FPath));
    else
      FHost->NoteWritten(FtpExtractDir(FPath), FPath.mid(FPath.lastIndexOf(u'/') + 1),
                         FNewSizeSet ? -1 : FWrittenEnd);
    if (FContextedCache) FContextedCache->PathInfoObsoleteHandler(FtpExtractDir(FPath));
  }
}

void TFTPFSStream::TakeClient() {
  if (!FClient) FClient = FHost->GetClientPool().GetClient();
}

TFtpClient& TFTPFSStream::Client() {
  TakeClient();
  return FClient->Client();
}

void TFTPFSStream::OpenInnerStream(bool writeMode) {
  FWriteMode = writeMode;
  if (writeMode) {
    CreateNewStream();
    return;
  }
  // The item's own MDTM a moment ago showed the file is there.
  if (FExistenceKnown) return;
  Check(Client().FileDate(FPath) > 0, QStringLiteral("Unknown FTP file date"));
}

void TFTPFSStream::CreateNewStream() {
  Client().Put(FPath, QByteArray());
  FWriteMode = true;
  FWrittenEnd = 0;
}

void TFTPFSStream::CreateNewFileLater(std::function<void()> made, bool replacing) {
  // The first block's STOR makes the file; one STOR and one data connection per new file.
  FReplacing = replacing;
  FWriteMode = true;
  FWrittenEnd = 0;
  FCreatePending = true;
  FMade = std::move(made);
}

void TFTPFSStream::FinishPendingCreate() {
  if (!FCreatePending) return;
  FCreatePending = false;
  Client().Put(FPath, QByteArray());
  NoteMade();
}

void TFTPFSStream::NoteMade() {
  if (const auto made = std::exchange(FMade, nullptr)) made();
}

qint64 TFTPFSStream::GetSizeByOtherConnection() {
  if (FCreatePending) return 0;  // made empty at the latest when the stream ends
  return WithRemoteClient(FHost->GetClientPool(), [&](IIdFTPClient& other) { return other.Client().Size(FPath); });
}

void TFTPFSStream::CreateDataConnection() {
  TFtpClient& client = Client();
  // The connection went with a failed transfer: a new one, paced like every reconnect.
  if (!client.Connected()) FHost->ConnectPaced(client);
  if (!FWriteMode) {
    if (FNeedNewPos) {
      // A position set while the stream held no connection is checked here.
      Check(FPosToSet == 0 || client.ResumeSupported(), QStringLiteral("Seek is not supported"));
      FNeedNewPos = false;
      client.StartRead(FPath, true, FPosToSet);
    } else {
      client.StartRead(FPath, false, 0);
    }
    return;
  }
  if (FPosToSet == 0) {
    const bool creates = FCreatePending;
    FCreatePending = false;
    client.StartWrite(FPath, false);
    FCreatedHere = FCreatedHere || (creates && !FReplacing);
    if (creates) NoteMade();
  } else {
    const qint64 size = GetSizeByOtherConnection();
    if (size != FPosToSet)
      throw EFtpFileAlreadyExists(QStringLiteral("Bad position %1 instead of %2 on exisiting file %3")
                                      .arg(FPosToSet)
                                      .arg(size)
                                      .arg(FPath));
    client.StartWrite(FPath, true);
  }
  FNeedNewPos = false;
}

void TFTPFSStream::CloseDataConnection() {
  if (!FClient) return;
  TFtpClient& client = FClient->Client();
  if (FWriteMode)
    client.EndWrite();
  else
    client.EndRead();
}

static QString ShortEndText(qint64 end, qint64 listed) {
  return QStringLiteral("The server ends the file at byte %1, before its listed size of %2 bytes").arg(end).arg(listed);
}

void TFTPFSStream::EndBrokenRead(TFtpClient& client) {
  // What ended the transfer left the data connection, maybe the control connection too:
  // both are set right before the next attempt.
  if (client.AsyncReadStarted()) client.EndRead();
}

HRESULT TFTPFSStream::Read(void* pv, quint32 cb, quint32* pcbRead) {
  if (pcbRead) *pcbRead = 0;
  // Past where the server kept ending this file, its answer is known for as long as the
  // listing that promised more: nothing, asked of no one. The reader records it unread.
  if (qint64 end = 0; FExpectedSize >= 0 && FHost->KnownShortEnd(FPath, end) && FPosToSet >= end)
    throw EFtpError(ShortEndText(end, FExpectedSize));
  auto* to = static_cast<char*>(pv);
  qint64 done = 0;
  // Progress decides: a transfer that ends early is resumed where it ended for as long as
  // each attempt brings bytes; only attempts in a row that bring none count.
  int barren = 0;
  while (done < qint64(cb)) {
    TFtpClient& client = Client();
    qint64 got = 0;
    std::exception_ptr failure;
    try {
      if (!client.AsyncReadStarted()) {
        if (FWriteMode) client.EndWrite();
        FWriteMode = false;
        CreateDataConnection();
      } else if (FNeedNewPos) {
        CloseDataConnection();
        CreateDataConnection();
      }
      got = client.ReadBlock(to + done, qint64(cb) - done);
      failure = client.TakeReadFailure();
    } catch (const EFtpReplyError& e) {
      // A refusal to start the transfer (no such file, no right) stays a refusal: EPROTO
      // tells the reader that re-reading cannot change it.
      if (!client.AsyncReadStarted() && e.Code() >= 500) throw ELastWin32Error(EPROTO, e.Message());
      failure = std::current_exception();
    } catch (const EFtpError&) {
      failure = std::current_exception();
    }
    done += got;
    FPosToSet += got;
    if (!failure && done == qint64(cb)) break;
    // The server confirmed the end of the data: the end of the file, unless the listing
    // promised more.
    const bool confirmedEnd = !failure && client.AsyncReadStarted();
    if (confirmedEnd && (FExpectedSize < 0 || FPosToSet >= FExpectedSize)) {
      if (FExpectedSize >= 0) FHost->ForgetShortEnd(FPath);
      break;
    }
    barren = got > 0 ? 0 : barren + 1;
    try {
      EndBrokenRead(client);
    } catch (const EFtpError&) {
    }
    if (barren >= TFTPFSHost::kMaxBarrenAttempts || !client.ResumeSupported()) {
      if (confirmedEnd) {
        // Short: the caller records what is missing, with the reason.
        FHost->NoteShortEnd(FPath, FPosToSet);
        if (done > 0) break;
        throw EFtpError(ShortEndText(FPosToSet, FExpectedSize));
      }
      if (done > 0) break;  // the bytes read count; the next read tells the rest
      std::rethrow_exception(failure);
    }
    FNeedNewPos = true;  // resumed with REST at FPosToSet
  }
  if (pcbRead) *pcbRead = static_cast<quint32>(done);
  return S_OK;
}

HRESULT TFTPFSStream::Write(const void* pv, quint32 cb, quint32* pcbWritten) {
  TFtpClient& client = Client();
  try {
    if (!client.AsyncWriteStarted()) {
      if (!FWriteMode) client.EndRead();
      FWriteMode = true;
      CreateDataConnection();
    } else if (FNeedNewPos) {
      CloseDataConnection();
      CreateDataConnection();
    }
    client.WriteBlock(static_cast<const char*>(pv), cb);
  } catch (const EFtpError&) {
    FWriteFailed = true;
    // A server that breaks an upload off says why on the control connection: its reply
    // is the reason, not the broken data connection.
    if (client.AsyncWriteStarted()) client.EndWrite();
    throw;
  }
  if (pcbWritten) *pcbWritten = cb;
  FPosToSet += cb;
  FWrittenEnd = std::max(FWrittenEnd, FPosToSet);
  return S_OK;
}

HRESULT TFTPFSStream::Seek(qint64 dlibMove, quint32 dwOrigin, quint64* plibNewPosition) {
  qint64 position = FPosToSet;
  switch (dwOrigin) {
    case STREAM_SEEK_SET: position = dlibMove; break;
    case STREAM_SEEK_CUR: position = FPosToSet + dlibMove; break;
    // While this stream uploads, the file ends where its upload stands; the server
    // has not seen all of it yet.
    case STREAM_SEEK_END:
      position = dlibMove + (FClient && FClient->Client().AsyncWriteStarted() ? FPosToSet : GetSizeByOtherConnection());
      break;
    default: break;
  }
  if (plibNewPosition) *plibNewPosition = static_cast<quint64>(position);
  if (position != FPosToSet) {
    FPosToSet = position;
    FNeedNewPos = true;
    // Without a connection (it went with a failure and none may be had now) the next
    // transfer checks: a seek must not lose the reason of the failure before it.
    if (FClient && FClient->Client().Connected())
      Check(FClient->Client().ResumeSupported(), QStringLiteral("Seek is not supported"));
  }
  return S_OK;
}

HRESULT TFTPFSStream::SetSize(quint64 libNewSize) {
  Check(Client().ResumeSupported(), QStringLiteral("Setting size is not supported"));
  if (static_cast<qint64>(libNewSize) < GetSizeByOtherConnection()) throw ENotImplemented();
  FPosToSet = static_cast<qint64>(libNewSize);
  FNeedNewPos = true;
  FNewSizeSet = true;
  return S_OK;
}

HRESULT TFTPFSStream::Commit(quint32) {
  try {
    FinishPendingCreate();
    CloseDataConnection();
  } catch (const EFtpError&) {
    if (FWriteMode) FWriteFailed = true;
    throw;
  }
  return S_OK;
}

HRESULT TFTPFSStream::Stat(STATSTG* pstatstg, quint32 grfStatFlag) {
  // The listing needs the control connection to itself: an open transfer ends, and
  // the next Read or Write starts a new one where this one stopped.
  TFtpClient& client = Client();
  if (client.AsyncReadStarted() || client.AsyncWriteStarted()) {
    CloseDataConnection();
    FNeedNewPos = true;
  }
  if (!client.Connected()) FHost->ConnectPaced(client);
  std::vector<TFtpListEntry> entries;
  client.DynListItems(entries, FPath);
  Check(!entries.empty(), QStringLiteral("File not found"));
  Check(entries.size() == 1, QStringLiteral("Too many files with same name"));
  FHost->ResolveLink(client, FtpExtractDir(FPath), entries[0]);
  if (!pstatstg) return S_OK;
  *pstatstg = STATSTG();
  if (!(grfStatFlag & STATFLAG_NONAME)) pstatstg->pwcsName = entries[0].Name;
  pstatstg->type = STGTY_STREAM;
  pstatstg->cbSize = static_cast<quint64>(entries[0].Size);
  // Listing times are GMT already; file times count in UTC.
  if (entries[0].ModifiedAvailable)
    pstatstg->mtime = pstatstg->ctime = static_cast<quint64>(DateTimeToFileTime(entries[0].ModifiedGMT));
  return S_OK;
}

HRESULT TFTPFSStream::Clone(IStreamPtr* ppstm) {
  if (ppstm) ppstm->reset();
  return E_NOTIMPL;
}

void TFTPFSHost::NoteShortEnd(const QString& path, qint64 end) {
  const QString key = ListingKey(FtpExtractDir(path));
  std::lock_guard guard(FListingsLock);
  if (const auto it = FListings.find(key); it != FListings.end())
    it->ShortEnds.insert(path.mid(path.lastIndexOf(u'/') + 1), end);
}

void TFTPFSHost::ForgetShortEnd(const QString& path) {
  const QString key = ListingKey(FtpExtractDir(path));
  std::lock_guard guard(FListingsLock);
  if (const auto it = FListings.find(key); it != FListings.end())
    it->ShortEnds.remove(path.mid(path.lastIndexOf(u'/') + 1));
}

bool TFTPFSHost::KnownShortEnd(const QString& path, qint64& end) {
  const QString key = ListingKey(FtpExtractDir(path));
  std::lock_guard guard(FListingsLock);
  const auto it = FListings.constFind(key);
  if (it == FListings.constEnd() || static_cast<quint32>(SteadyTickCount() - it->Ticks) > TRemoteItemCache::kCacheTimeoutMs)
    return false;
  const auto found = it->ShortEnds.constFind(path.mid(path.lastIndexOf(u'/') + 1));
  if (found == it->ShortEnds.constEnd()) return false;
  end = *found;
  return true;
}
