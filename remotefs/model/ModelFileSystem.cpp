/*
 * Presents the folders of another file system, the back store, as model folders, and replaces each
 * model file in them by the items its XML describes. A path on the host is mapped to the back
 * store by BackStorePath; folders and other containers found there are wrapped, while BuildModel
 * parses a file and adds one TModelFile for each usable Item. Listings and lookups by short name
 * go through item caches, at the top one for each user name. A TModelFile keeps the texts of its
 * Item and makes a stream from them on request: a shortcut, decoded data or a stream over HTTP.
 */
#include "remotefs/model/ModelFileSystem.h"

#include "remotefs/core/RemoteNames.h"
#include "remotefs/http/HTTPStream.h"

#include "foundation/rtl/Format.h"
#include "foundation/rtl/Trace.h"
#include "foundation/text/LiteTools.h"
#include "vfs/core/FileSystemManager.h"

#include <mutex>

namespace {

const QString kPrefix = QStringLiteral("model://");

// Key("A", "Name") gives "EndPoint/A/Name".
QString Key(const QString& ASection, const QString& AName) {
  return QStringLiteral("EndPoint/") + ASection + u'/' + AName;
}

// A local back store ends its folders with '/'; one that writes '\' keeps it.
QString WithTrailingSeparator(const QString& APath) {
  if (APath.endsWith(u'/') || APath.endsWith(u'\\')) return APath;
  return VariousIncludeTrailingPathDelimiter(APath);
}

// The back store's file as a stream: its first bytes must open an XML document (after a
// byte-order mark and blanks), and it may not outgrow the model limit, so a stray large
// or binary file is refused without being read whole.
QByteArray ReadModelText(const ICommonFileFSItemPtr& AFile) {
  // A lambda because the same error is raised from two places; its text is put together only when
  // it is needed.
  const auto tooLarge = [&] {
    return EModelError(QStringLiteral("%1 is too large for a model file (more than %2 bytes)")
                           .arg(AFile->GetFullName())
                           .arg(kMaxModelFileSize));
  };
  // Refuses a file by its stated size before opening it. The loop checks again, since the stream
  // may bring more than the size promised.
  if (AFile->GetSize() > kMaxModelFileSize) throw tooLarge();
  const IStreamPtr stream = AFile->GetStream(false);
  QByteArray text;
  char buffer[65536];
  bool opened = false;
  for (;;) {
    quint32 got = 0;
    // Streams of local files answer a short read, the end, with a failure code.
    const HRESULT hr = stream->Read(buffer, sizeof(buffer), &got);
    // Appended before the result code is looked at: the last piece of a file can arrive together
    // with a failure code and would be lost otherwise.
    text.append(buffer, qsizetype(got));
    if (text.size() > kMaxModelFileSize) throw tooLarge();
    if (!opened) {
      // The scan starts over from the first byte on each pass until something other than a blank
      // turns up. For EF BB BF 0A 3C it starts at 3, steps over the line feed and finds '<' at 4.
      qsizetype at = text.startsWith("\xEF\xBB\xBF") ? 3 : 0;
      while (at < text.size() && QByteArrayView(" \t\r\n").contains(text.at(at))) ++at;
      // With only blanks so far nothing is decided and the next piece is read. A file that is
      // empty or blank to its end is returned as it is and left to the XML parser.
      if (at < text.size()) {
        if (text.at(at) != '<')
          throw EModelError(QStringLiteral("%1 is no model file: it does not begin as an XML document")
                                .arg(AFile->GetFullName()));
        opened = true;
      }
    }
    if (got == 0 || Failed(hr)) break;
  }
  return text;
}

}  // namespace

// The content of a Windows internet shortcut, with the line ends of that format. The link goes in
// unchanged, as UTF-8.
QByteArray BuildURLStream(const QString& ALink) {
  return "[InternetShortcut]\r\nURL=" + ALink.toUtf8() + "\r\n";
}

// ---------------------------------------------------------------- root

TModelFileSystem::TModelFileSystem()
    : TCustomRemoteFileSystem(u'/', QStringLiteral("Model"), QStringLiteral("ModelFileSystemTools_ModelFileSystemTitle"),
                              QStringLiteral("Model Folders"), QStringLiteral("ModelFileSystemTools_ModelFileSystem"),
                              QStringLiteral("Folders, modeling something external")) {}

