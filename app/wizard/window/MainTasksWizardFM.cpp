/*
 * Drives the wizard window: pages live in a history list and a stacked layout, and an index marks
 * the current one. Next finishes the current page and shows the one it names; Previous steps the
 * index back and keeps later pages until the first is reached. Closing and stepping back wait
 * while a page scans: a flag is set, the scans are asked to stop, and the held action is posted
 * once none is left. An import finds its sources before touching any page, then walks the pages as
 * Next would. Free functions check a task file beforehand and judge the imported pages afterwards.
 */
#include "app/wizard/window/MainTasksWizardFM.h"

#include "app/mainwindow/ChildWindowFit.h"
#include "app/wizard/pages/MainTasksAddFilesToCopyFrame.h"
#include "app/wizard/pages/MainTasksBeginFrame.h"
#include "app/wizard/window/WizardPorts.h"
#include "copyengine/job/SFWindows.h"
#include "copyengine/settings/SFSettings.h"
#include "foundation/forms/FormTranslator.h"
#include "foundation/options/XmlTools.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/Trace.h"
#include "foundation/text/LiteTools.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {
// Far above what any task written by the wizard holds.
constexpr qint64 kMaxTaskFileSize = 64 * 1024 * 1024;
// A task file may name very many missing sources: the message lists the first ones.
constexpr int kNotFoundNamesShown = 20;

QString Tr(const char* AKey, const char* ADefault) {
  return LocaleData()->TranslateString(QLatin1String(AKey), QLatin1String(ADefault));
}

// Turns navigation back on when a scope ends, by return or by exception. The state is one flag
// rather than a count, so the first guard to end re-enables the buttons even if another is still
// open.
struct TNavigationGuard {
  IMainTasksHost& Host;
  ~TNavigationGuard() { Host.EnableNavigationButons(); }
};
}  // namespace

// A side cast from the widget to its page interface: a null page, or a widget that does not
// implement the interface, gives null.
IMainTasksFrame* SFMainTasksFrameOf(QWidget* APage) { return dynamic_cast<IMainTasksFrame*>(APage); }

