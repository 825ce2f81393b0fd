#include "copyengine/fsroute/RoutedWalk.h"

#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Format.h"
#include "foundation/rtl/TextLookup.h"
#include "vfs/core/FSPaths.h"

void SFWalkRoutedFolder(const QString& AFolder, const ICommonContainerFSItemPtr& AItem,
                        const TSFWalkMasks& AMasks, const QStringList& AKeepOut, TSFRoutedWalk& AWalk,
                        const std::function<void()>& AOnFolder) {
  if (AOnFolder) AOnFolder();
  TUTF8NamedInterfaceList children;
  try {
    AItem->FillItemsByMask(QString(), QString(), false, children, nullptr, true);
  } catch (const EAbort&) {
    throw;
  } catch (const Exception& e) {
    // A folder that cannot be listed is not taken for an empty one.
    AWalk.LeftOut.push_back({FSPaths::ExcludeSlash(AFolder),
                             Format(TranslateText(QStringLiteral("USteadfileFM_FolderUnreadable"),
                                                  QStringLiteral("The folder cannot be read: %s")),
                                    {e.Message()})});
    return;
  }
  for (int i = 0; i < children.GetCount(); ++i) {
    const QString name = children.GetItem(i);
    const QString path = AFolder + name;
    const auto item = std::dynamic_pointer_cast<ICommonFSItem>(children.GetInterface(i));
    // A name that would leave the folder, or hide a second level, never becomes a path.
    if (!FSPaths::IsValidShortName(name) || !item) {
      AWalk.LeftOut.push_back({path, TranslateText(QStringLiteral("USteadfileFM_NotAFileOrFolder"),
                                                   QStringLiteral("Not a regular file or folder"))});
      continue;
    }
    if (const auto file = Supports<ICommonFileFSItem>(item)) {
      if (!AMasks.TakesFile(name)) continue;
      std::int64_t size = 0;
      try {
        size = file->GetSize();
      } catch (const Exception&) {
        // Only the progress total: the copy finds out what the file holds.
      }
      AWalk.Files.push_back({path, size});
    } else if (const auto folder = Supports<ICommonContainerFSItem>(item)) {
      if (!AMasks.EntersFolder(name) || AKeepOut.contains(path + u'/')) continue;
      AWalk.Folders.append(path + u'/');
      SFWalkRoutedFolder(path + u'/', folder, AMasks, AKeepOut, AWalk, AOnFolder);
    } else {
      AWalk.LeftOut.push_back({path, TranslateText(QStringLiteral("USteadfileFM_NotAFileOrFolder"),
                                                   QStringLiteral("Not a regular file or folder"))});
    }
  }
}
