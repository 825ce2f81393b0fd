/*
 * Scans a folder tree for desktop link files and turns it into the nested folders and links that
 * the menu shows. Walk gathers two flat, sorted path lists; Rebuild compares them with those of
 * the last scan and parses the link files only if something differs or the call is forced. The
 * same code also writes the text of a link file and reads it back, so escaping and
 * percent-encoding on one side have to match the decoding on the other. Folder paths carry a
 * trailing '/' throughout, whereas link targets come back without one.
 */
#include "app/navigator/favourites/FavoritesModel.h"

#include "foundation/platform/FileIO.h"
#include "foundation/platform/SystemFolders.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Format.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/TextLookup.h"

#include <QUrl>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace {

// Link files larger than this are no links of ours.
constexpr qint64 kMaxLinkFileSize = 64 * 1024;

// Only a leading space becomes "\s", because the reader trims the value and would lose it; inner
// spaces survive as they are. For example, " a\b" is written as "\sa\\b".
QString Escaped(const QString& AValue) {
  QString out;
  for (qsizetype i = 0; i < AValue.size(); ++i) {
    const QChar c = AValue[i];
    if (c == QLatin1Char('\\')) out += QLatin1String("\\\\");
    else if (c == QLatin1Char('\n')) out += QLatin1String("\\n");
    else if (c == QLatin1Char('\t')) out += QLatin1String("\\t");
    else if (c == QLatin1Char('\r')) out += QLatin1String("\\r");
    else if (c == QLatin1Char(' ') && i == 0) out += QLatin1String("\\s");
    else out += c;
  }
  return out;
}

// Reverses Escaped on raw bytes. An unknown escape yields the character after the backslash, and a
// lone backslash at the end is kept.
QByteArray Unescaped(const QByteArray& AValue) {
  QByteArray out;
  for (qsizetype i = 0; i < AValue.size(); ++i) {
    const char c = AValue[i];
    if (c != '\\' || i + 1 == AValue.size()) {
      out += c;
      continue;
    }
    const char next = AValue[++i];
    switch (next) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      default: out += next; break;
    }
  }
  return out;
}

struct TEntry {
  QString Name;
  bool Folder;
};

// The entries of a folder, sorted, links and other kinds left out: only real folders
// and regular files count.
QList<TEntry> ListFolder(const QString& APath) {
  QList<TEntry> entries;
  const QByteArray native = PathCodec::Encode(APath);
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(native.constData()), ::closedir);
  if (!dir) return entries;
  while (const dirent* entry = ::readdir(dir.get())) {
    const QByteArray name(entry->d_name);
    if (name == "." || name == "..") continue;
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link is neither a folder nor a regular file
    // here and drops out. An entry that vanished since readdir is skipped.
    if (::lstat((native + '/' + name).constData(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      entries.append({PathCodec::Decode(name), true});
    else if (S_ISREG(st.st_mode))
      entries.append({PathCodec::Decode(name), false});
  }
  // readdir promises no order; without sorting, Rebuild could take an unchanged folder for a
  // changed one.
  std::sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) { return a.Name < b.Name; });
  return entries;
}

bool IsLinkFileName(const QString& AName) {
  // The name must be longer than the extension, since a file called just ".desktop" would give an
  // empty caption.
  return AName.endsWith(QLatin1String(kSFFavoriteLinkExtension)) &&
         AName.size() > static_cast<qsizetype>(qstrlen(kSFFavoriteLinkExtension));
}

// Collects folders (pre-order, the root first) and link files of the tree.
void Walk(const QString& AFolder, QStringList& AFolders, QStringList& ALinks, int ADepth) {
  // Added before the depth test, so a folder at depth 65 is still listed, but its contents are
  // not.
  AFolders.append(AFolder);
  // The favourites tree is the user's own; a deeper one is a loop of bind mounts.
  if (ADepth > 64) return;
  const QList<TEntry> entries = ListFolder(AFolder);
  for (const TEntry& e : entries)
    if (!e.Folder && IsLinkFileName(e.Name)) ALinks.append(AFolder + e.Name);
  for (const TEntry& e : entries)
    if (e.Folder) Walk(AFolder + e.Name + QLatin1Char('/'), AFolders, ALinks, ADepth + 1);
}

