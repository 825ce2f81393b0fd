/*
 * Runs the update check in one dialog, from a short countdown to opening the installer. FTransfer
 * downloads in the background while FPollTimer asks for its state; FWaiting tells Poll whether
 * update information or an installer was awaited and so which handler runs. The information is
 * compared with the current version, and a newer one is shown with a link that starts the second
 * download through the same transfer. Actions outside the dialog go through FLauncher. The start
 * functions at the end create the window when a check is due and set its fields before Start.
 */
#include "app/update/CheckForUpdatesFM.h"

#include "app/dialogs/DialogParts.h"
#include "app/settings/ProgramSettings.h"
#include "foundation/forms/FormTranslator.h"
#include "foundation/rtl/TextLookup.h"
#include "foundation/rtl/Trace.h"
#include "foundation/system/WinTools.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <functional>

namespace {

QString Text(const char* AKey, const char* ADefault) {
  return TranslateText(QString::fromLatin1(AKey), QString::fromUtf8(ADefault));
}

// A file: or mailto: address gives false, and so does one without a scheme; the callers then open
// nothing.
bool IsWebAddress(const QUrl& AUrl) {
  const QString scheme = AUrl.scheme().toLower();
  return AUrl.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

class TDesktopUpdateLauncher : public ISFUpdateLauncher {
 public:
  void OpenUrl(const QString& AUrl) override {
    const QUrl url(AUrl);
    if (IsWebAddress(url)) QDesktopServices::openUrl(url);
  }
  void OpenLocal(const QString& APath) override { QDesktopServices::openUrl(QUrl::fromLocalFile(APath)); }
  void ShowNotice(QWidget* AParent, const QString& AText) override {
    QMessageBox::information(AParent, QStringLiteral("Steadfile"), AText);
  }
  // Finds the main window by its class name, so the string must follow a renaming of that class.
  // The close is queued: it runs after the caller has returned, and the window's closeEvent can
  // still refuse it, unlike the exit in QuitProgram.
  void CloseProgram() override {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->inherits("TfmSteadfileMain")) QMetaObject::invokeMethod(w, &QWidget::close, Qt::QueuedConnection);
  }
  void QuitProgram() override { QCoreApplication::exit(0); }
};

}  // namespace

std::shared_ptr<ISFUpdateLauncher> SFDesktopUpdateLauncher() { return std::make_shared<TDesktopUpdateLauncher>(); }

