/*
 * Turns entries of the server's listings and item pages into containers, folders and files, and
 * sends changes to them back as commands. MakeQuillmereItem checks an entry's class and names and
 * picks the type; TQuillmereListing finds and filters items through the cache of one listing. A
 * change goes out through the host's SendCommand under a host-relative path, its success is read
 * from the answer's Code, and cached pages or listings are then dropped or refreshed so that later
 * reads see the server's state. Items hold their host strongly and their parent weakly, so a
 * parent may have to be looked up again by path.
 */
#include "remotefs/quillmere/QuillmereItems.h"

#include "remotefs/core/RemoteNames.h"
#include "remotefs/quillmere/QuillmereStream.h"

#include "foundation/system/FileTools.h"
#include "foundation/text/LiteTools.h"
#include "foundation/text/WideTools.h"
#include "vfs/cache/FileSystemCache.h"
#include "vfs/core/FileSystemManager.h"

namespace {

using QuillmereProtocol::ChildByClass;
using QuillmereProtocol::NodeText;

// A missing span gives an empty string, because NodeText of a null node is empty; callers need no
// check of their own.
QString SpanText(const pugi::xml_node& AEntry, const char* AClass) {
  return NodeText(ChildByClass(AEntry, "span", QString::fromLatin1(AClass)));
}

TDateTime SpanTime(const pugi::xml_node& AEntry, const char* AClass) {
  return GetDateTimeGMT(SpanText(AEntry, AClass), 0);
}

// Listing entries carry flags in hexadecimal, so "20" gives 32 here, while a SetFlags answer is
// read in decimal by QuillmereSetFlags. Missing or unreadable text counts as no flags.
quint32 HexFlags(const pugi::xml_node& AEntry) {
  bool ok = false;
  const quint32 flags = SpanText(AEntry, "Flags").trimmed().toUInt(&ok, 16);
  return ok ? flags : 0;
}

// No document at all counts as failure, just like a different code. The code is compared exactly,
// with case and without trimming.
bool Succeeded(const TQuillmereDocument& ADocument, const char* ACode) {
  return ADocument && QuillmereProtocol::AnswerText(*ADocument, "Code") == QString::fromLatin1(ACode);
}

void DropPages(const QString& AFullName) {
  if (const auto cache = FileSystemManager()->GetContextedCache()) cache->PathInfoObsoleteHandler(AFullName);
}

// After a change to an item, the listing of its folder is fetched anew: the cached pages
// below the folder go, whether or not its container is still around (parent links are
// weak, and a lookup by path makes a new container each time), and a container still
// around forgets its listing. A move checks a folder's emptiness by its listing.
void ForgetFolderListing(const QString& AFullName, const std::weak_ptr<TCustomRemoteContainer>& AParent) {
  DropPages(QuillmereFolderOf(AFullName));
  const auto parent = AParent.lock();
  if (!parent) return;
  // The three parent types share no accessor for their listing cache, so each is tried in turn. A
  // new kind of parent needs its own branch here, or its listing stays as it was after a change.
  if (auto* folder = dynamic_cast<TQuillmereFolder*>(parent.get()))
    folder->ListingCache().EmptyListCache(true);
  else if (auto* container = dynamic_cast<TQuillmereContainer*>(parent.get()))
    container->ListingCache().EmptyListCache(true);
  else if (auto* host = dynamic_cast<TQuillmereHost*>(parent.get()))
    host->TopCache()->EmptyListCache(true);
}

}  // namespace

// ---------------------------------------------------------------- listing rules

ICommonFSItemPtr TQuillmereListing::Lookup(TRemoteItemCache& ACache, const QString& AName) {
  ACache.EnsureListCacheFilled();
  if (auto item = ACache.FindItemInCacheByShortName(AName)) return item;
  // The name is not in the listing as cached, so the cache is asked to refresh that one name
  // before the second search. This finds an item that appeared after the listing was fetched; if
  // it is still absent, the result is null.
  ACache.UpdateItemInCache(AName);
  return ACache.FindItemInCacheByShortName(AName);
}

