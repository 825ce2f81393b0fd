#include "remotefs/quillmere/QuillmereStream.h"

#include "foundation/platform/OSError.h"
#include "foundation/rtl/ExceptionInfo.h"
#include "foundation/rtl/Trace.h"
#include "foundation/text/LiteTools.h"
#include "vfs/cache/FileSystemCache.h"
#include "vfs/core/FileSystemManager.h"

#include <algorithm>
#include <cerrno>
#include <cstring>


TInnerQuillmereStream::TInnerQuillmereStream(const std::shared_ptr<IQuillmereFileItem>& AFile, bool AWriteMode)
    : FFile(AFile), FWriteMode(AWriteMode), FHost(AFile->GetHost()), FHostPolicy(FHost->HostPolicy()),
      FAttempts(*FHostPolicy) {
  FFullPath = Supports<ICommonFSItem>(AFile)->GetFullName();
  // A server that let its deadline pass a moment ago ends the next files at once.
  if (!FWriteMode && FAttempts.HostPaused(false)) throw Exception(FAttempts.Reason());
  FClient = FHost->GetClientPool().GetClient();
  if (const auto element = Supports<ICommonFSElement>(AFile)) FUpdateUTC = element->GetUpdateDateTimeGMT();
  // A file written anew is not the one whose answers ended early.
  if (FWriteMode) FHost->ForgetBarrenEnd(FFullPath);
}

