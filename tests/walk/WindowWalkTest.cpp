// Every window and dialog the program shows, walked the same way: each enabled action,
// menu entry (submenus included) and button is triggered on its own, in a process of its
// own, on a private user's folders, with every dialog it opens closed by its cancel
// path. None may crash, hang or change the real user's files; beside the user's
// documents lie a folder that stalls and one that cannot be read, and no window's GUI
// thread may stop answering for a second, nor offer the error report for what a folder did.
//
// The test runs its own program twice over: once to list a window's items, then once per
// item. A crash or a hang ends only that item's process, and the report names the item.
#include "app/commands/WindowOpeners.h"
#include "app/crash/ProgramErrorFM.h"
#include "app/dialogs/CompareFoldersFM.h"
#include "app/mainwindow/SteadfileMainFM.h"
#include "app/navigator/NavigatorWindows.h"
#include "app/navigator/delete/DeleteFilesAndFoldersFM.h"
#include "app/navigator/folders/AddFavoriteItemFM.h"
#include "app/navigator/folders/CreateNewFolderFM.h"
#include "app/navigator/pane/BrowseFrame.h"
#include "app/navigator/window/CopyFilesModalFM.h"
#include "app/remote/RemoteStartup.h"
#include "app/remote/credentials/EnterContextCredentialsFM.h"
#include "app/remote/logon/ConnectCustomFolderFM.h"
#include "app/remote/setup/FTPFolderSetup.h"
#include "app/remote/setup/QuillmereFolderSetup.h"
#include "app/remote/setup/RemoteFolderSetupFM.h"
#include "app/remote/setup/SelectFileSystemFM.h"
#include "app/remote/setup/SetupPlugableFileSystemsFM.h"
#include "app/shell/listview/ShellListView.h"
#include "app/startup/FileSystemsStep.h"
#include "app/wizard/window/MainTasksWizardFM.h"
#include "app/wizard/window/WizardOpeners.h"
#include "app/wizard/window/WizardPorts.h"
#include "copyengine/job/CopySources.h"
#include "copyengine/records/BadFilesList.h"
#include "copyengine/records/CopyRecord.h"
#include "copyengine/records/SFBadSectorStorage.h"
#include "copyengine/settings/SFBehaviour.h"
#include "copyengine/ui/BadSectorsFM.h"
#include "copyengine/ui/CopyResultDetailsFM.h"
#include "copyengine/ui/CopyResultFM.h"
#include "copyengine/ui/QueryDlg.h"
#include "copyengine/ui/SteadfileFM.h"
#include "foundation/forms/FormTranslator.h"
#include "foundation/platform/MainThreadDispatcher.h"
#include "tests/app/AppTestSupport.h"
#include "tests/fixtures/BadFsMount.h"
#include "tests/walk/GuiThreadGuard.h"
#include "vfs/core/FileSystemManager.h"
#include "vfs/picker/FSBrowseForFolderFM.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCryptographicHash>
#include <QDialog>
#include <QDirIterator>
#include <QLabel>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include <pwd.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace {

// A GUI thread that waits this long at once has stopped answering.
constexpr int kStallLimitMs = 1000;
// How long the home's stalling folder keeps each listing of it and each look-up in it
// waiting: far beyond the limit, and short enough that a window waiting on it still ends.
constexpr int kFolderStallMs = 3000;

// Beside the user's documents, a folder whose every listing and look-up stalls (a
// network mount that answers late) and one that cannot be read, from the bad-media file
// system. Where the process may mount, each is bound in place: a real folder, as a
// network mount in the home is; elsewhere a link to it stands in.
struct TWalkMedia {
  explicit TWalkMedia(const QString& AFolder)
      : Fs(QStringLiteral("dir Stalling stall=%1 liststall=1\ndir Unreadable errno=EIO\n")
               .arg(kFolderStallMs)
               .toStdString()) {
    for (const char* name : {"Stalling", "Unreadable"}) {
      const QString at = AFolder + QLatin1Char('/') + QLatin1String(name);
      QDir().mkpath(at);
      if (::mount(QFile::encodeName(Fs.Path(QLatin1String(name))).constData(), QFile::encodeName(at).constData(),
                  nullptr, MS_BIND, nullptr) == 0) {
        Bound << at;
      } else {
        QDir().rmdir(at);
        QFile::link(Fs.Path(QLatin1String(name)), at);
      }
    }
  }
  ~TWalkMedia() {
    for (const QString& at : Bound) ::umount2(QFile::encodeName(at).constData(), MNT_DETACH);
  }
  BadFsMount Fs;
  QStringList Bound;
};

// ---- The program inside one walk process ----------------------------------------------

