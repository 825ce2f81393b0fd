/*
 * Shows the login dialog, has the pair checked by the online service if the user wants that, and
 * stores the result in the broker. A broker request enters through ShowForRequest, whose exec ends
 * once sbOkClick has passed RunLoginCheck and called Accept, or when the user cancels. The check
 * runs on a background thread and shares only a TLoginCheck with the dialog, which polls it from a
 * nested event loop. Because that loop delivers any event, the dialog can be closed or even
 * destroyed in the middle of sbOkClick, so the code after it has to allow for both.
 */
#include "app/remote/credentials/EnterContextCredentialsFM.h"

#include "app/remote/RemoteDialogParts.h"
#include "app/soap/QuillmereServiceTools.h"
#include "copyengine/settings/SFSettings.h"
#include "foundation/forms/FormTranslator.h"
#include "foundation/rtl/InputError.h"
#include "foundation/rtl/TextLookup.h"
#include "foundation/rtl/Trace.h"
#include "foundation/threads/ThreadTools.h"

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <memory>
#include <mutex>

namespace {
TPortalPasswordLookup DefaultPortalPasswordLookup() {
  return [](const QString& AUsername, const QString& APassword) {
    // The address and namespace as the user configured them (the environment first).
    TQuillmereOnlineServicesConnect connect(SteadfileSettings()->GetUserSettings());
    return connect.ConnectToProfileService(AUsername, APassword)->GetPortalPassword(AUsername);
  };
}

// One lookup serves all instances of the dialog. RunLoginCheck copies it into its task, so
// replacing it does not disturb a check that is already running.
TPortalPasswordLookup& PortalPasswordLookup() {
  static TPortalPasswordLookup lookup = DefaultPortalPasswordLookup();
  return lookup;
}

// One online check, run on a background thread; the dialog polls it and may walk away.
struct TLoginCheck {
  // Guards the fields below, which the background thread writes together and the dialog reads.
  std::mutex Mutex;
  bool Done = false;
  QString PortalPassword;
  std::exception_ptr Error;
};

// How often the waiting dialog looks whether the check has ended.
constexpr int kCheckPollMs = 20;
}  // namespace

void TfmEnterContextCredentials::SetPortalPasswordLookup(TPortalPasswordLookup ALookup) {
  // A null function brings the default lookup back instead of leaving an empty one that would
  // throw when called.
  PortalPasswordLookup() = ALookup ? std::move(ALookup) : DefaultPortalPasswordLookup();
}

