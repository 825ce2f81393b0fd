#pragma once
// Where a copy job stands, as the copy window shows it: the current file's position,
// size and gauge, the transfer speed, the job's gauge with its estimated end, the
// counts of full and partial copies and the read-ahead figures.
//
// The model holds no widgets: it keeps what a view shows in TProgressViewState and
// hands it to its window port after each change. The worker's reports reach it as GUI
// state commands on the main thread; every operation here runs on the main thread
// except the job's byte counter (TotalCopied), which the copy run keeps from its own.

#include "copyengine/job/GUIStateCommands.h"
#include "foundation/rtl/DateTime.h"
#include "foundation/rtl/Object.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>

class TThreadSafeSFCopyInfo;

class IClock {
 public:
  virtual ~IClock() = default;
  // Milliseconds of a clock that never goes back.
  virtual std::int64_t TickMs() = 0;
  // The local date-time.
  virtual TDateTime Now() = 0;
};

class TSteadyClock : public IClock {
 public:
  std::int64_t TickMs() override;
  TDateTime Now() override;
};

struct TPrefetchUsage {
  int FileCount = 0;
  std::int64_t MemoryUsage = 0;
};

// Everything the copy window shows from this model.
struct TProgressViewState {
  QString Caption;
  QString LabelCurrentCopy;
  QString LabelCopiedPercents;
  int CurrentGauge = 0;  // 0..100
  int TotalGauge = 0;    // 0..1000
  QString ResultsLabel;
  bool ResultsLabelVisible = false;
  QString PrefetchLabel;
  QString PauseButtonText;
  bool AnalyzingVisible = false;
  bool MovedHeadingVisible = false;
  bool CopiedHeadingVisible = false;
  bool ButtonsEnabled = true;  // Cancel, Pause and Skip
};

// What the model needs of the copy window around it.
class IProgressWindowPort {
 public:
  virtual ~IProgressWindowPort() = default;
  virtual QObject* CopyWindow() = 0;
  // The job's bad-sectors window, null while there is none.
  virtual QObject* BadSectorsWindow() = 0;
  // Creates and places the bad-sectors window on the first notice, then passes the notice on.
  virtual void ShowBadSectors(const QString& AFileName, TThreadSafeSFCopyInfo* AInfo, std::int64_t APos,
                              std::int64_t AFileSize) = 0;
  virtual void BadSectorsRemoveFile(const QString& ADstFileName) = 0;
  virtual bool IsPaused() = 0;
  virtual bool SpeedLimitChecked() = 0;
  virtual double SpeedLimitValue() = 0;  // KiB per second
  virtual bool HasPrefetchManager() = 0;
  virtual TPrefetchUsage PrefetchUsage() = 0;
  virtual void ProcessMessages() = 0;
  virtual void ViewChanged(const TProgressViewState& AState) = 0;
};

class TProgressModel : public IGUIStateTarget {
 public:
  explicit TProgressModel(IProgressWindowPort& APort, std::shared_ptr<IClock> AClock = nullptr);

  // The job, as parsed from its sources.
  void SetJob(const QStringList& ASources, const QString& ATargetFolder, int AEntryCount, bool AIsMove);
  void SetTotalSize(std::int64_t AValue) { FTotalSize = AValue < 0 ? 0 : AValue; }
  std::int64_t TotalSize() const { return FTotalSize; }
  // Any thread.
  void SetTotalCopied(std::int64_t AValue) { FTotalCopied.store(AValue); }
  void AddTotalCopied(std::int64_t AValue) { FTotalCopied.fetch_add(AValue); }
  std::int64_t TotalCopied() const { return FTotalCopied.load(); }
  void SetCopiedCounts(int ACopiedFully, int ACopiedPartially);
  // Where the progress refreshes push the read-ahead figures; may be null.
  void SetCommandQueue(TCustomGUIStateCommandQueue* AQueue) { FQueue = AQueue; }
  // Start of a copy pass: speed counters, job bytes and counts to 0, the pass begins now.
  // The estimate and its text stay.
  void BeginPass();

  // IGUIStateTarget
  void SetLabelCurrentCopy(const QString& AText) override;
  void SetLabelCopiedPercents(const QString& AText) override;
  // Raises on impossible input ("Read pos. < 0" and the like).
  void SetProgressPos(TThreadSafeSFCopyInfo* AInfo, bool APlusHalf, std::int64_t AReadPos,
                      std::int64_t ASrcFileSize, std::int32_t ABlockToRead, std::uint32_t AProgressIteration,
                      std::int64_t ABytesCopiedTotal) override;
  void UpdateProgressBarTotal(std::int64_t ABytesCopiedTotal, bool ARedraw) override;
  void SetProgressBarCurrent(int AProgress) override;
  void UpdatePauseButtonText() override;
  void PrepareProgressBar() override;
  void ShowPrefetchUsage(int AFileCount, std::int64_t AMemoryUsage) override;
  void ShowBadSectors(const QString& AFileName, TThreadSafeSFCopyInfo* AInfo, std::int64_t APos,
                      std::int64_t AFileSize) override;
  void BadSectorsRemoveFile(const QString& ADstFileName) override;

  // The total gauge while targets are checked, 0..1000.
  void SetTotalGauge(int AValue);
  void SetResultsLabel(const QString& AText, bool AVisible);

  void UpdateCurrentProgressCaption();
  // Redraws the texts from the last report (after a translation).
  void UpdateProgressText();
  void UpdateFormCaption();
  void AnalyzeFilesBegin();
  void AnalyzeFilesEnd();

  const TProgressViewState& View() const { return FView; }
  const QString& SpeedPerSecond() const { return FSpeedPerSecond; }
  TDateTime BeginDT() const { return FBeginDT; }
  TDateTime ProposedEndDT() const { return FProposedEndDT; }
  const QString& ProposedEndDTAsString() const { return FProposedEndDTAsString; }

  // The read-ahead label's left edge: at the right end of the total gauge, in 40-pixel steps.
  static int PrefetchLabelLeft(int AGaugeLeft, int AGaugeWidth, int ALabelWidth);
  // The bad-sectors window's top: 8 pixels below the copy window, or 8 above it when
  // the copy window's top is beyond the screen.
  static int BadSectorsWindowTop(int ACopyTop, int ACopyHeight, int ABadSectorsHeight, int AScreenHeight);

 private:
  void UpdateProposedEndTime(std::int64_t AJobPosition);
  void Changed();

  IProgressWindowPort& FPort;
  std::shared_ptr<IClock> FClock;
  TCustomGUIStateCommandQueue* FQueue = nullptr;
  TProgressViewState FView;

  QStringList FSources;
  QString FTargetFolder;
  int FEntryCount = 0;
  bool FIsMove = false;

  std::int64_t FCopiedLast = 0;
  std::int64_t FCopiedNow = 0;
  QString FSpeedPerSecond;
  bool FSpeedClockStarted = false;
  std::int64_t FLastTickCalcSpeed = 0;
  std::uint32_t FLastProgressIteration = 0;
  std::int64_t FLastTick = 0;
  std::int64_t FLastTotalTick = 0;
  bool FLangPlusHalf = false;
  std::int64_t FLangReadPos = 0;
  std::int64_t FLangSrcFileSize = 0;
  int FLangCopiedFully = 0;
  int FLangCopiedPartially = 0;
  std::int64_t FTotalSize = 0;
  std::atomic<std::int64_t> FTotalCopied{0};
  TDateTime FBeginDT = 0;
  TDateTime FProposedEndDT = 0;
  QString FProposedEndDTAsString;
};
