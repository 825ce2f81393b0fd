/*
 * Runs a modal list of paths through trash, delete or wipe and keeps what could not be removed on
 * show with its reason. A click on Delete first refuses protected rows, then hands the checked
 * ones to RunRecycle or RunDeleteOrWipe, and only a run without errors stores the method and
 * closes the dialog. Delete and wipe work on the GUI thread: the run calls back into CheckStop,
 * which pumps events so that Cancel or Escape can set FBreak, and an EAbort then unwinds the run.
 * FWiping marks such a run and turns closing into a stop request. The automatic mode fills the
 * same list from a folder scan and then goes through DeleteClick like a user would.
 */
#include "app/navigator/delete/DeleteFilesAndFoldersFM.h"

#include "app/navigator/behaviour/BehaviourFM.h"
#include "app/settings/LocalFiles.h"
#include "copyengine/job/SFWindows.h"
#include "copyengine/settings/SFBehaviour.h"
#include "copyengine/settings/SFSettings.h"
#include "copyengine/ui/FormParts.h"
#include "foundation/forms/FormTranslator.h"
#include "foundation/forms/MessageDialog.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Format.h"
#include "foundation/rtl/TextLookup.h"
#include "foundation/rtl/Trace.h"
#include "vfs/core/FileSystemManager.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLinearGradient>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Columns 0 and 1 show only parts of the path, so the full path is kept under this role of column
// 0, where RowPath reads it.
constexpr int kPathRole = Qt::UserRole;

