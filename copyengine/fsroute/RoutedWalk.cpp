#include "copyengine/fsroute/RoutedWalk.h"

#include "copyengine/fsroute/PathRoute.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Format.h"
#include "foundation/rtl/TextLookup.h"
#include "vfs/core/FSPaths.h"

#include "foundation/system/FileTools.h"
#include "vfs/core/FolderIdentity.h"

#include <memory>

namespace {

QString NotFileOrFolder() {
  return TranslateText(QStringLiteral("USteadfileFM_NotAFileOrFolder"),
                       QStringLiteral("Not a regular file or folder"));
}

// Collects what the file system refused to hand out while listing one folder.
class TRefusedNames : public TCountedInterfacedObject, public ICommonFSEnumerateItemsProgress {
 public:
  void OnScanProgress(const QString&) override {}
  void OnItemRefused(const QString& name, const QString& reason) override { Names.push_back({name, reason}); }
  std::vector<std::pair<QString, QString>> Names;
};

// A refused name shown inside a path: the characters that would split or hide it
// become visible escapes, so the entry names what the server listed and is never a path
// to anything else.
QString ShownName(const QString& AName) {
  QString shown;
  for (const QChar c : AName) {
    if (c.unicode() < 32 || c == u'/' || c == u'\\')
      shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    else
      shown += c;
  }
  if (shown.isEmpty() || shown == u"." || shown == u"..") shown = u'"' + shown + u'"';
  return shown;
}

// A local entry that is a symbolic link: not followed, as the plain walk does not
// follow one. A linked folder could lead anywhere (out of a filtered folder, to "/",
// to an ancestor). A server's link is entered as what the server serves through it, and
// noted, for a move must not remove what lies behind it.
bool IsLocalLink(const QString& APath, const ICommonFSItemPtr& AItem) {
  return APath.startsWith(u'/') && SFIsRoutedLink(AItem);
}

// Where a folder of the walk lies, and the places above it on the walk's way down.
struct TPlace {
  QString Location;
  QString Identity;       // what its file system names it by whatever way leads there
  bool Unplaced = false;  // reached through a link that does not tell where it leads
  std::shared_ptr<const TPlace> Up;
};

QString WithoutTrailingSlashes(QString APath) {
  while (APath.size() > 1 && APath.endsWith(u'/')) APath.chop(1);
  return APath;
}

// Where the folder says it lies; else where its parent lies, and its name.
QString LocationOf(const ICommonFSItemPtr& AItem, const QString& AFallback) {
  if (const auto located = Supports<ICommonFolderLocation>(AItem)) {
    try {
      const QString location = located->GetLocation();
      if (!location.isEmpty()) return WithoutTrailingSlashes(location);
    } catch (const EAbort&) {
      throw;
    } catch (const Exception&) {
    }
  }
  return AFallback;
}

// A link whose file system says it cannot tell where the link leads.
bool LeadsWhoKnowsWhere(const ICommonFSItemPtr& AItem) {
  if (!SFIsRoutedLink(AItem)) return false;
  return Supports<ICommonFolderLocation>(AItem) && LocationOf(AItem, QString()).isEmpty();
}

QString IdentityOf(const ICommonFSItemPtr& AItem) {
  if (const auto known = Supports<ICommonFolderIdentity>(AItem)) return known->GetIdentity();
  return QString();
}

std::shared_ptr<const TPlace> PlaceOf(const ICommonFSItemPtr& AItem, const QString& ALocation,
                                      std::shared_ptr<const TPlace> AUp) {
  return std::make_shared<const TPlace>(TPlace{ALocation, IdentityOf(AItem), LeadsWhoKnowsWhere(AItem), std::move(AUp)});
}

bool Inside(const std::shared_ptr<const TPlace>& APlace, const QString& ALocation, const QString& AIdentity) {
  for (const TPlace* place = APlace.get(); place; place = place->Up.get())
    if (place->Location == ALocation || (!AIdentity.isEmpty() && place->Identity == AIdentity)) return true;
  return false;
}

bool BelowUnplacedLink(const std::shared_ptr<const TPlace>& APlace) {
  for (const TPlace* place = APlace.get(); place; place = place->Up.get())
    if (place->Unplaced) return true;
  return false;
}

struct TFolderToList {
  QString Path;  // ends in '/'
  ICommonContainerFSItemPtr Item;
  int Depth = 0;
  QStringList Links;  // the walked links it lies in (or is)
  std::shared_ptr<const TPlace> Place;
};

// Below these links the walk leaves something out: the job does not take all they hold.
void NoteLeftBelow(const TFolderToList& AFolder, TSFRoutedWalk& AWalk) {
  for (const QString& link : AFolder.Links)
    if (!AWalk.LinksNotWhole.contains(link)) AWalk.LinksNotWhole.append(link);
}

// What the walk holds, against its bounds.
struct TWalkSize {
  qsizetype Entries = 0;
  qint64 PathBytes = 0;
  void Add(const QString& APath) {
    ++Entries;
    PathBytes += APath.size() * qint64(sizeof(QChar));
  }
  void Add(const TWalkSize& AOther) {
    Entries += AOther.Entries;
    PathBytes += AOther.PathBytes;
  }
};

}  // namespace

