/*
 * Shows the outcome of a copy job on three pages and lets the user delete, explore or repeat the
 * selected files. Load splits the job's list into one list per page; each page's model reads its
 * list by reference and is told the new row count afterwards. A row's texts are built on demand
 * from its line and the record attached to it. The links act on the current page: they collect the
 * selected lines and take the target or source path from each. The delete dialog comes from a
 * replaceable factory, with a plain one built in.
 */
#include "copyengine/ui/CopyResultDetailsFM.h"

#include "copyengine/ui/FormParts.h"

#include "copyengine/job/CopyResult.h"
#include "copyengine/job/CopySources.h"
#include "foundation/forms/FormTranslator.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/TextLookup.h"
#include "foundation/rtl/Trace.h"
#include "foundation/system/FileTools.h"
#include "foundation/text/SteadfileCommon.h"

#include <QAbstractTableModel>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace {

// Without a slash the search gives -1 and the whole text is returned; "/data/b.txt" gives "b.txt".
QString FileNameOf(const QString& APath) {
  return APath.mid(APath.lastIndexOf(QLatin1Char('/')) + 1);
}

// Keeps the root apart, as cutting at the slash would leave nothing: "/b.txt" gives "/",
// "/data/b.txt" gives "/data", and a bare name gives an empty string.
QString FolderOf(const QString& APath) {
  const qsizetype slash = APath.lastIndexOf(QLatin1Char('/'));
  if (slash < 0) return QString();
  return slash == 0 ? QStringLiteral("/") : APath.left(slash);
}

