#pragma once
// The stream over one local file that the local items hand out.
//
// Open modes: 0 reads an existing file, 2 reads and writes it, 0xFF00 creates it
// (or empties an existing one) for reading and writing. While a stream is open,
// other streams may read the file but none may write it: readers hold a shared and
// writers an exclusive open-file-description lock, so a conflict fails the open
// instead of waiting. The lock binds our own processes only.
//
// A writer never follows a link at the file's own name, dangling or not: the open
// fails with "Not writing through a symbolic link".
//
// Only regular files open: a FIFO would block the caller and a device would be read
// end to end, so both are refused before anything waits on them.

#include "vfs/core/FSInterfaces.h"

inline constexpr quint32 fmOpenRead = 0x0000;
inline constexpr quint32 fmOpenWrite = 0x0001;
inline constexpr quint32 fmOpenReadWrite = 0x0002;
inline constexpr quint32 fmCreate = 0xFF00;

class TWindowsStream : public TCountedInterfacedObject, public IStream {
 public:
  // EFOpenError (EFCreateError in create mode) when the file cannot be opened.
  TWindowsStream(const QString& path, quint32 openMode);
  // In create mode with emptyNow false, an existing file keeps its bytes until
  // EmptyCreated: a caller that may still refuse the stream changes nothing by it.
  TWindowsStream(const QString& path, quint32 openMode, bool emptyNow);
  ~TWindowsStream() override;
  TWindowsStream(const TWindowsStream&) = delete;
  TWindowsStream& operator=(const TWindowsStream&) = delete;

  // S_OK when all bytes moved, E_FAIL with the count when fewer did (also at the end).
  HRESULT Read(void* pv, quint32 cb, quint32* pcbRead) override;
  HRESULT Write(const void* pv, quint32 cb, quint32* pcbWritten) override;
  // E_FAIL, with the position unchanged, when the move is refused.
  HRESULT Seek(qint64 dlibMove, quint32 dwOrigin, quint64* plibNewPosition) override;
  // Keeps the position; E_FAIL when the length cannot be set.
  HRESULT SetSize(quint64 libNewSize) override;
  // Copies in chunks of 4 MiB; a short read is written out and then ends the copy
  // with E_FAIL.
  HRESULT CopyTo(const IStreamPtr& stm, quint64 cb, quint64* pcbRead, quint64* pcbWritten) override;
  HRESULT Commit(quint32 grfCommitFlags) override;
  HRESULT Revert() override;
  HRESULT LockRegion(quint64 libOffset, quint64 cb, quint32 dwLockType) override;
  HRESULT UnlockRegion(quint64 libOffset, quint64 cb, quint32 dwLockType) override;
  // The open file (type 3): through a link, the target's size and times.
  HRESULT Stat(STATSTG* pstatstg, quint32 grfStatFlag) override;
  // A read stream clones into a new reader at 0. A write stream cannot be cloned:
  // reopening it would take the create mode and empty the file, so it raises
  // EFOpenError without opening anything.
  HRESULT Clone(IStreamPtr* ppstm) override;

  const QString& Path() const { return FPath; }
  bool WriteMode() const { return FWriteMode; }
  int Fd() const { return FFd; }
  // Empties a file opened in create mode without emptying; raises EFCreateError.
  void EmptyCreated();
  // Removes the file when this open made it and the name still holds it.
  void RemoveIfMade();

 private:
  int FFd = -1;
  bool FMade = false;
  QString FPath;
  bool FWriteMode;
};

#include <sys/types.h>

namespace LocalFileOps {
// Opens an existing regular file for writing (not emptied), never through a link at
// its last name, and only when it is still the file the caller examined. The blocking
// descriptor, or -1 with errno: ELOOP for a link, ENOENT when gone, EINVAL for a file
// that is not regular, ESTALE when another file has taken the name.
int OpenExistingForOverwrite(const QString& path, dev_t device, ino_t inode);
}  // namespace LocalFileOps
