/*
 * Turns a copy run's raw progress reports into the texts and gauges of the copy window.
 * SetProgressPos is the main path: it counts the bytes of new iterations, measures the speed,
 * rebuilds the labels at a limited rate and passes the job's position to UpdateProgressBarTotal,
 * which moves the estimated finish and publishes the view. SetJob, SetCopiedCounts and BeginPass
 * only store values for a later redraw. BeginPass has to come before the first report of a pass,
 * because the estimate is measured from the start time it records.
 */
#include "copyengine/job/ProgressModel.h"

#include "foundation/logs/SecretMask.h"

#include "copyengine/job/SFWindows.h"
#include "copyengine/records/CopyRecord.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Format.h"
#include "foundation/rtl/TextLookup.h"
#include "foundation/text/SteadfileCommon.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {
constexpr std::int64_t kMByte = 1048576;
// 128 KiB. A count of 131072 is still written out in bytes, while 131073 becomes 128 KByte(s).
constexpr std::int64_t kKByteThreshold = 131072;
constexpr std::int64_t kSpeedMinBytes = 0x40000;
constexpr std::int64_t kSpeedMinMs = 2000;
constexpr std::int64_t kRefreshMs = 250;
constexpr std::int64_t kEstimateMs = 3;

// Pairs a translation key with its English text for each of the three magnitudes UnitText can
// choose.
struct TUnitTexts {
  const char* MKey;
  const char* MText;
  const char* KKey;
  const char* KText;
  const char* BKey;
  const char* BText;
};

constexpr TUnitTexts kSpeedTexts{"USteadfileFM_CopiedMBytes", "%d MByte(s)",
                                 "USteadfileFM_CopiedKBytes", "%d KByte(s)",
                                 "USteadfileFM_CopiedBytes",  "%d byte(s)"};
constexpr TUnitTexts kPosTexts{"USteadfileFM_PosMBytes", "%d MByte(s)",
                               "USteadfileFM_PosKBytes", "%d KByte(s)",
                               "USteadfileFM_PosBytes",  "%d byte(s)"};
constexpr TUnitTexts kSizeTexts{"USteadfileFM_SizeMBytes", "%d MB",     "USteadfileFM_SizeKBytes", "%d KB",
                                "USteadfileFM_SizeBytes",  "%d byte(s)"};

QString Tr(const char* AKey, const char* AText) {
  return TranslateText(QString::fromLatin1(AKey), QString::fromLatin1(AText));
}

// The thresholds are "above": exactly 1 MiB is still shown in KiB.
QString UnitText(std::int64_t AValue, const TUnitTexts& ATexts) {
  // Integer division drops the fraction: 3000000 bytes are shown as 2 MB.
  if (AValue > kMByte) return Format(Tr(ATexts.MKey, ATexts.MText), {AValue / kMByte});
  if (AValue > kKByteThreshold) return Format(Tr(ATexts.KKey, ATexts.KText), {AValue / 1024});
  return Format(Tr(ATexts.BKey, ATexts.BText), {AValue});
}

// A × B div C without overflow for any file or job size; 0 when C is no positive
// count (a total that is unknown or came from a listing that lied).
std::int64_t MulDiv(std::int64_t A, std::int64_t B, std::int64_t C) {
  if (C <= 0) return 0;
  // The quotient is cut, not rounded, so 199 of 200 bytes gives 99 percent and 100 appears only
  // when the position reaches the size.
  return static_cast<std::int64_t>(static_cast<__int128>(A) * B / C);
}

// The day is limited to the length of the target month: 29 February 2024 becomes 28 February 2025
// instead of a date that does not exist.
TDateTime AddTwelveMonths(TDateTime AValue) {
  int year, month, day, hour, min, sec, msec;
  DecodeDateTime(AValue, year, month, day, hour, min, sec, msec);
  ++year;
  return EncodeDateTime(year, month, std::min(day, DaysInMonth(year, month)), hour, min, sec, msec);
}
}  // namespace

std::int64_t TSteadyClock::TickMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TDateTime TSteadyClock::Now() {
  return ::Now();
}

