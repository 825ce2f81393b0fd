/*
 * Exercises the copy window against a copy job, with a clock moved by hand and fake dialogs that
 * record what they are asked. The fixture builds the job, then the window on top of it, and joins
 * them with SetView; teardown undoes this in reverse. Control is tested in both directions: clicks
 * on widgets found by object name must change the job, and changes to the job's progress model
 * must reach the widgets. Labels and gauges follow with a delay, so tests usually wait before
 * reading them. Dialog calls collect in one shared log, and the close question is answered from a
 * field of the fixture.
 */
#include "copyengine/ui/SteadfileFM.h"

#include "copyengine/job/CopyJob.h"
#include "copyengine/job/SFWindows.h"
#include "copyengine/settings/SFSettings.h"
#include "copyengine/ui/CaptionWidget.h"
#include "foundation/forms/Pictures.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/StringList.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QToolButton>

#include <memory>
#include <vector>

namespace {

// Tick and Date are independent: tests advance Tick to let time pass for speed measurement, while
// the date stays put. The fixture and the job's options share the object, so a change made by a
// test is seen by the job.
class FakeClock : public IClock {
 public:
  std::int64_t TickMs() override { return Tick; }
  TDateTime Now() override { return Date; }
  std::int64_t Tick = 1000000;
  TDateTime Date = EncodeDateTime(2024, 5, 10, 10, 0, 0, 0);
};

// One log serves all the fakes of a test. They hold references to it, so it must outlive the
// window that owns them.
struct PartsLog {
  int BadSectorsMade = 0;
  int QueriesMade = 0;
  int ResultsMade = 0;
  QWidget* LastOwner = nullptr;
  QStringList Calls;
  // A QPointer turns null when its widget is deleted, which lets a test prove that the window was
  // really freed and not just hidden.
  QPointer<QWidget> BadSectorsWidget;
};

// The widget has no parent and belongs to this object alone, so it disappears exactly when the
// copy window drops the fake.
class FakeBadSectors : public ISFBadSectorsView {
 public:
  explicit FakeBadSectors(PartsLog& ALog) : FLog(ALog), FWidget(std::make_unique<QWidget>()) {
    // Deliberately unlike the copy window's width of 922, so a test can tell that the copy window
    // adjusts it.
    FWidget->resize(500, 150);
    FLog.BadSectorsWidget = FWidget.get();
  }
  QWidget* Widget() override { return FWidget.get(); }
  void ShowBadSectors(const QString& AFileName, TThreadSafeSFCopyInfo*, std::int64_t APos,
                      std::int64_t AFileSize) override {
    // Gives entries such as "show /t/a.bin 512 4096": name, position, file size.
    FLog.Calls << QStringLiteral("show %1 %2 %3").arg(AFileName).arg(APos).arg(AFileSize);
  }
  void DeleteFileByName(const QString& AFileName) override {
    FLog.Calls << QStringLiteral("delete ") + AFileName;
  }
  void SetInfoText(const QString& AText) override { FLog.Calls << QStringLiteral("info ") + AText; }

 private:
  PartsLog& FLog;
  std::unique_ptr<QWidget> FWidget;
};

// Only the calls that the copy window passes on by itself are logged; the questions get fixed
// answers, as no test here depends on them.
class FakeQuery : public ISFTargetQueryDialog {
 public:
  explicit FakeQuery(PartsLog& ALog) : FLog(ALog) {}
  void OpenQuery() override { FLog.Calls << QStringLiteral("open query"); }
  bool DoForAll() override { return false; }
  TSFInstruction LastInstruction() override { return sfiAskMe; }
  bool Ask(const QString&, const QString&, TThreadSafeSFCopyInfo&, bool) override { return true; }
  void DetectionEnded() override { FLog.Calls << QStringLiteral("detection ended"); }
  void ShowTemplate() override { FLog.Calls << QStringLiteral("template"); }

