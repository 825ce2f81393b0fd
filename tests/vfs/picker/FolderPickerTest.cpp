// The folder picker on the offscreen platform: roots, preselection, OK rules, the
// kept tree, the folder actions through scripted prompts, remote hosts and their
// login context, folders that stall or cannot be read, and a rendered screenshot.
#include <gtest/gtest.h>

#include "bench/GuiStallProbe.h"
#include "fixtures/BadFsMount.h"
#include "support/WaitWithEvents.h"

#include "foundation/rtl/PathCodec.h"
#include "vfs/core/BackgroundListing.h"
#include "vfs/core/FileSystemManager.h"
#include "vfs/core/Launcher.h"
#include "vfs/picker/FSBrowseForFolderFM.h"
#include "vfs/picker/FolderPickerModel.h"
#include "vfs/ram/RAMFileSystem.h"
#include "vfs/shellns/fs/ShellFileSystem.h"
#include "vfs/startup/FileSystemsStartup.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QImage>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <QTreeWidget>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <functional>
#include <mutex>

namespace {

IFileSystemManagerPtr Manager() {
  static std::once_flag once;
  std::call_once(once, [] { InitializeFileSystemManager(); });
  return FileSystemManager();
}

class TScriptedPrompts : public IFolderPickerPrompts {
 public:
  bool InputQuery(const QString& title, const QString&, QString& value) override {
    Titles << title;
    if (Answers.isEmpty()) return false;
    value = Answers.takeFirst();
    return true;
  }
  bool Confirm(const QString& title, const QString&) override {
    Titles << title;
    return ConfirmAnswer;
  }
  void Tell(const QString&, const QString& text) override { Told << text; }
  QStringList Answers;
  QStringList Titles;
  QStringList Told;
  bool ConfirmAnswer = true;
};

class TCountingCredentials : public TCountedInterfacedObject, public IAuthenticationContextManager {
 public:
  void ReturnCredentials(QString& login, QString&) override {
    ++Calls;
    login = QStringLiteral("someone");
  }
  int Calls = 0;
};

class TRecordingLauncher : public TCountedInterfacedObject, public ILauncher {
 public:
  void open(const QString&, const QString&) override {}
  void explore(const QString& folder) override { Explored << folder; }
  QStringList Explored;
};

// Runs the step once the modal form is up and its queued work is done. A walk that
// never ends fails the test and closes the form instead of holding the test forever.
void WhenShown(std::function<void(TfmFSBrowseForFolder*)> step) {
  auto* timer = new QTimer;
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  QObject::connect(timer, &QTimer::timeout, [timer, step, bound] {
    TfmFSBrowseForFolder* form = TfmFSBrowseForFolder::Cached();
    // The walk to the preselected path runs on the listings' answers.
    if (form->isVisible() && form->Walking() && std::chrono::steady_clock::now() > bound) {
      timer->stop();
      timer->deleteLater();
      ADD_FAILURE() << "the walk to the path has not ended in 30 s";
      form->reject();
      return;
    }
    if (!form->isVisible() || form->Walking()) return;
    timer->stop();
    timer->deleteLater();
    QCoreApplication::processEvents();
    step(form);
    // A failed step must not leave the test waiting on the modal form.
    if (form->isVisible()) form->reject();
  });
  timer->start(10);
}

// Until the walk has ended and every listing asked for has answered.
bool Settle(TfmFSBrowseForFolder* form, int timeoutMs = 30000) {
  return WaitWithEvents([form] { return !form->Walking() && form->ListingsUnderWay() == 0; }, timeoutMs);
}

QTreeWidgetItem* ChildCalled(QTreeWidgetItem* node, const QString& text) {
  for (int i = 0; node && i < node->childCount(); ++i)
    if (node->child(i)->text(0) == text) return node->child(i);
  return nullptr;
}

QString SelectedName(TfmFSBrowseForFolder* form) {
  return form->FoldersView->currentItem() ? form->FoldersView->currentItem()->text(0) : QString();
}

class FolderPickerTest : public testing::Test {
 protected:
  void SetUp() override {
    Manager();
    QByteArray pattern = QDir::tempPath().toUtf8() + "/sf-picker-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    FTemp = PathCodec::Decode(pattern);
    FPrompts = std::make_shared<TScriptedPrompts>();
    TfmFSBrowseForFolder::SetPrompts(FPrompts);
  }
  void TearDown() override {
    TfmFSBrowseForFolder::Empty();
    // Stopped, the picker's listings end at their next item; one still running would use
    // the hooks reset below, the next test's folders, or the statics the process's end
    // destroys.
    EXPECT_TRUE(TBackgroundListing::WaitForAll(std::chrono::seconds(30))) << "a listing of the test still runs";
    FolderPickerHooks() = TFolderPickerHooks();
    Manager()->SetAuthenticationContextManager(nullptr);
    SetLauncher(nullptr);
    QDir(FTemp).removeRecursively();
  }
  // Shows the RAM file system's top level as remote hosts.
  void RAMAsRemote() {
    FolderPickerHooks().IsRemoteFileSystem = [](const ICommonFileSystemPtr& fs) {
      return Supports<IRAMFileSystem>(fs) != nullptr;
    };
  }