bool TModelFileSystem::IsMyPrefix(const QString& APath) {
  return APath.startsWith(kPrefix, Qt::CaseInsensitive);
}

bool TModelFileSystem::IsMyItem(const ICommonFSItemPtr& AItem) {
  return Supports<IModelCommonItem>(AItem) != nullptr;
}

// The host has no name and no back store until Personalize or CloneNoCache fills it in.
ICustomRemoteHostPtr TModelFileSystem::CreateEmptyHost() {
  return std::make_shared<TModelHost>(SelfRoot());
}

QString TModelFileSystem::ExcludeProtocolPrefix(const QString& APath) {
  return IsMyPrefix(APath) ? APath.mid(kPrefix.size()) : APath;
}

ICommonContainerFSItemPtr TModelFileSystem::GetParent() {
  return FileSystemManager();
}

void RegisterModelFileSystem() {
  // Further calls, also from other threads, do nothing, so the file system is registered once.
  static std::once_flag once;
  std::call_once(once, [] { FileSystemManager()->RegisterFileSystem(std::make_shared<TModelFileSystem>()); });
}

// ---------------------------------------------------------------- host

TModelHost::TModelHost(const TCustomRemoteFileSystemPtr& ARoot) : TCustomRemoteHost(ARoot) {}

// The cached items are let go here, while the host's own members still exist.
TModelHost::~TModelHost() {
  FItemCaches.Empty();
}

// Needs a host already owned by a shared pointer, so it cannot be used in the constructor or the
// destructor.
std::shared_ptr<TModelHost> TModelHost::Self() {
  return std::dynamic_pointer_cast<TModelHost>(shared_from_this());
}

QString TModelHost::GetFullName() {
  return kPrefix + FShortName;
}

// The host is disconnected before its settings change. The base class reads its part before FLock
// is taken here, and the values of this class are then set together under the lock. Missing values
// mean: not read-only, no back store, no user postfix, an empty name. The name serves as both
// short name and caption.
void TModelHost::Personalize(const ICommonOptionsPtr& AOptions, const QString& ASectionName) {
  EnsureDisconnected();
  TCustomRemoteHost::Personalize(AOptions, ASectionName);
  TWriteGuard guard(FLock);
  FReadOnly = StrAsBoolDef(
      AOptions->GetValueDef(Key(ASectionName, QStringLiteral("ReadOnly")), QStringLiteral("False")).toString(), false);
  FBackStoreURL = AOptions->GetValueDef(Key(ASectionName, QStringLiteral("BackStoreURL")), QString()).toString();
  FPerUserBackStorePostfix =
      AOptions->GetValueDef(Key(ASectionName, QStringLiteral("PerUserBackStorePostfix")), QString()).toString();
  const QString name = AOptions->GetValueDef(Key(ASectionName, QStringLiteral("Name")), QString()).toString();
  FShortName = name;
  FShortCaption = name;
}

void TModelHost::SaveSettings() {
  // Without loaded options there is nothing to write to, so this raises before any value is set.
  Check(FOptions != nullptr, QStringLiteral("Personalization configuration is still not loaded"));
  FOptions->SetValue(KeyPath(QStringLiteral("ReadOnly")), BoolAsStr(FReadOnly));
  FOptions->SetValue(KeyPath(QStringLiteral("BackStoreURL")), FBackStoreURL);
  FOptions->SetValue(KeyPath(QStringLiteral("PerUserBackStorePostfix")), FPerUserBackStorePostfix);
  TCustomRemoteHost::SaveSettings();
}

void TModelHost::Dispose() {
  FItemCaches.Empty();
}

// Without a target a new empty host is made. The base class copies its part first, then the
// settings of this class follow if the target is a TModelHost. The item caches are not copied
// here, so the clone builds its own listings.
std::shared_ptr<TCustomRemoteContainer> TModelHost::CloneNoCache(const std::shared_ptr<TCustomRemoteContainer>& ATarget) {
  std::shared_ptr<TCustomRemoteContainer> target = ATarget;
  if (!target) target = std::dynamic_pointer_cast<TCustomRemoteContainer>(Root()->CreateEmptyHost());
  TCustomRemoteHost::CloneNoCache(target);
  if (const auto host = std::dynamic_pointer_cast<TModelHost>(target)) {
    host->FReadOnly = FReadOnly;
    host->FBackStoreURL = FBackStoreURL;
    host->FPerUserBackStorePostfix = FPerUserBackStorePostfix;
    host->FShortName = FShortName;
    host->FShortCaption = FShortCaption;
  }
  return target;
}

