#pragma once
// The damaged files of one copy job, in the order they were first reported. The
// bad-sectors window shows this list, and the second stage walks it in turn to pick
// the next file whose bad blocks are read again. Main thread only; every record is
// read under its own lock.

#include "copyengine/records/CopyRecord.h"
#include "foundation/text/HashedStringList.h"

#include <QString>

#include <cstdint>

// The sizes a file's map shows, kept in its record for the second stage and the
// result: good = file size minus every bad block, recoverable = blocks still readable,
// damaged = the rest.
void SFStoreBadSectorSizes(TThreadSafeSFCopyInfo& AInfo, std::int64_t AFileSize);

class TSFBadFilesList {
 public:
  TSFBadFilesList();

  int Count() const { return FAllFiles.Count(); }
  // Full target path of line AIndex.
  QString Path(int AIndex) const { return FAllFiles.Get(AIndex); }
  TSFCheckedReport& Item(int AIndex) const;
  // Exact bytes: "a.bin" and "A.bin" are two files.
  int IndexOf(const QString& AFileName) const { return FAllFiles.IndexOf(AFileName); }
  // Appends the file when it is not listed yet; the record is not owned. Returns its index.
  int Add(const QString& AFileName, TThreadSafeSFCopyInfo* AInfo);
  // Removes the file when listed; false when it was not.
  bool Remove(const QString& AFileName);
  void Clear();

  int CurrentFileIndexToShow() const { return FCurrentFileIndexToShow; }
  void SetCurrentFileIndexToShow(int AValue) { FCurrentFileIndexToShow = AValue; }
  // The next line after the one last shown, wrapping to the first; -1 when empty.
  int GetNextFileIndexToShow();
  // Some listed file still has a bad block with read attempts left.
  bool IsHaveReadableFile() const;

  // The list view's "Current position" column: pos * 100 div (total + 1), then " %".
  static QString ReadPositionPercentText(std::int64_t APosition, std::int64_t ATotalSize);

 private:
  TUTF8RTHashedStringList FAllFiles{true};
  int FCurrentFileIndexToShow = -1;
};
