/*
 * Builds the last page of a copy task and turns the state of the wizard's pages into one queued
 * copy command. SetPreviousFrame must come first, as it stores the begin, source and target pages
 * that the report, the task defaults and Finish read. PostShowPrepare then sets both file options
 * to the task's defaults and fills the report. The chosen replace action is held nowhere but in
 * the combo box, as an entry position that is mapped to and from an instruction. ImportPart and
 * ExportPart move the page's three options between the controls and a task file.
 */
#include "app/wizard/pages/MainTasksFinishPageFrame.h"

#include "app/wizard/window/WizardCommand.h"
#include "app/wizard/window/WizardPorts.h"
#include "foundation/forms/FormTranslator.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Trace.h"
#include "foundation/text/LiteTools.h"
#include "foundation/text/SteadfileCommon.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

namespace {
// One entry per line, in the order of kEntryActions. Position alone ties a caption to its
// instruction, so a translation must keep both the order and the number of lines.
const QString kDefaultActions = QStringLiteral(
    "Ask me\nOverwrite target file with the source file\nOverwrite target file if it is older than source\n"
    "Replace bad sectors in the target file\nAppend source file to the end of the target file\n"
    "Keep target file intact");

// Entry position and instruction.
constexpr TSFInstruction kEntryActions[] = {sfiAskMe,    sfiReplaceFull, sfiReplaceOld,
                                            sfiReplaceBad, sfiAppend,    sfiSkip};

// The way back from kEntryActions. sfiCopy shares entry 1 with sfiReplaceFull, so a page set to
// sfiCopy reads back as sfiReplaceFull; an instruction without an entry of its own falls to 0, the
// question to the user.
int EntryOf(TSFInstruction AValue) {
  switch (AValue) {
    case sfiReplaceFull:
    case sfiCopy:
      return 1;
    case sfiReplaceOld:
      return 2;
    case sfiReplaceBad:
      return 3;
    case sfiAppend:
      return 4;
    case sfiSkip:
      return 5;
    default:
      return 0;
  }
}

// Puts a fixed caption in column 0 and an empty, named value label in column 1. AParent owns both
// labels; the returned one is kept by the page so that UpdateReport can fill it.
QLabel* AddRow(QGridLayout* AGrid, int ARow, const char* ACaption, const char* AValueName, QWidget* AParent) {
  AGrid->addWidget(new QLabel(QLatin1String(ACaption), AParent), ARow, 0);
  auto* value = new QLabel(AParent);
  value->setObjectName(QLatin1String(AValueName));
  AGrid->addWidget(value, ARow, 1);
  return value;
}
}  // namespace

const TMainTasksPageClass& TFrMainTasksFinishPage::PageClass() {
  // Built once and kept for the whole run, so its address can be handed out as a page reference.
  // ClassName is also part of the keys in ImportPart and ExportPart: renaming the class changes
  // the keys looked up in task files.
  static const TMainTasksPageClass pageClass{
      SF_PAGE_CLASS_NAME(TFrMainTasksFinishPage),
      [](QWidget* AOwner) -> QWidget* { return new TFrMainTasksFinishPage(AOwner); }};
  return pageClass;
}

