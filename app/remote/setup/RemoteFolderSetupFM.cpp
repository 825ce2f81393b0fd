/*
 * Builds the setup form shared by the kinds of remote folder and carries values between its
 * widgets and TRemoteFolderSetup. Load fills the widgets through SetValues; the OK button and the
 * check link both read them back through Values, so typed values can be tested before they are
 * saved. The check boxes depend on the kind, and a box that was not asked for stays a null pointer
 * which both directions skip. The outside reaches the form through a handle that does not own it.
 */
#include "app/remote/setup/RemoteFolderSetupFM.h"

#include "app/dialogs/DialogParts.h"
#include "app/remote/RemoteDialogParts.h"
#include "foundation/forms/FormTranslator.h"
#include "foundation/forms/MessageDialog.h"
#include "foundation/rtl/Trace.h"
#include "vfs/core/FileSystemManager.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Hands a form out as the registry's interface without owning it: its Qt owner frees it.
class TEditFormHandle : public TCountedInterfacedObject, public IFileSystemEditForm {
 public:
  explicit TEditFormHandle(TfmSetupRemoteFolder* AForm) : FForm(AForm) {}
  void Load(const QString& AFullItemPath) override {
    if (FForm) FForm->Load(AFullItemPath);
  }
  int ShowModal() override { return FForm ? FForm->exec() : QDialog::Rejected; }

 private:
  // Becomes null when Qt destroys the form. A handle that outlives it then ignores Load and
  // answers Rejected from ShowModal.
  QPointer<TfmSetupRemoteFolder> FForm;
};

// Text that is no number, an empty one included, gives 0. That lies below both kMinPort and
// kMinTimeoutSecs, so Save refuses it.
int NumberOf(const QLineEdit* AEdit) {
  bool ok = false;
  const int value = AEdit->text().trimmed().toInt(&ok);
  return ok ? value : 0;
}

// The caption is escaped so that a "<" in an error message shows as text and cannot break the
// link. The "#" target leads nowhere; it is there to make the label send linkActivated.
QString LinkHtml(const QString& ACaption) { return QStringLiteral("<a href=\"#\">%1</a>").arg(ACaption.toHtmlEscaped()); }
}  // namespace

TfmSetupRemoteFolder::TfmSetupRemoteFolder(QWidget* AOwner, std::unique_ptr<TRemoteFolderKind> AKind,
                                           const QString& AName, const QString& ACaption,
                                           const QList<std::pair<QString, QString>>& ABoxes)
    : QDialog(AOwner), FSetup(std::move(AKind)) {
  setObjectName(AName);
  setWindowTitle(ACaption);
  setMinimumSize(434, 286);
  resize(428, 322);
  auto* root = new QVBoxLayout(this);
  auto* fields = new QFormLayout();
  auto addEdit = [&](const QString& AEditName, const QString& ALabel) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(AEditName);
    auto* label = new QLabel(ALabel, this);
    // Drops the "ed" prefix: "edHost" gives "LabelHost".
    label->setObjectName(QStringLiteral("Label") + AEditName.mid(2));
    label->setBuddy(edit);
    fields->addRow(label, edit);
    return edit;
  };
  edTitle = addEdit(QStringLiteral("edTitle"), QStringLiteral("Title"));
  edHost = addEdit(QStringLiteral("edHost"), QStringLiteral("Host"));
  edPort = addEdit(QStringLiteral("edPort"), QStringLiteral("Port"));
  edPort->setPlaceholderText(QStringLiteral("15381 is default"));
  // The validator limits what can be typed, but an empty edit can still be read, so Save checks
  // the range again. The edit owns the validator and frees it.
  edPort->setValidator(new QIntValidator(kMinPort, kMaxPort, edPort));
  edConnectionTimeout = addEdit(QStringLiteral("edConnectionTimeout"), QStringLiteral("Connection timeout"));
  edConnectionTimeout->setPlaceholderText(QStringLiteral("Seconds"));
  edConnectionTimeout->setValidator(new QIntValidator(kMinTimeoutSecs, kMaxTimeoutSecs, edConnectionTimeout));
  edUsername = addEdit(QStringLiteral("edUsername"), QStringLiteral("Username"));
  edPassword = addEdit(QStringLiteral("edPassword"), QStringLiteral("Password"));
  edPassword->setEchoMode(QLineEdit::Password);
  root->addLayout(fields);
  // The boxes appear in the order given. These three names tie a box to a member; a box with
  // another name would be shown, but Values and SetValues would not touch it.
  for (const auto& [name, caption] : ABoxes) {
    auto* box = new QCheckBox(caption, this);
    box->setObjectName(name);
    root->addWidget(box);
    if (name == QLatin1String("cbExplicitTLS")) cbExplicitTLS = box;
    if (name == QLatin1String("cbActiveFTP")) cbActiveFTP = box;
    if (name == QLatin1String("cbUseContextCredentials")) cbUseContextCredentials = box;
  }
  labCheckConnection = SFLinkLabel(this, QStringLiteral("labCheckConnection"), QStringLiteral("&Check connection"));
  labCheckConnection->setWordWrap(true);
  root->addWidget(labCheckConnection);
  root->addStretch(1);
  const TRemoteDialogButtons buttons = SFRemoteDialogButtons(this, QStringLiteral("sbOk"), QStringLiteral("&OK"),
                                                             QStringLiteral("sbCancel"), QStringLiteral("&Cancel"));
  sbOk = buttons.Ok;
  sbCancel = buttons.Cancel;
  root->addWidget(buttons.Panel);
  connect(sbOk, &QPushButton::clicked, this, &TfmSetupRemoteFolder::sbOkClick);
  connect(labCheckConnection, &QLabel::linkActivated, this, &TfmSetupRemoteFolder::labCheckConnectionClick);
  TranslateForm(this);
}

