#pragma once
// Path arithmetic of '/'-separated full names. Local names are '/'-absolute and '\'
// is an ordinary name character in them, so these helpers never split on '\'.

#include <QString>

namespace FSPaths {
// The text with one '/' appended unless it already ends with one; empty stays empty.
QString AddSlash(const QString& path);
// The text without one trailing '/'; "/" and the empty text stay as they are.
QString ExcludeSlash(const QString& path);
// The text without one trailing '/', whatever is left ("/" gives "").
QString RemoveOneSlash(const QString& path);
// AddSlash(path1) + path2.
QString Join(const QString& path1, const QString& path2);
// The part before the last '/' ("/x" gives "/", "/" gives "/"); empty without a '/'.
QString Parent(const QString& path);
// The part after the last '/'; the whole text without one.
QString Name(const QString& path);
// True for a name a folder can hold: not empty, not "." or "..", no '/' or NUL.
bool IsValidShortName(const QString& name);
}  // namespace FSPaths