// A null clock is replaced by the real one, so FClock can be used without a check; passing another
// clock lets the caller control time.
TProgressModel::TProgressModel(IProgressWindowPort& APort, std::shared_ptr<IClock> AClock)
    : FPort(APort), FClock(AClock ? std::move(AClock) : std::make_shared<TSteadyClock>()) {}

void TProgressModel::Changed() {
  FPort.ViewChanged(FView);
}

void TProgressModel::SetJob(const QStringList& ASources, const QString& ATargetFolder, int AEntryCount,
                            bool AIsMove) {
  FSources = ASources;
  FTargetFolder = ATargetFolder;
  FEntryCount = AEntryCount;
  FIsMove = AIsMove;
}

// Does not publish. The new counts appear when UpdateCurrentProgressCaption next builds the
// results text.
void TProgressModel::SetCopiedCounts(int ACopiedFully, int ACopiedPartially) {
  FLangCopiedFully = ACopiedFully;
  FLangCopiedPartially = ACopiedPartially;
}

// FSpeedPerSecond and FLastTick are left alone, so a further pass shows the previous speed until
// it has measured its own.
void TProgressModel::BeginPass() {
  FCopiedLast = 0;
  FCopiedNow = 0;
  FSpeedClockStarted = false;
  FLastTickCalcSpeed = 0;
  FLastProgressIteration = 0;
  FTotalCopied.store(0);
  FBeginDT = FClock->Now();
  FLangCopiedFully = 0;
  FLangCopiedPartially = 0;
}

void TProgressModel::SetLabelCurrentCopy(const QString& AText) {
  // Shown, and caught by screenshots: a URL's password stays out of it.
  FView.LabelCurrentCopy = SFMaskSecrets(AText);
  Changed();
}

void TProgressModel::SetLabelCopiedPercents(const QString& AText) {
  FView.LabelCopiedPercents = AText;
  Changed();
}

