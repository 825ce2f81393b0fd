#pragma once
// The base of stream filters: an IStream around another IStream that transforms the
// bytes on their way (the encryption filter is one). A filter keeps the inner stream,
// the whole filters settings store and the section path of its own type
// ("Filters/Types/<type name>"), where it reads its own options. An operation a
// filter does not override raises EAbstractError.

#include "vfs/core/FSInterfaces.h"

SF_DECLARE_EXCEPTION(EAbstractError, Exception);

class TFilterStream : public TCountedInterfacedObject, public IStream {
 public:
  TFilterStream(const IStreamPtr& innerStream, const ICommonOptionsPtr& config, const QString& sectionPath);

  HRESULT Read(void* pv, quint32 cb, quint32* pcbRead) override;
  HRESULT Write(const void* pv, quint32 cb, quint32* pcbWritten) override;
  HRESULT Seek(qint64 dlibMove, quint32 dwOrigin, quint64* plibNewPosition) override;
  HRESULT SetSize(quint64 libNewSize) override;
  HRESULT CopyTo(const IStreamPtr& stm, quint64 cb, quint64* pcbRead, quint64* pcbWritten) override;
  HRESULT Commit(quint32 grfCommitFlags) override;
  HRESULT Revert() override;
  HRESULT LockRegion(quint64 libOffset, quint64 cb, quint32 dwLockType) override;
  HRESULT UnlockRegion(quint64 libOffset, quint64 cb, quint32 dwLockType) override;
  HRESULT Stat(STATSTG* pstatstg, quint32 grfStatFlag) override;
  HRESULT Clone(IStreamPtr* ppstm) override;

  const IStreamPtr& InnerStream() const { return FInnerStream; }
  const ICommonOptionsPtr& Config() const { return FConfig; }
  const QString& SectionPath() const { return FSectionPath; }

 private:
  IStreamPtr FInnerStream;
  ICommonOptionsPtr FConfig;
  QString FSectionPath;
};

// The registry entry of a filter class T whose constructor takes the three values.
template <class T>
TFilterStreamClass FilterStreamClassOf(const QString& className) {
  return TFilterStreamClass{className, [](const IStreamPtr& inner, const ICommonOptionsPtr& config,
                                          const QString& sectionPath) -> IStreamPtr {
                              return std::make_shared<T>(inner, config, sectionPath);
                            }};
}