TfmMainTasksWizard::TfmMainTasksWizard(QWidget* AOwner) : TSettingsFormBase<QWidget>(AOwner) {
  TraceLine(QStringLiteral("TfmMainTasksWizard.Create"));
  setObjectName(QStringLiteral("fmMainTasksWizard"));
  setWindowTitle(QStringLiteral("Copy and recover files wizard"));
  resize(641, 476);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  ScrollClient = new QScrollArea(this);
  ScrollClient->setObjectName(QStringLiteral("ScrollClient"));
  ScrollClient->setFrameShape(QFrame::NoFrame);
  // The panel follows the size of the view and scrolls only once the view is smaller than the
  // panel's minimum.
  ScrollClient->setWidgetResizable(true);
  PanelClient = new QWidget;
  PanelClient->setObjectName(QStringLiteral("PanelClient"));
  FPages = new QStackedLayout(PanelClient);
  FPages->setContentsMargins(0, 0, 0, 0);
  ScrollClient->setWidget(PanelClient);
  root->addWidget(ScrollClient, 1);

  PanelButtons = new QWidget(this);
  PanelButtons->setObjectName(QStringLiteral("PanelButtons"));
  PanelButtons->setFixedHeight(58);
  auto* buttons = new QHBoxLayout(PanelButtons);
  const auto make = [this](const char* AName, const char* ACaption) {
    auto* button = new QPushButton(QLatin1String(ACaption), PanelButtons);
    button->setObjectName(QLatin1String(AName));
    return button;
  };
  sbHelp = make("sbHelp", "&Help");
  sbLeft = make("sbLeft", "&Previous");
  sbFinish = make("sbFinish", "&Finish");
  sbRight = make("sbRight", "&Next");
  sbCancel = make("sbCancel", "Cancel");
  sbFinish->hide();
  buttons->addWidget(sbHelp);
  buttons->addStretch(1);
  buttons->addWidget(sbLeft);
  // Finish sits where Next is: only one of the two is shown.
  buttons->addWidget(sbFinish);
  buttons->addWidget(sbRight);
  buttons->addSpacing(16);
  buttons->addWidget(sbCancel);
  root->addWidget(PanelButtons);

  // Next, Previous and Finish run page code that may raise, so they go through the guard; Cancel
  // only sets a flag or posts a close.
  connect(sbRight, &QPushButton::clicked, this, [this] { SFRunGuarded(this, [this] { NextClick(); }); });
  connect(sbLeft, &QPushButton::clicked, this, [this] { SFRunGuarded(this, [this] { PreviousClick(); }); });
  connect(sbFinish, &QPushButton::clicked, this, [this] { SFRunGuarded(this, [this] { FinishClick(); }); });
  connect(sbCancel, &QPushButton::clicked, this, [this] { CancelClick(); });
  connect(sbHelp, &QPushButton::clicked, this, [this] {
    if (SFWizardPorts().ShowHelp) SFWizardPorts().ShowHelp(this);
  });
  // Esc belongs to this window, not to the main window around it.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
  connect(escape, &QShortcut::activated, this, [this] { CancelClick(); });

  FGUISettings = new TFormSettings(this);
  FGUISettings->SetByClassName(false);
  FGUISettings->SetOptions(SteadfileSettings()->GetUserSettings());
  FGUISettings->SetMasterBranch(QStringLiteral("AutoVisual"));
  FGUISettings->Load();
  // Should the loaded settings have left the window minimized, that state is dropped so the wizard
  // opens visible.
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  if (SFWindows()) SFWindows()->AddWindow(this);
  TranslateForm(this);
}

// The pages go first, while the window they call as their host is still whole.
TfmMainTasksWizard::~TfmMainTasksWizard() {
  ClearHistory();
  TSFWindows::RemoveWindow(this);
  TraceLine(QStringLiteral("TfmMainTasksWizard.Destroy normal exit"));
}

void TfmMainTasksWizard::AfterTranslation() {
  // UpdateCaption builds every title from this text, so it has to be stored before that call.
  FStandardCaption = windowTitle();
  UpdateCaption();
}

void TfmMainTasksWizard::changeEvent(QEvent* AEvent) {
  if (AEvent->type() == QEvent::ActivationChange && isActiveWindow() && SFWindows())
    SFWindows()->NotifySubsribersWizardUpdate(this);
  QWidget::changeEvent(AEvent);
}

// An index of -1 means no page. The range check also covers the moments when DeleteFrame has
// shortened the history and the caller has not yet corrected the index.
QWidget* TfmMainTasksWizard::CurrentFrame() const {
  if (FCurrentIndex < 0 || FCurrentIndex >= HistoryCount()) return nullptr;
  return FFrameHistory[static_cast<size_t>(FCurrentIndex)];
}

IMainTasksFrame* TfmMainTasksWizard::CurrentTask() const { return SFMainTasksFrameOf(CurrentFrame()); }

IMainTasksBegin* TfmMainTasksWizard::GetBeginFrame() {
  return FFrameHistory.empty() ? nullptr : dynamic_cast<IMainTasksBegin*>(FFrameHistory.front());
}

// Leaves FCurrentIndex alone: the caller corrects it. The page leaves the history before it is
// deleted, so a walk over the history made from its destructor does not meet it.
void TfmMainTasksWizard::DeleteFrame(int AIndex) {
  QWidget* page = FFrameHistory[static_cast<size_t>(AIndex)];
  FFrameHistory.erase(FFrameHistory.begin() + AIndex);
  FPages->removeWidget(page);
  delete page;
}

