#pragma once
// The four columns of a folder listing for file systems that have no columns of their
// own (the RAM and the remote file systems): Title, Modified, Type and Size. Every
// file system keeps its own caption texts: a caption is looked up as
// "<captionKeyPrefix>_TitleColumn" and so on.

#include "vfs/core/FSInterfaces.h"

namespace ListingColumns {

inline constexpr qint32 kCount = 4;

// Raises ECheckError for an index outside 0..3.
IColumnDetailsPtr Column(const QString& captionKeyPrefix, qint32 index);
QString Value(qint32 index, const ICommonFSItemPtr& item);
// -1, 0 or 1; an item without a time (or a size) sorts before one with it.
qint32 Compare(qint32 index, const ICommonFSItemPtr& item1, const ICommonFSItemPtr& item2);
// The icon of a file of that name in the temporary folder.
qint32 ImageIndex(bool large, const ICommonFSItemPtr& item);
// ".bashrc" for ".bashrc", ".gz" for "a.tar.gz", empty without a dot: the Type column.
QString Extension(const QString& name);

}  // namespace ListingColumns
