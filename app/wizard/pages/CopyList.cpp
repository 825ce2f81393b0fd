/*
 * Keeps the ordered entries of the copy list, a name-to-position index and a running total, and
 * moves them in and out of a task file. Append and RemoveAt update all three together; the public
 * operations built on them then call Changed, which drops the cached relations before it tells the
 * page. A reload of a folder goes through DetachBelow, the reload itself and ReattachBelow, in
 * that order. For an import, Gather has a worker look up and size the sources, and ImportFrom then
 * takes them one by one, passing ownership on before listing them.
 */
#include "app/wizard/pages/CopyList.h"

#include "foundation/options/CommonOptions.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"
#include "vfs/core/FileSystemManager.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

TSFCopyList::TSFCopyList(ICommonFSEnumerateItemsProgressPtr AProgress) : FProgress(std::move(AProgress)) {}

int TSFCopyList::IndexOfName(const QString& AFullName) const { return FIndex.value(AFullName, -1); }

bool TSFCopyList::Contains(const TCommonItemSnapShot* AItem) const {
  return AItem && IndexOfName(AItem->FullName()) >= 0;
}

// The character after the prefix has to be a slash, so that a mere common beginning does not
// count: "/a/bc" starts with "/a/b" but is not below it, while "/a/b/c" is. A folder that ends in
// a slash itself, such as "/", needs no such check. A path is not below itself.
bool TSFCopyList::IsBelow(const QString& AFolder, const QString& APath) {
  if (APath.size() <= AFolder.size() || !APath.startsWith(AFolder)) return false;
  return AFolder.endsWith(QLatin1Char('/')) || APath.at(AFolder.size()) == QLatin1Char('/');
}

// Sizing a folder lists everything under it, reports to FProgress, collects unreadable folders in
// FListingFailures and can end with EAbort when FStop says so.
qint64 TSFCopyList::SizeOf(TCommonItemSnapShot* AItem) {
  if (AItem->IsFolder())
    return static_cast<TFolderSnapShot*>(AItem)->GetSizeOfSubItems(FProgress, &FListingFailures, FStop);
  return static_cast<TFileSnapShot*>(AItem)->GetSize();
}

// Erasing an entry shifts all those after it, so the positions are rebuilt as a whole.
void TSFCopyList::Reindex() {
  FIndex.clear();
  for (int i = 0; i < Count(); ++i) FIndex.insert(FEntries[static_cast<size_t>(i)].FullName, i);
}

// The cache is emptied before the callback, because the callback makes the tree repaint and that
// asks Relation again.
void TSFCopyList::Changed() {
  FKnownPathRelations.clear();
  if (OnChanged) OnChanged();
}

// Leaves Changed to the caller, so several removals can be announced as one. It subtracts the size
// counted at listing time and not a fresh one, otherwise the total would drift.
void TSFCopyList::RemoveAt(int AIndex) {
  FTotalSize -= FEntries[static_cast<size_t>(AIndex)].CountedSize;
  FEntries.erase(FEntries.begin() + AIndex);
  Reindex();
}

void TSFCopyList::Append(TCommonItemSnapShot* AItem, qint64 ASize) {
  TEntry entry;
  entry.Item = AItem;
  entry.FullName = AItem->FullName();
  entry.CountedSize = ASize;
  FTotalSize += entry.CountedSize;
  FIndex.insert(entry.FullName, Count());
  FEntries.push_back(std::move(entry));
}

void TSFCopyList::AddIntoCopyList(TCommonItemSnapShot* AItem) {
  // The checks run from cheap to costly: a null or empty item, the item itself, a listed folder
  // above it. Only then is it sized.
  if (!AItem || !AItem->Item()) return;
  const QString name = AItem->FullName();
  if (IndexOfName(name) >= 0) return;
  for (const TEntry& entry : FEntries)
    if (IsBelow(entry.FullName, name)) return;
  // Sized before anything changes: a sizing that is stopped leaves the list as it was.
  const qint64 size = SizeOf(AItem);
  if (AItem->IsFolder()) {
    // Runs from the end, as RemoveAt moves only the entries behind the erased one. With "/a/x" and
    // "/a/y" listed, adding "/a" leaves the single entry "/a".
    for (int i = Count() - 1; i >= 0; --i)
      if (IsBelow(name, FEntries[static_cast<size_t>(i)].FullName)) RemoveAt(i);
  }
  Append(AItem, size);
  Changed();
}

