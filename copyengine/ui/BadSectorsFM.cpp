/*
 * Shows the damaged files of a copy in a window with two pages: sector maps for up to three files,
 * the current one on top, and a table of the whole damaged-file list. ShowBadSectors drives it:
 * BringToFront finds or creates the file's frame, LayOut marks the frames and puts them into their
 * panels, and then the frame and the table are updated. Entry 0 of FCurrentFiles is the current
 * file, and layout, table and drawing all rely on that. The buttons below the table change the
 * copy records of the selected rows and touch no file themselves.
 */
#include "copyengine/ui/BadSectorsFM.h"

#include "copyengine/job/SFWindows.h"
#include "copyengine/records/BadFilesList.h"
#include "copyengine/records/CopyRecord.h"
#include "copyengine/ui/BadSectorsMapFrame.h"
#include "foundation/forms/FormTranslator.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/TextLookup.h"
#include "foundation/text/LiteTools.h"
#include "foundation/text/SteadfileCommon.h"

#include <QAbstractTableModel>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QStringList>
#include <QTabWidget>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <functional>

namespace {

// When a further file arrives at this count, BringToFront deletes the last frame in the list.
constexpr int kMaxCurrentFiles = 3;
// The room the page control, its tabs and the window's margins take besides the frames.
constexpr int kWindowExtraHeight = 82;
constexpr int kPanelBorder = 0;

// The values are the model's column numbers. They also index FCaptions and the key table in
// TranslateColumns, so a new column needs its place in that table and a larger kColumnCount.
enum TSFBadFilesColumn {
  colFileName,
  colFilePath,
  colFileSize,
  colRecoverableSize,
  colDamagedSize,
  colReadPosition
};
constexpr int kColumnCount = 6;

// The static cast relies on BringToFront, which puts a TSFCheckedReport holding the frame beside
// each file name.
TFrBadSectorsInFile* FrameOf(const TUTF8RTHashedStringList& AList, int ALine) {
  auto* report = static_cast<TSFCheckedReport*>(AList.GetObject(ALine));
  return dynamic_cast<TFrBadSectorsInFile*>(report->TagObject());
}

}  // namespace

// The list view's rows, read from the job's list each time they are painted.
class TSFBadFilesModel : public QAbstractTableModel {
 public:
  // The list is held by reference and must outlive the model.
  TSFBadFilesModel(TSFBadFilesList& AList, QObject* AParent) : QAbstractTableModel(AParent), FList(AList) {}

  // Reports the count last announced to the view, not the list's own, because Qt requires row
  // changes to be announced by begin and end calls. SyncCount closes the gap. A valid parent gives
  // 0, as table cells have no children.
  int rowCount(const QModelIndex& AParent) const override { return AParent.isValid() ? 0 : FRowCount; }
  int columnCount(const QModelIndex& AParent) const override { return AParent.isValid() ? 0 : kColumnCount; }

  Qt::ItemFlags flags(const QModelIndex& AIndex) const override {
    return AIndex.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
  }

  QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole) const override {
    if (AOrientation != Qt::Horizontal || ARole != Qt::DisplayRole || ASection < 0 ||
        ASection >= kColumnCount)
      return {};
    return FCaptions[ASection];
  }

  QVariant data(const QModelIndex& AIndex, int ARole) const override {
    // The list may have become shorter than the announced row count, so the row is checked against
    // the list itself.
    if (ARole != Qt::DisplayRole || !AIndex.isValid() || AIndex.row() >= FList.Count()) return {};
    const TSFCheckedReport& entry = FList.Item(AIndex.row());
    // Name and folder are answered before the record is looked up, so a file without a record
    // still shows them.
    switch (AIndex.column()) {
      case colFileName:
        return entry.FileName();
      case colFilePath:
        return entry.FileDir();
      default:
        break;
    }
    TThreadSafeSFCopyInfo* info = entry.Report();
    if (info == nullptr) return QString();
    // The sizes are copied out in a block of their own, so the reader is gone before any text is
    // built.
    std::int64_t total = 0, recover = 0, broken = 0;
    {
      TSFCopyInfoReader record(*info);
      total = record->TotalSize();
      recover = record->RecoverSize();
      broken = record->BrokenSize();
    }
    switch (AIndex.column()) {
      case colFileSize:
        return SizeToText(total);
      case colRecoverableSize:
        return SizeToText(recover);
      case colDamagedSize:
        return SizeToText(broken);
      case colReadPosition:
        // The position is shown for the current file alone. The null test is needed because Qt
        // treats a null and an empty string as equal, so an entry with an empty path would
        // otherwise match when there is no current file.
        if (FCurrentPath.isNull() || entry.FilePath() != FCurrentPath) return QString();
        // Sizes are never negative; a divisor of 0 would only come from a broken record.
        if (total + 1 == 0) return QString();
        return TSFBadFilesList::ReadPositionPercentText(entry.ReadPosition(), total);
      default:
        return {};
    }
  }

  void SetCaption(int AColumn, const QString& ACaption) {
    if (FCaptions[AColumn] == ACaption) return;
    FCaptions[AColumn] = ACaption;
    emit headerDataChanged(Qt::Horizontal, AColumn, AColumn);
  }

  // Emits no change signal; the position cells follow at the next repaint.
  void SetCurrentPath(const QString& APath) { FCurrentPath = APath; }

  // The job changes its list before it tells the window: files are only appended,
  // so a longer list gains rows at the end and keeps the selection.
  void SyncCount() {
    const int count = FList.Count();
    if (count == FRowCount) return;
    // Growing from 3 to 5 files announces rows 3 to 4. FRowCount changes between the begin and end
    // calls, where the view expects it.
    if (count > FRowCount) {
      beginInsertRows(QModelIndex(), FRowCount, count - 1);
      FRowCount = count;
      endInsertRows();
    } else {
      // With fewer files it is unknown which rows went, so the whole model is reset, and the
      // view's selection goes with it.
      beginResetModel();
      FRowCount = count;
      endResetModel();
    }
  }

  void Refresh() {
    // Without rows there is no valid last index to report.
    if (FRowCount > 0)
      emit dataChanged(index(0, 0), index(FRowCount - 1, kColumnCount - 1), {Qt::DisplayRole});
  }

 private:
  TSFBadFilesList& FList;
  int FRowCount = 0;
  QString FCurrentPath;
  std::array<QString, kColumnCount> FCaptions;
};

// The page "Current file": the current frame in the upper panel, the previous ones
// below. Panels are placed by hand so their heights follow the frame count, not a layout.
class TSFCurrentFilePage : public QWidget {
 public:
  explicit TSFCurrentFilePage(QWidget* AParent) : QWidget(AParent) {}
  std::function<void()> OnResize;

 protected:
  void resizeEvent(QResizeEvent* AEvent) override {
    QWidget::resizeEvent(AEvent);
    // The window assigns OnResize after constructing the page, so it can still be empty here.
    if (OnResize) OnResize();
  }
};

