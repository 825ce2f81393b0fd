/*
 * Resolves full names by asking the registered file systems in registration order, and makes
 * missing folders by recursing up to the nearest one that exists. Stream-filter questions pass on
 * to a filter manager, which reads its settings back through LoadConfig here when Personalize
 * runs. A holder at the end makes the shared manager on first use and tears it down in a fixed
 * order: the file systems are disposed, then the manager is dropped and later requests are
 * refused.
 */
#include "vfs/core/FileSystemManager.h"

#include "foundation/core/AppInstance.h"
#include "foundation/language/LangTools.h"
#include "foundation/options/IniTools.h"
#include "foundation/text/WideTools.h"
#include "vfs/cache/FileSystemCache.h"
#include "vfs/core/FSPaths.h"
#include "vfs/filters/FilterManager.h"
#include "vfs/local/LocalFileSystem.h"


const QString TInprocessFileSystemManager::kAnonymousUserKey =
    QStringLiteral("./.CC4BE7A5EA514EB88420F4AB1D226AE4.\\.");
// Not translated, unlike the caption from GetShortCaption, so the name stays the same in every
// language.
const QString TInprocessFileSystemManager::kManagerName = QStringLiteral("Available file systems");

namespace {

QString Translate(const char* key, const char* defaultText) {
  return LocaleData()->TranslateString(QString::fromLatin1(key), QString::fromUtf8(defaultText));
}

// Being noreturn, it lets the column switches end in a call to it without a return value after
// them.
[[noreturn]] void RaiseBadColumn() {
  throw ENotImplemented();
}

}  // namespace

// The filter manager keeps this object as a bare pointer, since an owning one would form a cycle.
// Its constructor only stores the pointer, so nothing is called on the manager while it is still
// being built.
TInprocessFileSystemManager::TInprocessFileSystemManager(const IFileSystemCacheManagerPtr& cacheManager)
    : FContextedCacheManager(cacheManager) {
  UpdateSettingsPath();
  FStreamFilterManager = std::make_shared<TInProcessVirtualFileSystemFilterManager>(this);
}

TInprocessFileSystemManager::~TInprocessFileSystemManager() {
  try {
    DisposeFileSystems();
  } catch (...) {
    // A destructor must not throw; EndWork disposed them already in an orderly end.
  }
}

void TInprocessFileSystemManager::UpdateSettingsPath() {
  TApplicationInstance& instance = ApplicationInstance();
  // The parts are joined without adding a '/', so the user settings path has to end with one. A
  // named instance gets its settings below CustomInstances/, apart from those of the unnamed one;
  // the "%s" stays in the template.
  QString folderTemplate = instance.GetUserSettingsPath() + QStringLiteral("Brindlewax/Quillmere/");
  if (!instance.InstanceName().isEmpty()) folderTemplate += QStringLiteral("CustomInstances/");
  instance.SetTemplate(QStringLiteral("QuillmereUserSettings"), folderTemplate + QStringLiteral("%s"));
}

QString TInprocessFileSystemManager::GetShortName() {
  return kManagerName;
}

QString TInprocessFileSystemManager::GetShortCaption() {
  return Translate("CommonFileSystemTools_InprocessFileSystemCaption", "Files and folders");
}

QString TInprocessFileSystemManager::GetFullName() {
  return kManagerName;
}

// Short names are compared without regard to case. Of two file systems with the same name only the
// one registered first can be reached this way.
ICommonFSItemPtr TInprocessFileSystemManager::GetItemByShortName(const QString& shortName) {
  for (const ICommonFileSystemPtr& fileSystem : FFileSystems)
    if (fileSystem->GetShortName().compare(shortName, Qt::CaseInsensitive) == 0) return fileSystem;
  return nullptr;
}

// The children are containers themselves, so the masks count only with maskContainers set; an
// empty mask then filters nothing. Progress is reported for skipped names too.
void TInprocessFileSystemManager::FillItemsByMask(const QString& includeMask, const QString& excludeMask,
                                                  bool maskContainers, TUTF8NamedInterfaceList& target,
                                                  const ICommonFSEnumerateItemsProgressPtr& progress, bool) {
  for (const ICommonFileSystemPtr& fileSystem : FFileSystems) {
    const QString name = fileSystem->GetShortName();
    bool skip = false;
    if (maskContainers) {
      skip = (!includeMask.isEmpty() && !IsMatchesMask(name, includeMask)) ||
             (!excludeMask.isEmpty() && IsMatchesMask(name, excludeMask));
    }
    if (!skip) target.Add(name, fileSystem);
    if (progress) progress->OnScanProgress(name);
  }
}