 private:
  PartsLog& FLog;
};

class FakeResult : public ISFCopyResultPort {
 public:
  bool Begin(TUTF8RTHashedStringList&) override { return false; }
  int ShowModal() override { return kSFModalResultOK; }
  QStringList PathsToRepeat() override { return {}; }
  void End() override {}
};

// The window receives factories, not finished dialogs, so the counters show when and how often it
// makes one. The lambdas capture the log by reference and may run at any time in the window's
// life.
TSFCopyWindowParts FakeParts(PartsLog& ALog) {
  TSFCopyWindowParts parts;
  parts.BadSectors = [&ALog](TSFBadFilesList&, QWidget* AOwner) {
    ++ALog.BadSectorsMade;
    ALog.LastOwner = AOwner;
    return std::make_unique<FakeBadSectors>(ALog);
  };
  parts.TargetQuery = [&ALog](QWidget* AOwner) {
    ++ALog.QueriesMade;
    ALog.LastOwner = AOwner;
    return std::make_unique<FakeQuery>(ALog);
  };
  parts.CopyResult = [&ALog](QWidget* AOwner) {
    ++ALog.ResultsMade;
    ALog.LastOwner = AOwner;
    return std::make_unique<FakeResult>();
  };
  return parts;
}

// Sends a press and a release straight to the widget. sendEvent returns only after the event is
// handled, so the effect can be checked at once. The release carries NoButton because the buttons
// argument describes the state after the event.
void ClickWidget(QWidget* AWidget) {
  const QPoint centre = AWidget->rect().center();
  for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent event(type, QPointF(centre), QPointF(AWidget->mapToGlobal(centre)), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(AWidget, &event);
  }
}

class SteadfileFMTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    // Settings and records of the job stay inside the test's folder.
    OldConfig = qgetenv("XDG_CONFIG_HOME");
    OldData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_CONFIG_HOME", Dir.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", Dir.filePath(QStringLiteral("records")).toUtf8());
    // Reset only after both variables point into the test's folder, so that values held from an
    // earlier test do not carry over into this one.
    SteadfileSettings()->ResetGlobalInstance();
    QDir(Dir.path()).mkdir(QStringLiteral("target"));
    QFile source(Dir.filePath(QStringLiteral("a.bin")));
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.write(QByteArray(4096, 'x'));
    source.close();

    TStringList params;
    params.Add(QStringLiteral("Cmd=DoCopy"));
    params.Add(QStringLiteral("Source=") + Dir.filePath(QStringLiteral("a.bin")));
    params.Add(QStringLiteral("Target=") + Dir.filePath(QStringLiteral("target")));
    TSFCopyJobOptions options;
    options.Clock = Clock;
    Job = std::make_unique<TSFCopyJob>(params, options);
    // The program's own pictures, as on a desktop without an icon theme.
    SFSetPictureFolder(QDir::cleanPath(qEnvironmentVariable("SF_TEST_DATA") + "/../../data/steadfile/icons"));
    Window = std::make_unique<TfmSteadfile>(*Job, FakeParts(Log));
    Job->SetView(Window.get());
    // Replaces the question with a recorder, so no dialog waits for a user. Answer is read when
    // the question comes, which lets a test set it after SetUp. Each record has the form
    // caption|text.
    Window->SetCloseQuestion([this](QWidget*, const QString& ACaption, const QString& AText) {
      Questions << ACaption + QStringLiteral("|") + AText;
      return Answer;
    });
  }

  // The order matters: the job first forgets the window, then the window goes, and last the job it
  // refers to. The settings are reset again before the old folders return. A variable that was
  // unset comes back empty, which the XDG rules treat the same way.
  void TearDown() override {
    Job->SetView(nullptr);
    Window.reset();
    Job.reset();
    SFSetPictureFolder(QString());
    SteadfileSettings()->ResetGlobalInstance();
    qputenv("XDG_CONFIG_HOME", OldConfig);
    qputenv("XDG_DATA_HOME", OldData);
  }

  // Searches the whole widget tree by object name and type. ASSERT cannot be used in a function
  // that returns a value, so a miss is recorded with its name and null is returned.
  template <class T>
  T* Find(const char* AName) {
    T* found = Window->findChild<T*>(QString::fromLatin1(AName));
    EXPECT_NE(found, nullptr) << AName;
    return found;
  }

  // Texts and gauges follow the model at most at the screen's pace; this waits out one step.
  static void WaitForTheScreensPace() {
    // Events are processed while waiting, as the delayed update needs the event loop to arrive; a
    // plain sleep would leave the labels old. Two intervals leave a margin over the one that is
    // needed.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 2 * TfmSteadfile::kViewIntervalMs) QCoreApplication::processEvents();
  }

  // Drives the model until it has measured a speed, so the limit text shows.
  QString LabelWithSpeed() {
    // Reports 0, 1 and 2 MB at moments 2100 ms apart, so the model sees 4.2 seconds between the
    // first and last position. BeginPass and the iteration count starting at 1 let a test call
    // this repeatedly.
    TProgressModel& progress = Job->Progress();
    progress.BeginPass();
    std::uint32_t iteration = 1;
    for (int i = 0; i < 3; ++i) {
      progress.SetProgressPos(nullptr, false, 1048576 * i, 100 * 1048576, 1048576, iteration++, 0);
      Clock->Tick += 2100;
    }
    WaitForTheScreensPace();
    return Find<QLabel>("LabelCopiedPercents")->text();
  }

  QTemporaryDir Dir;
  QByteArray OldConfig, OldData;
  std::shared_ptr<FakeClock> Clock = std::make_shared<FakeClock>();
  // Members are destroyed in reverse order, so the folder, clock and log declared up to here
  // outlive the job and window below.
  PartsLog Log;
  std::unique_ptr<TSFCopyJob> Job;
  std::unique_ptr<TfmSteadfile> Window;
  QStringList Questions;
  bool Answer = false;
};

