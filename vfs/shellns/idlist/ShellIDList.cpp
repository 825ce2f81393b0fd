/*
 * Turns typed shell items into the byte form of an item ID list and back, with one kind byte in
 * front of each payload. Building and reading put every item through the same validity check, so a
 * list built here can be read again and a malformed one raises ECheckError. The item makers at the
 * end do not check, so a bad name shows only when the list is built or the caller asks
 * IsValidShellItem.
 */
#include "vfs/shellns/idlist/ShellIDList.h"

#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"

namespace {
bool IsAbsolutePathPayload(const QByteArray& payload) {
  return payload.startsWith('/') && !payload.contains('\0');
}
}  // namespace

bool IsValidShellItem(const TShellIDItem& item) {
  const QByteArray& p = item.Payload;
  switch (item.Kind) {
    case TShellItemKind::Virtual:
      // An XDG key needs at least one byte after the four of the prefix: "xdg:" alone fails,
      // "xdg:MUSIC" passes.
      return p == ShellIDKeys::kHome || p == ShellIDKeys::kComputer || p == ShellIDKeys::kNetwork ||
             p == ShellIDKeys::kTrash ||
             (p.startsWith(ShellIDKeys::kXdgPrefix) && p.size() > 4 && !p.contains('\0') && !p.contains('/'));
    case TShellItemKind::Mount:
    case TShellItemKind::TrashEntry:
      return IsAbsolutePathPayload(p);
    case TShellItemKind::Name:
      return !p.isEmpty() && p.size() <= 255 && !p.contains('/') && !p.contains('\0') && p != "." && p != "..";
  }
  // Reached for a kind byte outside the enum, such as 9: ShellIDItemsOf casts the byte unchecked
  // and relies on this answer.
  return false;
}

TItemIDList ShellIDListOf(const QList<TShellIDItem>& items) {
  QList<QByteArray> parts;
  for (const TShellIDItem& item : items) {
    if (!IsValidShellItem(item)) throw ECheckError(QStringLiteral("Invalid shell item"));
    // The name "ab" becomes the three bytes 03 61 62.
    parts.append(QByteArray(1, static_cast<char>(item.Kind)) + item.Payload);
  }
  return MakeItemIDList(parts);
}

QList<TShellIDItem> ShellIDItemsOf(const TItemIDList& list) {
  QList<TShellIDItem> result;
  for (const QByteArray& part : ItemIDListItems(list)) {
    if (part.isEmpty()) throw ECheckError(QStringLiteral("Invalid shell item"));
    TShellIDItem item{static_cast<TShellItemKind>(static_cast<quint8>(part.at(0))), part.mid(1)};
    if (!IsValidShellItem(item)) throw ECheckError(QStringLiteral("Invalid shell item"));
    result.append(item);
  }
  return result;
}

TShellIDItem VirtualItem(const QByteArray& key) {
  return {TShellItemKind::Virtual, key};
}
TShellIDItem MountItem(const QString& mountPath) {
  return {TShellItemKind::Mount, PathCodec::Encode(mountPath)};
}
TShellIDItem NameItem(const QString& name) {
  return {TShellItemKind::Name, PathCodec::Encode(name)};
}
TShellIDItem TrashEntryItem(const QString& entryPath) {
  return {TShellItemKind::TrashEntry, PathCodec::Encode(entryPath)};
}
QString PayloadText(const TShellIDItem& item) {
  return PathCodec::Decode(item.Payload);
}
