// Which window an error gets once it reaches the program's handler: a failing medium or
// server and a request that cannot be done get a plain message, a cancel gets nothing,
// and only faults of the program offer the error report. Every exception class declared
// in the program's sources has its row, and each is raised inside a window event of the
// real main window to see the window a user gets.
#include "app/commands/WindowOpeners.h"
#include "app/mainwindow/ErrorKinds.h"
#include "app/mainwindow/SteadfileMainFM.h"
#include "app/soap/QuillmereServiceTools.h"
#include "app/wizard/filler/SFViewsFiller.h"
#include "app/wizard/pages/MainTasksAddFilesToCopyFrame.h"
#include "app/wizard/pages/MainTasksBeginFrame.h"
#include "app/wizard/pages/MainTasksSelectTargetFolderFrame.h"
#include "app/wizard/snapshots/FolderSnapShotTools.h"
#include "app/wizard/window/MainTasksWizardFM.h"
#include "app/wizard/window/WizardOpeners.h"
#include "app/wizard/window/WizardPorts.h"
#include "copyengine/records/SFBadSectorStorage.h"
#include "foundation/core/ClassesHooks.h"
#include "foundation/options/IniTools.h"
#include "foundation/options/XmlTools.h"
#include "foundation/platform/OSError.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/HResult.h"
#include "foundation/rtl/InputError.h"
#include "foundation/text/UnicodeTools.h"
#include "foundation/text/WideTools.h"
#include "foundation/threads/LockWatcher.h"
#include "remotefs/core/RemoteInterfaces.h"
#include "remotefs/ftp/client/FtpClient.h"
#include "remotefs/http/HttpClient.h"
#include "remotefs/model/ModelFileSystem.h"
#include "remotefs/quillmere/QuillmereProtocol.h"
#include "tests/app/AppTestSupport.h"
#include "tests/fixtures/BadFsMount.h"
#include "tests/support/ModalScript.h"
#include "tests/support/WaitWithEvents.h"
#include "vfs/core/FileSystemManager.h"
#include "vfs/filters/FilterStream.h"
#include "vfs/filters/blowfish/UnitCipher.h"
#include "vfs/shellns/folder/ShellFolder.h"
#include "vfs/startup/FileSystemsStartup.h"
#include "vfs/util/RangeError.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QTimer>
#include <QTreeWidget>

#include <cerrno>
#include <functional>
#include <map>
#include <new>
#include <set>

