#include "remotefs/core/RemoteItems.h"

#include "remotefs/core/RemoteFileSystem.h"

#include "foundation/LangTools.h"
#include "foundation/LiteTools.h"
#include "foundation/ShellTools.h"
#include "foundation/WinTools.h"
#include "vfs/core/FSPaths.h"

namespace {

QString Translated(const char* key, const char* fallback) {
  return LocaleData()->TranslateString(QString::fromLatin1(key), QString::fromLatin1(fallback));
}

qint32 Sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

}  // namespace

QString RemoteExtractFileExt(const QString& name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  return dot < 0 ? QString() : name.mid(dot);
}

// ---------------------------------------------------------------- container

TCustomRemoteContainer::TCustomRemoteContainer(const std::shared_ptr<TCustomRemoteContainer>& parent,
                                               const QString& shortName)
    : FShortName(shortName), FShortCaption(shortName), FParentFolder(parent) {
  if (parent) {
    const ICommonFileSystemPtr fileSystem = parent->GetFileSystem();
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
  if (const auto child = std::dynamic_pointer_cast<ICommonFSChild>(parent)) return child->GetFileSystem();
  if (const auto fileSystem = std::dynamic_pointer_cast<ICommonFileSystem>(parent)) return fileSystem;
  throw Exception(QStringLiteral("No FileSystem found"));
}

std::shared_ptr<TCustomRemoteContainer> TCustomRemoteContainer::CloneNoCache(
    const std::shared_ptr<TCustomRemoteContainer>& target) {
  Assert(target != nullptr, QStringLiteral("CloneNoCache needs a target"));
  target->FFullName = FFullName;
  target->FShortName = FShortName;
  target->FShortCaption = FShortCaption;
  target->FParentFolder = FParentFolder;
  return target;
}

// ---------------------------------------------------------------- listing columns

IColumnDetailsPtr TRemoteListingColumns::Column(qint32 index) {
  switch (index) {
    case 0:
      return std::make_shared<TColumnDetails>(Translated("CustomRemoteFileSystem_TitleColumn", "Title"), 200,
                                              kColumnAlignLeft);
    case 1:
      return std::make_shared<TColumnDetails>(Translated("CustomRemoteFileSystem_UpdateTimeColumn", "Modified"),
                                              130, kColumnAlignLeft);
    case 2:
      return std::make_shared<TColumnDetails>(Translated("CustomRemoteFileSystem_TypeColumn", "Type"), 60,
                                              kColumnAlignLeft);
    case 3:
      return std::make_shared<TColumnDetails>(Translated("CustomRemoteFileSystem_SizeColumn", "Size"), 120,
                                              kColumnAlignCenter);
    default:
      throw ECheckError(QStringLiteral("Bad Column Index"));
  }
}

QString TRemoteListingColumns::Value(qint32 index, const ICommonFSItemPtr& item) {
  switch (index) {
    case 0:
      return item->GetShortCaption();
    case 1: {
      const auto element = Supports<ICommonFSElement>(item);
      return element ? FormatDateTime(QStringLiteral("c"), element->GetUpdateDateTimeLocal()) : QString();
    }
    case 2:
      return RemoteExtractFileExt(item->GetShortName());
    case 3: {
      const auto file = Supports<ICommonFileFSItem>(item);
      return file ? Int64ToStr(file->GetSize()) : QString();
    }
    default:
      throw ECheckError(QStringLiteral("Unknown Column Index"));
  }
}

qint32 TRemoteListingColumns::Compare(qint32 index, const ICommonFSItemPtr& item1, const ICommonFSItemPtr& item2) {
  switch (index) {
    case 0:
      return Sign(QString::compare(item1->GetShortCaption(), item2->GetShortCaption(), Qt::CaseSensitive));
    case 1: {
      const auto e1 = Supports<ICommonFSElement>(item1);
      const auto e2 = Supports<ICommonFSElement>(item2);
      if (e1 && e2) {
        const TDateTime t1 = e1->GetUpdateDateTimeGMT(), t2 = e2->GetUpdateDateTimeGMT();
        return t1 < t2 ? -1 : (t1 > t2 ? 1 : 0);
      }
      return e1 ? 1 : (e2 ? -1 : 0);
    }
    case 2:
      return Sign(QString::compare(RemoteExtractFileExt(item1->GetShortName()),
                                   RemoteExtractFileExt(item2->GetShortName()), Qt::CaseSensitive));
    case 3: {
      const auto f1 = Supports<ICommonFileFSItem>(item1);
      const auto f2 = Supports<ICommonFileFSItem>(item2);
      if (f1 && f2) return CompareInt64(f1->GetSize(), f2->GetSize());
      return f1 ? 1 : (f2 ? -1 : 0);
    }
    default:
      throw ECheckError(QStringLiteral("Unknown Column Index"));
  }
}

qint32 TRemoteListingColumns::ImageIndex(bool large, const ICommonFSItemPtr& item) {
  return GetImageIndexForPath(FSPaths::AddSlash(GetTempDirectory()) + item->GetShortName(), false, large);
}

// ---------------------------------------------------------------- folder

TCustomRemoteFolder::TCustomRemoteFolder(const std::shared_ptr<TCustomRemoteContainer>& parent,
                                         const std::shared_ptr<TCustomRemoteHost>& host, const QString& shortName)
    : TCustomRemoteContainer(parent, shortName), FHostInFolder(host) {}

TDateTime TCustomRemoteFolder::GetUpdateDateTimeGMT() {
  if (FUpdateTimeGMT == 0) GetGMTTimes(FCreateTimeGMT, FLastAccessTimeGMT, FUpdateTimeGMT);
  return FUpdateTimeGMT;
}

TDateTime TCustomRemoteFolder::GetUpdateDateTimeLocal() { return GMTToLocal(GetUpdateDateTimeGMT()); }

// ---------------------------------------------------------------- file

TCustomRemoteFile::TCustomRemoteFile(const std::shared_ptr<TCustomRemoteContainer>& parent, const QString& shortName)
    : FShortName(shortName), FShortCaption(shortName), FParent(parent) {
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
  if (ppstm) ppstm->reset();
  return E_NOTIMPL;
}
