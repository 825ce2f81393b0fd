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

// Orders the items by the text of a column (0: caption, else sub-item column - 1):
// containers first (a container without text takes its caption), each kind by key
// without case; `backOrder` reverses the whole order.
void SortByColumn(std::vector<TShellFolderPtr>& items, int column, bool backOrder,
                  const std::function<QString(const TShellFolderPtr&, int column)>& textOf);
}  // namespace ShellListSort