// Events and the main thread's queued work, for a while or until ADone holds.
bool Pump(const std::function<bool()>& ADone, int AMs) {
  QElapsedTimer clock;
  clock.start();
  while (!(ADone && ADone())) {
    if (clock.elapsed() > AMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    MainThreadDispatcher::instance().pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The program as its start makes it, on the private user the parent process set up.
struct TWalkWorld {
  TWalkWorld() {
    Home = qEnvironmentVariable("HOME");
    Documents = Home + QStringLiteral("/Documents");
    Target = Home + QStringLiteral("/Target");
    QApplication::setQuitOnLastWindowClosed(false);
    InstallFormTranslator();
    SFRegisterNavigatorWindows();
    SetSFCopyInfoPersistentStorage(std::make_shared<TSFCopyInfoPersistentStorage>());
    SFCreateFileSystemManager();
    SFStartRemoteFolders();
    Main = new TfmSteadfileMain(QStringList{QStringLiteral("Cmd=")});
    SFInstallWizard();
    Main->show();
    Pump([this] { return !Main->Starting(); }, 20000);
  }
  QAction* MainAction(const char* AName) const { return Main->findChild<QAction*>(QLatin1String(AName)); }

  TfmSteadfileMain* Main = nullptr;
  QString Home;
  QString Documents;
  QString Target;
  // Whatever a window needs to outlive its opening (a job's lists), and mounts, which
  // end with the process.
  std::vector<std::shared_ptr<void>> Keep;
  std::vector<std::shared_ptr<BadFsMount>> Mounts;
};

void Say(const char* AWhat, const QString& ALabel) {
  std::printf("%s %s\n", AWhat, ALabel.toUtf8().constData());
  std::fflush(stdout);
}

// ---- Finding what a user can trigger -------------------------------------------------

struct TWalkItem {
  QString Label;
  QPointer<QAction> Action;
  QPointer<QAbstractButton> Button;
  // A link in a label, and where it leads.
  QPointer<QLabel> Link;
  QString Href;
};

QString Plain(QString AText) { return AText.remove(QLatin1Char('&')).simplified(); }

// Names from the widget up to (not including) the window.
QString WidgetPath(QObject* AObject, QWidget* AWindow) {
  QStringList names;
  for (QObject* o = AObject; o && o != AWindow; o = o->parent()) {
    const QString name = o->objectName();
    names.prepend(name.isEmpty() ? QString::fromLatin1(o->metaObject()->className()) : name);
  }
  return names.join(QLatin1Char('/'));
}

// A user can reach the widget: nothing between it and the window is hidden, except the
// pages of a tab or stack, which a click brings forward.
bool Reachable(QWidget* AWidget, QWidget* AWindow) {
  for (QWidget* w = AWidget; w && w != AWindow; w = w->parentWidget()) {
    if (!w->isHidden()) continue;
    if (qobject_cast<QStackedWidget*>(w->parentWidget())) continue;
    return false;
  }
  return true;
}

class TWalkFinder {
 public:
  explicit TWalkFinder(QWidget* AWindow) : FWindow(AWindow) {}

  std::vector<TWalkItem> Find() {
    std::vector<QWidget*> widgets{FWindow};
    for (QWidget* w : FWindow->findChildren<QWidget*>()) widgets.push_back(w);
    // Buttons first; a tool bar's button stands for its action.
    for (QWidget* w : widgets) {
      auto* button = qobject_cast<QAbstractButton*>(w);
      if (!button || !button->isEnabled() || !Reachable(button, FWindow)) continue;
      if (button->objectName().startsWith(QLatin1String("qt_"))) continue;  // Qt's own scroll and extension arrows
      QString text = Plain(button->text());
      if (text.isEmpty()) text = Plain(button->toolTip());
      Add(WidgetPath(button, FWindow) + QStringLiteral(" [") + text + QLatin1Char(']'), nullptr, button);
      if (auto* tool = qobject_cast<QToolButton*>(button)) {
        if (QAction* action = tool->defaultAction()) {
          FCovered.insert(action);
          if (action->menu()) Visit(action->menu(), WidgetPath(button, FWindow));
        }
        if (tool->menu()) Visit(tool->menu(), WidgetPath(button, FWindow));
      }
    }
    // Links in labels are clicked as buttons are.
    static const QRegularExpression href(QStringLiteral("<a\\s[^>]*href\\s*=\\s*[\"']([^\"']*)[\"'][^>]*>(.*?)</a>"),
                                         QRegularExpression::CaseInsensitiveOption);
    for (QWidget* w : widgets) {
      auto* label = qobject_cast<QLabel*>(w);
      if (!label || !label->isEnabled() || !Reachable(label, FWindow) || label->openExternalLinks()) continue;
      for (auto it = href.globalMatch(label->text()); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        QString text = match.captured(2);
        text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
        Add(WidgetPath(label, FWindow) + QStringLiteral(" [") + Plain(text) + QLatin1Char(']'), nullptr, nullptr);
        FItems.back().Link = label;
        FItems.back().Href = match.captured(1);
      }
    }
    for (QWidget* w : widgets) {
      if (qobject_cast<QMenu*>(w)) continue;
      if (!Reachable(w, FWindow)) continue;
      const bool bar = qobject_cast<QMenuBar*>(w) != nullptr;
      for (QAction* action : w->actions()) {
        if (FCovered.count(action) || action->isSeparator() || !action->isVisible()) continue;
        const QString path = WidgetPath(w, FWindow) + QLatin1Char('>') + Plain(action->text());
        if (action->menu())
          Visit(action->menu(), path);
        else if (!bar && action->isEnabled())
          Add(path, action, nullptr);
      }
    }
    // Menus no button or bar carries: the tray's, a list's, a window's system menu.
    for (QMenu* menu : FWindow->findChildren<QMenu*>()) Visit(menu, WidgetPath(menu, FWindow));
    return std::move(FItems);
  }

 private:
  void Visit(QMenu* AMenu, const QString& APath) {
    if (!AMenu || !FMenus.insert(AMenu).second) return;
    // Menus made when they open are made now.
    QMetaObject::invokeMethod(AMenu, "aboutToShow");
    for (QAction* action : AMenu->actions()) {
      if (action->isSeparator() || !action->isVisible()) continue;
      const QString path = APath + QLatin1Char('>') + Plain(action->text());
      if (action->menu())
        Visit(action->menu(), path);
      else if (action->isEnabled() && FCovered.insert(action).second)
        Add(path, action, nullptr);
    }
  }
  void Add(QString ALabel, QAction* AAction, QAbstractButton* AButton) {
    // The same words twice (a pane's twin) get a number.
    const int seen = FLabels[ALabel]++;
    if (seen > 0) ALabel += QStringLiteral(" #%1").arg(seen + 1);
    FItems.push_back({ALabel, AAction, AButton});
  }

  QWidget* FWindow;
  std::vector<TWalkItem> FItems;
  std::set<QMenu*> FMenus;
  std::set<QAction*> FCovered;
  std::map<QString, int> FLabels;
};

// Closes what an item opens: menus, and modal dialogs by their cancel path. AKeep is
// the dialog under walk itself.
class TWalkCloser {
 public:
  explicit TWalkCloser(bool AArmed) : Armed(AArmed) {
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Tick(); });
    FTimer.start(15);
  }
  // Off until the dialog under walk is known.
  bool Armed;
  QPointer<QWidget> Keep;
  // The dialog under walk, which stays itself once its walk is over.
  QPointer<QWidget> Walked;

 private:
  void Tick() {
    if (!Armed) return;
    if (QWidget* popup = QApplication::activePopupWidget()) {
      popup->close();
      return;
    }
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == Keep) return;
    // The error report is for faults of the program; what a folder or a server did is
    // told plainly. The crash-report window may be the one under walk.
    if (auto* report = qobject_cast<TfmProgramError*>(modal); report && report != FReported && report != Walked) {
      FReported = report;
      Say("WALK-PROGRAM-ERROR", report->LabelErrorText->text().section(QLatin1Char('\n'), 0, 0));
    }
    if (auto* dialog = qobject_cast<QDialog*>(modal))
      dialog->reject();
    else
      modal->close();
  }
  QTimer FTimer;
  QPointer<QWidget> FReported;
};

