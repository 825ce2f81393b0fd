/*
 * Shows an error, lets the user pick and inspect what goes with it, and sends the report on
 * request. ShowProgramError fills the dialog before running it; Send then collects the ticked
 * parts with ReportData, builds the XML and posts it, all inside the click. The modal result
 * carries the outcome back: mrAbort stands for a failed send, other results count as handled.
 * SFOfferPendingCrashReport feeds a note left by a fatal signal into the same dialog and uses that
 * result to decide whether the note is kept.
 */
#include "app/crash/ProgramErrorFM.h"

#include "app/crash/CrashNote.h"
#include "app/dialogs/DialogParts.h"
#include "app/services/ServiceAddress.h"
#include "copyengine/settings/SFSettings.h"
#include "foundation/forms/FormTranslator.h"
#include "foundation/language/LangTools.h"
#include "foundation/logs/InMemoryLog.h"
#include "foundation/rtl/Trace.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <pwd.h>
#include <unistd.h>

namespace {

QString LoginName() {
  // USER wins when set; a start without it falls back to the password entry of the real user id.
  // The name is empty when there is no entry either.
  const QString user = qEnvironmentVariable("USER");
  if (!user.isEmpty()) return user;
  const passwd* entry = getpwuid(getuid());
  return entry && entry->pw_name ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

}  // namespace

TfmProgramError::TfmProgramError(QWidget* AOwner) : QDialog(AOwner) {
  setObjectName(QStringLiteral("fmProgramError"));
  setWindowTitle(QStringLiteral("Program error occurred"));
  resize(443, 400);
  auto* root = new QVBoxLayout(this);

  auto* panelMain = new QWidget(this);
  panelMain->setObjectName(QStringLiteral("PanelMain"));
  auto* main = new QVBoxLayout(panelMain);
  auto* title = new QLabel(QStringLiteral("Error message:"), panelMain);
  title->setObjectName(QStringLiteral("LabelErrorMessageTitle"));
  main->addWidget(title);
  LabelErrorText = new QLabel(panelMain);
  LabelErrorText->setObjectName(QStringLiteral("LabelErrorText"));
  LabelErrorText->setWordWrap(true);
  // Plain text, so an error message with angle brackets is shown as it is and not read as markup.
  LabelErrorText->setTextFormat(Qt::PlainText);
  LabelErrorText->setTextInteractionFlags(Qt::TextSelectableByMouse);
  main->addWidget(LabelErrorText);

  auto* gbData = new QGroupBox(QStringLiteral("Additional data to include into report"), panelMain);
  gbData->setObjectName(QStringLiteral("gbData"));
  auto* data = new QVBoxLayout(gbData);
  // Each row sets the member through the reference and returns its link, so the handlers below can
  // be connected to it. The boxes start ticked: a part goes along unless the user takes it out.
  auto addRow = [&](QCheckBox*& ABox, const QString& AName, const QString& ACaption, const QString& ALinkName) {
    auto* row = new QHBoxLayout;
    ABox = new QCheckBox(ACaption, gbData);
    ABox->setObjectName(AName);
    ABox->setChecked(true);
    row->addWidget(ABox);
    QLabel* link = SFLinkLabel(gbData, ALinkName, QStringLiteral("What is inside?"));
    row->addWidget(link);
    row->addStretch();
    data->addLayout(row);
    return link;
  };
  QLabel* checkShot = addRow(cbScreenshot, QStringLiteral("cbScreenshot"), QStringLiteral("Screenshot"),
                             QStringLiteral("LabelCheckScreenShot"));
  QLabel* checkInfo = addRow(cbComputerInformation, QStringLiteral("cbComputerInformation"),
                             QStringLiteral("Computer information"), QStringLiteral("LabelCheckComputerInformation"));
  QLabel* checkLog =
      addRow(cbTraceLog, QStringLiteral("cbTraceLog"), QStringLiteral("Trace log"), QStringLiteral("LabelCheckTraceLog"));
  main->addWidget(gbData);

  auto* gbContact = new QGroupBox(QStringLiteral("Contact information"), panelMain);
  gbContact->setObjectName(QStringLiteral("gbContactInfo"));
  auto* contact = new QVBoxLayout(gbContact);
  contact->addWidget(new QLabel(QStringLiteral("Your name: (you can leave it empty)"), gbContact));
  leContactName = new QLineEdit(gbContact);
  leContactName->setObjectName(QStringLiteral("leContactName"));
  contact->addWidget(leContactName);
  contact->addWidget(new QLabel(QStringLiteral("Your contact email: (you can leave it empty)"), gbContact));
  leContactEmail = new QLineEdit(gbContact);
  leContactEmail->setObjectName(QStringLiteral("leContactEmail"));
  contact->addWidget(leContactEmail);
  contact->addWidget(new QLabel(QStringLiteral("Your remarks:"), gbContact));
  MemoRemarks = new QPlainTextEdit(gbContact);
  MemoRemarks->setObjectName(QStringLiteral("MemoRemarks"));
  MemoRemarks->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  contact->addWidget(MemoRemarks);
  main->addWidget(gbContact);

  auto* question = new QLabel(QStringLiteral("This error information will help our developers to improve our software. "
                                             "Would you like to send this error information to the Orvane support "
                                             "service?"),
                              panelMain);
  question->setObjectName(QStringLiteral("LabelQuestion"));
  question->setWordWrap(true);
  main->addWidget(question);

  PanelProgress = new QWidget(panelMain);
  PanelProgress->setObjectName(QStringLiteral("PanelProgress"));
  auto* progress = new QVBoxLayout(PanelProgress);
  LabelProgress = new QLabel(PanelProgress);
  LabelProgress->setObjectName(QStringLiteral("LabelProgress"));
  LabelProgress->setAlignment(Qt::AlignCenter);
  progress->addWidget(LabelProgress);
  ProgressBar = new QProgressBar(PanelProgress);
  ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
  ProgressBar->setTextVisible(false);
  progress->addWidget(ProgressBar);
  PanelProgress->hide();
  main->addWidget(PanelProgress);
  root->addWidget(panelMain);

  auto* panelBottom = new QWidget(this);
  panelBottom->setObjectName(QStringLiteral("PanelBottom"));
  auto* bottom = new QHBoxLayout(panelBottom);
  bottom->addStretch();
  bbSend = new QPushButton(QStringLiteral("&Send"), panelBottom);
  bbSend->setObjectName(QStringLiteral("bbSend"));
  bbSend->setDefault(true);
  bbClose = new QPushButton(QStringLiteral("Close"), panelBottom);
  bbClose->setObjectName(QStringLiteral("bbClose"));
  bottom->addWidget(bbSend);
  bottom->addWidget(bbClose);
  root->addWidget(panelBottom);

  connect(bbSend, &QPushButton::clicked, this, &TfmProgramError::bbSendClick);
  connect(bbClose, &QPushButton::clicked, this, &QDialog::reject);
  // The preview decodes the same BMP bytes that the report sends, so the user sees the reduced
  // colours too. The widgets have no parent here; ShowPart's box takes them over.
  connect(checkShot, &QLabel::linkActivated, this, [this] {
    auto* area = new QScrollArea;
    auto* strip = new QWidget;
    auto* row = new QHBoxLayout(strip);
    for (const TSFScreenShot& shot : FScreenShots) {
      auto* picture = new QLabel(strip);
      QPixmap pixmap;
      pixmap.loadFromData(shot.Bmp, "BMP");
      picture->setPixmap(pixmap);
      row->addWidget(picture);
    }
    row->addStretch();
    area->setWidget(strip);
    ShowPart(cbScreenshot, QStringLiteral("Send this screenshot?"), area);
  });
  auto memo = [](const QStringList& ALines) {
    auto* text = new QPlainTextEdit;
    text->setReadOnly(true);
    text->setPlainText(ALines.join(QLatin1Char('\n')));
    return text;
  };
  connect(checkInfo, &QLabel::linkActivated, this, [this, memo] {
    ShowPart(cbComputerInformation, QStringLiteral("Send this information?"), memo(FComputerInfo));
  });
  connect(checkLog, &QLabel::linkActivated, this, [this, memo] {
    // The log is read at the click and again by ReportData at sending, so the sent log can hold
    // newer lines than this view.
    QStringList lines;
    GetInMemoryLogLines(lines);
    ShowPart(cbTraceLog, QStringLiteral("Send this log?"), memo(lines));
  });
  TranslateForm(this);
}

void TfmProgramError::ShowPart(QCheckBox* ABox, const QString& AQuestion, QWidget* AContent) {
  // The box lives on the stack and owns AContent once the layout has it, so the content is deleted
  // on return and callers must pass a new widget each time.
  QDialog box(this);
  box.setWindowTitle(windowTitle());
  auto* layout = new QVBoxLayout(&box);
  layout->addWidget(new QLabel(AQuestion, &box));
  layout->addWidget(AContent);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::No, &box);
  buttons->setCenterButtons(true);
  layout->addWidget(buttons);
  connect(buttons->button(QDialogButtonBox::Yes), &QPushButton::clicked, &box, &QDialog::accept);
  // 2 differs from Accepted (1) and Rejected (0), so No can be told from Escape or the close
  // button.
  connect(buttons->button(QDialogButtonBox::No), &QPushButton::clicked, &box, [&box] { box.done(2); });
  if (QScreen* screen = this->screen()) {
    // Two thirds of the free screen area, centred: with 1920 x 1080 free from 0, 0 the box becomes
    // 1280 x 720 at 320, 180.
    const QRect area = screen->availableGeometry();
    box.resize(area.width() * 2 / 3, area.height() * 2 / 3);
    box.move(area.center() - box.rect().center());
  }
  // "No" leaves the part out; any other end of the box (Yes, closing it) sends it.
  ABox->setChecked(box.exec() != 2);
}

