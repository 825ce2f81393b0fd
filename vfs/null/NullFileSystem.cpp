/*
 * Implements a file system that holds no data: its items are made on request from a path string,
 * and its streams read as zeros and drop what is written. CreateNullContainer and CreateNullFile
 * make the system itself the parent of the new item, which later finds its file system through
 * that parent. GetStream hands a file's name and size to a new stream, which keeps its own size
 * and position from then on. The file system must be held by a shared_ptr before it creates items,
 * because both creators call shared_from_this.
 */
#include "vfs/null/NullFileSystem.h"

#include "foundation/language/LangTools.h"
#include "foundation/text/LiteTools.h"
#include "vfs/core/FSPaths.h"

#include <cstring>

const QString TNullFileSystem::kPrefix = QStringLiteral("null://");
const QString TNullFileSystem::kName = QStringLiteral("Null");

namespace {
// The part after the last '\' or '/': a null path may be written either way.
QString LastPart(const QString& path) {
  const qsizetype p = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
  return path.mid(p + 1);
}
}  // namespace

// ---------------------------------------------------------------- items

TNullFSItem::TNullFSItem(const std::shared_ptr<INullFSContainer>& nullParent, const QString& shortName,
                         const QString& shortTitle)
    : FNullParent(nullParent), FNullShortName(shortName), FNullShortTitle(shortTitle) {}

// The name is built anew at each call, so a Rename shows at once. Without a file system
// FSPaths::Join does the joining, and without a parent that part is empty.
QString TNullFSItem::GetFullName() {
  const ICommonFileSystemPtr fileSystem = GetFileSystem();
  const QString parentName = FNullParent ? FNullParent->GetFullName() : QString();
  return fileSystem ? fileSystem->JoinPath(parentName, FNullShortName) : FSPaths::Join(parentName, FNullShortName);
}

// A parent that is itself a file system is the answer; otherwise the question goes on to the
// parent, and an item without a parent gets null.
ICommonFileSystemPtr TNullFSItem::GetFileSystem() {
  if (const auto fileSystem = Supports<ICommonFileSystem>(FNullParent)) return fileSystem;
  if (const auto child = Supports<ICommonFSChild>(FNullParent)) return child->GetFileSystem();
  return nullptr;
}

TNullFSContainer::TNullFSContainer(const std::shared_ptr<INullFSContainer>& nullParent, const QString& fullName,
                                   const QString& shortName, const QString& shortTitle)
    : TNullFSItem(nullParent, shortName, shortTitle), FNullFullName(fullName) {}

TNullFSFile::TNullFSFile(const std::shared_ptr<INullFSContainer>& nullParent, const QString& shortName,
                         const QString& shortTitle, TDateTime createDTGMT, TDateTime lastAccessDTGMT,
                         TDateTime updateDTGMT, quint32 flags, qint64 size)
    : TNullFSItem(nullParent, shortName, shortTitle),
      FSize(size),
      FFlags(flags),
      FCreateDTGMT(createDTGMT),
      FUpdateDTGMT(updateDTGMT),
      FLastAccessDTGMT(lastAccessDTGMT) {}

IStreamPtr TNullFSFile::GetStream(bool writeMode) {
  return std::make_shared<TNullFileStream>(GetFullName(), writeMode, FSize);
}

TDateTime TNullFSFile::GetUpdateDateTimeLocal() {
  return GMTToLocal(FUpdateDTGMT);
}

void TNullFSFile::GetGMTTimes(TDateTime& creation, TDateTime& lastAccess, TDateTime& lastWrite) {
  creation = FCreateDTGMT;
  lastAccess = FLastAccessDTGMT;
  lastWrite = FUpdateDTGMT;
}

bool TNullFSFile::Rename(const QString& newShortName) {
  FNullShortName = newShortName;
  FNullShortTitle = newShortName;
  return true;
}

// ---------------------------------------------------------------- file system

TNullFileSystem::TNullFileSystem() : TNullFSContainer(nullptr, kName, kName, kName) {}

QString TNullFileSystem::GetShortCaption() {
  return LocaleData()->TranslateString(QStringLiteral("NullFileSystemTools_NullFileSystemTitle"), kName);
}