TEST_F(SteadfileFMTest, LayoutAsDesigned) {
  // One source: the caption names it and the target.
  EXPECT_EQ(Window->windowTitle(), Dir.filePath(QStringLiteral("a.bin")) + QStringLiteral(" -> ") +
                                       Dir.filePath(QStringLiteral("target")));
  EXPECT_EQ(Window->size(), QSize(922, 390));
  EXPECT_EQ(Window->minimumSize(), QSize(400, 340));
  // The window has not been shown, so isVisible() would be false for every child. isHidden() looks
  // at the widget's own state and still tells an open panel from a closed one.
  EXPECT_TRUE(Find<QWidget>("PanelSpeedControl")->isHidden());
  EXPECT_EQ(Find<QDoubleSpinBox>("dseMaxSpeed")->value(), 1.0);
  EXPECT_EQ(Find<QDoubleSpinBox>("dseMaxSpeed")->maximum(), 10000.0);
  EXPECT_TRUE(Find<QCheckBox>("cbSmartPrefetch")->isChecked());
  EXPECT_FALSE(Find<QCheckBox>("cbLimitSpeed")->isChecked());
  EXPECT_TRUE(Find<QLabel>("LabelCurrentCopy")->text().isEmpty());
  EXPECT_EQ(Find<QPushButton>("bbPauseResume")->text(), QStringLiteral("Pause"));
  // The total gauge is ten times finer than the current one: thousandths against whole percents.
  EXPECT_EQ(Find<QProgressBar>("ProgressBarTotal")->maximum(), 1000);
  EXPECT_EQ(Find<QProgressBar>("ProgressBarCurrent")->maximum(), 100);
  // These need only exist; Find records the failure for a missing one, so its result can be
  // dropped.
  for (const char* name : {"lbFiles", "labPrefetchUsage", "bbCancel", "bbSkip",
                           "labSetupFilesOverwriteAction", "WidgetLimitSpeed", "PanelButtons"})
    Find<QWidget>(name);
}

TEST_F(SteadfileFMTest, CancelReachesTheJob) {
  Find<QPushButton>("bbCancel")->click();
  EXPECT_TRUE(Job->Canceled());
}

TEST_F(SteadfileFMTest, PauseTogglesTheJobAndTheButtonText) {
  auto* pause = Find<QPushButton>("bbPauseResume");
  // QIcon has no comparison of its own, so the icons are drawn at 16 by 16 and their pixels
  // compared.
  const QImage pausePicture = pause->icon().pixmap(16, 16).toImage();
  ASSERT_FALSE(pausePicture.isNull());
  pause->click();
  EXPECT_TRUE(Job->GetPaused());
  EXPECT_EQ(pause->text(), QStringLiteral("Resume"));
  EXPECT_NE(pause->icon().pixmap(16, 16).toImage(), pausePicture) << "the picture says what a click does";
  pause->click();
  EXPECT_FALSE(Job->GetPaused());
  EXPECT_EQ(pause->text(), QStringLiteral("Pause"));
  EXPECT_EQ(pause->icon().pixmap(16, 16).toImage(), pausePicture);
  for (const char* name : {"bbCancel", "bbSkip"})
    EXPECT_FALSE(Find<QPushButton>(name)->icon().isNull()) << name;
}

