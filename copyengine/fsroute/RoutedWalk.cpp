#include "copyengine/fsroute/RoutedWalk.h"

#include "copyengine/fsroute/PathRoute.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Format.h"
#include "foundation/rtl/TextLookup.h"
#include "vfs/core/FSPaths.h"

#include <QCryptographicHash>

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

// What a folder's listing says about it: names, kinds and sizes of its entries (times
// may cost a round trip per entry).
// A remote folder has no identity of its own; one whose listing equals that of a folder
// it lies in is that folder seen again (a link to a parent listed as a folder, or a
// server that makes up an endless tree): equal listings mean the tree repeats itself
// below, for as deep as one cares to look. Only listings that hold files count: a chain
// of lone folders of one name ("x/x/x") is common in real trees, and the depth bound
// ends an endless one. Empty when there is no file.
QByteArray ListingPrint(const TUTF8NamedInterfaceList& AChildren) {
  bool files = false;
  for (int i = 0; i < AChildren.GetCount() && !files; ++i)
    files = Supports<ICommonFileFSItem>(
                std::dynamic_pointer_cast<ICommonFSItem>(AChildren.GetInterface(i))) != nullptr;
  if (!files) return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  for (int i = 0; i < AChildren.GetCount(); ++i) {
    hash.addData(AChildren.GetItem(i).toUtf8());
    hash.addData(QByteArrayView("\0", 1));
    const auto item = std::dynamic_pointer_cast<ICommonFSItem>(AChildren.GetInterface(i));
    QByteArray facts;
    try {
      if (const auto file = Supports<ICommonFileFSItem>(item))
        facts = "f" + QByteArray::number(file->GetSize());
      else if (Supports<ICommonContainerFSItem>(item))
        facts = "d";
    } catch (const Exception&) {
      facts += "?";
    }
    hash.addData(facts);
    hash.addData(QByteArrayView("\0", 1));
  }
  return hash.result();
}

struct TFolderToList {
  QString Path;  // ends in '/'
  ICommonContainerFSItemPtr Item;
  int Depth = 0;
  int Parent = -1;  // index in the chain of folders on the way down
};

struct TChainLink {
  int Parent;
  QByteArray Print;
};

}  // namespace

void SFWalkRoutedFolder(const QString& AFolder, const ICommonContainerFSItemPtr& AItem,
                        const TSFWalkMasks& AMasks, const QStringList& AKeepOut, TSFRoutedWalk& AWalk,
                        const std::function<void()>& AOnFolder) {
  // Iterative, depth first in listing order: a server can list trees of any depth, and
  // a recursion per level would end in a stack overflow.
  std::vector<TFolderToList> stack{{AFolder, AItem, 0, -1}};
  std::vector<TChainLink> chain;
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
    const QByteArray print = ListingPrint(children);
    bool loops = false;
    for (int up = current.Parent; up >= 0 && !loops && !print.isEmpty(); up = chain[up].Parent)
      loops = chain[up].Print == print;
    if (loops) {
      AWalk.LeftOut.push_back(
          {folderName, TranslateText(QStringLiteral("USteadfileFM_FolderHoldsItself"),
                                     QStringLiteral("The folder lists itself again: not entered"))});
      continue;
    }
    if (current.Depth > 0) AWalk.Folders.append(current.Path);
    const int link = int(chain.size());
    chain.push_back({current.Parent, print});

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
      if (const auto file = Supports<ICommonFileFSItem>(item)) {
        if (!AMasks.TakesFile(name)) continue;
        std::int64_t size = 0;
        try {
          // Only the progress total: the copy finds out what the file holds.
          size = std::max<std::int64_t>(SFKnownSize(file->GetSize()), 0);
        } catch (const Exception&) {
        }
        AWalk.Files.push_back({path, size});
      } else if (const auto folder = Supports<ICommonContainerFSItem>(item)) {
        if (!AMasks.EntersFolder(name) || AKeepOut.contains(path + u'/')) continue;
        below.push_back({path + u'/', folder, current.Depth + 1, link});
      } else {
        AWalk.LeftOut.push_back({path, NotFileOrFolder()});
      }
    }
    // Pushed in reverse, so sub-folders are walked in listing order, parents first.
    for (auto it = below.rbegin(); it != below.rend(); ++it) stack.push_back(std::move(*it));
  }
}
