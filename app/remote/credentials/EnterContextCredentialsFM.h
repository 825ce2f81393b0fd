#pragma once
// The credentials dialog of the online services: asks for the user name and password,
// optionally checks them online (the password kept is then the portal password the
// service hands back) and stores the accepted pair in the credentials broker. It is
// the broker's prompt, so remote file systems' requests show it on the main thread.

#include "app/remote/credentials/ContextCredentials.h"
#include "foundation/language/LangTools.h"

#include <QDialog>
#include <QList>
#include <QPointer>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// Windows that want to hear of a login accepted for a request.
class IContextCredentialsEntered {
 public:
  virtual ~IContextCredentialsEntered() = default;
  virtual void CredentialsEntered(const QString& ALogin) = 0;
};

// Asks the online services for the portal password of a user; raises ESOAPFault for a
// fault the service answers with and other exceptions when it cannot be reached.
using TPortalPasswordLookup = std::function<QString(const QString& AUsername, const QString& APassword)>;

class TfmEnterContextCredentials : public QDialog,
                                   public ILanguageTranslationAware,
                                   public IContextCredentialsPrompt {
  Q_OBJECT

 public:
  explicit TfmEnterContextCredentials(QWidget* AOwner = nullptr,
                                      TContextCredentialsPtr ABroker = ContextCredentials());
  ~TfmEnterContextCredentials() override;

  // Main thread: installs the broker as the file-system manager's credentials source.
  void SetAsAuthenticationManager();
  // The receiver must implement IContextCredentialsEntered; it leaves the list when destroyed.
  void AddLoginSetReceiver(QObject* AReceiver);
  void RemoveLoginSetReceiver(QObject* AReceiver);

  QString Login() { return FBroker->Login(); }
  QString Password() { return FBroker->Password(); }
  const TContextCredentialsPtr& Broker() const { return FBroker; }

  // How logins are checked online (the online-services client built from the user's
  // settings when null or never set). The lookup runs on a background thread.
  static void SetPortalPasswordLookup(TPortalPasswordLookup ALookup);

  // The Login button.
  void sbOkClick();

  // IContextCredentialsPrompt
  bool IsShowing() override { return isVisible(); }
  void ShowForRequest() override;
  void WaitForShowingEnd() override;

  void BeforeTranslation() override {}
  void AfterTranslation() override;

  QLabel* LabelUsername = nullptr;
  QLineEdit* edUsername = nullptr;
  QLabel* LabelPassword = nullptr;
  QLineEdit* edPassword = nullptr;
  QCheckBox* cbValidatePasswordOnline = nullptr;
  QCheckBox* cbSecurePassword = nullptr;
  QLabel* labCheckConnection = nullptr;
  QPushButton* sbOk = nullptr;
  QPushButton* sbCancel = nullptr;

 private:
  void ShowProblem(const QString& AKey, const QString& ADefault, bool AFocusPassword);
  // Runs the online check off the main thread while the dialog stays responsive. False
  // when the dialog was closed (Cancel) before the answer came; raises what the check raised.
  bool RunLoginCheck(const QString& AUsername, const QString& APassword, QString& APortalPassword);

  TContextCredentialsPtr FBroker;
  QList<QPointer<QObject>> FLoginSetReceivers;
  QString FCheckConnectionCaption;
};

// The process-wide dialog, made on first use (main thread) and freed when the
// application quits.
TfmEnterContextCredentials* EnterContextCredentials();
