#pragma once
// The user's favourite folders: desktop link files ("Type=Link", a file:// URL) in
// the favourites folder and its sub-folders. The scan builds the tree the Favorites
// menu shows; a rescan tells whether anything changed since the last one.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

inline constexpr const char* kSFFavoriteLinkExtension = ".desktop";

// $XDG_DATA_HOME/Orvane/Steadfile/Favorites/ (with the trailing '/').
QString SFFavoritesFolder();

// The text of a link file named AName that leads to the folder ATarget.
QByteArray SFFavoriteLinkText(const QString& AName, const QString& ATarget);
// The folder a link file's text leads to (without a trailing '/' except for the root);
// nothing for a file that is no folder link of a local path.
std::optional<QString> SFParseFavoriteLink(const QByteArray& AText);

struct TSFFavoriteLink {
  QString Caption;  // the file name without ".desktop"
  QString Target;   // the folder it leads to
  QString File;     // the link file
};

struct TSFFavoriteFolder {
  QString Caption;  // the folder's name; empty for the root
  QString Path;     // with a trailing '/'
  bool HoldsLinks = false;  // a link lies in it or below it
  QList<TSFFavoriteFolder> Folders;
  QList<TSFFavoriteLink> Links;
};

class TSFFavoritesModel {
 public:
  // ARoot: the favourites folder; SFFavoritesFolder() when empty.
  explicit TSFFavoritesModel(QString ARoot = QString());

  // Scans the folder (links are not followed). Unforced, nothing changes and false
  // comes back when the link files and folders found are those of the last scan.
  bool Rebuild(bool AForce);
  const TSFFavoriteFolder& Root() const { return FRoot; }
  QString RootPath() const { return FRootPath; }

 private:
  QString FRootPath;
  // Link files followed by folders, as the last scan found them.
  QStringList FOldFavorites;
  bool FBuilt = false;
  TSFFavoriteFolder FRoot;
};

// The name an add-favourite dialog proposes for a folder: "<folder name> on <place>",
// the place being the name of the mount that holds it, or "the my computer" for the
// root mount.
QString SFProposedFavoriteName(const QString& AFolder, const QString& AMountPoint);