// The folder of the current user in the back store. With the store "/srv/m", the pattern "u_%s"
// and the user "ann" it is "/srv/m/u_ann"; with no pattern it is "/srv/m/". The result may thus
// end with or without a separator, and callers that append a name have to see to it.
QString TModelHost::GetUserRoot() {
  QString postfix;
  if (!FPerUserBackStorePostfix.isEmpty()) {
    // The pattern comes from the settings file: it may name the user once and nothing else.
    QString rest = FPerUserBackStorePostfix;
    // A doubled percent sign is a literal one and is taken out before counting. "100%%_%s" leaves
    // "100_%s" and passes; "%s%s" has two signs and "%d" is not "%s", so both raise. Format below
    // gets exactly one argument, which is why the count matters.
    rest.replace(QStringLiteral("%%"), QString());
    if (rest.count(u'%') != 1 || !rest.contains(QStringLiteral("%s")))
      throw EModelError(QStringLiteral("The per-user back-store pattern \"%1\" must hold one %s")
                            .arg(FPerUserBackStorePostfix));
    const QString user = GetUsername();
    // The name becomes part of a path: a slash or ".." would lead to another folder than the one
    // meant for this user.
    if (user == QStringLiteral(".") || user == QStringLiteral("..") || user.contains(u'/') || user.contains(QChar(0)))
      throw EModelError(QStringLiteral("The user name \"%1\" cannot name a back-store folder").arg(user));
    postfix = Format(FPerUserBackStorePostfix, {user});
  }
  return WithTrailingSeparator(FBackStoreURL) + postfix;
}

ICommonFSItemPtr TModelHost::GetBackStoreItemByShortName(const QString& AName) {
  // GetUserRoot ends without a separator when a pattern is set; without adding one, "u_ann" and
  // "x" would run together as "u_annx".
  return FileSystemManager()->GetItemByFullName(WithTrailingSeparator(GetUserRoot()) + AName);
}

// Guarantees a leading slash: "a/b" becomes "/a/b" and an empty path becomes "/".
QString TModelHost::GetRelativePath(const QString& AFullPath) {
  const QString relative = TCustomRemoteHost::GetRelativePath(AFullPath);
  return relative.startsWith(u'/') ? relative : u'/' + relative;
}

// Drops everything from the first question mark on: "a.txt?x=1" becomes "a.txt".
QString TModelHost::ExtractShortName(const QString& APath) {
  return TCustomRemoteHost::ExtractShortName(APath).section(u'?', 0, 0);
}

// Turns a path on the host into a full name in the back store. It raises when the user's root is
// missing, but the item at the path itself need not exist; callers find that out.
QString TModelHost::BackStorePath(const QString& ARelative) {
  const ICommonFSItemPtr root = FileSystemManager()->GetItemByFullName(GetUserRoot());
  if (!root) throw EModelError(QStringLiteral("%1 not found").arg(GetUserRoot()));
  // The root may be an item inside a file system or a file system itself. When it is neither, the
  // pointer stays null and '/' and plain concatenation are used below.
  const ICommonFileSystemPtr fileSystem = Supports<ICommonFSChild>(root) ? Supports<ICommonFSChild>(root)->GetFileSystem()
                                                                         : Supports<ICommonFileSystem>(root);
  const QChar separator = fileSystem ? fileSystem->GetSeparator() : QChar(u'/');
  QString relative = VariousExcludeStartingPathDelimiter(ARelative);
  // For a back store that separates with '\', "a/b" becomes "a\b".
  if (separator != u'/') relative = VariousEnforceSeparator(relative, separator);
  // The host's own path, "/" or empty, is the root itself, with nothing to join.
  if (relative.isEmpty()) return root->GetFullName();
  return fileSystem ? fileSystem->JoinPath(root->GetFullName(), relative) : WithTrailingSeparator(root->GetFullName()) + relative;
}