// Qt::Window makes this a window of its own although it has a parent, and the custom hints leave a
// title bar without a close button. The model must exist before TranslateColumns runs at the end.
TfmBadSectors::TfmBadSectors(TSFBadFilesList& AList, QWidget* AOwner)
    : QWidget(AOwner, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      FAllFiles(AList),
      FShellOpener(SFCreateDesktopShellOpener()) {
  setObjectName(QStringLiteral("fmBadSectors"));
  setWindowTitle(QStringLiteral("Bad sectors"));
  // Files whose paths differ only in letter case are different files and get separate frames.
  FCurrentFiles.SetCaseSensitive(true);

  auto* root = new QVBoxLayout(this);
  pcPages = new QTabWidget(this);
  pcPages->setObjectName(QStringLiteral("pcPages"));
  root->addWidget(pcPages, 1);

  tsCurrentFile = new TSFCurrentFilePage(pcPages);
  tsCurrentFile->setObjectName(QStringLiteral("tsCurrentFile"));
  pnlCurrentFile = new QWidget(tsCurrentFile);
  pnlCurrentFile->setObjectName(QStringLiteral("pnlCurrentFile"));
  pnlPreviousFiles = new QWidget(tsCurrentFile);
  pnlPreviousFiles->setObjectName(QStringLiteral("pnlPreviousFiles"));
  // The panels have no layout, so a change of the page's size has to place them again.
  tsCurrentFile->OnResize = [this] { PlacePanels(); };
  pcPages->addTab(tsCurrentFile, QStringLiteral("Current file"));

  tsAllFiles = new QWidget(pcPages);
  tsAllFiles->setObjectName(QStringLiteral("tsAllFiles"));
  auto* allLayout = new QVBoxLayout(tsAllFiles);
  lvAllFiles = new QTableView(tsAllFiles);
  lvAllFiles->setObjectName(QStringLiteral("lvAllFiles"));
  FListModel = new TSFBadFilesModel(FAllFiles, this);
  lvAllFiles->setModel(FListModel);
  lvAllFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvAllFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvAllFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvAllFiles->setShowGrid(true);
  lvAllFiles->verticalHeader()->setVisible(false);
  lvAllFiles->horizontalHeader()->setStretchLastSection(true);
  allLayout->addWidget(lvAllFiles, 1);

  auto* links = new QHBoxLayout;
  // The click handler captures the member pointer by value, since it outlives this helper and its
  // arguments.
  auto makeLink = [&](const char* AName, const QString& ACaption, void (TfmBadSectors::*AAction)()) {
    auto* link = new QPushButton(ACaption, tsAllFiles);
    link->setObjectName(QString::fromLatin1(AName));
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    connect(link, &QPushButton::clicked, this, [this, AAction] { (this->*AAction)(); });
    links->addWidget(link);
    return link;
  };
  lnkReadLater = makeLink("lnkReadLater", QStringLiteral("&Read later"), &TfmBadSectors::ReadLaterSelected);
  lnkDoNotRecover =
      makeLink("lnkDoNotRecover", QStringLiteral("Do &not recover"), &TfmBadSectors::DoNotRecoverSelected);
  lnkExploreFolder = makeLink("lnkExploreFolder", QStringLiteral("&Explore file containing folder"),
                              &TfmBadSectors::ExploreSelected);
  lnkDeleteFile = makeLink("lnkDeleteFile", QStringLiteral("&Delete file"), &TfmBadSectors::DeleteSelected);
  lnkDeleteFile->setVisible(false);
  links->addStretch(1);
  allLayout->addLayout(links);
  pcPages->addTab(tsAllFiles, QStringLiteral("All damaged files"));
  pcPages->setCurrentWidget(tsCurrentFile);

  lblInfo = new QLabel(this);
  lblInfo->setObjectName(QStringLiteral("lblInfo"));
  // Shown literally, so a '<' in the text is not taken for markup.
  lblInfo->setTextFormat(Qt::PlainText);
  lblInfo->setWordWrap(true);
  // Room for two lines whatever the text, so the window height worked out from the label stays
  // valid.
  lblInfo->setFixedHeight(2 * lblInfo->fontMetrics().lineSpacing() + 4);
  root->addWidget(lblInfo);

  resize(520, FrameHeight() + lblInfo->height() + kWindowExtraHeight);

  if (TSFWindows* windows = SFWindows()) windows->AddWindow(this);
  TranslateForm(this);
  TranslateColumns();
}

TfmBadSectors::~TfmBadSectors() {
  // Frames are children and go with the window; their reports go now.
  FCurrentFiles.Clear();
  TSFWindows::RemoveWindow(this);
}

TFrBadSectorsInFile* TfmBadSectors::CurrentFrame(int ALine) const {
  return FrameOf(FCurrentFiles, ALine);
}

int TfmBadSectors::FrameHeight() const {
  // Every frame has the same fixed height; ask a frame when there is one.
  if (FCurrentFiles.Count() > 0) return CurrentFrame(0)->height();
  // Kept for the whole process, so a probe frame is not built again once its height is known.
  static int height = 0;
  if (height == 0) {
    TFrBadSectorsInFile probe(nullptr);
    height = probe.height();
  }
  return height;
}

// Null puts the desktop opener back; ExploreSelected calls the opener without testing it.
void TfmBadSectors::SetShellOpener(std::shared_ptr<ISFShellOpener> AOpener) {
  FShellOpener = AOpener ? std::move(AOpener) : SFCreateDesktopShellOpener();
}

void TfmBadSectors::SetInfoText(const QString& AText) {
  lblInfo->setText(AText);
}

// The column captions live in the model and not in widgets, so they are set again here.
void TfmBadSectors::AfterTranslation() {
  TranslateColumns();
  if (TSFWindows* windows = SFWindows()) windows->UpdateWindow(this);
}

void TfmBadSectors::TranslateColumns() {
  static const char* const kKeys[kColumnCount][2] = {
      {"USFBadSectorsFM_ColumnFileName", "File name"},
      {"USFBadSectorsFM_ColumnFilePath", "Folder"},
      {"USFBadSectorsFM_ColumnFileSize", "File size"},
      {"USFBadSectorsFM_ColumnRecoverableSize", "Can be recovered"},
      {"USFBadSectorsFM_ColumnDamagedSize", "Damaged"},
      {"USFBadSectorsFM_ColumnReadPosition", "Current position"},
  };
  for (int i = 0; i < kColumnCount; ++i)
    FListModel->SetCaption(i,
                           TranslateText(QString::fromLatin1(kKeys[i][0]), QString::fromLatin1(kKeys[i][1])));
}

void TfmBadSectors::ShowBadSectors(const QString& AFileName, TThreadSafeSFCopyInfo* AInfo, std::int64_t APos,
                                   std::int64_t AFileSize) {
  QWidget* owner = parentWidget();
  // Appears only along with a visible owner. While the owner is hidden the frames are still kept
  // up to date, and the first call after it is shown opens this window.
  if (isHidden() && owner != nullptr && owner->isVisible()) show();
  BringToFront(AFileName, AInfo);
  if (FCurrentFiles.Count() > 0) {
    CurrentFrame(0)->ShowBadSectors(APos, AFileSize);
    SyncListCount();
    // The table reads its data when painted, so it needs no refresh while its page is hidden.
    if (pcPages->currentWidget() == tsAllFiles) FListModel->Refresh();
  }
}

// Makes the file entry 0 of FCurrentFiles. A known file swaps places with the current one: from A,
// B, C a call for C gives C, B, A. A new file D then drops A, the last, and gives D, C, B.
void TfmBadSectors::BringToFront(const QString& AFileName, TThreadSafeSFCopyInfo* AInfo) {
  const int k = FCurrentFiles.IndexOf(AFileName);
  // Repeated calls for the current file end here, without any layout work.
  if (k == 0) return;
  if (k > 0) {
    FCurrentFiles.Exchange(0, k);
    LayOut();
    return;
  }

  if (FCurrentFiles.Count() >= kMaxCurrentFiles) {
    const int last = FCurrentFiles.Count() - 1;
    // Fetched before the entry is deleted, because the entry holds the pointer to the frame. The
    // frame is a widget of its own and is deleted separately.
    TFrBadSectorsInFile* oldest = CurrentFrame(last);
    FCurrentFiles.Delete(last);
    delete oldest;
  }
  for (int i = 0; i < FCurrentFiles.Count(); ++i) CurrentFrame(i)->MarkAsInActive(FCurrentFiles.Count() == 1);

  auto* frame = new TFrBadSectorsInFile(this);
  // Frame names must stay unique: add the name's bytes in hex.
  frame->setObjectName(frame->objectName() +
                       QString::fromLatin1(EncodeViewable(PathCodec::Encode(AFileName))));
  // Must be in the list before LayOut, which finds the frames through it.
  FCurrentFiles.InsertObject(0, AFileName, new TSFCheckedReport(AFileName, AInfo, frame));
  frame->setVisible(true);
  // Gives the frame its panel and geometry before Prepare; the call after Prepare applies marks
  // and geometry once more.
  LayOut();
  frame->Prepare(AFileName, AInfo);
  LayOut();
  const int needed = FCurrentFiles.Count() * FrameHeight() + lblInfo->height() + kWindowExtraHeight;
  // Grows the window when needed but leaves a taller one as it is.
  if (height() < needed) resize(width(), needed);
}

void TfmBadSectors::LayOut() {
  const int count = FCurrentFiles.Count();
  // With no files left the path is null, which blanks the position column.
  FListModel->SetCurrentPath(count > 0 ? FCurrentFiles.Get(0) : QString());
  if (count == 0) return;
  // The flag is true when this is the sole frame; with a second one present it is false for all of
  // them.
  CurrentFrame(0)->MarkAsActive(count == 1);
  for (int i = 1; i < count; ++i) CurrentFrame(i)->MarkAsInActive(false);
  const int frameHeight = FrameHeight();
  FUpperPanelHeight = frameHeight + kPanelBorder;
  // For three files with frames 100 high, the upper panel gets 100 and the lower 299, with the
  // previous frames at 0 and 100 inside it.
  FLowerPanelHeight = count * frameHeight + kPanelBorder - 1;
  for (int i = 0; i < count; ++i) {
    TFrBadSectorsInFile* frame = CurrentFrame(i);
    QWidget* panel = i == 0 ? pnlCurrentFile : pnlPreviousFiles;
    // A swap in BringToFront moves frames between the panels. Qt hides a widget when its parent
    // changes, so it has to be shown again.
    if (frame->parentWidget() != panel) {
      frame->setParent(panel);
      frame->setVisible(true);
    }
  }
  PlacePanels();
}

// Runs after each LayOut with files and on each resize of the page. Frame positions count from
// their own panel: entries 0 and 1 both sit at 0, and entry 2 one frame height down.
void TfmBadSectors::PlacePanels() {
  const int width = tsCurrentFile->width();
  pnlCurrentFile->setGeometry(0, 0, width, FUpperPanelHeight);
  pnlPreviousFiles->setGeometry(0, FUpperPanelHeight, width, std::max(0, FLowerPanelHeight));
  for (int i = 0; i < FCurrentFiles.Count(); ++i) {
    TFrBadSectorsInFile* frame = CurrentFrame(i);
    frame->setGeometry(0, i == 0 ? 0 : (i - 1) * frame->height(), width, frame->height());
  }
}

// A name without a frame skips the block, but the table and layout are still brought up to date,
// as the list may have changed.
void TfmBadSectors::DeleteFileByName(const QString& AFileName) {
  const int k = FCurrentFiles.IndexOf(AFileName);
  if (k >= 0) {
    TFrBadSectorsInFile* frame = CurrentFrame(k);
    frame->MarkAsInActive(FCurrentFiles.Count() == 1);
    // Read now, since the frame is gone by the time the window is resized.
    const int frameHeight = frame->height();
    FCurrentFiles.Delete(k);
    // The entry has to leave the list before LayOut, which would otherwise reach the deleted
    // frame.
    delete frame;
    if (FCurrentFiles.Count() < 4) resize(width(), FCurrentFiles.Count() * frameHeight + kWindowExtraHeight);
  }
  SyncListCount();
  LayOut();
}

void TfmBadSectors::SyncListCount() {
  FListModel->SyncCount();
}

// Drops rows the list no longer has, which can happen before SyncCount runs. Sorting makes the
// callers work from top to bottom, whatever order the rows were selected in.
QList<int> TfmBadSectors::SelectedRows() const {
  QList<int> rows;
  for (const QModelIndex& index : lvAllFiles->selectionModel()->selectedRows())
    if (index.row() < FAllFiles.Count()) rows.append(index.row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Applies one change to the record of each selected file, skipping files without a record. A
// writer lives for one row only, so no two records are held at once. The change is a plain
// function pointer, so the lambdas passed in cannot capture anything.
void TfmBadSectors::ChangeSelectedRecords(void (*AChange)(TSFCopyInfo&)) {
  for (int row : SelectedRows()) {
    TThreadSafeSFCopyInfo* info = FAllFiles.Item(row).Report();
    if (info == nullptr) continue;
    TSFCopyInfoWriter record(*info);
    AChange(*record);
  }
}

void TfmBadSectors::ReadLaterSelected() {
  ChangeSelectedRecords([](TSFCopyInfo& ARecord) { ARecord.SetTryLater(true); });
}

void TfmBadSectors::DoNotRecoverSelected() {
  ChangeSelectedRecords([](TSFCopyInfo& ARecord) { ARecord.SetSkipFile(true); });
}

// Deletes nothing itself: it marks the record as skipped and asks for the target's deletion, with
// the three values set through the same writer.
void TfmBadSectors::DeleteSelected() {
  ChangeSelectedRecords([](TSFCopyInfo& ARecord) {
    ARecord.SetSkipFile(true);
    ARecord.SetInstruction(sfiSkip);
    ARecord.SetDeleteTarget(true);
  });
}

void TfmBadSectors::ExploreSelected() {
  QStringList folders;
  for (int row : SelectedRows()) {
    QString folder = FAllFiles.Item(row).FileDir();
    if (folder.isEmpty()) folder = QStringLiteral("/");  // a file at the root
    // Each folder opens once: rows in /a, /b and /a open /a, then /b.
    if (!folders.contains(folder)) folders.append(folder);
  }
  for (const QString& folder : folders) FShellOpener->Explore(folder);
}

// The caller owns the window, yet AOwner is its Qt parent and would delete it too, so the view has
// to be destroyed before AOwner. AList must outlive the view.
std::unique_ptr<ISFBadSectorsView> SFCreateBadSectorsView(TSFBadFilesList& AList, QWidget* AOwner) {
  return std::make_unique<TfmBadSectors>(AList, AOwner);
}
