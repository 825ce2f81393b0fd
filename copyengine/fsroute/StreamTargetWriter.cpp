/*
 * Writes a file through a stream obtained from its folder or file item, and turns the results and
 * exceptions of that stream into errno values. Open gets the stream, SetSize and Write work on it,
 * and Commit gives it up along with the data, so further writing needs a new Open. The stream's
 * position is tracked across calls, which lets consecutive blocks go out without a seek. The path
 * outlives the stream, so the write time can be set and the file deleted after Commit.
 */
#include "copyengine/fsroute/StreamTargetWriter.h"

#include "copyengine/fsroute/PathRoute.h"
#include "foundation/platform/OSError.h"
#include "foundation/rtl/DateTime.h"
#include "foundation/rtl/Trace.h"
#include "vfs/core/FSInterfaces.h"
#include "vfs/core/FSPaths.h"

#include <cerrno>

namespace {

// The folder the last routed target of this thread went into: a job writes folder by
// folder, so each folder is looked up once, not once per file. A folder deleted since
// is looked up again.
ICommonFolderFSItemPtr TargetFolder(const QString& APath) {
  thread_local QString lastPath;
  thread_local ICommonFolderFSItemPtr lastFolder;
  if (lastFolder && lastPath == APath) {
    // An item that does not offer ICommonFSElement cannot report a deletion, so it stays in use.
    const auto element = Supports<ICommonFSElement>(lastFolder);
    if (!element || !element->IsSuccessfullyDeleted()) return lastFolder;
  }
  // Cleared before the lookup, so a failed one leaves nothing cached and the next call asks again;
  // Open relies on this after making the folders.
  lastFolder.reset();
  auto folder = Supports<ICommonFolderFSItem>(SFRoutedItem(APath));
  if (folder) {
    lastPath = APath;
    lastFolder = folder;
  }
  return folder;
}

// The errno a failed write, resize or commit of a stream stands for: a full disk,
// also told through the filters above it, or else an I/O error.
int FailureErrno(HRESULT AResult) { return AResult == STG_E_MEDIUMFULL ? ENOSPC : EIO; }

class TSFStreamTargetWriter : public ISFTargetWriter {
 public:
  void Open(const QString& APath, TargetFile::TOpenMode AMode) override {
    Close();
    FPath = APath;
    FSize = FOpenSize = 0;
    // A newly opened stream is taken to stand at its start, so a first write at offset 0 does no
    // seek.
    FPosition = 0;
    const QString parent = FSPaths::Parent(APath);
    const QString name = FSPaths::Name(APath);
    if (!FSPaths::IsValidShortName(name)) throw ELastWin32Error(EINVAL);
    try {
      if (AMode == TargetFile::TOpenMode::CreateOrOpen) {
        auto folder = TargetFolder(parent);
        if (!folder) {
          SFRoutedForceFolders(parent);
          folder = TargetFolder(parent);
        }
        if (!folder) throw ELastWin32Error(EIO, QStringLiteral("Not a folder: %1").arg(parent));
        FStream = folder->CreateFileStreamByShortName(name);
      } else {
        const auto file = Supports<ICommonFileFSItem>(SFRoutedItem(APath));
        // Not ENOENT: that asks the worker to make local folders.
        if (!file) throw ELastWin32Error(ESTALE, QStringLiteral("File not found: %1").arg(APath));
        FSize = FOpenSize = file->GetSize();
        FStream = file->GetStream(true);
      }
    } catch (const EOSError&) {
      // Passed on as it is, or the handler below would turn its errno, such as ESTALE, into EIO.
      throw;
    } catch (const Exception& e) {
      throw ELastWin32Error(EIO, e.Message());
    }
    if (!FStream) throw ELastWin32Error(EACCES, QStringLiteral("The file system refuses to write %1").arg(APath));
  }

  void Close() override {
    try {
      FStream.reset();
    } catch (const Exception& e) {
      TraceException(e);
    }
  }
  bool IsOpen() const override { return FStream != nullptr; }
  std::int64_t OpenSize() const override { return FOpenSize; }
  std::int64_t Size() const override { return FSize; }

