#pragma once
// What an answer brought past the bytes a read asked for. A server that ignores Range
// sends the whole file to every request: the rest of such an answer is kept in an
// unnamed file of the temporary folder ($TMPDIR, else /tmp), so the reads that follow
// take it from there and the file travels once instead of once per block.
//
// Where no such file can be made (the folder is missing, read-only or cannot hold
// unnamed files), the rest is kept in memory instead, up to kMemoryLimit, so a server
// that ignores Range still sends the file a bounded number of times; Problem says so.
//
// The spool holds one stretch [Start, End) of the file. It grows only as far as its
// bound (kDefaultLimit) and the folder's room allow; what it could not keep is asked
// for again later, from where it ends. Nothing it holds is ever dropped because the
// answer failed later on: bytes that arrived count. Bytes read from its front have been
// handed on and leave it.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

class TAnswerSpool {
 public:
  // The most one spool keeps: the temporary folder is often memory.
  static constexpr std::int64_t kDefaultLimit = std::int64_t(256) << 20;
  // The most kept in memory when the temporary folder takes no file.
  static constexpr std::int64_t kMemoryLimit = std::int64_t(32) << 20;
  static std::int64_t Limit();
  // For tests: another bound (0 or less restores the default).
  static void SetLimit(std::int64_t ABytes);
  // Where spools are made: $TMPDIR, else /tmp.
  static QString Folder();

  TAnswerSpool() = default;
  ~TAnswerSpool();
  TAnswerSpool(const TAnswerSpool&) = delete;
  TAnswerSpool& operator=(const TAnswerSpool&) = delete;

  // Starts a new stretch at APosition (the old one is dropped). Without a file in the
  // temporary folder the stretch is kept in memory (Problem tells why).
  void Begin(std::int64_t APosition);
  // Appends what fits; false once the bound or the folder's room is reached (the bytes
  // that did not fit are not kept, and no later Append keeps any).
  bool Append(const char* AData, std::size_t ASize);
  // The answer that fed the spool came to its end after End(): nothing lies past it.
  void MarkEnd() { FEndConfirmed = !FFull; }
  // An answer ended at APosition, with nothing to keep: the spool holds just that end.
  void EndAt(std::int64_t APosition);
  // Bytes from APosition into AData, at most ACount: the count, 0 at the confirmed end,
  // -1 when the spool does not hold APosition.
  std::int64_t Read(std::int64_t APosition, void* AData, std::int64_t ACount);

  bool Active() const { return FFile >= 0 || FInMemory; }
  bool InMemory() const { return FInMemory; }
  std::int64_t Start() const { return FStart; }
  std::int64_t End() const { return FEnd; }
  bool EndConfirmed() const { return FEndConfirmed; }
  bool Full() const { return FFull; }
  // Why the spool stopped short of the answer's end (the bound, or the folder and its
  // error); empty when it did not.
  const QString& Problem() const { return FProblem; }
  void Drop();

 private:
  std::int64_t Room() const;
  int FFile = -1;
  // Without a file: the bytes of [FBase, FEnd), of which those before FStart were read.
  bool FInMemory = false;
  QByteArray FMemory;
  std::int64_t FBase = 0;  // the position of the file's first byte
  std::int64_t FStart = 0;
  std::int64_t FEnd = 0;
  bool FEndConfirmed = false;
  bool FFull = false;
  QString FProblem;
};