TfmCheckForUpdates::TfmCheckForUpdates(QWidget* AOwner, std::shared_ptr<ISFUpdateLauncher> ALauncher)
    : QDialog(AOwner, Qt::Tool | Qt::WindowStaysOnTopHint),
      FLauncher(std::move(ALauncher)),
      FTransfer(TSFUpdateTransfer::Create()) {
  setObjectName(QStringLiteral("fmCheckForUpdates"));
  setWindowTitle(QStringLiteral("Checking for updates ..."));
  // Closing deletes the dialog, also an automatic check that was never shown. Whoever keeps the
  // returned pointer must expect it to go.
  setAttribute(Qt::WA_DeleteOnClose);
  auto* root = new QVBoxLayout(this);
  PanelClient = new QWidget(this);
  PanelClient->setObjectName(QStringLiteral("PanelClient"));
  auto* client = new QVBoxLayout(PanelClient);
  labInfo = new QLabel(QStringLiteral("Starting ..."), PanelClient);
  labInfo->setObjectName(QStringLiteral("labInfo"));
  labInfo->setAlignment(Qt::AlignCenter);
  QFont big = labInfo->font();
  big.setPointSize(11);
  labInfo->setFont(big);
  client->addWidget(labInfo);
  WebBrowserInfo = new TSFOfflineBrowser(PanelClient);
  WebBrowserInfo->setObjectName(QStringLiteral("WebBrowserInfo"));
  // With both settings off the browser does not follow a link itself; the click arrives as
  // anchorClicked, where web addresses are passed to the launcher.
  WebBrowserInfo->setOpenLinks(false);
  WebBrowserInfo->setOpenExternalLinks(false);
  WebBrowserInfo->hide();
  client->addWidget(WebBrowserInfo);
  root->addWidget(PanelClient, 1);

  auto* bottom = new QWidget(this);
  bottom->setObjectName(QStringLiteral("PanelBottom"));
  bottom->setFixedHeight(41);
  auto* links = new QHBoxLayout(bottom);
  labVisitSite = SFLinkLabel(bottom, QStringLiteral("labVisitSite"), QStringLiteral("Navigate to the site"));
  labDownloadUpdate = SFLinkLabel(bottom, QStringLiteral("labDownloadUpdate"), QStringLiteral("Download update"));
  labInstallNow = SFLinkLabel(bottom, QStringLiteral("labInstallNow"), QStringLiteral("Install now"));
  labInstallLater = SFLinkLabel(bottom, QStringLiteral("labInstallLater"), QStringLiteral("Install later"));
  labCancel = SFLinkLabel(bottom, QStringLiteral("labCancel"), QStringLiteral("Cancel"));
  labVisitSite->setEnabled(false);
  labDownloadUpdate->setEnabled(false);
  labInstallNow->hide();
  labInstallLater->hide();
  for (QLabel* l : {labVisitSite, labInstallNow, labDownloadUpdate, labInstallLater, labCancel}) links->addWidget(l);
  root->addWidget(bottom);

  TimerCountdown = new QTimer(this);
  TimerCountdown->setInterval(1000);
  TimerCountdownNoUpdates = new QTimer(this);
  TimerCountdownNoUpdates->setInterval(1000);
  FPollTimer = new QTimer(this);
  FPollTimer->setInterval(10);
  connect(FPollTimer, &QTimer::timeout, this, &TfmCheckForUpdates::Poll);
  // Start sets the count to 2: the first tick shows 1, the second shows 0, stops the timer and
  // begins the download, about two seconds after Start.
  connect(TimerCountdown, &QTimer::timeout, this, [this] {
    --FCountdownSecs;
    labInfo->setText(QString::number(FCountdownSecs));
    if (FCountdownSecs < 1) {
      TimerCountdown->stop();
      DownloadUpdateInfo();
    }
  });
  connect(TimerCountdownNoUpdates, &QTimer::timeout, this, [this] {
    if (--FCountdownNoUpdatesSecs <= 0) {
      TimerCountdownNoUpdates->stop();
      CloseLater();
    }
  });
  connect(labVisitSite, &QLabel::linkActivated, this, [this] { labVisitSiteClick(); });
  connect(labDownloadUpdate, &QLabel::linkActivated, this, [this] { labDownloadUpdateClick(); });
  connect(labCancel, &QLabel::linkActivated, this, [this] { labCancelClick(); });
  connect(labInstallNow, &QLabel::linkActivated, this, [this] { InstallNow(); });
  connect(labInstallLater, &QLabel::linkActivated, this, [this] { InstallLater(); });
  connect(WebBrowserInfo, &QTextBrowser::anchorClicked, this, [this](const QUrl& AUrl) {
    if (IsWebAddress(AUrl)) FLauncher->OpenUrl(AUrl.toString());
  });

  // AfterTranslation sets the title and labInfo last, so its texts replace what the form
  // translation put there. FMinSize must be known before SetShortSize resizes to it.
  TranslateForm(this);
  FMinSize = QSize(422, 95);
  AfterTranslation();
  SetShortSize();
}

TfmCheckForUpdates::~TfmCheckForUpdates() {
  // The worker only writes into the shared transfer; cancelling ends it promptly.
  FTransfer->Cancel();
}

void TfmCheckForUpdates::AfterTranslation() {
  // The program name replaces %s after the lookup, so a translated caption has to keep the %s to
  // show the name.
  setWindowTitle(Text("UCheckForUpdatesFM_Caption", "%s is checking for updates ...")
                     .replace(QLatin1String("%s"), QStringLiteral("Steadfile")));
  labInfo->setText(Text("UCheckForUpdatesFM_Starting", "Starting ..."));
}