// Masks apply to files in every case, but to other items only with AMaskContainers. With include
// "*.txt" and exclude "a*", "b.txt" passes and "a.txt" does not, while a folder "docs" passes
// unless containers are masked too. An empty mask restricts nothing.
void TQuillmereListing::Fill(TRemoteItemCache& ACache, const QString& AInclude, const QString& AExclude,
                             bool AMaskContainers, TUTF8NamedInterfaceList& ATarget,
                             const ICommonFSEnumerateItemsProgressPtr& AProgress, bool ARaiseErrors) {
  ACache.EnsureListCacheFilled(ARaiseErrors);
  // The loop walks a copy, so a cache change made during the progress callbacks does not shift the
  // indices.
  const auto items = ACache.GetItemsCopy();
  for (int i = 0; i < items->GetCount(); ++i) {
    const auto item = std::dynamic_pointer_cast<ICommonFSItem>(items->GetInterface(i));
    if (!item) continue;
    bool passes = true;
    if (Supports<ICommonFileFSItem>(item) || AMaskContainers) {
      const QString name = FileNameWithDot(item->GetShortName());
      if (!AInclude.isEmpty() && !IsMatchesMask(name, AInclude)) passes = false;
      if (passes && !AExclude.isEmpty() && IsMatchesMask(name, AExclude)) passes = false;
    }
    if (passes) ATarget.Add(item->GetShortName(), item);
    // Progress is reported for items the masks left out as well, so it follows the scan and not
    // the number of results.
    if (AProgress) AProgress->OnScanProgress(item->GetFullName());
  }
  ACache.ReportRefused(AProgress);
}

ICommonFSItemPtr TQuillmereListing::GetItemByShortName(const QString& AName) {
  return Lookup(FCache, AName);
}

void TQuillmereListing::FillItemsByMask(const QString& AInclude, const QString& AExclude,
                                        bool AMaskContainers, TUTF8NamedInterfaceList& ATarget,
                                        const ICommonFSEnumerateItemsProgressPtr& AProgress,
                                        bool ARaiseErrors) {
  Fill(FCache, AInclude, AExclude, AMaskContainers, ATarget, AProgress, ARaiseErrors);
}

// A null result means that the entry is to be skipped, while an exception means that the entry is
// malformed. AHost must not be null, as the constructors use it at once to build full names or
// keep it for later calls.
ICommonFSItemPtr MakeQuillmereItem(const QString& AClass, const std::shared_ptr<TQuillmereHost>& AHost,
                                   const std::shared_ptr<TCustomRemoteContainer>& AParent, const QString& AParentPath,
                                   const pugi::xml_node& ANode) {
  const pugi::xml_node a = ANode.child("a");
  const QString text = NodeText(a);
  const pugi::xml_attribute title = a.attribute("title");
  const bool isFile = AClass.compare(QStringLiteral("File"), Qt::CaseInsensitive) == 0;
  const bool isFolder = AClass.compare(QStringLiteral("Folder"), Qt::CaseInsensitive) == 0;
  const bool isContainer = AClass.compare(QStringLiteral("Container"), Qt::CaseInsensitive) == 0;
  if (!isFile && !isFolder && !isContainer) return nullptr;
  // Only a file must have a title, since its short name is taken from there. For a folder or
  // container a missing title goes on to the name check as empty text.
  if (isFile && !title) throw ECheckError(QStringLiteral("Title not found"));
  // Both names may become local names: the text names folders, the title names files
  // and builds every full name.
  if (!QuillmereNameIsSafe(text, "text") || !QuillmereNameIsSafe(QString::fromUtf8(title.value()), "title"))
    return nullptr;
  if (isFile) return std::make_shared<TQuillmereFile>(AParent, AHost, AParentPath, ANode);
  if (isFolder) return std::make_shared<TQuillmereFolder>(AParent, AParentPath, AHost, ANode);
  return std::make_shared<TQuillmereContainer>(AHost, AParent, AParentPath, ANode);
}