namespace {

// Private to the HTTP stream's unit: raised here under their own names.
SF_DECLARE_EXCEPTION(EArgumentException, Exception);
SF_DECLARE_EXCEPTION(EHttpRefusal, Exception);

struct TRaise {
  const char* ClassName;
  std::function<void()> Raise;
};

template <class E>
TRaise Plain(const char* AName) {
  return {AName, [AName] {
            throw E(QStringLiteral("%1: /media/disk/folder/file.txt: the reason").arg(QLatin1String(AName)));
          }};
}

// One way to raise each class of the table.
const std::vector<TRaise>& Raisers() {
  static const std::vector<TRaise> raisers = {
      Plain<EAbort>("EAbort"),
      Plain<EUserAbort>("EUserAbort"),
      Plain<ESkipped>("ESkipped"),
      {"EOSError",
       [] { throw EOSError(EIO, QStringLiteral("Cannot read /media/disk/a.txt. Input/output error")); }},
      {"ELastWin32Error",
       [] { throw ELastWin32Error(EACCES, QStringLiteral("Failed to list folder /media/disk/b")); }},
      Plain<EInOutError>("EInOutError"),
      Plain<EReadError>("EReadError"),
      Plain<EWriteError>("EWriteError"),
      Plain<EFOpenError>("EFOpenError"),
      Plain<EFCreateError>("EFCreateError"),
      Plain<EInvalidPath>("EInvalidPath"),
      Plain<ECustomRemoteException>("ECustomRemoteException"),
      Plain<EAccessDenied>("EAccessDenied"),
      Plain<EItemNotFound>("EItemNotFound"),
      Plain<EFtpError>("EFtpError"),
      Plain<EFtpConnClosed>("EFtpConnClosed"),
      Plain<EFtpTimeout>("EFtpTimeout"),
      {"EFtpReplyError",
       [] { throw EFtpReplyError(550, QStringLiteral("/pub/a.txt: No such file or directory")); }},
      Plain<EFtpFileAlreadyExists>("EFtpFileAlreadyExists"),
      Plain<EModelError>("EModelError"),
      Plain<EHttpError>("EHttpError"),
      Plain<EHttpTimeout>("EHttpTimeout"),
      Plain<EHttpRefusal>("EHttpRefusal"),
      Plain<ETlsError>("ETlsError"),
      {"HttpStatusError", [] { throw HttpStatusError(503, QByteArray("busy")); }},
      Plain<EHttpBodyTooLarge>("EHttpBodyTooLarge"),
      Plain<EQuillmereError>("EQuillmereError"),
      Plain<EQuillmereRefusal>("EQuillmereRefusal"),
      {"ESOAPFault",
       [] { throw ESOAPFault(QStringLiteral("a:Denied"), QStringLiteral("The login was refused")); }},
      Plain<EInputError>("EInputError"),
      Plain<ETaskFileError>("ETaskFileError"),
      Plain<EXMLParseError>("EXMLParseError"),
      Plain<EMaskException>("EMaskException"),
      Plain<ECipherError>("ECipherError"),
      Plain<ESFWindowNotAvailable>("ESFWindowNotAvailable"),
      Plain<ENotSupported>("ENotSupported"),
      Plain<Exception>("Exception"),
      Plain<ECheckError>("ECheckError"),
      Plain<EConvertError>("EConvertError"),
      Plain<EListError>("EListError"),
      Plain<EStringListError>("EStringListError"),
      Plain<EInvalidCast>("EInvalidCast"),
      Plain<EInvalidOperation>("EInvalidOperation"),
      Plain<EAssertionFailed>("EAssertionFailed"),
      Plain<EStreamError>("EStreamError"),
      Plain<EOutOfMemory>("EOutOfMemory"),
      Plain<ENotImplemented>("ENotImplemented"),
      Plain<EXMLOptionsError>("EXMLOptionsError"),
      Plain<EIniError>("EIniError"),
      Plain<EIniNotExists>("EIniNotExists"),
      Plain<EUnicodeConstant>("EUnicodeConstant"),
      Plain<ECriticalSectionWatchTimeout>("ECriticalSectionWatchTimeout"),
      {"EOleSysError",
       [] { throw EOleSysError(E_FAIL, QStringLiteral("The system has no special folder 0x12")); }},
      Plain<EComponentError>("EComponentError"),
      Plain<ERangeError>("ERangeError"),
      Plain<EAbstractError>("EAbstractError"),
      Plain<EArgumentException>("EArgumentException"),
      Plain<EFtpUploadFileNameCanNotBeEmpty>("EFtpUploadFileNameCanNotBeEmpty"),
  };
  return raisers;
}

// Every class derived from Exception that the program's sources declare, by name.
std::set<QString> DeclaredExceptionClasses() {
  static const QRegularExpression declared(
      QStringLiteral("SF_DECLARE_EXCEPTION\\(\\s*(\\w+)\\s*,\\s*(\\w+)\\s*\\)"));
  static const QRegularExpression derived(
      QStringLiteral("class\\s+(\\w+)\\s*(?:final\\s*)?:\\s*public\\s+(\\w+)"));
  std::map<QString, QString> baseOf;
  for (const char* folder : {"foundation", "copyengine", "vfs", "app", "remotefs", "shellext", "console"}) {
    QDirIterator it(QStringLiteral(SF_SOURCE_DIR "/") + QLatin1String(folder),
                    {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      QFile file(it.next());
      if (!file.open(QIODevice::ReadOnly)) continue;
      const QString text = QString::fromUtf8(file.readAll());
      for (const QRegularExpression* pattern : {&declared, &derived})
        for (auto match = pattern->globalMatch(text); match.hasNext();) {
          const QRegularExpressionMatch m = match.next();
          // "Name" is the macro's own parameter, not a class.
          if (m.captured(1) != QLatin1String("Name")) baseOf[m.captured(1)] = m.captured(2);
        }
    }
  }
  std::set<QString> classes{QStringLiteral("Exception")};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [name, base] : baseOf)
      if (classes.count(base) && classes.insert(name).second) grew = true;
  }
  return classes;
}