void TfmSetupRemoteFolder::Load(const QString& AFullItemPath) { SetValues(FSetup.Load(AFullItemPath)); }

TRemoteFolderValues TfmSetupRemoteFolder::Values() const {
  TRemoteFolderValues values;
  values.Title = edTitle->text();
  values.Host = edHost->text();
  values.Port = NumberOf(edPort);
  values.TimeoutSecs = NumberOf(edConnectionTimeout);
  values.Username = edUsername->text();
  values.Password = edPassword->text();
  // The pointer is tested first, so an option without a box reads as false.
  values.UseSSL = cbExplicitTLS && cbExplicitTLS->isChecked();
  values.ActiveFTP = cbActiveFTP && cbActiveFTP->isChecked();
  values.ContextCredentials = cbUseContextCredentials && cbUseContextCredentials->isChecked();
  return values;
}

void TfmSetupRemoteFolder::SetValues(const TRemoteFolderValues& AValues) {
  edTitle->setText(AValues.Title);
  edHost->setText(AValues.Host);
  edPort->setText(QString::number(AValues.Port));
  edConnectionTimeout->setText(QString::number(AValues.TimeoutSecs));
  edUsername->setText(AValues.Username);
  edPassword->setText(AValues.Password);
  if (cbExplicitTLS) cbExplicitTLS->setChecked(AValues.UseSSL);
  if (cbActiveFTP) cbActiveFTP->setChecked(AValues.ActiveFTP);
  if (cbUseContextCredentials) cbUseContextCredentials->setChecked(AValues.ContextCredentials);
}

void TfmSetupRemoteFolder::sbOkClick() {
  TraceLine(objectName() + QStringLiteral(".sbOkClick"));
  try {
    // Save raises on a value out of range or an item that is no host. The message is shown, and
    // the form stays open with the typed values, since accept() is reached only after a save that
    // worked.
    FSetup.Save(Values());
  } catch (const Exception& e) {
    ShowMessageDlgFM(this, TMsgDlgType::mtError, mbOK, e.Message(), windowTitle(), QString());
    return;
  }
  accept();
}

void TfmSetupRemoteFolder::labCheckConnectionClick() {
  // The test runs in this thread and can hold it until the time-out. Disabling the link and
  // calling repaint(), which paints at once and does not wait for the event loop, shows that a
  // check is running.
  labCheckConnection->setEnabled(false);
  labCheckConnection->repaint();
  const QString outcome = FSetup.CheckConnection(Values());
  // The outcome becomes the new link text, so a click on it starts the next check.
  labCheckConnection->setText(LinkHtml(outcome));
  labCheckConnection->setEnabled(true);
}

// Each call makes a new handle to the same form, and dropping a handle does not delete the form.
IFileSystemEditFormPtr TfmSetupRemoteFolder::AsEditForm() { return std::make_shared<TEditFormHandle>(this); }

// The file system is looked up by its prefix at each call and not held by the factory.
ICommonFileSystemPtr TRemoteFolderFormFactory::GetFileSystem() {
  return FileSystemManager()->GetFileSystemByPrefix(FPrefix);
}
