#pragma once
// What an answer brought past the bytes a read asked for. A server that ignores Range
// sends the whole file to every request: the rest of such an answer is kept in an
// unnamed file of the temporary folder ($TMPDIR, else /tmp), so the reads that follow
// take it from there and the file travels once instead of once per block.
//
// The spool holds one stretch [Start, End) of the file. It grows only as far as its
// bound (kDefaultLimit) and the folder's room allow; what it could not keep is asked
// for again later, from where it ends. Nothing it holds is ever dropped because the
// answer failed later on: bytes that arrived count. Bytes read from its front have been
// handed on and leave it.

#include <QString>

#include <cstddef>
#include <cstdint>

class TAnswerSpool {
 public:
  // The most one spool keeps: the temporary folder is often memory.
  static constexpr std::int64_t kDefaultLimit = std::int64_t(256) << 20;
  static std::int64_t Limit();
  // For tests: another bound (0 or less restores the default).
  static void SetLimit(std::int64_t ABytes);
  // Where spools are made: $TMPDIR, else /tmp.
  static QString Folder();

  TAnswerSpool() = default;
  ~TAnswerSpool();
  TAnswerSpool(const TAnswerSpool&) = delete;
  TAnswerSpool& operator=(const TAnswerSpool&) = delete;

  // Starts a new stretch at APosition (the old one is dropped). False when no file could
  // be made in the temporary folder (Problem tells why); nothing is kept then.
  bool Begin(std::int64_t APosition);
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

  bool Active() const { return FFile >= 0; }
  std::int64_t Start() const { return FStart; }
  std::int64_t End() const { return FEnd; }
  bool EndConfirmed() const { return FEndConfirmed; }
  bool Full() const { return FFull; }
  // Why the spool stopped short of the answer's end (the bound, or the folder and its
  // error); empty when it did not.
  const QString& Problem() const { return FProblem; }
  void Drop();

 private:
  int FFile = -1;
  std::int64_t FBase = 0;  // the position of the file's first byte
  std::int64_t FStart = 0;
  std::int64_t FEnd = 0;
  bool FEndConfirmed = false;
  bool FFull = false;
  QString FProblem;
};