void TfmProgramError::MakeScreenShot() {
  // Starting from an empty list makes a second call replace the pictures. Each screen yields one
  // entry, even when its grab comes back null.
  FScreenShots.clear();
  for (QScreen* screen : QGuiApplication::screens()) {
    QPixmap pixmap = screen->grabWindow(0);
    // Where the desktop does not hand out its picture, the program's own windows stand in.
    if (pixmap.isNull()) {
      pixmap = QPixmap(screen->geometry().size());
      pixmap.fill(Qt::white);
    }
    // One byte per pixel instead of four: a 1920 x 1080 screen takes about 2 MB rather than 8, at
    // the cost of colours beyond a palette of 256.
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_Indexed8);
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    FScreenShots.push_back({bmp, image.width(), image.height()});
  }
}

void TfmProgramError::FillComputerInfo() { FComputerInfo = SFComputerInfoLines(); }

void TfmProgramError::FillUserInfo(const QString& ADefaultUserName, const QString& ADefaultEmail) {
  leContactName->setText(ADefaultUserName.isEmpty() ? LoginName() : ADefaultUserName);
  leContactEmail->setText(ADefaultEmail);
}

void TfmProgramError::SetErrorText(const QString& AText) { LabelErrorText->setText(AText); }

TSFErrorReportData TfmProgramError::ReportData() const {
  TSFErrorReportData data;
  // An unticked part stays empty in the data. FComputerInfo is what FillComputerInfo gathered
  // earlier, so without that call the part is empty even when ticked.
  if (cbComputerInformation->isChecked()) data.ComputerInfo = FComputerInfo;
  data.Email = leContactEmail->text();
  data.ErrorInfo = LabelErrorText->text();
  // toPlainText ends lines with a bare LF; the report joins its lists with CR LF, so the remarks
  // are brought to the same form.
  data.Remarks = MemoRemarks->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  if (cbScreenshot->isChecked()) data.ScreenShots = FScreenShots;
  if (cbTraceLog->isChecked()) GetInMemoryLogLines(data.TraceInfo);
  data.Username = leContactName->text();
  return data;
}