// Deletes from the last page to the first, because each page was handed a pointer to the one
// before it.
void TfmMainTasksWizard::ClearHistory() {
  while (!FFrameHistory.empty()) DeleteFrame(HistoryCount() - 1);
  FCurrentIndex = -1;
}

void TfmMainTasksWizard::Prepare() {
  TraceLine(QStringLiteral("TfmMainTasksWizard.Prepare"));
  ClearHistory();
  SelectNextFrame(&TFrMainTasksBegin::PageClass());
}

// Goes forward to a page of the given class; null does nothing. The current page's Finish runs
// first, and if it raises, the history is unchanged and the guard turns the buttons back on.
void TfmMainTasksWizard::SelectNextFrame(TMainTasksPageClassRef APageClass) {
  TraceLine(QStringLiteral("TfmMainTasksWizard.SelectNextFrame") + (APageClass ? APageClass->ClassName : QString()));
  if (!APageClass) return;
  DisableNavigationButtons();
  TNavigationGuard guard{*this};
  if (IMainTasksFrame* current = CurrentTask()) current->Finish();
  // After a step back the next page may still exist; if it is of the wanted class it is shown
  // again with its contents. For example, going back from index 3 to 2 keeps the page at 3, and
  // Next returns to it without Create or PostShowPrepare. From the first page a new one is always
  // made.
  if (FCurrentIndex != 0 && FCurrentIndex + 1 < HistoryCount() &&
      QLatin1String(FFrameHistory[static_cast<size_t>(FCurrentIndex + 1)]->metaObject()->className()) ==
          APageClass->ClassName) {
    ++FCurrentIndex;
    ActivateCurrentFrame();
    return;
  }
  QWidget* page = APageClass->Create(this);
  bool added = false;
  try {
    IMainTasksFrame* frame = SFMainTasksFrameOf(page);
    Check(frame != nullptr);
    FPages->addWidget(page);
    // Must come before the index moves: CurrentTask is still the page being left, or null for the
    // very first page.
    frame->SetPreviousFrame(CurrentTask());
    FFrameHistory.push_back(page);
    added = true;
    ++FCurrentIndex;
    ActivateCurrentFrame();
    frame->PostShowPrepare();
  } catch (...) {
    // Undoes as much as was done. A page already in the history is removed and the former page
    // shown again; one that never got there is deleted directly. Either way the exception goes on
    // to the caller.
    if (added) {
      --FCurrentIndex;
      DeleteFrame(HistoryCount() - 1);
      if (CurrentFrame()) ActivateCurrentFrame();
    } else {
      FPages->removeWidget(page);
      delete page;
    }
    throw;
  }
}

void TfmMainTasksWizard::ActivateCurrentFrame() {
  QWidget* current = CurrentFrame();
  if (!current) return;
  FPages->setCurrentWidget(current);
  for (QWidget* page : FFrameHistory)
    if (page != current && page->isVisible()) page->hide();
  current->show();
  FitToPages();
  // No null check is needed: SelectNextFrame lets a widget into the history only after checking
  // that it has the page interface.
  SFMainTasksFrameOf(current)->PageActivated();
  UpdateCaption();
  // Comes after PageActivated, since the page may change there what CanGoNext answers. During
  // SelectNextFrame the buttons stay off here and get their real state when the guard ends.
  UpdateButtons();
  update();
}

QSize TfmMainTasksWizard::sizeHint() const {
  // The scroll area's own hint is bounded; the pages want their whole minimum.
  const QSize pages = PanelClient->minimumSizeHint();
  // A layout can report a negative spacing when the style sets none; that must not shrink the
  // height.
  const int spacing = layout() ? std::max(0, layout()->spacing()) : 0;
  // Width is the wider of pages and button row; heights add up. Pages needing 500 with a spacing
  // of 6 and the 58 high button row give 564.
  const QSize need(std::max(pages.width(), PanelButtons->minimumSizeHint().width()),
                   pages.height() + spacing + PanelButtons->height());
  return TSettingsFormBase<QWidget>::sizeHint().expandedTo(need);
}

