// The item ID layout and its checks.
#include <gtest/gtest.h>

#include "vfs/shellns/idlist/ShellIDList.h"

#include "foundation/rtl/Exceptions.h"

namespace {

TEST(ShellIDListTest, ItemsAreCountKindPayloadAndTheListEndsWithTwoZeros) {
  struct Case {
    QList<TShellIDItem> items;
    QByteArray bytes;
  };
  // The count is stored low byte first and covers its own two bytes: "home" gives 2 + 1 + 4 = 7.
  // The two zeros that close the list belong to no item, so the empty list is just those two
  // bytes.
  const Case cases[] = {
      {{}, QByteArray("\x00\x00", 2)},
      {{VirtualItem("home")}, QByteArray("\x07\x00\x01home\x00\x00", 9)},
      {{VirtualItem("computer"), MountItem("/"), NameItem("a")},
       QByteArray("\x0b\x00\x01" "computer" "\x04\x00\x02/" "\x04\x00\x03" "a" "\x00\x00", 21)},
      // Names are raw bytes: an invalid UTF-8 byte travels as itself.
      {{TShellIDItem{TShellItemKind::Name, QByteArray("\xff", 1)}}, QByteArray("\x04\x00\x03\xff\x00\x00", 6)},
  };
  for (const Case& c : cases) {
    // Each row goes both ways, so the writer and the reader cannot drift apart unnoticed.
    const TItemIDList list = ShellIDListOf(c.items);
    EXPECT_EQ(list.Bytes(), c.bytes);
    EXPECT_EQ(ShellIDItemsOf(list), c.items);
    EXPECT_EQ(GetPidlItemCount(list), c.items.size());
  }
  // A name of 255 bytes is the longest: its count needs both bytes of the field.
  const TItemIDList longest = ShellIDListOf({NameItem(QString(255, u'n'))});
  // 258 is 2 count bytes + 1 kind byte + 255 name bytes, stored as 2 and then 1.
  EXPECT_EQ(static_cast<quint8>(longest.Bytes().at(0)), 258 & 0xFF);
  EXPECT_EQ(static_cast<quint8>(longest.Bytes().at(1)), 258 >> 8);
}

TEST(ShellIDListTest, MalformedItemsAreRefused) {
  // Each row breaks a rule of its own kind. "desktop" is no virtual item because the desktop is
  // the empty list.
  const TShellIDItem bad[] = {
      NameItem(QString()),
      NameItem(QStringLiteral("a/b")),
      NameItem(QStringLiteral("..")),
      NameItem(QStringLiteral(".")),
      NameItem(QString(256, u'n')),
      {TShellItemKind::Name, QByteArray("a\0b", 3)},
      VirtualItem("desktop"),
      VirtualItem("xdg:"),
      VirtualItem("xdg:A/B"),
      MountItem(QStringLiteral("relative")),
      TrashEntryItem(QString()),
      {static_cast<TShellItemKind>(5), QByteArray("x")},
  };
  for (const TShellIDItem& item : bad) {
    SCOPED_TRACE(item.Payload.toStdString());
    EXPECT_FALSE(IsValidShellItem(item));
    EXPECT_THROW(ShellIDListOf({item}), Exception);
    // The same bytes read back from a list are refused too.
    const TItemIDList raw = MakeItemIDList({QByteArray(1, static_cast<char>(item.Kind)) + item.Payload});
    // The raw list is put together without ShellIDListOf, so here the reader has to do the
    // refusing itself.
    EXPECT_THROW(ShellIDItemsOf(raw), Exception);
  }
  // An item with an empty body has no kind byte to read.
  EXPECT_THROW(ShellIDItemsOf(MakeItemIDList({QByteArray()})), Exception);
}

TEST(ShellIDListTest, ConcatenationAndParentKeepTheLayout) {
  const TItemIDList parent = ShellIDListOf({VirtualItem("computer"), MountItem("/")});
  const TItemIDList child = ShellIDListOf({NameItem("etc")});
  const TItemIDList joined = ConcatPIDLs(parent, child);
  EXPECT_EQ(ShellIDItemsOf(joined), (QList<TShellIDItem>{VirtualItem("computer"), MountItem("/"), NameItem("etc")}));
  // Cutting off the last item must give the parent's bytes back exactly, closing zeros included,
  // and the piece cut off must be a complete list of its own.
  EXPECT_EQ(GetParentPIDL(joined).Bytes(), parent.Bytes());
  EXPECT_EQ(RelativeFromAbsolute(joined).Bytes(), child.Bytes());
}

}  // namespace