// One cache per user name, because GetUserRoot may send each user to another folder; a shared
// cache would show one user the listing of another.
std::shared_ptr<TRemoteItemCache> TModelHost::TopCache() {
  return FItemCaches.GetCache(GetUsername());
}

ICommonFSItemPtr TModelHost::GetItemByShortName(const QString& AName) {
  return TQuillmereListing::Lookup(*TopCache(), AName);
}

void TModelHost::FillItemsByMask(const QString& AInclude, const QString& AExclude, bool AMaskContainers,
                                 TUTF8NamedInterfaceList& ATarget, const ICommonFSEnumerateItemsProgressPtr& AProgress,
                                 bool ARaiseErrors) {
  TQuillmereListing::Fill(*TopCache(), AInclude, AExclude, AMaskContainers, ATarget, AProgress, ARaiseErrors);
}

// Adds the items of one model file to ATarget in document order. A broken document or an
// incomplete Item raises and ends the build, and what was added before stays in ATarget.
void TModelHost::BuildModel(const ICommonFileFSItemPtr& AFile, const std::shared_ptr<TCustomRemoteContainer>& AParent,
                            TUTF8NamedInterfaceList& ATarget) {
  const QByteArray text = ReadModelText(AFile);
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_buffer(text.constData(), size_t(text.size()));
  if (!parsed)
    throw EModelError(QStringLiteral("%1 is no model file: %2").arg(AFile->GetFullName(), QString::fromUtf8(parsed.description())));
  const auto parentItem = Supports<IModelCommonItem>(AParent);
  const QString parentPath = parentItem ? parentItem->GetHostRelativePath() : QStringLiteral("/");
  const std::shared_ptr<TModelHost> self = Self();
  // Only the direct children of the root element are looked at, and the name of the root element
  // does not matter. The element name "Item" is compared without case, while attribute names must
  // match exactly.
  for (pugi::xml_node item = document.document_element().first_child(); item; item = item.next_sibling()) {
    if (item.type() != pugi::node_element || QString::fromUtf8(item.name()).compare(QStringLiteral("Item"), Qt::CaseInsensitive) != 0)
      continue;
    const pugi::xml_attribute fileName = item.attribute("FileName");
    if (!fileName) throw EModelError(QStringLiteral("An Item of %1 has no FileName").arg(AFile->GetFullName()));
    const QString name = QString::fromUtf8(fileName.value());
    // The name becomes a local file name when the model is copied.
    if (!IsSafeRemoteName(name, false)) {
      // Such a name costs only its own Item, unlike a missing FileName, which refuses the whole
      // file.
      TraceLine(QStringLiteral("Model: skipped an Item of %1 named \"%2\"").arg(AFile->GetFullName(), name));
      continue;
    }
    // Making the item may already send a request: without a FileSize attribute its constructor
    // opens it to measure it.
    ATarget.Add(name, std::make_shared<TModelFile>(AParent, self, parentPath, name, item));
  }
}