void TfmMainTasksWizard::FitToPages() {
  // The page stack's minimum is that of its largest page; below it the pages'
  // controls overlap, so the window takes that size where the screen has room and
  // the pages scroll where it has not.
  const QSize need = sizeHint().expandedTo(size());
  auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget());
  if (!sub) {
    if (need != size()) resize(need);
    return;
  }
  // Adds the sub-window's frame, taken as the difference of the two sizes. A sub-window of 653 x
  // 510 around 641 x 476 has a frame of 12 x 34. Negative differences count as 0.
  const QSize subNeed = need + (sub->size() - size()).expandedTo(QSize(0, 0));
  if (subNeed != sub->size()) sub->resize(subNeed.expandedTo(sub->size()));
  // Also at the first page: the window may open larger than the main window's area.
  SFGrowMainWindowToHold(sub);
}

void TfmMainTasksWizard::MoveBack() {
  TraceLine(QStringLiteral("TfmMainTasksWizard.MoveBack"));
  if (FFrameHistory.empty()) return;
  // Stepping back to the first page drops all later pages, so the user is asked. Without an
  // AskYesNo port the answer counts as no and the page stays.
  if (FCurrentIndex == 1) {
    const bool yes =
        SFWizardPorts().AskYesNo &&
        SFWizardPorts().AskYesNo(this, Tr("USFMainTasksWizard_DropProgressCaption", "Loose progress warning"),
                                 Tr("USFMainTasksWizard_DropProgressText",
                                    "Do you really want to change task and drop all current task settings?"));
    if (!yes) return;
  }
  if (FCurrentIndex > 0) --FCurrentIndex;
  if (FCurrentIndex == 0)
    while (HistoryCount() > 1) DeleteFrame(HistoryCount() - 1);
  ActivateCurrentFrame();
}

// Shows the state of the current page: a final page gets Finish, any other gets Next, and each is
// enabled only if the page can go on. While navigation is disabled all three are off, whatever the
// page says.
void TfmMainTasksWizard::UpdateButtons() {
  if (FNavigationButtonsDisabled) {
    sbFinish->setEnabled(false);
    sbLeft->setEnabled(false);
    sbRight->setEnabled(false);
    return;
  }
  IMainTasksFrame* current = CurrentTask();
  if (current && current->IsFinal()) {
    sbFinish->setEnabled(current->CanGoNext());
    sbRight->hide();
    sbFinish->show();
  } else {
    sbFinish->hide();
    sbFinish->setEnabled(false);
    sbRight->setEnabled(current && current->CanGoNext());
    sbRight->show();
  }
  sbLeft->setEnabled(HistoryCount() > 1);
}

void TfmMainTasksWizard::DisableNavigationButtons() {
  FNavigationButtonsDisabled = true;
  UpdateButtons();
}

void TfmMainTasksWizard::EnableNavigationButons() {
  // Finish keeps them off until the window is gone.
  if (FClosing) return;
  FNavigationButtonsDisabled = false;
  UpdateButtons();
}

void TfmMainTasksWizard::UpdateCaption() {
  IMainTasksBegin* begin = GetBeginFrame();
  QString task = begin ? begin->GetTaskCaption() : QString();
  // The caption shows the task's name, not its accelerator mark.
  task.remove(QRegularExpression(QStringLiteral("&(?!&)")));
  // Both texts are filled in by one call, so a "%2" inside the task's name is not taken for a
  // place marker.
  setWindowTitle(task.isEmpty() ? FStandardCaption : QStringLiteral("%1 - %2").arg(task, FStandardCaption));
  if (SFWindows()) {
    SFWindows()->NotifySubsribersWizardUpdate(this);
    SFWindows()->UpdateWindow(this);
  }
}