// Input is checked before any field is written, so a report that raises leaves the model as it
// was. Byte counting and speed run on each report; labels and gauges change only when the refresh
// interval has passed.
void TProgressModel::SetProgressPos(TThreadSafeSFCopyInfo* AInfo, bool APlusHalf, std::int64_t AReadPos,
                                    std::int64_t ASrcFileSize, std::int32_t ABlockToRead,
                                    std::uint32_t AProgressIteration, std::int64_t ABytesCopiedTotal) {
  std::int64_t goodSize = 0;
  std::int64_t brokenSize = 0;
  // Both sizes are copied out here and the reader ends with the block, before any call to the port
  // or the subscribers. Without a record they stay 0 and the read position is used instead.
  if (AInfo) {
    TSFCopyInfoReader record(*AInfo);
    goodSize = record->GoodSize();
    brokenSize = record->BrokenSize();
  }
  if (AReadPos < 0) throw Exception(QStringLiteral("Read pos. < 0"));
  if (ASrcFileSize < 0) throw Exception(QStringLiteral("Src. file size < 0"));
  if (ABlockToRead < 0) throw Exception(QStringLiteral("Block to read < 0"));

  FLangPlusHalf = APlusHalf;
  FLangReadPos = AReadPos;
  FLangSrcFileSize = ASrcFileSize;
  // A block counts once per iteration number, so repeated reports of the same iteration do not
  // inflate the speed. BeginPass sets the remembered number to 0.
  if (AProgressIteration != FLastProgressIteration) {
    FCopiedNow += ABlockToRead;
    FLastProgressIteration = AProgressIteration;
  }

  const std::int64_t now = FClock->TickMs();
  bool refresh = false;
  if (!FSpeedClockStarted) {
    // The first report of a pass only starts the speed clock.
    FSpeedClockStarted = true;
    FLastTickCalcSpeed = now;
  } else {
    const std::int64_t elapsed = now > FLastTickCalcSpeed ? now - FLastTickCalcSpeed : 0;
    // Both limits must be met. A slow transfer leaves the window open and is averaged over a
    // longer time, and the minimum time also keeps the divisor above zero. Example: 5242880 bytes
    // in 2500 ms give 2097152 per second, shown as 2 MByte(s).
    if (elapsed >= kSpeedMinMs && FCopiedNow > FCopiedLast + kSpeedMinBytes) {
      const auto speed = static_cast<std::int64_t>(std::nearbyint(
          static_cast<double>(FCopiedNow - FCopiedLast) * 1000.0 / static_cast<double>(elapsed)));
      FSpeedPerSecond = UnitText(speed, kSpeedTexts);
      FLastTickCalcSpeed = now;
      FCopiedLast = FCopiedNow;
    }
    // Limits redraws to about four a second. This sits in the else branch, so the first report of
    // a pass never redraws.
    if (now - FLastTick > kRefreshMs) {
      refresh = true;
      FLastTick = now;
    }
    // If the stored tick lies ahead of the clock, it is pulled back; otherwise no redraw would
    // happen until the clock had caught up.
    if (FLastTick > now) FLastTick = now;
  }

  if (refresh) {
    // An empty file has no percentage, so the gauge keeps its last value.
    if (ASrcFileSize > 0) {
      // With the half flag the block in progress counts as half done: position 1000, block 400 and
      // size 2000 give 1200 of 2000, or 60 percent.
      const std::int64_t done = APlusHalf ? AReadPos + ABlockToRead / 2 : AReadPos;
      FView.CurrentGauge =
          static_cast<int>(std::clamp<std::int64_t>(MulDiv(done, 100, ASrcFileSize), 0, 100));
    }
    // Once the record holds good bytes, the label counts good and broken ones together; before
    // that it follows the read position.
    const std::int64_t position = goodSize > 0 ? goodSize + brokenSize : AReadPos;
    const QString positionText = UnitText(position, kPosTexts);
    const QString sizeText = UnitText(ASrcFileSize, kSizeTexts);
    // Empty until the first speed has been measured; the shorter text without a speed is used
    // until then.
    if (!FSpeedPerSecond.isEmpty()) {
      QString limitText;
      if (FPort.SpeedLimitChecked())
        limitText = Format(Tr("USteadfileFM_SpeedLimit", "Limit: %d KBytes/sec"),
                           {static_cast<std::int64_t>(std::nearbyint(FPort.SpeedLimitValue()))});
      FView.LabelCopiedPercents =
          FIsMove
              ? Format(Tr("USteadfileFM_LabelMovedPercents", "Moved %s of %s. Speed is %s per second. %s"),
                       {positionText, sizeText, FSpeedPerSecond, limitText})
              : Format(Tr("USteadfileFM_LabelCopiedPercents", "Copied %s of %s. Speed is %s per second. %s"),
                       {positionText, sizeText, FSpeedPerSecond, limitText});
    } else {
      FView.LabelCopiedPercents =
          FIsMove ? Format(Tr("USteadfileFM_LabelMoved", "Moved %s of %s."), {positionText, sizeText})
                  : Format(Tr("USteadfileFM_LabelCopied", "Copied %s of %s."), {positionText, sizeText});
    }
  }

  // Broken bytes are left out of the job's position: with 1000 bytes from before, 300 good and 50
  // broken, the job stands at 1300 while the file label shows 350.
  const std::int64_t jobPosition =
      brokenSize > 0 ? ABytesCopiedTotal + goodSize : ABytesCopiedTotal + AReadPos;
  // Called on each report because the estimate has its own, shorter interval. On a refresh it also
  // publishes the labels and gauge set above, so they need no Changed of their own.
  UpdateProgressBarTotal(jobPosition, refresh);

  if (refresh) {
    // Null during shutdown if no registry was made. The total gauge runs to 1000, so dividing by
    // 10 gives percent: 457 becomes 45.
    if (TSFWindows* windows = SFWindows()) {
      QObjectList children;
      if (QObject* badSectors = FPort.BadSectorsWindow()) children.append(badSectors);
      windows->NotifySubscribersUpdate(FPort.CopyWindow(), children, AInfo, FView.Caption,
                                       FView.TotalGauge / 10, FView.LabelCurrentCopy, FView.CurrentGauge);
    }
  }

  if (FQueue && FPort.HasPrefetchManager()) {
    const TPrefetchUsage usage = FPort.PrefetchUsage();
    FQueue->PushCommand(std::make_unique<TShowPrefetchUsage>(this, usage.FileCount, usage.MemoryUsage));
  }
}

