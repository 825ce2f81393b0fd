#pragma once
// A snapshot of one local directory entry, taken from lstat and kept by the item
// that read it: attributes, size and the three times. It stands where the system's
// find record stood, so an item listed once keeps what the listing saw.
//
// Attributes: 0x10 directory (also for a link to one), 0x01 owner write bit clear,
// 0x02 dot-name, 0x400 symbolic link, 0x40 anything that is neither a regular file
// nor a directory (FIFO, socket, device).

#include "foundation/rtl/DateTime.h"

#include <QString>

#include <ctime>
#include <sys/stat.h>

struct TLocalFindData {
  quint32 Attributes = 0;
  qint64 Size = 0;
  timespec CreationTime{};  // birth time where the file system keeps one, else mtime
  timespec LastAccessTime{};
  timespec LastWriteTime{};
  QString Name;
};

namespace LocalFindData {
// Reads the entry at the path without following a final link (a link to a folder
// is looked through once to flag it as a folder). False with errno set when there
// is none, or ELastWin32Error "Failed to open file: %s. Error: %s" with the flag.
bool LoadFromPath(const QString& path, TLocalFindData& target, bool raiseException);
// The same for an entry of an open folder.
bool LoadFromDirEntry(int dirFd, const QString& name, TLocalFindData& target);
// The open file behind the descriptor; raises ELastWin32Error when it cannot be read.
void LoadFromDescriptor(int fd, const QString& path, TLocalFindData& target);
// What a listing knows of an entry it cannot stat: its name and, from the folder
// entry, whether it is a folder. The size is unknown (-1), the times zero; opening
// such an entry fails with the reason.
TLocalFindData UnreadableEntry(const QString& name, bool folder);
// A mount root is never asked: a dead network mount would block. Its record is a
// folder with every time set to now.
TLocalFindData DiskFindData(const QString& shortName);

// Times at whole milliseconds, so a time set and read back compares equal.
// ECheckError "Failed to convert file time" for times before 1601.
TDateTime TimespecToDateTime(const timespec& time);
// 100-ns intervals since 1601-01-01 UTC.
quint64 TimespecToFileTime(const timespec& time);
}  // namespace LocalFindData