bool SFIsRoutedLink(const ICommonFSItemPtr& AItem) {
  const auto element = Supports<ICommonFSElement>(AItem);
  try {
    return element && (element->GetFlags() & kFileAttrReparsePoint) != 0;
  } catch (const Exception&) {
    return false;
  }
}

void SFWalkRoutedFolder(const QString& AFolder, const ICommonContainerFSItemPtr& AItem,
                        const TSFWalkMasks& AMasks, const QStringList& AKeepOut, TSFRoutedWalk& AWalk,
                        const std::function<void()>& AOnFolder, const TSFRoutedWalkBounds& ABounds) {
  // Iterative, depth first in listing order: a server can list trees of any depth, and
  // a recursion per level would end in a stack overflow. A folder is never entered
  // where the walk already is: a link back up (or to ".") would otherwise repeat the
  // tree, and two of them multiply it with every level. Two real folders may list
  // alike (a/a.txt in a/n/a.txt): none is refused for a likeness. A server that makes
  // up an endless tree is ended by the depth bound and the walk's own bounds; local
  // links are not followed.
  const QString rootName = WithoutTrailingSlashes(AFolder);
  std::vector<TFolderToList> stack{
      {AFolder, AItem, 0, {}, PlaceOf(AItem, LocationOf(AItem, rootName), nullptr)}};
  if (SFIsRoutedLink(AItem)) {
    AWalk.Links.append(AFolder);
    stack.back().Links.append(AFolder);
  }
  TWalkSize size;
  const auto stopAtBound = [&](const QString& AFolderName) {
    const QString reason = Format(
        TranslateText(QStringLiteral("USteadfileFM_WalkTooLarge"),
                      QStringLiteral("The walk stops at %d entries or %d MiB of names: the folder is not walked")),
        {static_cast<qint64>(ABounds.MaxEntries), ABounds.MaxPathBytes >> 20});
    AWalk.LeftOut.push_back({AFolderName, reason});
    for (const TFolderToList& folder : stack)
      AWalk.LeftOut.push_back({FSPaths::ExcludeSlash(folder.Path), reason});
    stack.clear();
  };
  while (!stack.empty()) {
    TFolderToList current = std::move(stack.back());
    stack.pop_back();
    if (AOnFolder) AOnFolder();
    const QString folderName = FSPaths::ExcludeSlash(current.Path);
    if (current.Depth > ABounds.MaxDepth) {
      AWalk.LeftOut.push_back(
          {folderName, Format(TranslateText(QStringLiteral("USteadfileFM_FolderTooDeep"),
                                            QStringLiteral("The folder lies more than %d levels deep")),
                              {ABounds.MaxDepth})});
      size.Add(folderName);
      continue;
    }
    TUTF8NamedInterfaceList children;
    const auto refused = std::make_shared<TRefusedNames>();
    try {
      current.Item->FillItemsByMask(QString(), QString(), false, children, refused, true);
    } catch (const EAbort&) {
      throw;
    } catch (const Exception& e) {
      // A folder that cannot be listed is not taken for an empty one.
      AWalk.LeftOut.push_back(
          {folderName, Format(TranslateText(QStringLiteral("USteadfileFM_FolderUnreadable"),
                                            QStringLiteral("The folder cannot be read: %s")),
                              {e.Message()})});
      size.Add(folderName);
      continue;
    }

    // What this folder adds, taken whole or not at all.
    TSFRoutedWalk part;
    TWalkSize partSize;
    for (const auto& [name, reason] : refused->Names) {
      part.LeftOut.push_back({current.Path + ShownName(name), reason});
      partSize.Add(part.LeftOut.back().Path);
    }
    std::vector<TFolderToList> below;
    for (int i = 0; i < children.GetCount(); ++i) {
      const QString name = children.GetItem(i);
      const auto item = std::dynamic_pointer_cast<ICommonFSItem>(children.GetInterface(i));
      // A name that would leave the folder, or hide a second level, never becomes a path.
      if (!FSPaths::IsValidShortName(name) || !item) {
        part.LeftOut.push_back({current.Path + ShownName(name), NotFileOrFolder()});
        partSize.Add(part.LeftOut.back().Path);
        continue;
      }
      const QString path = current.Path + name;
      if (IsLocalLink(path, item)) {
        part.LeftOut.push_back({path, TranslateText(QStringLiteral("USteadfileFM_SymbolicLink"),
                                                    QStringLiteral("A symbolic link, not followed"))});
        partSize.Add(path);
        continue;
      }
      if (const auto file = Supports<ICommonFileFSItem>(item)) {
        if (!AMasks.TakesFile(name)) {
          NoteLeftBelow(current, AWalk);
          continue;
        }
        std::int64_t fileSize = 0;
        try {
          // Only the progress total: the copy finds out what the file holds.
          fileSize = std::max<std::int64_t>(SFKnownSize(file->GetSize()), 0);
        } catch (const Exception&) {
        }
        part.Files.push_back({path, fileSize});
        partSize.Add(path);
      } else if (const auto folder = Supports<ICommonContainerFSItem>(item)) {
        if (!AMasks.EntersFolder(name) || AKeepOut.contains(path + u'/')) {
          NoteLeftBelow(current, AWalk);
          continue;
        }
        // A folder lies where its parent lies, by its name; a link tells where it leads.
        const QString inParent = current.Place->Location + u'/' + name;
        const QString location = SFIsRoutedLink(item) ? LocationOf(item, inParent) : inParent;
        auto place = PlaceOf(item, location, current.Place);
        if (Inside(current.Place, location, place->Identity)) {
          part.Loops.push_back(
              {path, TranslateText(QStringLiteral("USteadfileFM_LinkLoop"),
                                   QStringLiteral("A link back into a folder being walked, not followed"))});
          partSize.Add(path);
          continue;
        }
        // A link that does not tell where it leads cannot be checked for a loop: it is
        // entered, but one more such link below it is not, so a loop of them ends at once.
        if (place->Unplaced && BelowUnplacedLink(current.Place)) {
          part.LeftOut.push_back(
              {path, TranslateText(QStringLiteral("USteadfileFM_LinkUnplaced"),
                                   QStringLiteral("A link that does not tell where it leads, inside another such "
                                                  "link: not followed"))});
          partSize.Add(path);
          continue;
        }
        below.push_back({path + u'/', folder, current.Depth + 1, current.Links, std::move(place)});
        partSize.Add(path);
        if (SFIsRoutedLink(item)) {
          part.Links.append(path + u'/');
          below.back().Links.append(path + u'/');
        }
      } else {
        part.LeftOut.push_back({path, NotFileOrFolder()});
        partSize.Add(path);
      }
    }
    if (size.Entries + partSize.Entries > ABounds.MaxEntries ||
        size.PathBytes + partSize.PathBytes > ABounds.MaxPathBytes) {
      stopAtBound(folderName);
      break;
    }
    size.Add(partSize);
    if (current.Depth > 0) AWalk.Folders.append(current.Path);
    for (auto& file : part.Files) AWalk.Files.push_back(std::move(file));
    for (auto& left : part.LeftOut) AWalk.LeftOut.push_back(std::move(left));
    for (auto& loop : part.Loops) AWalk.Loops.push_back(std::move(loop));
    AWalk.Links.append(part.Links);
    // Pushed in reverse, so sub-folders are walked in listing order, parents first.
    for (auto it = below.rbegin(); it != below.rend(); ++it) stack.push_back(std::move(*it));
  }
}