  QString FTemp;
  std::shared_ptr<TScriptedPrompts> FPrompts;
};

TEST_F(FolderPickerTest, OpensOverTheLocalTopLevelAndReturnsThePreselectedFolder) {
  QString path = FTemp;
  QString seen;
  WhenShown([&](TfmFSBrowseForFolder* form) {
    EXPECT_GT(form->FoldersView->topLevelItemCount(), 0);
    seen = form->GetPath();
    EXPECT_TRUE(form->bbOk->isEnabled());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Pick a target"));
    form->bbOk->click();
  });
  EXPECT_TRUE(TfmFSBrowseForFolder::DoBrowse(nullptr, "Pick a target", path, false));
  EXPECT_EQ(seen, FTemp);
  EXPECT_EQ(path, FTemp);
}

TEST_F(FolderPickerTest, RootsStartWithHomeAndTheUserFoldersBeforeComputerAndNetwork) {
  FolderPickerHooks() = TFolderPickerHooks{ShellSpecialFolderItem, ShellUserFolderItems, {}};
  const auto shell = std::dynamic_pointer_cast<TPhysicalShellFileSystem>(
      Manager()->GetFileSystemByPrefix(QStringLiteral("file://")));
  ASSERT_TRUE(shell);
  QStringList expected;
  for (const ICommonFSItemPtr& folder : ShellUserFolderItems()) expected << folder->GetFullName();
  ASSERT_FALSE(expected.isEmpty());
  EXPECT_EQ(expected.first(), shell->Namespace()->Environment().Home);
  expected << ShellSpecialFolderItem(kPickerComputer)->GetFullName()
           << ShellSpecialFolderItem(kPickerNetwork)->GetFullName();
  int hosts = -1;
  QStringList roots;
  for (const ICommonFSItemPtr& root : FolderPicker::Roots(hosts)) roots << root->GetFullName();
  EXPECT_EQ(roots, expected);
  EXPECT_EQ(hosts, 0);
}

TEST_F(FolderPickerTest, HomeIsNamedAsTheDesktopNamesItAndDotFoldersStayHidden) {
  FolderPickerHooks() = TFolderPickerHooks{ShellSpecialFolderItem, ShellUserFolderItems, {}};
  int hosts = -1;
  const std::vector<ICommonFSItemPtr> roots = FolderPicker::Roots(hosts);
  ASSERT_FALSE(roots.empty());
  EXPECT_EQ(FolderPicker::RootCaption(roots.front()), QStringLiteral("Home"));
  EXPECT_EQ(FolderPicker::RootCaption(roots.back()), roots.back()->GetShortCaption());

  ASSERT_TRUE(QDir().mkpath(FTemp + QStringLiteral("/.hidden/inner")));
  ASSERT_TRUE(QDir().mkpath(FTemp + QStringLiteral("/shown")));
  const ICommonFSItemPtr folder = Manager()->GetItemByFullName(FTemp);
  const auto names = [](const std::vector<std::pair<QString, ICommonFSItemPtr>>& folders) {
    QStringList result;
    for (const auto& [name, item] : folders) result << name;
    return result;
  };
  EXPECT_EQ(names(FolderPicker::Folders(folder)), QStringList{QStringLiteral("shown")});
  // A path asked for shows the dot folders it lies in.
  EXPECT_EQ(names(FolderPicker::Folders(folder, FTemp + QStringLiteral("/.hidden/inner"))),
            (QStringList{QStringLiteral(".hidden"), QStringLiteral("shown")}));

  QString path = FTemp + QStringLiteral("/.hidden/inner");
  QString seen;
  WhenShown([&](TfmFSBrowseForFolder* form) {
    seen = form->GetPath();
    form->bbOk->click();
  });
  EXPECT_TRUE(TfmFSBrowseForFolder::DoBrowse(nullptr, "Pick", path, false));
  EXPECT_EQ(seen, FTemp + QStringLiteral("/.hidden/inner"));
}

TEST_F(FolderPickerTest, CancelAnswersFalseAndKeepsThePath) {
  QString path = FTemp;
  WhenShown([](TfmFSBrowseForFolder* form) {
    ASSERT_TRUE(form->FoldersView->topLevelItemCount() > 0);
    form->FoldersView->setCurrentItem(form->FoldersView->topLevelItem(0));
    form->bbCancel->click();
  });
  EXPECT_FALSE(TfmFSBrowseForFolder::DoBrowse(nullptr, "Pick", path, false));
  EXPECT_EQ(path, FTemp);
}

TEST_F(FolderPickerTest, ASecondCallReusesTheTreeAndSelectsItsOwnPath) {
  QDir(FTemp).mkdir("one");
  QDir(FTemp).mkdir("two");
  QString first = FTemp + "/one";
  QTreeWidgetItem* firstRoot = nullptr;
  WhenShown([&](TfmFSBrowseForFolder* form) {
    firstRoot = form->FoldersView->topLevelItem(0);
    form->bbOk->click();
  });
  ASSERT_TRUE(TfmFSBrowseForFolder::DoBrowse(nullptr, "Pick", first, false));
  QString second = FTemp + "/two";
  WhenShown([&](TfmFSBrowseForFolder* form) {
    EXPECT_EQ(form->FoldersView->topLevelItem(0), firstRoot);
    EXPECT_EQ(SelectedName(form), QStringLiteral("two"));
    form->bbOk->click();
  });
  EXPECT_TRUE(TfmFSBrowseForFolder::DoBrowse(second));
  EXPECT_EQ(second, FTemp + "/two");
}

TEST_F(FolderPickerTest, OnlyRealFoldersGiveAPathUnlessContainersMayBeChosen) {
  // A plain container standing for the computer node: it lists, but is no folder.
  const auto computer = std::make_shared<TRAMFSContainer>(nullptr, "shell:computer", "computer", "Computer");
  FolderPickerHooks().ShellRoot = [computer](int special) -> ICommonFSItemPtr {
    return special == kPickerComputer ? computer : nullptr;
  };
  FolderPickerHooks().UserRoots = nullptr;
  TfmFSBrowseForFolder* form = TfmFSBrowseForFolder::Cached();
  form->EnsureTree();
  ASSERT_EQ(form->FoldersView->topLevelItemCount(), 1);
  form->FoldersView->setCurrentItem(form->FoldersView->topLevelItem(0));
  form->SetSelectContainers(false);
  form->CheckOk();
  EXPECT_FALSE(form->bbOk->isEnabled());
  EXPECT_EQ(form->gbActions->title(), QStringLiteral("Computer [Computer]"));
  EXPECT_FALSE(form->CreateNewFolderLabel->isEnabled());
  EXPECT_TRUE(form->RefreshLabel->isEnabled());
  form->SetSelectContainers(true);
  form->CheckOk();
  EXPECT_TRUE(form->bbOk->isEnabled());
  EXPECT_EQ(form->GetPath(), QStringLiteral("shell:computer"));
}

TEST_F(FolderPickerTest, FolderActionsCreateRenameAndDeleteThroughThePrompts) {
  RAMAsRemote();
  const auto local = Supports<ICommonFolderFSItem>(Manager()->GetItemByFullName("ram://Local"));
  ASSERT_TRUE(local->CreateFolderByShortName("picker"));
  TfmFSBrowseForFolder* form = TfmFSBrowseForFolder::Cached();
  form->SetPath("ram://Local/picker");
  ASSERT_TRUE(Settle(form));
  ASSERT_EQ(SelectedName(form), QStringLiteral("picker"));

  FPrompts->Answers = {"made"};
  form->CreateNewFolderLabelClick();
  EXPECT_EQ(FPrompts->Titles.value(0), QStringLiteral("Create subfolder of picker"));
  ASSERT_TRUE(Manager()->GetItemByFullName("ram://Local/picker/made"));
  ASSERT_TRUE(Settle(form));
  QTreeWidgetItem* node = form->FoldersView->currentItem();
  ASSERT_EQ(node->childCount(), 1);
  form->FoldersView->setCurrentItem(node->child(0));

  FPrompts->Answers = {"renamed"};
  form->RenameLabelClick();
  EXPECT_EQ(FPrompts->Titles.value(1), QStringLiteral("Rename folder made"));
  EXPECT_EQ(SelectedName(form), QStringLiteral("renamed"));
  EXPECT_TRUE(Manager()->GetItemByFullName("ram://Local/picker/renamed"));

  FPrompts->ConfirmAnswer = false;
  form->DeleteFolderLabelClick();
  EXPECT_TRUE(Manager()->GetItemByFullName("ram://Local/picker/renamed"));
  FPrompts->ConfirmAnswer = true;
  form->DeleteFolderLabelClick();
  EXPECT_EQ(FPrompts->Titles.last(), QStringLiteral("renamed deletion confirmation"));
  EXPECT_EQ(Manager()->GetItemByFullName("ram://Local/picker/renamed"), nullptr);
  EXPECT_EQ(SelectedName(form), QStringLiteral("picker"));
  EXPECT_EQ(form->FoldersView->currentItem()->childCount(), 0);
  Supports<ICommonFSElement>(local->GetItemByShortName("picker"))->Delete();
}

TEST_F(FolderPickerTest, RemoteHostsAskTheLoginContextOnceBeforeSelecting) {
  RAMAsRemote();
  const auto credentials = std::make_shared<TCountingCredentials>();
  Manager()->SetAuthenticationContextManager(credentials);
  QString path = QStringLiteral("ram://Local");
  int callsWhenShown = -1;
  WhenShown([&](TfmFSBrowseForFolder* form) {
    EXPECT_EQ(form->RemoteHostCount(), 1);
    callsWhenShown = credentials->Calls;
    form->bbOk->click();
  });
  ASSERT_TRUE(TfmFSBrowseForFolder::DoBrowse(nullptr, "Pick", path, false));
  EXPECT_EQ(path, QStringLiteral("ram://Local"));
  EXPECT_EQ(callsWhenShown, 1);
}

TEST_F(FolderPickerTest, ExploreHandsOnlyLocalFoldersToTheDesktop) {
  RAMAsRemote();
  const auto launcher = std::make_shared<TRecordingLauncher>();
  SetLauncher(launcher);
  TfmFSBrowseForFolder* form = TfmFSBrowseForFolder::Cached();
  form->SetPath("ram://Local");
  ASSERT_TRUE(Settle(form));
  form->ExploreLabelClick();
  form->SetPath(FTemp);
  ASSERT_TRUE(Settle(form));
  ASSERT_EQ(form->GetPath(), FTemp);
  form->ExploreLabelClick();
  EXPECT_EQ(launcher->Explored, QStringList{FTemp});
}

TEST_F(FolderPickerTest, AnUnknownPathLeavesTheTreeAsItWas) {
  TfmFSBrowseForFolder* form = TfmFSBrowseForFolder::Cached();
  form->SetPath(FTemp);
  ASSERT_TRUE(Settle(form));
  const QString before = form->GetPath();
  form->SetPath(FTemp + "/missing/deeper");
  ASSERT_TRUE(Settle(form));
  form->SetPath("nowhere://x");
  ASSERT_TRUE(Settle(form));
  EXPECT_EQ(form->GetPath(), before);
  EXPECT_TRUE(form->FoldersView->isEnabled());
}

// The arrows are decided by background listings: each stays until a listing of its
// folder finds no folder in it.
TEST_F(FolderPickerTest, OnlyFoldersThatHoldFoldersKeepTheirExpandArrow) {
  // "deep" holds a folder, "leaf" only a file, "dotted" only a dot folder, "linked" a
  // link to a folder.
  ASSERT_TRUE(QDir(FTemp).mkpath("deep/inner"));
  ASSERT_TRUE(QDir(FTemp).mkpath("leaf"));
  ASSERT_TRUE(QDir(FTemp).mkpath("dotted/.hidden"));
  ASSERT_TRUE(QDir(FTemp).mkpath("linked"));
  QFile file(FTemp + "/leaf/f.txt");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  ASSERT_TRUE(QFile::link(FTemp + "/deep", FTemp + "/linked/to-deep"));
  TfmFSBrowseForFolder* form = TfmFSBrowseForFolder::Cached();
  form->SetPath(FTemp);
  ASSERT_TRUE(Settle(form));
  QTreeWidgetItem* node = form->FoldersView->currentItem();
  ASSERT_TRUE(node);
  node->setExpanded(true);
  ASSERT_TRUE(Settle(form));
  const struct {
    const char* Name;
    bool Arrow;
  } cases[] = {{"deep", true}, {"leaf", false}, {"dotted", false}, {"linked", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    QTreeWidgetItem* child = nullptr;
    for (int i = 0; i < node->childCount(); ++i)
      if (node->child(i)->text(0) == QLatin1String(c.Name)) child = node->child(i);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator, c.Arrow);
    EXPECT_EQ(child->childCount() > 0, c.Arrow);
  }
}

TEST_F(FolderPickerTest, TheAutomaticWalkEndsOnTheTempFolder) {
  // A small tree to walk: the scratch folder as the only root, the temp folder
  // two levels down behind a sibling.
  ASSERT_TRUE(QDir(FTemp).mkpath("a/skipped"));
  ASSERT_TRUE(QDir(FTemp).mkpath("b/tmp"));
  const QString root = FTemp;
  FolderPickerHooks().ShellRoot = [root](int special) -> ICommonFSItemPtr {
    return special == kPickerComputer ? FileSystemManager()->GetItemByFullName(root) : nullptr;
  };
  const QByteArray oldTemp = qgetenv("TMPDIR");
  qputenv("TMPDIR", (FTemp + "/b/tmp").toUtf8());
  QString path;
  const bool accepted = TfmFSBrowseForFolder::DoTestBrowseTempFolderAutomatically(nullptr, QString(), path);
  qputenv("TMPDIR", oldTemp);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(path, FTemp + "/b/tmp");
}

TEST_F(FolderPickerTest, Screenshot) {
  TfmFSBrowseForFolder* form = TfmFSBrowseForFolder::Cached();
  form->SetPath(FTemp);
  ASSERT_TRUE(Settle(form));
  form->show();
  QCoreApplication::processEvents();
  const QImage shot = form->grab().toImage();
  form->hide();
  ASSERT_FALSE(shot.isNull());
  EXPECT_GE(shot.width(), 225);
  EXPECT_GE(shot.height(), 75);
  const QString file = QDir(QCoreApplication::applicationDirPath()).filePath("folder-picker.png");
  EXPECT_TRUE(shot.save(file)) << file.toStdString();
  // More than one colour: the tree, the texts and the buttons were drawn.
  QSet<QRgb> colours;
  for (int y = 0; y < shot.height(); y += 4)
    for (int x = 0; x < shot.width(); x += 4) colours.insert(shot.pixel(x, y));
  EXPECT_GT(colours.size(), 3);
}

// A non-empty folder is not deleted: the user is told which folder and why.
TEST_F(FolderPickerTest, DeleteOfANonEmptyFolderSaysWhyItWasNotDeleted) {
  ASSERT_TRUE(QDir(FTemp).mkpath("full/inner"));
  TfmFSBrowseForFolder* form = TfmFSBrowseForFolder::Cached();
  form->SetPath(FTemp + "/full");
  ASSERT_TRUE(Settle(form));
  ASSERT_EQ(SelectedName(form), QStringLiteral("full"));
  FPrompts->ConfirmAnswer = true;
  form->DeleteFolderLabelClick();
  EXPECT_EQ(FPrompts->Titles.value(0), QStringLiteral("full deletion confirmation"));
  ASSERT_EQ(FPrompts->Told.size(), 1);
  EXPECT_EQ(FPrompts->Told.first(),
            QStringLiteral("The folder %1/full was not deleted: %2").arg(FTemp, QString::fromLocal8Bit(strerror(ENOTEMPTY))));
  EXPECT_TRUE(QDir(FTemp + "/full/inner").exists());
  EXPECT_EQ(SelectedName(form), QStringLiteral("full"));
}

// Folders that do not answer or cannot be read are in view of the picker opened at
// their parent: the window keeps answering, the readable neighbours show, the
// unreadable folder tells its reason, and the stalling one keeps its arrow until its
// listing answers.
TEST_F(FolderPickerTest, AStallingAndAnUnreadableFolderInViewNeverHoldTheWindow) {
  SF_REQUIRE_FUSE();
  BadFsMount fs("dir locked errno=EACCES\ndir ok\ndir stall stall=6000 liststall=1\nfile f.txt 4\n");
  // The scratch folder holding the mount is the only root.
  const QString top = QFileInfo(fs.MountPoint()).absolutePath();
  FolderPickerHooks().ShellRoot = [top](int special) -> ICommonFSItemPtr {
    return special == kPickerComputer ? FileSystemManager()->GetItemByFullName(top) : nullptr;
  };
  FolderPickerHooks().UserRoots = nullptr;
  const int runningBefore = TBackgroundListing::Running();
  TStallMeter meter;
  QString path = fs.MountPoint();
  QString seen, lockedTip, stallTip;
  bool lockedArrow = true, stallArrow = false, okShown = false;
  qint64 longest = -1;
  WhenShown([&](TfmFSBrowseForFolder* form) {
    QTreeWidgetItem* mount = form->FoldersView->currentItem();
    seen = form->GetPath();
    mount->setExpanded(true);
    QTreeWidgetItem* locked = nullptr;
    // The unreadable folder's answer comes while the stalling one still waits.
    WaitWithEvents([&] {
      locked = ChildCalled(mount, "locked");
      return locked && locked->childIndicatorPolicy() != QTreeWidgetItem::ShowIndicator;
    }, 30000);
    if (QTreeWidgetItem* stall = ChildCalled(mount, "stall")) {
      stallArrow = stall->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator;
      stallTip = stall->toolTip(0);
    }
    okShown = ChildCalled(mount, "ok") != nullptr;
    if (locked) {
      lockedArrow = locked->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator;
      lockedTip = locked->toolTip(0);
    }
    // Served events for a while longer as the stall goes on.
    WaitWithEvents([] { return false; }, 1000);
    longest = meter.Longest();
    form->bbOk->click();
  });
  EXPECT_TRUE(TfmFSBrowseForFolder::DoBrowse(nullptr, "Pick", path, false));
  EXPECT_EQ(seen, fs.MountPoint());
  EXPECT_EQ(path, fs.MountPoint());
  EXPECT_TRUE(okShown);
  EXPECT_FALSE(lockedArrow);
  EXPECT_TRUE(lockedTip.contains(QString::fromLocal8Bit(strerror(EACCES)))) << lockedTip.toStdString();
  EXPECT_TRUE(stallArrow) << "the arrow stays until a listing answers";
  EXPECT_FALSE(stallTip.contains(QString::fromLocal8Bit(strerror(EACCES))));
  // The stall held another thread, never the window's; the gaps only show the window
  // was served meanwhile: how short they are is measured in bench/.
  EXPECT_TRUE(fs.Stalled("stall"));
  EXPECT_FALSE(fs.Held(gettid())) << "the GUI thread waited on the medium";
  EXPECT_GE(longest, 0);
  EXPECT_LT(longest, 6000 / 2);
  // The stalled listing ends on its own once the folder answers.
  fs.Control("dir stall\n");
  EXPECT_TRUE(WaitWithEvents([&] { return TBackgroundListing::Running() <= runningBefore; }, 30000));
}

// Refresh clicked at each step of the walk to a preselected path, on both ways of
// opening the picker: the walk finds its way again and ends on the path.
TEST_F(FolderPickerTest, RefreshDuringTheWalkToThePathIsSafe) {
  ASSERT_TRUE(QDir(FTemp).mkpath("a/b/c/d"));
  ASSERT_TRUE(QDir(FTemp).mkpath("a/b/side"));
  const QString root = FTemp;
  FolderPickerHooks().ShellRoot = [root](int special) -> ICommonFSItemPtr {
    return special == kPickerComputer ? FileSystemManager()->GetItemByFullName(root) : nullptr;
  };
  FolderPickerHooks().UserRoots = nullptr;
  // Each folder on the way answers only once the refresh has been clicked on it, so
  // every step is one the walk waits at, however fast the listings are.
  struct TGate {
    std::mutex Mutex;
    std::condition_variable Changed;
    QSet<QString> Held;
    QSet<QString> Clicked;
    bool Open = false;
    bool HeldTooLong = false;
  };
  const auto gate = std::make_shared<TGate>();
  for (const char* step : {"", "/a", "/a/b", "/a/b/c"}) gate->Held.insert(FTemp + step);
  FolderPickerHooks().BeforeListing = [gate](const QString& fullName) {
    std::unique_lock lock(gate->Mutex);
    if (!gate->Held.contains(fullName)) return;
    if (!gate->Changed.wait_for(lock, std::chrono::seconds(10),
                                [&] { return gate->Open || gate->Clicked.contains(fullName); }))
      gate->HeldTooLong = true;
  };
  for (const bool withWindow : {false, true}) {
    SCOPED_TRACE(withWindow ? "with a window and a caption" : "with a path");
    {
      std::lock_guard lock(gate->Mutex);
      gate->Clicked.clear();
      gate->Open = false;
    }
    TfmFSBrowseForFolder::Empty();
    TfmFSBrowseForFolder* form = TfmFSBrowseForFolder::Cached();
    // As soon as the walk waits at a folder on its way: Refresh on that folder, then
    // on the root, which takes away every node the walk went through.
    QSet<QString> reached;
    int clicks = 0;
    const QMetaObject::Connection watch = QObject::connect(
        form->FoldersView, &QTreeWidget::currentItemChanged, form, [form, gate, &reached, &clicks] {
          const QString name = form->GetPath();
          if (!form->Walking() || reached.contains(name)) return;
          reached.insert(name);
          QTimer::singleShot(0, form, [form, gate, name, &clicks] {
            if (form->Walking()) {
              form->RefreshLabel->click();
              form->FoldersView->setCurrentItem(form->FoldersView->topLevelItem(0));
              form->RefreshLabel->click();
              // The nodes the walk went through are gone.
              if (form->FoldersView->topLevelItem(0)->childCount() == 0) ++clicks;
            }
            std::lock_guard lock(gate->Mutex);
            gate->Clicked.insert(name);
            gate->Changed.notify_all();
          });
        });
    const QString target = FTemp + "/a/b/c/d";
    QString path = target;
    QString seen;
    WhenShown([&](TfmFSBrowseForFolder* form) {
      seen = form->GetPath();
      form->bbOk->click();
    });
    const bool accepted = withWindow ? TfmFSBrowseForFolder::DoBrowse(nullptr, "Pick", path, false)
                                     : TfmFSBrowseForFolder::DoBrowse(path);
    QObject::disconnect(watch);
    {
      std::lock_guard lock(gate->Mutex);
      gate->Open = true;
      gate->Changed.notify_all();
    }
    EXPECT_TRUE(accepted);
    // It waited at each folder on its way, and ended on the path.
    QStringList expected = gate->Held.values() << target;
    QStringList waitedAt = reached.values();
    expected.sort();
    waitedAt.sort();
    EXPECT_EQ(waitedAt.join(u'\n').toStdString(), expected.join(u'\n').toStdString());
    EXPECT_EQ(clicks, gate->Held.size()) << "refreshes that took the walk's nodes away";
    EXPECT_EQ(seen.toStdString(), target.toStdString());
    EXPECT_EQ(path.toStdString(), target.toStdString());
    EXPECT_TRUE(Settle(form));
    std::lock_guard lock(gate->Mutex);
    EXPECT_FALSE(gate->HeldTooLong);
  }
}

// A user folder shown as a root lies on a medium that does not answer (linked to a
// share that is off): its caption and icon come in the background and the window
// answers meanwhile.
TEST_F(FolderPickerTest, ARootOnAStallingMediumNeverHoldsTheWindow) {
  SF_REQUIRE_FUSE();
  BadFsMount fs("dir d\n");
  // The item is made while the folder is still there; then it leads into the stall.
  ASSERT_TRUE(QDir(FTemp).mkpath("Music"));
  const ICommonFSItemPtr music = Manager()->GetItemByFullName(FTemp + "/Music");
  ASSERT_TRUE(music);
  ASSERT_TRUE(QDir(FTemp).rmdir("Music"));
  ASSERT_TRUE(QFile::link(fs.Path("d/inner"), FTemp + "/Music"));
  const QString root = FTemp;
  FolderPickerHooks().ShellRoot = [root](int special) -> ICommonFSItemPtr {
    return special == kPickerComputer ? FileSystemManager()->GetItemByFullName(root) : nullptr;
  };
  FolderPickerHooks().UserRoots = [music] { return std::vector<ICommonFSItemPtr>{music}; };
  fs.Control("dir d stall=4000 liststall=1\n");
  TStallMeter meter;
  TfmFSBrowseForFolder* form = TfmFSBrowseForFolder::Cached();
  form->show();
  WaitWithEvents([] { return false; }, 1500);
  const qint64 longest = meter.Longest();
  const int roots = form->FoldersView->topLevelItemCount();
  form->hide();
  EXPECT_EQ(roots, 2);
  EXPECT_TRUE(fs.Stalled("d"));
  EXPECT_FALSE(fs.Held(gettid())) << "the GUI thread waited on the medium";
  EXPECT_LT(longest, 4000 / 2);
  fs.Control("dir d\n");
  EXPECT_TRUE(Settle(form));
}

// Refreshing, again and again, a folder that holds one that does not answer: the
// stalling folder holds one worker, not one per refresh.
TEST_F(FolderPickerTest, RefreshesBesideAStallingFolderHoldOneWorkerForIt) {
  SF_REQUIRE_FUSE();
  BadFsMount fs("dir a\ndir stall stall=60000 liststall=1\n");
  const QString root = fs.MountPoint();
  FolderPickerHooks().ShellRoot = [root](int special) -> ICommonFSItemPtr {
    return special == kPickerComputer ? FileSystemManager()->GetItemByFullName(root) : nullptr;
  };
  FolderPickerHooks().UserRoots = nullptr;
  const int before = TBackgroundListing::Running();
  TfmFSBrowseForFolder* form = TfmFSBrowseForFolder::Cached();
  form->show();
  ASSERT_TRUE(WaitWithEvents([form] { return form->FoldersView->topLevelItemCount() > 0; }, 5000));
  form->FoldersView->setCurrentItem(form->FoldersView->topLevelItem(0));
  form->FoldersView->topLevelItem(0)->setExpanded(true);
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(WaitWithEvents([form] { return ChildCalled(form->FoldersView->topLevelItem(0), "a"); }, 10000));
    form->FoldersView->setCurrentItem(form->FoldersView->topLevelItem(0));
    form->RefreshLabel->click();
  }
  ASSERT_TRUE(WaitWithEvents([form] { return ChildCalled(form->FoldersView->topLevelItem(0), "a"); }, 10000));
  // The listings of the folders that answer end on their own; the one in the stall stays
  // (for a minute), and is the only one however often its parent was refreshed.
  EXPECT_TRUE(WaitWithEvents([before] { return TBackgroundListing::Running() - before <= 1; }, 10000))
      << TBackgroundListing::Running() - before << " listings still running";
  form->hide();
  fs.Control("dir stall\n");
  TfmFSBrowseForFolder::Empty();
  EXPECT_TRUE(WaitWithEvents([&] { return TBackgroundListing::Running() <= before; }, 30000));
}