// WaitIfPaused is where a skip takes effect: it throws ESkipped. The first call must pass quietly,
// which proves that the later exception comes from the click.
TEST_F(SteadfileFMTest, SkipEndsTheCurrentFile) {
  EXPECT_NO_THROW(Job->WaitIfPaused(false));
  Find<QPushButton>("bbSkip")->click();
  EXPECT_THROW(Job->WaitIfPaused(false), ESkipped);
}

// Negative values mean the maximum, larger ones are cut to it, and the rest are rounded with
// halves going up. The sign is judged before rounding: -0.4 gives 10000, where rounding first
// would give 0. Zero stays zero.
TEST(SteadfileFMSpeed, MaxSpeedLimitRule) {
  struct Case {
    double Value;
    int Expected;
  };
  for (const Case& c : {Case{-1, 10000}, Case{-0.4, 10000}, Case{0, 0}, Case{1, 1}, Case{2.5, 3},
                        Case{2.4, 2}, Case{9999.6, 10000}, Case{20000, 10000}})
    EXPECT_EQ(TfmSteadfile::MaxSpeedLimitOf(c.Value, 10000), c.Expected) << c.Value;
}

TEST_F(SteadfileFMTest, SpeedLimitControlsReachTheJob) {
  struct Case {
    bool Checked;
    double Value;
    QString Limit;
  };
  auto* box = Find<QCheckBox>("cbLimitSpeed");
  auto* field = Find<QDoubleSpinBox>("dseMaxSpeed");
  for (const Case& c :
       {Case{true, 5, QStringLiteral("Limit: 5 KBytes/sec")},
        Case{true, -3, QStringLiteral("Limit: 10000 KBytes/sec")},
        Case{true, 700, QStringLiteral("Limit: 700 KBytes/sec")}, Case{false, 5, QString()}}) {
    // The field is set first, then the box is clicked only if its state differs, because a click
    // toggles. The first row ticks it, the next two leave it ticked, and the last clears it, after
    // which the 5 in the field must no longer count.
    field->setValue(c.Value);
    if (box->isChecked() != c.Checked) box->click();
    QCoreApplication::processEvents();
    const QString label = LabelWithSpeed();
    // Only the start and end of the label are compared; the part between them depends on the
    // measured figures.
    EXPECT_TRUE(label.startsWith(QStringLiteral("Copied "))) << label.toStdString();
    if (c.Limit.isEmpty()) {
      EXPECT_FALSE(label.contains(QStringLiteral("Limit:"))) << label.toStdString();
    } else {
      EXPECT_TRUE(label.endsWith(c.Limit)) << label.toStdString();
    }
  }
}

// close() returns false when the window refuses to close. A refusal must leave no trace: the
// window stays visible and the job neither cancelled nor closed.
TEST_F(SteadfileFMTest, ClosingARunningJobAsksAndNoKeepsIt) {
  Window->show();
  Answer = false;
  EXPECT_FALSE(Window->close());
  ASSERT_EQ(Questions.size(), 1);
  EXPECT_EQ(Questions[0],
            QStringLiteral(
                "Copy operation is about to interrupt|Closing this copy window will interrupt it. Do you "
                "want to close the copy window and proceed with copy operation interruption?"));
  EXPECT_TRUE(Window->isVisible());
  EXPECT_FALSE(Job->Canceled());
  EXPECT_FALSE(Job->Closed());
}

TEST_F(SteadfileFMTest, ClosingARunningJobWithYesCancelsAndHides) {
  // The fixture's unique_ptr owns the window, so closing may only hide it. This pointer would turn
  // null if closing deleted the object.
  QPointer<TfmSteadfile> alive = Window.get();
  Window->show();
  Answer = true;
  EXPECT_TRUE(Window->close());
  EXPECT_EQ(Questions.size(), 1);
  EXPECT_TRUE(Job->Canceled());
  EXPECT_TRUE(Job->Closed());
  EXPECT_TRUE(Window->isHidden());
  QCoreApplication::processEvents();
  EXPECT_FALSE(alive.isNull()) << "hidden, not freed";
}

