/*
 * Makes each stream operation throw instead of returning a failing HRESULT, so a caller that only
 * tests results meets an exception where a filter has no override. The constructor just stores its
 * three values; no setting is read here.
 */
#include "vfs/filters/FilterStream.h"

namespace {
// As it never returns, the HRESULT methods below need no return statement after calling it.
[[noreturn]] void Abstract() {
  throw EAbstractError(QStringLiteral("Abstract Error"));
}
}  // namespace

TFilterStream::TFilterStream(const IStreamPtr& innerStream, const ICommonOptionsPtr& config,
                             const QString& sectionPath)
    : FInnerStream(innerStream), FConfig(config), FSectionPath(sectionPath) {}

HRESULT TFilterStream::Read(void*, quint32, quint32*) { Abstract(); }
HRESULT TFilterStream::Write(const void*, quint32, quint32*) { Abstract(); }
HRESULT TFilterStream::Seek(qint64, quint32, quint64*) { Abstract(); }
HRESULT TFilterStream::SetSize(quint64) { Abstract(); }
HRESULT TFilterStream::CopyTo(const IStreamPtr&, quint64, quint64*, quint64*) { Abstract(); }
HRESULT TFilterStream::Commit(quint32) { Abstract(); }
HRESULT TFilterStream::Revert() { Abstract(); }
HRESULT TFilterStream::LockRegion(quint64, quint64, quint32) { Abstract(); }
HRESULT TFilterStream::UnlockRegion(quint64, quint64, quint32) { Abstract(); }
HRESULT TFilterStream::Stat(STATSTG*, quint32) { Abstract(); }
HRESULT TFilterStream::Clone(IStreamPtr*) { Abstract(); }
