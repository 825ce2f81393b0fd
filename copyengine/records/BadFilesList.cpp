/*
 * Keeps one checked report per damaged file, looked up by path, and asks the records behind them
 * whether anything can still be read. Add and Remove search for the path first, so a path is
 * listed once. A cursor remembers the line last shown and gives the files their turns.
 */
#include "copyengine/records/BadFilesList.h"

#include "copyengine/records/BadSectorsMap.h"

void SFStoreBadSectorSizes(TThreadSafeSFCopyInfo& AInfo, std::int64_t AFileSize) {
  // One write lock spans the calculation and the three stores, so no reader sees sizes that belong
  // to different states of the block list.
  TSFCopyInfoWriter rec(AInfo);
  const TSFBadSectorsSizes sizes = SFCalculateBadSectorsSizes(*rec, AFileSize);
  rec->SetGoodSize(sizes.Good);
  rec->SetRecoverSize(sizes.Recover);
  rec->SetBrokenSize(sizes.Broken);
}

TSFBadFilesList::TSFBadFilesList() { FAllFiles.SetCaseSensitive(true); }

TSFCheckedReport& TSFBadFilesList::Item(int AIndex) const {
  return *static_cast<TSFCheckedReport*>(FAllFiles.GetObject(AIndex));
}

int TSFBadFilesList::Add(const QString& AFileName, TThreadSafeSFCopyInfo* AInfo) {
  const int i = FAllFiles.IndexOf(AFileName);
  // A listed path keeps its first report; the AInfo of the later call is ignored.
  if (i >= 0) return i;
  return FAllFiles.AddObject(AFileName, new TSFCheckedReport(AFileName, AInfo, nullptr));
}

bool TSFBadFilesList::Remove(const QString& AFileName) {
  const int i = FAllFiles.IndexOf(AFileName);
  if (i < 0) return false;
  FAllFiles.Delete(i);
  return true;
}

void TSFBadFilesList::Clear() {
  FAllFiles.Clear();
  FCurrentFileIndexToShow = -1;
}

int TSFBadFilesList::GetNextFileIndexToShow() {
  if (FAllFiles.Count() == 0) return -1;
  ++FCurrentFileIndexToShow;
  // Removals can leave the cursor past the end, which wraps to 0 as well. With three files it runs
  // 0, 1, 2, 0.
  if (FCurrentFileIndexToShow >= FAllFiles.Count() || FCurrentFileIndexToShow < 0) FCurrentFileIndexToShow = 0;
  return FCurrentFileIndexToShow;
}

bool TSFBadFilesList::IsHaveReadableFile() const {
  for (int i = 0; i < FAllFiles.Count(); ++i) {
    TThreadSafeSFCopyInfo* info = Item(i).Report();
    if (info == nullptr) continue;
    TSFCopyInfoReader rec(*info);
    if (rec->HaveReadableBadSectors()) return true;
  }
  return false;
}

QString TSFBadFilesList::ReadPositionPercentText(std::int64_t APosition, std::int64_t ATotalSize) {
  // The + 1 avoids dividing by zero for an empty file. It also keeps a finished file below 100:
  // 1000 of 1000 gives 100000 / 1001 = 99.
  return QString::number(APosition * 100 / (ATotalSize + 1)) + QStringLiteral(" %");
}
