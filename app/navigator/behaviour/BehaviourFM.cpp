/*
 * Edits the copy engine's behaviour settings in a tabbed dialog, with one row widget for each
 * special path. ShowModal copies the settings into the controls, runs the dialog and copies them
 * back only after OK, so the controls and rows are the sole working copy in between. Rows live in
 * a layout that doubles as their list: loading fills it, the link under it adds to it, a row's own
 * link takes the row out, and saving walks it in order. A row knows the dialog only as a host to
 * tell when it has gone.
 */
#include "app/navigator/behaviour/BehaviourFM.h"

#include "app/settings/LocalFiles.h"
#include "copyengine/settings/SFBehaviour.h"
#include "copyengine/settings/SFSettings.h"
#include "copyengine/ui/FormParts.h"
#include "foundation/forms/FormTranslator.h"
#include "foundation/rtl/TextLookup.h"
#include "foundation/rtl/Trace.h"
#include "vfs/picker/FSBrowseForFolderFM.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QUuid>
#include <QVBoxLayout>

namespace {

// Id128 leaves out braces and hyphens, so the result is 32 hexadecimal digits that can be joined
// to an object name.
QString NewGuidDigits() {
  return QUuid::createUuid().toString(QUuid::Id128).toUpper();
}

// The range is set before a value arrives, and the spin box pulls later values into it: with a
// range of 1 to 1000000, setValue(0) gives 1. A stored setting outside its limits therefore shows
// as the nearest limit, and OK writes that limit back.
QSpinBox* NewSpin(QWidget* AParent, const char* AName, int AMin, int AMax) {
  auto* spin = new QSpinBox(AParent);
  spin->setObjectName(QLatin1String(AName));
  spin->setRange(AMin, AMax);
  spin->setSingleStep(1);
  return spin;
}

QCheckBox* NewCheck(QWidget* AParent, const char* AName, const QString& AText) {
  auto* check = new QCheckBox(AText, AParent);
  check->setObjectName(QLatin1String(AName));
  return check;
}

// Wrapping lets the long hint texts break into lines instead of forcing the dialog to their full
// width.
QLabel* NewWrappedLabel(QWidget* AParent, const char* AName, const QString& AText) {
  QLabel* label = SFNewLabel(AParent, AName, AText);
  label->setWordWrap(true);
  return label;
}

// One tab holding one titled group; the group's layout is returned for the controls.
QVBoxLayout* AddPage(QTabWidget* APages, const char* ATabName, const QString& ATabCaption, const char* AGroupName,
                     const QString& AGroupCaption) {
  auto* page = new QWidget(APages);
  page->setObjectName(QLatin1String(ATabName));
  auto* pageLayout = new QVBoxLayout(page);
  auto* group = new QGroupBox(AGroupCaption, page);
  group->setObjectName(QLatin1String(AGroupName));
  pageLayout->addWidget(group);
  APages->addTab(page, ATabCaption);
  return new QVBoxLayout(group);
}

// The folder picker the dialog installs at construction and hands to its rows.
bool DefaultChooseFolder(QWidget* AOwner, const QString& ACaption, QString& APath) {
  return TfmFSBrowseForFolder::DoBrowse(AOwner, ACaption, APath, true);
}

// A '&' in a path is a character, not a mnemonic.
QString ButtonText(const QString& AText) {
  // Works on a copy, since replace changes the string in place. "C:\R&D" becomes "C:\R&&D", which
  // the button draws with a single ampersand.
  return QString(AText).replace(QLatin1Char('&'), QLatin1String("&&"));
}

}  // namespace

// ---------------------------------------------------------------- special-path row

