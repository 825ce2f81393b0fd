#include "remotefs/quillmere/QuillmereStream.h"

#include "foundation/platform/OSError.h"
#include "foundation/text/LiteTools.h"
#include "vfs/cache/FileSystemCache.h"
#include "vfs/core/FileSystemManager.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

TInnerQuillmereStream::TInnerQuillmereStream(const std::shared_ptr<IQuillmereFileItem>& AFile, bool AWriteMode)
    : FFile(AFile), FWriteMode(AWriteMode) {
  FFullPath = Supports<ICommonFSItem>(AFile)->GetFullName();
  // The file's own host: its parent container may be gone or a bare copy.
  FHost = AFile->GetHost();
  FClient = FHost->GetClientPool().GetClient();
  if (const auto element = Supports<ICommonFSElement>(AFile)) FUpdateUTC = element->GetUpdateDateTimeGMT();
}

TInnerQuillmereStream::~TInnerQuillmereStream() {
  if (FSpool >= 0) ::close(FSpool);
  try {
    FHost->GetClientPool().ReturnClient(FClient, FLastError);
    if (FWriteMode) {
      if (const auto cache = FileSystemManager()->GetContextedCache())
        cache->PathInfoObsoleteHandler(QuillmereFolderOf(FFullPath));
    }
  } catch (...) {
  }
}

template <class F>
auto TInnerQuillmereStream::Guarded(F&& AWork) {
  try {
    return AWork();
  } catch (...) {
    FLastError = std::current_exception();
    throw;
  }
}

qint64 TInnerQuillmereStream::ReadSpooled(void* pv, quint32 cb) {
  if (FSpool < 0 || FPosition < FSpoolStart || (FPosition >= FSpoolEnd && !FSpoolWhole)) return -1;
  qint64 done = 0;
  while (done < qint64(cb) && FPosition + done < FSpoolEnd) {
    const ssize_t n = ::pread(FSpool, static_cast<char*>(pv) + done, size_t(std::min<qint64>(cb - done, FSpoolEnd - FPosition - done)),
                              FPosition + done - FSpoolStart);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;  // the spool failed: the server is asked
    done += n;
  }
  return done;
}

HRESULT TInnerQuillmereStream::Read(void* pv, quint32 cb, quint32* pcbRead) {
  Check(!FWriteMode, QStringLiteral("File in write mode"));
  if (cb == 0) {
    if (pcbRead) *pcbRead = 0;
    return S_OK;
  }
  if (const qint64 spooled = ReadSpooled(pv, cb); spooled >= 0) {
    FPosition += spooled;
    if (pcbRead) *pcbRead = quint32(spooled);
    return S_OK;
  }
  // A server that ignores Range sends the whole file: its rest is kept for the reads
  // that follow, so the file travels once.
  const qint64 start = FPosition;
  qint64 restAt = -1;
  // Read on no further than the file's listed size: an answer may not end.
  qint64 limit = -1;
  try {
    limit = GetSize();
  } catch (const Exception&) {
  }
  const TQuillmereHost::TBodyRest rest = [&](const char* AData, size_t ASize) {
    if (restAt < 0) {
      if (FSpool >= 0) ::close(FSpool);
      QByteArray folder = qgetenv("TMPDIR");
      if (folder.isEmpty()) folder = "/tmp";
      FSpool = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
      if (FSpool < 0) throw ELastWin32Error(errno, QStringLiteral("No temporary file for the answer of %1").arg(FFullPath));
      restAt = start + cb;
      FSpoolStart = FSpoolEnd = restAt;
      FSpoolWhole = false;
    }
    for (size_t done = 0; done < ASize;) {
      const ssize_t n = ::pwrite(FSpool, AData + done, ASize - done, FSpoolEnd - FSpoolStart);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw ELastWin32Error(n < 0 ? errno : ENOSPC);
      done += size_t(n);
      FSpoolEnd += n;
    }
    if (FSpoolEnd < limit) return true;
    FSpoolEnd = limit;  // what came past the listed size is not the file's
    return false;
  };
  QByteArray part;
  // A refused answer is asked once more (it may have been garbled on the way); refused
  // again, no later re-read can change it: EPROTO tells the reader so, with the reason.
  for (int attempt = 1;; ++attempt) {
    try {
      part = Guarded([&] {
        return FHost->GetBodyPart(FClient->Client(), FFile->GetHostRelativePath(), start, qint32(cb), FUpdateUTC,
                                  limit > start + qint64(cb) && limit < (qint64(1) << 50) ? rest : nullptr);
      });
      break;
    } catch (const EQuillmereRefusal& e) {
      if (attempt >= kRefusalAttempts) throw ELastWin32Error(EPROTO, e.Message());
    }
  }
  if (restAt >= 0) FSpoolWhole = true;
  const qint64 got = std::min<qint64>(part.size(), cb);
  memcpy(pv, part.constData(), size_t(got));
  FPosition += got;
  if (pcbRead) *pcbRead = quint32(got);
  return S_OK;
}