// One trailing slash is dropped first, so "/a/b/" gives "b" just as "/a/b" does. A path without a
// slash is returned whole (-1 + 1 = 0), and "/" gives an empty name.
QString FileNameOf(const QString& APath) {
  const QString trimmed = APath.size() > 1 && APath.endsWith(QLatin1Char('/')) ? APath.chopped(1) : APath;
  return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

// "/a/b" gives "/a", "/a" gives "/" and a bare "a" gives an empty string. The root needs its own
// case because left(0) would lose the slash.
QString FolderOf(const QString& APath) {
  const QString trimmed = APath.size() > 1 && APath.endsWith(QLatin1Char('/')) ? APath.chopped(1) : APath;
  const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
  if (slash < 0) return QString();
  return slash == 0 ? QStringLiteral("/") : trimmed.left(slash);
}

QGroupBox* ProgressBox(QWidget* AParent, const char* AName, const QString& ACaption, const char* AGauge,
                       QProgressBar*& AGaugeOut, const char* ALabel, const QString& ALabelText,
                       QLabel*& ALabelOut) {
  auto* box = new QGroupBox(ACaption, AParent);
  box->setObjectName(QLatin1String(AName));
  auto* layout = new QVBoxLayout(box);
  AGaugeOut = new QProgressBar(box);
  AGaugeOut->setObjectName(QLatin1String(AGauge));
  // Thousandths of the whole run: RunDeleteOrWipe divides this range among the rows and SetGauge
  // clamps to it, so the three must change together.
  AGaugeOut->setRange(0, 1000);
  AGaugeOut->setFormat(QStringLiteral("%p%"));
  ALabelOut = SFNewLabel(box, ALabel, ALabelText);
  layout->addWidget(AGaugeOut);
  layout->addWidget(ALabelOut);
  // Stays hidden until SetRunning shows it. Visibility is more than looks here: SetGauge and
  // ShowItem choose between the two boxes by asking whether the wipe box is visible.
  box->hide();
  return box;
}

bool ItemExists(const QString& APath) {
  try {
    return FileSystemManager()->GetItemByFullName(APath) != nullptr;
  } catch (const std::exception&) {
    return false;
  }
}

// The Error column wraps its text onto more lines instead of shortening it: the reason
// is read whole, the folder beside it is what gets shortened.
class TWrappedErrorDelegate : public QStyledItemDelegate {
 public:
  explicit TWrappedErrorDelegate(QTreeWidget* AView) : QStyledItemDelegate(AView), FView(AView) {}
  QSize sizeHint(const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override {
    QStyleOptionViewItem option = AOption;
    // The style wraps at the width only of a valid rectangle.
    option.rect = QRect(0, 0, FView->header()->sectionSize(AIndex.column()), option.fontMetrics.height());
    return QStyledItemDelegate::sizeHint(option, AIndex);
  }

 protected:
  // Both painting and the base sizeHint take their options from here, so the height that is
  // measured and the text that is drawn wrap alike.
  void initStyleOption(QStyleOptionViewItem* AOption, const QModelIndex& AIndex) const override {
    QStyledItemDelegate::initStyleOption(AOption, AIndex);
    AOption->features |= QStyleOptionViewItem::WrapText;
  }

 private:
  QTreeWidget* FView;
};

// Feeds the automatic mode's scan to the dialog.
class TScanProgress : public ICommonFSEnumerateItemsProgress {
 public:
  // Holds a plain reference, so the dialog must outlive the scan. An EAbort thrown by ScanProgress
  // leaves through OnScanProgress and is what ends the scan.
  explicit TScanProgress(TfmDeleteFilesAndFolders& ADialog) : FDialog(ADialog) {}
  void OnScanProgress(const QString& AText) override { FDialog.ScanProgress(AText); }

 private:
  TfmDeleteFilesAndFolders& FDialog;
};

}  // namespace

// The function members are defaults that the setters in the header can replace. The order at the
// end matters: header captions are saved, the form is translated, and only then is the stored
// method applied to the radio buttons.
TfmDeleteFilesAndFolders::TfmDeleteFilesAndFolders(QWidget* AOwner)
    : QDialog(AOwner),
      FTrash(SFCreateDesktopTrash()),
      // Through the shared box: a delete started by a script gets no box and no consent.
      FConfirm([this](const QString& AText) {
        return ShowMessageDlg(this, TMsgDlgType::mtConfirmation, mbYes | mbNo, AText, windowTitle(), {}) == mrYes;
      }),
      FOpenBehaviour([](QWidget* AOwner) {
        TfmSFBehaviour behaviour(AOwner);
        behaviour.SelectPage(TfmSFBehaviour::tpDeletionOptions);
        behaviour.ShowModal();
      }),
      FInform([this](const QString& AText) {
        ShowMessageDlg(this, TMsgDlgType::mtInformation, mbOK, AText, windowTitle(), {});
      }) {
  setObjectName(QStringLiteral("fmDeleteFilesAndFolders"));
  setWindowTitle(QStringLiteral("Delete files and folders"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  resize(456, 311);
  auto* root = new QVBoxLayout(this);

  auto* items = new QGroupBox(QStringLiteral("Files and folders to delete:"), this);
  items->setObjectName(QStringLiteral("gbItemsToDelete"));
  auto* itemsLayout = new QVBoxLayout(items);
  ListViewItemsToDelete = new QTreeWidget(items);
  ListViewItemsToDelete->setObjectName(QStringLiteral("ListViewItemsToDelete"));
  ListViewItemsToDelete->setRootIsDecorated(false);
  ListViewItemsToDelete->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListViewItemsToDelete->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListViewItemsToDelete->setHeaderLabels(
      {QStringLiteral("File or folder name"), QStringLiteral("Parent folder"), QStringLiteral("Error")});
  // Every column stays within the list's width: the parent folder takes what the name
  // and the error leave and is shortened in its middle; errors are read here, not only
  // in tooltips.
  ListViewItemsToDelete->header()->setStretchLastSection(false);
  ListViewItemsToDelete->header()->setSectionResizeMode(0, QHeaderView::Interactive);
  ListViewItemsToDelete->header()->setSectionResizeMode(1, QHeaderView::Stretch);
  ListViewItemsToDelete->header()->setSectionResizeMode(2, QHeaderView::Interactive);
  ListViewItemsToDelete->setTextElideMode(Qt::ElideMiddle);
  // The view does not take ownership of a delegate set for a column; the delegate is freed because
  // the view is its parent.
  ListViewItemsToDelete->setItemDelegateForColumn(2, new TWrappedErrorDelegate(ListViewItemsToDelete));
  ListViewItemsToDelete->setColumnWidth(2, 38);
  // The stretch mode only adjusts the folder column. The name and error widths depend on the
  // viewport's width too, so its resize events have to reach eventFilter.
  ListViewItemsToDelete->viewport()->installEventFilter(this);
  ListViewItemsToDelete->setSortingEnabled(true);
  ListViewItemsToDelete->sortByColumn(0, Qt::AscendingOrder);
  itemsLayout->addWidget(ListViewItemsToDelete);
  root->addWidget(items, 1);

  gbDeleteProgress = ProgressBox(this, "gbDeleteProgress", QStringLiteral("Delete progress"), "DeleteGauge",
                                 DeleteGauge, "LabelDeleteFileName", QStringLiteral("Deleting ..."),
                                 LabelDeleteFileName);
  root->addWidget(gbDeleteProgress);
  gbWipeProgress = ProgressBox(this, "gbWipeProgress", QStringLiteral("Wipe progress"), "WipeGauge", WipeGauge,
                               "LabelWipeFileName", QStringLiteral("Wiping ..."), LabelWipeFileName);
  root->addWidget(gbWipeProgress);

  rgDeleteMethod = new QGroupBox(QStringLiteral("Deletion method"), this);
  rgDeleteMethod->setObjectName(QStringLiteral("rgDeleteMethod"));
  auto* methods = new QHBoxLayout(rgDeleteMethod);
  const char* const names[] = {"rbRecycle", "rbDelete", "rbWipe"};
  const QString captions[] = {QStringLiteral("Move into Recycle Bin"), QStringLiteral("Delete from disk"),
                              QStringLiteral("Wipe from disk")};
  // The button index is the TMethod value that Method returns and the settings store, so the order
  // of names and captions must follow dmRecycle, dmDelete, dmWipe.
  for (int i = 0; i < 3; ++i) {
    FMethodButtons[i] = new QRadioButton(captions[i], rgDeleteMethod);
    FMethodButtons[i]->setObjectName(QLatin1String(names[i]));
    methods->addWidget(FMethodButtons[i]);
  }
  FMethodButtons[0]->setChecked(true);
  root->addWidget(rgDeleteMethod);

  GroupBoxSecondaryTasks = new QGroupBox(QStringLiteral("Secondary tasks"), this);
  GroupBoxSecondaryTasks->setObjectName(QStringLiteral("GroupBoxSecondaryTasks"));
  auto* tasks = new QHBoxLayout(GroupBoxSecondaryTasks);
  LabelVisitRecycleBin = SFNewLink(GroupBoxSecondaryTasks, "LabelVisitRecycleBin", QStringLiteral("Open Recycle Bin"));
  LabelEmptyRecycleBin =
      SFNewLink(GroupBoxSecondaryTasks, "LabelEmptyRecycleBin", QStringLiteral("Empty Recycle Bin"));
  LabelUpdateApplicationBehaviour = SFNewLink(GroupBoxSecondaryTasks, "LabelUpdateApplicationBehaviour",
                                              QStringLiteral("Update application behaviour"));
  tasks->addWidget(LabelVisitRecycleBin);
  tasks->addWidget(LabelEmptyRecycleBin);
  tasks->addWidget(LabelUpdateApplicationBehaviour);
  tasks->addStretch();
  root->addWidget(GroupBoxSecondaryTasks);

  LabelRunResult = new QLabel(this);
  LabelRunResult->setObjectName(QStringLiteral("LabelRunResult"));
  LabelRunResult->setWordWrap(true);
  LabelRunResult->hide();
  root->addWidget(LabelRunResult);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  bbDelete = new QPushButton(QStringLiteral("&Delete"), this);
  bbDelete->setObjectName(QStringLiteral("bbDelete"));
  bbDelete->setDefault(true);
  bbCancel = new QPushButton(QStringLiteral("Cancel"), this);
  bbCancel->setObjectName(QStringLiteral("bbCancel"));
  buttons->addWidget(bbDelete);
  buttons->addWidget(bbCancel);
  root->addLayout(buttons);

  connect(bbDelete, &QPushButton::clicked, this, [this] { DeleteClick(); });
  connect(bbCancel, &QPushButton::clicked, this, [this] { CancelClick(); });
  connect(LabelVisitRecycleBin, &QPushButton::clicked, this, [this] { OpenTrash(); });
  connect(LabelEmptyRecycleBin, &QPushButton::clicked, this, [this] { EmptyTrash(); });
  connect(LabelUpdateApplicationBehaviour, &QPushButton::clicked, this, [this] { UpdateApplicationBehaviour(); });

  // Taken before TranslateForm, while the header still holds the design captions; AfterTranslation
  // passes them to TranslateText along with the keys.
  FListViewColumn0Def = ListViewItemsToDelete->headerItem()->text(0);
  FListViewColumn1Def = ListViewItemsToDelete->headerItem()->text(1);
  FListViewColumn2Def = ListViewItemsToDelete->headerItem()->text(2);
  TranslateForm(this);
  rgDeleteMethod->setEnabled(true);
  // The design choice, checked above, serves as the default for a missing setting and also
  // survives a failed conversion.
  int method = Method();
  try {
    method = SettingToInteger(
        SteadfileSettings()->GetUserSettings()->GetValueDef(QLatin1String(kSFDeleteMethodSetting), method), dmRecycle,
        dmWipe);
  } catch (const EConvertError&) {
    // A hand-edited value that is no number keeps the design choice.
  }
  SetMethod(method);
}

TfmDeleteFilesAndFolders::~TfmDeleteFilesAndFolders() = default;

void TfmDeleteFilesAndFolders::AfterTranslation() {
  ListViewItemsToDelete->setHeaderLabels(
      {TranslateText(QStringLiteral("USFDeleteFilesAndFolders_ListViewColumn0"), FListViewColumn0Def),
       TranslateText(QStringLiteral("USFDeleteFilesAndFolders_ListViewColumn1"), FListViewColumn1Def),
       TranslateText(QStringLiteral("USFDeleteFilesAndFolders_ListViewColumn2"), FListViewColumn2Def)});
}

// Returns the item and not an index, because with sorting on the row may land anywhere in the
// list. The texts are set before the row is added so that it is sorted by its real name. New rows
// start checked, which also holds for the failures put back by ShowFailures.
QTreeWidgetItem* TfmDeleteFilesAndFolders::NewRow(const QString& AFullPath) {
  auto* row = new QTreeWidgetItem;
  row->setText(0, FileNameOf(AFullPath));
  row->setText(1, FolderOf(AFullPath));
  row->setToolTip(1, FolderOf(AFullPath));
  row->setData(0, kPathRole, AFullPath);
  row->setFlags((row->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsEditable);
  row->setCheckState(0, Qt::Checked);
  ListViewItemsToDelete->addTopLevelItem(row);
  FitColumnsLater();
  return row;
}

// Merges requests: adding a hundred rows in one go queues a single FitColumns. Queuing also lets
// the pending layout settle, so the viewport width read there is the current one.
void TfmDeleteFilesAndFolders::FitColumnsLater() {
  if (FColumnsPending) return;
  FColumnsPending = true;
  QMetaObject::invokeMethod(
      this, [this] { FitColumns(); }, Qt::QueuedConnection);
}

// Example with a width of 500, a wanted name of 300, a name header of 90 and an error of 412 with
// margins: the folder is kept 100 and the name starts at 166. The error is cut to 500 - 100 - 90 =
// 310, the name shrinks to 90, and the folder stretches over the remaining 100. With an error of
// only 72 the name keeps its 166 and the folder gets 262.
void TfmDeleteFilesAndFolders::FitColumns() {
  // Cleared before the work, so a resize caused by the new widths can queue another pass.
  FColumnsPending = false;
  QAbstractItemView* view = ListViewItemsToDelete;
  QHeaderView* header = ListViewItemsToDelete->header();
  const int width = ListViewItemsToDelete->viewport()->width();
  const auto wanted = [&](int AColumn) {
    return std::max(view->sizeHintForColumn(AColumn), header->sectionSizeHint(AColumn));
  };
  // The error comes first: it takes what it needs, leaving the folder a fifth of the
  // width and the name at least its header; the name then takes up to a third.
  const int parentMin = width / 5;
  int name = std::min(wanted(0), width / 3);
  const int nameMin = std::min(name, header->sectionSizeHint(0));
  int error = header->sectionSizeHint(2);
  // Until a row has been marked, the error column stays as narrow as its header and leaves the
  // room to the names and folders.
  if (FErrorFlag) {
    // The errors' widths on one line (the column's own hint is already wrapped).
    const QFontMetrics metrics = ListViewItemsToDelete->fontMetrics();
    int longest = 0;
    for (int i = 0; i < RowCount(); ++i)
      longest = std::max(longest, metrics.horizontalAdvance(ListViewItemsToDelete->topLevelItem(i)->text(2)));
    const int margins = 4 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 4;
    error = std::max(error, std::min(longest + margins, width - parentMin - nameMin));
  }
  // The outer max lets the name's minimum win when the window is too narrow for all the shares.
  name = std::max(std::min(name, width - parentMin - error), nameMin);
  header->resizeSection(0, name);
  header->resizeSection(2, error);
  // Rows take the height of their wrapped error.
  ListViewItemsToDelete->doItemsLayout();
}

// Only observes the resize; the event still goes on to the viewport.
bool TfmDeleteFilesAndFolders::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched == ListViewItemsToDelete->viewport() && AEvent->type() == QEvent::Resize) FitColumnsLater();
  return QDialog::eventFilter(AWatched, AEvent);
}

void TfmDeleteFilesAndFolders::AddItem(const QString& AItemName) { NewRow(AItemName); }

int TfmDeleteFilesAndFolders::ShowModal() { return exec(); }

int TfmDeleteFilesAndFolders::Method() const {
  for (int i = 0; i < 3; ++i)
    if (FMethodButtons[i]->isChecked()) return i;
  return -1;
}

// An index outside 0 to 2 is ignored and the current choice stays.
void TfmDeleteFilesAndFolders::SetMethod(int AIndex) {
  if (AIndex >= 0 && AIndex < 3) FMethodButtons[AIndex]->setChecked(true);
}

int TfmDeleteFilesAndFolders::RowCount() const { return ListViewItemsToDelete->topLevelItemCount(); }

// ARow must be below RowCount(): topLevelItem returns null outside the list and is used unchecked,
// here and in the other row accessors.
QString TfmDeleteFilesAndFolders::RowPath(int ARow) const {
  return ListViewItemsToDelete->topLevelItem(ARow)->data(0, kPathRole).toString();
}

QString TfmDeleteFilesAndFolders::RowError(int ARow) const {
  return ListViewItemsToDelete->topLevelItem(ARow)->text(2);
}

bool TfmDeleteFilesAndFolders::RowChecked(int ARow) const {
  return ListViewItemsToDelete->topLevelItem(ARow)->checkState(0) == Qt::Checked;
}

void TfmDeleteFilesAndFolders::SetRowChecked(int ARow, bool AChecked) {
  ListViewItemsToDelete->topLevelItem(ARow)->setCheckState(0, AChecked ? Qt::Checked : Qt::Unchecked);
}

// ---------------------------------------------------------------- running

void TfmDeleteFilesAndFolders::DeleteClick() {
  TraceLine(QStringLiteral("TfmDeleteFilesAndFolders.DeleteClick"));
  // CheckStop pumps events during a run, so a second call can arrive while the first is still on
  // the stack; it must not start a nested run.
  if (FWiping) return;
  const int method = Method();
  bool success = true;
  LabelRunResult->hide();
  // The whole run is refused before anything is touched.
  if (RefuseProtectedRows()) return;
  try {
    if (method == dmRecycle)
      success = RunRecycle();
    else if (method == dmDelete || method == dmWipe)
      success = RunDeleteOrWipe(method == dmWipe);
  } catch (const EAbort&) {
    // Stopped: the dialog stays open and nothing is stored.
    return;
  }
  // On failure the list already shows what is left, so the dialog stays open for another try and
  // the method is not remembered.
  if (!success) return;
  SteadfileSettings()->GetUserSettings()->SetValue(QLatin1String(kSFDeleteMethodSetting), method);
  // FWiping is false again by now, because RunDeleteOrWipe resets it on leaving. While it is set,
  // done would only record a stop request and the dialog would stay open.
  done(QDialog::Accepted);
}

// Besides colouring the row it raises FErrorFlag, which makes the next FitColumns give the error
// column real width. The tooltip repeats the text of the cell.
void TfmDeleteFilesAndFolders::MarkRow(QTreeWidgetItem* ARow, const QString& AError) {
  ARow->setText(2, AError);
  ARow->setToolTip(2, AError);
  QLinearGradient gradient(0, 0, 400, 0);
  gradient.setColorAt(0, QColor(255, 0, 0, 110));
  gradient.setColorAt(1, QColor(255, 0, 0, 20));
  for (int c = 0; c < 3; ++c) ARow->setBackground(c, QBrush(gradient));
  FErrorFlag = true;
  FitColumnsLater();
}

// Does not stop at the first refusal, so one click can mark several rows. Because refused rows are
// unchecked, the next click can go ahead: with five checked rows and one protected, the first
// click deletes nothing and the second works on the other four.
bool TfmDeleteFilesAndFolders::RefuseProtectedRows() {
  const TSFDeleteGuard guard;
  int refused = 0;
  for (int i = 0; i < RowCount(); ++i) {
    if (!RowChecked(i)) continue;
    const QString reason = guard.Refusal(RowPath(i));
    if (reason.isEmpty()) continue;
    QTreeWidgetItem* row = ListViewItemsToDelete->topLevelItem(i);
    MarkRow(row, reason);
    row->setCheckState(0, Qt::Unchecked);
    ++refused;
  }
  if (refused == 0) return false;
  ShowRunResult(TranslateText(
      QStringLiteral("USFDeleteFilesAndFolders_Refused"),
      QStringLiteral("Nothing was deleted: the marked items are volumes, mount points or system folders and "
                     "are never deleted. They are unchecked now.")));
  return true;
}

void TfmDeleteFilesAndFolders::ShowRunResult(const QString& AText) {
  // The label takes its lines from the list, which the result is about: the window grows
  // by what the list would lose (within the screen), so its rows stay readable.
  const int listBefore = ListViewItemsToDelete->height();
  LabelRunResult->setText(AText);
  LabelRunResult->show();
  // Before the dialog is shown its heights mean nothing, so only the text is set.
  if (!isVisible() || !layout()) return;
  // Forces the layout to make room for the label now; otherwise the list's height read below would
  // still be the old one.
  layout()->activate();
  // A row of one line; a long error makes its own row taller.
  const int line = ListViewItemsToDelete->fontMetrics().height() + 6;
  // Between one and four rows count, so an empty list still keeps room for a line and a long one
  // does not demand a huge window.
  const int rows = std::min(std::max(RowCount(), 1), kUsefulRows);
  const int useful =
      ListViewItemsToDelete->header()->height() + rows * line + 2 * ListViewItemsToDelete->frameWidth();
  // Example: a list that was 200 high, needs 114 to be useful and is now 170 misses 30, so the
  // window grows by 30.
  const int missing = std::max(listBefore, useful) - ListViewItemsToDelete->height();
  const QScreen* screen = this->screen();
  if (missing <= 0 || !screen) return;
  const QRect available = screen->availableGeometry();
  // The screen area has to hold the title bar and borders too, while resize counts only the
  // inside, so the frame is taken off the limit.
  const int frame = std::max(0, frameGeometry().height() - height());
  const int grown = std::min(height() + missing, available.height() - frame);
  if (grown <= height()) return;
  resize(width(), grown);
  // A window that now reaches below the screen moves up.
  const int below = frameGeometry().bottom() - available.bottom();
  // Moves up only by the part that sticks out, and not above the top of the available area.
  if (below > 0) move(x(), std::max(available.top(), y() - below));
}

// Brings the list in line with the disk after a stop: checked rows whose item is gone leave, the
// others stay for another try. It needs the run's counters and errors, so it is called while the
// run object still exists.
void TfmDeleteFilesAndFolders::ReportStop(const TSFDeleteRun& ARun, int AChecked, bool AWipe) {
  int removed = 0;
  // Backwards, because taking a row out shifts the ones after it.
  for (int i = RowCount() - 1; i >= 0; --i) {
    if (!RowChecked(i) || ItemExists(RowPath(i))) continue;
    // takeTopLevelItem hands the item over to the caller, who must delete it.
    delete ListViewItemsToDelete->takeTopLevelItem(i);
    ++removed;
  }
  if (removed > 0 || ARun.Removed() > 0) FAnythingRemoved = true;
  // An error marks a row only when its full name equals the row's path; one from inside a listed
  // folder matches no row unless that item is listed itself.
  for (const TSFDeleteError& error : ARun.Errors()) {
    for (int i = 0; i < RowCount(); ++i)
      if (RowPath(i) == error.FullName) MarkRow(ListViewItemsToDelete->topLevelItem(i), error.Message);
  }
  // If two of five checked rows are gone but the run counted 40 removals, the text says "2 of 5"
  // and the next sentence adds the 40.
  QString text = FormatTranslated(QStringLiteral("USFDeleteFilesAndFolders_Stopped"),
                                  QStringLiteral("Stopped. %d of %d items were removed; the rest are left in the list."),
                                  {removed, AChecked});
  // What went from inside a folder that is still listed counts too.
  if (ARun.Removed() > removed)
    text +=
        QLatin1Char(' ') + FormatTranslated(QStringLiteral("USFDeleteFilesAndFolders_StoppedInside"),
                                            QStringLiteral("%d files, folders and links were removed in all, "
                                                           "those inside the listed folders included."),
                                            {ARun.Removed()});
  if (AWipe)
    text += QLatin1Char(' ') + TranslateText(QStringLiteral("USFDeleteFilesAndFolders_StoppedWipe"),
                                             QStringLiteral("The file being wiped may be partly overwritten."));
  ShowRunResult(text);
}

bool TfmDeleteFilesAndFolders::RunRecycle() {
  QStringList paths;
  for (int i = 0; i < RowCount(); ++i)
    if (RowChecked(i)) paths.append(RowPath(i));
  // With nothing checked this counts as success, so DeleteClick closes the dialog.
  if (paths.isEmpty()) return true;
  // Each item on its own, so a failure is reported for that item only.
  const std::vector<TSFDeleteError> errors = SFMoveToTrash(*FTrash, paths);
  // Fewer errors than paths means at least one item was moved: three paths and two errors leave
  // one in the trash.
  if (errors.size() < static_cast<size_t>(paths.size())) FAnythingRemoved = true;
  if (errors.empty()) return true;
  ShowFailures(errors);
  return false;
}

// Called in pairs around a run with the same AWipe, so that the box that was shown is the one
// hidden again. The method and the secondary tasks are out of reach meanwhile.
void TfmDeleteFilesAndFolders::SetRunning(bool ARunning, bool AWipe) {
  (AWipe ? WipeGauge : DeleteGauge)->setValue(0);
  rgDeleteMethod->setVisible(!ARunning);
  GroupBoxSecondaryTasks->setVisible(!ARunning);
  bbDelete->setEnabled(!ARunning);
  (AWipe ? gbWipeProgress : gbDeleteProgress)->setVisible(ARunning);
  FWiping = ARunning;
  // Drops a stop request left from before, for example by closeEvent, which would otherwise abort
  // the new run at its first CheckStop.
  if (ARunning) FBreak = false;
}

bool TfmDeleteFilesAndFolders::RunDeleteOrWipe(bool AWipe) {
  SetRunning(true, AWipe);
  // Resets the dialog on each way out, including the EAbort rethrown below. Without it FWiping
  // would stay set and the dialog could no longer be closed.
  struct TRestore {
    TfmDeleteFilesAndFolders* Dialog;
    bool Wipe;
    ~TRestore() { Dialog->SetRunning(false, Wipe); }
  } restore{this, AWipe};

  // A plain delete keeps the default options. For a wipe they are read afresh at each run, so
  // changes made in the behaviour dialog apply to the next one.
  TSFWipeOptions options;
  if (AWipe) {
    options.WipeCount = TSFBehaviour::GetWipeCount();
    options.WipeFileNames = TSFBehaviour::GetWipeFileNames();
    options.WipeAfterEndOfFile = TSFBehaviour::GetWipeAfterEndOfFile();
  }
  // The run sees this dialog as its view and reports through ShowItem, SetGauge and CheckStop.
  TSFDeleteRun run(*this, options);
  std::vector<TSFDeleteError> unresolved;
  const int n = RowCount();
  // Each row gets an equal part of the gauge, unchecked ones included: with four rows a part is
  // 250 and the third row starts at 500, whether or not the second was checked. The max avoids
  // dividing by zero on an empty list.
  const double share = 1000.0 / std::max(n, 1);
  int checked = 0;
  for (int i = 0; i < n; ++i) checked += RowChecked(i) ? 1 : 0;
  try {
    for (int i = 0; i < n; ++i) {
      if (!RowChecked(i)) continue;
      const QString path = RowPath(i);
      ICommonFSItemPtr item;
      // EAbort is passed on ahead of the general handler, so a stop is not mistaken for an item
      // that could not be found.
      try {
        item = FileSystemManager()->GetItemByFullName(path);
      } catch (const EAbort&) {
        throw;
      } catch (const std::exception&) {
        item = nullptr;
      }
      // Gone already: nothing is left to remove.
      if (!item) continue;
      if (AWipe)
        run.WipeItem(item, share, i * share);
      else
        run.DeleteItem(item, share, i * share);
    }
  } catch (const EAbort&) {
    // DeleteClick swallows the EAbort, so the user has to be told here, before the rethrow
    // destroys the run.
    ReportStop(run, checked, AWipe);
    throw;
  }
  FAnythingRemoved = true;
  // Notices do not make the run a failure; they are joined into one message, a line per item, and
  // shown before any errors.
  if (!run.Notices().empty() && FInform) {
    QString text;
    for (const TSFDeleteError& notice : run.Notices())
      text += notice.FullName + QStringLiteral(": ") + notice.Message + QLatin1Char('\n');
    FInform(text.trimmed());
  }
  if (run.Errors().empty()) return true;
  ShowFailures(run.Errors());
  return false;
}

// Rebuilds the list from the errors alone, so rows that succeeded or were unchecked disappear, and
// an item inside a chosen folder can get a row of its own. As the new rows are checked, another
// click retries just what failed.
void TfmDeleteFilesAndFolders::ShowFailures(const std::vector<TSFDeleteError>& AErrors) {
  // Sorting is off while the rows are filled, so they are put in order once at the end instead of
  // at every change.
  ListViewItemsToDelete->setSortingEnabled(false);
  ListViewItemsToDelete->clear();
  for (const TSFDeleteError& error : AErrors) MarkRow(NewRow(error.FullName), error.Message);
  ListViewItemsToDelete->setSortingEnabled(true);
  FErrorFlag = true;
  ShowRunResult(
      FormatTranslated(QStringLiteral("USFDeleteFilesAndFolders_Failed"),
                       QStringLiteral("%d items could not be removed; the Error column says why for "
                                      "each. Everything else was removed."),
                       {static_cast<int>(AErrors.size())}));
}

void TfmDeleteFilesAndFolders::ShowItem(const QString& AFullName) {
  (FWiping && gbWipeProgress->isVisible() ? LabelWipeFileName : LabelDeleteFileName)->setText(AFullName);
}

void TfmDeleteFilesAndFolders::SetGauge(int APosition) {
  (gbWipeProgress->isVisible() ? WipeGauge : DeleteGauge)->setValue(std::clamp(APosition, 0, 1000));
}

// Events are pumped before the flag is tested, so a click on Cancel that is already waiting takes
// effect in this very call. Without the pumping the window would not react during a run.
void TfmDeleteFilesAndFolders::CheckStop() {
  QApplication::processEvents();
  if (SFApplicationTerminating() || FBreak) throw EAbort(QStringLiteral("Operation aborted"));
}

// Names from the same folder as the last one return at once, which saves pumping events for each
// of them: after "/a/x", "/a/y" does nothing, while "/b/z" looks for a stop.
void TfmDeleteFilesAndFolders::ScanProgress(const QString& AText) {
  const QString folder = FolderOf(AText);
  if (folder == FOldScanDir) return;
  FOldScanDir = folder;
  QApplication::processEvents();
  // FWiping is still false while scanning, so Cancel really closes the dialog; the visibility test
  // turns that into a stop. It also ends the scan at once if the dialog was never shown.
  if (FBreak || SFApplicationTerminating() || !isVisible()) throw EAbort(QStringLiteral("Operation aborted"));
}

// A stop during the scan skips DeleteClick, so nothing has been deleted by then. A stop during the
// deletion is already handled inside DeleteClick.
void TfmDeleteFilesAndFolders::DeleteFoldersAutomatically(const QString& APath, const QString& AMask,
                                                          bool ARecursive, const QString& ADeletionMode) {
  TraceLine(QStringLiteral("TfmDeleteFilesAndFolders.DeleteFoldersAutomatically"));
  // The scan pumps events, so a click on Delete could otherwise start a run in the middle of it.
  bbDelete->setEnabled(false);
  struct TEnable {
    QPushButton* Button;
    ~TEnable() { Button->setEnabled(true); }
  } enable{bbDelete};
  try {
    for (const QString& folder :
         SFFindFoldersByMask(APath, AMask, ARecursive, std::make_shared<TScanProgress>(*this)))
      AddItem(folder);
    SetMethod(SFDeletionMethodIndex(ADeletionMode));
    DeleteClick();
  } catch (const EAbort&) {
    // Stopped by the user or by the program's end.
  }
}

void TfmDeleteFilesAndFolders::CancelClick() {
  if (FWiping)
    FBreak = true;
  else
    reject();
}

// QDialog routes accept and reject through here, so Escape and the close box are caught as well as
// Cancel.
void TfmDeleteFilesAndFolders::done(int AResult) {
  if (FWiping) {
    FBreak = true;
    return;
  }
  QDialog::done(AResult);
}

void TfmDeleteFilesAndFolders::closeEvent(QCloseEvent* AEvent) {
  // Set even when no run is on, because the scan of the automatic mode looks at this flag too.
  FBreak = true;
  QDialog::closeEvent(AEvent);
}

// ---------------------------------------------------------------- secondary tasks

void TfmDeleteFilesAndFolders::OpenTrash() {
  if (FTrash) FTrash->Open();
}

// Does nothing without a trash. The question is asked only when FConfirm is set, and a "no" leaves
// the trash untouched.
void TfmDeleteFilesAndFolders::EmptyTrash() {
  if (!FTrash) return;
  if (FConfirm &&
      !FConfirm(TranslateText(QStringLiteral("USFDeleteFilesAndFolders_EmptyTrashQuestion"),
                              QStringLiteral("Remove every item in the trash for good?"))))
    return;
  QString error;
  if (!FTrash->Empty(error)) ShowMessageDlg(this, TMsgDlgType::mtWarning, mbOK, error, windowTitle(), {});
}

void TfmDeleteFilesAndFolders::UpdateApplicationBehaviour() {
  if (FOpenBehaviour) FOpenBehaviour(this);
}
