#pragma once
// The trash in the freedesktop layout: the home trash ($XDG_DATA_HOME/Trash) and the
// per-mount trashes ($top/.Trash/$uid when .Trash is a sticky folder and no link,
// and $top/.Trash-$uid). Every trash holds files/<name> and info/<name>.trashinfo.
// An entry exists only with a readable .trashinfo whose Path names where it came
// from; entries with broken or hostile info files are skipped. Deleting an entry
// removes files/<name> (a link itself, never its target) and its info file, and
// nothing outside the trash.

#include <QString>
#include <QList>

#include <optional>

struct TTrashFolder {
  QString Root;  // the folder holding files/ and info/
};

struct TTrashEntry {
  int TrashIndex = 0;     // 0 is the home trash
  QString Name;           // the name below files/
  QString FilePath;       // <root>/files/<name>
  QString InfoPath;       // <root>/info/<name>.trashinfo
  QString OriginalPath;   // from the info file, absolute
  QString DeletionDate;   // as the info file writes it
  bool IsFolder = false;  // files/<name> is a folder (not reached through a link)

  // "<k>:<name>", the name the trash lists the entry by.
  QString ShortName() const { return QString::number(TrashIndex) + u':' + Name; }
  // The original file name, shown to users.
  QString Caption() const;
};

namespace ShellTrash {
// Reads an info file's text; nothing when it lacks the header, an absolute Path
// with sound escapes, or has a Path with a NUL byte. Relative paths are taken
// relative to topDir (the mount of a per-mount trash, $XDG_DATA_HOME for the home
// trash); without a topDir they are refused.
std::optional<TTrashEntry> ParseInfo(const QByteArray& text, const QString& topDir);
// The entries of one trash in name order.
QList<TTrashEntry> Entries(const TTrashFolder& trash, int index, const QString& topDir);
// The entry of "<k>:<name>" among the trashes; nothing when unknown or broken.
std::optional<TTrashEntry> FindEntry(const QList<TTrashFolder>& trashes, const QList<QString>& topDirs,
                                     const QString& shortName);
// Removes files/<name> (folders with all they hold, links as links) and the info
// file. False with errno set on failure; the info file goes only after the data.
bool DeleteEntry(const TTrashEntry& entry);
}  // namespace ShellTrash
