#pragma once
// Moving a file or folder into the freedesktop trash: the home trash when the item
// lies on the same volume as it, else the volume's trash: "$top/.Trash/<uid>" when
// the administrator made a sticky "$top/.Trash", otherwise "$top/.Trash-<uid>", with
// the original path written relative to the volume's top folder. The
// info file is made first (never replacing one), then the item is renamed in
// without replacing anything; a failed rename takes the info file back.

#include <QString>

namespace TrashMove {
// False with errno set; the item is then where it was.
bool MoveToTrash(const QString& path, const QString& dataHome, unsigned uid);
}  // namespace TrashMove