TFrBehaviourSpecialPath::TFrBehaviourSpecialPath(QWidget* AParent, ISpecialPathsHost* AHost,
                                                 TSFChooseFolder AChooseFolder)
    : QFrame(AParent), FHost(AHost), FChooseFolder(std::move(AChooseFolder)) {
  // A base name only; AddSpecialPath appends a unique suffix so that rows can be told apart.
  setObjectName(QStringLiteral("FrBehaviourSpecialPath"));
  setFrameShape(QFrame::StyledPanel);
  setMinimumHeight(78);
  auto* root = new QVBoxLayout(this);
  LabelCurrentPath = SFNewLink(this, "LabelCurrentPath", QStringLiteral("Path"), QStringLiteral("Click to modify"));
  root->addWidget(LabelCurrentPath);
  auto* row = new QHBoxLayout;
  cbFlushCache = NewCheck(this, "cbFlushCache", QStringLiteral("Do safe &write"));
  cbLimitSpeed = NewCheck(this, "cbLimitSpeed", QStringLiteral("&Limit maximum speed"));
  dseMaximumSpeed = NewSpin(this, "dseMaximumSpeed", 1, 1000000);
  // A fresh row starts at 16; for a stored path LoadFrom replaces it.
  dseMaximumSpeed->setValue(16);
  LabelMaximumSpeed = SFNewLabel(this, "LabelMaximumSpeed", QStringLiteral("KBytes / second"));
  LabelPathDelete = SFNewLink(this, "LabelPathDelete", QStringLiteral("&Delete"));
  row->addWidget(cbFlushCache);
  row->addWidget(cbLimitSpeed);
  row->addWidget(dseMaximumSpeed);
  row->addWidget(LabelMaximumSpeed);
  row->addStretch();
  row->addWidget(LabelPathDelete);
  root->addLayout(row);
  connect(LabelCurrentPath, &QPushButton::clicked, this, [this] { ChoosePath(); });
  connect(LabelPathDelete, &QPushButton::clicked, this, [this] { PostDelete(); });
  // Comes after the controls have been made, so that their captions are there to translate.
  TranslateForm(this);
}

// Once SetPath has run, the stored text is returned untouched. Before that the label's text stands
// in, with each doubled ampersand turned back into one.
QString TFrBehaviourSpecialPath::Path() const {
  if (FPathSet) return FPath;
  return QString(LabelCurrentPath->text()).replace(QLatin1String("&&"), QLatin1String("&"));
}

// The raw path is kept apart from the label, so the doubled ampersands needed for display do not
// reach the settings.
void TFrBehaviourSpecialPath::SetPath(const QString& APath) {
  FPath = APath;
  FPathSet = true;
  LabelCurrentPath->setText(ButtonText(APath));
}

// The speed is loaded even when the limit is off, so the number is there if the user ticks the
// box. The spin box holds it to 1 to 1000000.
void TFrBehaviourSpecialPath::LoadFrom(const IEditingSpecialPathInfoPtr& AInfo) {
  SetPath(AInfo->GetPath());
  cbFlushCache->setChecked(AInfo->GetFlushCacheOnEachWrite());
  cbLimitSpeed->setChecked(AInfo->GetLimitMaximumSpeed());
  dseMaximumSpeed->setValue(AInfo->GetMaximumSpeedKBytes());
}

// Fills a new info object from the controls instead of changing the one the row was loaded from,
// so building it has no effect on the settings by itself. The speed goes in whether or not the
// limit is ticked.
IEditingSpecialPathInfoPtr TFrBehaviourSpecialPath::BuildInfo() const {
  IEditingSpecialPathInfoPtr info = TSFBehaviour::CreateEmptyEditingInfo();
  info->SetPath(Path());
  info->SetFlushCacheOnEachWrite(cbFlushCache->isChecked());
  info->SetLimitMaximumSpeed(cbLimitSpeed->isChecked());
  info->SetMaximumSpeedKBytes(dseMaximumSpeed->value());
  return info;
}

void TFrBehaviourSpecialPath::ChoosePath() {
  TraceLine(QStringLiteral("TFrBehaviourSpecialPath.ChoosePath"));
  // Calling an empty std::function would throw, so a row without a picker ignores the click.
  if (!FChooseFolder) return;
  // The picker works on a local copy: the row changes only when it reports true, and a cancelled
  // choice leaves the path as it was.
  QString path = Path();
  if (FChooseFolder(this,
                    TranslateText(QStringLiteral("USFBehaviourSpecialPathFrame_SpecialPathSelect"),
                                  QStringLiteral("Please, select special path")),
                    path))
    SetPath(path);
}