// A listed item is simply removed. Otherwise the walk goes up through the owners to the nearest
// listed folder, which is taken apart around the item.
void TSFCopyList::ExcludeFromCopyList(TCommonItemSnapShot* AItem) {
  if (!AItem) return;
  const int own = IndexOfName(AItem->FullName());
  if (own >= 0) {
    RemoveAt(own);
    Changed();
    return;
  }
  std::vector<const TFolderSnapShot*> chain;
  for (TFolderSnapShot* folder = AItem->Owner(); folder; folder = folder->Owner()) {
    // Collects the folders between the item and the listed one, the listed one included;
    // ReAddSiblings opens just these and lists others whole.
    chain.push_back(folder);
    const int index = IndexOfName(folder->FullName());
    if (index < 0) continue;
    RemoveAt(index);
    ReAddSiblings(folder, AItem, chain);
    break;
  }
  Changed();
}

// Goes down only along the chain. With "/a" listed and "/a/b/c" excluded, the chain is "/a/b" and
// "/a": both are opened, the other parts of each are listed, and "/a/b/c" is left out. The listed
// folder must be removed before this, or AddIntoCopyList would refuse everything below it.
void TSFCopyList::ReAddSiblings(TFolderSnapShot* AFolder, const TCommonItemSnapShot* AExcluded,
                                const std::vector<const TFolderSnapShot*>& AChain) {
  if (AFolder == AExcluded) return;
  if (std::find(AChain.begin(), AChain.end(), AFolder) == AChain.end()) {
    AddIntoCopyList(AFolder);
    return;
  }
  for (int i = 0; i < AFolder->SubFolderCount(); ++i) ReAddSiblings(AFolder->GetSubFolder(i), AExcluded, AChain);
  for (int i = 0; i < AFolder->FileCount(); ++i)
    if (AFolder->GetFile(i) != AExcluded) AddIntoCopyList(AFolder->GetFile(i));
}

void TSFCopyList::Clear() {
  FEntries.clear();
  FNotFound.clear();
  FIndex.clear();
  FTotalSize = 0;
  Changed();
}

TSFCopyListRelation TSFCopyList::Relation(const QString& AFullName) {
  // Both sides get a closing slash, so a plain prefix test respects name borders and "/a" and
  // "/a/" share one cache entry.
  const QString key = AFullName.endsWith(QLatin1Char('/')) ? AFullName : AFullName + QLatin1Char('/');
  const auto cached = FKnownPathRelations.constFind(key);
  if (cached != FKnownPathRelations.cend()) return static_cast<TSFCopyListRelation>(*cached);
  int relation = crEmptyList;
  // The relation only rises while the entries are read. For the key "/a", an entry "/b" gives
  // crUnrelated and a later "/a/x" raises it to crContainsListed; an exact match outranks
  // everything and ends the loop. With no entries it stays crEmptyList.
  for (const TEntry& entry : FEntries) {
    const QString listed =
        entry.FullName.endsWith(QLatin1Char('/')) ? entry.FullName : entry.FullName + QLatin1Char('/');
    if (listed == key) {
      relation = crListed;
      break;
    }
    if (relation < crInsideListed && key.startsWith(listed))
      relation = crInsideListed;
    else if (relation < crContainsListed && listed.startsWith(key))
      relation = crContainsListed;
    else if (relation < crUnrelated)
      relation = crUnrelated;
  }
  FKnownPathRelations.insert(key, relation);
  return static_cast<TSFCopyListRelation>(relation);
}

// Name and counted size stay, so the total holds and ReattachBelow can find the item again by its
// name.
void TSFCopyList::DetachBelow(const TFolderSnapShot* AFolder) {
  for (TEntry& entry : FEntries)
    if (entry.Item && AFolder->IsAncestorOf(entry.Item)) entry.Item = nullptr;
}