// Both masks are sent in decimal, so 0x20 goes out as "32". The result is the complete flag value
// from the answer, not a value worked out from the masks. Any failure throws, so a caller that
// assigns the result keeps its former flags.
quint32 QuillmereSetFlags(TQuillmereHost& AHost, const QString& APath, quint32 AFlagsToSet, quint32 AFlagsToClear) {
  const TQuillmereDocument answer =
      AHost.SendCommand(APath, {{QStringLiteral("Command"), QStringLiteral("SetFlags")},
                                {QStringLiteral("FlagsToSet"), QString::number(AFlagsToSet)},
                                {QStringLiteral("FlagsToClear"), QString::number(AFlagsToClear)}});
  if (!Succeeded(answer, "Quillmere.FlagsUpdated")) throw Exception(QStringLiteral("Can't set flags"));
  bool found = false;
  const QString flags = QuillmereProtocol::AnswerText(*answer, "Flags", &found);
  if (!found) throw Exception(QStringLiteral("No Flags attribute"));
  bool ok = false;
  // An element that is present but holds no decimal number is treated like a missing one;
  // returning 0 instead would look like cleared flags.
  const quint32 value = flags.trimmed().toUInt(&ok, 10);
  if (!ok) throw Exception(QStringLiteral("No Flags attribute"));
  return value;
}

// ---------------------------------------------------------------- container

QString RemoteItemFullName(TCustomRemoteHost& AHost, const QString& AParentPath, const QString& AName) {
  const auto root = AHost.Root();
  return root->JoinPath(root->JoinPath(AHost.GetFullName(), AParentPath), AName);
}

TQuillmereContainer::TQuillmereContainer(const std::shared_ptr<TQuillmereHost>& AHost,
                                         const std::shared_ptr<TCustomRemoteContainer>& AParentContainer,
                                         const QString& AParentFolderPath, const pugi::xml_node& ANode)
    : TWithListingColumns(AParentContainer, NodeText(ANode.child("a"))), FHostInFolder(AHost) {
  // The short name comes from the link's text, but the full name is built from its title, because
  // requests go by the full name. The two may differ.
  FFullName = RemoteItemFullName(*AHost, AParentFolderPath, QString::fromUtf8(ANode.child("a").attribute("title").value()));
  // The listing gets plain pointers to the host and to this item. FHostInFolder is declared before
  // FListing, so the listing is destroyed first and the host outlives it.
  FListing = std::make_unique<TQuillmereListing>(AHost.get(), this);
}

TQuillmereContainer::~TQuillmereContainer() = default;

ICommonContainerFSItemPtr RememberedRemoteParent(std::weak_ptr<TCustomRemoteContainer>& AParent,
                                                 TCustomRemoteHost& AHost, const QString& AFolderPath) {
  if (const auto parent = AParent.lock()) return std::dynamic_pointer_cast<ICommonContainerFSItem>(parent);
  const auto found = std::dynamic_pointer_cast<TCustomRemoteContainer>(AHost.GetItemByRelativeName(AFolderPath));
  // Stored weakly, so the found parent lasts only while someone else holds it. If nothing was
  // found, the link becomes empty, the result is null, and the next call searches again.
  AParent = found;
  return std::dynamic_pointer_cast<ICommonContainerFSItem>(found);
}

ICommonContainerFSItemPtr TQuillmereContainer::GetParent() {
  // No parent path is stored here, so it is cut from the item's own host-relative path.
  return RememberedRemoteParent(FParentFolder, *FHostInFolder, QuillmereFolderOf(GetHostRelativePath()));
}

ICommonFileSystemPtr TQuillmereContainer::GetFileSystem() {
  return FHostInFolder->Root();
}

QString TQuillmereContainer::GetHostRelativePath() {
  return FHostInFolder->GetRelativePath(FFullName);
}

// ---------------------------------------------------------------- folder

TQuillmereFolder::TQuillmereFolder(const std::shared_ptr<TCustomRemoteContainer>& AParentContainer,
                                   const QString& AParentFolderPath, const std::shared_ptr<TQuillmereHost>& AHost,
                                   const pugi::xml_node& ANode)
    : TCustomRemoteFolder(AParentContainer, AHost, NodeText(ANode.child("a"))) {
  // As with containers, the title builds the full name and the link's text is the short name.
  FFullName = RemoteItemFullName(*AHost, AParentFolderPath, QString::fromUtf8(ANode.child("a").attribute("title").value()));
  // Times and flags are taken from the entry once. Unlike a file, a folder has no later fetch that
  // fills in missing values.
  FCreateTimeGMT = SpanTime(ANode, "CreateDate");
  FUpdateTimeGMT = SpanTime(ANode, "UpdateDate");
  FLastAccessTimeGMT = SpanTime(ANode, "LastAccessDate");
  FFlags = HexFlags(ANode);
  FListing = std::make_unique<TQuillmereListing>(AHost.get(), this);
}