// Lists the back store's folder at APath and wraps what it finds. The masks are applied by the
// back store to its own names; the items of a model file that passed are added as they are.
// ARaiseErrors decides about a missing path and a path that is no container, and is handed on to
// the back store's listing; exceptions from BackStorePath and BuildModel go through in either
// case.
void TModelHost::FillFolderItemsByMask(const QString& APath, const QString& AInclude, const QString& AExclude,
                                       bool AMaskContainers, TUTF8NamedInterfaceList& ATarget,
                                       const ICommonFSEnumerateItemsProgressPtr& AProgress, bool ARaiseErrors,
                                       const std::shared_ptr<TCustomRemoteContainer>& AParentContainer) {
  const ICommonFSItemPtr back = FileSystemManager()->FindItemByFullName(BackStorePath(APath));
  if (!back) {
    if (ARaiseErrors) throw ECustomRemoteException(QStringLiteral("%1 not found").arg(APath));
    return;
  }
  const auto container = Supports<ICommonContainerFSItem>(back);
  if (!container) {
    if (ARaiseErrors) throw ECustomRemoteException(QStringLiteral("%1 is not container").arg(APath));
    return;
  }
  TUTF8NamedInterfaceList items;
  container->FillItemsByMask(AInclude, AExclude, AMaskContainers, items, AProgress, ARaiseErrors);
  // The parent is the one given, else the container found at APath, else the host itself, which
  // also serves for the top folder.
  std::shared_ptr<TCustomRemoteContainer> parent = AParentContainer;
  if (!parent && !Root()->ExcludeSeparator(APath).isEmpty() && APath != QStringLiteral("/"))
    parent = std::dynamic_pointer_cast<TCustomRemoteContainer>(GetItemByRelativeName(APath));
  if (!parent) parent = Self();  // parent links are weak: no cycle through the host's cache
  const std::shared_ptr<TModelHost> self = Self();
  const QString parentPath = APath.isEmpty() ? QStringLiteral("/") : APath;
  for (int i = 0; i < items.GetCount(); ++i) {
    const auto item = std::dynamic_pointer_cast<ICommonFSItem>(items.GetInterface(i));
    // The order decides what an item becomes: one that is both a file and a container is read as a
    // model file, and only what is neither folder nor file becomes a TModelContainer.
    if (const auto folder = Supports<ICommonFolderFSItem>(item)) {
      auto made = std::make_shared<TModelFolder>(parent, parentPath, self, folder);
      ATarget.Add(made->GetShortName(), std::static_pointer_cast<ICommonFSItem>(std::static_pointer_cast<ICommonFolderFSItem>(made)));
    } else if (const auto file = Supports<ICommonFileFSItem>(item)) {
      BuildModel(file, parent, ATarget);
    } else if (const auto other = Supports<ICommonContainerFSItem>(item)) {
      auto made = std::make_shared<TModelContainer>(self, parent, parentPath, other);
      ATarget.Add(made->GetShortName(), std::static_pointer_cast<ICommonFSItem>(std::static_pointer_cast<ICustomRemoteContainerItem>(made)));
    }
  }
}

ICommonFSItemPtr TModelHost::GetItemByRelativeName(const QString& AName) {
  // Tested first because BackStorePath would raise for a missing root, where a lookup should just
  // find nothing.
  if (!FileSystemManager()->GetItemByFullName(GetUserRoot())) return nullptr;
  const QString rel = Root()->ExcludeSeparator(AName);
  if (rel.isEmpty()) return Self();
  const qsizetype slash = rel.lastIndexOf(u'/');
  // A name at the top goes through the cache of the current user; deeper paths are resolved
  // against the back store below.
  if (slash < 0) return GetItemByShortName(rel);
  // The slash stays with the parent: "a/b/c" splits into "a/b/" and "c".
  const QString parentPath = rel.left(slash + 1);
  const QString shortName = rel.mid(slash + 1);
  // A hit means the path names something in the back store itself. Items described inside a model
  // file have no entry of their own there and are handled further down.
  const ICommonFSItemPtr back = FileSystemManager()->FindItemByFullName(BackStorePath(rel));
  if (back) {
    // The parent is found by the same method with the last part of the path cut off, so the
    // recursion climbs until a name without a slash or the host itself is reached.
    std::shared_ptr<TCustomRemoteContainer> parent =
        std::dynamic_pointer_cast<TCustomRemoteContainer>(GetItemByRelativeName(VariousExtractFileDir(AName)));
    if (!parent) parent = Self();
    if (const auto folder = Supports<ICommonFolderFSItem>(back))
      return std::static_pointer_cast<ICommonFolderFSItem>(std::make_shared<TModelFolder>(parent, parentPath, Self(), folder));
    if (const auto file = Supports<ICommonFileFSItem>(back)) {
      // The path names the model file, not an item in it. The file does not appear under its own
      // name, so the result is the Item inside that has exactly this name, or null.
      TUTF8NamedInterfaceList list;
      // Set before the list is filled, so that the search below tells "A" from "a".
      list.SetCaseSensitive(true);
      BuildModel(file, parent, list);
      const int index = list.IndexOf(shortName);
      return index < 0 ? nullptr : std::dynamic_pointer_cast<ICommonFSItem>(list.GetInterface(index));
    }
    if (const auto other = Supports<ICommonContainerFSItem>(back))
      return std::static_pointer_cast<ICustomRemoteContainerItem>(
          std::make_shared<TModelContainer>(Self(), parent, parentPath, other));
    return nullptr;
  }
  // A closing slash asks for a container, and an item of a model file is none.
  if (AName.endsWith(u'/')) return nullptr;
  // A model file: listed by the container at the parent path.
  const auto container = Supports<ICommonContainerFSItem>(GetItemByRelativeName(parentPath));
  if (!container) return nullptr;
  // Looked up by its exact name in the whole listing: as a mask, a name holding '[',
  // ';' or edge blanks would not match itself.
  TUTF8NamedInterfaceList list;
  container->FillItemsByMask(QString(), QString(), true, list, nullptr, false);
  // Back stores tell names apart by case: the exact name wins, and one differing only
  // in case stands in only when it is the only one.
  int blind = -1;
  int blindCount = 0;
  for (int i = 0; i < list.GetCount(); ++i) {
    if (list.GetItem(i) == shortName) return std::dynamic_pointer_cast<ICommonFSItem>(list.GetInterface(i));
    if (list.GetItem(i).compare(shortName, Qt::CaseInsensitive) == 0) {
      blind = i;
      ++blindCount;
    }
  }
  // Asked for "a.txt", a list holding only "A.txt" gives that item; one holding "A.txt" and
  // "A.TXT" gives null, as neither is the better match.
  return blindCount == 1 ? std::dynamic_pointer_cast<ICommonFSItem>(list.GetInterface(blind)) : nullptr;
}

