#pragma once
// The user's XDG folders as the shell namespace shows them, read from user-dirs.dirs
// by our own parser. The file is shell syntax, but nothing here runs or expands it:
// a value counts only when it is "$HOME/..." or an absolute path in double quotes,
// with backslash escapes. Anything else (command substitution, other variables,
// relative paths) is skipped.

#include <QByteArray>
#include <QString>
#include <QList>

struct TXdgUserFolder {
  QByteArray Key;  // "DOCUMENTS" of XDG_DOCUMENTS_DIR
  QString Path;    // absolute, without a trailing '/'
  bool operator==(const TXdgUserFolder&) const = default;
};

namespace XdgUserFolders {
// The values of the text in file order, the later of two equal keys winning in
// place of the earlier. No folder is checked.
QList<TXdgUserFolder> Parse(const QByteArray& text, const QString& home);
// Reads <configHome>/user-dirs.dirs and keeps existing folders other than home
// itself. A missing or unreadable file gives none.
QList<TXdgUserFolder> Load(const QString& configHome, const QString& home);
}  // namespace XdgUserFolders
