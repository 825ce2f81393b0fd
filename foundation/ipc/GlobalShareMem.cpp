/*
 * Holds one named shared segment and moves a single zero-terminated UTF-8 text through it, either
 * with the text accessors or as a one-time hand-over between processes. A segment must be created
 * or opened before the accessors run; each of them maps its own view and drops it on return.
 * StartHandOver stores a text under a fresh name, HandOverArguments puts that name and the size
 * into a command line, and TakeHandOverText reads the text back and removes the segment.
 */
#include "foundation/ipc/GlobalShareMem.h"

#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Trace.h"

#include <QRegularExpression>
#include <QUuid>

#include <cstring>

namespace {
const QString kAssertion = QStringLiteral("Assertion failure");
}

TGlobalShareMem::~TGlobalShareMem() {
  CloseMapping();
}

void TGlobalShareMem::CreateNewMapping(const QString& AMappingName, std::int32_t AMemSize) {
  if (FMemFileHandle) throw Exception(QStringLiteral("File Mapping already assigned"));
  FSecurity.BuildRegisteredUsersFileAccessDACL();
  try {
    if (AMemSize <= 0) throw EOSError(EINVAL, QStringLiteral("Invalid size"));
    FMemFileHandle.emplace(
        TNamedSharedMemory::Create(AMappingName, std::uint32_t(AMemSize), FSecurity.DACLPointer()));
  } catch (const Exception& e) {
    TraceException(e);
    throw Exception(QStringLiteral("File Mapping creation (size %1 bytes) failed.").arg(AMemSize));
  }
  // Reached only once the segment exists, so a failed creation leaves no size or name behind and
  // the object can be used for another attempt.
  FMemSize = AMemSize;
  FMappingName = AMappingName;
}

void TGlobalShareMem::OpenExistingMapping(const QString& AMappingName, std::int32_t AMapSize) {
  if (FMemFileHandle) throw Exception(QStringLiteral("File Mapping already assigned"));
  FMemFileHandle.emplace(TNamedSharedMemory::Open(AMappingName));
  FMemSize = AMapSize;
  FMappingName = AMappingName;
}

void TGlobalShareMem::CloseMapping() {
  if (!FMemFileHandle) return;
  // The view goes before the segment it maps; UnLockMem asserts that a segment is still held, so
  // it cannot follow the reset.
  UnLockMem();
  FMemFileHandle.reset();
  FMemSize = 0;
  FMappingName.clear();
}

TSharedView TGlobalShareMem::MapView() const {
  try {
    return FMemFileHandle->Map(FMemSize);
  } catch (const Exception& e) {
    // The size may come from outside; a view that does not fit is refused, not faulted on.
    TraceException(e);
    AssertionFailed(kAssertion);
  }
}

void* TGlobalShareMem::LockMem() {
  Assert(FMemFileHandle.has_value(), kAssertion);
  Assert(FBuffer.Data() == nullptr, kAssertion);
  FBuffer = MapView();
  return FBuffer.Data();
}

void TGlobalShareMem::UnLockMem() {
  Assert(FMemFileHandle.has_value(), kAssertion);
  FBuffer.Reset();
}

QByteArray TGlobalShareMem::GetAsString() const {
  Assert(FMemFileHandle.has_value(), kAssertion);
  TSharedView view = MapView();
  const char* data = static_cast<const char*>(view.Data());
  // The search is bounded by the view, so a segment without a zero byte yields all its bytes
  // instead of a read past the end.
  const void* zero = std::memchr(data, 0, view.Size());
  return QByteArray(data, zero ? static_cast<const char*>(zero) - data : qsizetype(view.Size()));
}

void TGlobalShareMem::SetAsString(const QByteArray& Value) {
  Assert(FMemFileHandle.has_value(), kAssertion);
  TSharedView view = MapView();
  // Strictly less, to leave room for the zero byte: a segment of 4096 bytes takes at most 4095
  // bytes of text.
  Assert(Value.size() < FMemSize, kAssertion);
  char* data = static_cast<char*>(view.Data());
  std::memcpy(data, Value.constData(), std::size_t(Value.size()));
  data[Value.size()] = 0;
}

QString TGlobalShareMem::GetAsWideString() const {
  return QString::fromUtf8(GetAsString());
}

void TGlobalShareMem::SetAsWideString(const QString& Value) {
  SetAsString(Value.toUtf8());
}

QString NewHandOverMappingName() {
  // The braces and the upper case are what the pattern in TakeHandOverText accepts, so the two
  // must change together.
  return QStringLiteral("Mapping") + QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
}

std::unique_ptr<TGlobalShareMem> StartHandOver(const QString& text, int extraBytes) {
  const QByteArray bytes = text.toUtf8();
  auto mem = std::make_unique<TGlobalShareMem>();
  // "abc" without extra bytes asks for 3 + 1 = 4 bytes, the smallest size SetAsString accepts for
  // it.
  mem->CreateNewMapping(NewHandOverMappingName(), std::int32_t(bytes.size() + 1 + extraBytes));
  mem->SetAsString(bytes);
  return mem;
}

QString HandOverArguments(const TGlobalShareMem& mem) {
  return QStringLiteral("%1=%2 %3=%4 %5=%6")
      .arg(QStringLiteral("Cmd"), QStringLiteral("MemCmd"), QStringLiteral("MemFileName"), mem.MappingName(),
           QStringLiteral("MemFileSize"), QString::number(mem.MemSize()));
}

QString TakeHandOverText(const QString& AMappingName, std::int32_t AMapSize) {
  static const QRegularExpression kName(
      QStringLiteral("\\AMapping\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}\\z"));
  if (!kName.match(AMappingName).hasMatch())
    throw ECheckError(QStringLiteral("Invalid hand-over name \"%1\"").arg(AMappingName));
  // Declared before the remover and therefore destroyed after it: Unlink runs while the segment is
  // still held.
  TGlobalShareMem mem;
  mem.OpenExistingMapping(AMappingName, AMapSize);
  // Removed even when the read fails: a hand-over is read once or not at all.
  struct TRemover {
    const TNamedSharedMemory* Mem;
    ~TRemover() { Mem->Unlink(); }
  } remover{mem.MemFileHandle()};
  return mem.GetAsWideString();
}