TInnerQuillmereStream::~TInnerQuillmereStream() {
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

namespace {
QString ShortEndText(qint64 AEnd, qint64 AListed) {
  return QStringLiteral("The server ends the file at byte %1, before its listed size of %2 bytes").arg(AEnd).arg(AListed);
}
}  // namespace

HRESULT TInnerQuillmereStream::Read(void* pv, quint32 cb, quint32* pcbRead) {
  Check(!FWriteMode, QStringLiteral("File in write mode"));
  if (pcbRead) *pcbRead = 0;
  if (cb == 0) return S_OK;
  auto* to = static_cast<char*>(pv);
  qint64 done = 0;
  // The listed size bounds the read-on and tells an answer that ends too early.
  qint64 listed = -1;
  try {
    listed = GetSize();
  } catch (const Exception&) {
  }
  if (listed >= (qint64(1) << 50)) listed = -1;
  while (done < qint64(cb)) {
    if (const qint64 spooled = FSpool.Read(FPosition, to + done, qint64(cb) - done); spooled > 0) {
      done += spooled;
      FPosition += spooled;
      continue;
    } else if (spooled == 0) {
      // The server's answer ended here: the end of the file, unless its listing
      // promised more; then the server is asked again.
      if (listed < 0 || FPosition >= listed) break;
      FSpool.Drop();
    }
    // The host's rules decide (TRemoteHostPolicy): an answer that brings bytes is
    // followed from where it ended; answers in a row that bring none end the file with
    // their reason (EPROTO: asking again block by block cannot change it); a brief
    // failure is asked again after a pause, then left to the re-reads (EIO); a host that
    // let its deadline pass ends the read at once.
    if (FBarrenEndAt == FPosition || FHost->KnownBarrenEnd(FFullPath, FPosition, FBarrenReason)) {
      FBarrenEndAt = FPosition;
      if (done > 0) break;  // the bytes that came count; the next read ends the file
      throw ELastWin32Error(EPROTO, FBarrenReason);
    }
    if (FAttempts.HostPaused()) {
      if (done > 0) break;
      throw ELastWin32Error(EPROTO, FAttempts.Reason());
    }
    const qint64 start = FPosition;
    const qint64 want = qint64(cb) - done;
    // A server that ignores Range sends the whole file: what comes after the asked
    // bytes is kept for the reads that follow (as far as the spool may grow), up to the
    // listed size, or to the answer's end when there is none.
    bool spooling = false;
    const TQuillmereHost::TBodyRest rest = [&](const char* AData, size_t ASize) {
      if (!spooling) {
        spooling = true;
        FSpool.Begin(start + want);
        if (!FSpool.Problem().isEmpty()) TraceLine(FSpool.Problem());
      }
      size_t take = ASize;
      if (listed >= 0) take = size_t(std::clamp<qint64>(listed - FSpool.End(), 0, qint64(ASize)));
      const bool more = FSpool.Append(AData, take);
      if (!more && !FSpool.Problem().isEmpty()) TraceLine(FSpool.Problem());
      return more && take == ASize && (listed < 0 || FSpool.End() < listed);
    };
    const TQuillmereHost::TBodyPart part = Guarded([&] {
      return FHost->GetBodyPart(FClient->Client(), FFile->GetHostRelativePath(), start, qint32(want), FUpdateUTC,
                                listed < 0 || listed > start + want ? rest : nullptr);
    });
    const qint64 got = std::min<qint64>(part.Bytes.size(), want);
    memcpy(to + done, part.Bytes.constData(), size_t(got));
    done += got;
    FPosition += got;
    if (spooling) {
      // Past the listed size lies nothing of the file, whatever the answer sent on.
      if (part.Ended || (listed >= 0 && FSpool.End() >= listed)) FSpool.MarkEnd();
    } else if (part.Ended && (part.Whole || got == 0) && got < want) {
      // The whole file ended inside the asked bytes, or nothing lies at the position.
      FSpool.EndAt(FPosition);
    } else if (part.Ended && part.Whole && listed >= 0 && FPosition >= listed) {
      FSpool.EndAt(FPosition);
    }
    if (part.Failure) FLastError = part.Failure;
    if (got > 0) {
      // Bytes are progress, unless the answer then ran into its deadline: that pauses
      // the host, and the next round ends the read with the bytes that came.
      if (part.Failure && !part.Refused && HttpFailureAttempt(part.Failure) == TRemoteAttempt::Deadline)
        FAttempts.After(TRemoteAttempt::Deadline, FPosition, ExceptionMessage(part.Failure));
      else
        FAttempts.After(TRemoteAttempt::Progress, FPosition);
      continue;
    }
    TRemoteAttempt outcome = TRemoteAttempt::Barren;
    QString reason;
    if (part.Failure) {
      outcome = part.Refused ? TRemoteAttempt::Barren : HttpFailureAttempt(part.Failure);
      // A drop of an answer the server had begun, with nothing new: it reached the
      // file, and ends there again and again.
      if (outcome == TRemoteAttempt::Brief && part.Answered) outcome = TRemoteAttempt::Barren;
      reason = ExceptionMessage(part.Failure);
    } else if (part.Ended) {
      // The answer ended at the position: the file's end, or the server's answer ends
      // the file before its listed size.
      reason = ShortEndText(std::min(FPosition, part.End >= 0 ? part.End : FPosition), listed);
      if (listed < 0 || FPosition >= listed) break;
      FSpool.Drop();
    }
    switch (FAttempts.After(outcome, FPosition, reason)) {
      case TRemoteReadAttempts::TNext::Again:
        continue;
      case TRemoteReadAttempts::TNext::EndHere:
        if (outcome == TRemoteAttempt::Barren) {
          // For a moment that answer stands, so later reads of the file at or past it
          // (the next block, the re-reads of the second stage) are not asked again.
          FBarrenEndAt = FPosition;
          FBarrenReason = FAttempts.Reason();
          FHost->NoteBarrenEnd(FFullPath, FPosition, FBarrenReason);
        }
        if (done > 0) break;
        throw ELastWin32Error(EPROTO, FAttempts.Reason());
      case TRemoteReadAttempts::TNext::Leave:
        if (done > 0) break;
        throw ELastWin32Error(EIO, FAttempts.Reason());
    }
    break;
  }
  if (pcbRead) *pcbRead = quint32(done);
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
  if (code != QStringLiteral("Quillmere.BlockUploadedFully") && code != QStringLiteral("Quillmere.BlockUploadedPartially"))
    throw Exception(code.isEmpty() ? QStringLiteral("Can't upload file block: the server named no code")
                                   : QStringLiteral("Can't upload file block: the server answered \"%1\"").arg(code));
  if (!hasStart || !hasSize) throw Exception(QStringLiteral("Can't upload file block"));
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