// The walk process's watch on its GUI thread.
TGuiThreadGuard* gGuard = nullptr;

void During(const QString& AWhat) {
  if (gGuard) gGuard->SetDuring(AWhat);
}

// Lists the window's items, or triggers the one labelled AItem.
void WalkWindow(QWidget* AWindow, const QString& AItem) {
  During(QStringLiteral("finding the window's items"));
  // A window may enable some of its items a moment after it shows (a picker once its
  // tree has a folder): the items count once two looks a while apart agree.
  const auto labels = [](const std::vector<TWalkItem>& AItems) {
    QStringList list;
    for (const TWalkItem& item : AItems) list << item.Label;
    return list;
  };
  std::vector<TWalkItem> items = TWalkFinder(AWindow).Find();
  for (int attempt = 0; attempt < 30; ++attempt) {
    Pump(nullptr, 150);
    std::vector<TWalkItem> again = TWalkFinder(AWindow).Find();
    const bool same = labels(again) == labels(items);
    items = std::move(again);
    if (same) break;
  }
  if (AItem.isEmpty()) {
    for (const TWalkItem& item : items) Say("WALK-ITEM", item.Label);
    return;
  }
  // Still missing: look again for a while before giving the item up.
  const auto has = [&] {
    return std::any_of(items.begin(), items.end(), [&](const TWalkItem& AWalk) { return AWalk.Label == AItem; });
  };
  for (int attempt = 0; attempt < 50 && !has(); ++attempt) {
    Pump(nullptr, 100);
    items = TWalkFinder(AWindow).Find();
  }
  for (const TWalkItem& item : items) {
    if (item.Label != AItem) continue;
    Say("WALK-START", item.Label);
    During(QStringLiteral("the item ") + item.Label);
    if (item.Action)
      item.Action->trigger();
    else if (item.Button)
      item.Button->click();
    else if (item.Link)
      emit item.Link->linkActivated(item.Href);
    // What the action posted runs too.
    Pump(nullptr, 400);
    Say("WALK-OK", item.Label);
    During(QStringLiteral("settling after the item ") + item.Label);
    return;
  }
  Say("WALK-GONE", AItem);
}

// ---- The windows ----------------------------------------------------------------------

struct TWalkRow {
  const char* Name;
  // A window shown without a modal loop, or
  std::function<QWidget*(TWalkWorld&)> Show;
  // a dialog that opens modally (the walk runs inside its loop).
  std::function<void(TWalkWorld&)> OpenModal;
  bool NeedsFuse = false;
  // The modal dialog is ready to walk (a picker once it shows the folder asked for).
  std::function<bool(TWalkWorld&, QWidget*)> Ready;
  // The items of the window this row walks, when rows share a large window; the rows
  // of one window together take every item of it.
  std::function<bool(const QString&)> Takes;
};

template <class T>
T* WaitForChild(QObject* AParent, int AMs = 20000) {
  T* found = nullptr;
  Pump([&] { return (found = AParent->findChild<T*>()) != nullptr; }, AMs);
  return found;
}

QMdiSubWindow* SubWindowOf(QWidget* AWidget) {
  for (QWidget* w = AWidget; w; w = w->parentWidget())
    if (auto* sub = qobject_cast<QMdiSubWindow*>(w)) return sub;
  return nullptr;
}