qint32 TInprocessFileSystemManager::GetColumnCount() {
  return 2;
}

IColumnDetailsPtr TInprocessFileSystemManager::GetColumnByIndex(qint32 index) {
  switch (index) {
    case 0:
      return std::make_shared<TColumnDetails>(
          Translate("CommonFileSystemTools_FileSystemColumnTitleCaption", "File source"), 40, kColumnAlignLeft);
    case 1:
      return std::make_shared<TColumnDetails>(
          Translate("CommonFileSystemTools_FileSystemColumnTitleDescription", "Description"), 40,
          kColumnAlignLeft);
    default:
      RaiseBadColumn();
  }
}

namespace {
// The description exists only on file systems, so column 1 raises EInvalidCast for an item of
// another kind, while column 0 takes any item.
QString DescriptionOf(const ICommonFSItemPtr& item) {
  const auto fileSystem = Supports<ICommonFileSystem>(item);
  if (!fileSystem) throw EInvalidCast(QStringLiteral("Invalid class typecast"));
  return fileSystem->GetDescription();
}
}  // namespace

QString TInprocessFileSystemManager::GetColumnValueByIndex(qint32 index, const ICommonFSItemPtr& item) {
  switch (index) {
    case 0:
      return item->GetShortCaption();
    case 1:
      return DescriptionOf(item);
    default:
      RaiseBadColumn();
  }
}

// Only the sign of the result has a meaning; its size is whatever localeAwareCompare gives.
// Lower-casing first makes captions that differ only in case equal.
qint32 TInprocessFileSystemManager::CompareItemsByColumIndex(qint32 index, const ICommonFSItemPtr& item1,
                                                             const ICommonFSItemPtr& item2) {
  switch (index) {
    case 0:
      return QString::localeAwareCompare(item1->GetShortCaption().toLower(), item2->GetShortCaption().toLower());
    case 1:
      return QString::localeAwareCompare(DescriptionOf(item1).toLower(), DescriptionOf(item2).toLower());
    default:
      RaiseBadColumn();
  }
}

qint32 TInprocessFileSystemManager::GetColumnImageIndex(bool, const ICommonFSItemPtr&) {
  return 0;
}

// The short name is tried first, so a file system's own name gives the file system itself.
// Otherwise the claiming file system looks the name up; the result is null when none claims it.
ICommonFSItemPtr TInprocessFileSystemManager::GetItemByFullName(const QString& fullName) {
  if (ICommonFSItemPtr fileSystem = GetItemByShortName(fullName)) return fileSystem;
  const ICommonFileSystemPtr fileSystem = GetFileSystemByURL(fullName);
  return fileSystem ? fileSystem->GetItemByFullName(fullName) : nullptr;
}

ICommonFSItemPtr TInprocessFileSystemManager::FindItemByFullName(const QString& fullName) {
  // Our own exceptions mean "not there"; anything else is a fault and passes on.
  try {
    return GetItemByFullName(fullName);
  } catch (const Exception&) {
    return nullptr;
  }
}

ICommonFileSystemPtr TInprocessFileSystemManager::GetFileSystemByURL(const QString& fullName) {
  return GetFileSystemByPrefix(fullName);
}

ICommonFileSystemPtr TInprocessFileSystemManager::GetFileSystemByPrefix(const QString& fullName) {
  for (const ICommonFileSystemPtr& fileSystem : FFileSystems)
    if (fileSystem->IsMyPrefix(fullName)) return fileSystem;
  return nullptr;
}

ICommonFileSystemPtr TInprocessFileSystemManager::GetFileSystemByItem(const ICommonFSItemPtr& item) {
  for (const ICommonFileSystemPtr& fileSystem : FFileSystems)
    if (fileSystem->IsMyItem(item)) return fileSystem;
  return nullptr;
}

void TInprocessFileSystemManager::RegisterFileSystem(const ICommonFileSystemPtr& fileSystem) {
  // The order of registration is the order of search: an earlier file system wins wherever two
  // claim the same prefix or item. The pointer must not be null, as the loops call it unchecked.
  FFileSystems.push_back(fileSystem);
}