HRESULT TInnerQuillmereStream::Write(const void* pv, quint32 cb, quint32* pcbWritten) {
  Check(FWriteMode, QStringLiteral("File in read mode"));
  if (cb == 0) {
    if (pcbWritten) *pcbWritten = 0;
    return S_OK;
  }
  const QByteArray block(static_cast<const char*>(pv), qsizetype(cb));
  const TQuillmereFields fields{{QStringLiteral("Command"), QStringLiteral("UploadFile")},
                                {QStringLiteral("BlockPos"), QString::number(FPosition)},
                                {QStringLiteral("BlockSize"), QString::number(cb)}};
  const TQuillmereDocument answer =
      Guarded([&] { return FFile->GetHost()->SendCommand(FFile->GetHostRelativePath(), fields, &block); });
  const QString code = QuillmereProtocol::AnswerText(*answer, "Code");
  bool hasStart = false, hasSize = false;
  const QString start = QuillmereProtocol::AnswerText(*answer, "BlockStart", &hasStart);
  const QString size = QuillmereProtocol::AnswerText(*answer, "BlockSize", &hasSize);
  if ((code != QStringLiteral("Quillmere.BlockUploadedFully") && code != QStringLiteral("Quillmere.BlockUploadedPartially")) ||
      !hasStart || !hasSize)
    throw Exception(QStringLiteral("Can't upload file block"));
  bool okSize = false, okStart = false;
  const qint32 written = size.trimmed().toInt(&okSize);
  const qint64 blockStart = start.trimmed().toLongLong(&okStart);
  // A server that claims more than it was given would make the writer skip bytes.
  if (!okSize || !okStart || written < 0 || quint32(written) > cb) throw Exception(QStringLiteral("Can't upload file block"));
  if (blockStart != FPosition) throw EAssertionFailed(QStringLiteral("Bad position on XML response"));
  FPosition += written;
  FUpdateUTC = GMTNow();
  if (pcbWritten) *pcbWritten = quint32(written);
  return S_OK;
}

HRESULT TInnerQuillmereStream::Seek(qint64 dlibMove, quint32 dwOrigin, quint64* plibNewPosition) {
  qint64 position = 0;
  switch (dwOrigin) {
    case STREAM_SEEK_SET: position = dlibMove; break;
    case STREAM_SEEK_CUR: position = FPosition + dlibMove; break;
    case STREAM_SEEK_END: position = GetSize() + dlibMove; break;
    default: throw Exception(QStringLiteral("Unknown seek mode: %1").arg(dwOrigin));
  }
  Check(position >= 0, QStringLiteral("Seek below 0"));
  FPosition = position;
  if (plibNewPosition) *plibNewPosition = quint64(position);
  return S_OK;
}

qint64 TInnerQuillmereStream::GetSize() {
  if (FSizeIsUnknown) {
    const auto found = Supports<IQuillmereFileItem>(FileSystemManager()->GetItemByFullName(FFullPath));
    if (!found) throw ECheckError(QStringLiteral("File %1 not found").arg(FFullPath));
    FFile = found;
  }
  return Supports<ICommonFileFSItem>(FFile)->GetSize();
}

HRESULT TInnerQuillmereStream::SetSize(quint64 libNewSize) {
  Check(FWriteMode, QStringLiteral("File in read mode"));
  FSizeIsUnknown = true;
  const TQuillmereDocument answer = Guarded([&] {
    return FFile->GetHost()->SendCommand(FFile->GetHostRelativePath(),
                                         {{QStringLiteral("Command"), QStringLiteral("SetSize")},
                                          {QStringLiteral("Size"), QString::number(libNewSize)}});
  });
  bool hasSize = false;
  QuillmereProtocol::AnswerText(*answer, "Size", &hasSize);
  if (QuillmereProtocol::AnswerText(*answer, "Code") != QStringLiteral("Quillmere.SizeSet") || !hasSize)
    throw Exception(QStringLiteral("Can't set file size"));
  if (const auto cache = FileSystemManager()->GetContextedCache())
    cache->PathInfoObsoleteHandler(QuillmereFolderOf(FFullPath));
  return S_OK;
}

// ---------------------------------------------------------------- outer stream

std::shared_ptr<TQuillmereStream> TQuillmereStream::Open(const std::shared_ptr<TQuillmereHost>& AHost,
                                                         const QString& APath, bool AWriteMode, bool ACreateNew) {
  auto stream = std::make_shared<TQuillmereStream>(AHost, APath, AWriteMode, ACreateNew);
  Assert(AWriteMode || !ACreateNew, QStringLiteral("A read stream cannot be new"));
  if (AWriteMode && ACreateNew)
    stream->CreateNewStream();
  else
    stream->OpenInnerStream(AWriteMode);
  return stream;
}

TQuillmereStream::TQuillmereStream(const std::shared_ptr<TQuillmereHost>& AHost, const QString& APath,
                                   bool AWriteMode, bool ACreateNew)
    : TCustomRemoteStream(AHost, APath, AWriteMode), FCreateNew(ACreateNew) {}

TQuillmereStream::~TQuillmereStream() {
  FInnerStream.reset();
  FFile.reset();
}

void TQuillmereStream::OpenInnerStream(bool AWriteMode) {
  FWriteMode = AWriteMode;
  const auto host = std::static_pointer_cast<TQuillmereHost>(FHost);
  FFile = Supports<IQuillmereFileItem>(host->GetItemByRelativeName(FPath));
  if (!FFile) throw ECheckError(QStringLiteral("File %1 not found").arg(FPath));
  FInnerStream = std::make_shared<TInnerQuillmereStream>(FFile, AWriteMode);
}