QWidget* OpenNavigator(TWalkWorld& AWorld) {
  AWorld.MainAction("acNewNavigator")->trigger();
  auto* navigator = WaitForChild<TfmCopyFilesModal>(AWorld.Main);
  if (!navigator) return nullptr;
  Pump([&] { return navigator->LeftBrowser() && navigator->RightBrowser(); }, 20000);
  TFrBrowse* left = navigator->LeftBrowser();
  left->NavigateTo(AWorld.Documents);
  navigator->RightBrowser()->NavigateTo(AWorld.Target);
  QAbstractItemModel* model = left->ShellListView->model();
  Pump([&] { return model->rowCount() >= 3; }, 20000);
  // A file chosen in the source pane: copy, move and delete have something to act on.
  for (int row = 0; row < model->rowCount(); ++row)
    if (left->RowPath(row).endsWith(QLatin1String(".txt"))) {
      left->ShellListView->setCurrentIndex(model->index(row, 0));
      break;
    }
  Pump(nullptr, 200);
  return navigator;
}

// A task on the sandbox's folders; APrevious steps back from its finish page.
QWidget* OpenWizard(TWalkWorld& AWorld, int APrevious, bool AImport = true) {
  AWorld.MainAction("acNewWizard")->trigger();
  auto* wizard = WaitForChild<TfmMainTasksWizard>(AWorld.Main);
  if (!wizard) return nullptr;
  if (AImport) {
    const QString file = AWorld.Home + QStringLiteral("/walk-task.xml");
    QFile task(file);
    task.open(QIODevice::WriteOnly);
    task.write(QStringLiteral("<Options><Wizard><TFrMainTasksBegin><Command>RecoverDamagedDataFiles</Command>"
                              "</TFrMainTasksBegin><TFrMainTasksAddFilesToCopy><Path><Id0>%1</Id0></Path>"
                              "</TFrMainTasksAddFilesToCopy><TFrMainTasksSelectTargetFolder><Path>%2</Path>"
                              "</TFrMainTasksSelectTargetFolder><TFrMainTasksFinishPage><ExploreTargetAtEnd>False"
                              "</ExploreTargetAtEnd></TFrMainTasksFinishPage></Wizard></Options>")
                   .arg(AWorld.Documents, AWorld.Target)
                   .toUtf8());
    task.close();
    // As the begin page's import link does: what the import raises goes to the handler.
    SFRunGuarded(wizard, [&] { wizard->ImportFromXml(file); });
    for (int i = 0; i < APrevious; ++i) wizard->PreviousClick();
  }
  Pump(nullptr, 300);
  QMdiSubWindow* sub = SubWindowOf(wizard);
  return sub ? static_cast<QWidget*>(sub) : wizard;
}

// A copy from slow bad media: the window stays while the walk goes over it.
QWidget* OpenCopyWindow(TWalkWorld& AWorld) {
  auto fs = std::make_shared<BadFsMount>(
      "file disk.img 4194304 seed=3\n"
      "rule disk.img 524288 4194304 errno=EIO delay=40\n");
  AWorld.Mounts.push_back(fs);
  TSFBehaviour::SetAttemptCount(20);
  AWorld.Main->ProcessCommand(QStringLiteral("Cmd=DoCopy,Source=%1,Target=%2,ReplaceAction=1")
                                  .arg(fs->MountPoint(), AWorld.Home + QStringLiteral("/rescued")));
  TfmSteadfile* window = nullptr;
  Pump([&] { return (window = AWorld.Main->findChild<TfmSteadfile*>()) && window->isVisible(); }, 30000);
  Pump(nullptr, 500);
  return window;
}

// A finished job's entries: one file copied in full, one in part, one not at all.
std::shared_ptr<TUTF8RTHashedStringList> ResultEntries(TWalkWorld& AWorld) {
  auto list = std::make_shared<TUTF8RTHashedStringList>(true);
  list->SetCaseSensitive(true);
  int n = 0;
  for (const char* name : {"notes.txt", "letter.odt", "Photos/a.jpg"}) {
    auto* record = new TThreadSafeSFCopyInfo;
    {
      TSFCopyInfoWriter info(*record);
      info->SetInstruction(sfiCopy);
      info->SetNotCopiedYet(n == 2);
      if (n == 1) info->AddBadSector(0, 0, 512, false, 1);
    }
    const QString source = AWorld.Documents + QLatin1Char('/') + QLatin1String(name);
    list->AddObject(SFMakeEntryLine(source, AWorld.Target + QLatin1Char('/') + QLatin1String(name)), record);
    ++n;
  }
  AWorld.Keep.push_back(list);
  return list;
}

void OpenFolderSetup(TWalkWorld& AWorld, TfmSetupRemoteFolder* (*ANew)(QWidget*)) {
  std::unique_ptr<TfmSetupRemoteFolder> form(ANew(AWorld.Main));
  TRemoteFolderValues values;
  values.Title = QStringLiteral("Walk");
  values.Host = QStringLiteral("127.0.0.1");
  values.Port = 9;
  values.TimeoutSecs = 5;
  form->SetValues(values);
  form->exec();
}

bool InPane(const QString& AItem, const char* ASide) {
  return AItem.contains(QStringLiteral("/FrBrowse%1/").arg(QLatin1String(ASide)));
}

