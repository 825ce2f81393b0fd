/*
 * Works on names as plain text and asks no disk, so "..", "." and doubled slashes pass through
 * unresolved.
 */
#include "vfs/core/FSPaths.h"

namespace FSPaths {

QString AddSlash(const QString& path) {
  if (path.isEmpty() || path.endsWith(u'/')) return path;
  return path + u'/';
}

QString ExcludeSlash(const QString& path) {
  if (path.size() > 1 && path.endsWith(u'/')) return path.left(path.size() - 1);
  return path;
}

QString RemoveOneSlash(const QString& path) {
  return path.endsWith(u'/') ? path.left(path.size() - 1) : path;
}

QString Join(const QString& path1, const QString& path2) {
  return AddSlash(path1) + path2;
}

QString Parent(const QString& path) {
  // For "/a/b/" this is the trailing '/', so the parent is "/a/b".
  const qsizetype p = path.lastIndexOf(u'/');
  if (p < 0) return QString();
  if (p == 0) return QStringLiteral("/");
  return path.left(p);
}

QString Name(const QString& path) {
  // Without a '/' the index is -1, so mid(0) gives everything.
  return path.mid(path.lastIndexOf(u'/') + 1);
}

bool IsValidShortName(const QString& name) {
  return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(QChar(0));
}

}  // namespace FSPaths
