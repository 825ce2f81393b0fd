#include "copyengine/job/ProgressModel.h"

#include "copyengine/job/SFWindows.h"
#include "copyengine/records/CopyRecord.h"
#include "foundation/rtl/DateTime.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/text/SteadfileCommon.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QStringList>

#include <memory>
#include <vector>

namespace {

class FakeClock : public IClock {
 public:
  std::int64_t TickMs() override { return Tick; }
  TDateTime Now() override { return Date; }

  std::int64_t Tick = 1000000;
  TDateTime Date = EncodeDateTime(2024, 5, 10, 10, 0, 0, 0);
};

class FakePort : public IProgressWindowPort {
 public:
  QObject* CopyWindow() override { return &Window; }
  QObject* BadSectorsWindow() override { return BadSectors; }
  void ShowBadSectors(const QString& AFileName, TThreadSafeSFCopyInfo*, std::int64_t APos,
                      std::int64_t AFileSize) override {
    Calls << QStringLiteral("bad %1 %2 %3").arg(AFileName).arg(APos).arg(AFileSize);
  }
  void BadSectorsRemoveFile(const QString& ADstFileName) override {
    Calls << QStringLiteral("remove ") + ADstFileName;
  }
  bool IsPaused() override { return Paused; }
  bool SpeedLimitChecked() override { return LimitChecked; }
  double SpeedLimitValue() override { return LimitValue; }
  bool HasPrefetchManager() override { return HasManager; }
  TPrefetchUsage PrefetchUsage() override { return Usage; }
  void ProcessMessages() override { Calls << QStringLiteral("process messages"); }
  void ViewChanged(const TProgressViewState&) override { ++ViewChanges; }

  QObject Window;
  QObject* BadSectors = nullptr;
  bool Paused = false;
  bool LimitChecked = false;
  double LimitValue = 0;
  bool HasManager = false;
  TPrefetchUsage Usage;
  QStringList Calls;
  int ViewChanges = 0;
};

class CopyUpdateRecorder : public ISFWindowsSubscriber {
 public:
  struct Update {
    QObject* window;
    QObjectList children;
    TThreadSafeSFCopyInfo* info;
    QString totalText;
    int total;
    QString currentText;
    int current;
  };
  void OnWindowAdded(QObject*) override {}
  void OnWindowRemoved(QObject*) override {}
  void OnWindowUpdated(QObject* AForm) override { Updated.push_back(AForm); }
  void OnNavigatorWindowUpdated(QObject*) override {}
  void OnWizardWindowUpdated(QObject*) override {}
  void OnCopyWindowUpdated(QObject* ACopyWindow, const QObjectList& AChildForms, TThreadSafeSFCopyInfo* AInfo,
                           const QString& ATotalText, int ATotalPercent, const QString& ACurrentText,
                           int ACurrentPercent) override {
    Updates.push_back(
        {ACopyWindow, AChildForms, AInfo, ATotalText, ATotalPercent, ACurrentText, ACurrentPercent});
  }
  const void* AsObject() const override { return this; }

  std::vector<Update> Updates;
  std::vector<QObject*> Updated;
};

// Records what the model pushes; its thread never runs.
class RecordingQueue : public TCustomGUIStateCommandQueue {
 public:
  void ProcessPendingCommands() override {}
  void GUISynchronize(const std::function<void()>&) override {}
  void PushCommand(std::unique_ptr<TGUIAbstractStateCommand> ACommand) override {
    Pushed.push_back(std::move(ACommand));
  }
  std::vector<std::unique_ptr<TGUIAbstractStateCommand>> Pushed;

 protected:
  void Execute() override {}
};

class ProgressModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSFApplicationTerminating(false);
    FOwner = std::make_unique<QObject>();
    SetSFWindowsOwner(FOwner.get());
    SFWindows()->RegisterSubscriber(&FSubscriber);
    FModel.SetJob({QStringLiteral("/src/a"), QStringLiteral("/src/b")}, QStringLiteral("/dst"), 5, false);
    FModel.SetTotalSize(1000000);
    FModel.BeginPass();
  }
  void TearDown() override {
    TSFWindows::UnRegisterSubscriber(&FSubscriber);
    FOwner.reset();
  }

  // A report of a new block after AAfterMs.
  void Report(std::int64_t AAfterMs, std::int64_t AReadPos, std::int64_t ASize, std::int32_t ABlock,
              TThreadSafeSFCopyInfo* AInfo = nullptr, bool APlusHalf = false) {
    FClock->Tick += AAfterMs;
    FModel.SetProgressPos(AInfo, APlusHalf, AReadPos, ASize, ABlock, ++FIteration, 0);
  }

  std::unique_ptr<QObject> FOwner;
  CopyUpdateRecorder FSubscriber;
  std::shared_ptr<FakeClock> FClock = std::make_shared<FakeClock>();
  FakePort FPort;
  TProgressModel FModel{FPort, FClock};
  std::uint32_t FIteration = 0;
};