void TfmMainTasksWizard::NextClick() {
  if (IMainTasksFrame* current = CurrentTask()) SelectNextFrame(current->NextFrameClass());
}

void TfmMainTasksWizard::PreviousClick() {
  if (AnyPageScanning()) {
    // Set before StopScans: a scan that ends inside that call reports to ScanStateChanged at once,
    // which must find the flag.
    FBackHeld = true;
    StopScans();
    return;
  }
  MoveBack();
}

void TfmMainTasksWizard::FinishClick() {
  // While this is set EnableNavigationButons does nothing, so no guard or page can bring the
  // buttons back before the window closes.
  FClosing = true;
  DisableNavigationButtons();
  try {
    if (IMainTasksFrame* current = CurrentTask()) current->Finish();
  } catch (...) {
    // Has to be cleared first, or the next call would return without enabling anything.
    FClosing = false;
    EnableNavigationButons();
    throw;
  }
  PostClose();
}

void TfmMainTasksWizard::CancelClick() {
  // Cancel during an import ends the import; the window stays as it was before it.
  if (FImporting) {
    // Polled by the stop function that ImportFromXml passes to Gather.
    FImportCancelled = true;
    return;
  }
  PostClose();
}

// Closing deletes the pages, and the caller may be code of one of them, so the close waits for the
// event loop. If the window is destroyed first, the timer is dropped with it.
void TfmMainTasksWizard::PostClose() {
  QTimer::singleShot(0, this, [this] {
    // An MDI child closes with its sub-window, which asks this window first.
    QWidget* target = parentWidget() && parentWidget()->inherits("QMdiSubWindow") ? parentWidget() : this;
    target->close();
  });
}

// Presses whichever button is shown and enabled, or does nothing. Exceptions reach the caller,
// unlike those of a click. isHidden, unlike isVisible, also gives the right answer while the
// window itself is not shown.
void TfmMainTasksWizard::TryGoForward() {
  if (sbFinish->isEnabled() && !sbFinish->isHidden())
    FinishClick();
  else if (sbRight->isEnabled() && !sbRight->isHidden())
    NextClick();
}

void TfmMainTasksWizard::Finish() {
  if (sbFinish->isEnabled() && !sbFinish->isHidden()) FinishClick();
}

bool TfmMainTasksWizard::AnyPageScanning() const {
  for (QWidget* page : FFrameHistory)
    if (const IMainTasksFrame* frame = SFMainTasksFrameOf(page); frame && frame->Scanning()) return true;
  return false;
}

void TfmMainTasksWizard::StopScans() {
  for (QWidget* page : FFrameHistory)
    if (IMainTasksFrame* frame = SFMainTasksFrameOf(page); frame && frame->Scanning()) frame->StopScanning();
}

// Runs what was held once no page scans any more. A held close wins over a held step back. Both
// are posted, because the page reporting here may be deleted by them.
void TfmMainTasksWizard::ScanStateChanged() {
  if (AnyPageScanning()) return;
  if (FCloseHeld) {
    FCloseHeld = false;
    PostClose();
  } else if (FBackHeld) {
    FBackHeld = false;
    QTimer::singleShot(0, this, [this] { SFRunGuarded(this, [this] { MoveBack(); }); });
  }
}

void TfmMainTasksWizard::closeEvent(QCloseEvent* AEvent) {
  if (FImporting) {
    // A close (the window's box, the program ending) ends the import first.
    TraceLine(QStringLiteral("TfmMainTasksWizard.FormClose held until the import ends"));
    FImportCancelled = true;
    FCloseHeld = true;
    AEvent->ignore();
    return;
  }
  if (AnyPageScanning()) {
    TraceLine(QStringLiteral("TfmMainTasksWizard.FormClose held until the scan ends"));
    FCloseHeld = true;
    StopScans();
    AEvent->ignore();
    return;
  }
  TraceLine(QStringLiteral("TfmMainTasksWizard.FormClose"));
  TSettingsFormBase<QWidget>::closeEvent(AEvent);
  if (!AEvent->isAccepted()) return;
  ClearHistory();
  // Set only once the close is accepted, so a refused or held close never deletes the window.
  setAttribute(Qt::WA_DeleteOnClose, true);
}