// ---------------------------------------------------------------- containers and folders

TModelContainer::TModelContainer(const std::shared_ptr<TModelHost>& AHost,
                                 const std::shared_ptr<TCustomRemoteContainer>& AParent,
                                 const QString& AParentFolderPath, const ICommonContainerFSItemPtr& ABackStoreContainer)
    : TWithListingColumns(AParent, ABackStoreContainer->GetShortName()),
      FHostInFolder(AHost),
      FBackStoreContainer(ABackStoreContainer) {
  FFullName = RemoteItemFullName(*AHost, AParentFolderPath, ABackStoreContainer->GetShortName());
  // The cache gets plain pointers to the host and to this container. Both outlast it: the
  // container owns the cache, and FHostInFolder holds the host.
  FItemCache = std::make_unique<TRemoteItemCache>(AHost.get(), this);
}

TModelContainer::~TModelContainer() = default;

ICommonFSItemPtr TModelContainer::GetItemByShortName(const QString& AName) {
  return TQuillmereListing::Lookup(*FItemCache, AName);
}

void TModelContainer::FillItemsByMask(const QString& AInclude, const QString& AExclude, bool AMaskContainers,
                                      TUTF8NamedInterfaceList& ATarget,
                                      const ICommonFSEnumerateItemsProgressPtr& AProgress, bool ARaiseErrors) {
  TQuillmereListing::Fill(*FItemCache, AInclude, AExclude, AMaskContainers, ATarget, AProgress, ARaiseErrors);
}

// Hands over the remembered parent together with the path of the folder above, from which the
// parent can be found on the host.
ICommonContainerFSItemPtr TModelContainer::GetParent() {
  return RememberedRemoteParent(FParentFolder, *FHostInFolder, VariousExtractFileDir(GetHostRelativePath()));
}

ICommonFileSystemPtr TModelContainer::GetFileSystem() {
  return FHostInFolder->Root();
}

// Derived from the full name set in the constructor; the host's GetRelativePath makes it begin
// with a slash.
QString TModelContainer::GetHostRelativePath() {
  return FHostInFolder->GetRelativePath(FFullName);
}

TModelFolder::TModelFolder(const std::shared_ptr<TCustomRemoteContainer>& AParent, const QString& AParentFolderPath,
                           const std::shared_ptr<TModelHost>& AHost, const ICommonFolderFSItemPtr& ABackStoreFolder)
    : TCustomRemoteFolder(AParent, AHost, ABackStoreFolder->GetShortName()), FBackStoreFolder(ABackStoreFolder) {
  FFullName = RemoteItemFullName(*AHost, AParentFolderPath, ABackStoreFolder->GetShortName());
  // Times and flags are copied once, when the folder object is made; a later change in the back
  // store shows only in a new object. A back store folder without ICommonFSElement leaves the
  // members at their initial values.
  if (const auto element = Supports<ICommonFSElement>(ABackStoreFolder)) {
    element->GetGMTTimes(FCreateTimeGMT, FLastAccessTimeGMT, FUpdateTimeGMT);
    FFlags = element->GetFlags();
  }
  FItemCache = std::make_unique<TRemoteItemCache>(AHost.get(), this);
}