TFrMainTasksFinishPage::TFrMainTasksFinishPage(QWidget* AOwner) : TMainTasksPageBase(AOwner) {
  setObjectName(QStringLiteral("FrMainTasksFinishPage"));
  resize(787, 640);
  auto* root = new QVBoxLayout(this);
  auto* gbTarget = new QGroupBox(QStringLiteral("The check before copy start:"), this);
  gbTarget->setObjectName(QStringLiteral("gbTarget"));
  auto* target = new QVBoxLayout(gbTarget);

  auto* gbQuickReport = new QGroupBox(QStringLiteral("Files and folders to copy report:"), gbTarget);
  gbQuickReport->setObjectName(QStringLiteral("gbQuickReport"));
  auto* quick = new QGridLayout(gbQuickReport);
  LabelItemsCountValue = AddRow(quick, 0, "Number of items to copy:", "LabelItemsCountValue", gbQuickReport);
  LabelItemsSizeValue = AddRow(quick, 1, "Total size of items to copy:", "LabelItemsSizeValue", gbQuickReport);
  quick->setColumnStretch(1, 1);
  target->addWidget(gbQuickReport);

  auto* gbTargetFolderName = new QGroupBox(QStringLiteral("Target folder is:"), gbTarget);
  gbTargetFolderName->setObjectName(QStringLiteral("gbTargetFolderName"));
  auto* name = new QVBoxLayout(gbTargetFolderName);
  LabelTargetFolderName = new QLabel(gbTargetFolderName);
  LabelTargetFolderName->setObjectName(QStringLiteral("LabelTargetFolderName"));
  QFont large = LabelTargetFolderName->font();
  // Relative to the font in use, so a 10 point font becomes 14 point.
  large.setPointSizeF(large.pointSizeF() * 1.4);
  LabelTargetFolderName->setFont(large);
  cbExploreTargetAtEnd = new QCheckBox(QStringLiteral("Explore this folder when files will be copied"), gbTargetFolderName);
  cbExploreTargetAtEnd->setObjectName(QStringLiteral("cbExploreTargetAtEnd"));
  cbExploreTargetAtEnd->setChecked(true);
  name->addWidget(LabelTargetFolderName);
  name->addWidget(cbExploreTargetAtEnd);
  target->addWidget(gbTargetFolderName);

  auto* gbTargetReport = new QGroupBox(QStringLiteral("Target folder report:"), gbTarget);
  gbTargetReport->setObjectName(QStringLiteral("gbTargetReport"));
  auto* report = new QGridLayout(gbTargetReport);
  LabelFreeSpaceBeforeValue = AddRow(report, 0, "Free space:", "LabelFreeSpaceBeforeValue", gbTargetReport);
  LabelFreeSpaceAfterValue = AddRow(report, 1, "Free space after copy:", "LabelFreeSpaceAfterValue", gbTargetReport);
  report->setColumnStretch(1, 1);
  target->addWidget(gbTargetReport);

  auto* gbFileOptions = new QGroupBox(QStringLiteral("File options:"), gbTarget);
  gbFileOptions->setObjectName(QStringLiteral("gbFileOptions"));
  auto* options = new QVBoxLayout(gbFileOptions);
  options->addWidget(new QLabel(QStringLiteral("If file is not exists in the target location:"), gbFileOptions));
  cbDontCopySourceFileIfTargetNotExists =
      new QCheckBox(QStringLiteral("Don't copy file from the source location"), gbFileOptions);
  cbDontCopySourceFileIfTargetNotExists->setObjectName(QStringLiteral("cbDontCopySourceFileIfTargetNotExists"));
  options->addWidget(cbDontCopySourceFileIfTargetNotExists);
  options->addWidget(new QLabel(QStringLiteral("If file already exists in the target location:"), gbFileOptions));
  // Left without entries here; FillActions supplies them in the current language.
  cbTargetReplaceActions = new QComboBox(gbFileOptions);
  cbTargetReplaceActions->setObjectName(QStringLiteral("cbTargetReplaceActions"));
  options->addWidget(cbTargetReplaceActions);
  target->addWidget(gbFileOptions);
  root->addWidget(gbTarget);

  auto* gbAdditionalActions = new QGroupBox(QStringLiteral("Other actions:"), this);
  gbAdditionalActions->setObjectName(QStringLiteral("gbAdditionalActions"));
  auto* actions = new QVBoxLayout(gbAdditionalActions);
  auto* exportLink = new QLabel(SFLinkHtml(QStringLiteral("&Export these settings to XML for later use")), gbAdditionalActions);
  exportLink->setObjectName(QStringLiteral("gbLinkExportToXML"));
  // A QLabel opens no links itself unless told to, so the click arrives here as a signal and the
  // "#" target is of no account.
  connect(exportLink, &QLabel::linkActivated, this, [this] { SFRunGuarded(this, [this] { ExportLinkClick(); }); });
  actions->addWidget(exportLink);
  root->addWidget(gbAdditionalActions);
  root->addStretch(1);
  // Comes last, when all the widgets exist and carry their object names.
  TranslateForm(this);
}

