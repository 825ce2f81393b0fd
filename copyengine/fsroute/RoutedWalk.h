#pragma once
// The walk of a source folder on a routed path: the same entries a local walk gives
// (every folder, every file taken by the masks, what could not be read with the
// reason), listed through the file-system manager.

#include "copyengine/walk/WalkMasks.h"
#include "vfs/core/FSInterfaces.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

struct TSFRoutedWalk {
  struct TFile {
    QString Path;
    std::int64_t Size = 0;
  };
  struct TLeftOut {
    QString Path;
    QString Reason;
  };
  // Folders below the walked one, each ending in '/', parents first.
  QStringList Folders;
  std::vector<TFile> Files;
  std::vector<TLeftOut> LeftOut;
  // Folders a server serves through a link (the walked one too, when it is one), each
  // ending in '/': what lies below one is copied, but it is not the walked folder's own
  // to remove. LinksNotWhole: those below which the masks or the folders kept out left
  // something that is not taken.
  QStringList Links;
  QStringList LinksNotWhole;
  // Links (and folders) that lead back into a folder the walk is inside: not entered,
  // told once each. Nothing is missing for them: what they lead to is walked already.
  std::vector<TLeftOut> Loops;
};

// Whether a routed item is a link (a server's link to a folder is entered as a folder).
bool SFIsRoutedLink(const ICommonFSItemPtr& AItem);

// Levels below the walked folder that are entered; deeper folders are reported, not
// walked (a server may list an endless tree).
inline constexpr int kSFRoutedWalkMaxDepth = 1024;
// What one walk holds at most: its entries (files, folders, what is left out) and the
// bytes of their paths. A folder whose listing would pass either is not walked, nor is
// any folder not listed yet; each is told with the reason.
inline constexpr qsizetype kSFRoutedWalkMaxEntries = 2'000'000;
inline constexpr qint64 kSFRoutedWalkMaxPathBytes = qint64(256) << 20;

struct TSFRoutedWalkBounds {
  int MaxDepth = kSFRoutedWalkMaxDepth;
  qsizetype MaxEntries = kSFRoutedWalkMaxEntries;
  qint64 MaxPathBytes = kSFRoutedWalkMaxPathBytes;
};

// Walks AFolder (its full name ending in '/'). Folders in AKeepOut (ending in '/'),
// those the job writes to, are not entered. AOnFolder runs for every folder listed and
// may raise to stop the walk. A folder below the depth bound, past the walk's bounds, a
// local link (not followed), a name the file system refuses and a folder that cannot be
// listed become entries of LeftOut with the reason. A folder is never entered where it
// lies (ICommonFolderLocation, else its parent's place and its name), nor one of the
// same identity (ICommonFolderIdentity), on the walk's way down to it: it becomes an entry of Loops. A link
// that cannot tell where it leads is entered, but not a second one below it (LeftOut).
// No folder is refused for listing like another: two real folders may.
void SFWalkRoutedFolder(const QString& AFolder, const ICommonContainerFSItemPtr& AItem,
                        const TSFWalkMasks& AMasks, const QStringList& AKeepOut, TSFRoutedWalk& AWalk,
                        const std::function<void()>& AOnFolder, const TSFRoutedWalkBounds& ABounds = {});