void TSFCopyList::ReattachBelow(TFolderSnapShot* AFolder) {
  const QString base = AFolder->FullName();
  bool removed = false;
  // Runs backwards because entries may be removed on the way.
  for (int i = Count() - 1; i >= 0; --i) {
    TEntry& entry = FEntries[static_cast<size_t>(i)];
    if (entry.Item) continue;
    TCommonItemSnapShot* found = nullptr;
    if (IsBelow(base, entry.FullName)) {
      // Under the base "/a", the entry "/a/b/c" gives the parts "b" and "c": "b" is looked up as a
      // folder, the last part as any item. A missing step ends the search with nothing found.
      const QStringList parts = entry.FullName.mid(base.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
      TFolderSnapShot* folder = AFolder;
      for (int p = 0; p < parts.size() && folder; ++p) {
        if (p + 1 == parts.size()) {
          found = folder->FindItemByShortName(parts[p]);
        } else {
          folder = folder->FindFolderByShortName(parts[p]);
        }
      }
    }
    if (found && found->FullName() == entry.FullName) {
      entry.Item = found;
    } else {
      RemoveAt(i);
      removed = true;
    }
  }
  // The reload listed sizes afresh: entries at or below the folder, and folders
  // holding it, count what is there now.
  bool resized = false;
  for (TEntry& entry : FEntries) {
    if (!entry.Item) continue;
    const bool holdsFolder =
        entry.Item->IsFolder() && static_cast<TFolderSnapShot*>(entry.Item)->IsAncestorOf(AFolder);
    if (entry.Item != AFolder && !IsBelow(base, entry.FullName) && !holdsFolder) continue;
    const qint64 size = SizeOf(entry.Item);
    if (size == entry.CountedSize) continue;
    // Only the difference goes into the total: an entry that grew from 100 to 130 adds 30.
    FTotalSize += size - entry.CountedSize;
    entry.CountedSize = size;
    resized = true;
  }
  if (removed || resized) Changed();
}

namespace {
const QLatin1String kFileUrl("file://");

// True for control bytes and for bytes that do not survive a round trip through UTF-8. A space
// alone does not ask for the escape.
bool NeedsTaskFileEscape(const QByteArray& ABytes) {
  for (const char c : ABytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  // Bytes that are not UTF-8 would make the file unreadable for other XML tools.
  return QString::fromUtf8(ABytes).toUtf8() != ABytes;
}
}  // namespace

QString SFTaskFilePathText(const QString& APath) {
  const QByteArray bytes = PathCodec::Encode(APath);
  if (!NeedsTaskFileEscape(bytes)) return APath;
  if (!APath.startsWith(QLatin1Char('/')))
    throw ECheckError(QStringLiteral("The path \"%1\" cannot be written to a task file").arg(APath));
  QByteArray text = "file://";
  static const char kHex[] = "0123456789ABCDEF";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F || byte == '%') {
      text += '%';
      text += kHex[byte >> 4];
      text += kHex[byte & 0x0F];
    } else {
      text += c;
    }
  }
  return QString::fromLatin1(text);
}

QString SFTaskFilePathFromText(const QString& AText) {
  if (!AText.startsWith(kFileUrl) || !AText.contains(QLatin1Char('%'))) return AText;
  const QString decoded = PathCodec::Decode(QByteArray::fromPercentEncoding(AText.mid(kFileUrl.size()).toLatin1()));
  // lstat does not follow links, so a link whose target is gone still counts as existing.
  struct stat st {};
  return decoded.startsWith(QLatin1Char('/')) && ::lstat(PathCodec::Encode(decoded).constData(), &st) == 0 ? decoded
                                                                                                         : AText;
}

void TSFCopyList::ExportTo(ICommonOptions& AOptions, const QString& APageClass) const {
  const QString section = QStringLiteral("Wizard/") + APageClass + QStringLiteral("/Path");
  // Every path is put in its written form first: one that cannot be written stops
  // the export before anything changed.
  QStringList texts;
  for (const TEntry& entry : FEntries) texts.append(SFTaskFilePathText(entry.FullName));
  AOptions.DeleteSection(section);
  for (int i = 0; i < texts.size(); ++i) AOptions.SetWideString(section + QStringLiteral("/Id") + QString::number(i), texts[i]);
}

QStringList TSFCopyList::ImportPaths(ICommonOptions& AOptions, const QString& APageClass) {
  const QString section = QStringLiteral("Wizard/") + APageClass + QStringLiteral("/Path");
  QStringList paths;
  const std::unique_ptr<TStringList> lines = AOptions.GetAsStrings(section);
  if (!lines) return paths;
  for (int i = 0; i < lines->Count(); ++i) {
    const QString line = (*lines)[i];
    // Splits at the first equals sign only, so "Id0=/a=b" yields "/a=b".
    const int eq = line.indexOf(QLatin1Char('='));
    const QString path = eq < 0 ? QString() : SFTaskFilePathFromText(line.mid(eq + 1));
    if (!path.isEmpty()) paths.append(path);
  }
  return paths;
}