void TFrMainTasksFinishPage::SetPreviousFrame(IMainTasksFrame* APrevious) {
  FBeginFrame = Host() ? Host()->GetBeginFrame() : nullptr;
  FSelectTargetFrame = dynamic_cast<IMainTasksSelectTarget*>(APrevious);
  // Tells two failures apart: a page of the wrong kind raises the cast error here, while a null
  // APrevious goes on to the Check below.
  if (APrevious && !FSelectTargetFrame) throw EInvalidCast(QStringLiteral("Interface not supported"));
  Check(FBeginFrame != nullptr && FSelectTargetFrame != nullptr);
  // The source page is not handed in; it is reached through the target page, which must have been
  // linked to it before.
  FSelectSourceFrame = FSelectTargetFrame->GetSelectSource();
  Check(FSelectSourceFrame != nullptr);
}

void TFrMainTasksFinishPage::PostShowPrepare() {
  // Overwrites both file options with the task's defaults, so options from a task file must be
  // imported after this call to last.
  DecideHints();
  UpdateReport();
  cbTargetReplaceActions->setEnabled(true);
  cbDontCopySourceFileIfTargetNotExists->setEnabled(true);
}

void TFrMainTasksFinishPage::FillActions() {
  const QString text = LocaleData()->TranslateString(QStringLiteral("UMainTasksFinishPageFrame_Actions"), kDefaultActions);
  cbTargetReplaceActions->clear();
  // Empty lines are kept by the split: a text ending in a line break gives a seventh, blank entry,
  // which GetReplaceAction reads as sfiAskMe.
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    QString entry = line;
    // A language text with CR LF line ends still carries the CR after the split at LF.
    if (entry.endsWith(QLatin1Char('\r'))) entry.chop(1);
    cbTargetReplaceActions->addItem(entry);
  }
  // A combo box selects its first item by itself when it is added to an empty list. Clearing that
  // leaves the choice to the caller, as SetReplaceAction does right after.
  cbTargetReplaceActions->setCurrentIndex(-1);
  UpdateReport();
}

void TFrMainTasksFinishPage::DecideHints() {
  // With no begin page linked yet, -1 stands for the task and the defaults are asked for that.
  const int task = FBeginFrame ? FBeginFrame->GetTaskIndex() : -1;
  TraceLine(QStringLiteral("TFrMainTasksFinishPage.DecideHints: ") + QString::number(task));
  const TSFWizardDefaults defaults = SFWizardDefaultsForTask(task);
  SetReplaceAction(defaults.ReplaceAction);
  SetDontCopySourceFileIfTargetNotExists(defaults.DontCopySourceFileIfTargetNotExists);
}

void TFrMainTasksFinishPage::UpdateReport() {
  // FillActions also ends here and may run before SetPreviousFrame has linked the pages; there is
  // nothing to report then.
  if (!FSelectSourceFrame || !FSelectTargetFrame) return;
  LabelTargetFolderName->setText(FSelectTargetFrame->GetTargetPath());
  LabelItemsCountValue->setText(QString::number(FSelectSourceFrame->GetItemCount()));
  LabelItemsSizeValue->setText(SizeToText(FSelectSourceFrame->GetTotalSize()));
  LabelFreeSpaceBeforeValue->setText(SizeToText(FSelectTargetFrame->GetFreeSpaceBefore()));
  LabelFreeSpaceAfterValue->setText(SizeToText(FSelectTargetFrame->GetFreeSpaceAfter()));
}

TSFInstruction TFrMainTasksFinishPage::GetReplaceAction() {
  const int index = cbTargetReplaceActions->currentIndex();
  // No selection (-1) and entries past the sixth both read as sfiAskMe. The bound 6 is the length
  // of kEntryActions: a new action needs a line in the text, a place in the array, a case in
  // EntryOf and a higher bound here.
  return index >= 0 && index < 6 ? kEntryActions[index] : sfiAskMe;
}

void TFrMainTasksFinishPage::SetReplaceAction(TSFInstruction AValue) {
  // The refill drops the selection, so it has to come before the index is set.
  FillActions();
  cbTargetReplaceActions->setCurrentIndex(EntryOf(AValue));
}

bool TFrMainTasksFinishPage::GetDontCopySourceFileIfTargetNotExists() {
  return cbDontCopySourceFileIfTargetNotExists->isChecked();
}

void TFrMainTasksFinishPage::SetDontCopySourceFileIfTargetNotExists(bool AValue) {
  cbDontCopySourceFileIfTargetNotExists->setChecked(AValue);
}