const std::vector<TWalkRow>& WalkRows() {
  static const std::vector<TWalkRow> rows = {
      {"MainWindow", [](TWalkWorld& w) -> QWidget* { return w.Main; }, {}},
      // The navigator in three parts, so each stays short under a sanitizer: its own
      // buttons and menus, and each pane's.
      {"Navigator", OpenNavigator, {}, false, {},
       [](const QString& AItem) { return !InPane(AItem, "Left") && !InPane(AItem, "Right"); }},
      {"NavigatorLeftPane", OpenNavigator, {}, false, {}, [](const QString& AItem) { return InPane(AItem, "Left"); }},
      {"NavigatorRightPane", OpenNavigator, {}, false, {},
       [](const QString& AItem) { return InPane(AItem, "Right"); }},
      {"WizardBeginPage", [](TWalkWorld& w) { return OpenWizard(w, 0, false); }, {}},
      {"WizardAddFilesPage", [](TWalkWorld& w) { return OpenWizard(w, 2); }, {}},
      {"WizardTargetPage", [](TWalkWorld& w) { return OpenWizard(w, 1); }, {}},
      {"WizardFinishPage", [](TWalkWorld& w) { return OpenWizard(w, 0); }, {}},
      {"SettingsHub", {}, [](TWalkWorld& w) { w.MainAction("acModifySettings")->trigger(); }},
      {"BehaviourDialog", {}, [](TWalkWorld& w) { w.MainAction("acBehaviour")->trigger(); }},
      {"ProgramLookDialog", {}, [](TWalkWorld& w) { w.MainAction("acProgramLook")->trigger(); }},
      {"LanguageDialog", {}, [](TWalkWorld& w) { w.MainAction("acInterfaceLanguage")->trigger(); }},
      {"CompareFoldersDialog", {}, [](TWalkWorld& w) { TfmCompareFoldersSettings(w.Main).exec(); }},
      {"DeleteDialog", {},
       [](TWalkWorld& w) {
         TfmDeleteFilesAndFolders dialog(w.Main);
         dialog.SetMethod(TfmDeleteFilesAndFolders::dmRecycle);
         dialog.AddItem(w.Documents + QStringLiteral("/notes.txt"));
         dialog.AddItem(w.Documents + QStringLiteral("/Photos"));
         dialog.ShowModal();
       }},
      {"WipeDialog", {},
       [](TWalkWorld& w) {
         TfmDeleteFilesAndFolders dialog(w.Main);
         dialog.SetMethod(TfmDeleteFilesAndFolders::dmWipe);
         dialog.AddItem(w.Documents + QStringLiteral("/letter.odt"));
         dialog.ShowModal();
       }},
      {"CreateFolderDialog", {},
       [](TWalkWorld& w) {
         TfmCreateNewFolder dialog(w.Main);
         dialog.SetParentFolderPath(w.Documents);
         dialog.exec();
       }},
      {"AddFavoriteDialog", {},
       [](TWalkWorld& w) {
         TfmAddFavoriteItem dialog(w.Main);
         dialog.SetTargetFolderPath(w.Documents);
         dialog.SetItemName(QStringLiteral("Documents"));
         dialog.exec();
       }},
      {"FirstStepsGuide", {}, [](TWalkWorld& w) { SFWindowOpeners().FirstSteps(w.Main); }},
      {"NetworkLogonDialog", {}, [](TWalkWorld& w) { w.MainAction("acNetworkLogon")->trigger(); }},
      {"ConnectFolderDialog", {}, [](TWalkWorld& w) { TfmConnectCustomFolder(w.Main).exec(); }},
      {"RemoteSetupDialog", {}, [](TWalkWorld& w) { SFSetupRemoteFolders(w.Main); }},
      {"SelectFileSystemDialog", {}, [](TWalkWorld& w) { TfmSelectFileSystem(w.Main).exec(); }},
      // A folder's own setup, as the list's Add opens it; its check goes to a closed port
      // on this machine.
      {"FTPFolderSetup", {}, [](TWalkWorld& w) { OpenFolderSetup(w, NewFTPFolderForm); }},
      {"QuillmereFolderSetup", {}, [](TWalkWorld& w) { OpenFolderSetup(w, NewQuillmereFolderForm); }},
      {"CredentialsDialog", {}, [](TWalkWorld& w) { TfmEnterContextCredentials(w.Main).exec(); }},
      {"FolderPicker", {},
       [](TWalkWorld& w) {
         QString path = w.Documents;
         TfmFSBrowseForFolder::DoBrowse(w.Main, QStringLiteral("Please, select folder"), path, true);
       },
       false,
       [](TWalkWorld&, QWidget* ADialog) {
         // Its folder chosen: the folder's own links are on.
         auto* picker = qobject_cast<TfmFSBrowseForFolder*>(ADialog);
         return picker && !picker->GetPath().isEmpty() && picker->CreateNewFolderLabel->isEnabled();
       }},
      {"AboutBox", {}, [](TWalkWorld& w) { w.MainAction("acAbout")->trigger(); }},
      {"UpdateWindow",
       [](TWalkWorld& w) -> QWidget* {
         // A closed port on this machine: the check ends as without a connection.
         qputenv("STEADFILE_UPDATE_URL", "http://127.0.0.1:9/UpdateInfo/SteadfileUpdate.xml");
         w.MainAction("acCheckForUpdates")->trigger();
         QWidget* window = nullptr;
         Pump(
             [&] {
               for (QWidget* top : QApplication::topLevelWidgets())
                 if (top->objectName() == QLatin1String("fmCheckForUpdates") && top->isVisible()) window = top;
               return window != nullptr;
             },
             10000);
         Pump(nullptr, 1000);
         return window;
       },
       {}},
      {"CrashReport", {},
       [](TWalkWorld& w) {
         TfmProgramError dialog(w.Main);
         dialog.FillComputerInfo();
         // A closed port on this machine: a send goes nowhere.
         dialog.SetServiceAddress(QStringLiteral("http://127.0.0.1:9/report"));
         dialog.exec();
       }},
      {"CopyWindow", OpenCopyWindow, {}, true},
      {"CopyResult", {},
       [](TWalkWorld& w) {
         auto list = ResultEntries(w);
         TfmCopyResult dialog(w.Main);
         dialog.Prepare(*list);
         dialog.exec();
       }},
      {"CopyResultDetails", {},
       [](TWalkWorld& w) {
         auto list = ResultEntries(w);
         TfmCopyResult result(w.Main);
         result.Prepare(*list);
         result.ShowDetails(0);
       }},
      {"BadSectorsWindow",
       [](TWalkWorld& w) -> QWidget* {
         auto list = std::make_shared<TSFBadFilesList>();
         w.Keep.push_back(list);
         auto* window = new TfmBadSectors(*list, w.Main);
         window->show();
         return window;
       },
       {}},
      {"QueryDialog", {},
       [](TWalkWorld& w) {
         TfmSFCopyQueryDlg dialog(w.Main);
         dialog.Prepare(w.Documents + QStringLiteral("/notes.txt"), w.Target + QStringLiteral("/notes.txt"),
                        QString(), nullptr, true);
         dialog.exec();
       }},
  };
  return rows;
}

