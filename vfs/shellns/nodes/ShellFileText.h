#pragma once
// Small readers shared by the namespace's table files (user-dirs.dirs, .trashinfo)
// and names (file URLs).

#include <QByteArray>

#include <optional>

namespace ShellFileText {
// Percent-decoding that refuses a '%' without two hex digits, instead of keeping it.
std::optional<QByteArray> StrictPercentDecode(const QByteArray& text);
// A regular file below the folder (AT_FDCWD: the path itself), read whole. Links are
// not followed when noFollow is set; false for anything else, a read error or a file
// over the limit.
bool ReadSmallRegularFile(int dirFd, const QByteArray& name, QByteArray& out, qsizetype limit, bool noFollow);
}  // namespace ShellFileText