// A manual check sits in the middle of the screen, an automatic one at the right edge. With a 422
// by 95 window and a free area of 1920 by 1040 from 0,0, the latter goes to x = 1919 - 422 = 1497
// and y = 47. Without a screen the position is left alone.
void TfmCheckForUpdates::SetShortSize() {
  resize(FMinSize);
  const QScreen* screen = this->screen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  if (FManualCheck)
    move(area.center() - rect().center());
  else
    move(area.right() - width(), area.top() + height() / 2);
}

void TfmCheckForUpdates::SetLongSize() {
  resize(FMinSize.width() * 2, FMinSize.height() * 4);
  if (const QScreen* screen = this->screen()) move(screen->availableGeometry().center() - rect().center());
}

void TfmCheckForUpdates::ShowInfoText(const QString& AText) {
  WebBrowserInfo->hide();
  labInfo->show();
  labInfo->setText(AText);
}

// Does not show the window: the caller does so for a manual check, and InfoArrived when a newer
// version turns up.
void TfmCheckForUpdates::Start() {
  TraceLine(QStringLiteral("CheckForUpdates started"));
  FCountdownSecs = 2;
  FCountdownNoUpdatesSecs = 5;
  TimerCountdown->start();
  WebBrowserInfo->clear();
  WebBrowserInfo->hide();
  labInfo->show();
}

void TfmCheckForUpdates::DownloadUpdateInfo() {
  ShowInfoText(Text("UCheckForUpdatesFM_CheckVersion", "Checking for new version ..."));
  FWaiting = TWaiting::Info;
  FTransfer->StartInfoDownload(FURLToCheck);
  FPollTimer->start();
}

void TfmCheckForUpdates::Poll() {
  if (!FTransfer->Finished()) {
    const QString progress = FTransfer->ProgressText();
    if (!progress.isEmpty()) labInfo->setText(progress);
    return;
  }
  FPollTimer->stop();
  // FWaiting is cleared before the handler runs, and both tests read the copy, so one finished
  // transfer leads to one handler. The poll timer is already stopped and starts again with the
  // next download.
  const TWaiting waiting = FWaiting;
  FWaiting = TWaiting::Nothing;
  if (waiting == TWaiting::Info) InfoArrived();
  if (waiting == TWaiting::Installer) InstallerArrived();
}

void TfmCheckForUpdates::InfoArrived() {
  // Stays true unless a branch has something to show. A cancelled transfer closes a manual check
  // as well, since a message is given for Failed alone.
  bool close = true;
  if (FTransfer->State() != TSFUpdateTransfer::TState::Succeeded) {
    // No connection: a manual check says so, an automatic one closes without a word.
    if (FManualCheck && FTransfer->State() == TSFUpdateTransfer::TState::Failed) {
      close = false;
      ShowInfoText(FailureText(FTransfer->Failure(), FTransfer->Error()));
    }
  } else if (!(FInfoLoaded = FXML.Load(FTransfer->Info()))) {
    if (FManualCheck) {
      close = false;
      ShowInfoText(Text("UCheckForUpdatesFM_NoUpdatesAvailable", "No updates available"));
    }
  } else if (CompareVersionInfo()) {
    close = false;
    labDownloadUpdate->setEnabled(true);
    labVisitSite->setEnabled(true);
    // An automatic check has been working unseen until here; a newer version is what makes it
    // appear.
    if (!isVisible()) show();
    ShowUpdateInfo();
  } else {
    close = !FManualCheck && !isVisible();
    ShowInfoText(Text("UCheckForUpdatesFM_NoUpdatesAvailable", "No updates available"));
    if (close) TimerCountdownNoUpdates->start();
  }
  if (close) CloseLater();
}

