#pragma once
// The orders of the shell list: containers before other items, and the order by the
// text of one column, where sizes ("999 KB", "12 345 KB", "1 MB") and dates order by
// their values. Dates are written and read in one fixed form, "mm/dd/yyyy hh:nn:ss"
// (the time left out at midnight), whatever the user's locale.

#include "vfs/shellns/folder/ShellFolder.h"

#include <QString>

#include <functional>
#include <vector>

namespace ShellListSort {
// The size text of a file: whole kilobytes rounded up, thousands set apart by blanks
// ("0 KB", "1 KB", "12 345 KB").
QString FormatSize(qint64 bytes);
// The order key of a size text: "<n> KB|MB|GB" as 32 hexadecimal digits of the
// bytes, another unit as 64 digits of the number; a text that does not parse stays.
QString SizeKey(const QString& text);
// The order key of a date text: "yyyymmddhhnnsszzz"; a text that does not parse stays.
QString DateKey(const QString& text);
// Containers first; then by name as the namespace lists them (without case first).
bool ContainersFirstLess(const TShellFolderPtr& a, const TShellFolderPtr& b);
// The same order on values already read from two nodes.
bool ContainersFirstLessOf(bool containerA, const QString& nameA, bool containerB, const QString& nameB);

// The text of a column of an item (0: caption, else sub-item column - 1).
using TColumnText = std::function<QString(const TShellFolderPtr&, int column)>;

// Which order a list is in: by a column (-1 for none), else containers first by name
// (Sorted) or as listed.
struct TOrderSpec {
  int Column = -1;
  bool Sorted = true;
  bool BackOrder = false;
  bool operator==(const TOrderSpec&) const = default;
};

// An item's place in an order, read from its node once, so that comparisons touch no
// node (and orders can be made and merged on any thread). Seq is the item's place in
// the listing: equal keys keep the listing's order, whatever batches the items come in.
struct TOrderKey {
  bool Container = false;
  bool Ascii = false;
  QString Text;
  QByteArray Lower;  // Text in lower case when Ascii: orders as the comparison without case
  quint64 Seq = 0;
};

TOrderKey KeyOf(const TShellFolderPtr& item, const TOrderSpec& spec, quint64 seq, const TColumnText& textOf);
// A strict order (Seq decides between equal keys).
bool KeyLess(const TOrderKey& a, const TOrderKey& b, const TOrderSpec& spec);
// Orders the items by the spec; keys, when asked for, are left in the new order.
void Order(std::vector<TShellFolderPtr>& items, const TOrderSpec& spec, const TColumnText& textOf,
           std::vector<TOrderKey>* keys = nullptr, quint64 firstSeq = 0);

// Orders the items by the text of a column (0: caption, else sub-item column - 1):
// containers first (a container without text takes its caption), each kind by key
// without case; `backOrder` reverses the whole order.
void SortByColumn(std::vector<TShellFolderPtr>& items, int column, bool backOrder, const TColumnText& textOf);
}  // namespace ShellListSort