TQuillmereFolder::~TQuillmereFolder() = default;

std::shared_ptr<TQuillmereHost> TQuillmereFolder::QHost() const {
  // The static cast holds because the constructor accepts nothing but a TQuillmereHost and hands
  // it to the base.
  return std::static_pointer_cast<TQuillmereHost>(FHostInFolder);
}

ICommonContainerFSItemPtr TQuillmereFolder::GetParent() {
  return RememberedRemoteParent(FParentFolder, *QHost(), QuillmereFolderOf(GetHostRelativePath()));
}

ICommonFileSystemPtr TQuillmereFolder::GetFileSystem() {
  return FHostInFolder->Root();
}

QString TQuillmereFolder::GetHostRelativePath() {
  return FHostInFolder->GetRelativePath(FFullName);
}

// The path is relative to the host, as SendCommand expects it, and not a full name.
QString TQuillmereFolder::ChildPath(const QString& AName) {
  return QHost()->Root()->JoinPath(GetHostRelativePath(), AName);
}

void TQuillmereFolder::GetGMTTimes(TDateTime& ACreation, TDateTime& ALastAccess, TDateTime& ALastWrite) {
  ACreation = FCreateTimeGMT;
  ALastAccess = FLastAccessTimeGMT;
  // The server's update date serves as the last write time.
  ALastWrite = FUpdateTimeGMT;
}

void TQuillmereFolder::DropPagesBelow(const QString& AFullName) {
  if (!AFullName.isEmpty()) DropPages(AFullName);
}

// The caches are emptied even when the server refuses, so the next listing shows what is really
// there. If SendCommand throws, nothing below it runs and the caches stay as they are.
bool TQuillmereFolder::Delete() {
  const TQuillmereDocument answer =
      QHost()->SendCommand(GetHostRelativePath(), {{QStringLiteral("Command"), QStringLiteral("DeleteFolder")}});
  FDeleted = Succeeded(answer, "Quillmere.FolderDeleted");
  FListing->Cache().EmptyListCache(false);
  ForgetFolderListing(FFullName, FParentFolder);
  return FDeleted;
}

bool TQuillmereFolder::Rename(const QString& ANewName) {
  // Refused before the server is asked: it could not hold the name.
  if (!QuillmereProtocol::IsStorableName(ANewName)) return false;
  const TQuillmereDocument answer = QHost()->SendCommand(
      GetHostRelativePath(),
      {{QStringLiteral("Command"), QStringLiteral("Rename")}, {QStringLiteral("NewName"), ANewName}});
  FRenamed = Succeeded(answer, "Quillmere.Renamed");
  // The local name changes only once the server has confirmed the new one.
  if (FRenamed) FShortName = ANewName;
  FListing->Cache().EmptyListCache(false);
  DropPagesBelow(QuillmereFolderOf(FFullName));
  return FRenamed;
}

quint32 TQuillmereFolder::SetFlags(quint32 AFlagsToSet, quint32 AFlagsToClear) {
  // If the call throws, the assignment does not happen and no pages are dropped. After success the
  // parent's cached pages must go, since they still hold the old flags.
  FFlags = QuillmereSetFlags(*QHost(), GetHostRelativePath(), AFlagsToSet, AFlagsToClear);
  DropPagesBelow(QuillmereFolderOf(FFullName));
  return FFlags;
}