// One walk process: the row's window, then the listing or the one item.
void RunWalkProcess(const TWalkRow& ARow, std::shared_ptr<TWalkMedia> AMedia) {
  const QString item = qEnvironmentVariable("SF_WALK_ITEM");
  TWalkWorld world;
  // From the window's opening to the process's end, the GUI thread may not stand still
  // waiting for a second: on the folder that stalls in the home, or on anything else.
  TGuiThreadGuard guard{std::chrono::milliseconds(kStallLimitMs)};
  gGuard = &guard;
  During(QStringLiteral("opening the window"));
  if (ARow.Show) {
    // A dialog that comes up while the window opens is cancelled too.
    TWalkCloser closer(true);
    QWidget* window = ARow.Show(world);
    if (!window) {
      Say("WALK-NOWINDOW", QLatin1String(ARow.Name));
      AMedia.reset();
      world.Mounts.clear();
      std::_Exit(0);
    }
    WalkWindow(window, item);
  } else {
    TWalkCloser closer(false);
    bool walked = false;
    QPointer<QWidget> walkedDialog;
    QPointer<QWidget> candidate;
    QElapsedTimer readyClock;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (walked) {
        // The walked dialog's own cancel path ends its loop.
        if (auto* dialog = qobject_cast<QDialog*>(walkedDialog.data()); dialog && dialog->isVisible())
          dialog->reject();
        return;
      }
      if (!candidate) {
        if (!modal || QApplication::activePopupWidget()) return;
        candidate = modal;
        closer.Keep = modal;
        closer.Walked = modal;
        closer.Armed = true;
        readyClock.start();
      }
      // Readiness is looked at tick by tick: the dialog may be filling itself in an
      // event loop of its own, which a wait here would hold up.
      if (ARow.Ready && !ARow.Ready(world, candidate) && readyClock.elapsed() < 10000) return;
      if (modal != candidate) return;  // a box of its own is up: the closer takes it
      walked = true;
      walkedDialog = candidate;
      Pump(nullptr, 200);
      WalkWindow(candidate, item);
      closer.Keep = nullptr;
    });
    driver.start(20);
    ARow.OpenModal(world);
    driver.stop();
    if (!walked) Say("WALK-NOWINDOW", QLatin1String(ARow.Name));
  }
  // The process ends without closing the program: closing it is an item of the main
  // window. Mounts go first, so no file system is left behind.
  Pump(nullptr, 200);
  gGuard = nullptr;
  for (const TGuiThreadGuard::TStall& stall : guard.Finish())
    std::printf("WALK-STALL %lld ms blocked (%lld ms in all) during %s\n%s\n", static_cast<long long>(stall.BlockedMs),
                static_cast<long long>(stall.WallMs), stall.During.toUtf8().constData(),
                stall.Stack.isEmpty() ? "    (no stack)" : stall.Stack.toUtf8().constData());
  std::fflush(stdout);
  AMedia.reset();
  world.Mounts.clear();
  std::_Exit(0);
}

// ---- The parent: one process per item ----------------------------------------------------