// Follows links, so a link whose target is gone counts as missing. Folders don't count as files.
bool FileExists(const QString& APath) {
  struct stat st;
  return ::stat(PathCodec::Encode(APath).constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// A plain stand-in for the program's delete dialog.
class TfmPlainDeleteFiles : public QDialog, public ISFDeleteFilesDialog {
 public:
  explicit TfmPlainDeleteFiles(QWidget* AOwner) : QDialog(AOwner) {
    setObjectName(QStringLiteral("fmDeleteFilesAndFolders"));
    setWindowTitle(TranslateText(QStringLiteral("UDeleteFilesFM_Caption"), QStringLiteral("Delete files")));
    auto* root = new QVBoxLayout(this);
    FItems = new QListWidget(this);
    FItems->setObjectName(QStringLiteral("lvItems"));
    root->addWidget(FItems);
    auto* bar = new QHBoxLayout;
    bar->addStretch();
    auto* btnDelete = new QPushButton(
        TranslateText(QStringLiteral("UDeleteFilesFM_Delete"), QStringLiteral("&Delete")), this);
    auto* btnCancel = new QPushButton(
        TranslateText(QStringLiteral("UDeleteFilesFM_Cancel"), QStringLiteral("&Cancel")), this);
    bar->addWidget(btnDelete);
    bar->addWidget(btnCancel);
    root->addLayout(bar);
    // The files are deleted before the dialog closes, so ShowModal returns after the work is done.
    connect(btnDelete, &QPushButton::clicked, this, [this] {
      DeleteChecked();
      accept();
    });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  }

  void AddItem(const QString& AFullPath) override {
    auto* item = new QListWidgetItem(FileNameOf(AFullPath) + QStringLiteral("  (") + FolderOf(AFullPath) +
                                     QLatin1Char(')'));
    // The full path travels with the item, because the visible text is put together for reading
    // and could not be split reliably.
    item->setData(Qt::UserRole, AFullPath);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    // Each file starts checked, so pressing Delete at once removes the whole selection.
    item->setCheckState(Qt::Checked);
    FItems->addItem(item);
  }

  int ShowModal() override { return exec(); }

 private:
  void DeleteChecked() {
    for (int i = 0; i < FItems->count(); ++i) {
      QListWidgetItem* item = FItems->item(i);
      if (item->checkState() != Qt::Checked) continue;
      const QString path = item->data(Qt::UserRole).toString();
      // A file that cannot be deleted is only traced, and the loop goes on with the rest.
      if (!SFDeleteFileNoFollow(path)) TraceLine(QStringLiteral("Cannot delete ") + path);
    }
  }

  QListWidget* FItems;
};

// Holds an empty factory until one is set; the report window then falls back to the plain dialog.
TSFDeleteFilesDialogFactory& DeleteFilesDialogFactory() {
  static TSFDeleteFilesDialogFactory factory;
  return factory;
}

}  // namespace

std::unique_ptr<ISFDeleteFilesDialog> SFCreateDeleteFilesDialog(QWidget* AOwner) {
  return std::make_unique<TfmPlainDeleteFiles>(AOwner);
}

// Works for report windows made afterwards, since each one copies the factory when it is
// constructed.
void SFSetDeleteFilesDialogFactory(TSFDeleteFilesDialogFactory AFactory) {
  DeleteFilesDialogFactory() = std::move(AFactory);
}

bool SFDeleteFileNoFollow(const QString& APath) {
  const QByteArray native = PathCodec::Encode(APath);
  struct stat st;
  // lstat looks at the link itself, so a link to a folder passes this test and is removed, while a
  // real folder is refused.
  if (::lstat(native.constData(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  // unlink removes a link itself, never its target.
  return ::unlink(native.constData()) == 0;
}

// ---------------------------------------------------------------------------

// One page's rows, drawn on demand from its list: sizes are read when a row is drawn.
class TSFReportListModel : public QAbstractTableModel {
 public:
  // Keeps a reference to the form's list, not a copy. The row count is held separately, so whoever
  // changes the list must call SetItemCount.
  TSFReportListModel(int APage, const TStringList& AList, QObject* AParent)
      : QAbstractTableModel(AParent), FPage(APage), FList(AList) {}

  // The reset makes attached views forget their selection and ask for the rows again.
  void SetItemCount(int ACount) {
    beginResetModel();
    FCount = ACount;
    endResetModel();
  }

  void SetColumns(const QStringList& AColumns) {
    beginResetModel();
    FColumns = AColumns;
    endResetModel();
  }

  // Asks for a redraw without a reset, so the selection survives while the file sizes are read
  // anew. An empty model has no valid corner cells to report.
  void RowsChanged() {
    if (FCount > 0) emit dataChanged(index(0, 0), index(FCount - 1, int(FColumns.size()) - 1));
  }

  int rowCount(const QModelIndex& AParent) const override { return AParent.isValid() ? 0 : FCount; }
  int columnCount(const QModelIndex& AParent) const override {
    return AParent.isValid() ? 0 : int(FColumns.size());
  }

  QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole) const override {
    if (AOrientation == Qt::Horizontal && ARole == Qt::DisplayRole && ASection >= 0 &&
        ASection < FColumns.size())
      return FColumns.at(ASection);
    return QAbstractTableModel::headerData(ASection, AOrientation, ARole);
  }

  QVariant data(const QModelIndex& AIndex, int ARole) const override {
    // The row is checked against the list as well as the model's count, because Load changes the
    // lists before it renews the counts.
    if (ARole != Qt::DisplayRole || !AIndex.isValid() || AIndex.row() >= FList.Count()) return {};
    const QStringList texts = RowTexts(AIndex.row());
    return AIndex.column() < texts.size() ? QVariant(texts.at(AIndex.column())) : QVariant();
  }

  // The order of the texts must match the columns set in AfterTranslation. An entry without a
  // record gives a shorter row, and data leaves the remaining cells empty.
  QStringList RowTexts(int ARow) const {
    const QString target = SFEntryTarget(FList[ARow]);
    QStringList texts{FileNameOf(target), FolderOf(target)};
    auto* record = dynamic_cast<TThreadSafeSFCopyInfo*>(FList.Objects(ARow));
    switch (FPage) {
      case TfmCopyResultDetails::kPageCopiedFully:
        texts << SizeToText(GetFileSizeByPath(target));
        break;
      case TfmCopyResultDetails::kPageCopiedPartially: {
        // The size is that of the target on disk now, not a figure from the record.
        texts << SizeToText(GetFileSizeByPath(target));
        if (record) {
          TSFCopyInfoReader info(*record);
          // Damaged means both kinds of loss together: 4096 bytes that can be recovered and 1024
          // broken ones show as 5120. The reader keeps the record locked while both figures and
          // the error are taken.
          texts << SizeToText(info->RecoverSize() + info->BrokenSize()) << info->ErrorMessage();
        }
        break;
      }
      case TfmCopyResultDetails::kPageNotCopied:
        if (record) {
          TSFCopyInfoReader info(*record);
          texts << SFNotCopiedReason(*info) << info->ErrorMessage();
        }
        break;
    }
    return texts;
  }

 private:
  int FPage;
  const TStringList& FList;
  int FCount = 0;
  QStringList FColumns;
};

// The factory set at this moment is used for the window's whole life.
TfmCopyResultDetails::TfmCopyResultDetails(QWidget* AOwner)
    : QDialog(AOwner),
      FDeleteFactory(DeleteFilesDialogFactory() ? DeleteFilesDialogFactory()
                                                : TSFDeleteFilesDialogFactory(&SFCreateDeleteFilesDialog)),
      FShellOpener(SFCreateDesktopShellOpener()) {
  setObjectName(QStringLiteral("fmReportDetails"));
  setWindowTitle(QStringLiteral("Copy result details - Steadfile"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  resize(700, 400);

  auto* root = new QVBoxLayout(this);
  PageControl = new QTabWidget(this);
  PageControl->setObjectName(QStringLiteral("PageControl"));
  root->addWidget(PageControl, 1);

  const char* pageNames[3] = {"tsSuccessfullyCopied", "tsPartiallyCopied", "tsNotCopied"};
  const char* viewNames[3] = {"lvSuccessfullyCopied", "lvPartiallyCopied", "lvNotCopied"};
  const QString captions[3] = {QStringLiteral("List of successfully copied  files"),
                               QStringLiteral("List of partially copied files"),
                               QStringLiteral("List of files which are not copied")};
  // One index serves the tabs, the names, the views, the models and PageList, so a new or moved
  // page must change in all of them and in the page constants.
  for (int i = 0; i < 3; ++i) {
    auto* page = new QWidget;
    page->setObjectName(QString::fromLatin1(pageNames[i]));
    auto* layout = new QVBoxLayout(page);
    auto* view = new QTableView(page);
    view->setObjectName(QString::fromLatin1(viewNames[i]));
    view->setShowGrid(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->verticalHeader()->hide();
    view->horizontalHeader()->setStretchLastSection(true);
    FModels[i] = new TSFReportListModel(i, PageList(i), this);
    view->setModel(FModels[i]);
    layout->addWidget(view);
    FViews[i] = view;
    PageControl->addTab(page, captions[i]);
  }

  auto* bar = new QHBoxLayout;
  lnkDelete = SFNewLink(this, "lnkDelete", QStringLiteral("&Delete file"));
  lnkExplore = SFNewLink(this, "lnkExplore", QStringLiteral("&Explore file containing folder"));
  lnkRepeat = SFNewLink(this, "lnkRepeat", QStringLiteral("&Repeat copy action for selected files"));
  lnkRepeat->setToolTip(QStringLiteral("Close the Report and repeat copy action for selected files"));
  bar->addWidget(lnkDelete);
  bar->addWidget(lnkExplore);
  bar->addStretch();
  bar->addWidget(lnkRepeat);
  root->addLayout(bar);

  connect(lnkDelete, &QPushButton::clicked, this, [this] { DeleteClick(); });
  connect(lnkExplore, &QPushButton::clicked, this, [this] { ExploreClick(); });
  connect(lnkRepeat, &QPushButton::clicked, this, [this] { RepeatClick(); });

  InstallFormTranslator();
  // Must come after the pages are built, since the translation can call AfterTranslation, which
  // writes to all three models.
  LocaleData()->TranslateComponent(QString::fromLatin1(kTranslationID), this);
  // A language without this form calls no hook; the columns still need their texts.
  if (FModels[0]->columnCount({}) == 0) AfterTranslation();
}

TfmCopyResultDetails::~TfmCopyResultDetails() = default;

// Sets the columns in the order in which RowTexts delivers the cells; a column added or moved here
// must be changed there too. The row counts are renewed at the end, as the column change resets
// the models.
void TfmCopyResultDetails::AfterTranslation() {
  const QString fileName =
      TranslateText(QStringLiteral("UReportDetailsFM_ColumnFileName"), QStringLiteral("Filename"));
  const QString fileDir =
      TranslateText(QStringLiteral("UReportDetailsFM_ColumnFileDir"), QStringLiteral("Folder"));
  const QString fileSize =
      TranslateText(QStringLiteral("UReportDetailsFM_ColumnFileSize"), QStringLiteral("Filesize"));
  const QString damaged =
      TranslateText(QStringLiteral("UReportDetailsFM_ColumnDamaged"), QStringLiteral("Damaged"));
  const QString error =
      TranslateText(QStringLiteral("UReportDetailsFM_ColumnError"), QStringLiteral("Error"));
  const QString reason =
      TranslateText(QStringLiteral("UReportDetailsFM_ColumnReason"), QStringLiteral("Reason"));
  FModels[kPageCopiedFully]->SetColumns({fileName, fileDir, fileSize});
  FModels[kPageCopiedPartially]->SetColumns({fileName, fileDir, fileSize, damaged, error});
  FModels[kPageNotCopied]->SetColumns({fileName, fileDir, reason, error});
  UpdateItemCounts();
}

const TStringList& TfmCopyResultDetails::PageList(int APageIndex) const {
  switch (APageIndex) {
    case kPageCopiedFully:
      return FSuccessfullyCopiedList;
    case kPageCopiedPartially:
      return FPartiallyCopiedList;
    // Any other index gives the list of files not copied, so FileList checks the range before it
    // asks.
    default:
      return FNotCopiedList;
  }
}

QTableView* TfmCopyResultDetails::PageView(int APageIndex) const {
  return APageIndex >= 0 && APageIndex < 3 ? FViews[APageIndex] : nullptr;
}

// Gives null when no tab is current, because the index is then -1; SelectedLines relies on this.
QTableView* TfmCopyResultDetails::CurrentListView() const {
  return PageView(PageControl->currentIndex());
}

const TStringList* TfmCopyResultDetails::FileList() const {
  const int page = PageControl->currentIndex();
  return page >= 0 && page < 3 ? &PageList(page) : nullptr;
}

void TfmCopyResultDetails::UpdateItemCounts() {
  for (int i = 0; i < 3; ++i) FModels[i]->SetItemCount(PageList(i).Count());
}

void TfmCopyResultDetails::Load(const TStringList& ASource) {
  // Emptied first, so a second Load replaces the earlier result and does not add to it.
  FNotCopiedList.Clear();
  FPartiallyCopiedList.Clear();
  FSuccessfullyCopiedList.Clear();
  // The destructor renews the counts on leaving Load, even when the split throws, so no model goes
  // on announcing rows its list has lost.
  struct TCounts {
    TfmCopyResultDetails* F;
    ~TCounts() { F->UpdateItemCounts(); }
  } counts{this};
  SFSplitByOutcome(ASource, FSuccessfullyCopiedList, FPartiallyCopiedList, FNotCopiedList);
}

void TfmCopyResultDetails::SelectPage(int APageIndex) {
  PageControl->setCurrentIndex(APageIndex);
}

QStringList TfmCopyResultDetails::SelectedLines() const {
  QStringList lines;
  QTableView* view = CurrentListView();
  const TStringList* list = FileList();
  if (!view || !list) return lines;
  QModelIndexList rows = view->selectionModel()->selectedRows();
  // Qt promises no order for the selected rows; sorting gives the lines in the order shown on the
  // page. The lines are copied out, so later changes of the list don't affect the caller.
  std::sort(rows.begin(), rows.end(),
            [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  for (const QModelIndex& row : rows)
    if (row.row() < list->Count()) lines.append((*list)[row.row()]);
  return lines;
}

// Offers only targets that still exist as files. The lists are left alone, so the row of a deleted
// file stays in the report and only its size is read again.
void TfmCopyResultDetails::DeleteClick() {
  const QStringList lines = SelectedLines();
  std::unique_ptr<ISFDeleteFilesDialog> dialog = FDeleteFactory(this);
  for (const QString& line : lines) {
    const QString target = SFEntryTarget(line);
    if (FileExists(target)) dialog->AddItem(target);
  }
  if (!lines.isEmpty()) dialog->ShowModal();
  dialog.reset();
  // The sizes shown are read when drawn.
  for (TSFReportListModel* model : FModels) model->RowsChanged();
}

void TfmCopyResultDetails::ExploreClick() {
  QStringList folders;
  for (const QString& line : SelectedLines()) {
    const QString folder = FolderOf(SFEntryTarget(line));
    // Each folder opens once, in the order first met: files in /a, /b and /a open /a and then /b.
    if (!folders.contains(folder)) folders.append(folder);
  }
  if (!FShellOpener) return;
  for (const QString& folder : folders) FShellOpener->Explore(folder);
}

void TfmCopyResultDetails::RepeatClick() {
  // Takes the source paths, not the targets, as the copy is to start again from them.
  for (const QString& line : SelectedLines()) FFilesToCopyAgain.Add(SFEntrySource(line));
  // With nothing selected the window stays open; otherwise it closes with the retry result, and
  // the collected paths remain in FFilesToCopyAgain.
  if (FFilesToCopyAgain.Count() > 0) done(kSFModalResultRetry);
}
