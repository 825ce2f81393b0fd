/*
 * Builds the question form for a copy whose target exists and runs it in its two modes. For a
 * conflict, Ask fills the form through Prepare, runs it modally and leaves the pressed button as
 * the last instruction. In template mode the form is shown beforehand without waiting, and
 * OpenQuery later carries its choice over to the query form and deletes the template. Callers read
 * the result through DoForAll and LastInstruction, which look at the query form and not at the
 * template.
 */
#include "copyengine/ui/QueryDlg.h"

#include "copyengine/ui/FormParts.h"

#include "foundation/forms/FormTranslator.h"
#include "foundation/language/LangTools.h"
#include "foundation/rtl/DateTime.h"
#include "foundation/rtl/TextLookup.h"
#include "foundation/system/FileTools.h"
#include "foundation/system/WinTools.h"
#include "foundation/text/SteadfileCommon.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

QPushButton* NewButton(QWidget* AParent, const char* AName, const QString& AText) {
  auto* button = new QPushButton(AText, AParent);
  button->setObjectName(QString::fromLatin1(AName));
  return button;
}

void SetBold(QLabel* ALabel, bool ABold) {
  QFont font = ALabel->font();
  font.setBold(ABold);
  ALabel->setFont(font);
}

// The same moment one month earlier; a day the earlier month lacks becomes its last.
TDateTime MonthEarlier(TDateTime AValue) {
  int year, month, day;
  DecodeDate(AValue, year, month, day);
  // January wraps to December of the year before: 15 January 2024 becomes 15 December 2023.
  if (--month == 0) {
    month = 12;
    --year;
  }
  // 31 March 2023 gives min(31, 28), so 28 February; without this the date would not exist.
  day = std::min(day, DaysInMonth(year, month));
  // The fraction of a TDateTime is the time of day, 0.25 being 06:00, so adding it to the whole
  // date restores the hour.
  const TDateTime time = std::fabs(AValue - std::trunc(AValue));
  return EncodeDate(year, month, day) + time;
}

// As the user's locale writes a date and time.
QString DateText(TDateTime AValue) {
  return FormatDateTime(QStringLiteral("c"), AValue, *LocaleFormatSettings());
}

}  // namespace

