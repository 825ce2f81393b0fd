/*
 * Implements the shared behaviour of remote containers, folders, files and streams. A container
 * computes its full name once, at construction, through the file system found by climbing its
 * parents. Folders are handed their host, while files work it out from their parent; both ask for
 * their times only when a getter needs them. Stream reads, writes, seeks and resizes go through
 * Inner, so a concrete class must open FInnerStream first.
 */
#include "remotefs/core/RemoteItems.h"

#include "remotefs/core/RemoteFileSystem.h"

#include "foundation/text/LiteTools.h"

// ---------------------------------------------------------------- container

TCustomRemoteContainer::TCustomRemoteContainer(const std::shared_ptr<TCustomRemoteContainer>& parent,
                                               const QString& shortName)
    : FShortName(shortName), FShortCaption(shortName), FParentFolder(parent) {
  if (parent) {
    const ICommonFileSystemPtr fileSystem = parent->GetFileSystem();
    // This is a snapshot: nothing here updates it if the parent's full name changes later.
    FFullName = fileSystem->JoinPath(parent->GetFullName(), shortName);
  } else {
    FFullName = shortName;
  }
}

ICommonContainerFSItemPtr TCustomRemoteContainer::GetParent() {
  return std::dynamic_pointer_cast<ICommonContainerFSItem>(FParentFolder.lock());
}

ICommonFileSystemPtr TCustomRemoteContainer::GetFileSystem() {
  const auto parent = FParentFolder.lock();
  // Each parent asks its own parent in turn until one overrides this method with an answer. A lost
  // or absent parent makes both casts null, so the call ends in the exception.
  if (const auto child = std::dynamic_pointer_cast<ICommonFSChild>(parent)) return child->GetFileSystem();
  if (const auto fileSystem = std::dynamic_pointer_cast<ICommonFileSystem>(parent)) return fileSystem;
  throw Exception(QStringLiteral("No FileSystem found"));
}

std::shared_ptr<TCustomRemoteContainer> TCustomRemoteContainer::CloneNoCache(
    const std::shared_ptr<TCustomRemoteContainer>& target) {
  Assert(target != nullptr, QStringLiteral("CloneNoCache needs a target"));
  // The full name is copied, not joined again, so the parent need not be alive.
  target->FFullName = FFullName;
  target->FShortName = FShortName;
  target->FShortCaption = FShortCaption;
  target->FParentFolder = FParentFolder;
  return target;
}

// ---------------------------------------------------------------- folder

TCustomRemoteFolder::TCustomRemoteFolder(const std::shared_ptr<TCustomRemoteContainer>& parent,
                                         const std::shared_ptr<TCustomRemoteHost>& host, const QString& shortName)
    : TCustomRemoteContainer(parent, shortName), FHostInFolder(host) {}

TDateTime TCustomRemoteFolder::GetUpdateDateTimeGMT() {
  // Zero means not loaded. If the call leaves the update time at 0, the next getter call asks
  // again.
  if (FUpdateTimeGMT == 0) GetGMTTimes(FCreateTimeGMT, FLastAccessTimeGMT, FUpdateTimeGMT);
  return FUpdateTimeGMT;
}

TDateTime TCustomRemoteFolder::GetUpdateDateTimeLocal() { return GMTToLocal(GetUpdateDateTimeGMT()); }

// ---------------------------------------------------------------- file

TCustomRemoteFile::TCustomRemoteFile(const std::shared_ptr<TCustomRemoteContainer>& parent, const QString& shortName)
    : FShortName(shortName), FShortCaption(shortName), FParent(parent) {
  // With any other parent, or none, FRemoteHost stays null.
  if (const auto host = std::dynamic_pointer_cast<TCustomRemoteHost>(parent))
    FRemoteHost = host;
  else if (const auto folder = std::dynamic_pointer_cast<TCustomRemoteFolder>(parent))
    FRemoteHost = folder->HostInFolder();
}

TDateTime TCustomRemoteFile::GetUpdateDateTimeGMT() {
  if (FUpdateTimeGMT == 0) GetGMTTimes(FCreateTimeGMT, FLastAccessTimeGMT, FUpdateTimeGMT);
  return FUpdateTimeGMT;
}

TDateTime TCustomRemoteFile::GetUpdateDateTimeLocal() { return GMTToLocal(GetUpdateDateTimeGMT()); }

// ---------------------------------------------------------------- stream

TCustomRemoteStream::TCustomRemoteStream(const std::shared_ptr<TCustomRemoteHost>& host, const QString& path,
                                         bool writeMode)
    : FPath(path), FWriteMode(writeMode), FHost(host) {}

IStream& TCustomRemoteStream::Inner() {
  if (!FInnerStream) throw EStreamError(QStringLiteral("The remote stream is not open"));
  return *FInnerStream;
}

HRESULT TCustomRemoteStream::Read(void* pv, quint32 cb, quint32* pcbRead) {
  quint32 done = 0;
  // The local count lets callers pass a null pcbRead. Success codes such as S_FALSE become S_OK
  // below, so a short read shows only in the count: 10 bytes of 100 asked gives S_OK and 10.
  const HRESULT hr = OleCheck(Inner().Read(pv, cb, &done));
  if (pcbRead) *pcbRead = done;
  return hr < 0 ? hr : S_OK;
}

HRESULT TCustomRemoteStream::Write(const void* pv, quint32 cb, quint32* pcbWritten) {
  quint32 done = 0;
  OleCheck(Inner().Write(pv, cb, &done));
  if (pcbWritten) *pcbWritten = done;
  return S_OK;
}

HRESULT TCustomRemoteStream::Seek(qint64 dlibMove, quint32 dwOrigin, quint64* plibNewPosition) {
  quint64 position = 0;
  OleCheck(Inner().Seek(dlibMove, dwOrigin, &position));
  if (plibNewPosition) *plibNewPosition = position;
  return S_OK;
}

HRESULT TCustomRemoteStream::SetSize(quint64 libNewSize) {
  OleCheck(Inner().SetSize(libNewSize));
  return S_OK;
}

HRESULT TCustomRemoteStream::Clone(IStreamPtr* ppstm) {
  // Cleared first, so the caller is not left holding an old stream after the refusal.
  if (ppstm) ppstm->reset();
  return E_NOTIMPL;
}