TEST_F(ProgressModelTest, SpeedThresholdsAreAbove) {
  struct Case {
    std::int64_t bytesPerSecond;
    const char* text;
  };
  for (const Case c : {Case{1048576, "1024 KByte(s)"}, Case{1048577, "1 MByte(s)"},
                       Case{131072, "131072 byte(s)"}, Case{131073, "128 KByte(s)"}}) {
    SCOPED_TRACE(c.text);
    FModel.BeginPass();
    Report(10, 0, 100000000, 0);
    Report(4000, 0, 100000000, static_cast<std::int32_t>(c.bytesPerSecond * 4));
    EXPECT_EQ(FModel.SpeedPerSecond(), QString::fromLatin1(c.text));
  }
}

TEST_F(ProgressModelTest, SpeedNeedsTwoSecondsAndMoreThanAQuarterMebibyte) {
  Report(10, 0, 100000000, 0);
  Report(1999, 0, 100000000, 50000000);
  EXPECT_TRUE(FModel.SpeedPerSecond().isEmpty()) << "under 2000 ms";

  FModel.BeginPass();
  Report(10, 0, 100000000, 0);
  Report(2000, 0, 100000000, 262144);
  EXPECT_TRUE(FModel.SpeedPerSecond().isEmpty()) << "exactly 262144 bytes is not enough";
  Report(0, 0, 100000000, 2);
  EXPECT_EQ(FModel.SpeedPerSecond(), QStringLiteral("128 KByte(s)")) << "the clock ran from the pass start";

  // A report repeating its iteration number adds no bytes.
  FClock->Tick += 5000;
  FModel.SetProgressPos(nullptr, false, 0, 100000000, 900000, FIteration, 0);
  EXPECT_EQ(FModel.SpeedPerSecond(), QStringLiteral("128 KByte(s)"));
}

TEST_F(ProgressModelTest, PositionAndSizeTexts) {
  struct Case {
    std::int64_t readPos, size;
    const char* label;
  };
  for (const Case c : {Case{0, 131073, "Copied 0 byte(s) of 128 KB."},
                       Case{131072, 2097152, "Copied 131072 byte(s) of 2 MB."},
                       Case{1048577, 1048576, "Copied 1 MByte(s) of 1024 KB."},
                       Case{200000, 131072, "Copied 195 KByte(s) of 131072 byte(s)."}}) {
    SCOPED_TRACE(c.label);
    Report(300, c.readPos, c.size, 0);
    Report(300, c.readPos, c.size, 0);
    EXPECT_EQ(FModel.View().LabelCopiedPercents, QString::fromLatin1(c.label));
  }
}

TEST_F(ProgressModelTest, LabelWithSpeedAndLimitForCopyAndMove) {
  FPort.LimitChecked = true;
  FPort.LimitValue = 511.6;
  Report(10, 0, 2097152, 0);
  Report(4000, 524288, 2097152, 4 * 131072);
  EXPECT_EQ(FModel.View().LabelCopiedPercents,
            QStringLiteral(
                "Copied 512 KByte(s) of 2 MB. Speed is 131072 byte(s) per second. Limit: 512 KBytes/sec"));

  FPort.LimitChecked = false;
  FModel.SetJob({QStringLiteral("/src/a")}, QStringLiteral("/dst"), 1, true);
  Report(300, 524288, 2097152, 0);
  EXPECT_EQ(FModel.View().LabelCopiedPercents,
            QStringLiteral("Moved 512 KByte(s) of 2 MB. Speed is 131072 byte(s) per second. "));
}