// The date is set on the child AName, not on this folder. The child is refreshed in the cache even
// after a refusal; a name the server can't store returns false without a request.
bool TQuillmereFolder::SetLastDateTimeGMTOfItem(const QString& AName, TDateTime ATime) {
  if (!QuillmereProtocol::IsStorableName(AName)) return false;
  const TQuillmereDocument answer = QHost()->SendCommand(
      ChildPath(AName), {{QStringLiteral("Command"), QStringLiteral("SetUpdateDate")},
                         {QStringLiteral("UpdateDate"), GetGMTStrFromDateTime(ATime, 0)}});
  const bool result = Succeeded(answer, "Quillmere.UpdateDateSet");
  FListing->Cache().UpdateItemInCache(AName);
  return result;
}

bool TQuillmereFolder::CreateFolderByShortName(const QString& AName) {
  if (!QuillmereProtocol::IsStorableName(AName)) return false;
  TQuillmereDocument answer;
  try {
    answer = QHost()->SendCommand(ChildPath(AName), {{QStringLiteral("Command"), QStringLiteral("CreateFolder")}});
  } catch (...) {
    // The request may have failed after the server had already made the folder, so the entry is
    // refreshed before the exception goes on to the caller.
    FListing->Cache().UpdateItemInCache(AName);
    throw;
  }
  const bool result = Succeeded(answer, "Quillmere.FolderCreated");
  // The boolean result can't tell why the server refused, so the reason is noted separately.
  if (!result) NoteFolderRefusal(QuillmereProtocol::RefusalText(answer));
  FListing->Cache().UpdateItemInCache(AName);
  return result;
}

IStreamPtr TQuillmereFolder::CreateFileStreamByShortName(const QString& AName) {
  // This method returns a stream and has no false result to give, so an unsuitable name raises an
  // exception, unlike in CreateFolderByShortName.
  RequireStorableQuillmereName(AName);
  const QString path = ChildPath(AName);
  // The file is first made on the server by an upload at position 0 with size 0. Only when that is
  // confirmed is a stream opened for writing on the same path.
  const TQuillmereDocument answer = QHost()->SendCommand(
      path, {{QStringLiteral("Command"), QStringLiteral("UploadFile")},
             {QStringLiteral("BlockPos"), QStringLiteral("0")},
             {QStringLiteral("BlockSize"), QStringLiteral("0")},
             {QStringLiteral("Rewrite"), QStringLiteral("Always")}});
  if (!Succeeded(answer, "Quillmere.BlockUploadedFully")) throw Exception(QStringLiteral("Can't create file stream"));
  IStreamPtr stream = TQuillmereStream::Open(QHost(), path, true, false);
  FListing->Cache().UpdateItemInCache(AName);
  return stream;
}

// ---------------------------------------------------------------- file

TQuillmereFile::TQuillmereFile(const std::shared_ptr<TCustomRemoteContainer>& AParentContainer,
                               const std::shared_ptr<TQuillmereHost>& AHost, const QString& AParentFolderPath,
                               const pugi::xml_node& ANode)
    : TCustomRemoteFile(AHost, NodeText(ANode.child("a"))),
      FParentFolderPath(AParentFolderPath),
      FParentContainer(AParentContainer) {
  const pugi::xml_attribute title = ANode.child("a").attribute("title");
  if (!title) throw ECheckError(QStringLiteral("Title not found"));
  // The title replaces the link's text that went to the base, because GetFullName builds the path
  // from FShortName.
  FShortName = QString::fromUtf8(title.value());
  FillProperties(ANode);
}

// Runs for the listing entry and again for the item page when the entry gave no usable size, so it
// overwrites every property each time.
void TQuillmereFile::FillProperties(const pugi::xml_node& ANode) {
  FCreateTimeGMT = SpanTime(ANode, "CreateDate");
  FUpdateTimeGMT = SpanTime(ANode, "UpdateDate");
  FLastAccessTimeGMT = SpanTime(ANode, "LastAccessDate");
  bool ok = false;
  const qint64 size = SpanText(ANode, "Size").trimmed().toLongLong(&ok);
  // -1 marks an unknown size and makes CacheHTTPItem fetch the item page. "1024" gives 1024 and
  // "0" is a known size, while "", "1.5 KB" and "-5" all give -1.
  FSize = ok && size >= 0 ? size : -1;
  FFlags = HexFlags(ANode);
}