// The row itself is the context of the queued call, so Qt drops the call if the row is destroyed
// first, for example by a reload of the list.
void TFrBehaviourSpecialPath::PostDelete() {
  // Removed from the event loop: the click that asks for it is still running in the row.
  QMetaObject::invokeMethod(
      this,
      [this] {
        ISpecialPathsHost* host = FHost;
        // Losing its parent takes the row out of the layout at once, so SpecialPathRows no longer
        // finds it and a save leaves it out, although the object lives until deleteLater takes
        // effect. The host is told last, when the layout has already shrunk.
        setParent(nullptr);
        deleteLater();
        if (host) host->RealignSpecialPaths();
      },
      Qt::QueuedConnection);
}

// ---------------------------------------------------------------- dialog

TfmSFBehaviour::TfmSFBehaviour(QWidget* AOwner) : QDialog(AOwner), FChooseFolder(&DefaultChooseFolder) {
  // The constructor only builds controls with placeholder values. The settings arrive through
  // LoadValues, which ShowModal calls, so calling exec directly would show these placeholders.
  setObjectName(QStringLiteral("fmSFBehaviour"));
  setWindowTitle(QStringLiteral("Steadfile behaviour"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  resize(554, 344);
  auto* root = new QVBoxLayout(this);
  auto* group = new QGroupBox(QStringLiteral("Application behaviour"), this);
  group->setObjectName(QStringLiteral("gbBehaviour"));
  root->addWidget(group, 1);
  auto* groupLayout = new QVBoxLayout(group);
  ItemsPageControl = new QTabWidget(group);
  ItemsPageControl->setObjectName(QStringLiteral("ItemsPageControl"));
  groupLayout->addWidget(ItemsPageControl);

  // The variable page is reused: each AddPage call points it at the next tab's group, and the
  // controls below go there. They are created with the dialog as parent, but addWidget moves them
  // under the group box.
  QVBoxLayout* page = AddPage(ItemsPageControl, "tsAutorun", QStringLiteral("Autorun"), "gbAutoRun",
                              QStringLiteral("AutoRun"));
  cbDisableAutoRun = NewCheck(this, "cbDisableAutoRun",
                              QStringLiteral("Disable CD AutoRun option when Steadfile main dialog is active."));
  page->addWidget(cbDisableAutoRun);
  page->addWidget(NewWrappedLabel(this, "LabelAutoRunHint",
                                  QStringLiteral("* You can manually suppress AutoRun by holding down the left "
                                                 "SHIFT key when you insert the CD-ROM.")));
  // The closing stretch takes the spare height, which keeps the controls together at the top of
  // the tab.
  page->addStretch();

  page = AddPage(ItemsPageControl, "tsBadSectors", QStringLiteral("Bad sectors"), "gbBadSectors",
                 QStringLiteral("Bad sectors"));
  page->addWidget(NewWrappedLabel(this, "LabelAttemptCount",
                                  QStringLiteral("How many attempts Steadfile should make before marking bad "
                                                 "sector as completely unreadable.")));
  dseAttemptCount = NewSpin(this, "dseAttemptCount", kMinAttemptCount, kMaxAttemptCount);
  page->addWidget(dseAttemptCount);
  page->addStretch();

  page = AddPage(ItemsPageControl, "tsNetworkFailures", QStringLiteral("&Network failures"), "gbNetworkFailures",
                 QStringLiteral("Network failures"));
  page->addWidget(NewWrappedLabel(this, "LabelNetworkFailureWaitSeconds",
                                  QStringLiteral("How many seconds Steadfile should wait after network failure to "
                                                 "continue copy operation.")));
  dseNetworkFailureWaitSeconds =
      NewSpin(this, "dseNetworkFailureWaitSeconds", kMinNetworkFailureWaitSeconds, kMaxNetworkFailureWaitSeconds);
  page->addWidget(dseNetworkFailureWaitSeconds);
  cbDoNotSkipUnaccesibleFiles =
      NewCheck(this, "cbDoNotSkipUnaccesibleFiles", QStringLiteral("Do not skip unaccessible files."));
  page->addWidget(cbDoNotSkipUnaccesibleFiles);
  page->addWidget(NewWrappedLabel(
      this, "LabelDoNotSkipHint",
      QStringLiteral("* If Steadfile can't access file completely, then it skips file automatically.  Enabling "
                     "this option will instruct Steadfile not to skip such files automatically. User will still "
                     "have option to skip them manually.")));
  page->addStretch();

  page = AddPage(ItemsPageControl, "tsFileReadBlockSize", QStringLiteral("File read block size"),
                 "gbFileReadBlockSize", QStringLiteral("File read block size"));
  page->addWidget(NewWrappedLabel(this, "LabelBlockToReadKB",
                                  QStringLiteral("How many kilobytes of the file Steadfile should read in one block "
                                                 "when reading file for the first time.")));
  dseBlockToReadKB = NewSpin(this, "dseBlockToReadKB", kMinBlockToReadKB, kMaxBlockToReadKB);
  page->addWidget(dseBlockToReadKB);
  page->addWidget(NewWrappedLabel(
      this, "LabelBlockToReadHint",
      QStringLiteral("* When Steadfile will contact bad data for the first time it skips entire big block of data. "
                     "But in the sequental read attempts Steadfile will try to access each kilobyte of damaged "
                     "data.")));
  page->addStretch();

  page = AddPage(ItemsPageControl, "tsDeletionOptions", QStringLiteral("Deletion options"), "gbDeletionOptions",
                 QStringLiteral("Bad sectors"));
  cbPurgeEndOfFiles = NewCheck(this, "cbPurgeEndOfFiles", QStringLiteral("Wipe data after end of the file"));
  page->addWidget(cbPurgeEndOfFiles);
  cbPurgeFileNames = NewCheck(this, "cbPurgeFileNames", QStringLiteral("Wipe file and folder names"));
  page->addWidget(cbPurgeFileNames);
  page->addWidget(NewWrappedLabel(this, "LabelPurgeOnces",
                                  QStringLiteral("How many overwrites of the data should be made.")));
  dsePurgeOnces = NewSpin(this, "dsePurgeOnces", kMinWipeCount, kMaxWipeCount);
  page->addWidget(dsePurgeOnces);
  page->addWidget(NewWrappedLabel(
      this, "LabelPurgeHint",
      QStringLiteral("* When Windows deletes file it only marks file record as deleted, actually deleted data "
                     "still present on the disk. If you want to remove private data from the disk, you should use "
                     "wipe data option.")));
  page->addStretch();

  page = AddPage(ItemsPageControl, "tsSpecialPaths", QStringLiteral("Special paths"), "gbSpecialPaths",
                 QStringLiteral("Paths with special behaviour:"));
  ScrollBoxSpecialPaths = new QScrollArea(this);
  ScrollBoxSpecialPaths->setObjectName(QStringLiteral("ScrollBoxSpecialPaths"));
  // Lets the scroll area resize the box along with its layout; otherwise the box would keep its
  // first size and added rows would get no room of their own.
  ScrollBoxSpecialPaths->setWidgetResizable(true);
  FSpecialPathsBox = new QWidget(ScrollBoxSpecialPaths);
  FSpecialPathsBox->setObjectName(QStringLiteral("SpecialPathsBox"));
  FSpecialPathsLayout = new QVBoxLayout(FSpecialPathsBox);
  // The stretch must be in place before the first row, because AddSpecialPath inserts just before
  // the last item and SpecialPathRows relies on skipping it.
  FSpecialPathsLayout->addStretch();
  ScrollBoxSpecialPaths->setWidget(FSpecialPathsBox);
  page->addWidget(ScrollBoxSpecialPaths, 1);
  LabelPathNew = SFNewLink(this, "LabelPathNew", QStringLiteral("&Add special path"));
  page->addWidget(LabelPathNew, 0, Qt::AlignLeft);
  connect(LabelPathNew, &QPushButton::clicked, this, [this] { AddSpecialPath(); });

  page = AddPage(ItemsPageControl, "tsPrefetch", QStringLiteral("Copy optimization"), "gbPrefetch",
                 QStringLiteral("Copy optimization"));
  cbPrefetch = NewCheck(this, "cbPrefetch", QStringLiteral("Use copy optimization techniques"));
  cbPrefetch->setChecked(true);
  page->addWidget(cbPrefetch);
  page->addWidget(NewWrappedLabel(
      this, "LabelPrefetchHint",
      QStringLiteral("* Steadfile use two optimization techniques: \"Read before copy\" which is good for copy "
                     "files between folders in the one disk volume and \"asynchronous read\" which is good for "
                     "copy files between different volumes.  When copy error occur then Steadfile stops "
                     "optimization automatically.")));
  page->addStretch();

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  sbOk = new QPushButton(QStringLiteral("&OK"), this);
  sbOk->setObjectName(QStringLiteral("sbOk"));
  // Makes Enter act as OK.
  sbOk->setDefault(true);
  sbCancel = new QPushButton(QStringLiteral("&Cancel"), this);
  sbCancel->setObjectName(QStringLiteral("sbCancel"));
  buttons->addWidget(sbOk);
  buttons->addWidget(sbCancel);
  root->addLayout(buttons);
  // The buttons only end exec with a result; ShowModal decides from that result whether anything
  // is stored.
  connect(sbOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(sbCancel, &QPushButton::clicked, this, &QDialog::reject);

  // Covers the controls made so far. Special-path rows are created later and translate themselves
  // in their own constructor.
  TranslateForm(this);
  SelectPage(tpAutorun);
}

// The enumerator is used directly as the tab index, so the TPage values must follow the order of
// the AddPage calls in the constructor.
void TfmSFBehaviour::SelectPage(TPage APage) { ItemsPageControl->setCurrentIndex(APage); }

// Loads, runs and stores in that order. Cancel writes nothing, even after rows were added or
// deleted, because those edits touched only widgets. If loading throws, the dialog is not run and
// nothing is stored.
int TfmSFBehaviour::ShowModal() {
  TraceLine(QStringLiteral("TfmSFBehaviour.ShowModal"));
  LoadValues();
  const int result = exec();
  if (result == QDialog::Accepted) StoreValues();
  return result;
}

// Overwrites every value control and rebuilds the rows, so a second ShowModal on the same dialog
// starts from the current settings and not from abandoned edits.
void TfmSFBehaviour::LoadValues() {
  cbDisableAutoRun->setChecked(TSFBehaviour::GetDisableAutoRun());
  dseAttemptCount->setValue(TSFBehaviour::GetAttemptCount());
  dseBlockToReadKB->setValue(TSFBehaviour::GetBlockToReadKB());
  cbPurgeEndOfFiles->setChecked(TSFBehaviour::GetWipeAfterEndOfFile());
  dsePurgeOnces->setValue(TSFBehaviour::GetWipeCount());
  cbPurgeFileNames->setChecked(TSFBehaviour::GetWipeFileNames());
  dseNetworkFailureWaitSeconds->setValue(TSFBehaviour::GetNetworkFailureWaitSeconds());
  cbDoNotSkipUnaccesibleFiles->setChecked(TSFBehaviour::GetDoNotSkipUnaccesibleFiles());
  // The copy engine reads this switch; a check box that edits nothing would mislead.
  cbPrefetch->setChecked(TSFBehaviour::GetUsePrefetch());
  LoadSpecialPaths();
}

// Must stay the counterpart of LoadValues: a setting added to one belongs in the other, or it
// would be shown without being saved, or saved from a control that was not loaded.
void TfmSFBehaviour::StoreValues() {
  TSFBehaviour::SetDisableAutoRun(cbDisableAutoRun->isChecked());
  TSFBehaviour::SetAttemptCount(dseAttemptCount->value());
  TSFBehaviour::SetBlockToReadKB(dseBlockToReadKB->value());
  TSFBehaviour::SetWipeAfterEndOfFile(cbPurgeEndOfFiles->isChecked());
  TSFBehaviour::SetWipeCount(dsePurgeOnces->value());
  TSFBehaviour::SetWipeFileNames(cbPurgeFileNames->isChecked());
  TSFBehaviour::SetNetworkFailureWaitSeconds(dseNetworkFailureWaitSeconds->value());
  TSFBehaviour::SetDoNotSkipUnaccesibleFiles(cbDoNotSkipUnaccesibleFiles->isChecked());
  TSFBehaviour::SetUsePrefetch(cbPrefetch->isChecked());
  SaveSpecialPaths();
  // The settings file's folder is ensured before Save, after all setters have run. For
  // "C:/Data/app.ini" the path part is "C:/Data".
  SFForceFolder(QFileInfo(SteadfileSettingsFileName()).path());
  SteadfileSettings()->GetUserSettings()->Save();
}

// Serves both the link's click and LoadSpecialPaths, which fills the returned row. The layout owns
// the position only; the row is a child of the box and is destroyed with it.
TFrBehaviourSpecialPath* TfmSFBehaviour::AddSpecialPath() {
  auto* row = new TFrBehaviourSpecialPath(FSpecialPathsBox, this, FChooseFolder);
  row->setObjectName(row->objectName() + QLatin1Char('_') + NewGuidDigits());
  // Rows stack at the top, above the closing stretch.
  FSpecialPathsLayout->insertWidget(FSpecialPathsLayout->count() - 1, row);
  row->show();
  // With two rows present the layout held three items, so the new row went in at index 2 and the
  // stretch moved to 3.
  RealignSpecialPaths();
  return row;
}

// Returns the rows from top to bottom, which is also the order they are saved in. The stretch has
// no widget, so the cast gives null and it is skipped. The list is a snapshot, so callers may
// delete rows while walking it.
QList<TFrBehaviourSpecialPath*> TfmSFBehaviour::SpecialPathRows() const {
  QList<TFrBehaviourSpecialPath*> rows;
  for (int i = 0; i < FSpecialPathsLayout->count(); ++i)
    if (auto* row = qobject_cast<TFrBehaviourSpecialPath*>(FSpecialPathsLayout->itemAt(i)->widget()))
      rows.append(row);
  return rows;
}

// Drops the layout's cached sizes and asks for a repaint; it neither adds nor removes rows.
void TfmSFBehaviour::RealignSpecialPaths() {
  FSpecialPathsLayout->invalidate();
  FSpecialPathsBox->update();
}

// Passes the complete list, not the changes: a deleted row is simply absent, and with no rows the
// list is empty. Equal paths are not merged here.
void TfmSFBehaviour::SaveSpecialPaths() {
  TSpecialPathInfoList infos;
  for (TFrBehaviourSpecialPath* row : SpecialPathRows()) infos.push_back(row->BuildInfo());
  TSFBehaviour::SetNewSpecialPathInfos(infos);
}

void TfmSFBehaviour::LoadSpecialPaths() {
  // Old rows go first, so loading again does not double the list. Deleting at once is possible
  // because this does not run from a row's own click.
  for (TFrBehaviourSpecialPath* row : SpecialPathRows()) delete row;
  for (const IEditingSpecialPathInfoPtr& info : TSFBehaviour::ReadAllSpecialPathInfos()) {
    TFrBehaviourSpecialPath* row = AddSpecialPath();
    // The row is already in the layout when its values are read. A failure halfway would leave a
    // partly filled row for a later save to pick up, so it is removed before the error goes on;
    // rows loaded earlier stay.
    try {
      row->LoadFrom(info);
    } catch (...) {
      delete row;
      throw;
    }
  }
}
