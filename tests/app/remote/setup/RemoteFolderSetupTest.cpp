// The setup-form registry, the dialogs that list and edit remote-folder connections,
// and what a setup form reads, stores and tests, over two test file systems.
#include "app/remote/setup/RemoteFolderSetupFM.h"
#include "app/remote/setup/SelectFileSystemFM.h"
#include "app/remote/setup/SetupPlugableFileSystemsFM.h"
#include "app/dialogs/DialogParts.h"
#include "tests/app/ScreenshotSupport.h"
#include "tests/app/remote/RemoteTestSupport.h"
#include "tests/app/remote/setup/SetupTestFileSystem.h"
#include "tests/support/ModalScript.h"

#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextDocumentFragment>
#include <QTreeWidget>

namespace {

// The form belongs to AOwner; with a null owner the caller must delete it, which the tests do
// through a unique_ptr. The last argument pairs the names of the optional check boxes with their
// captions.
TfmSetupRemoteFolder* MakeTestForm(QWidget* AOwner, const QString& APrefix) {
  return new TfmSetupRemoteFolder(AOwner, std::make_unique<TSetupTestKind>(APrefix), QStringLiteral("fmSetupTestFolder"),
                                  QStringLiteral("Setup test folder"),
                                  {{QStringLiteral("cbExplicitTLS"), QStringLiteral("Use secure connection")},
                                   {QStringLiteral("cbUseContextCredentials"), QStringLiteral("Use context credentials")}});
}

// Answers each request with the same login. The values differ from anything the tests type, so a
// check can tell which source was used.
class TFixedCredentials : public TCountedInterfacedObject, public IAuthenticationContextManager {
 public:
  void ReturnCredentials(QString& login, QString& password) override {
    login = QStringLiteral("ctx-user");
    password = QStringLiteral("ctx-pass");
  }
};

class RemoteSetupTest : public ::testing::Test {
 protected:
  // Builds the same starting point for each test: two test roots without hosts and one form
  // factory for each. The registration order matters, because tests address "setuptest" as index 0
  // and "setupother" as index 1.
  void SetUp() override {
    ResetSetupTestFileSystems();
    // The registry outlives a single test, so factories left in it would shift those indexes.
    FileSystemFormManager().Clear();
    for (const char* prefix : {"setuptest", "setupother"}) {
      const QString p = QString::fromLatin1(prefix);
      // The lambda captures the prefix by value because the factory calls it long after this loop
      // pass has ended.
      FileSystemFormManager().RegisterFormFactory(std::make_shared<TRemoteFolderFormFactory>(
          p + QStringLiteral("://"), [p](QWidget* AOwner) { return MakeTestForm(AOwner, p); }));
    }
    // FailWith is static and would carry a failure over into the next test. LastChecked is not
    // reset, so a test should read it only after running a check of its own.
    TSetupTestKind::FailWith.clear();
  }
  // Both objects outlive the fixture. Without this, the fixed credentials that one test installs
  // would answer for the tests after it.
  void TearDown() override {
    FileSystemFormManager().Clear();
    FileSystemManager()->SetAuthenticationContextManager(nullptr);
  }
  // Saves a connection through a form, as a user would.
  QString AddHost(const QString& ATitle, const QString& AHost, int APort, int ATimeoutSecs = 30) {
    TRemoteFolderSetup setup(std::make_unique<TSetupTestKind>(QStringLiteral("setuptest")));
    TRemoteFolderValues values = setup.Load(QString());
    values.Title = ATitle;
    values.Host = AHost;
    values.Port = APort;
    values.TimeoutSecs = ATimeoutSecs;
    values.Username = QStringLiteral("u");
    values.Password = QStringLiteral("p");
    setup.Save(values);
    return QStringLiteral("setuptest://%1:%2").arg(AHost).arg(APort);
  }
  // Flattens the two-level tree into lines that a test can compare at once. A group gives "caption
  // | description", and its children follow, indented by two spaces, as "title | path".
  static QStringList Rows(const QTreeWidget* AList) {
    QStringList rows;
    for (int g = 0; g < AList->topLevelItemCount(); ++g) {
      const QTreeWidgetItem* group = AList->topLevelItem(g);
      rows << group->text(0) + QStringLiteral(" | ") + group->text(1);
      for (int i = 0; i < group->childCount(); ++i)
        rows << QStringLiteral("  ") + group->child(i)->text(0) + QStringLiteral(" | ") + group->child(i)->text(1);
    }
    return rows;
  }