void TfmProgramError::Step() {
  // The number of steps is not known beforehand, since building and transfer notices count alike.
  // At 100 of 100 the maximum becomes 200 and the value 101, so the bar falls back to about half
  // and goes on.
  if (ProgressBar->value() >= ProgressBar->maximum()) ProgressBar->setMaximum(ProgressBar->maximum() * 2);
  ProgressBar->setValue(ProgressBar->value() + 1);
}

void TfmProgramError::bbSendClick() {
  // Keeps a second click from starting another send while this one runs.
  bbSend->setEnabled(false);
  ProgressBar->setRange(0, 100);
  ProgressBar->setValue(0);
  LabelProgress->setText(QStringLiteral("Preparing ... "));
  PanelProgress->show();
  try {
    const QByteArray report = SFBuildErrorReport(ReportData(), [this] { Step(); });
    LabelProgress->setText(QStringLiteral("Sending ... "));
    // repaint draws at once; a plain update would wait for the event loop, and this handler goes
    // straight on to the send.
    LabelProgress->repaint();
    SFSendErrorReport(SFCheckedServiceAddress(FServiceAddress, kErrorReportingAddress), report, [this] { Step(); });
    PanelProgress->hide();
    bbSend->setEnabled(true);
    accept();
  } catch (const std::exception& e) {
    PanelProgress->hide();
    bbSend->setEnabled(true);
    // The program's own exceptions carry their text as a message of their own; for others what()
    // is read as UTF-8.
    const QString message = dynamic_cast<const Exception*>(&e) ? static_cast<const Exception&>(e).Message()
                                                                : QString::fromUtf8(e.what());
    TraceLine(QStringLiteral("Error report not sent: ") + message);
    QMessageBox::warning(this, windowTitle(), message);
    // Closes the dialog only after the user has seen the message; mrAbort is what makes
    // ShowProgramError return false.
    done(mrAbort);
  }
}