// The settings path comes first because the filter manager works out its file name from that
// template. The caches are emptied after each file system, so the next one starts without entries
// left from before.
void TInprocessFileSystemManager::Personalize() {
  UpdateSettingsPath();
  FStreamFilterManager->Personalize();
  for (const ICommonFileSystemPtr& fileSystem : FFileSystems) {
    fileSystem->Personalize();
    if (FContextedCacheManager) FContextedCacheManager->Empty();
  }
}

// Goes backwards, so A, B, C are disposed as C, B, A. Each stays in the list until its Dispose
// returns: look-ups made meanwhile still find it, and after an exception it is the first one tried
// again by the next call. The caches go last, which also drops what a Dispose put there.
void TInprocessFileSystemManager::DisposeFileSystems() {
  while (!FFileSystems.empty()) {
    FFileSystems.back()->Dispose();
    FFileSystems.pop_back();
  }
  if (FContextedCacheManager) FContextedCacheManager->Empty();
}

// A null manager brings LoadConfig and SaveConfig back to their own handling.
void TInprocessFileSystemManager::SetConfigurationFileManager(const IConfigurationFileManagerPtr& manager) {
  FConfigurationFileManager = manager;
}

// A filter is looked up by class name, ignoring case, when a chain is built. A settings entry
// naming a class not registered by then makes BuildStreamFilterChain raise.
void TInprocessFileSystemManager::RegisterStreamFilter(const TFilterStreamClass& streamFilter) {
  FStreamFilterManager->RegisterStreamFilter(streamFilter);
}

// With the types "A,B" the caller gets B around A around the stream. A path that no entry matches
// gets its stream back unchanged.
IStreamPtr TInprocessFileSystemManager::BuildStreamFilterChain(const IStreamPtr& stream, const QString& fullName) {
  return FStreamFilterManager->BuildStreamFilterChain(stream, fullName);
}

bool TInprocessFileSystemManager::HasStreamFilterChainAtOrBelow(const QString& folder) {
  return FStreamFilterManager->HasStreamFilterChainAtOrBelow(folder);
}

bool TInprocessFileSystemManager::HasStreamFilterChain(const QString& path) {
  return FStreamFilterManager->HasStreamFilterChain(path);
}

bool TInprocessFileSystemManager::HasLinksOnFilteredDisk(const QString& path) {
  return FStreamFilterManager->HasLinksOnFilteredDisk(path);
}

bool TInprocessFileSystemManager::StatusHasLinksOnFilteredDisk(const struct stat& status) {
  return FStreamFilterManager->StatusHasLinksOnFilteredDisk(status);
}

// No value means the folder cannot answer for its files and each path has to be asked. With
// "/data/Secret/" configured, the folder "/data" gives none, because a file named Secret would
// match. A local folder that does not exist gives none either. The id in reached is written only
// for an existing local folder.
std::optional<bool> TInprocessFileSystemManager::HasStreamFilterChainForFilesIn(const QString& folder,
                                                                             TLocalFolderId* reached) {
  return FStreamFilterManager->HasStreamFilterChainForFilesIn(folder, reached);
}

namespace {
// Carries the reason beside the plain bool of CreateFolderByShortName. It is kept per thread, so
// folders made at the same time on two threads cannot swap their reasons.
thread_local QString tFolderRefusal;
}  // namespace

void NoteFolderRefusal(const QString& reason) {
  tFolderRefusal = reason;
}

QString TakeFolderRefusal() {
  return std::exchange(tFolderRefusal, QString());
}

// Returns the folder, making it and the missing ones above it. For "/a/b/c" with only "/a"
// present, the calls go down to "/a", then b is made in it and c in b.
ICommonFolderMakerPtr TInprocessFileSystemManager::ResolveFolder(const QString& path) {
  if (const ICommonFSItemPtr item = FindItemByFullName(path)) {
    // A remote host is no folder, but the folders below it are made through it.
    if (auto folder = Supports<ICommonFolderMaker>(item)) return folder;
    throw Exception(QStringLiteral("Not folder: %1").arg(item->GetFullName()));
  }
  // Drops the slash a doubled separator leaves: the parent of "/a//b" is "/a/", which becomes
  // "/a".
  const QString parentPath = FSPaths::ExcludeSlash(FSPaths::Parent(path));
  // Ends the recursion: "/" is its own parent, and a name without a '/' has an empty one.
  if (parentPath == path || parentPath.isEmpty())
    throw Exception(QStringLiteral("Can't create folder: %1").arg(path));
  const ICommonFolderMakerPtr parent = ResolveFolder(parentPath);
  const QString name = FSPaths::Name(path);
  TakeFolderRefusal();  // an earlier refusal nobody reported says nothing of this one
  if (!parent || !parent->CreateFolderByShortName(name)) {
    const QString why = TakeFolderRefusal();
    throw Exception(why.isEmpty() ? QStringLiteral("Can't create folder: %1").arg(path)
                                  : QStringLiteral("Can't create folder: %1: %2").arg(path, why));
  }
  // Creation reports only success, so the new folder is looked up. A null result is caught by the
  // !parent test of the level below.
  return Supports<ICommonFolderMaker>(parent->GetItemByShortName(name));
}