TEST(ErrorKinds, EveryExceptionClassOfTheProgramHasItsRowAndAWayToRaiseIt) {
  const std::set<QString> declared = DeclaredExceptionClasses();
  ASSERT_TRUE(declared.count(QStringLiteral("EOSError"))) << "the sources were read from " SF_SOURCE_DIR;
  std::set<QString> rows;
  for (const TSFErrorKindRow& row : SFErrorKindTable())
    EXPECT_TRUE(rows.insert(QLatin1String(row.ClassName)).second) << "two rows for " << row.ClassName;
  for (const QString& name : declared)
    EXPECT_TRUE(rows.count(name)) << name.toStdString() << " is declared but has no row in the error table";
  for (const QString& name : rows)
    EXPECT_TRUE(declared.count(name)) << name.toStdString() << " has a row but is declared nowhere";
  std::set<QString> raised;
  for (const TRaise& raise : Raisers()) {
    raised.insert(QLatin1String(raise.ClassName));
    try {
      raise.Raise();
    } catch (const Exception& e) {
      EXPECT_EQ(QLatin1String(e.ClassName()), QLatin1String(raise.ClassName)) << "the class names itself";
    }
  }
  EXPECT_EQ(raised, rows) << "each row is raised by the window test below";
}

// The dialog a user gets, as the script caught it.
struct TShown {
  QString ClassName;
  QString Texts;
};

QString LabelsOf(QWidget* AWidget) {
  QStringList texts;
  for (QLabel* label : AWidget->findChildren<QLabel*>()) texts << label->text();
  return texts.join(QLatin1Char('\n'));
}

class ErrorWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    FSavedPorts = SFWizardPorts();
    FSavedOpeners = SFWindowOpeners();
    SetSFCopyInfoPersistentStorage(std::make_shared<TSFCopyInfoPersistentStorage>());
  }
  void TearDown() override {
    CloseMainWindow();
    SFWizardPorts() = FSavedPorts;
    SFWindowOpeners() = FSavedOpeners;
    SetSFCopyInfoPersistentStorage(nullptr);
  }
  // A window of its own for each error: the handler shows at most one in two seconds.
  void MakeMainWindow() {
    CloseMainWindow();
    // A closed main window takes the file systems with it.
    InitializeFileSystemManager();
    FMain = std::make_unique<TfmSteadfileMain>(QStringList{QStringLiteral("Cmd=")});
    ASSERT_TRUE(WaitWithEvents([this] { return !FMain->Starting(); }, 10000)) << "the start message ran";
    // The wizard's errors reach the main window's handler, as at the program's start.
    SFInstallWizard();
  }
  void CloseMainWindow() {
    if (!FMain) return;
    FMain->Shutdown();
    FMain.reset();
  }
  // Runs AWork with a script that catches the first modal dialog and closes it; waits up
  // to AWaitMs more for a dialog that comes later.
  std::optional<TShown> Catch(const std::function<void()>& AWork, int AWaitMs = 0) {
    std::optional<TShown> shown;
    TModalDialogScript script({[&](QDialog* ADialog) {
      shown = TShown{QString::fromLatin1(ADialog->metaObject()->className()), LabelsOf(ADialog)};
      ADialog->reject();
    }});
    AWork();
    if (AWaitMs > 0) WaitWithEvents([&] { return shown.has_value(); }, AWaitMs);
    return shown;
  }

  TSFPrivateUser FUser;
  std::unique_ptr<TfmSteadfileMain> FMain;
  TSFWizardPorts FSavedPorts;
  TSFWindowOpeners FSavedOpeners;
};

// Each class, raised by a guarded slot of a window as a button's work is, gets the
// window its row names: the plain box shows the error's own text.
TEST_F(ErrorWindows, EachErrorRaisedInAWindowEventGetsTheWindowOfItsRow) {
  std::vector<TRaise> cases = Raisers();
  // What the program's classes do not cover is told as a fault of the program.
  cases.push_back({"std::bad_alloc", [] { throw std::bad_alloc(); }});
  cases.push_back({"int", [] { throw 42; }});
  for (const TRaise& raise : cases) {
    SCOPED_TRACE(raise.ClassName);
    MakeMainWindow();
    QString message;
    try {
      raise.Raise();
    } catch (const Exception& e) {
      message = e.Message();
    } catch (...) {
    }
    const TSFErrorKind kind = SFErrorKindOfClass(QLatin1String(raise.ClassName));
    bool ran = false;
    const std::optional<TShown> shown = Catch([&] {
      QTimer::singleShot(0, FMain.get(), [&] {
        SFRunGuarded(FMain.get(), raise.Raise);
        ran = true;
      });
      ASSERT_TRUE(WaitWithEvents([&] { return ran; }, 60000)) << "the event ran and its window was closed";
    });
    switch (kind) {
      case TSFErrorKind::Cancel:
        EXPECT_FALSE(shown) << "a cancel shows nothing, got " << shown->ClassName.toStdString();
        break;
      case TSFErrorKind::Medium:
      case TSFErrorKind::Refused:
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->ClassName.toStdString(), "TfmMessageDlg");
        EXPECT_TRUE(shown->Texts.contains(message)) << shown->Texts.toStdString();
        break;
      case TSFErrorKind::Program:
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->ClassName.toStdString(), "TfmProgramError");
        break;
    }
  }
}