// Answer is still false here, so a question would not only be recorded but also keep the window
// open.
TEST_F(SteadfileFMTest, ACancelledJobClosesWithoutAsking) {
  Window->show();
  Job->CancelCopy();
  EXPECT_TRUE(Window->close());
  EXPECT_TRUE(Questions.isEmpty());
  EXPECT_TRUE(Job->Closed());
}

TEST_F(SteadfileFMTest, ACompleteJobClosesWithoutAsking) {
  Window->show();
  Job->SetCopyComplete();
  EXPECT_TRUE(Window->close());
  EXPECT_TRUE(Questions.isEmpty());
  EXPECT_TRUE(Window->isHidden());
  EXPECT_TRUE(Job->Closed());
}

// The job is neither cancelled nor complete, the state in which close() would ask. It is the call
// to CloseAtEnd that leaves the question out.
TEST_F(SteadfileFMTest, CloseAtEndAsksNothing) {
  Window->show();
  Window->CloseAtEnd();
  EXPECT_TRUE(Questions.isEmpty());
  EXPECT_TRUE(Window->isHidden());
  EXPECT_TRUE(Job->Closed());
}

TEST_F(SteadfileFMTest, MinimisingHidesTheWindowAndItsBadSectorsWindow) {
  Window->show();
  Window->ShowBadSectors(QStringLiteral("/t/a.bin"), nullptr, 0, 4096);
  ASSERT_TRUE(Log.BadSectorsWidget);
  ASSERT_TRUE(Log.BadSectorsWidget->isVisible());
  // The bad sectors window is a separate top-level widget and does not vanish with the copy window
  // by itself, so both must be checked after the state change.
  Window->setWindowState(Qt::WindowMinimized);
  QCoreApplication::processEvents();
  EXPECT_TRUE(Window->isHidden());
  EXPECT_TRUE(Log.BadSectorsWidget->isHidden());

  // Showing the window is not enough after this: the minimised state has to be cleared as well.
  Window->ShowNormal();
  EXPECT_TRUE(Window->isVisible());
  EXPECT_FALSE(Window->isMinimized());
}

TEST_F(SteadfileFMTest, ViewChangedRendersLabelsAndGauges) {
  TProgressModel& progress = Job->Progress();
  progress.SetJob({QStringLiteral("/s/a"), QStringLiteral("/s/b")}, QStringLiteral("/t"), 2, false);
  progress.SetTotalSize(1000);
  progress.AnalyzeFilesBegin();
  // Read without waiting, because enabled states and the analysing label must change at once,
  // unlike the texts and gauges further down.
  EXPECT_FALSE(Find<QPushButton>("bbCancel")->isEnabled());
  EXPECT_FALSE(Find<QPushButton>("bbSkip")->isEnabled());
  EXPECT_FALSE(Find<QLabel>("LabelAnalyzing")->isHidden());
  EXPECT_TRUE(Find<QLabel>("LabelPercentsCopied")->isHidden());
  progress.AnalyzeFilesEnd();
  EXPECT_TRUE(Find<QPushButton>("bbPauseResume")->isEnabled());
  EXPECT_TRUE(Find<QLabel>("LabelAnalyzing")->isHidden());
  EXPECT_FALSE(Find<QLabel>("LabelPercentsCopied")->isHidden());
  EXPECT_TRUE(Find<QLabel>("LabelPercentsMoved")->isHidden());
  EXPECT_EQ(Window->windowTitle(), QStringLiteral("Copy 2 items into /t"));

  progress.SetLabelCurrentCopy(QStringLiteral("Copying /s/a"));
  progress.SetProgressBarCurrent(42);
  progress.UpdateProgressBarTotal(500, true);
  WaitForTheScreensPace();
  EXPECT_EQ(Find<QLabel>("LabelCurrentCopy")->text(), QStringLiteral("Copying /s/a"));
  EXPECT_EQ(Find<QProgressBar>("ProgressBarCurrent")->value(), 42);
  // With 500 of 1000 bytes done the gauge stands at 499 of its 1000 steps, one below the plain
  // proportion.
  EXPECT_EQ(Find<QProgressBar>("ProgressBarTotal")->value(), 499);
  EXPECT_FALSE(Find<QLabel>("LabelResults")->isHidden());
  EXPECT_TRUE(Find<QLabel>("LabelResults")->text().startsWith(QStringLiteral("Copied 0 files fully.")));

  // The true in last place marks a move and swaps the two percent captions. With a single source
  // the title names it and no longer counts items.
  progress.SetJob({QStringLiteral("/s/a")}, QStringLiteral("/t"), 1, true);
  progress.UpdateFormCaption();
  EXPECT_EQ(Window->windowTitle(), QStringLiteral("/s/a -> /t"));
  EXPECT_FALSE(Find<QLabel>("LabelPercentsMoved")->isHidden());
  EXPECT_TRUE(Find<QLabel>("LabelPercentsCopied")->isHidden());
}

