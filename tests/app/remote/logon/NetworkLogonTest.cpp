// Network logon: the mount tool gets the host in its arguments and the secrets on its
// standard input; the dialogs over a fake logon.
#include "app/remote/logon/ConnectCustomFolderFM.h"
#include "app/remote/logon/LogonToRemoteStationFM.h"
#include "app/remote/logon/NetworkLogon.h"
#include "tests/app/ScreenshotSupport.h"
#include "tests/app/remote/RemoteTestSupport.h"
#include "tests/support/ModalScript.h"
#include "tests/support/WaitWithEvents.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QKeyEvent>
#include <QTemporaryDir>

namespace {

// A stand-in for the mount tool: notes its arguments and its input, then behaves as told.
QString StandIn(const QTemporaryDir& ADir, const QByteArray& ABody) {
  // The script writes its notes beside itself, so the caller finds them as "args" and "input" in
  // ADir.
  const QString path = ADir.filePath(QStringLiteral("gio"));
  QFile script(path);
  EXPECT_TRUE(script.open(QIODevice::WriteOnly));
  // printf puts each argument on a line of its own, which shows where one ends and the next
  // begins. cat reads to the end of input, so ABody runs only once the logon has closed the tool's
  // standard input.
  script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\ncat > \"$(dirname \"$0\")/input\"\n" + ABody);
  // Closed before it is run: this flushes the text, and Linux refuses to execute a file that is
  // still open for writing.
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path;
}