// Files of the real user that carry the program's name, with size and time, and the
// real trash's entries named as the sandbox's files: a walk must leave them as they were.
QStringList RealUserFiles() {
  const passwd* user = getpwuid(getuid());
  if (!user) return {};
  const QString home = QString::fromLocal8Bit(user->pw_dir);
  QStringList found;
  for (const QString& sub : {QStringLiteral(".config"), QStringLiteral(".local/share"), QStringLiteral(".cache"),
                             QString()}) {
    const QDir dir(home + QLatin1Char('/') + sub);
    for (const QFileInfo& entry : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
      const QString name = entry.fileName().toLower();
      if (!name.contains(QLatin1String("steadfile")) && !name.contains(QLatin1String("orvane"))) continue;
      found << entry.filePath() + QLatin1Char(' ') + QString::number(entry.lastModified().toMSecsSinceEpoch());
      QDirIterator it(entry.filePath(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                      QDirIterator::Subdirectories);
      while (it.hasNext()) {
        it.next();
        found << it.filePath() + QLatin1Char(' ') + QString::number(it.fileInfo().size()) + QLatin1Char(' ') +
                     QString::number(it.fileInfo().lastModified().toMSecsSinceEpoch());
      }
    }
  }
  const QDir trash(home + QStringLiteral("/.local/share/Trash/files"));
  for (const QString& name : trash.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
    for (const char* ours : {"notes", "letter", "Photos", "Documents", "Target"})
      if (name.startsWith(QLatin1String(ours))) found << trash.filePath(name);
  found.sort();
  return found;
}

void PrintTo(const TWalkRow& ARow, std::ostream* AOut) { *AOut << ARow.Name; }

class WindowWalk : public ::testing::TestWithParam<TWalkRow> {
 protected:
  void SetUp() override {
    const QString docs = FUser.Path("home") + QStringLiteral("/Documents");
    QDir().mkpath(docs + QStringLiteral("/Photos"));
    QDir().mkpath(FUser.Path("home") + QStringLiteral("/Target"));
    for (const char* name : {"notes.txt", "letter.odt", "Photos/a.jpg"}) {
      QFile file(docs + QLatin1Char('/') + QLatin1String(name));
      file.open(QIODevice::WriteOnly);
      file.write(QByteArray(3000, 'x'));
    }
    // Programs the walk may start are the ones put here: nothing opens a browser, a
    // terminal or a mount tool of the real desktop. FUSE mounts need their helper.
    const QString bin = FUser.Path("bin");
    QDir().mkpath(bin);
    QDir().mkpath(FUser.Path("tmp"));
    if (!qEnvironmentVariableIsSet("SF_WALK_CHILD"))
      FMemory = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/sf-walk-XXXXXX"));
    const QString fusermount = QStandardPaths::findExecutable(QStringLiteral("fusermount3"));
    if (!fusermount.isEmpty()) QFile::link(fusermount, bin + QStringLiteral("/fusermount3"));
    // The failing folders beside the documents: each walk process mounts its own.
    std::string why;
    if (!BadFsMount::FuseAvailable(&why)) {
      if (BadFsMount::RunningInCi()) FAIL() << "CI needs FUSE: " << why;
      std::printf("walking without the failing folders: %s\n", why.c_str());
      return;
    }
    if (qEnvironmentVariableIsSet("SF_WALK_CHILD")) FMedia = std::make_shared<TWalkMedia>(docs);
  }

  // A walk process ended for hanging leaves its file systems mounted: they go with the row.
  void TearDown() override {
    if (qEnvironmentVariableIsSet("SF_WALK_CHILD")) return;
    QFile mounts(QStringLiteral("/proc/self/mounts"));
    if (!mounts.open(QIODevice::ReadOnly)) return;
    const QString ours = Scratch() + QLatin1Char('/');
    for (const QByteArray& line : mounts.readAll().split('\n')) {
      const QList<QByteArray> fields = line.split(' ');
      if (fields.size() < 3 || !fields[2].startsWith("fuse")) continue;
      const QString point = QString::fromUtf8(fields[1]);
      if (point.startsWith(ours) && ::umount2(fields[1].constData(), MNT_DETACH) != 0)
        QProcess::execute(QStringLiteral("fusermount3"), {QStringLiteral("-u"), QStringLiteral("-z"), point});
    }
  }

  // One walk process: started, then judged when it has ended or run too long.
  struct TChildRun {
    QString Item;
    int Attempt = 1;
    std::unique_ptr<QProcess> Process;
    QElapsedTimer Clock;
    QString Output;
    QString Failure;
  };

  std::unique_ptr<TChildRun> Start(const QString& AItem) {
    auto run = std::make_unique<TChildRun>();
    run->Item = AItem;
    run->Process = std::make_unique<QProcess>();
    QProcessEnvironment env = FUser.Environment();
    env.insert(QStringLiteral("PATH"), FUser.Path("bin"));
    env.insert(QStringLiteral("TMPDIR"), Scratch());
    env.insert(QStringLiteral("SF_WALK_ITEM"), AItem);
    env.insert(QStringLiteral("SF_WALK_CHILD"), QStringLiteral("1"));
    run->Process->setProcessEnvironment(env);
    run->Process->setWorkingDirectory(FUser.Path("home"));
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    run->Process->start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--gtest_filter=%1.%2").arg(QLatin1String(test->test_suite_name()),
                                                                    QLatin1String(test->name()))});
    run->Clock.start();
    return run;
  }

  // True once the process has ended (or was ended for hanging) and has been judged.
  static bool Judged(TChildRun& ARun) {
    // Generous: a loaded machine is slow, a hang is for ever.
    constexpr qint64 kHangMs = 150000;
    QProcess& child = *ARun.Process;
    const bool ended = child.state() == QProcess::NotRunning || child.waitForFinished(20);
    if (!ended && ARun.Clock.elapsed() < kHangMs) return false;
    if (!ended) {
      child.kill();
      child.waitForFinished(5000);
    }
    ARun.Output = QString::fromUtf8(child.readAllStandardOutput());
    const QString err = QString::fromUtf8(child.readAllStandardError()).right(3000);
    const QString& out = ARun.Output;
    QString& failure = ARun.Failure;
    if (!ended)
      failure = QStringLiteral("hung (no end within %1 s)").arg(kHangMs / 1000);
    else if (child.exitStatus() == QProcess::CrashExit)
      failure = QStringLiteral("crashed");
    else if (child.exitCode() != 0)
      failure = QStringLiteral("ended with %1").arg(child.exitCode());
    else if (!ARun.Item.isEmpty() && !out.contains(QStringLiteral("WALK-OK ")) &&
             !out.contains(QStringLiteral("WALK-GONE ")))
      failure = QStringLiteral("never came back from its action");
    if (!failure.isEmpty()) {
      if (out.contains(QStringLiteral("WALK-OK "))) failure += QStringLiteral(" after the action, while settling");
      failure += QStringLiteral("\n--- output ---\n") + out.right(1500) + QStringLiteral("\n--- errors ---\n") + err;
    }
    return true;
  }

  // What the walk process saw of the GUI thread's rules: the error report shown for an
  // error, and the GUI thread standing still.
  static void JudgeGuards(const TWalkRow& ARow, const TChildRun& ARun, QStringList& AFailed) {
    const QString what = ARun.Item.isEmpty() ? QStringLiteral("opening the window") : ARun.Item;
    for (const QString& line : ARun.Output.split(QLatin1Char('\n')))
      if (line.startsWith(QLatin1String("WALK-PROGRAM-ERROR ")))
        AFailed << what + QStringLiteral(": the error report was offered for: ") + line.mid(19);
    const qsizetype stalls = ARun.Output.indexOf(QLatin1String("WALK-STALL "));
    if (stalls < 0) return;
    const QString text = ARun.Output.mid(stalls).trimmed();
    AFailed << what + QStringLiteral(": the GUI thread stopped answering:\n") + text;
  }

  // Where the walk processes make their private users. The program saves its settings
  // with a flush to disk on the GUI thread; on a disk a busy machine can hold that for a
  // second, which is not the wait this walk looks for: memory-backed folders keep the
  // walk's stalls to its failing folders.
  QString Scratch() const { return FMemory && FMemory->isValid() ? FMemory->path() : FUser.Path("tmp"); }

  TSFPrivateUser FUser;
  std::unique_ptr<QTemporaryDir> FMemory;
  std::shared_ptr<TWalkMedia> FMedia;
};

