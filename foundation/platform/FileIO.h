#pragma once
// Whole-file reads and atomic whole-file writes over POSIX, with paths through the
// path codec. Settings, records, lists and task files are saved with
// WriteFileAtomically so a crash or a full disk never leaves a half-written file.

#include <QByteArray>
#include <QString>

// Reads the whole file; raises EFOpenError ("Cannot open file \"%s\". %s") when it
// cannot be opened and EReadError when reading fails.
QByteArray ReadWholeFile(const QString& path);

// Writes the data to a new file beside the target, flushes it to disk and renames it
// over the target; the target's permissions are kept when it exists. On any failure
// the target is untouched, the temporary file is removed and EFCreateError or
// EWriteError is raised.
void WriteFileAtomically(const QString& path, const QByteArray& data);

// The temporary file of an atomic write is named after the target plus ".tmp" and up
// to eight hex digits, so a target name may use at most NAME_MAX minus this many bytes.
inline constexpr int kAtomicWriteSuffixBytes = 12;

// The OS text of an errno value (thread-safe).
QString ErrnoText(int errnoValue);