// Writes every page in the history, including those after the current one that a step back has
// kept. Save is reached only if no page raised.
void TfmMainTasksWizard::ExportToXml(const QString& AFileName) {
  TraceLine(QStringLiteral("TfmMainTasksWizard.ExportToXml") + AFileName);
  TXMLOptions store(AFileName);
  for (QWidget* page : FFrameHistory) SFMainTasksFrameOf(page)->ExportPart(store);
  store.Save();
}

void SFCheckTaskFile(const QString& AFileName) {
  struct stat st {};
  if (::stat(PathCodec::Encode(AFileName).constData(), &st) != 0) {
    // Copied at once, since building the message may change errno.
    const int err = errno;
    throw ETaskFileError(QStringLiteral("The task file \"%1\" cannot be opened: %2")
                             .arg(AFileName, QString::fromLocal8Bit(std::strerror(err))));
  }
  if (!S_ISREG(st.st_mode))
    throw ETaskFileError(QStringLiteral("The task file \"%1\" is not a regular file").arg(AFileName));
  // 64 MiB is 67108864 bytes; a file of exactly that size still passes.
  if (st.st_size > kMaxTaskFileSize) {
    throw ETaskFileError(QStringLiteral("The task file \"%1\" is too large: %2 bytes, a task file holds at most %3")
                             .arg(AFileName)
                             .arg(qint64(st.st_size))
                             .arg(kMaxTaskFileSize));
  }
}

// Expects the pages as ImportFromXml left them and raises ETaskFileError for the first page, in
// history order, that cannot go on. A bad source is therefore named before a bad target.
void SFCheckTaskRunnable(TfmMainTasksWizard& AWizard, const QString& AFileName) {
  const auto fail = [&](const QString& AWhat) {
    throw ETaskFileError(QStringLiteral("The task file \"%1\" %2").arg(AFileName, AWhat));
  };
  if (AWizard.HistoryCount() == 0) fail(QStringLiteral("names no known task"));
  for (int i = 0; i < AWizard.HistoryCount(); ++i) {
    QWidget* page = AWizard.HistoryFrame(i);
    IMainTasksFrame* frame = SFMainTasksFrameOf(page);
    if (!frame || frame->CanGoNext()) continue;
    if (i == 0) fail(QStringLiteral("names no known task"));
    if (auto* source = dynamic_cast<IMainTasksSelectSource*>(page); source && source->GetItemCount() == 0)
      fail(QStringLiteral("names no source that exists"));
    if (auto* target = dynamic_cast<IMainTasksSelectTarget*>(page)) {
      if (target->GetTargetPath().isEmpty()) fail(QStringLiteral("names no target folder that exists"));
      fail(QStringLiteral("names the target folder \"%1\", which is not a local folder with room for the sources")
               .arg(target->GetTargetPath()));
    }
    fail(QStringLiteral("cannot be run as it stands"));
  }
  // Every page may be able to go on and yet the walk has ended early; only a final page as the
  // current one makes the task complete.
  IMainTasksFrame* last = AWizard.CurrentTask();
  if (!last || !last->IsFinal()) fail(QStringLiteral("cannot be run as it stands"));
}

QStringList SFTaskSourcesNotFound(TfmMainTasksWizard& AWizard) {
  QStringList missing;
  for (int i = 0; i < AWizard.HistoryCount(); ++i)
    if (auto* source = dynamic_cast<IMainTasksSelectSource*>(AWizard.HistoryFrame(i)))
      missing += source->GetNotFoundItemPaths();
  return missing;
}