// The estimate is updated before the caption that quotes it. The gauge divides by the total plus
// one, which keeps an empty job from dividing by zero and holds a job at exactly its full size at
// 999.
void TProgressModel::UpdateProgressBarTotal(std::int64_t ABytesCopiedTotal, bool ARedraw) {
  const std::int64_t now = FClock->TickMs();
  if (now - FLastTotalTick > kEstimateMs) {
    FLastTotalTick = now;
    UpdateProposedEndTime(ABytesCopiedTotal);
  }
  if (ARedraw) {
    // A source that grew after it was measured would pass the gauge's end.
    FView.TotalGauge =
        static_cast<int>(std::clamp<std::int64_t>(MulDiv(ABytesCopiedTotal, 1000, FTotalSize + 1), 0, 1000));
    UpdateCurrentProgressCaption();
  }
}

// Extrapolates in a straight line from the start of the pass: a quarter of the bytes done after 10
// minutes puts the end 40 minutes after the start. Positions below 2 count as 1, so the division
// is defined before anything is copied. A shift of 1999 ms keeps the old time and text, one of
// 2000 ms replaces them.
void TProgressModel::UpdateProposedEndTime(std::int64_t AJobPosition) {
  const std::int64_t b = AJobPosition < 2 ? 1 : AJobPosition;
  const TDateTime now = FClock->Now();
  TDateTime estimate = FBeginDT + (now - FBeginDT) * static_cast<double>(FTotalSize) / static_cast<double>(b);
  // Moved only by more than one whole second; kept in floating point, as a runaway
  // estimate is far beyond any integer count of milliseconds.
  if (std::round(std::fabs(estimate - FProposedEndDT) * MSecsPerDay) < 2000.0) return;
  // Caps a runaway estimate, as from the first few bytes of a huge job, at one year after the
  // start, before it is formatted as a date.
  const TDateTime latest = AddTwelveMonths(FBeginDT);
  if (estimate > latest) estimate = latest;
  FProposedEndDT = estimate;
  // The whole part of a TDateTime is the day, so equal floors mean the pass began on the current
  // date.
  const bool beganToday = std::floor(FBeginDT) == std::floor(now);
  FProposedEndDTAsString = FormatDateTime(
      beganToday ? QStringLiteral("hh:nn:ss") : QStringLiteral("yyyy-mm-dd hh:nn:ss"), FProposedEndDT);
}

void TProgressModel::UpdateCurrentProgressCaption() {
  FView.ResultsLabelVisible = true;
  FView.ResultsLabel =
      FIsMove ? Format(Tr("USteadfileFM_MoveComplete",
                          "Moved %d files fully. %d files copied partially. Will finish at %s."),
                       {FLangCopiedFully, FLangCopiedPartially, FProposedEndDTAsString})
              : Format(Tr("USteadfileFM_CopyComplete",
                          "Copied %d files fully. %d files copied partially. Will finish at %s."),
                       {FLangCopiedFully, FLangCopiedPartially, FProposedEndDTAsString});
  Changed();
}

void TProgressModel::SetTotalGauge(int AValue) {
  FView.TotalGauge = std::clamp(AValue, 0, 1000);
  Changed();
}

void TProgressModel::SetResultsLabel(const QString& AText, bool AVisible) {
  FView.ResultsLabel = AText;
  FView.ResultsLabelVisible = AVisible;
  Changed();
}

// Replays the last report with a block of 0 and the same iteration number, so no bytes are added
// to the speed count. With no record, the position shown is the last read position.
void TProgressModel::UpdateProgressText() {
  SetProgressPos(nullptr, FLangPlusHalf, FLangReadPos, FLangSrcFileSize, 0, FLastProgressIteration,
                 FTotalCopied.load());
}

void TProgressModel::SetProgressBarCurrent(int AProgress) {
  FView.CurrentGauge = std::clamp(AProgress, 0, 100);
  Changed();
}