  void SetSize(std::int64_t ASize) override {
    if (!FStream) throw ELastWin32Error(EBADF);
    HRESULT hr = E_FAIL;
    try {
      hr = FStream->SetSize(quint64(ASize));
    } catch (const Exception& e) {
      throw ELastWin32Error(EIO, e.Message());
    }
    if (Failed(hr)) throw ELastWin32Error(FailureErrno(hr));
    FSize = ASize;
    // No valid offset equals -1, so the next Write has to seek first.
    FPosition = -1;
  }

  TWriteResult Write(std::int64_t AOffset, const void* ABuffer, std::size_t ALength) override {
    TWriteResult result;
    if (!FStream) {
      result.Errno = EBADF;
      return result;
    }
    try {
      // After 4096 bytes at offset 0 the position is 4096: a write at 4096 goes straight on, one
      // at 8192 seeks first.
      if (AOffset != FPosition) {
        quint64 reached = 0;
        if (Failed(FStream->Seek(AOffset, STREAM_SEEK_SET, &reached)) || std::int64_t(reached) != AOffset) {
          FPosition = -1;
          result.Errno = EIO;
          return result;
        }
        FPosition = AOffset;
      }
      const auto* from = static_cast<const char*>(ABuffer);
      while (result.Bytes < ALength) {
        // The stream takes a 32-bit count, so a large block goes in pieces of at most 1 GiB: 2.5
        // GiB is written as 1, 1 and 0.5.
        const quint32 want = quint32(std::min<std::size_t>(ALength - result.Bytes, 1u << 30));
        quint32 written = 0;
        const HRESULT hr = FStream->Write(from + result.Bytes, want, &written);
        result.Bytes += written;
        FPosition += written;
        // Zero bytes with a success code also ends the loop, which would otherwise spin forever;
        // it is reported as EIO.
        if (Failed(hr) || written == 0) {
          result.Errno = FailureErrno(hr);
          break;
        }
      }
    } catch (const Exception& e) {
      TraceException(e);
      result.Errno = EIO;
      result.Reason = e.Message();
      FPosition = -1;
    }
    // Rewriting inside the file leaves the size alone; 200 bytes at offset 900 of a 1000-byte file
    // make it 1100. Bytes written before a failure count too.
    FSize = std::max<std::int64_t>(FSize, AOffset + std::int64_t(result.Bytes));
    return result;
  }

  void Commit(bool ADurable) override {
    if (!FStream) throw ELastWin32Error(EBADF);
    // Released whatever the outcome: a failed upload is not tried again here.
    const IStreamPtr stream = std::move(FStream);
    HRESULT hr = E_FAIL;
    try {
      hr = stream->Commit(ADurable ? STGC_DEFAULT : STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE);
    } catch (const Exception& e) {
      throw ELastWin32Error(EIO, e.Message());
    }
    if (Failed(hr)) throw ELastWin32Error(FailureErrno(hr));
  }

  bool SetLastWriteTime(const struct timespec& ATime) override {
    // An all-zero time means there is none to set.
    if (ATime.tv_sec == 0 && ATime.tv_nsec == 0) return false;
    try {
      const auto folder = TargetFolder(FSPaths::Parent(FPath));
      // Anything finer than a millisecond is dropped: 5 s and 250900000 ns become 5250.
      const qint64 ms = qint64(ATime.tv_sec) * 1000 + ATime.tv_nsec / 1000000;
      return folder && folder->SetLastDateTimeGMTOfItem(FSPaths::Name(FPath), UnixMSecToDateTime(ms));
    } catch (const Exception& e) {
      TraceException(e);
    }
    return false;
  }

  bool Delete() override {
    Close();
    return SFRoutedDelete(FPath, false);
  }

 private:
  QString FPath;
  IStreamPtr FStream;
  std::int64_t FOpenSize = 0;
  std::int64_t FSize = 0;
  std::int64_t FPosition = 0;
};

}  // namespace

std::unique_ptr<ISFTargetWriter> SFMakeStreamTargetWriter() { return std::make_unique<TSFStreamTargetWriter>(); }