// The model changes several times per file; the labels follow at the screen's pace.
TEST_F(SteadfileFMTest, BurstsOfChangesReachTheScreenAtItsPace) {
  TProgressModel& progress = Job->Progress();
  auto* label = Find<QLabel>("LabelCurrentCopy");
  WaitForTheScreensPace();
  // After a quiet spell the first change shows at once.
  progress.SetLabelCurrentCopy(QStringLiteral("file 0"));
  EXPECT_EQ(label->text(), QStringLiteral("file 0"));
  QElapsedTimer burst;
  burst.start();
  for (int i = 1; i <= 500; ++i) progress.SetLabelCurrentCopy(QStringLiteral("file %1").arg(i));
  // On a slow machine the loop may outlast one interval and a newer text may rightly be on screen,
  // so this is checked only when the whole burst fitted in.
  if (burst.elapsed() < TfmSteadfile::kViewIntervalMs) {
    EXPECT_EQ(label->text(), QStringLiteral("file 0")) << "held back until the next step";
  }
  // The newest text wins, within a step, without anyone asking for it.
  WaitForTheScreensPace();
  EXPECT_EQ(label->text(), QStringLiteral("file 500"));
  // What the user acts on is never held back.
  progress.SetLabelCurrentCopy(QStringLiteral("file 501"));
  // Disabling the buttons cannot wait, and the held-back text goes out in the same update, so both
  // are checked without a pause.
  progress.AnalyzeFilesBegin();
  EXPECT_FALSE(Find<QPushButton>("bbCancel")->isEnabled());
  EXPECT_EQ(label->text(), QStringLiteral("file 501"));
}