QString SFTaskSourcesNotFoundText(TfmMainTasksWizard& AWizard, const QString& AFileName) {
  const QStringList missing = SFTaskSourcesNotFound(AWizard);
  if (missing.isEmpty()) return {};
  // With 23 missing sources, 20 are listed and the last line says 3 more; a shorter list is taken
  // whole.
  QStringList lines = missing.mid(0, kNotFoundNamesShown);
  if (missing.size() > kNotFoundNamesShown)
    lines.append(LocaleData()->TranslateString(QStringLiteral("UMainTasksWizard_SourcesNotFoundMore"),
                                               QStringLiteral("... and %1 more"))
                     .arg(missing.size() - kNotFoundNamesShown));
  // The file name is filled in before the source names are joined on, so a '%' in a source path
  // stays as it is.
  return LocaleData()
      ->TranslateString(QStringLiteral("UMainTasksWizard_SourcesNotFound"),
                        QStringLiteral("The task file \"%1\" names sources that were not found; they are not copied:"))
      .arg(AFileName) +
         QLatin1Char('\n') + lines.join(QLatin1Char('\n'));
}

QString SFTaskSourcesNotFoundCaption() {
  return LocaleData()->TranslateString(QStringLiteral("UMainTasksWizard_SourcesNotFoundCaption"),
                                       QStringLiteral("Sources not found"));
}

void TfmMainTasksWizard::ImportFromXml(const QString& AFileName) {
  TraceLine(QStringLiteral("TfmMainTasksWizard.ImportFromXml ") + AFileName);
  // A file that is missing, not a file, too large or not well-formed is refused
  // here, before any page is touched.
  SFCheckTaskFile(AFileName);
  std::unique_ptr<TXMLOptions> loaded;
  try {
    loaded = std::make_unique<TXMLOptions>(AFileName);
  } catch (const EStreamError& e) {
    throw ETaskFileError(e.Message());
  }
  TXMLOptions& store = *loaded;
  // One import at a time: the window serves its events while the sources are found.
  if (FImporting) throw EAbort(QStringLiteral("An import is under way"));
  std::unique_ptr<TSFTaskSources> sources;
  {
    // This block covers only the search for sources. Its end restores the window before Prepare
    // runs, and if Gather raises, the old pages are still there untouched.
    FImporting = true;
    FImportCancelled = false;
    PanelClient->setEnabled(false);
    DisableNavigationButtons();
    struct TEnd {
      TfmMainTasksWizard& Wizard;
      ~TEnd() {
        Wizard.FImporting = false;
        Wizard.PanelClient->setEnabled(true);
        Wizard.EnableNavigationButons();
        // Carries out a close held during the import. If a page is still scanning the flag stays
        // set, and ScanStateChanged posts the close later.
        if (Wizard.FCloseHeld && !Wizard.AnyPageScanning()) {
          Wizard.FCloseHeld = false;
          Wizard.PostClose();
        }
      }
    } end{*this};
    sources = TSFTaskSources::Gather(
        TSFCopyList::ImportPaths(store, TFrMainTasksAddFilesToCopy::PageClass().ClassName),
        [this] { return FImportCancelled || SFApplicationTerminating(); });
  }
  // A borrowed pointer for pages asking ImportedSources. The guard is declared after the owner, so
  // it clears the pointer before the sources are freed.
  FImportedSources = sources.get();
  struct TForget {
    TSFTaskSources*& Sources;
    ~TForget() { Sources = nullptr; }
  } forget{FImportedSources};
  Prepare();
  // Each page reads its part before being asked for its successor, as the answer may depend on
  // what it read. SelectNextFrame then finishes it. The walk ends at the page that names no next
  // one, which stays current and is not finished here.
  while (IMainTasksFrame* current = CurrentTask()) {
    current->ImportPart(store);
    TMainTasksPageClassRef next = current->NextFrameClass();
    if (!next) break;
    SelectNextFrame(next);
  }
}
