#pragma once
// Byte streams: the seekable 64-bit stream every unit reads and writes through,
// a memory stream and a stream over a local file.

#include <QByteArray>
#include <QString>

#include <QtGlobal>

enum class TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };
inline constexpr TSeekOrigin soBeginning = TSeekOrigin::soBeginning;
inline constexpr TSeekOrigin soCurrent = TSeekOrigin::soCurrent;
inline constexpr TSeekOrigin soEnd = TSeekOrigin::soEnd;

class TStream {
 public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream() = default;

  // Reads up to count bytes at the position; fewer only at the end of the data.
  // A count of zero or less reads nothing. A failing device raises, never returns short.
  virtual qint64 Read(void* buffer, qint64 count) = 0;
  virtual qint64 Write(const void* buffer, qint64 count) = 0;
  // Returns the new position.
  virtual qint64 Seek(qint64 offset, TSeekOrigin origin) = 0;

  qint64 Position() { return Seek(qint64(0), soCurrent); }
  void SetPosition(qint64 position) { Seek(position, soBeginning); }
  virtual qint64 Size();
  virtual void SetSize(qint64 newSize);

  // Whole transfers: a short read raises EReadError "Stream read error", a short
  // write EWriteError "Stream write error".
  void ReadBuffer(void* buffer, qint64 count);
  void WriteBuffer(const void* buffer, qint64 count);
  // Copies count bytes from source at its position; count 0 copies the whole source
  // from its start. Returns the bytes copied.
  qint64 CopyFrom(TStream& source, qint64 count);
};

// A stream over a growable block of memory. The position may be set past the end;
// a write there fills the gap with zeros.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(const QByteArray& bytes);

  qint64 Read(void* buffer, qint64 count) override;
  qint64 Write(const void* buffer, qint64 count) override;
  qint64 Seek(qint64 offset, TSeekOrigin origin) override;
  qint64 Size() override { return FData.size(); }
  // New bytes are zero; the position is kept unless it is past the new end.
  void SetSize(qint64 newSize) override;

  // Valid until the next change of size; nullptr when empty.
  char* Memory() { return FData.isEmpty() ? nullptr : FData.data(); }
  const char* Memory() const { return FData.isEmpty() ? nullptr : FData.constData(); }
  QByteArray Bytes() const { return FData; }
  void Clear();

  // Replaces the contents with all of the source (from its start) / file; position 0.
  void LoadFromStream(TStream& source);
  void LoadFromFile(const QString& fileName);
  // Writes the whole contents at the target's position / to a new file.
  void SaveToStream(TStream& target);
  void SaveToFile(const QString& fileName);

 private:
  QByteArray FData;
  qint64 FPosition = 0;
};

// Open modes of TFileStream: the low two bits choose the access; fmCreate creates or
// truncates the file and opens it for reading and writing. The share flags are
// accepted for callers' sake and ignored: Linux has no mandatory share locks.
inline constexpr quint16 fmOpenRead = 0x0000;
inline constexpr quint16 fmOpenWrite = 0x0001;
inline constexpr quint16 fmOpenReadWrite = 0x0002;
inline constexpr quint16 fmShareCompat = 0x0000;
inline constexpr quint16 fmShareExclusive = 0x0010;
inline constexpr quint16 fmShareDenyWrite = 0x0020;
inline constexpr quint16 fmShareDenyRead = 0x0030;
inline constexpr quint16 fmShareDenyNone = 0x0040;
inline constexpr quint16 fmCreate = 0xFF00;

// A stream over a local file descriptor (closed on exec and on destruction).
// Opening failures raise EFOpenError / EFCreateError with the OS text; a failing
// read, write, seek or size change raises EOSError with the errno.
class TFileStream : public TStream {
 public:
  TFileStream(const QString& fileName, quint16 mode);
  ~TFileStream() override;

  qint64 Read(void* buffer, qint64 count) override;
  qint64 Write(const void* buffer, qint64 count) override;
  qint64 Seek(qint64 offset, TSeekOrigin origin) override;
  qint64 Size() override;
  // Truncates or extends the file; the position moves to the new size.
  void SetSize(qint64 newSize) override;

  int Handle() const { return FHandle; }
  const QString& FileName() const { return FFileName; }

 private:
  QString FFileName;
  int FHandle = -1;
};