void TFrMainTasksFinishPage::ImportPart(ICommonOptions& AOptions) {
  const QString page = PageClass().ClassName;
  // The control's present state is passed as the default, so an option the task file does not give
  // leaves the box as it was.
  const auto readBool = [&](const char* AKey, bool ADefault) {
    return StrAsBoolDef(AOptions.GetAsWideStringDef(SFWizardKey(page, QLatin1String(AKey)), QString()), ADefault);
  };
  cbExploreTargetAtEnd->setChecked(readBool("ExploreTargetAtEnd", cbExploreTargetAtEnd->isChecked()));
  cbDontCopySourceFileIfTargetNotExists->setChecked(
      readBool("DontCopySourceFileIfTargetNotExists", cbDontCopySourceFileIfTargetNotExists->isChecked()));
  // The fallback is the present action written as text, which then takes the same way through
  // StrToSFInstruction as a stored one.
  const QString action = AOptions.GetAsWideStringDef(SFWizardKey(page, QStringLiteral("TargetReplaceActions")),
                                                     SFInstructionToStr(GetReplaceAction()));
  SetReplaceAction(StrToSFInstruction(action));
}

void TFrMainTasksFinishPage::ExportPart(ICommonOptions& AOptions) {
  const QString page = PageClass().ClassName;
  AOptions.SetValue(SFWizardKey(page, QStringLiteral("ExploreTargetAtEnd")), cbExploreTargetAtEnd->isChecked());
  AOptions.SetValue(SFWizardKey(page, QStringLiteral("DontCopySourceFileIfTargetNotExists")),
                    cbDontCopySourceFileIfTargetNotExists->isChecked());
  // Stored as the instruction's text and not as entry position or caption, so the task file does
  // not depend on the display language.
  AOptions.SetWideString(SFWizardKey(page, QStringLiteral("TargetReplaceActions")),
                         SFInstructionToStr(GetReplaceAction()));
}

// Needs a completed SetPreviousFrame, since the page pointers are used without a test. The sources
// are listed in the source page's own order.
void TFrMainTasksFinishPage::Finish() {
  TraceLine(QStringLiteral("TFrMainTasksFinishPage.Finish"));
  TSFWizardCommand command;
  for (int i = 0; i < FSelectSourceFrame->GetItemCount(); ++i) command.Sources.append(FSelectSourceFrame->GetItemPath(i));
  command.Target = FSelectTargetFrame->GetTargetPath();
  command.ReplaceAction = GetReplaceAction();
  command.NoTargetSkip = GetDontCopySourceFileIfTargetNotExists();
  command.TaskIndex = FBeginFrame->GetTaskIndex();
  command.ExploreTargetAtEnd = cbExploreTargetAtEnd->isChecked();
  command.NotifyFlag = Host() ? Host()->NotifyFlag() : QString();
  const QString text = SFWizardCommandText(command);
  // With nobody to take the command the page raises an error instead of ending as if the copy had
  // been queued.
  if (!SFWizardPorts().QueueLateCommand) throw ECheckError(QStringLiteral("No main window takes the copy command"));
  SFWizardPorts().QueueLateCommand(text);
  // Written after the queueing, so this trace line appears when QueueLateCommand has returned
  // without an exception.
  TraceLine(QStringLiteral("Build command: ") + SFWizardCommandEntries(command).join(QLatin1Char('\n')));
}

void TFrMainTasksFinishPage::ExportLinkClick() {
  TraceLine(QStringLiteral("TFrMainTasksFinishPage.gbLinkExportToXMLClick"));
  const QString fileName = SFWizardPorts().AskExportFile ? SFWizardPorts().AskExportFile(this) : QString();
  // An empty name covers both a missing port and a dialog left without a choice; neither is an
  // error.
  if (fileName.isEmpty() || !Host()) return;
  try {
    Host()->ExportToXml(fileName);
  } catch (const Exception& e) {
    // A file that is not a task file, or a path no task file can hold: the user's
    // matter, said plainly; the file is left as it was.
    if (!SFWizardPorts().ShowError) throw;
    // Reached when a ShowError port is set; without one the exception travels on to the
    // SFRunGuarded call around the link's click.
    SFWizardPorts().ShowError(this, SFTr("UMainTasksFinishPageFrame_ExportErrorTitle", "Xml Export error"), e.Message());
  }
}