TEST_F(ProgressModelTest, FirstReportOnlyStartsTheClocksAndRefreshesAreThrottled) {
  Report(10, 10, 100, 0);
  EXPECT_TRUE(FModel.View().LabelCopiedPercents.isEmpty());
  EXPECT_TRUE(FSubscriber.Updates.empty());

  Report(300, 20, 100, 0);
  EXPECT_EQ(FModel.View().LabelCopiedPercents, QStringLiteral("Copied 20 byte(s) of 100 byte(s)."));
  ASSERT_EQ(FSubscriber.Updates.size(), 1u);

  Report(250, 30, 100, 0);  // not more than 250 ms after the last refresh
  EXPECT_EQ(FModel.View().LabelCopiedPercents, QStringLiteral("Copied 20 byte(s) of 100 byte(s)."));
  EXPECT_EQ(FSubscriber.Updates.size(), 1u);
  Report(1, 40, 100, 0);
  EXPECT_EQ(FModel.View().LabelCopiedPercents, QStringLiteral("Copied 40 byte(s) of 100 byte(s)."));
  EXPECT_EQ(FSubscriber.Updates.size(), 2u);
}

TEST_F(ProgressModelTest, CurrentGauge) {
  struct Case {
    std::int64_t readPos, size;
    std::int32_t block;
    bool plusHalf;
    int gauge;
  };
  for (const Case c : {Case{25, 100, 10, false, 25}, Case{0, 100, 100, true, 50}, Case{40, 100, 21, true, 50},
                       Case{150, 100, 0, false, 100}}) {
    FModel.SetProgressBarCurrent(-1);
    Report(300, c.readPos, c.size, c.block, nullptr, c.plusHalf);
    Report(300, c.readPos, c.size, c.block, nullptr, c.plusHalf);
    EXPECT_EQ(FModel.View().CurrentGauge, c.gauge) << c.readPos << " " << c.block;
  }
  FModel.SetProgressBarCurrent(33);
  Report(300, 10, 0, 0);  // an empty file leaves the gauge alone
  EXPECT_EQ(FModel.View().CurrentGauge, 33);
}

TEST_F(ProgressModelTest, TotalGauge) {
  struct Case {
    std::int64_t total, bytes;
    int gauge;
  };
  for (const Case c : {Case{0, 0, 0}, Case{999, 999, 999}, Case{999, 5000, 1000},
                       // Totals from listings that named no size or a negative one.
                       Case{-1, 0, 0}, Case{-1, 5000, 1000}, Case{-2, 100, 1000}, Case{1000000, 500000, 499},
                       Case{std::int64_t(1) << 60, std::int64_t(1) << 59, 499}}) {
    FModel.SetTotalSize(c.total);
    FModel.UpdateProgressBarTotal(c.bytes, true);
    EXPECT_EQ(FModel.View().TotalGauge, c.gauge) << c.total << " " << c.bytes;
  }
  FModel.UpdateProgressBarTotal(0, false);
  EXPECT_EQ(FModel.View().TotalGauge, 499) << "no redraw, no change";
}

TEST_F(ProgressModelTest, CompletionEstimate) {
  FModel.SetTotalSize(1000000);
  FModel.SetCopiedCounts(3, 1);
  FClock->Tick += 10;
  FClock->Date += 10.0 / (24 * 60);  // 10:10, half the job done
  FModel.UpdateProgressBarTotal(500000, true);
  EXPECT_EQ(FModel.ProposedEndDTAsString(), QStringLiteral("10:20:00"));
  EXPECT_EQ(FModel.View().ResultsLabel,
            QStringLiteral("Copied 3 files fully. 1 files copied partially. Will finish at 10:20:00."));
  EXPECT_TRUE(FModel.View().ResultsLabelVisible);

  // Within 3 ms nothing is estimated again.
  FModel.UpdateProgressBarTotal(250000, true);
  EXPECT_EQ(FModel.ProposedEndDTAsString(), QStringLiteral("10:20:00"));

  // A change of one second or less does not move the estimate; more does.
  FClock->Tick += 10;
  FModel.UpdateProgressBarTotal(499500, true);  // 10:20:01.2
  EXPECT_EQ(FModel.ProposedEndDTAsString(), QStringLiteral("10:20:00"));
  FClock->Tick += 10;
  FModel.UpdateProgressBarTotal(499000, true);  // 10:20:02.4
  EXPECT_EQ(FModel.ProposedEndDTAsString(), QStringLiteral("10:20:02"));

  FModel.SetJob({QStringLiteral("/a")}, QStringLiteral("/dst"), 1, true);
  FModel.UpdateCurrentProgressCaption();
  EXPECT_EQ(FModel.View().ResultsLabel,
            QStringLiteral("Moved 3 files fully. 1 files copied partially. Will finish at 10:20:02."));
}

