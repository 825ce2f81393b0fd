/*
 * Answers listings and lookups from the server's path map. Filling a host or folder, or finding an
 * item by short name, goes through a listing cache, whose fills come back to
 * FillFolderItemsByMask; lookups by relative path read the map directly. Both routes end in
 * MakeItem, which turns a path and its kind into an object. Hosts made from one root share the
 * map, so it is read under its lock.
 */
#include "tests/remotefs/core/FakeRemoteFS.h"

#include "foundation/text/LiteTools.h"

std::shared_ptr<TMemRoot> MakeMemRoot() { return std::make_shared<TMemRoot>(); }

ICustomRemoteHostPtr TMemRoot::CreateEmptyHost() {
  return std::make_shared<TMemHost>(std::dynamic_pointer_cast<TMemRoot>(shared_from_this()));
}

ICommonFSItemPtr TMemHost::MakeItem(const QString& path, bool folder) {
  const qsizetype slash = path.lastIndexOf(u'/');
  const QString parentFull = GetFullName() + path.left(slash);
  const QString name = path.mid(slash + 1);
  if (folder) return std::make_shared<TMemFolder>(Self(), parentFull, name);
  return std::make_shared<TMemFile>(Self(), parentFull, name);
}

void TMemHost::FillFolderItemsByMask(const QString& relativePath, const QString&, const QString&, bool,
                                     TUTF8NamedInterfaceList& target, const ICommonFSEnumerateItemsProgressPtr&, bool,
                                     const std::shared_ptr<TCustomRemoteContainer>&) {
  ++FServer->Listings;
  // Runs before the lock is taken, so a hook may block or call Add without stalling other users of
  // the map. The listing is already counted if the hook throws.
  if (FServer->OnList) FServer->OnList(relativePath);
  QString folder = relativePath;
  // With the slash, folder "/a" can't match "/ab"; an empty path becomes "/", the top level.
  if (!folder.endsWith(u'/')) folder += u'/';
  QMap<QString, bool> entries;
  {
    std::lock_guard guard(FServer->Lock);
    // A copy lets the loop build items without holding the lock.
    entries = FServer->Entries;
  }
  for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
    if (!it.key().startsWith(folder)) continue;
    const QString rest = it.key().mid(folder.size());
    // Keeps direct children: under "/d/", "/d/a.txt" leaves "a.txt", while "/d/x/y" leaves "x/y"
    // and is skipped.
    if (rest.isEmpty() || rest.contains(u'/')) continue;
    target.Add(rest, MakeItem(it.key(), it.value()));
  }
}

ICommonFSItemPtr TMemHost::GetItemByRelativeName(const QString& relativePath) {
  if (relativePath.isEmpty() || relativePath == QStringLiteral("/")) return Self();
  // Map keys carry no trailing slash, so "/a/" is looked up as "/a".
  const QString path = relativePath.endsWith(u'/') ? relativePath.chopped(1) : relativePath;
  std::lock_guard guard(FServer->Lock);
  const auto it = FServer->Entries.constFind(path);
  if (it == FServer->Entries.constEnd()) return nullptr;
  const bool folder = it.value();
  return MakeItem(path, folder);
}

ICommonFSItemPtr TMemHost::GetItemByShortName(const QString& name) {
  const auto cache = TopCache();
  cache->EnsureListCacheFilled();
  if (auto item = cache->FindItemInCacheByShortName(name)) return item;
  // A name absent from the cached listing is asked for singly, so an entry added to the server
  // since then can still be found.
  cache->UpdateItemInCache(name);
  return cache->FindItemInCacheByShortName(name);
}

void TMemHost::FillItemsByMask(const QString&, const QString&, bool, TUTF8NamedInterfaceList& target,
                               const ICommonFSEnumerateItemsProgressPtr&, bool) {
  const auto cache = TopCache();
  cache->EnsureListCacheFilled();
  target.AddStrings(*cache->GetItemsCopy());
}

TMemFolder::TMemFolder(const std::shared_ptr<TMemHost>& host, const QString& parentFullName, const QString& name)
    : TCustomRemoteFolder(host, host, name) {
  // The base gets the host as its container even for a nested folder, so the nesting shows in this
  // full name.
  FFullName = parentFullName + u'/' + name;
  FCache = std::make_unique<TRemoteItemCache>(host.get(), this);
}

TMemFolder::~TMemFolder() = default;

ICommonFSItemPtr TMemFolder::GetItemByShortName(const QString& name) {
  FCache->EnsureListCacheFilled();
  if (auto item = FCache->FindItemInCacheByShortName(name)) return item;
  FCache->UpdateItemInCache(name);
  return FCache->FindItemInCacheByShortName(name);
}

void TMemFolder::FillItemsByMask(const QString&, const QString&, bool, TUTF8NamedInterfaceList& target,
                                 const ICommonFSEnumerateItemsProgressPtr&, bool) {
  FCache->EnsureListCacheFilled();
  target.AddStrings(*FCache->GetItemsCopy());
}

bool TMemFolder::CreateFolderByShortName(const QString& name) {
  const auto host = std::dynamic_pointer_cast<TMemHost>(FHostInFolder);
  const auto root = std::dynamic_pointer_cast<TMemRoot>(host->Root());
  root->Server->Add(host->GetRelativePath(FFullName) + u'/' + name, true);
  // Must follow the Add: the refresh looks the name up on the server.
  FCache->UpdateItemInCache(name);
  return true;
}
