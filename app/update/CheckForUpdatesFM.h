#pragma once
// The update check's window: a short countdown, the update information fetched by a
// worker, the update's title and description (no scripts, no remote resources), then
// the installer's download and the offer to install it. Installing means opening the
// checked installer with the desktop's handler; nothing is run or elevated here.

#include "app/update/UpdateInfo.h"
#include "app/update/UpdateTransfer.h"
#include "foundation/language/LangTools.h"

#include <QDialog>
#include <QTextBrowser>

#include <memory>

class QLabel;
class QTimer;
class QWidget;

// What the window asks of the desktop and of the program.
class ISFUpdateLauncher {
 public:
  virtual ~ISFUpdateLauncher() = default;
  virtual void OpenUrl(const QString& AUrl) = 0;       // web pages: http and https only
  virtual void OpenLocal(const QString& APath) = 0;    // a file or folder, with the desktop's handler
  virtual void ShowNotice(QWidget* AParent, const QString& AText) = 0;
  virtual void CloseProgram() = 0;                     // after "Install now"
  virtual void QuitProgram() = 0;                      // after "Install later"
};
std::shared_ptr<ISFUpdateLauncher> SFDesktopUpdateLauncher();

// A browser that loads nothing: images, style sheets and links of the description stay
// unresolved, and clicks on links go to the launcher.
class TSFOfflineBrowser : public QTextBrowser {
 public:
  using QTextBrowser::QTextBrowser;
  QVariant loadResource(int, const QUrl&) override { return {}; }
};

class TfmCheckForUpdates : public QDialog, public ILanguageTranslationAware {
  Q_OBJECT

 public:
  explicit TfmCheckForUpdates(QWidget* AOwner, std::shared_ptr<ISFUpdateLauncher> ALauncher = SFDesktopUpdateLauncher());
  ~TfmCheckForUpdates() override;

  void SetURLToCheck(const QString& AUrl) { FURLToCheck = AUrl; }
  void SetCurrentVersion(const QString& AVersion) { FCurrentVersion = AVersion; }
  void SetManualCheck(bool AValue) { FManualCheck = AValue; }
  bool ManualCheck() const { return FManualCheck; }
  // The site opened by "Navigate to the site" when the information names none.
  void SetSiteURL(const QString& AUrl) { FSiteURL = AUrl; }

  void Start();
  void DownloadUpdateInfo();
  QString GetItemValue(const QString& AName, bool AWholeMarkup, const QString& ADefault) const;
  // What a manual check tells when the update information could not be fetched.
  static QString FailureText(TSFUpdateTransfer::TFailure AFailure, const QString& AError);
  bool CompareVersionInfo() const;
  void ShowUpdateInfo();
  void DownloadAndInstallUpdate(const QString& AUrl);
  void InstallNow();
  void InstallLater();
  void SetShortSize();
  void SetLongSize();

  // Link clicks, reachable for tests.
  void labVisitSiteClick();
  void labDownloadUpdateClick();
  void labCancelClick();

  QLabel* labInfo = nullptr;
  TSFOfflineBrowser* WebBrowserInfo = nullptr;
  QLabel* labVisitSite = nullptr;
  QLabel* labDownloadUpdate = nullptr;
  QLabel* labCancel = nullptr;
  QLabel* labInstallNow = nullptr;
  QLabel* labInstallLater = nullptr;
  QTimer* TimerCountdown = nullptr;
  QTimer* TimerCountdownNoUpdates = nullptr;

  const std::shared_ptr<TSFUpdateTransfer>& Transfer() const { return FTransfer; }
  QString InstallerFile() const { return FFullFileName; }

  // ILanguageTranslationAware
  void BeforeTranslation() override {}
  void AfterTranslation() override;

 protected:
  void closeEvent(QCloseEvent* AEvent) override;

 private:
  enum class TWaiting { Nothing, Info, Installer };
  void Poll();
  void InfoArrived();
  void InstallerArrived();
  void CloseLater();
  void ShowInfoText(const QString& AText);

  std::shared_ptr<ISFUpdateLauncher> FLauncher;
  std::shared_ptr<TSFUpdateTransfer> FTransfer;
  QTimer* FPollTimer = nullptr;
  QWidget* PanelClient = nullptr;
  TWaiting FWaiting = TWaiting::Nothing;
  int FCountdownSecs = 2;
  int FCountdownNoUpdatesSecs = 5;
  QString FCurrentVersion;
  QString FURLToCheck;
  QString FSiteURL;
  TSFUpdateInfo FXML;
  bool FInfoLoaded = false;
  QString FFileDir;
  QString FFullFileName;
  bool FManualCheck = false;
  QSize FMinSize;
};

// The start-up check (not forced) and the menu's (forced): decides by the update INI and
// opens the window when a check is due. Returns the window, or null when none opened.
TfmCheckForUpdates* StartUpdateCheckForVersion(bool AForce, const QString& AUrl, const QString& AIniPath,
                                               const QString& ACurrentVersion, QWidget* AOwner,
                                               const QString& ASiteUrl = QString());
// The same with the running program's version (major.minor.release).
TfmCheckForUpdates* StartUpdateCheck(bool AForce, const QString& AUrl, const QString& AIniPath, QWidget* AOwner,
                                     const QString& ASiteUrl = QString());
