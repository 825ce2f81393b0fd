#pragma once
// An encrypting stream filter over any unit cipher: everything written is stored
// enciphered, everything read is deciphered, one stored byte per plain byte, so the
// inner stream's size and positions are the plain ones.
//
// The cipher works on 4096-byte units (UnitCipher.h). A read deciphers the whole
// units its range touches; a write re-enciphers every unit it touches from the unit's
// start to its end (or the stream's end), keeping the stored bytes around the written
// range. A write past the end fills the gap with enciphered zeros, and a size change
// re-enciphers the unit that holds the old and the new end, so whatever is written
// reads back the same, in any order and in any sizes.

#include "vfs/filters/FilterStream.h"
#include "vfs/filters/blowfish/UnitCipher.h"

#include <functional>
#include <memory>
#include <vector>

class TCryptoFilterStream : public TFilterStream {
 public:
  // Takes the inner stream's current position as its own; raises when it cannot be asked.
  TCryptoFilterStream(const IStreamPtr& innerStream, const ICommonOptionsPtr& config, const QString& sectionPath);

  // S_OK with the bytes delivered (fewer at the end); a failure of the inner stream
  // is passed on with the bytes of the whole units read before it.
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

  qint64 Position() const { return FLastSeekPos; }

 protected:
  // Subclasses key their cipher in their own constructor.
  void SetCipher(std::unique_ptr<TUnitCipher> cipher) { FCrypto = std::move(cipher); }

 private:
  // The plain bytes of one stored unit that a rewrite keeps.
  struct TKeptUnit {
    qint64 Start;
    QByteArray Plain;
  };

  void SeekInner(qint64 position);
  qint64 InnerSize();
  HRESULT InnerEndsAt(qint64 position);
  HRESULT TransferInner(qint64 length, qint64& done,
                        const std::function<HRESULT(qint64 offset, quint32 count, quint32* moved)>& step);
  HRESULT ReadInner(quint8* buffer, qint64 length, qint64& got);
  HRESULT WriteInner(const quint8* buffer, qint64 length, qint64& written);
  void DecipherSpan(quint8* buffer, qint64 length);
  // The plain bytes of the stored unit at start, for a stream of the given size.
  HRESULT ReadPlainUnit(qint64 start, qint64 size, std::vector<TKeptUnit>& kept);
  // Rewrites [from, to) enciphered: kept units first, then the data at dataPos, zeros
  // elsewhere. written = the bytes of the range stored.
  HRESULT Rewrite(qint64 from, qint64 to, const std::vector<TKeptUnit>& kept, const quint8* data, qint64 dataPos,
                  qint64 dataLength, qint64& written);

  std::unique_ptr<TUnitCipher> FCrypto;
  qint64 FLastSeekPos = 0;
  qint64 FInnerPos = -1;  // where this filter left the inner stream; -1 = not known
};

// The Blowfish filter: its pass phrase is the "Password" value of its type section.
class TBlowfishCryptoFilterStream : public TCryptoFilterStream {
 public:
  TBlowfishCryptoFilterStream(const IStreamPtr& innerStream, const ICommonOptionsPtr& config,
                              const QString& sectionPath);
};

// Makes the Blowfish filter known to the file-system manager's filter chains.
void RegisterCryptoFilters();