TEST_F(SteadfileFMTest, ReadAheadLabelSitsAtTheGaugesRightEndIn40PixelSteps) {
  Window->show();
  Job->Progress().ShowPrefetchUsage(3, 2048);
  WaitForTheScreensPace();
  auto* label = Find<QLabel>("labPrefetchUsage");
  auto* gauge = Find<QProgressBar>("ProgressBarTotal");
  auto* row = Find<QWidget>("PanelPrefetch");
  // A function and not a constant, since the label's width changes with its text. Subtracting the
  // row's x turns the gauge's left edge into the row's coordinates, in which the label's own x is
  // measured.
  const auto wanted = [&] {
    return TProgressModel::PrefetchLabelLeft(gauge->x() - row->x(), gauge->width(), label->width());
  };
  // The text counts only while the job reads ahead; otherwise the position alone decides.
  const auto shown = [&] {
    return label->x() == wanted() &&
           (!Job->GetUsePrefetch() || label->text().startsWith(QStringLiteral("Files cached: 3.")));
  };
  // On a busy machine the queue's thread may deliver the news after the screen's pace.
  QElapsedTimer waited;
  // The loop ends as soon as the label is right. After ten seconds it gives up, and the checks
  // below then fail with the actual values.
  waited.start();
  while (!shown() && waited.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  if (Job->GetUsePrefetch()) {
    EXPECT_TRUE(label->text().startsWith(QStringLiteral("Files cached: 3.")));
  }
  EXPECT_EQ(label->x(), wanted());
}

TEST_F(SteadfileFMTest, SmartPrefetchBoxReachesTheJob) {
  auto* box = Find<QCheckBox>("cbSmartPrefetch");
  // The box starts ticked, so a single click turns reading ahead off. The label must then be
  // emptied as well as hidden, leaving no old figures behind.
  box->click();
  QCoreApplication::processEvents();
  EXPECT_FALSE(Job->GetUsePrefetch());
  EXPECT_TRUE(Find<QLabel>("labPrefetchUsage")->isHidden());
  EXPECT_TRUE(Find<QLabel>("labPrefetchUsage")->text().isEmpty());
}

TEST_F(SteadfileFMTest, CaptionWidgetTogglesTheSpeedPanel) {
  Window->show();
  auto* widget = Find<TWidget>("WidgetLimitSpeed");
  auto* panel = Find<QWidget>("PanelSpeedControl");
  ClickWidget(widget);
  EXPECT_TRUE(panel->isVisible());
  // The opened panel must end within the width of the files panel and not be cut off at the right.
  EXPECT_LE(panel->geometry().right(), Find<QWidget>("PanelFiles")->width());
  ClickWidget(widget);
  EXPECT_TRUE(panel->isHidden());
  // Lies at the top right of the client area, above the file list.
  EXPECT_GT(widget->x(), Window->width() / 2);
  // The list is nested deeper than the caption widget, so its position is mapped to the window
  // before the two are compared.
  EXPECT_LT(widget->geometry().bottom(), Find<QWidget>("lbFiles")->mapTo(Window.get(), QPoint(0, 0)).y());
}

TEST_F(SteadfileFMTest, BadSectorsWindowIsMadeOnceAndPlacedBelow) {
  Window->move(50, 60);
  Window->show();
  EXPECT_EQ(Window->BadSectorsWindow(), nullptr);
  // The second call must reuse the window made by the first; the log still receives both files.
  Window->ShowBadSectors(QStringLiteral("/t/a.bin"), nullptr, 512, 4096);
  Window->ShowBadSectors(QStringLiteral("/t/b.bin"), nullptr, 0, 100);
  EXPECT_EQ(Log.BadSectorsMade, 1);
  EXPECT_EQ(Log.LastOwner, Window.get());
  ASSERT_TRUE(Log.BadSectorsWidget);
  EXPECT_EQ(Window->BadSectorsWindow(), Log.BadSectorsWidget.data());
  QWidget* bad = Log.BadSectorsWidget;
  const QRect frame = Window->frameGeometry();
  EXPECT_EQ(bad->frameGeometry().left(), frame.left());
  EXPECT_EQ(bad->width(), Window->width());
  // QRect::bottom() is the last row inside the rectangle, so one is added: a screen of 1080 rows
  // starting at 0 has its bottom at 1079.
  const int screenHeight = Window->screen()->geometry().bottom() + 1;
  // The frame heights include the title bars. The expected place comes from the model's own rule,
  // so this tests that the window applies it, not the rule itself.
  EXPECT_EQ(bad->frameGeometry().top(),
            TProgressModel::BadSectorsWindowTop(frame.top(), frame.height(), bad->frameGeometry().height(),
                                                screenHeight));
  EXPECT_TRUE(bad->isVisible());

  Window->BadSectorsRemoveFile(QStringLiteral("/t/b.bin"));
  Window->SetBadSectorsInfo(QStringLiteral("later"));
  EXPECT_EQ(Log.Calls,
            (QStringList{QStringLiteral("show /t/a.bin 512 4096"), QStringLiteral("show /t/b.bin 0 100"),
                         QStringLiteral("delete /t/b.bin"), QStringLiteral("info later")}));

  Window->FreeBadSectorsWindow();
  EXPECT_EQ(Window->BadSectorsWindow(), nullptr);
  EXPECT_TRUE(Log.BadSectorsWidget.isNull());
  // Without a window the notices have nowhere to go.
  Window->BadSectorsRemoveFile(QStringLiteral("/t/a.bin"));
  // Freeing is not final: the next bad sector makes a fresh window, hence the count of 2.
  Window->ShowBadSectors(QStringLiteral("/t/c.bin"), nullptr, 0, 1);
  EXPECT_EQ(Log.BadSectorsMade, 2);
}

// TargetQuery hands out a port without making the dialog behind it. The end of detection alone
// must not create one, while the first question does and also hides the template link.
TEST_F(SteadfileFMTest, NoQueryDialogIsMadeForAJobThatAsksNothing) {
  ISFTargetQueryPort& query = Window->TargetQuery();
  query.DetectionEnded();
  EXPECT_EQ(Log.QueriesMade, 0);
  query.OpenQuery();
  EXPECT_EQ(Log.QueriesMade, 1);
  EXPECT_TRUE(Find<QToolButton>("labSetupFilesOverwriteAction")->isHidden());
}

// Opening the template makes the dialog but keeps the link; the first question then hides it. As
// the dialog now exists, the end of detection is passed on to it, unlike in the test above.
TEST_F(SteadfileFMTest, DialogsAreMadeOnFirstUseAndTheFirstQuestionHidesTheTemplateLink) {
  auto* link = Find<QToolButton>("labSetupFilesOverwriteAction");
  link->click();
  EXPECT_EQ(Log.QueriesMade, 1);
  EXPECT_EQ(Log.LastOwner, Window.get());
  EXPECT_FALSE(link->isHidden());

  ISFTargetQueryPort& query = Window->TargetQuery();
  // The port is the same object on each call, so a caller may keep the reference.
  EXPECT_EQ(&query, &Window->TargetQuery());
  query.OpenQuery();
  query.DetectionEnded();
  EXPECT_EQ(Log.QueriesMade, 1);
  EXPECT_TRUE(link->isHidden());
  EXPECT_EQ(Log.Calls, (QStringList{QStringLiteral("template"), QStringLiteral("open query"),
                                    QStringLiteral("detection ended")}));

  EXPECT_EQ(&Window->CopyResult(), &Window->CopyResult());
  EXPECT_EQ(Log.ResultsMade, 1);
}

TEST_F(SteadfileFMTest, ShowFilesAndShowWindow) {
  Window->ShowFiles({QStringLiteral("/s/a -> /t/a"), QStringLiteral("/s/b -> /t/b")});
  auto* list = Find<QListWidget>("lbFiles");
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(1)->text(), QStringLiteral("/s/b -> /t/b"));
  // A new list replaces the old one and is not added to it.
  Window->ShowFiles({QStringLiteral("/s/c -> /t/c")});
  EXPECT_EQ(list->count(), 1);

  EXPECT_TRUE(Window->isHidden());
  Window->ShowWindow();
  EXPECT_TRUE(Window->isVisible());
}