TEST_F(ProgressModelTest, EstimateShowsTheDateWhenThePassBeganOnAnotherDayAndIsCappedAtTwelveMonths) {
  FClock->Date = EncodeDateTime(2024, 2, 29, 23, 0, 0, 0);
  FModel.BeginPass();
  FModel.SetTotalSize(1000);
  FClock->Tick += 10;
  FClock->Date = EncodeDateTime(2024, 3, 1, 1, 0, 0, 0);
  FModel.UpdateProgressBarTotal(500, true);
  EXPECT_EQ(FModel.ProposedEndDTAsString(), QStringLiteral("2024-03-01 03:00:00"));

  FModel.SetTotalSize(std::int64_t(1) << 50);
  FClock->Tick += 10;
  FModel.UpdateProgressBarTotal(1, true);  // below 2 counts as 1
  EXPECT_EQ(FModel.ProposedEndDTAsString(), QStringLiteral("2025-02-28 23:00:00"));
  EXPECT_DOUBLE_EQ(FModel.ProposedEndDT(), EncodeDateTime(2025, 2, 28, 23, 0, 0, 0));
}

TEST_F(ProgressModelTest, ImpossibleReportsRaise) {
  struct Case {
    std::int64_t readPos, size;
    std::int32_t block;
    const char* message;
  };
  for (const Case c : {Case{-1, 10, 0, "Read pos. < 0"}, Case{0, -1, 0, "Src. file size < 0"},
                       Case{0, 10, -1, "Block to read < 0"}}) {
    try {
      FModel.SetProgressPos(nullptr, false, c.readPos, c.size, c.block, 1, 0);
      ADD_FAILURE() << c.message;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), QString::fromLatin1(c.message));
    }
  }
}

TEST_F(ProgressModelTest, RecordSizesDrivePositionAndJobProgress) {
  TThreadSafeSFCopyInfo info;
  {
    TSFCopyInfoWriter record(info);
    record->SetGoodSize(300000);
    record->SetBrokenSize(4096);
  }
  FModel.SetTotalSize(1000000);
  FClock->Tick += 10;
  FModel.SetProgressPos(&info, false, 500000, 600000, 0, 1, 100000);
  FClock->Tick += 300;
  FModel.SetProgressPos(&info, false, 500000, 600000, 0, 1, 100000);
  // Position: good + broken; job: bytes before the file + good, since some were broken.
  EXPECT_EQ(FModel.View().LabelCopiedPercents, QStringLiteral("Copied 296 KByte(s) of 585 KB."));
  EXPECT_EQ(FModel.View().TotalGauge, 399);
  ASSERT_FALSE(FSubscriber.Updates.empty());
  EXPECT_EQ(FSubscriber.Updates.back().info, &info);
}

TEST_F(ProgressModelTest, SubscribersGetTheWindowItsChildrenAndPercentages) {
  FModel.UpdateFormCaption();
  FModel.SetLabelCurrentCopy(QStringLiteral("Copying /src/a"));
  Report(10, 0, 1000, 0);
  Report(300, 420, 1000, 0);
  ASSERT_EQ(FSubscriber.Updates.size(), 1u);
  const auto& u = FSubscriber.Updates.back();
  EXPECT_EQ(u.window, &FPort.Window);
  EXPECT_TRUE(u.children.isEmpty());
  EXPECT_EQ(u.info, nullptr);
  EXPECT_EQ(u.totalText, QStringLiteral("Copy 5 items into /dst"));
  EXPECT_EQ(u.total, 0);
  EXPECT_EQ(u.currentText, QStringLiteral("Copying /src/a"));
  EXPECT_EQ(u.current, 42);

  QObject badSectors;
  FPort.BadSectors = &badSectors;
  Report(300, 500, 1000, 0);
  ASSERT_EQ(FSubscriber.Updates.size(), 2u);
  EXPECT_EQ(FSubscriber.Updates.back().children, QObjectList({&badSectors}));
}