QString TfmCheckForUpdates::FailureText(TSFUpdateTransfer::TFailure AFailure, const QString& AError) {
  // Each text says what happened, then the transfer's own words.
  QString text;
  switch (AFailure) {
    case TSFUpdateTransfer::TFailure::TooLarge:
      // The site answered, with more than update information can be.
      text = Text("UCheckForUpdatesFM_InfoTooLarge",
                  "The updates site sent more than update information can hold; it was not read.");
      break;
    case TSFUpdateTransfer::TFailure::Refused:
      text = Text("UCheckForUpdatesFM_InfoRefused", "The updates site did not give the update information.");
      break;
    case TSFUpdateTransfer::TFailure::NoConnection:
      text = Text("UCheckForUpdatesFM_NoConnectionAvailable",
                  "No connection to updates site. Please check later.");
      break;
    default:
      // Refused before anything went out (an address that is not https): its reason is the text.
      return AError;
  }
  return AError.isEmpty() ? text : text + QLatin1Char('\n') + AError;
}

QString TfmCheckForUpdates::GetItemValue(const QString& AName, bool AWholeMarkup, const QString& ADefault) const {
  if (!FInfoLoaded) return ADefault;
  // The channel language is itself a translatable text, so the chosen translation decides which
  // entry is read, with en-gb as the default.
  return FXML.ItemValue(Text("UCheckForUpdatesFM_ChannelLanguage", "en-gb"), AName, AWholeMarkup, ADefault);
}

bool TfmCheckForUpdates::CompareVersionInfo() const {
  // Information without a version counts as 0.0.0, the lowest value, instead of ending in an
  // error.
  return SFIsNewerVersion(FCurrentVersion, GetItemValue(QStringLiteral("version"), false, QStringLiteral("0.0.0")));
}

void TfmCheckForUpdates::ShowUpdateInfo() {
  const QString title = GetItemValue(QStringLiteral("title"), false, QString());
  const QString description = GetItemValue(QStringLiteral("description"), true, QString());
  SetLongSize();
  labInfo->hide();
  WebBrowserInfo->setDocumentTitle(title);
  // The title is plain text and gets escaped, while the description is markup and goes in as it
  // is. Both are filled in by one arg call, so a %2 inside the title is not taken for a
  // placeholder.
  WebBrowserInfo->setHtml(QStringLiteral("<p align=\"center\">%1</p><p align=\"left\">%2</p>")
                              .arg(title.toHtmlEscaped(), description));
  WebBrowserInfo->show();
  raise();
  activateWindow();
}

void TfmCheckForUpdates::labDownloadUpdateClick() {
  const QString url = GetItemValue(QStringLiteral("downloadURL"), false, QString());
  if (!url.isEmpty()) DownloadAndInstallUpdate(url);
}

void TfmCheckForUpdates::DownloadAndInstallUpdate(const QString& AUrl) {
  // Keeps a second click from starting another download over the running one; InstallerArrived
  // enables the link again after a failure.
  labDownloadUpdate->setEnabled(false);
  SetShortSize();
  ShowInfoText(QStringLiteral("..."));
  // Kept in a member because InstallNow and InstallLater open the same folder later, perhaps after
  // midnight, when the date would give another one.
  FFileDir = SFUpdateDownloadFolder(QDate::currentDate());
  FWaiting = TWaiting::Installer;
  FTransfer->StartInstallerDownload(AUrl, FFileDir, GetItemValue(QStringLiteral("sha256"), false, QString()),
                                    SFUpdateSizeValue(GetItemValue(QStringLiteral("size"), false, QString())));
  FPollTimer->start();
}

void TfmCheckForUpdates::InstallerArrived() {
  if (FTransfer->State() != TSFUpdateTransfer::TState::Succeeded) {
    // A failed download says why (its checksum, its size, the connection); a cancelled
    // one closes the window.
    if (FTransfer->State() == TSFUpdateTransfer::TState::Failed) {
      ShowInfoText(FTransfer->Error());
      labDownloadUpdate->setEnabled(true);
      return;
    }
    CloseLater();
    return;
  }
  FFullFileName = FTransfer->InstallerFile();
  labVisitSite->hide();
  labDownloadUpdate->hide();
  labInstallNow->show();
  labInstallLater->show();
  ShowUpdateInfo();
}