TEST_F(SteadfileFMTest, ButtonsKeepTheirPlacesAsFractionsOfTheBar) {
  Window->show();
  QCoreApplication::processEvents();
  auto* bar = Find<QWidget>("PanelButtons");
  auto* cancel = Find<QPushButton>("bbCancel");
  auto* skip = Find<QPushButton>("bbSkip");
  // Taken at the designed width and compared after shrinking: a button at 300 on a bar of 900
  // belongs at 200 on a bar of 600. One pixel is allowed for rounding.
  const double cancelFraction = double(cancel->x()) / bar->width();
  const double skipFraction = double(skip->x()) / bar->width();
  Window->resize(600, 390);
  QCoreApplication::processEvents();
  // Makes sure the bar really shrank; at an unchanged width the checks below would pass without
  // proving anything.
  ASSERT_LT(bar->width(), 700);
  EXPECT_NEAR(cancel->x(), cancelFraction * bar->width(), 1.0);
  EXPECT_NEAR(skip->x(), skipFraction * bar->width(), 1.0);
  EXPECT_LT(skip->geometry().right(), bar->width());
}

TEST_F(SteadfileFMTest, DestroyingTheWindowLeavesTheRegistry) {
  TSFWindows* windows = SFWindows();
  ASSERT_NE(windows, nullptr);
  windows->AddWindow(Window.get());
  // Kept only to compare addresses after the window is gone; it must not be dereferenced. TearDown
  // still detaches the view, and its own reset then finds nothing left to delete.
  QObject* window = Window.get();
  Window.reset();
  const auto& list = windows->Windows();
  EXPECT_EQ(std::find(list.begin(), list.end(), window), list.end());
}

}  // namespace