// A folder with an unreadable sub-folder, opened on the add-files page or chosen on the
// target page of a wizard of the main window: the error is the medium's, in a plain box
// that names the folder and the reason.
TEST_F(ErrorWindows, AnUnreadableSubFolderInTheWizardIsAPlainMessageNamingItAndTheReason) {
  SF_REQUIRE_FUSE();
  BadFsMount fs("file a.txt 10 seed=1\ndir good\ndir bad errno=EIO\n");
  const QString home = FUser.Path("home");
  QDir().mkpath(home + QStringLiteral("/s"));
  QDir().mkpath(home + QStringLiteral("/t"));
  struct Case {
    const char* Page;
    // Opens the page and the mount's folder in it, as a user does.
    std::function<void(TfmMainTasksWizard&)> Open;
  };
  const auto connect = [&fs] {
    SFWizardPorts().ConnectCustomFolder = [&fs](QWidget*, QString& AChosen) {
      AChosen = fs.MountPoint();
      return true;
    };
  };
  const auto rootOf = [&fs](QTreeWidget* ATree) -> QTreeWidgetItem* {
    for (int i = 0; i < ATree->topLevelItemCount(); ++i)
      if (const TCommonItemSnapShot* snap = SFNodeSnapShot(ATree->topLevelItem(i));
          snap && snap->FullName() == fs.MountPoint())
        return ATree->topLevelItem(i);
    return nullptr;
  };
  const Case cases[] = {
      {"add files",
       [&](TfmMainTasksWizard& AWizard) {
         dynamic_cast<TFrMainTasksBegin*>(AWizard.HistoryFrame(0))->SelectTask(0);
         auto* page = dynamic_cast<TFrMainTasksAddFilesToCopy*>(AWizard.CurrentFrame());
         ASSERT_NE(page, nullptr);
         connect();
         page->ConnectCustomFolderClick();
         QTreeWidgetItem* root = rootOf(page->Tree());
         ASSERT_NE(root, nullptr);
         page->Tree()->expandItem(root);
       }},
      {"target",
       [&](TfmMainTasksWizard& AWizard) {
         dynamic_cast<TFrMainTasksBegin*>(AWizard.HistoryFrame(0))->SelectTask(0);
         auto* files = dynamic_cast<TFrMainTasksAddFilesToCopy*>(AWizard.CurrentFrame());
         ASSERT_NE(files, nullptr);
         const ICommonFSItemPtr item = FileSystemManager()->GetItemByFullName(home + QStringLiteral("/s"));
         auto snap = std::make_unique<TFolderSnapShot>(nullptr);
         snap->Load(item);
         TCommonItemSnapShot* raw = snap.get();
         files->PossibleItems().push_back(std::move(snap));
         files->AddIntoCopyList(raw);
         AWizard.NextClick();
         auto* target = dynamic_cast<TFrMainTasksSelectTargetFolder*>(AWizard.CurrentFrame());
         ASSERT_NE(target, nullptr);
         connect();
         target->ConnectCustomFolderClick();
         QTreeWidgetItem* root = rootOf(target->Tree());
         ASSERT_NE(root, nullptr);
         target->Tree()->setCurrentItem(root);
         emit target->Tree()->itemClicked(root, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Page);
    MakeMainWindow();
    FMain->findChild<QAction*>(QStringLiteral("acNewWizard"))->trigger();
    TfmMainTasksWizard* wizard = nullptr;
    ASSERT_TRUE(
        WaitWithEvents([&] { return (wizard = FMain->findChild<TfmMainTasksWizard*>()) != nullptr; }, 20000));
    // The target page lists its folder in the background: its error comes a moment later.
    const std::optional<TShown> shown = Catch([&] { c.Open(*wizard); }, 20000);
    ASSERT_TRUE(shown) << "the error was said";
    EXPECT_EQ(shown->ClassName.toStdString(), "TfmMessageDlg") << shown->Texts.toStdString();
    EXPECT_TRUE(shown->Texts.contains(fs.Path(QStringLiteral("bad")))) << shown->Texts.toStdString();
    EXPECT_TRUE(shown->Texts.contains(QLatin1String("Input/output error"))) << shown->Texts.toStdString();
  }
}

}  // namespace