TfmSFCopyQueryDlg::TfmSFCopyQueryDlg(QWidget* AOwner) : QDialog(AOwner) {
  setObjectName(QStringLiteral("fmSFCopyQueryDlg"));
  setWindowTitle(QStringLiteral("Please choose appropriate action"));
  // Stays above the copy window and other programs while it waits for an answer.
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  auto* root = new QVBoxLayout(this);

  auto* upper = new QWidget(this);
  upper->setObjectName(QStringLiteral("PanelUpper"));
  auto* grid = new QGridLayout(upper);
  grid->setContentsMargins(0, 0, 0, 0);
  // The source and the target side by side in rows: heading, path, date, size.
  const auto addSide = [upper, grid](int ARow, const char* ASide, const QString& AHeading, QLabel*& APath,
                                     QLabel*& ADate, QLabel*& ASize) {
    // A QByteArray lets the literals be joined with +, so "Source" yields the object names
    // LabelSource, LabelSourceDate and so on.
    const QByteArray side(ASide);
    grid->addWidget(SFNewLabel(upper, "Label" + side + "Heading", AHeading), ARow, 0, 1, 2);
    APath = SFNewLabel(upper, "Label" + side, QString::fromLatin1(side));
    APath->setWordWrap(true);
    grid->addWidget(APath, ARow + 1, 0, 1, 2);
    grid->addWidget(SFNewLabel(upper, "Label" + side + "DateHeading", QStringLiteral("Last modfication date/time:")),
                    ARow + 2, 0);
    ADate = SFNewLabel(upper, "Label" + side + "Date", QStringLiteral("Unknown"));
    grid->addWidget(ADate, ARow + 2, 1);
    grid->addWidget(SFNewLabel(upper, "Label" + side + "SizeHeading", QStringLiteral("File size:")), ARow + 3, 0);
    ASize = SFNewLabel(upper, "Label" + side + "Size", QStringLiteral("0"));
    grid->addWidget(ASize, ARow + 3, 1);
  };
  addSide(0, "Source", QStringLiteral("Source file:"), LabelSource, LabelSourceDate, LabelSourceSize);
  // Each side fills four rows, 0 to 3 for the source, so the target starts at row 4.
  addSide(4, "Target", QStringLiteral("Target file:"), LabelTarget, LabelTargetDate, LabelTargetSize);
  grid->setColumnStretch(1, 1);
  root->addWidget(upper);

  LabelDescription = SFNewLabel(this, "LabelDescription", QStringLiteral("Description"));
  LabelDescription->setWordWrap(true);
  root->addWidget(LabelDescription);

  auto* buttons = new QWidget(this);
  buttons->setObjectName(QStringLiteral("PanelButtons"));
  auto* buttonGrid = new QGridLayout(buttons);
  buttonGrid->setContentsMargins(0, 0, 0, 0);
  btnSkip = NewButton(buttons, "btnSkip", QStringLiteral("&Skip"));
  btnReplaceBad = NewButton(buttons, "btnReplaceBad", QStringLiteral("Replace &unread data"));
  btnCancel = NewButton(buttons, "btnCancel", QStringLiteral("&Cancel"));
  btnReplaceFull = NewButton(buttons, "btnReplaceFull", QStringLiteral("&Replace file"));
  btnReplaceOld = NewButton(buttons, "btnReplaceOld", QStringLiteral("Replace file if &old"));
  btnAppend = NewButton(buttons, "btnAppend", QStringLiteral("&Append at end"));
  buttonGrid->addWidget(btnSkip, 0, 0);
  buttonGrid->addWidget(btnReplaceBad, 0, 1);
  buttonGrid->addWidget(btnCancel, 0, 2);
  buttonGrid->addWidget(btnReplaceFull, 1, 0);
  buttonGrid->addWidget(btnReplaceOld, 1, 1);
  buttonGrid->addWidget(btnAppend, 1, 2);
  // In a QDialog a push button that takes the focus becomes the default in its turn, so the focus
  // set in Prepare decides what Enter presses.
  btnReplaceBad->setDefault(true);
  root->addWidget(buttons);

  cbForAll = new QCheckBox(QStringLiteral("Do this for a&ll files"), this);
  cbForAll->setObjectName(QStringLiteral("cbForAll"));
  root->addWidget(cbForAll);

  connect(btnSkip, &QPushButton::clicked, this, [this] { Answer(sfiSkip, true); });
  connect(btnReplaceFull, &QPushButton::clicked, this, [this] { Answer(sfiReplaceFull, true); });
  connect(btnReplaceBad, &QPushButton::clicked, this, [this] { Answer(sfiReplaceBad, true); });
  connect(btnReplaceOld, &QPushButton::clicked, this, [this] { Answer(sfiReplaceOld, true); });
  // Append only sets the result, which a form that is not modal ignores.
  connect(btnAppend, &QPushButton::clicked, this, [this] { Answer(sfiAppend, false); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { CancelClick(); });

  // Comes after the controls are made, so that they exist when the form is handed over for
  // translation.
  InstallFormTranslator();
  LocaleData()->TranslateComponent(QString::fromLatin1(kTranslationID), this);
}

bool TfmSFCopyQueryDlg::DoForAll() const {
  return cbForAll->isChecked();
}

void TfmSFCopyQueryDlg::SetDoForAll(bool AValue) {
  cbForAll->setChecked(AValue);
}

// Records the instruction, then ends the question as the mode needs. A query is accepted, which
// makes exec in Ask return. A template has no exec waiting for it, so it is hidden or, for append,
// stays on screen with just its result set; its instruction is read later by OpenQuery.
void TfmSFCopyQueryDlg::Answer(TSFInstruction AInstruction, bool AHideInTemplateMode) {
  FLastInstruction = AInstruction;
  if (!FPreparedByTemplate)
    accept();
  else if (AHideInTemplateMode)
    hide();
  else
    setResult(QDialog::Accepted);
}

// Leaves the last instruction as it was. A query is rejected and Ask returns false, while a
// template is just hidden, so a choice recorded in it earlier still counts.
void TfmSFCopyQueryDlg::CancelClick() {
  if (FPreparedByTemplate)
    hide();
  else
    reject();
}

void TfmSFCopyQueryDlg::ShowTimes(double ASourceTime, double ATargetTime) {
  LabelSourceDate->setText(DateText(ASourceTime));
  LabelTargetDate->setText(DateText(ATargetTime));
  // The later file has its path in bold and equal times leave both plain. Both labels are set
  // because the form is reused and may still show the bold of the previous conflict.
  SetBold(LabelSource, ASourceTime > ATargetTime);
  SetBold(LabelTarget, ATargetTime > ASourceTime);
}

// Runs again on the same form for each conflict, so what depends on the files is set anew. The
// last instruction and the "for all" tick are left from the question before.
void TfmSFCopyQueryDlg::Prepare(const QString& ASource, const QString& ATarget, const QString& ADescription,
                                TThreadSafeSFCopyInfo* AInfo, bool AEnableReplaceBad) {
  LabelSource->setText(ASource);
  LabelTarget->setText(ATarget);
  LabelDescription->setText(ADescription);
  btnReplaceBad->setEnabled(AEnableReplaceBad);
  ShowTimes(GetDateTimeOfFile(ASource, fttUpdate, false, false),
            GetDateTimeOfFile(ATarget, fttUpdate, false, false));
  LabelSourceSize->setText(SizeToText(GetFileSizeByPath(ASource)));
  LabelTargetSize->setText(SizeToText(GetFileSizeByPath(ATarget)));
  // A disabled button cannot take the focus; the skip answer takes it then.
  if (AInfo && AInfo->HaveBadSectors() && AEnableReplaceBad)
    btnReplaceBad->setFocus();
  else
    btnSkip->setFocus();
}

void TfmSFCopyQueryDlg::PrepareByTemplate() {
  FPreparedByTemplate = true;
  cbForAll->setChecked(true);
  // The tick is locked because a choice made ahead has no single file it could be limited to.
  cbForAll->setEnabled(false);
  LabelSource->setText(TranslateText(QStringLiteral("USFCopyQueryDlg_TemplateSourceFile"),
                                     QStringLiteral("[Source file path template]")));
  LabelTarget->setText(TranslateText(QStringLiteral("USFCopyQueryDlg_TemplateTargetFile"),
                                     QStringLiteral("[Target file path template]")));
  const TDateTime now = Now();
  // Sample figures, for which no file is read. The source is dated a month later than the target,
  // so the bold set by hand below matches what ShowTimes would give.
  LabelSourceDate->setText(DateText(now));
  LabelTargetDate->setText(DateText(MonthEarlier(now)));
  LabelSourceSize->setText(SizeToText(INT64_C(0x3FFFFFFF00000001)));
  LabelTargetSize->setText(SizeToText(32767));
  SetBold(LabelSource, true);
  SetBold(LabelTarget, false);
  btnReplaceBad->setFocus();
}

// ---------------------------------------------------------------------------

TSFTargetQueryDialog::TSFTargetQueryDialog(QWidget* AOwner) : FOwner(AOwner) {}

// An owner that is destroyed first may already have deleted the forms as its children. The
// QPointers are null then, and deleting null does nothing, so neither form is freed twice.
TSFTargetQueryDialog::~TSFTargetQueryDialog() {
  FreeTemplate();
  delete FQueryDlg.data();
}

void TSFTargetQueryDialog::FreeTemplate() {
  delete FPreQueryDlg.data();
  FPreQueryDlg = nullptr;
}

void TSFTargetQueryDialog::ShowTemplate() {
  // A template already made is shown again with the choice recorded in it.
  if (!FPreQueryDlg) {
    FPreQueryDlg = new TfmSFCopyQueryDlg(FOwner);
    FPreQueryDlg->PrepareByTemplate();
  }
  FPreQueryDlg->show();
  FPreQueryDlg->raise();
}

void TSFTargetQueryDialog::OpenQuery() {
  if (!FQueryDlg) FQueryDlg = new TfmSFCopyQueryDlg(FOwner);
  // A form starts with sfiAskMe, so any other value means that an answer button was pressed in the
  // template. The choice has to be copied before FreeTemplate deletes the form that holds it.
  if (FPreQueryDlg && FPreQueryDlg->LastInstruction() != sfiAskMe) {
    FQueryDlg->SetLastInstruction(FPreQueryDlg->LastInstruction());
    FQueryDlg->SetDoForAll(true);
  }
  FreeTemplate();
}

// False until the query form exists, even if a choice already sits in the template; OpenQuery has
// to move it first. The same holds for LastInstruction, which gives sfiAskMe until then.
bool TSFTargetQueryDialog::DoForAll() {
  return FQueryDlg && FQueryDlg->DoForAll();
}

TSFInstruction TSFTargetQueryDialog::LastInstruction() {
  return FQueryDlg ? FQueryDlg->LastInstruction() : sfiAskMe;
}

// Returns false when the question was cancelled or closed; otherwise the answer is in
// LastInstruction. The question is put even if DoForAll is already true, so a caller that honours
// that tick must test it before calling.
bool TSFTargetQueryDialog::Ask(const QString& ASource, const QString& ATarget, TThreadSafeSFCopyInfo& ARep,
                               bool AEnableReplaceBad) {
  if (!FQueryDlg) OpenQuery();
  FQueryDlg->Prepare(ASource, ATarget, QString(), &ARep, AEnableReplaceBad);
  const int result = FQueryDlg->exec();
  return result != QDialog::Rejected;
}

void TSFTargetQueryDialog::DetectionEnded() {
  // Drops a template together with a choice that OpenQuery has not taken over; a query form
  // already made keeps its state.
  FreeTemplate();
}

std::unique_ptr<ISFTargetQueryDialog> SFCreateTargetQueryDialog(QWidget* AOwner) {
  return std::make_unique<TSFTargetQueryDialog>(AOwner);
}