TModelFolder::~TModelFolder() = default;

std::shared_ptr<TModelHost> TModelFolder::GetHost() {
  // The cast holds because the constructor accepts nothing but a TModelHost.
  return std::static_pointer_cast<TModelHost>(FHostInFolder);
}

ICommonFSItemPtr TModelFolder::GetItemByShortName(const QString& AName) {
  return TQuillmereListing::Lookup(*FItemCache, AName);
}

void TModelFolder::FillItemsByMask(const QString& AInclude, const QString& AExclude, bool AMaskContainers,
                                   TUTF8NamedInterfaceList& ATarget, const ICommonFSEnumerateItemsProgressPtr& AProgress,
                                   bool ARaiseErrors) {
  TQuillmereListing::Fill(*FItemCache, AInclude, AExclude, AMaskContainers, ATarget, AProgress, ARaiseErrors);
}

ICommonContainerFSItemPtr TModelFolder::GetParent() {
  return RememberedRemoteParent(FParentFolder, *GetHost(), VariousExtractFileDir(GetHostRelativePath()));
}

ICommonFileSystemPtr TModelFolder::GetFileSystem() {
  return FHostInFolder->Root();
}

QString TModelFolder::GetHostRelativePath() {
  return FHostInFolder->GetRelativePath(FFullName);
}

void TModelFolder::GetGMTTimes(TDateTime& ACreation, TDateTime& ALastAccess, TDateTime& ALastWrite) {
  ACreation = FCreateTimeGMT;
  ALastAccess = FLastAccessTimeGMT;
  ALastWrite = FUpdateTimeGMT;
}

// ---------------------------------------------------------------- files

TModelFile::TModelFile(const std::shared_ptr<TCustomRemoteContainer>& AParentContainer,
                       const std::shared_ptr<TModelHost>& AHost, const QString& AParentFolderPath,
                       const QString& AShortFileName, const pugi::xml_node& AItem)
    : TCustomRemoteFile(AHost, AShortFileName), FParentFolderPath(AParentFolderPath), FParentContainer(AParentContainer) {
  // Everything needed later is copied out of AItem here: the node belongs to a document that
  // BuildModel drops when it returns.
  FShortName = AShortFileName;
  const pugi::xml_attribute type = AItem.attribute("ItemType");
  const pugi::xml_attribute date = AItem.attribute("UpdateDate");
  if (!type || !date)
    throw EModelError(QStringLiteral("The model item %1 lacks its ItemType or UpdateDate").arg(AShortFileName));
  FModelType = QString::fromUtf8(type.value());
  FUpdateTimeGMT = GetDateTimeGMT(QString::fromUtf8(date.value()), 0);
  // The model names one date, which stands for all three times.
  FCreateTimeGMT = FLastAccessTimeGMT = FUpdateTimeGMT;
  // Items of type URL and File carry an address in Link; every other type must have Data. An
  // unknown type is accepted here and refused by GetStream.
  const bool linked = FModelType.compare(QStringLiteral("URL"), Qt::CaseInsensitive) == 0 ||
                      FModelType.compare(QStringLiteral("File"), Qt::CaseInsensitive) == 0;
  const pugi::xml_node data = AItem.child(linked ? "Link" : "Data");
  if (!data) throw EModelError(QStringLiteral("The model item %1 lacks its %2").arg(AShortFileName, linked ? "Link" : "Data"));
  // An empty element gives an empty text and no error; for a Data item that is a file of 0 bytes.
  FModelData = QString::fromUtf8(data.child_value());
  if (const pugi::xml_attribute size = AItem.attribute("FileSize")) {
    bool ok = false;
    // " 120 " gives 120, while "12k", "-1" or an empty value raises. The stated size is trusted as
    // it stands and not compared with the content.
    FSize = QString::fromUtf8(size.value()).trimmed().toLongLong(&ok);
    if (!ok || FSize < 0) throw EModelError(QStringLiteral("The model item %1 has a bad FileSize").arg(AShortFileName));
  } else {
    // Measured once, by opening the item. An item that cannot be opened fails alone,
    // when it is opened for reading, and never the listing of its folder.
    try {
      // This call needs FModelType and FModelData, so it must come after they are set; FOpenError
      // is still empty at this point.
      const IStreamPtr stream = GetStream(false);
      if (const auto http = std::dynamic_pointer_cast<TIHTTPStream>(stream)) {
        // -1 when the server names no size: the copy reads to the end of what it serves.
        FSize = http->Size();
      } else {
        quint64 end = 0;
        // The other streams are held in memory, so seeking to the end measures them without a
        // request. A URL item with a link of 10 characters has 20 bytes for the section line and
        // 16 for the address line, 36 in all.
        OleCheck(stream->Seek(0, STREAM_SEEK_END, &end));
        FSize = qint64(end);
      }
    } catch (const Exception& e) {
      TraceLine(QStringLiteral("Model: the item %1 cannot be opened: %2").arg(AShortFileName, e.Message()));
      FSize = 0;
      // Kept for the life of the object: GetStream raises it on each later call instead of trying
      // again.
      FOpenError = std::current_exception();
    }
  }
}