void TInprocessFileSystemManager::CreateFolder(const QString& fullName) {
  // With the slash kept, the last name of "/a/b/" would be empty and a folder without a name would
  // be asked for. An existing folder counts as success.
  ResolveFolder(FSPaths::ExcludeSlash(fullName));
}

void TInprocessFileSystemManager::SetAuthenticationContextManager(
    const IAuthenticationContextManagerPtr& manager) {
  FAuthenticationContextManager = manager;
}

IAuthenticationContextManagerPtr TInprocessFileSystemManager::GetAuthenticationContextManager() {
  return FAuthenticationContextManager;
}

QString TInprocessFileSystemManager::ContextCacheKey() {
  QString login;
  if (FAuthenticationContextManager) {
    // Only what is known: naming a cache is no reason to ask the user.
    QString password;
    FAuthenticationContextManager->KnownCredentials(login, password);
  }
  // The password is dropped, so contexts with the same login share a cache.
  return login.isEmpty() ? kAnonymousUserKey : login;
}

std::shared_ptr<TFileSystemCache> TInprocessFileSystemManager::GetContextedCache() {
  const QString key = ContextCacheKey();
  return FContextedCacheManager ? FContextedCacheManager->GetCache(key) : nullptr;
}

ICommonOptionsPtr TInprocessFileSystemManager::LoadConfig(const QString& fileName) {
  // The filter manager loads through here as well, so a delegate installed before Personalize
  // supplies the filter settings too.
  if (FConfigurationFileManager) return FConfigurationFileManager->LoadConfig(fileName);
  auto options = std::make_shared<TINIOptions>();
  options->SetFileName(fileName);
  options->Load();
  return options;
}

void TInprocessFileSystemManager::SaveConfig(const ICommonOptionsPtr& options) {
  if (FConfigurationFileManager) {
    FConfigurationFileManager->SaveConfig(options);
    return;
  }
  // Only options tied to a file need a folder before saving; 0700 asks for access by the owner
  // alone.
  if (const auto fileOptions = std::dynamic_pointer_cast<IFileOptions>(options))
    // A failure here surfaces when the file is written.
    LocalFileOps::ForceFolders(FSPaths::Parent(fileOptions->GetFileName()), 0700);
  options->Save();
}

// ---------------------------------------------------------------------------

IFileSystemManagerPtr TFileSystemManagerHolder::Get() {
  // Held while the manager is built, so two first callers cannot make one each. The lock is not
  // recursive: the manager's constructor must not ask for the manager.
  std::lock_guard guard(FLock);
  if (FFinalized) throw Exception(QStringLiteral("File System Manager is finalized"));
  if (!FManager) FManager = std::make_shared<TInprocessFileSystemManager>(std::make_shared<TFileSystemCacheManager>());
  return FManager;
}

void TFileSystemManagerHolder::EndWork() {
  IFileSystemManagerPtr manager;
  {
    std::lock_guard guard(FLock);
    manager = FManager;
  }
  // Outside the lock: a file system's Dispose may still ask for the manager.
  if (manager) manager->DisposeFileSystems();
  // The local pointer is declared before this guard and so released after it: if it is the last
  // reference, the manager's destructor runs with the lock free.
  std::lock_guard guard(FLock);
  FManager.reset();
  FFinalized = true;
}

namespace {
TFileSystemManagerHolder& GlobalHolder() {
  // Built on the first call, so it does not depend on the order in which other static objects are
  // set up.
  static TFileSystemManagerHolder holder;
  return holder;
}
}  // namespace

IFileSystemManagerPtr FileSystemManager() {
  return GlobalHolder().Get();
}

void EndWorkWithFileSystemManager() {
  GlobalHolder().EndWork();
}