// The automatic walk to the temp folder goes on past a folder that does not answer.
TEST_F(FolderPickerTest, TheAutomaticWalkLeavesAFolderThatDoesNotAnswerBehind) {
  SF_REQUIRE_FUSE();
  BadFsMount fs("dir a-stall stall=60000 liststall=1\ndir z\n");
  const QString root = fs.MountPoint();
  FolderPickerHooks().ShellRoot = [root](int special) -> ICommonFSItemPtr {
    return special == kPickerComputer ? FileSystemManager()->GetItemByFullName(root) : nullptr;
  };
  FolderPickerHooks().UserRoots = nullptr;
  const int runningBefore = TBackgroundListing::Running();
  const QByteArray oldTemp = qgetenv("TMPDIR");
  qputenv("TMPDIR", fs.Path("z").toUtf8());
  QString path;
  const bool accepted = TfmFSBrowseForFolder::DoTestBrowseTempFolderAutomatically(nullptr, QString(), path);
  qputenv("TMPDIR", oldTemp);
  EXPECT_TRUE(accepted);
  EXPECT_EQ(path, fs.Path("z"));
  fs.Control("dir a-stall\n");
  TfmFSBrowseForFolder::Empty();
  EXPECT_TRUE(WaitWithEvents([&] { return TBackgroundListing::Running() <= runningBefore; }, 30000));
}

}  // namespace