  TSFPrivateUser FUser;
  // Shared with the credentials dialog, so a request made on this object by a test reaches that
  // dialog.
  TContextCredentialsPtr FBroker = std::make_shared<TContextCredentials>();
};

TEST_F(RemoteSetupTest, TheRegistryKeepsItsOrderAndTheSelectDialogFollowsIt) {
  // The null entry shows that FillFactories appends and does not replace: one entry plus the two
  // registered factories makes three.
  std::vector<IRegisterFormFactoryPtr> factories{nullptr};
  FileSystemFormManager().FillFactories(factories);
  ASSERT_EQ(factories.size(), 3u);  // appended after what the list held
  EXPECT_EQ(factories[1], FileSystemFormManager().GetFactoryByIndex(0));
  // Two factories are registered, so 0 and 1 are valid and 2 is the first index past the end.
  EXPECT_THROW(FileSystemFormManager().GetFactoryByIndex(2), EListError);

  TfmSelectFileSystem select;
  EXPECT_EQ(select.Items(), (QStringList{QStringLiteral("Test Folders"), QStringLiteral("Other Folders")}));
  // Before a choice is made there is no factory, and callers must expect null.
  EXPECT_EQ(select.SelectedFactory(), nullptr);
  EXPECT_TRUE(SFSaveScreenshot(&select, QStringLiteral("select-folder-type")));
  // Unlike exec, open returns at once, so the test can go on to click.
  select.open();
  // Button ids follow the registry order. The click alone accepts the dialog; no OK is needed.
  select.rgFileSystems->Buttons()->button(1)->click();
  EXPECT_EQ(select.result(), QDialog::Accepted);
  EXPECT_EQ(select.SelectedFactory(), FileSystemFormManager().GetFactoryByIndex(1));
}

TEST_F(RemoteSetupTest, TheConnectionsListHasAGroupPerKindAndActsOnTheSelectedHost) {
  // Zeta is stored first yet is expected below Alpha, so the rows do not follow the order of
  // saving. A kind without hosts still shows its group row.
  AddHost(QStringLiteral("Zeta"), QStringLiteral("z.example"), 21);
  const QString alpha = AddHost(QStringLiteral("Alpha"), QStringLiteral("a.example"), 2121);
  TfmEnterContextCredentials credentials(nullptr, FBroker);
  TfmSetupPlugableFileSystems dialog(nullptr, &credentials);
  EXPECT_EQ(Rows(dialog.lvConnections),
            (QStringList{QStringLiteral("Test Folders | * Folders the tests make"),
                         QStringLiteral("  Alpha | setuptest://a.example:2121"),
                         QStringLiteral("  Zeta | setuptest://z.example:21"),
                         QStringLiteral("Other Folders | * Folders of another kind")}));
  // Nothing is selected yet, so there is no host for these two links to act on.
  EXPECT_FALSE(dialog.labModifyConnection->isEnabled());
  EXPECT_FALSE(dialog.labDeleteConnection->isEnabled());
  // Links are rich text: a mnemonic "&" would show as it stands.
  for (QLabel* link : {dialog.labConnectNewFolder, dialog.labModifyConnection, dialog.labDeleteConnection})
    EXPECT_FALSE(QTextDocumentFragment::fromHtml(link->text()).toPlainText().contains(u'&'))
        << link->text().toStdString();
  EXPECT_EQ(QTextDocumentFragment::fromHtml(dialog.labConnectNewFolder->text()).toPlainText(),
            QStringLiteral("Connect new folder"));
  dialog.lvConnections->topLevelItem(0)->setSelected(true);  // a group is no connection
  EXPECT_FALSE(dialog.labDeleteConnection->isEnabled());
  dialog.lvConnections->topLevelItem(0)->child(0)->setSelected(true);
  EXPECT_TRUE(dialog.labModifyConnection->isEnabled());
  EXPECT_TRUE(dialog.labDeleteConnection->isEnabled());
  EXPECT_TRUE(SFSaveScreenshot(&dialog, QStringLiteral("remote-connections")));

  // No keeps it; Yes drops it at once; either way the question names the connection.
  QStringList asked;
  // The script has to exist before the click, because the click opens a modal dialog and does not
  // return until a step has answered it.
  TModalDialogScript no({[&](QDialog* d) {
    asked << ReadAndClose(d).Text;
    d->done(mrNo);
  }});
  dialog.labDeleteConnectionClick();
  // The answer No leaves both hosts, and the selection too, so the second click below asks about
  // Alpha again.
  EXPECT_EQ(dialog.lvConnections->topLevelItem(0)->childCount(), 2);
  TModalDialogScript yes({[&](QDialog* d) {
    // This step reads the question from the label itself and then ends the dialog with Yes.
    asked << qobject_cast<TfmMessageDlg*>(d)->LabelCaption()->text();
    d->done(mrYes);
  }});
  dialog.labDeleteConnectionClick();
  EXPECT_EQ(asked, (QStringList{QStringLiteral("Drop connection to folder Alpha ?"),
                                QStringLiteral("Drop connection to folder Alpha ?")}));
  EXPECT_EQ(dialog.lvConnections->topLevelItem(0)->childCount(), 1);
  // The selected row went with the connection, so the link has nothing to act on again.
  EXPECT_FALSE(dialog.labDeleteConnection->isEnabled());
  // Looks past the list: the host must be gone from the file system as well, not just from the
  // tree.
  EXPECT_EQ(FileSystemManager()->GetItemByFullName(alpha), nullptr);
}

TEST_F(RemoteSetupTest, AConnectionThatIsGoneIsNoHostToDelete) {
  const QString zeta = AddHost(QStringLiteral("Zeta"), QStringLiteral("z.example"), 21);
  TfmSetupPlugableFileSystems dialog(nullptr, nullptr);
  dialog.lvConnections->topLevelItem(0)->child(0)->setSelected(true);
  // Only the path in the row changes, while Zeta stays stored. This shows that deleting goes by
  // the text of column 1.
  dialog.lvConnections->topLevelItem(0)->child(0)->setText(1, QStringLiteral("setuptest://gone.example:1"));
  TShownMessage shown;
  // Two dialogs are expected in turn: the question, answered with Yes, then the message that the
  // path names no host.
  TModalDialogScript script({[](QDialog* d) { d->done(mrYes); }, [&](QDialog* d) { shown = ReadAndClose(d); }});
  dialog.labDeleteConnectionClick();
  EXPECT_EQ(shown.Caption, QStringLiteral("Not a Host"));
  EXPECT_EQ(shown.Text, QStringLiteral("setuptest://gone.example:1 is not Host folder"));
  // A failed lookup must remove neither the row nor the real host.
  EXPECT_EQ(dialog.lvConnections->topLevelItem(0)->childCount(), 1);
  EXPECT_NE(FileSystemManager()->GetItemByFullName(zeta), nullptr);
}

TEST_F(RemoteSetupTest, NewAndModifiedConnectionsGoThroughTheKindsForm) {
  TfmSetupPlugableFileSystems dialog(nullptr, nullptr);
  // New: choose the second kind, fill its form in, OK.
  TModalDialogScript add({[](QDialog* d) {
                            qobject_cast<TfmSelectFileSystem*>(d)->rgFileSystems->Buttons()->button(1)->click();
                          },
                          [](QDialog* d) {
                            auto* form = qobject_cast<TfmSetupRemoteFolder*>(d);
                            EXPECT_EQ(form->edTitle->text(), QStringLiteral("New test folder"));
                            form->edTitle->setText(QStringLiteral("Mine"));
                            form->edHost->setText(QStringLiteral("m.example"));
                            form->sbOk->click();
                          }});
  dialog.labConnectNewFolderClick();
  // Without this check, a form that never opened would leave its step, and the expectations inside
  // it, silently unrun.
  EXPECT_TRUE(add.Done());
  // The port was not typed, so 4021 comes from TSetupTestKind::Defaults.
  EXPECT_EQ(Rows(dialog.lvConnections).last(), QStringLiteral("  Mine | setupother://m.example:4021"));

  // Modify: the form opens with the stored values; Cancel changes nothing.
  dialog.lvConnections->topLevelItem(1)->child(0)->setSelected(true);
  QString shownTitle;
  TModalDialogScript cancel({[&](QDialog* d) {
    shownTitle = qobject_cast<TfmSetupRemoteFolder*>(d)->edTitle->text();
    // The title is changed before Cancel so that a wrongly stored edit would show up in the row
    // below.
    qobject_cast<TfmSetupRemoteFolder*>(d)->edTitle->setText(QStringLiteral("Changed"));
    qobject_cast<TfmSetupRemoteFolder*>(d)->sbCancel->click();
  }});
  dialog.labModifyConnectionClick();
  EXPECT_EQ(shownTitle, QStringLiteral("Mine"));
  EXPECT_EQ(Rows(dialog.lvConnections).last(), QStringLiteral("  Mine | setupother://m.example:4021"));
}

TEST_F(RemoteSetupTest, LoginLinkShowsTheUserOfARequestAnswered) {
  // Must be built on FBroker before the request further down, since this dialog is what answers
  // it.
  TfmEnterContextCredentials credentials(nullptr, FBroker);
  TfmSetupPlugableFileSystems dialog(nullptr, &credentials);
  EXPECT_TRUE(dialog.labLogin->text().contains(QStringLiteral(">Login<")));
  credentials.cbValidatePasswordOnline->setChecked(false);
  // The step ignores the dialog it is handed and works on the credentials object directly, as the
  // test already holds it.
  TModalDialogScript script({[&](QDialog*) {
    credentials.edUsername->setText(QStringLiteral("ann"));
    credentials.sbOk->click();
  }});
  QString login, password;
  // Returns only once the dialog is closed. The script fills in "ann" and presses OK meanwhile, so
  // the login is ready on the next line.
  FBroker->ReturnCredentials(login, password);  // a request on the main thread shows it
  EXPECT_EQ(login, QStringLiteral("ann"));
  EXPECT_TRUE(dialog.labLogin->text().contains(QStringLiteral(">ann<")));
}

TEST_F(RemoteSetupTest, FormsReadAndStoreThroughTheHostOptions) {
  // The timeout of 45 differs from the default of 30, so the form can only show it if it came from
  // the stored host.
  const QString path = AddHost(QStringLiteral("Box"), QStringLiteral("b.example"), 990, 45);
  std::unique_ptr<TfmSetupRemoteFolder> form(MakeTestForm(nullptr, QStringLiteral("setuptest")));
  form->Load(path);
  EXPECT_EQ(form->edConnectionTimeout->text(), QStringLiteral("45"));
  EXPECT_EQ(form->edUsername->text(), QStringLiteral("u"));
  EXPECT_TRUE(SFSaveScreenshot(form.get(), QStringLiteral("remote-folder-form")));

  // Context credentials: the user and password are neither shown nor stored.
  form->cbUseContextCredentials->setChecked(true);
  form->cbExplicitTLS->setChecked(true);
  // The form has to be open for OK to end it with a result that can be checked.
  form->open();
  form->sbOk->click();
  EXPECT_EQ(form->result(), QDialog::Accepted);
  const auto host = std::dynamic_pointer_cast<TSetupTestHost>(FileSystemManager()->GetItemByFullName(path));
  ASSERT_NE(host, nullptr);
  // The form counts in seconds and the host in milliseconds, so 45 is stored as 45000.
  EXPECT_EQ(host->GetConnectionTimeout(), 45000);
  EXPECT_TRUE(host->GetContextBasedAuthentication());
  EXPECT_TRUE(host->UseSSL);
  // A new setup object reads the values back from the stored host, not from anything the form
  // still holds.
  TRemoteFolderSetup setup(std::make_unique<TSetupTestKind>(QStringLiteral("setuptest")));
  const TRemoteFolderValues reread = setup.Load(path);
  EXPECT_TRUE(reread.ContextCredentials);
  // AddHost had stored "u" and "p", so empty strings show that the save also cleared the old
  // login.
  EXPECT_EQ(reread.Username, QString());
  EXPECT_EQ(reread.Password, QString());

  // An item that is no host of the form's kind: the defaults, and no save into it.
  TRemoteFolderSetup onRoot(std::make_unique<TSetupTestKind>(QStringLiteral("setuptest")));
  // The root exists as an item but is not a host, so Load falls back to the defaults without
  // failing. Save is stricter and throws.
  EXPECT_EQ(onRoot.Load(QStringLiteral("setuptest://")).Title, QStringLiteral("New test folder"));
  TRemoteFolderValues values = onRoot.Load(QStringLiteral("setuptest://"));
  // Written as try and catch because the message is checked too; the ADD_FAILURE line catches a
  // save that does not throw.
  try {
    onRoot.Save(values);
    ADD_FAILURE() << "saved into the root";
  } catch (const ECheckError& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Not a host"));
  }
}

TEST_F(RemoteSetupTest, PortsAndTimeOutsOutsideTheirRangesAreRefused) {
  // A port above 65535 would make every later host list of the file system fail.
  struct Case {
    int port;
    int timeout;
    bool saved;
  };
  // Takes both ends of each range and the first value beyond them: ports 1 to 65535, timeouts 1 to
  // 600 seconds. Each refused case breaks just one limit, so it is clear which rule refused it.
  const Case cases[] = {{65535, 600, true}, {1, 1, true}, {65536, 30, false}, {0, 30, false}, {21, 0, false}, {21, 601, false}};
  for (const Case& c : cases) {
    TRemoteFolderSetup setup(std::make_unique<TSetupTestKind>(QStringLiteral("setupother")));
    TRemoteFolderValues values = setup.Load(QString());
    // A host name of its own for each case, such as h65535-600, keeps one save from overwriting
    // another and makes the count below meaningful.
    values.Host = QStringLiteral("h%1-%2").arg(c.port).arg(c.timeout);
    values.Port = c.port;
    values.TimeoutSecs = c.timeout;
    if (c.saved) {
      EXPECT_NO_THROW(setup.Save(values)) << c.port << " " << c.timeout;
    } else {
      EXPECT_THROW(setup.Save(values), ECheckError) << c.port << " " << c.timeout;
    }
  }
  TUTF8NamedInterfaceList hosts;
  FileSystemManager()->GetFileSystemByPrefix(QStringLiteral("setupother://"))
      ->FillItemsByMask(QStringLiteral("*.*"), QString(), false, hosts, nullptr, true);
  // Just the two cases marked as saved may be left; a refused one that was stored anyway would
  // raise the count.
  EXPECT_EQ(hosts.GetCount(), 2);

  // The form shows the refusal and stays open; nothing is stored.
  std::unique_ptr<TfmSetupRemoteFolder> form(MakeTestForm(nullptr, QStringLiteral("setupother")));
  form->Load(QString());
  form->edPort->setText(QStringLiteral("99999"));
  TShownMessage shown;
  TModalDialogScript script({[&](QDialog* d) { shown = ReadAndClose(d); }});
  // Opened first, since the last check relies on the form being visible and staying so after the
  // refusal.
  form->open();
  form->sbOk->click();
  EXPECT_EQ(shown.Text, QStringLiteral("The port must lie from 1 to 65535"));
  EXPECT_TRUE(form->isVisible());
}

TEST_F(RemoteSetupTest, TheConnectionTestShowsItsOutcomeAndUsesContextCredentials) {
  std::unique_ptr<TfmSetupRemoteFolder> form(MakeTestForm(nullptr, QStringLiteral("setuptest")));
  form->Load(QString());
  form->edUsername->setText(QStringLiteral("typed"));
  // Context credentials are off here, so the check receives the typed user.
  form->labCheckConnectionClick();
  EXPECT_TRUE(form->labCheckConnection->text().contains(QStringLiteral("Connection established successfully. Check again.")));
  EXPECT_EQ(TSetupTestKind::LastChecked.Username, QStringLiteral("typed"));

  // Installed for the whole file system manager, not just for this form; TearDown takes it out
  // again.
  FileSystemManager()->SetAuthenticationContextManager(std::make_shared<TFixedCredentials>());
  form->cbUseContextCredentials->setChecked(true);
  TSetupTestKind::FailWith = QStringLiteral("Connection refused");
  form->labCheckConnectionClick();
  // The link shows the exception's message followed by the invitation to retry: "Connection
  // refused" plus " Check again."
  EXPECT_TRUE(form->labCheckConnection->text().contains(QStringLiteral("Connection refused Check again.")));
  // A failed check must leave the link usable, or the user could not try again.
  EXPECT_TRUE(form->labCheckConnection->isEnabled());
  // These values are available although the check failed, because TSetupTestKind records them
  // before it throws. "typed" is still in the form, so context credentials take precedence.
  EXPECT_EQ(TSetupTestKind::LastChecked.Username, QStringLiteral("ctx-user"));
  EXPECT_EQ(TSetupTestKind::LastChecked.Password, QStringLiteral("ctx-pass"));
}

}  // namespace