void TSFCopyList::ImportFrom(ICommonOptions& AOptions, const QString& APageClass, TSFTaskSources& ASources,
                             const std::function<void(std::unique_ptr<TCommonItemSnapShot>)>& AKeep) {
  for (const QString& path : ImportPaths(AOptions, APageClass)) {
    std::unique_ptr<TCommonItemSnapShot> snap = ASources.Take(path);
    if (!snap) {
      FNotFound.append(path);
      continue;
    }
    // The pointer is read before the move, and AKeep gets the snapshot before it is listed, since
    // the entry does not own it.
    TCommonItemSnapShot* raw = snap.get();
    AKeep(std::move(snap));
    AddIntoCopyList(raw);
  }
}

// ---- Task-file sources --------------------------------------------------------

// What the worker shares with the import; the worker keeps it alive until it ends.
struct TSFTaskSources::TState {
  std::mutex Mutex;
  std::condition_variable Changed;
  QStringList Paths;
  std::vector<std::pair<QString, std::unique_ptr<TCommonItemSnapShot>>> Found;
  std::exception_ptr Error;
  std::atomic<bool> Abort{false};
  bool Done = false;

  void Execute() {
    std::vector<std::pair<QString, std::unique_ptr<TCommonItemSnapShot>>> found;
    std::exception_ptr error;
    // Asked while a folder is sized; the loop below checks the same flag between paths.
    const std::function<bool()> stop = [this] { return Abort.load(); };
    try {
      for (const QString& path : Paths) {
        if (Abort) break;
        const ICommonFSItemPtr item = FileSystemManager()->GetItemByFullName(path);
        std::unique_ptr<TCommonItemSnapShot> snap;
        if (item && Supports<ICommonFileFSItem>(item))
          snap = std::make_unique<TFileSnapShot>(nullptr);
        else if (item && Supports<ICommonFolderFSItem>(item))
          snap = std::make_unique<TFolderSnapShot>(nullptr);
        if (snap) {
          snap->Load(item);
          // Sized here, so that the copy list finds everything listed and read; the
          // folders that cannot be read are marked, and the copy job names them.
          if (snap->IsFolder())
            static_cast<TFolderSnapShot*>(snap.get())->GetSizeOfSubItems(nullptr, nullptr, stop);
          else
            static_cast<TFileSnapShot*>(snap.get())->GetSize();
        }
        // A path without a file or folder is stored with a null snapshot, which Take passes over,
        // so ImportFrom notes it as not found.
        found.emplace_back(path, std::move(snap));
      }
    } catch (const EAbort&) {
      // Stopped by the import.
    } catch (...) {
      // Carried over to the importing thread, where Gather rethrows it; an exception that left the
      // thread function would end the program.
      error = std::current_exception();
    }
    {
      // The results are built locally and published together with Done under the lock, so the
      // waiting side does not see half of them.
      std::lock_guard lock(Mutex);
      Found = std::move(found);
      Error = error;
      Done = true;
    }
    Changed.notify_all();
  }
};

std::unique_ptr<TSFTaskSources> TSFTaskSources::Gather(const QStringList& APaths, const std::function<bool()>& AStop) {
  auto state = std::make_shared<TState>();
  state->Paths = APaths;
  // The thread holds its own reference to the state and may outlive this call. Without paths no
  // thread starts, and Done is set here so that the wait has nothing to wait for.
  if (!APaths.isEmpty()) std::thread([state] { state->Execute(); }).detach();
  else state->Done = true;
  if (!SnapShotWait(state->Mutex, state->Changed, [&] { return state->Done; }, AStop)) {
    state->Abort = true;
    throw EAbort(QStringLiteral("Import stopped"));
  }
  std::lock_guard lock(state->Mutex);
  if (state->Error) std::rethrow_exception(state->Error);
  auto sources = std::make_unique<TSFTaskSources>();
  sources->FFound = std::move(state->Found);
  return sources;
}

std::unique_ptr<TCommonItemSnapShot> TSFTaskSources::Take(const QString& APath) {
  // Moving the snapshot out leaves null behind, so a path that was named twice gets its second
  // snapshot on the second call.
  for (auto& [path, snap] : FFound)
    if (path == APath && snap) return std::move(snap);
  return nullptr;
}
