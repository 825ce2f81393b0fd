#include "copyengine/fsroute/RoutedWalk.h"

#include "copyengine/fsroute/PathRoute.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Format.h"
#include "foundation/rtl/TextLookup.h"
#include "vfs/core/FSPaths.h"

#include "foundation/system/FileTools.h"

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

struct TFolderToList {
  QString Path;  // ends in '/'
  ICommonContainerFSItemPtr Item;
  int Depth = 0;
  QStringList Links;  // the walked links it lies in (or is)
};

// Below these links the walk leaves something out: the job does not take all they hold.
void NoteLeftBelow(const TFolderToList& AFolder, TSFRoutedWalk& AWalk) {
  for (const QString& link : AFolder.Links)
    if (!AWalk.LinksNotWhole.contains(link)) AWalk.LinksNotWhole.append(link);
}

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
                        const std::function<void()>& AOnFolder) {
  // Iterative, depth first in listing order: a server can list trees of any depth, and
  // a recursion per level would end in a stack overflow. A remote folder has no
  // identity to tell it from another, and two real folders may list alike (a/a.txt in
  // a/n/a.txt): none is refused for a likeness. A server that makes up an endless tree
  // is ended by the depth bound; local links are not followed.
  std::vector<TFolderToList> stack{{AFolder, AItem, 0, {}}};
  if (SFIsRoutedLink(AItem)) {
    AWalk.Links.append(AFolder);
    stack.back().Links.append(AFolder);
  }
  while (!stack.empty()) {
    TFolderToList current = std::move(stack.back());
    stack.pop_back();
    if (AOnFolder) AOnFolder();
    const QString folderName = FSPaths::ExcludeSlash(current.Path);
    if (current.Depth > kSFRoutedWalkMaxDepth) {
      AWalk.LeftOut.push_back(
          {folderName, Format(TranslateText(QStringLiteral("USteadfileFM_FolderTooDeep"),
                                            QStringLiteral("The folder lies more than %d levels deep")),
                              {kSFRoutedWalkMaxDepth})});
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
      continue;
    }
    if (current.Depth > 0) AWalk.Folders.append(current.Path);

    for (const auto& [name, reason] : refused->Names)
      AWalk.LeftOut.push_back({current.Path + ShownName(name), reason});
    std::vector<TFolderToList> below;
    for (int i = 0; i < children.GetCount(); ++i) {
      const QString name = children.GetItem(i);
      const auto item = std::dynamic_pointer_cast<ICommonFSItem>(children.GetInterface(i));
      // A name that would leave the folder, or hide a second level, never becomes a path.
      if (!FSPaths::IsValidShortName(name) || !item) {
        AWalk.LeftOut.push_back({current.Path + ShownName(name), NotFileOrFolder()});
        continue;
      }
      const QString path = current.Path + name;
      if (IsLocalLink(path, item)) {
        AWalk.LeftOut.push_back({path, TranslateText(QStringLiteral("USteadfileFM_SymbolicLink"),
                                                     QStringLiteral("A symbolic link, not followed"))});
        continue;
      }
      if (const auto file = Supports<ICommonFileFSItem>(item)) {
        if (!AMasks.TakesFile(name)) {
          NoteLeftBelow(current, AWalk);
          continue;
        }
        std::int64_t size = 0;
        try {
          // Only the progress total: the copy finds out what the file holds.
          size = std::max<std::int64_t>(SFKnownSize(file->GetSize()), 0);
        } catch (const Exception&) {
        }
        AWalk.Files.push_back({path, size});
      } else if (const auto folder = Supports<ICommonContainerFSItem>(item)) {
        if (!AMasks.EntersFolder(name) || AKeepOut.contains(path + u'/')) {
          NoteLeftBelow(current, AWalk);
          continue;
        }
        below.push_back({path + u'/', folder, current.Depth + 1, current.Links});
        if (SFIsRoutedLink(item)) {
          AWalk.Links.append(path + u'/');
          below.back().Links.append(path + u'/');
        }
      } else {
        AWalk.LeftOut.push_back({path, NotFileOrFolder()});
      }
    }
    // Pushed in reverse, so sub-folders are walked in listing order, parents first.
    for (auto it = below.rbegin(); it != below.rend(); ++it) stack.push_back(std::move(*it));
  }
}