void TfmCheckForUpdates::InstallNow() {
  // The comparison ignores case, so True and TRUE count too; a missing entry reads as false.
  if (GetItemValue(QStringLiteral("Critical"), false, QStringLiteral("false")).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
    FLauncher->ShowNotice(this, QStringLiteral("This update replaces the installed version: please remove the "
                                               "installed package first, then install the new one."));
  // Only an installer that matched its published checksum is opened; otherwise the
  // folder is shown and the user decides.
  if (FTransfer->InstallerVerified()) FLauncher->OpenLocal(FFullFileName);
  // The folder opens in either case, beside a verified installer as well as without one.
  // CloseProgram and CloseLater then only queue their work, so this method finishes before a
  // window closes.
  FLauncher->OpenLocal(FFileDir);
  FLauncher->CloseProgram();
  CloseLater();
}

void TfmCheckForUpdates::InstallLater() {
  FLauncher->OpenLocal(FFileDir);
  FLauncher->QuitProgram();
}

void TfmCheckForUpdates::labVisitSiteClick() {
  // Falls back to FSiteURL when the information has no link of its own.
  FLauncher->OpenUrl(GetItemValue(QStringLiteral("link"), false, FSiteURL));
}

void TfmCheckForUpdates::labCancelClick() {
  // A countdown tick could otherwise still start the download before the queued close runs.
  TimerCountdown->stop();
  TimerCountdownNoUpdates->stop();
  CloseLater();
}

// Callers are handlers of the dialog's own labels and timers. Queueing lets them return before the
// close, which also deletes the dialog.
void TfmCheckForUpdates::CloseLater() { QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection); }

// Covers each way of closing, including the title bar. The destructor cancels again for a dialog
// deleted without a close, so Cancel must bear a second call.
void TfmCheckForUpdates::closeEvent(QCloseEvent* AEvent) {
  FTransfer->Cancel();
  QDialog::closeEvent(AEvent);
}

namespace {
// AVersion is asked only when a check is due: reading the program's version means
// reading the program file, which every start would otherwise pay for.
TfmCheckForUpdates* OpenUpdateCheckWhenDue(bool AForce, const QString& AUrl, const QString& AIniPath,
                                           const std::function<QString()>& AVersion, QWidget* AOwner,
                                           const QString& ASiteUrl) {
  if (SFStartUpdateDecision(AForce, QDateTime::currentDateTime(), AIniPath) != TSFUpdateDecision::Check)
    return nullptr;
  auto* window = new TfmCheckForUpdates(AOwner);
  window->SetURLToCheck(AUrl);
  window->SetCurrentVersion(AVersion());
  window->SetManualCheck(AForce);
  window->SetSiteURL(ASiteUrl);
  // The constructor placed the window before SetManualCheck was called, so its position is worked
  // out again now that the kind of check is known.
  window->SetShortSize();
  if (AForce) window->show();
  window->Start();
  return window;
}
}  // namespace

TfmCheckForUpdates* StartUpdateCheckForVersion(bool AForce, const QString& AUrl, const QString& AIniPath,
                                               const QString& ACurrentVersion, QWidget* AOwner,
                                               const QString& ASiteUrl) {
  // Capturing by reference is enough because the function is called before this call returns; it
  // must not be stored for later.
  return OpenUpdateCheckWhenDue(AForce, AUrl, AIniPath, [&] { return ACurrentVersion; }, AOwner, ASiteUrl);
}

TfmCheckForUpdates* StartUpdateCheck(bool AForce, const QString& AUrl, const QString& AIniPath, QWidget* AOwner,
                                     const QString& ASiteUrl) {
  const auto version = [] {
    // A program file without version information yields an empty string, and the version set on
    // the application takes its place.
    const QString fromFile = GetShortFileVersionString(SFProgramFile());
    return fromFile.isEmpty() ? QCoreApplication::applicationVersion() : fromFile;
  };
  return OpenUpdateCheckWhenDue(AForce, AUrl, AIniPath, version, AOwner, ASiteUrl);
}