// A file that can't be opened gives the same empty result as an empty file.
QByteArray Slurp(const QString& APath) {
  QFile f(APath);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(GioNetworkLogonTest, SecretsTravelOnStandardInputNeverInTheArguments) {
  struct Case {
    const char* name;
    const char* user;
    const char* args;
    const char* input;
  };
  const Case cases[] = {
      {"host1", "ann", "mount\nsmb://host1/\n", "ann\n\nse cret;$(x)\n"},
      {"\\\\host1", "WORK\\ann", "mount\nsmb://host1/\n", "ann\nWORK\nse cret;$(x)\n"},
      {"\\\\10.0.0.7\\share", "", "mount\nsmb://10.0.0.7/\n", "\n\nse cret;$(x)\n"},
  };
  for (const Case& c : cases) {
    // A new folder for each row, so the notes of one run can't be taken for those of another.
    QTemporaryDir dir;
    TGioNetworkLogon logon(StandIn(dir, "exit 0\n"));
    QString location, error;
    ASSERT_TRUE(logon.Logon(QString::fromUtf8(c.name), QString::fromUtf8(c.user), QStringLiteral("se cret;$(x)"),
                            location, error))
        << error.toStdString();
    EXPECT_EQ(Slurp(dir.filePath(QStringLiteral("args"))), QByteArray(c.args)) << c.name;
    EXPECT_EQ(Slurp(dir.filePath(QStringLiteral("input"))), QByteArray(c.input)) << c.name;
    EXPECT_FALSE(location.isEmpty());
  }
}

TEST(GioNetworkLogonTest, FailuresGiveTheToolsLastLineOrATimeOut) {
  QTemporaryDir dir;
  QString location, error;
  // Writes two lines to standard error and exits with 2; only the second line may become the error
  // text.
  TGioNetworkLogon refused(StandIn(dir, "echo 'Authentication Required' >&2\n"
                                        "echo 'gio: smb://host1/: Failed to mount Windows share: Permission denied' >&2\n"
                                        "exit 2\n"));
  EXPECT_FALSE(refused.Logon(QStringLiteral("host1"), QStringLiteral("ann"), QStringLiteral("x"), location, error));
  EXPECT_EQ(error, QStringLiteral("gio: smb://host1/: Failed to mount Windows share: Permission denied"));

  QTemporaryDir slowDir;
  // exec replaces the shell with sleep, so ending the tool's process leaves no sleeping child
  // behind. The limit of 300 ms is far below the 30 seconds of sleep.
  TGioNetworkLogon silent(StandIn(slowDir, "exec sleep 30\n"), 300);
  EXPECT_FALSE(silent.Logon(QStringLiteral("host1"), QString(), QString(), location, error));
  EXPECT_EQ(error, QStringLiteral("The remote computer did not answer in time."));

  // The tool can't be started at all here. The wording is left open, but the caller must get some
  // text to show.
  TGioNetworkLogon missing(dir.filePath(QStringLiteral("no-such-tool")));
  EXPECT_FALSE(missing.Logon(QStringLiteral("host1"), QString(), QString(), location, error));
  EXPECT_FALSE(error.isEmpty());
}

TEST(GioNetworkLogonTest, OnlyPlainHostNamesReachTheTool) {
  // Leading backslashes are dropped and the name ends at the next one, so "\\[fe80::1]\x" gives
  // "[fe80::1]". A name with a slash, an @ or a question mark, or one starting with a dash, gives
  // an empty host instead of a shortened one.
  const std::pair<const char*, const char*> cases[] = {
      {"host1", "host1"},         {"\\\\host-1.lan", "host-1.lan"}, {"\\\\[fe80::1]\\x", "[fe80::1]"},
      {"", ""},                   {"\\\\", ""},                     {"a/b", ""},
      {"user@host", ""},          {"host?x", ""},                   {"-oProxy", ""},
  };
  for (const auto& [name, host] : cases)
    EXPECT_EQ(TGioNetworkLogon::HostOf(QString::fromUtf8(name)), QString::fromUtf8(host)) << name;
}

// Answers from a table and notes what it was asked.
class TFakeLogon : public INetworkLogon {
 public:
  // The password alone decides: "good" succeeds and anything else is refused. Only the output that
  // belongs to the outcome is set; the other keeps what the caller had in it.
  bool Logon(const QString& ARemoteName, const QString& AUser, const QString& APassword, QString& ALocation,
             QString& AError) override {
    // Notes the name as the dialog passes it on, which lets a test check how typed names are
    // brought to one form.
    Asked << ARemoteName + u'|' + AUser + u'|' + APassword;
    if (APassword == QStringLiteral("good")) {
      ALocation = QStringLiteral("/run/user/1000/gvfs/smb-share:server=host1,share=docs");
      return true;
    }
    AError = QStringLiteral("Permission denied");
    return false;
  }
  QStringList Asked;
};

class LogonDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RemoteTestFileSystems();
    // The logon is shared by the whole process, so TearDown() takes the fake out again. Each test
    // has its own fake and starts with an empty Asked.
    SetNetworkLogon(FLogon);
  }
  void TearDown() override { SetNetworkLogon(nullptr); }
  TSFPrivateUser FUser;
  std::shared_ptr<TFakeLogon> FLogon = std::make_shared<TFakeLogon>();
};

TEST_F(LogonDialogTest, RefusedCredentialsShowTheErrorAndKeepTheDialogOpen) {
  TfmLogonToRemoteStation dialog;
  EXPECT_TRUE(SFSaveScreenshot(&dialog, QStringLiteral("network-logon")));
  dialog.edRemoteComputerName->setText(QStringLiteral("host1"));
  dialog.edRemoteUserName->setText(QStringLiteral("ann"));
  dialog.edRemoteUserPassword->setText(QStringLiteral("bad"));
  TShownMessage shown;
  // Set up before the click, because the message box runs its own event loop inside click() and
  // has to be closed from there.
  TModalDialogScript script({[&](QDialog* d) { shown = ReadAndClose(d); }});
  dialog.open();
  dialog.sbOk->click();
  EXPECT_TRUE(script.Done());
  // Typed as "host1", the name gets its two backslashes before it is used, both for the logon and
  // as the caption.
  EXPECT_EQ(shown.Caption, QStringLiteral("\\\\host1"));
  EXPECT_EQ(shown.Text, QStringLiteral("Permission denied"));
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(FLogon->Asked, QStringList{QStringLiteral("\\\\host1|ann|bad")});

  // The same remote name whether typed with the backslashes or without; then it closes with OK.
  dialog.edRemoteComputerName->setText(QStringLiteral("\\\\host1"));
  dialog.edRemoteUserPassword->setText(QStringLiteral("good"));
  // The success message is modal as well and needs a script of its own, or click() would not
  // return.
  TModalDialogScript thanks({[&](QDialog* d) { shown = ReadAndClose(d); }});
  dialog.sbOk->click();
  EXPECT_EQ(shown.Text, QStringLiteral("Authorized successfully."));
  EXPECT_EQ(shown.Caption, QStringLiteral("\\\\host1"));
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(FLogon->Asked.last(), QStringLiteral("\\\\host1|ann|good"));
}