bool ShowProgramError(const QString& AErrorText, const QString& ADefaultUserName, const QString& ADefaultEmail,
                      bool* AAnswered) {
  TfmProgramError dialog(QApplication::activeWindow());
  // Ended by the user (Send or Close), not by the program quitting under it.
  if (AAnswered) {
    *AAnswered = false;
    // The signal comes from done, accept and reject, a failed send included, so true here does not
    // mean that the report went out. If the event loop is ended from outside, no signal comes and
    // the flag stays false.
    QObject::connect(&dialog, &QDialog::finished, &dialog, [AAnswered] { *AAnswered = true; });
  }
  // Taken before exec, so the dialog does not cover the screen it pictures.
  dialog.MakeScreenShot();
  dialog.FillComputerInfo();
  dialog.FillUserInfo(ADefaultUserName, ADefaultEmail);
  dialog.SetErrorText(AErrorText);
  dialog.SetServiceAddress(SFServiceAddress(SteadfileSettings()->GetUserSettings(), kErrorReportingAddress));
  if (QScreen* screen = dialog.screen()) dialog.move(screen->availableGeometry().center() - dialog.rect().center());
  return dialog.exec() != TfmProgramError::mrAbort;
}

void SFOfferPendingCrashReport(const QString& AFile) {
  // Reads without removing; SFTakeCrashNote would drop the note before the user has answered.
  const std::optional<QString> note = SFReadCrashNote(AFile);
  if (!note) {
    SFRemoveCrashNote(AFile);  // nothing to offer in it
    return;
  }
  // The note stays until the report is sent or the user closes the offer: a process that
  // ends under the dialog, or a send that failed, leaves the offer to the next start.
  bool answered = false;
  // Sent or closed gives true for both, and the note goes. A failed send gives answered but not
  // notFailed; a quit under the dialog gives notFailed but not answered. Both keep the note.
  const bool notFailed = ShowProgramError(*note, {}, {}, &answered);
  if (answered && notFailed) SFRemoveCrashNote(AFile);
}