QString TNullFileSystem::GetDescription() {
  return LocaleData()->TranslateString(QStringLiteral("NullFileSystemTools_NullFileSystemDescription"),
                                       QStringLiteral("Null File System"));
}

bool TNullFileSystem::IsMyPrefix(const QString& prefix) {
  return !prefix.isEmpty() && prefix.startsWith(kPrefix, Qt::CaseInsensitive);
}

bool TNullFileSystem::IsMyItem(const ICommonFSItemPtr& item) {
  return Supports<INullFSItem>(item) != nullptr;
}

QString TNullFileSystem::AddSeparator(const QString& source) {
  return FSPaths::AddSlash(source);
}

QString TNullFileSystem::ExcludeSeparator(const QString& source) {
  return FSPaths::RemoveOneSlash(source);
}

QString TNullFileSystem::JoinPath(const QString& path1, const QString& path2) {
  return FSPaths::Join(path1, path2);
}

bool TNullFileSystem::CreateFolderByRelativePath(const ICommonFolderFSItemPtr& folder, const QString&) {
  return Supports<INullFSFolder>(folder) != nullptr;
}

std::shared_ptr<INullFSContainer> TNullFileSystem::CreateNullContainer(const QString& containerPath) {
  const auto self = std::dynamic_pointer_cast<INullFSContainer>(shared_from_this());
  const QString name = LastPart(containerPath);
  return std::make_shared<TNullFSContainer>(self, containerPath, name, name);
}

std::shared_ptr<INullFSFile> TNullFileSystem::CreateNullFile(const QString& filePath) {
  const auto self = std::dynamic_pointer_cast<INullFSContainer>(shared_from_this());
  const QString name = LastPart(filePath);
  // One reading of the clock serves all three times, so a new file's creation, access and update
  // times are equal; its flags and size start at 0.
  const TDateTime now = GMTNow();
  return std::make_shared<TNullFSFile>(self, name, name, now, now, now, 0, 0);
}

// ---------------------------------------------------------------- stream

TNullFileStream::TNullFileStream(const QString& fullName, bool writeMode, qint64 size)
    : FFullName(fullName), FWriteMode(writeMode), FSize(size) {}

// Position and size play no part: a read past the size still succeeds in full, so a caller cannot
// wait for a short read and has to stop by a count of its own.
HRESULT TNullFileStream::Read(void* pv, quint32 cb, quint32* pcbRead) {
  if (cb && pv) std::memset(pv, 0, cb);
  if (pcbRead) *pcbRead = cb;
  return S_OK;
}

HRESULT TNullFileStream::Write(const void*, quint32 cb, quint32* pcbWritten) {
  if (pcbWritten) *pcbWritten = cb;
  return S_OK;
}

// A seek beyond the end raises the size to the new position: with size 0, a move of 10 from the
// start leaves both at 10, and a later move of -4 from the end gives position 6 with the size
// still 10.
HRESULT TNullFileStream::Seek(qint64 dlibMove, quint32 dwOrigin, quint64* plibNewPosition) {
  switch (dwOrigin) {
    case STREAM_SEEK_SET:
      FPosition = dlibMove;
      break;
    case STREAM_SEEK_CUR:
      FPosition += dlibMove;
      break;
    case STREAM_SEEK_END:
      FPosition = FSize + dlibMove;
      break;
    default:
      break;
  }
  if (FSize < FPosition) FSize = FPosition;
  if (plibNewPosition) *plibNewPosition = static_cast<quint64>(FPosition);
  return S_OK;
}

HRESULT TNullFileStream::SetSize(quint64 libNewSize) {
  FSize = static_cast<qint64>(libNewSize);
  return S_OK;
}

HRESULT TNullFileStream::CopyTo(const IStreamPtr&, quint64, quint64*, quint64*) {
  return E_FAIL;
}

HRESULT TNullFileStream::Stat(STATSTG* pstatstg, quint32) {
  if (pstatstg) *pstatstg = STATSTG();
  return E_FAIL;
}

// The clone takes the current size but starts at position 0, not at this stream's position.
HRESULT TNullFileStream::Clone(IStreamPtr* ppstm) {
  if (ppstm) *ppstm = std::make_shared<TNullFileStream>(FFullName, FWriteMode, FSize);
  return S_OK;
}