// Follows the path below the root one name at a time and adds the levels that are missing. With
// root "/f/" and folder "/f/a/b/", the parts are "a" and "b", giving the paths "/f/a/" and
// "/f/a/b/"; the root itself has no parts and is returned directly. The pointer refers into a
// QList, so use it before adding more folders.
TSFFavoriteFolder* FindOrAddFolder(TSFFavoriteFolder& ARoot, const QString& ARootPath, const QString& AFolder) {
  TSFFavoriteFolder* level = &ARoot;
  const QStringList parts = AFolder.mid(ARootPath.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
  QString path = ARootPath;
  for (const QString& part : parts) {
    path += part + QLatin1Char('/');
    auto it = std::find_if(level->Folders.begin(), level->Folders.end(),
                           [&part](const TSFFavoriteFolder& f) { return f.Caption == part; });
    if (it == level->Folders.end()) {
      TSFFavoriteFolder folder;
      folder.Caption = part;
      folder.Path = path;
      level->Folders.append(folder);
      level = &level->Folders.last();
    } else {
      level = &*it;
    }
  }
  return level;
}

// Marks the root and each level down to the folder, so that a link deep in the tree also shows on
// the submenus leading to it.
void MarkHoldsLinks(TSFFavoriteFolder& ARoot, const QString& ARootPath, const QString& AFolder) {
  TSFFavoriteFolder* level = &ARoot;
  level->HoldsLinks = true;
  for (const QString& part : AFolder.mid(ARootPath.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    auto it = std::find_if(level->Folders.begin(), level->Folders.end(),
                           [&part](const TSFFavoriteFolder& f) { return f.Caption == part; });
    if (it == level->Folders.end()) return;
    level = &*it;
    level->HoldsLinks = true;
  }
}

}  // namespace

QString SFFavoritesFolder() { return XdgDataHome() + QStringLiteral("/Orvane/Steadfile/Favorites/"); }

QByteArray SFFavoriteLinkText(const QString& AName, const QString& ATarget) {
  QString target = ATarget;
  if (!target.endsWith(QLatin1Char('/'))) target += QLatin1Char('/');
  QByteArray text = "[Desktop Entry]\nType=Link\n";
  text += "Name=" + Escaped(AName).toUtf8() + '\n';
  text += "Comment=" + Escaped(ATarget).toUtf8() + '\n';
  text += "Icon=folder\n";
  text += "URL=file://" + PathCodec::Encode(target).toPercentEncoding("/") + '\n';
  return text;
}

std::optional<QString> SFParseFavoriteLink(const QByteArray& AText) {
  bool inEntry = false;
  QByteArray type;
  QByteArray url;
  for (QByteArray line : AText.split('\n')) {
    line = line.trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    if (line.startsWith('[')) {
      // Keys count only inside this group; those of other groups, such as desktop actions, are
      // passed over. If a key occurs twice, the later one wins.
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    if (!inEntry) continue;
    const qsizetype eq = line.indexOf('=');
    if (eq < 0) continue;
    const QByteArray key = line.left(eq).trimmed();
    const QByteArray value = Unescaped(line.mid(eq + 1).trimmed());
    if (key == "Type") type = value;
    else if (key == "URL") url = value;
  }
  if (type != "Link") return std::nullopt;
  QByteArray rest;
  if (url.startsWith("file:///"))
    rest = url.mid(7);
  else if (url.startsWith("file://localhost/"))
    rest = url.mid(16);
  else
    return std::nullopt;
  // Neither a query nor a fragment belongs to a folder.
  if (rest.contains('?') || rest.contains('#')) return std::nullopt;
  const QByteArray bytes = QByteArray::fromPercentEncoding(rest);
  // A "%00" would end the path early once it is handed to the system as a C string.
  if (bytes.contains('\0')) return std::nullopt;
  // Trailing slashes are then cut, so "/home/x/" gives "/home/x"; the size test keeps "/" itself.
  QString path = PathCodec::Decode(bytes);
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  return path;
}

TSFFavoritesModel::TSFFavoritesModel(QString ARoot)
    : FRootPath(ARoot.isEmpty() ? SFFavoritesFolder() : std::move(ARoot)) {
  // Walk appends names directly to this path, and the tree helpers cut it off by length, so the
  // '/' has to be there.
  if (!FRootPath.endsWith(QLatin1Char('/'))) FRootPath += QLatin1Char('/');
  FRoot.Path = FRootPath;
}

bool TSFFavoritesModel::Rebuild(bool AForce) {
  QStringList folders;
  QStringList links;
  Walk(FRootPath, folders, links, 0);
  // Only paths are compared, not file contents: a link file edited in place under the same name is
  // picked up by a forced rebuild.
  const QStringList found = links + folders;
  if (!AForce && FBuilt && found == FOldFavorites) return false;
  FOldFavorites = found;
  FBuilt = true;

  // The new tree is built aside and moved into FRoot at the end, so Root() shows the old tree
  // until then.
  TSFFavoriteFolder root;
  root.Path = FRootPath;
  // Folders are added even when they hold no link, so that an empty one still gets a submenu where
  // links can be added.
  for (const QString& folder : folders) FindOrAddFolder(root, FRootPath, folder);
  for (const QString& file : links) {
    QByteArray text;
    try {
      struct stat st;
      // The file is examined again because it may have changed since the scan, and its size is
      // tested before any of it is read.
      if (::lstat(PathCodec::Encode(file).constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
          st.st_size > kMaxLinkFileSize)
        continue;
      text = ReadWholeFile(file);
    } catch (const Exception&) {
      continue;  // unreadable links are left out
    }
    const std::optional<QString> target = SFParseFavoriteLink(text);
    if (!target) continue;
    const QString folder = file.left(file.lastIndexOf(QLatin1Char('/')) + 1);
    const QString name = file.mid(folder.size());
    TSFFavoriteFolder* level = FindOrAddFolder(root, FRootPath, folder);
    // The caption comes from the file name, not from the Name key inside: "Photos.desktop" shows
    // as "Photos".
    level->Links.append({name.chopped(static_cast<qsizetype>(qstrlen(kSFFavoriteLinkExtension))), *target, file});
    MarkHoldsLinks(root, FRootPath, folder);
  }
  FRoot = std::move(root);
  return true;
}

// Joins the last parts of both paths: "/media/usb/Photos/" on the mount "/media/usb" gives "Photos
// on usb" in the untranslated pattern. An empty mount point, "/" or one ending in '/' gets the
// default place.
QString SFProposedFavoriteName(const QString& AFolder, const QString& AMountPoint) {
  QString folder = AFolder;
  while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
  const QString name = folder.mid(folder.lastIndexOf(QLatin1Char('/')) + 1);
  QString place = AMountPoint.mid(AMountPoint.lastIndexOf(QLatin1Char('/')) + 1);
  if (AMountPoint.isEmpty() || AMountPoint == QLatin1String("/") || place.isEmpty())
    place = TranslateText(QStringLiteral("UBrowseFrame_DefaultRoot"), QStringLiteral("the my computer"));
  return FormatTranslated(QStringLiteral("UBrowseFrame_AddFavoriteName"), QStringLiteral("%s on %s"), {name, place});
}