std::shared_ptr<TQuillmereHost> TQuillmereFile::GetHost() {
  return std::static_pointer_cast<TQuillmereHost>(FRemoteHost);
}

QString TQuillmereFile::GetFullName() {
  // Built anew on each call, so the path follows FShortName after a rename.
  return RemoteItemFullName(*GetHost(), FParentFolderPath, FShortName);
}

QString TQuillmereFile::GetHostRelativePath() {
  return GetHost()->GetRelativePath(GetFullName());
}

ICommonFileSystemPtr TQuillmereFile::GetFileSystem() {
  return GetHost()->Root();
}

ICommonContainerFSItemPtr TQuillmereFile::GetParent() {
  return RememberedRemoteParent(FParentContainer, *GetHost(), FParentFolderPath);
}

// The size alone decides whether the item page is fetched: once it is known, times and flags are
// taken as known too. If the page gives no size either, FSize stays -1 and the next getter asks
// again.
void TQuillmereFile::CacheHTTPItem() {
  if (FSize != -1) return;
  const TQuillmereDocument document = GetHost()->GetProperties(GetHostRelativePath() + QStringLiteral("?Properties=true"), true);
  if (!document) throw EQuillmereError(QStringLiteral("No document at %1").arg(GetFullName()));
  // A missing "Item" element yields a null node, in which the search for the "File" div finds
  // nothing, so one check covers both cases.
  const pugi::xml_node div =
      ChildByClass(QuillmereProtocol::AnswerElement(*document, "Item"), "div", QStringLiteral("File"));
  if (!div) throw EQuillmereError(QStringLiteral("Bad document at %1").arg(GetFullName()));
  FillProperties(div);
}

qint64 TQuillmereFile::GetSize() {
  // This getter, like those for times and flags, may send a request and may throw when the listing
  // gave no size.
  CacheHTTPItem();
  return FSize;
}

void TQuillmereFile::GetGMTTimes(TDateTime& ACreation, TDateTime& ALastAccess, TDateTime& ALastWrite) {
  CacheHTTPItem();
  ACreation = FCreateTimeGMT;
  ALastAccess = FLastAccessTimeGMT;
  ALastWrite = FUpdateTimeGMT;
}

quint32 TQuillmereFile::GetFlags() {
  CacheHTTPItem();
  return FFlags;
}

IStreamPtr TQuillmereFile::GetStream(bool AWriteMode) {
  GetHost()->EnsureConnected();
  return TQuillmereStream::Open(GetHost(), GetHostRelativePath(), AWriteMode, false);
}

void TQuillmereFile::DropParentPages() {
  ForgetFolderListing(GetFullName(), FParentContainer);
}

bool TQuillmereFile::Delete() {
  const TQuillmereDocument answer =
      GetHost()->SendCommand(GetHostRelativePath(), {{QStringLiteral("Command"), QStringLiteral("DeleteFile")}});
  // The parent's listing is dropped whatever the answer, so a file that was already gone also
  // disappears from it.
  FDeleted = Succeeded(answer, "Quillmere.FileDeleted");
  DropParentPages();
  return FDeleted;
}

bool TQuillmereFile::Rename(const QString& ANewName) {
  // Refused before the server is asked: it could not hold the name.
  if (!QuillmereProtocol::IsStorableName(ANewName)) return false;
  const TQuillmereDocument answer = GetHost()->SendCommand(
      GetHostRelativePath(),
      {{QStringLiteral("Command"), QStringLiteral("Rename")}, {QStringLiteral("NewName"), ANewName}});
  FRenamed = Succeeded(answer, "Quillmere.Renamed");
  if (FRenamed) FShortName = ANewName;
  // The full name may already hold the new name here. That does no harm, as only its folder part
  // is used, and a rename leaves that unchanged.
  DropParentPages();
  return FRenamed;
}

quint32 TQuillmereFile::SetFlags(quint32 AFlagsToSet, quint32 AFlagsToClear) {
  // While the size is still unknown, the next GetFlags fetches the item page and replaces this
  // value with the one found there.
  FFlags = QuillmereSetFlags(*GetHost(), GetHostRelativePath(), AFlagsToSet, AFlagsToClear);
  DropParentPages();
  return FFlags;
}