TEST_F(LogonDialogTest, ConnectFolderAcceptsContainersOnly) {
  QTemporaryDir dir;
  QFile file(dir.filePath(QStringLiteral("plain.txt")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  struct Case {
    QString typed;
    QString hint;
    bool accepted;
  };
  const Case cases[] = {
      {dir.filePath(QStringLiteral("plain.txt")), QStringLiteral("Path not points to folder"), false},
      {dir.filePath(QStringLiteral("missing")), QStringLiteral("Folder not exists"), false},
      {QStringLiteral("  ") + dir.path() + QStringLiteral(" \t"), QString(), true},
  };
  for (const Case& c : cases) {
    TfmConnectCustomFolder dialog;
    dialog.open();
    // The third row has blanks before the path and a blank and a tab after it. It is accepted, and
    // Path() returns the path without them.
    dialog.edPathName->setText(c.typed);
    dialog.bbConnect->click();
    EXPECT_EQ(dialog.LabelHint->text(), c.hint) << c.typed.toStdString();
    EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted) << c.typed.toStdString();
    // The button must be usable after a refusal too, so that the user can correct the path and try
    // again.
    EXPECT_TRUE(dialog.bbConnect->isEnabled());
    if (c.accepted) {
      EXPECT_EQ(dialog.Path(), dir.path());
    }
  }
  TfmConnectCustomFolder dialog;
  dialog.edPathName->setText(dir.filePath(QStringLiteral("missing")));
  // Leaves a hint in the dialog for the key press below to clear.
  dialog.bbConnect->click();
  QKeyEvent typed(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
  // sendEvent() delivers the key before it returns, so the hint can be checked at once, without an
  // event loop or a visible window.
  QApplication::sendEvent(dialog.edPathName, &typed);
  EXPECT_TRUE(dialog.LabelHint->text().isEmpty());
  EXPECT_TRUE(SFSaveScreenshot(&dialog, QStringLiteral("connect-folder")));
}

TEST_F(LogonDialogTest, ConnectToServerFillsAnEmptyPathWithTheMountedLocation) {
  for (const QString& before : {QString(), QStringLiteral("/already/typed")}) {
    TfmConnectCustomFolder dialog;
    dialog.edPathName->setText(before);
    // Two steps in order: the first fills in the logon dialog, the second closes the success
    // message that the logon brings up.
    TModalDialogScript script({[](QDialog* d) {
                                 auto* logon = qobject_cast<TfmLogonToRemoteStation*>(d);
                                 ASSERT_NE(logon, nullptr);
                                 logon->edRemoteComputerName->setText(QStringLiteral("host1"));
                                 logon->edRemoteUserPassword->setText(QStringLiteral("good"));
                                 // Clicked from the dialog's own loop: the next box comes up there.
                                 QTimer::singleShot(0, logon->sbOk, &QPushButton::click);
                               },
                               [](QDialog* d) { ReadAndClose(d); }});
    // Returns only when the logon dialog is finished, so both steps must be done by the next line.
    dialog.LabelConnectToServerClick();
    EXPECT_TRUE(script.Done());
    // The mounted location goes in only where nothing was typed; "/already/typed" must survive a
    // successful logon.
    EXPECT_EQ(dialog.edPathName->text(), before.isEmpty()
                                             ? QStringLiteral("/run/user/1000/gvfs/smb-share:server=host1,share=docs")
                                             : before);
  }
}

}  // namespace
