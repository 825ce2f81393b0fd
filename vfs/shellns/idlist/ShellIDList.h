#pragma once
// Item ID lists of the shell namespace. They never leave the process; each item is
// [u16le byte count, counting itself][u8 kind][payload], the list ends with 00 00
// (the layout of foundation/system/ShellTools.h). Payloads are raw bytes:
//   kind 1 virtual key: "home", "xdg:DOCUMENTS", "computer", "network", "trash"
//   kind 2 mount path (absolute)
//   kind 3 one raw name (1..255 bytes, no '/' or NUL, not "." or "..")
//   kind 4 trash entry: the absolute path of the entry below a trash's files/ folder
// The empty list is the desktop.
//
// Frozen API for the shell views: build with ShellIDListOf, read with ShellIDItemsOf,
// compare with PIDLsEqual; concatenation and the parent are those of ShellTools.h.

#include "foundation/system/ShellTools.h"

#include <QByteArray>
#include <QList>
#include <QString>

enum class TShellItemKind : quint8 { Virtual = 1, Mount = 2, Name = 3, TrashEntry = 4 };

struct TShellIDItem {
  TShellItemKind Kind = TShellItemKind::Name;
  QByteArray Payload;
  bool operator==(const TShellIDItem&) const = default;
};

namespace ShellIDKeys {
inline constexpr char kHome[] = "home";
inline constexpr char kComputer[] = "computer";
inline constexpr char kNetwork[] = "network";
inline constexpr char kTrash[] = "trash";
inline constexpr char kXdgPrefix[] = "xdg:";
}  // namespace ShellIDKeys

// True when the item is well formed for its kind.
bool IsValidShellItem(const TShellIDItem& item);
// ECheckError "Invalid shell item" for an item that is not well formed.
TItemIDList ShellIDListOf(const QList<TShellIDItem>& items);
// The items of a list; ECheckError for a malformed list or item. Nil gives none.
QList<TShellIDItem> ShellIDItemsOf(const TItemIDList& list);
TShellIDItem VirtualItem(const QByteArray& key);
TShellIDItem MountItem(const QString& mountPath);
TShellIDItem NameItem(const QString& name);
TShellIDItem TrashEntryItem(const QString& entryPath);
// The text of a payload through the path codec.
QString PayloadText(const TShellIDItem& item);