void TProgressModel::UpdatePauseButtonText() {
  FView.PauseButtonText =
      FPort.IsPaused() ? Tr("USteadfileFM_Resume", "Resume") : Tr("USteadfileFM_Pause", "Pause");
  Changed();
}

void TProgressModel::PrepareProgressBar() {
  FView.TotalGauge = 0;
  FView.CurrentGauge = 0;
  Changed();
}

// The manager is asked for again because this runs from a queued command, after the figures were
// taken; without one the label is cleared.
void TProgressModel::ShowPrefetchUsage(int AFileCount, std::int64_t AMemoryUsage) {
  FView.PrefetchLabel = FPort.HasPrefetchManager()
                            ? Format(Tr("USteadfileFM_PrefetchInfo", "Files cached: %d. Volume: %s"),
                                     {AFileCount, SizeToText(AMemoryUsage)})
                            : QString();
  Changed();
}

void TProgressModel::ShowBadSectors(const QString& AFileName, TThreadSafeSFCopyInfo* AInfo, std::int64_t APos,
                                    std::int64_t AFileSize) {
  FPort.ShowBadSectors(AFileName, AInfo, APos, AFileSize);
}

void TProgressModel::BadSectorsRemoveFile(const QString& ADstFileName) {
  FPort.BadSectorsRemoveFile(ADstFileName);
}

// A single source is named in full. Otherwise the larger of the source and entry counts is shown:
// 3 sources with 120 entries read as 120 items.
void TProgressModel::UpdateFormCaption() {
  // The title is seen by anyone at the screen, in screenshots and in the window list.
  if (FSources.size() == 1)
    FView.Caption = SFMaskSecrets(FSources.first() + QStringLiteral(" -> ") + FTargetFolder);
  else
    FView.Caption = SFMaskSecrets(
        Format(FIsMove ? Tr("USteadfileFM_TotalFilesMoveCaption", "Move %d items into %s")
                       : Tr("USteadfileFM_TotalFilesCopyCaption", "Copy %d items into %s"),
               {std::max(static_cast<int>(FSources.size()), FEntryCount), FTargetFolder}));
  FView.AnalyzingVisible = false;
  FView.MovedHeadingVisible = FIsMove;
  FView.CopiedHeadingVisible = !FIsMove;
  Changed();
  // The port already has the new caption when the subscribers hear of the change.
  if (TSFWindows* windows = SFWindows()) windows->UpdateWindow(FPort.CopyWindow());
}

// Must be paired with AnalyzeFilesEnd, which enables the buttons again and brings back the heading
// through UpdateFormCaption.
void TProgressModel::AnalyzeFilesBegin() {
  FView.MovedHeadingVisible = false;
  FView.CopiedHeadingVisible = false;
  FView.AnalyzingVisible = true;
  FView.TotalGauge = 0;
  FView.ButtonsEnabled = false;
  Changed();
  // Runs pending events so the new state can show; the view has already been told to disable the
  // buttons.
  FPort.ProcessMessages();
}

void TProgressModel::AnalyzeFilesEnd() {
  FView.TotalGauge = 0;
  FView.ButtonsEnabled = true;
  UpdateFormCaption();
}

// Rounding down to 40 keeps the label still while its text changes width: with a gauge from 10 to
// 510, label widths of 111 to 150 all give 360.
int TProgressModel::PrefetchLabelLeft(int AGaugeLeft, int AGaugeWidth, int ALabelWidth) {
  return ((AGaugeLeft + AGaugeWidth - ALabelWidth) / 40) * 40;
}

// Example: a copy window at 100 with height 300 gives 408; one at 1200 on a screen of 1080, with a
// 200 high bad-sectors window, gives 992.
int TProgressModel::BadSectorsWindowTop(int ACopyTop, int ACopyHeight, int ABadSectorsHeight,
                                        int AScreenHeight) {
  if (ACopyTop > AScreenHeight) return ACopyTop - ABadSectorsHeight - 8;
  return ACopyTop + ACopyHeight + 8;
}