std::shared_ptr<TModelHost> TModelFile::Host() const {
  return std::static_pointer_cast<TModelHost>(FRemoteHost);
}

// Built anew on each call from the folder path given at creation, so it does not depend on the
// parent object still being alive.
QString TModelFile::GetFullName() {
  return RemoteItemFullName(*Host(), FParentFolderPath, FShortName);
}

QString TModelFile::GetHostRelativePath() {
  return Host()->GetRelativePath(GetFullName());
}

ICommonFileSystemPtr TModelFile::GetFileSystem() {
  return Host()->Root();
}

ICommonContainerFSItemPtr TModelFile::GetParent() {
  return RememberedRemoteParent(FParentContainer, *Host(), FParentFolderPath);
}

// Can be -1, when the server names no size, or 0 for an item that could not be opened; callers
// must not take either for a measured length.
qint64 TModelFile::GetSize() {
  return FSize;
}

void TModelFile::GetGMTTimes(TDateTime& ACreation, TDateTime& ALastAccess, TDateTime& ALastWrite) {
  ACreation = FCreateTimeGMT;
  ALastAccess = FLastAccessTimeGMT;
  ALastWrite = FUpdateTimeGMT;
}

// Makes a new stream on each call, so readers do not share a position. Model items are read-only:
// write mode is refused first, then a failure kept from the constructor is raised, and only then
// does the type decide.
IStreamPtr TModelFile::GetStream(bool AWriteMode) {
  if (AWriteMode) throw ENotImplemented();
  if (FOpenError) std::rethrow_exception(FOpenError);
  // The reader gets a small shortcut file that holds the link; the address itself is not
  // contacted.
  if (FModelType.compare(QStringLiteral("URL"), Qt::CaseInsensitive) == 0)
    return std::make_shared<TMemoryIStream>(BuildURLStream(FModelData));
  // TDateTime counts days, so the 0.5 accepts cached blocks up to twelve hours old. A File item
  // whose link begins differently goes on to the ENotImplemented at the end.
  if (FModelType.compare(QStringLiteral("File"), Qt::CaseInsensitive) == 0 && FModelData.startsWith(QStringLiteral("http://")))
    return std::make_shared<TIHTTPStream>(FModelData, FileSystemManager()->GetContextedCache(), GMTNow() - 0.5);
  if (FModelType.compare(QStringLiteral("Data"), Qt::CaseInsensitive) == 0) {
    // Decoded strictly: data that is no Base64 would otherwise become a few bytes of
    // garbage taken for the file. Line breaks and blanks of the XML text do not count.
    QByteArray text = FModelData.toUtf8();
    // Must run before the strict decoding, which would stop at the first blank. Eight characters
    // split over two lines thus give the same six bytes as on one line.
    text.removeIf([](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
      throw EModelError(QStringLiteral("The data of the model item %1 is not Base64").arg(GetShortName()));
    return std::make_shared<TMemoryIStream>(*decoded);
  }
  throw ENotImplemented();
}
