#pragma once
// The worker's source when the file lies on a routed path: the file's stream from the
// file-system manager, read at offsets. A failed read is a read error with EIO, so
// the worker's bad-block handling applies as for a local file. There is no
// descriptor: no kernel copies, no uncached re-reads, no read-ahead.
// A file whose listed size is unknown (missing, negative, absurd) is read to the end of
// its stream into a temporary file first, so the copy has a true size to work to.

#include "copyengine/worker/ReadSource.h"
#include "vfs/core/FSInterfaces.h"

class TSFStreamSourceReader : public ISFSourceReader {
 public:
  void Open(const QString& APath) override;
  void Reopen() override;
  void Close() override;
  bool IsOpen() const override { return FStream != nullptr || FSpool >= 0; }
  std::int64_t Size() const override { return FSize; }
  std::int64_t Seek(std::int64_t APosition) override;
  TReadResult Read(std::int64_t AOffset, void* ABuffer, std::size_t ALength, bool ADirect) override;
  bool Stat(struct stat& AStat) const override;
  ~TSFStreamSourceReader() override;

 private:
  QString FPath;
  IStreamPtr FStream;
  std::int64_t FSize = 0;
  struct timespec FWriteTime {};
  // Device and inode of a local file, so a hard link to it is known as the same file.
  dev_t FDevice = 0;
  ino_t FInode = 0;
  // Where the stream stands; -1 when unknown (after a failure).
  std::int64_t FPosition = -1;
  // The temporary copy of a file of unknown size; -1 when the stream is read directly.
  int FSpool = -1;

  void Spool();
};
