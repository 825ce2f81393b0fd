#pragma once
// File contents of the online storage. A read asks the server for exactly the range
// wanted ("?Body=true" with a Range header, maybe compressed) through the block cache;
// a write sends the block as an "UploadFile" command; a size change sends "SetSize".
// A stream holds one pooled connection from opening to its end.

#include "remotefs/http/AnswerSpool.h"
#include "remotefs/quillmere/QuillmereItems.h"

class IQuillmereFileStream : public virtual IInterface {};

class TInnerQuillmereStream : public TCountedInterfacedObject, public IStream {
 public:
  TInnerQuillmereStream(const std::shared_ptr<IQuillmereFileItem>& AFile, bool AWriteMode);
  ~TInnerQuillmereStream() override;

  HRESULT Read(void* pv, quint32 cb, quint32* pcbRead) override;
  // Reports the bytes the server took, which may be fewer than given.
  HRESULT Write(const void* pv, quint32 cb, quint32* pcbWritten) override;
  HRESULT Seek(qint64 dlibMove, quint32 dwOrigin, quint64* plibNewPosition) override;
  HRESULT SetSize(quint64 libNewSize) override;
  HRESULT CopyTo(const IStreamPtr&, quint64, quint64*, quint64*) override { return E_NOTIMPL; }
  HRESULT Commit(quint32) override { return S_OK; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(quint64, quint64, quint32) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(quint64, quint64, quint32) override { return E_NOTIMPL; }
  HRESULT Stat(STATSTG*, quint32) override { return E_NOTIMPL; }
  HRESULT Clone(IStreamPtr* ppstm) override {
    if (ppstm) ppstm->reset();
    return E_NOTIMPL;
  }

  qint64 GetSize();
  qint64 Position() const { return FPosition; }
  // Answers in a row that bring no byte before a read ends the file with their reason.
  static constexpr int kMaxBarrenAttempts = TRemoteHostPolicy::kMaxBarrenAttempts;

 private:
  // Keeps the failure so the connection goes back to the pool under its rules.
  template <class F>
  auto Guarded(F&& AWork);

  // The rest of a whole-file answer (a server that ignores Range): later reads take it
  // from there, and ask again from where it ends.
  TAnswerSpool FSpool;
  // Where answers ended without a byte again and again, and why: reads there end at once.
  qint64 FBarrenEndAt = -1;
  QString FBarrenReason;

  bool FSizeIsUnknown = false;
  std::shared_ptr<IQuillmereFileItem> FFile;
  QString FFullPath;
  bool FWriteMode;
  qint64 FPosition = 0;
  std::shared_ptr<TQuillmereHost> FHost;
  std::shared_ptr<TRemoteHostPolicy> FHostPolicy;
  TRemoteReadAttempts FAttempts;
  std::shared_ptr<TIIdHTTPClient> FClient;
  TDateTime FUpdateUTC = 0;
  std::exception_ptr FLastError;
};

class TQuillmereStream : public TCustomRemoteStream, public virtual IQuillmereFileStream {
 public:
  // Opens the stream on the file at the host-relative path ("File %s not found" when
  // there is none); a create-new stream is "Not implemented yet".
  static std::shared_ptr<TQuillmereStream> Open(const std::shared_ptr<TQuillmereHost>& AHost, const QString& APath,
                                                bool AWriteMode, bool ACreateNew);
  TQuillmereStream(const std::shared_ptr<TQuillmereHost>& AHost, const QString& APath, bool AWriteMode,
                   bool ACreateNew);
  ~TQuillmereStream() override;

  void OpenInnerStream(bool AWriteMode) override;
  void CreateNewStream() override { throw ENotImplemented(); }

 private:
  std::shared_ptr<IQuillmereFileItem> FFile;
  bool FCreateNew;
};