TEST_F(ProgressModelTest, ReadAheadFigures) {
  FModel.ShowPrefetchUsage(3, 123456);
  EXPECT_TRUE(FModel.View().PrefetchLabel.isEmpty()) << "no read-ahead manager";
  FPort.HasManager = true;
  FModel.ShowPrefetchUsage(3, 123456);
  EXPECT_EQ(FModel.View().PrefetchLabel, QStringLiteral("Files cached: 3. Volume: ") + SizeToText(123456));

  // Every progress report passes the manager's figures on through the queue.
  RecordingQueue queue;
  FModel.SetCommandQueue(&queue);
  FPort.Usage = {7, 8192};
  Report(10, 0, 100, 0);
  ASSERT_EQ(queue.Pushed.size(), 1u);
  auto* pushed = dynamic_cast<TShowPrefetchUsage*>(queue.Pushed[0].get());
  ASSERT_NE(pushed, nullptr);
  EXPECT_EQ(pushed->FileCount, 7);
  EXPECT_EQ(pushed->MemoryUsage, 8192);
  FPort.HasManager = false;
  Report(10, 0, 100, 0);
  EXPECT_EQ(queue.Pushed.size(), 1u);
}

TEST_F(ProgressModelTest, CaptionHeadingsAndAnalysingState) {
  struct Case {
    QStringList sources;
    int entries;
    bool move;
    const char* caption;
  };
  for (const Case& c : {Case{{"/src/a"}, 9, false, "/src/a -> /dst"},
                        Case{{"/src/a", "/src/b"}, 1, true, "Move 2 items into /dst"},
                        Case{{"/src/a", "/src/b"}, 7, false, "Copy 7 items into /dst"}}) {
    FModel.SetJob(c.sources, QStringLiteral("/dst"), c.entries, c.move);
    FModel.AnalyzeFilesBegin();
    EXPECT_TRUE(FModel.View().AnalyzingVisible);
    EXPECT_FALSE(FModel.View().ButtonsEnabled);
    EXPECT_FALSE(FModel.View().MovedHeadingVisible || FModel.View().CopiedHeadingVisible);
    FModel.AnalyzeFilesEnd();
    EXPECT_EQ(FModel.View().Caption, QString::fromLatin1(c.caption));
    EXPECT_FALSE(FModel.View().AnalyzingVisible);
    EXPECT_TRUE(FModel.View().ButtonsEnabled);
    EXPECT_EQ(FModel.View().MovedHeadingVisible, c.move);
    EXPECT_EQ(FModel.View().CopiedHeadingVisible, !c.move);
  }
  EXPECT_EQ(FSubscriber.Updated, std::vector<QObject*>(3, &FPort.Window));
  EXPECT_EQ(FPort.Calls.count(QStringLiteral("process messages")), 3);
}

TEST_F(ProgressModelTest, PauseButtonGaugesAndBadSectorForwarding) {
  FModel.UpdatePauseButtonText();
  EXPECT_EQ(FModel.View().PauseButtonText, QStringLiteral("Pause"));
  FPort.Paused = true;
  FModel.UpdatePauseButtonText();
  EXPECT_EQ(FModel.View().PauseButtonText, QStringLiteral("Resume"));

  FModel.SetProgressBarCurrent(70);
  FModel.UpdateProgressBarTotal(500000, true);
  FModel.PrepareProgressBar();
  EXPECT_EQ(FModel.View().CurrentGauge, 0);
  EXPECT_EQ(FModel.View().TotalGauge, 0);

  FModel.ShowBadSectors(QStringLiteral("/dst/f"), nullptr, 4096, 8192);
  FModel.BadSectorsRemoveFile(QStringLiteral("/dst/f"));
  EXPECT_EQ(FPort.Calls, QStringList({"bad /dst/f 4096 8192", "remove /dst/f"}));
}

TEST_F(ProgressModelTest, UpdateProgressTextRedrawsFromTheLastReport) {
  Report(10, 0, 1000, 0);
  Report(300, 640, 1000, 0);
  FModel.SetJob({QStringLiteral("/a")}, QStringLiteral("/dst"), 1, true);
  FClock->Tick += 300;
  FModel.UpdateProgressText();
  EXPECT_EQ(FModel.View().LabelCopiedPercents, QStringLiteral("Moved 640 byte(s) of 1000 byte(s)."));
}

TEST_F(ProgressModelTest, PlacementHelpers) {
  EXPECT_EQ(TProgressModel::PrefetchLabelLeft(8, 400, 150), 240);
  EXPECT_EQ(TProgressModel::PrefetchLabelLeft(8, 400, 128), 280);
  EXPECT_EQ(TProgressModel::BadSectorsWindowTop(100, 300, 200, 1080), 408);
  EXPECT_EQ(TProgressModel::BadSectorsWindowTop(1200, 300, 200, 1080), 992);
}

}  // namespace