bool TfmEnterContextCredentials::RunLoginCheck(const QString& AUsername, const QString& APassword,
                                              QString& APortalPassword) {
  // A silent service must not freeze the program: the call runs on its own thread, the
  // dialog keeps its Cancel, and a cancelled check's late answer is dropped.
  auto check = std::make_shared<TLoginCheck>();
  TRunBackgroundTask::Create(
      [check, lookup = PortalPasswordLookup(), AUsername, APassword](void*) {
        QString result;
        std::exception_ptr error;
        try {
          // Called without the mutex held; otherwise each poll would block the main thread for as
          // long as the service takes.
          result = lookup(AUsername, APassword);
        } catch (...) {
          // Carried over to the dialog's thread, where it is thrown again for sbOkClick to sort
          // out.
          error = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(check->Mutex);
        check->PortalPassword = result;
        check->Error = error;
        check->Done = true;
      },
      nullptr);
  auto done = [check] {
    std::lock_guard<std::mutex> lock(check->Mutex);
    return check->Done;
  };
  // The nested loop below still delivers clicks, and a second Login would start another check
  // inside this one.
  sbOk->setEnabled(false);
  // Becomes null if the dialog is destroyed while the nested loop runs.
  QPointer<TfmEnterContextCredentials> self(this);
  QEventLoop loop;
  QTimer poll;
  connect(&poll, &QTimer::timeout, &loop, [&loop, done] {
    if (done()) loop.quit();
  });
  // Cancel leads to reject and so to finished, which ends the wait without an answer.
  connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
  // With a 20 ms poll, an answer that comes 50 ms after the start is noticed at about 60 ms.
  poll.start(kCheckPollMs);
  if (!done()) loop.exec();
  poll.stop();
  // Has to come before any use of a member, since the dialog no longer exists in this case.
  if (!self) return false;
  sbOk->setEnabled(true);
  if (!done()) return false;  // cancelled while the service was silent
  std::lock_guard<std::mutex> lock(check->Mutex);
  if (check->Error) std::rethrow_exception(check->Error);
  APortalPassword = check->PortalPassword;
  return true;
}

TfmEnterContextCredentials::TfmEnterContextCredentials(QWidget* AOwner, TContextCredentialsPtr ABroker)
    : QDialog(AOwner), FBroker(std::move(ABroker)) {
  setObjectName(QStringLiteral("fmEnterContextCredentials"));
  setWindowTitle(QStringLiteral("Quillmere Online Services"));
  resize(471, 234);
  auto* root = new QVBoxLayout(this);
  auto* mainPanel = new QWidget(this);
  mainPanel->setObjectName(QStringLiteral("MainPanel"));
  auto* column = new QVBoxLayout(mainPanel);
  LabelUsername = new QLabel(QStringLiteral("Username"), mainPanel);
  LabelUsername->setObjectName(QStringLiteral("LabelUsername"));
  edUsername = new QLineEdit(mainPanel);
  edUsername->setObjectName(QStringLiteral("edUsername"));
  LabelPassword = new QLabel(QStringLiteral("Password"), mainPanel);
  LabelPassword->setObjectName(QStringLiteral("LabelPassword"));
  edPassword = new QLineEdit(mainPanel);
  edPassword->setObjectName(QStringLiteral("edPassword"));
  edPassword->setEchoMode(QLineEdit::Password);
  cbValidatePasswordOnline = new QCheckBox(QStringLiteral("Validate Quillmere credentials online"), mainPanel);
  cbValidatePasswordOnline->setObjectName(QStringLiteral("cbValidatePasswordOnline"));
  cbValidatePasswordOnline->setChecked(true);
  cbSecurePassword = new QCheckBox(QStringLiteral("Secure my password with Quillmere online services"), mainPanel);
  cbSecurePassword->setObjectName(QStringLiteral("cbSecurePassword"));
  cbSecurePassword->setChecked(true);
  // The hint line also carries the errors of a login.
  labCheckConnection = new QLabel(QStringLiteral("&Open Quillmere website for registration \n"
                                                 "and managing your folders connected into the internet"),
                                  mainPanel);
  labCheckConnection->setObjectName(QStringLiteral("labCheckConnection"));
  labCheckConnection->setWordWrap(true);
  labCheckConnection->setBuddy(edUsername);  // shows the '&' as the mnemonic it is
  labCheckConnection->setCursor(Qt::PointingHandCursor);
  QFont underlined = labCheckConnection->font();
  underlined.setUnderline(true);
  labCheckConnection->setFont(underlined);
  for (QWidget* w : std::initializer_list<QWidget*>{LabelUsername, edUsername, LabelPassword, edPassword,
                                                    cbValidatePasswordOnline, cbSecurePassword, labCheckConnection})
    column->addWidget(w);
  root->addWidget(mainPanel, 1);
  const TRemoteDialogButtons buttons = SFRemoteDialogButtons(this, QStringLiteral("sbOk"), QStringLiteral("&Login"),
                                                             QStringLiteral("sbCancel"), QStringLiteral("&Cancel"));
  sbOk = buttons.Ok;
  sbCancel = buttons.Cancel;
  root->addWidget(buttons.Panel);
  connect(sbOk, &QPushButton::clicked, this, &TfmEnterContextCredentials::sbOkClick);
  FBroker->SetPrompt(this);
  // Comes last, when the child widgets exist and carry their object names.
  TranslateForm(this);
}

TfmEnterContextCredentials::~TfmEnterContextCredentials() {
  // The broker is shared and can outlive the dialog, so it must not keep a pointer to it. Shutdown
  // then lets go the workers still waiting for an answer.
  FBroker->SetPrompt(nullptr);
  FBroker->Shutdown();
}

// ShowProblem overwrites the hint label, so its translated text is kept here for sbOkClick to put
// back.
void TfmEnterContextCredentials::AfterTranslation() { FCheckConnectionCaption = labCheckConnection->text(); }

void TfmEnterContextCredentials::SetAsAuthenticationManager() { FBroker->SetAsAuthenticationManager(); }

void TfmEnterContextCredentials::AddLoginSetReceiver(QObject* AReceiver) {
  // Refused at registration, because ShowForRequest silently skips an object that fails the same
  // cast.
  if (!dynamic_cast<IContextCredentialsEntered*>(AReceiver))
    throw EAssertionFailed(QStringLiteral("A login receiver must take IContextCredentialsEntered"));
  FLoginSetReceivers.append(AReceiver);
}

void TfmEnterContextCredentials::RemoveLoginSetReceiver(QObject* AReceiver) { FLoginSetReceivers.removeAll(AReceiver); }

void TfmEnterContextCredentials::ShowProblem(const QString& AKey, const QString& ADefault, bool AFocusPassword) {
  labCheckConnection->setText(TranslateText(AKey, ADefault));
  if (AFocusPassword) edPassword->setFocus();
}

void TfmEnterContextCredentials::sbOkClick() {
  TraceLine(QStringLiteral("TfmEnterContextCredentials.sbOkClick"));
  // Taken before the check, as the field can still be edited while the nested loop runs; the name
  // stored is then the name that was checked.
  const QString username = edUsername->text();
  QString portalPassword;
  if (cbValidatePasswordOnline->isChecked()) {
    const QString badKey = QStringLiteral("UEnterContextCredentialsFM_BadPassword");
    const QString badText = QStringLiteral("Login/password pair is not valid.");
    try {
      // False means the dialog was closed or destroyed, so nothing of it may be touched on the way
      // out.
      if (!RunLoginCheck(username, edPassword->text(), portalPassword)) return;
    } catch (const ESOAPFault& e) {
      // Only the fault's text tells a refused login from other faults: "Security check failed"
      // blames the password and moves the focus there, while "Internal error" reports the service
      // as not accessible.
      if (e.Message().contains(QStringLiteral("security"), Qt::CaseInsensitive))
        ShowProblem(badKey, badText, true);
      else
        ShowProblem(QStringLiteral("UEnterContextCredentialsFM_CantConnect"),
                    QStringLiteral("Quillmere Online Services are not accessible."), false);
      return;
    } catch (const EInputError& e) {
      // A setting the check needs is missing: say which, not that the service is down.
      labCheckConnection->setText(e.Message());
      return;
    } catch (const Exception&) {
      ShowProblem(QStringLiteral("UEnterContextCredentialsFM_CantConnect"),
                  QStringLiteral("Quillmere Online Services are not accessible."), false);
      return;
    }
    // An answer without a portal password counts as a refused login, even though the service
    // raised no fault.
    if (portalPassword.isEmpty()) {
      ShowProblem(badKey, badText, true);
      return;
    }
  }
  // After an online check portalPassword is not empty, so the typed password is stored only when
  // the check was switched off. The pair has to be stored before accept, because the broker reads
  // the login as soon as ShowForRequest returns.
  FBroker->Accept(username, portalPassword.isEmpty() ? edPassword->text() : portalPassword);
  // Removes the message of an earlier failed attempt, as the same dialog may be shown again.
  labCheckConnection->setText(FCheckConnectionCaption);
  accept();
}

void TfmEnterContextCredentials::ShowForRequest() {
  // After a cancel the broker keeps what it had, and no receiver is told.
  if (exec() != QDialog::Accepted) return;
  const QString login = edUsername->text();
  // Loops over a copy, so a receiver may remove itself while it is being told. A destroyed
  // receiver yields null, which the cast turns into a skip.
  for (const QPointer<QObject>& receiver : QList<QPointer<QObject>>(FLoginSetReceivers))
    if (auto* entered = dynamic_cast<IContextCredentialsEntered*>(receiver.data())) entered->CredentialsEntered(login);
}

void TfmEnterContextCredentials::WaitForShowingEnd() {
  raise();
  activateWindow();
  QEventLoop loop;
  connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
  // If the dialog is already hidden, finished may have been emitted before the connection was
  // made, and the loop would then have nothing to end it.
  if (isVisible()) loop.exec();
}

TfmEnterContextCredentials* EnterContextCredentials() {
  static QPointer<TfmEnterContextCredentials> dialog;
  if (!dialog) {
    dialog = new TfmEnterContextCredentials(nullptr);
    // Widgets must be destroyed while the application object still exists, which a plain static
    // object would not ensure. The QPointer turns null on deletion, so a second delete does
    // nothing.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [] { delete dialog.data(); });
  }
  return dialog;
}