TEST_P(WindowWalk, EveryActionMenuEntryAndButtonEndsWell) {
  const TWalkRow& row = GetParam();
  if (row.NeedsFuse) SF_REQUIRE_FUSE();
  if (qEnvironmentVariableIsSet("SF_WALK_CHILD")) {
    RunWalkProcess(row, std::move(FMedia));
    return;
  }
  const QStringList before = RealUserFiles();
  std::unique_ptr<TChildRun> listing = Start(QString());
  while (!Judged(*listing)) {
  }
  ASSERT_TRUE(listing->Failure.isEmpty()) << "listing the window's items: " << listing->Failure.toStdString();
  QStringList items;
  for (const QString& line : listing->Output.split(QLatin1Char('\n')))
    if (line.startsWith(QLatin1String("WALK-ITEM ")) && (!row.Takes || row.Takes(line.mid(10)))) items << line.mid(10);
  ASSERT_FALSE(listing->Output.contains(QLatin1String("WALK-NOWINDOW"))) << "the window did not open";
  ASSERT_FALSE(items.isEmpty()) << "nothing to trigger: " << listing->Output.toStdString();

  // Two items at a time: each process waits on its own start most of its life.
  QStringList failed;
  JudgeGuards(row, *listing, failed);
  QStringList gone;
  std::vector<std::unique_ptr<TChildRun>> running;
  int next = 0;
  while (next < items.size() || !running.empty()) {
    while (running.size() < 2 && next < items.size()) running.push_back(Start(items[next++]));
    for (auto it = running.begin(); it != running.end();) {
      if (!Judged(**it)) {
        ++it;
        continue;
      }
      if (!(*it)->Failure.isEmpty()) {
        failed << (*it)->Item + QStringLiteral(": ") + (*it)->Failure;
      } else if ((*it)->Output.contains(QStringLiteral("WALK-GONE "))) {
        // A window that sometimes comes up in another state (a picker that has not
        // reached its folder) is opened again a few times before the item counts as gone.
        if ((*it)->Attempt < 5) {
          const int attempt = (*it)->Attempt + 1;
          *it = Start((*it)->Item);
          (*it)->Attempt = attempt;
          ++it;
          continue;
        }
        gone << (*it)->Item;
      } else {
        JudgeGuards(row, **it, failed);
      }
      it = running.erase(it);
    }
  }
  std::printf("%s: %lld items walked, %lld not found again (the machine's mounts changed)\n", row.Name,
              static_cast<long long>(items.size()), static_cast<long long>(gone.size()));
  for (const QString& f : failed) ADD_FAILURE() << f.toStdString();
  // Menus built from the machine's mounts may change between processes; the rest may not.
  for (const QString& g : gone)
    EXPECT_TRUE(g.contains(QLatin1String("sbSelectDrive"))) << "item not found again: " << g.toStdString();
  EXPECT_EQ(RealUserFiles(), before) << "the real user's files are as they were";
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowWalk, ::testing::ValuesIn(WalkRows()),
                         [](const ::testing::TestParamInfo<TWalkRow>& AInfo) {
                           return std::string(AInfo.param.Name);
                         });

}  // namespace
