// The wizard window and its pages: buttons, history, the task file and the copy
// command, with fake dialogs and a recorded late-command queue.
#include "tests/app/wizard/WizardTestSupport.h"

#include "app/wizard/window/WizardOpeners.h"
#include "foundation/text/LiteTools.h"
#include "foundation/platform/NamedObjects.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/text/SteadfileCommon.h"
#include "tests/fixtures/BadFsMount.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Drives the wizard through its buttons and page calls and checks what comes out: page history,
// title, exported XML, queued copy commands and recorded messages. The fake ports of the fixture
// fill Asked, Errors, Commands and NavigatorsOpened, and Answer and ChosenFile stand for what the
// user would reply. Tests of one window walk it forward and back, some of them while a folder is
// still being listed. The TaskFileRun tests work on task files instead, which they import into a
// wizard or hand to SFExecuteTaskFile without one. A table of task files that must be refused
// closes the set.
const QString kPlainCaption = QStringLiteral("Copy and recover files wizard");

TEST_F(WizardTest, AfterPrepareOnlyTheBeginPageShowsAndNothingCanGoOn) {
  auto wizard = NewWizard();
  EXPECT_EQ(wizard->HistoryCount(), 1);
  EXPECT_EQ(wizard->CurrentIndex(), 0);
  EXPECT_FALSE(wizard->PreviousButton()->isEnabled());
  EXPECT_FALSE(wizard->NextButton()->isEnabled());
  EXPECT_FALSE(wizard->FinishButton()->isEnabled());
  EXPECT_EQ(wizard->windowTitle(), kPlainCaption);
}

TEST_F(WizardTest, TheNavigatorTaskTurnsNextIntoFinishAndACopyTaskTurnsItBack) {
  auto wizard = NewWizard();
  TFrMainTasksBegin* begin = Begin(*wizard);
  begin->TaskButton(TFrMainTasksBegin::kNavigator)->setChecked(true);
  // isHidden reads the widget's own hidden flag, so it works on this wizard although it was not
  // shown; isVisible would be false for both buttons.
  EXPECT_FALSE(wizard->FinishButton()->isHidden());
  EXPECT_TRUE(wizard->FinishButton()->isEnabled());
  EXPECT_TRUE(wizard->NextButton()->isHidden());
  begin->TaskButton(0)->setChecked(true);
  EXPECT_TRUE(wizard->FinishButton()->isHidden());
  EXPECT_FALSE(wizard->FinishButton()->isEnabled());
  EXPECT_TRUE(wizard->NextButton()->isEnabled());
  wizard->TryGoForward();
  EXPECT_NE(Current<TFrMainTasksAddFilesToCopy>(*wizard), nullptr) << "TryGoForward pressed Next";
  EXPECT_EQ(wizard->windowTitle(), QStringLiteral("Copy damaged data files - ") + kPlainCaption)
      << "the task's name without its accelerator mark";
}

TEST_F(WizardTest, ThePictureButtonOfTheNavigatorOpensANavigatorAndClosesTheWizard) {
  auto wizard = NewWizard();
  // SelectTask picks the task and goes on at once, whereas setChecked on a task button just picks
  // it. A copy task lands on the add-files page that way; the navigator task finishes the wizard.
  Begin(*wizard)->SelectTask(TFrMainTasksBegin::kNavigator);
  EXPECT_EQ(NavigatorsOpened, 1);
  EXPECT_FALSE(wizard->NextButton()->isEnabled()) << "buttons stay off until the window goes";
}

TEST_F(WizardTest, PreviousFromTheAddFilesPageAsksAndOnlyYesDropsTheTask) {
  auto wizard = NewWizard();
  Begin(*wizard)->SelectTask(0);
  ASSERT_EQ(wizard->HistoryCount(), 2);
  // The fake question port returns Answer, so false plays the user's No: the question is recorded,
  // but both pages and the position stay. With true the add-files page is dropped and the history
  // shrinks from 2 to 1.
  Answer = false;
  wizard->PreviousClick();
  ASSERT_EQ(Asked.size(), 1);
  EXPECT_EQ(Asked[0], QStringLiteral("Loose progress warning|Do you really want to change task and drop all "
                                     "current task settings?"));
  EXPECT_EQ(wizard->HistoryCount(), 2);
  EXPECT_EQ(wizard->CurrentIndex(), 1);
  Answer = true;
  wizard->PreviousClick();
  EXPECT_EQ(wizard->HistoryCount(), 1);
  EXPECT_EQ(wizard->CurrentIndex(), 0);
}

TEST_F(WizardTest, PreviousThenNextReturnsToTheSameTargetPageWithItsFolder) {
  auto wizard = NewWizard();
  WalkToFinish(*wizard, 0, {MakePath(QStringLiteral("src"))}, MakePath(QStringLiteral("dst")));
  // The history runs 0 begin, 1 add files, 2 target, 3 finish. Keeping the pointer lets the test
  // tell a reused page from a new one with the same content.
  QWidget* targetPage = wizard->HistoryFrame(2);
  wizard->PreviousClick();
  // Leaving the finish page backwards drops nothing, so there is no question; the question belongs
  // to the step from the add-files page to the begin page.
  EXPECT_TRUE(Asked.isEmpty());
  EXPECT_EQ(wizard->CurrentFrame(), targetPage);
  wizard->NextClick();
  EXPECT_EQ(wizard->HistoryCount(), 4) << "the kept finish page is reused";
  // From the finish page, index 3, two steps back reach the add-files page, index 1, and Next must
  // then bring up the kept target page, index 2, instead of building another.
  wizard->PreviousClick();
  wizard->PreviousClick();
  wizard->NextClick();
  EXPECT_EQ(wizard->CurrentFrame(), targetPage);
  EXPECT_EQ(Current<TFrMainTasksSelectTargetFolder>(*wizard)->GetTargetPath(), FUser.Path("home") + QStringLiteral("/dst"));
}

TEST_F(WizardTest, TheExportedTaskFileIsTheStoresPlainDocumentInPageOrder) {
  auto wizard = NewWizard();
  const QString a = MakePath(QStringLiteral("data/a b"));
  const QString c = MakePath(QStringLiteral("data/c"));
  const QString t = MakePath(QStringLiteral("t"));
  WalkToFinish(*wizard, 0, {a, c}, t);
  const QString file = FUser.Path("home") + QStringLiteral("/task.xml");
  wizard->ExportToXml(file);
  // The comparison below is exact: no XML declaration, no indentation, sections in page order,
  // sources numbered from Id0. A change in any of these shows up here. The arg call with three
  // values fills all places in one pass, so a path that contained %2 would not be replaced again.
  const QString expected =
      QStringLiteral("<Options><Wizard><TFrMainTasksBegin><Command>RecoverDamagedDataFiles</Command></TFrMainTasksBegin>"
                     "<TFrMainTasksAddFilesToCopy><Path><Id0>%1</Id0><Id1>%2</Id1></Path></TFrMainTasksAddFilesToCopy>"
                     "<TFrMainTasksSelectTargetFolder><Path>%3</Path></TFrMainTasksSelectTargetFolder>"
                     "<TFrMainTasksFinishPage><ExploreTargetAtEnd>True</ExploreTargetAtEnd>"
                     "<DontCopySourceFileIfTargetNotExists>False</DontCopySourceFileIfTargetNotExists>"
                     "<TargetReplaceActions>ReplaceOld</TargetReplaceActions></TFrMainTasksFinishPage></Wizard></Options>")
          .arg(a, c, t);
  EXPECT_EQ(QString::fromUtf8(ReadAll(file)), expected);
}

TEST_F(WizardTest, FinishQueuesTheCommandOfTheTaskAndItsChoices) {
  auto wizard = NewWizard();
  const QString a = MakePath(QStringLiteral("data/a b"));
  const QString c = MakePath(QStringLiteral("data/c"));
  const QString t = MakePath(QStringLiteral("t"));
  WalkToFinish(*wizard, 0, {a, c}, t);
  wizard->FinishButton()->click();
  ASSERT_EQ(Commands.size(), 1);
  // The sources are quoted twice. The list of paths is comma text in itself, so a path with a
  // blank gets quotes; the whole Source entry then holds quotes and a comma, so it is quoted again
  // and the inner quotes are doubled. For /h/a b and /h/c the entry reads "Source=""/h/a
  // b"",/h/c".
  EXPECT_EQ(Commands[0], QStringLiteral("Cmd=DoCopy,\"Source=\"\"%1\"\",%2\",Target=%3,CopyFolderToSubFolder=false,"
                                        "ReplaceAction=6,NoTargetSkip=False,HintCopyMultimedia=False,"
                                        "HintTargetIsRemote=False,ExploreTargetAtEnd=True")
                             .arg(a, c, t));
  // After Finish the buttons stay disabled, so a second click cannot queue the same copy again.
  EXPECT_FALSE(wizard->NextButton()->isEnabled());
  EXPECT_FALSE(wizard->PreviousButton()->isEnabled());
}

TEST_F(WizardTest, EachTaskGivesItsDefaultsAndHintsInTheCommand) {
  struct TCase {
    int Button;
    const char* Expected;
  };
  // The rows differ from task 3, the plain one, in few values: task 1 sets the multimedia hint,
  // task 4 the remote target hint, and task 2 has its own replace action and skips files that are
  // missing in the target.
  const TCase cases[] = {
      {1, "ReplaceAction=6,NoTargetSkip=False,HintCopyMultimedia=True,HintTargetIsRemote=False"},
      {2, "ReplaceAction=4,NoTargetSkip=True,HintCopyMultimedia=False,HintTargetIsRemote=False"},
      {3, "ReplaceAction=6,NoTargetSkip=False,HintCopyMultimedia=False,HintTargetIsRemote=False"},
      {4, "ReplaceAction=6,NoTargetSkip=False,HintCopyMultimedia=False,HintTargetIsRemote=True"},
  };
  const QString source = MakePath(QStringLiteral("s"));
  const QString target = MakePath(QStringLiteral("t"));
  for (const TCase& c : cases) {
    // The fixture's list grows over the whole test, so it is emptied for each row; otherwise the
    // size check would fail from the second row on.
    Commands.clear();
    auto wizard = NewWizard();
    WalkToFinish(*wizard, c.Button, {source}, target);
    if (c.Button == 2) {
      auto* finish = Current<TFrMainTasksFinishPage>(*wizard);
      EXPECT_EQ(finish->ReplaceActions()->currentText(), QStringLiteral("Replace bad sectors in the target file"));
    }
    wizard->FinishButton()->click();
    ASSERT_EQ(Commands.size(), 1);
    // A part of the command is compared, because Source and Target come before it and
    // ExploreTargetAtEnd after it.
    EXPECT_TRUE(Commands[0].contains(QLatin1String(c.Expected))) << Commands[0].toStdString();
  }
}

TEST_F(WizardTest, AnExportedTaskImportsToTheFinishPageWithTheSameChoices) {
  // A name with a comma, a blank and quotes needs every kind of quoting that comma text has, so a
  // missing step on the way to the command would split or alter it.
  const QString source = MakePath(QStringLiteral("one, \"two\""));
  const QString target = MakePath(QStringLiteral("t"));
  const QString file = FUser.Path("home") + QStringLiteral("/task.xml");
  {
    auto wizard = NewWizard();
    WalkToFinish(*wizard, 2, {source}, target);
    auto* finish = Current<TFrMainTasksFinishPage>(*wizard);
    // The box is unticked because a ticked one is the default; the import has to carry the value
    // over for the check further down to hold.
    finish->ExploreTargetAtEndBox()->setChecked(false);
    finish->SetReplaceAction(sfiAppend);
    ChosenFile = file;
    finish->ExportLinkClick();
  }
  // Prepare is deliberately not called here: the import has to build the pages from the begin page
  // to the finish page on its own.
  auto wizard = std::make_unique<TfmMainTasksWizard>(nullptr);
  wizard->ImportFromXml(file);
  auto* finish = Current<TFrMainTasksFinishPage>(*wizard);
  ASSERT_NE(finish, nullptr);
  EXPECT_TRUE(wizard->FinishButton()->isEnabled());
  EXPECT_EQ(Begin(*wizard)->GetTaskIndex(), 2);
  EXPECT_FALSE(finish->ExploreTargetAtEndBox()->isChecked());
  // This value was not touched before the export. It is the default of task 2, and it has to
  // survive the trip through the file.
  EXPECT_TRUE(finish->GetDontCopySourceFileIfTargetNotExists());
  EXPECT_EQ(finish->GetReplaceAction(), sfiAppend);
  EXPECT_EQ(finish->TargetFolderNameLabel()->text(), target);
  wizard->Finish();
  ASSERT_EQ(Commands.size(), 1);
  // The command is taken apart in the reverse order of its making: first into name and value
  // entries, then the Source value into paths. Each pass removes one level of quotes, and a single
  // path must be left.
  TStringList command;
  command.SetCommaText(Commands[0]);
  TStringList sources;
  sources.SetCommaText(command.Values(QStringLiteral("Source")));
  ASSERT_EQ(sources.Count(), 1);
  EXPECT_EQ(sources[0], source) << "blanks, commas and quotes reach the main window intact";
}

TEST_F(WizardTest, ExportingOverAFileKeepsForeignContentButNoRemovedSource) {
  const QString file = FUser.Path("home") + QStringLiteral("/task.xml");
  {
    QFile old(file);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // The old file holds two sources and a key the wizard does not know. The new task has one
    // source, so Id0 is overwritten, but Id1 goes away only if the export clears the old list
    // first.
    old.write("<Options><Mine>kept</Mine><Wizard><TFrMainTasksAddFilesToCopy><Path><Id0>/old/a</Id0>"
              "<Id1>/old/b</Id1></Path></TFrMainTasksAddFilesToCopy></Wizard></Options>");
  }
  auto wizard = NewWizard();
  WalkToFinish(*wizard, 0, {MakePath(QStringLiteral("new"))}, MakePath(QStringLiteral("t")));
  wizard->ExportToXml(file);
  TXMLOptions store(file);
  EXPECT_EQ(store.GetAsStringDef(QStringLiteral("Mine"), QString()), QStringLiteral("kept"));
  const auto paths = store.GetAsStrings(QStringLiteral("Wizard/TFrMainTasksAddFilesToCopy/Path"));
  ASSERT_TRUE(paths);
  ASSERT_EQ(paths->Count(), 1);
  // GetAsStrings returns each entry as name=value, hence the Id0= in front of the path.
  EXPECT_EQ((*paths)[0], QStringLiteral("Id0=") + FUser.Path("home") + QStringLiteral("/new"));
}

TEST_F(WizardTest, TheBeginPageChecksOnlyAnExactButtonName) {
  struct TCase {
    const char* Command;
    int Task;  // -1: none checked
  };
  // The first name is spelled exactly like the button's name and is the one that task files carry.
  // The usual spelling in the second row and the different case in the third match no button.
  const TCase cases[] = {{"CopyFilesFromRemoterComputer", 3},
                         {"CopyFilesFromRemoteComputer", -1},
                         {"recoverDamagedDataFiles", -1},
                         {"FileNavigator", TFrMainTasksBegin::kNavigator},
                         {"", -1}};
  for (const TCase& c : cases) {
    const QString file = FUser.Path("home") + QStringLiteral("/begin.xml");
    // A store opened on an existing file keeps what is in it, so the file of the previous row is
    // removed first.
    QFile::remove(file);
    {
      TXMLOptions store(file);
      store.SetWideString(QStringLiteral("Wizard/TFrMainTasksBegin/Command"), QLatin1String(c.Command));
      store.Save();
    }
    auto wizard = std::make_unique<TfmMainTasksWizard>(nullptr);
    wizard->ImportFromXml(file);
    TFrMainTasksBegin* begin = Begin(*wizard);
    // With Task at -1 the comparison i == c.Task is false for every button, so the same loop also
    // checks that none is checked.
    for (int i = 0; i < TFrMainTasksBegin::kTaskCount; ++i)
      EXPECT_EQ(begin->TaskButton(i)->isChecked(), i == c.Task) << c.Command << " button " << i;
    if (c.Task < 0) {
      EXPECT_EQ(wizard->HistoryCount(), 1);
      EXPECT_FALSE(wizard->NextButton()->isEnabled());
      // Finish is called directly, past its disabled button, and must still queue nothing when no
      // task is chosen.
      wizard->Finish();
      EXPECT_TRUE(Commands.isEmpty());
    }
  }
}

TEST_F(WizardTest, AFileThatIsNotXmlIsRefusedAndTheCurrentPagesStay) {
  auto wizard = NewWizard();
  Begin(*wizard)->SelectTask(0);
  ChosenFile = FUser.Path("home") + QStringLiteral("/broken.xml");
  {
    QFile broken(ChosenFile);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // The elements are left open, so the text is not well-formed, yet it already names another
    // task than the one chosen. If the import applied what it had read before noticing the error,
    // the task index below would no longer be 0.
    broken.write("<Options><Wizard><TFrMainTasksBegin><Command>ReplaceBadSectors</Command>");
  }
  // The link handler reports the failure through the ShowError port, which records the caption and
  // the text joined by a bar.
  Begin(*wizard)->ImportLinkClick();
  ASSERT_EQ(Errors.size(), 1);
  EXPECT_EQ(Errors[0], QStringLiteral("Xml Import error|") + ChosenFile + QStringLiteral(" is not Steadfile settings file"));
  EXPECT_EQ(wizard->HistoryCount(), 2);
  EXPECT_EQ(Begin(*wizard)->GetTaskIndex(), 0);
}

TEST_F(WizardTest, ImportingAPipeOrFolderSaysWhyAndTheCurrentPagesStay) {
  auto wizard = NewWizard();
  Begin(*wizard)->SelectTask(0);
  ChosenFile = FUser.Path("home") + QStringLiteral("/pipe.xml");
  // Nobody writes to this pipe, so an ordinary blocking open for reading would wait forever. The
  // import has to look at the file's type first, or this test hangs instead of failing.
  ASSERT_EQ(::mkfifo(PathCodec::Encode(ChosenFile).constData(), 0600), 0);
  Begin(*wizard)->ImportLinkClick();
  ASSERT_EQ(Errors.size(), 1);
  EXPECT_EQ(Errors[0], QStringLiteral("Xml Import error|The task file \"") + ChosenFile +
                           QStringLiteral("\" is not a regular file"));
  EXPECT_EQ(wizard->HistoryCount(), 2);
}

TEST_F(WizardTest, AWellFormedFileWithoutWizardKeysEndsOnAFreshBeginPage) {
  auto wizard = NewWizard();
  // With task 2 chosen there is something to lose: the import succeeds, so the old pages are
  // replaced, and the new begin page has no task checked.
  Begin(*wizard)->SelectTask(2);
  const QString file = FUser.Path("home") + QStringLiteral("/empty.xml");
  {
    QFile empty(file);
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.write("<Options><Other>1</Other></Options>");
  }
  wizard->ImportFromXml(file);
  EXPECT_EQ(wizard->HistoryCount(), 1);
  for (int i = 0; i < TFrMainTasksBegin::kTaskCount; ++i) EXPECT_FALSE(Begin(*wizard)->TaskButton(i)->isChecked());
}

TEST_F(WizardTest, ReplaceActionTextsImportByExactNameAndExportAsTheChosenEntry) {
  struct TCase {
    const char* Imported;
    int Entry;
    const char* Exported;
  };
  // The names read and the names written are not the same set: Copy selects entry 1, which is
  // written as ReplaceFull. A name that matches nothing, be it only by its case, selects entry 0,
  // which is written as AskMe.
  const TCase cases[] = {{"Copy", 1, "ReplaceFull"}, {"copy", 0, "AskMe"}, {"Skip", 5, "Skip"}, {"Nonsense", 0, "AskMe"}};
  auto wizard = NewWizard();
  WalkToFinish(*wizard, 0, {MakePath(QStringLiteral("s"))}, MakePath(QStringLiteral("t")));
  auto* finish = Current<TFrMainTasksFinishPage>(*wizard);
  for (const TCase& c : cases) {
    const QString file = FUser.Path("home") + QStringLiteral("/actions.xml");
    QFile::remove(file);
    TXMLOptions store(file);
    store.SetWideString(QStringLiteral("Wizard/TFrMainTasksFinishPage/TargetReplaceActions"), QLatin1String(c.Imported));
    // One finish page serves all rows, so the order matters: copy comes after entry 1 and Nonsense
    // after entry 5, and both must set the choice back to 0 instead of leaving the earlier one.
    finish->ImportPart(store);
    EXPECT_EQ(finish->ReplaceActions()->currentIndex(), c.Entry) << c.Imported;
    finish->ExportPart(store);
    EXPECT_EQ(store.GetAsStringDef(QStringLiteral("Wizard/TFrMainTasksFinishPage/TargetReplaceActions"), QString()),
              QLatin1String(c.Exported));
  }
}

TEST_F(WizardTest, AStepIntoAPageWithoutItsNeighbourIsUndone) {
  auto wizard = NewWizard();
  Begin(*wizard)->TaskButton(0)->setChecked(true);
  // The finish page is requested straight from the begin page, without the target page it follows.
  // The step throws, and the half-made step has to be taken back, so the history is again one page
  // long.
  EXPECT_THROW(wizard->SelectNextFrame(&TFrMainTasksFinishPage::PageClass()), Exception);
  EXPECT_EQ(wizard->HistoryCount(), 1);
  EXPECT_EQ(wizard->CurrentIndex(), 0);
  EXPECT_TRUE(wizard->NextButton()->isEnabled()) << "the navigation buttons are back";
}

TEST_F(WizardTest, CloseAndPreviousWaitWhileAPageScans) {
  auto wizard = NewWizard();
  Begin(*wizard)->SelectTask(0);
  auto* files = Current<TFrMainTasksAddFilesToCopy>(*wizard);
  // Marks the page as scanning without a real fill, which keeps the state steady for the checks
  // below. EndScanning further down is its counterpart.
  files->BeginScanning();
  wizard->PreviousClick();
  EXPECT_TRUE(Asked.isEmpty()) << "the step back waits";
  // A refused close returns false, but the wish is remembered: CloseHeld reports it, and the end
  // of the scan carries it out.
  EXPECT_FALSE(wizard->close());
  EXPECT_TRUE(wizard->CloseHeld());
  EXPECT_EQ(wizard->HistoryCount(), 2) << "no page was freed under its scan";
  // With WA_DeleteOnClose the window deletes itself, so the unique_ptr must give it up first or it
  // would be deleted twice. The QPointer becomes null when the window is gone, which is what the
  // wait looks for.
  QPointer<TfmMainTasksWizard> alive(wizard.release());
  alive->setAttribute(Qt::WA_DeleteOnClose, true);
  files->EndScanning();
  EXPECT_TRUE(WaitWithEvents([&] { return alive.isNull(); }, 5000)) << "the held close runs after the scan";
}

// A folder of many files as the add-files tree's own root, not expanded yet.
QTreeWidgetItem* BigFolderRoot(TfmMainTasksWizard& AWizard, const QString& AFolder, int AFiles) {
  QDir().mkpath(AFolder);
  for (int i = 0; i < AFiles; ++i) {
    QFile file(AFolder + QStringLiteral("/f%1.txt").arg(i));
    // A null result covers both a file that could not be made and a root that did not appear;
    // callers have to check it before use.
    if (!file.open(QIODevice::WriteOnly)) return nullptr;
  }
  // The wizard must already be on the add-files page when this is called, as the page is used
  // without a check.
  auto* page = dynamic_cast<TFrMainTasksAddFilesToCopy*>(AWizard.CurrentFrame());
  // Answers the folder dialog with the given folder. It captures a copy of the name, because the
  // port stays in place after this function returns, until the fixture's TearDown restores the
  // saved ones.
  SFWizardPorts().ConnectCustomFolder = [AFolder](QWidget*, QString& APath) {
    APath = AFolder;
    return true;
  };
  page->ConnectCustomFolderClick();
  QTreeWidget* tree = page->Tree();
  for (int i = 0; i < tree->topLevelItemCount(); ++i) {
    if (const TCommonItemSnapShot* snap = SFNodeSnapShot(tree->topLevelItem(i)); snap && snap->FullName() == AFolder)
      return tree->topLevelItem(i);
  }
  return nullptr;
}

TEST_F(WizardTest, ClosingWhileAFolderExpandsStopsTheFillAndThenCloses) {
  QPointer<TfmMainTasksWizard> wizard(NewWizard().release());
  wizard->setAttribute(Qt::WA_DeleteOnClose, true);
  Begin(*wizard)->SelectTask(2);
  QTreeWidgetItem* node = BigFolderRoot(*wizard, FUser.Path("home") + QStringLiteral("/big"), 5000);
  ASSERT_NE(node, nullptr);
  auto* page = Current<TFrMainTasksAddFilesToCopy>(*wizard);
  // The first events the fill serves: Cancel, then the window's close.
  bool scanningAtCancel = false;
  // The start value of -1 would pass the comparison with 5000 even if the timer never fired;
  // scanningAtCancel is the check that catches that case.
  int childrenAtCancel = -1;
  // Runs inside expandItem, at the first moment the fill serves events. It notes the state before
  // it cancels, since cancelling changes it.
  QTimer::singleShot(0, wizard, [&] {
    scanningAtCancel = page->Scanning();
    childrenAtCancel = node->childCount();
    wizard->CancelClick();
    wizard->close();
  });
  // Returns once the fill has stopped. The close asked for in between is held until then, so the
  // tree and its page are not deleted under the running expansion.
  page->Tree()->expandItem(node);
  EXPECT_TRUE(scanningAtCancel) << "an expansion counts as scanning";
  EXPECT_LT(childrenAtCancel, 5000) << "cancelled during the fill";
  EXPECT_TRUE(WaitWithEvents([&] { return wizard.isNull(); }, 10000)) << "the held close runs once the fill stopped";
}

TEST_F(WizardTest, PreviousDuringAnExpansionStopsItAndNoLeavesTheFolderToLoadAgain) {
  auto wizard = NewWizard();
  Begin(*wizard)->SelectTask(2);
  QTreeWidgetItem* node = BigFolderRoot(*wizard, FUser.Path("home") + QStringLiteral("/big"), 3000);
  ASSERT_NE(node, nullptr);
  auto* page = Current<TFrMainTasksAddFilesToCopy>(*wizard);
  Answer = false;
  // Previous arrives during the fill. It stops the fill at once, but the question is asked after
  // the fill has ended, and the No set above then keeps the page.
  QTimer::singleShot(0, wizard.get(), [&] { wizard->PreviousClick(); });
  page->Tree()->expandItem(node);
  EXPECT_TRUE(WaitWithEvents([&] { return !Asked.isEmpty(); }, 10000)) << "the step back is asked once the fill stopped";
  EXPECT_EQ(wizard->CurrentFrame(), page);
  EXPECT_FALSE(node->isExpanded());
  // The children loaded so far are thrown away and the node is collapsed. A node with, say, 500 of
  // its 3000 files would look complete and would not be read again.
  EXPECT_EQ(node->childCount(), 0) << "a stopped fill leaves no partial folder";
  page->Tree()->expandItem(node);
  EXPECT_EQ(node->childCount(), 3000);
  EXPECT_FALSE(page->Scanning());

  Answer = true;
  // Armed before the node is reset, but no events are served until the second fill starts, so this
  // Previous also comes during a fill.
  QTimer::singleShot(0, wizard.get(), [&] { wizard->PreviousClick(); });
  page->Tree()->collapseItem(node);
  // Empties the node so that the next expansion has to read the folder again. takeChildren hands
  // the items over to the caller, which therefore deletes them.
  qDeleteAll(node->takeChildren());
  page->Tree()->expandItem(node);
  // After a Yes the page is dropped along with its tree, so page and node must not be used beyond
  // this point.
  EXPECT_TRUE(WaitWithEvents([&] { return wizard->HistoryCount() == 1; }, 10000)) << "Yes drops the page after its fill";
}

TEST_F(WizardTest, TheTargetPageShowsFreeSpaceOfLocalFoldersAndUnknownElsewhere) {
  auto wizard = NewWizard();
  Begin(*wizard)->SelectTask(0);
  AddSource(*Current<TFrMainTasksAddFilesToCopy>(*wizard), MakePath(QStringLiteral("s")));
  wizard->NextClick();
  auto* target = Current<TFrMainTasksSelectTargetFolder>(*wizard);
  EXPECT_FALSE(target->CanGoNext()) << "no target yet";
  // Unknown stands for a missing target as well as for a folder whose file system gives no figure;
  // the second half of the test covers the latter.
  EXPECT_EQ(target->FreeSpaceBeforeLabel()->text(), QStringLiteral("Unknown"));
  SetTarget(*target, MakePath(QStringLiteral("t")));
  EXPECT_GT(target->GetFreeSpaceBefore(), 0);
  EXPECT_NE(target->FreeSpaceBeforeLabel()->text(), QStringLiteral("Unknown"));
  EXPECT_TRUE(target->CanGoNext());
  EXPECT_TRUE(wizard->NextButton()->isEnabled());

  // A folder of the in-memory file system exists for the file system manager but not on disk. It
  // can be taken as the target, yet its free space stays unknown and Next stays off.
  FileSystemManager()->CreateFolder(QStringLiteral("ram://Local/wizard"));
  auto second = NewWizard();
  Begin(*second)->SelectTask(0);
  AddSource(*Current<TFrMainTasksAddFilesToCopy>(*second), MakePath(QStringLiteral("s")));
  second->NextClick();
  auto* virtualTarget = Current<TFrMainTasksSelectTargetFolder>(*second);
  SetTarget(*virtualTarget, QStringLiteral("ram://Local/wizard"));
  // Makes sure the folder was accepted; otherwise the Unknown texts below would merely repeat the
  // case without a target.
  ASSERT_EQ(virtualTarget->GetTargetPath(), QStringLiteral("ram://Local/wizard"));
  EXPECT_EQ(virtualTarget->FreeSpaceBeforeLabel()->text(), QStringLiteral("Unknown"));
  EXPECT_EQ(virtualTarget->FreeSpaceAfterLabel()->text(), QStringLiteral("Unknown"));
  EXPECT_FALSE(virtualTarget->CanGoNext()) << "no folder of that name on disk";
}

TEST_F(WizardTest, AFullTargetDiskShowsNothingFreeAndBlocksNext) {
  SF_REQUIRE_FUSE();
  // The fixture's file system answers every free-space question with 0 bytes.
  BadFsMount fs("file x.img 16 seed=1\n");
  // Asks the system directly whether the mounted file system reports 0 bytes available, so a wrong
  // assumption about the fixture fails here and not in the page checks.
  struct statvfs vfs {};
  ASSERT_EQ(::statvfs(PathCodec::Encode(fs.MountPoint()).constData(), &vfs), 0);
  ASSERT_EQ(vfs.f_bavail, 0u);
  auto wizard = NewWizard();
  Begin(*wizard)->SelectTask(0);
  // Three bytes of source against 0 bytes free leave a negative remainder, which is what blocks
  // Next.
  AddSource(*Current<TFrMainTasksAddFilesToCopy>(*wizard), MakePath(QStringLiteral("s/a.txt"), "abc", true));
  wizard->NextClick();
  auto* target = Current<TFrMainTasksSelectTargetFolder>(*wizard);
  SetTarget(*target, fs.MountPoint());
  ASSERT_EQ(target->GetTargetPath(), fs.MountPoint());
  // Zero is a known amount, so it is shown as a size and must not be confused with Unknown.
  EXPECT_EQ(target->FreeSpaceBeforeLabel()->text(), SizeToText(0));
  EXPECT_EQ(target->GetFreeSpaceBefore(), 0);
  EXPECT_LT(target->GetFreeSpaceAfter(), 0);
  EXPECT_FALSE(target->CanGoNext());
  EXPECT_FALSE(wizard->NextButton()->isEnabled());
}

TEST_F(WizardTest, EveryPageOpensAtLeastAtItsMinimumSizeAndTheMainWindowGrowsToHoldIt) {
  QMainWindow main;
  auto* area = new QMdiArea(&main);
  main.setCentralWidget(area);
  main.resize(600, 533);
  main.show();
  auto* wizard = new TfmMainTasksWizard(nullptr);
  QMdiSubWindow* sub = area->addSubWindow(wizard);
  sub->resize(wizard->size() + QSize(8, 32));
  sub->show();
  wizard->Prepare();
  WalkToFinish(*wizard, 0, {MakePath(QStringLiteral("s"))}, MakePath(QStringLiteral("t")));
  const QSize screen = main.screen()->availableGeometry().size();
  // Goes from the finish page down to the begin page, because a page has its final size while it
  // is the current one. MoveBack makes page i - 1 current before the next round, and is left out
  // at 0, where there is no earlier page.
  for (int i = wizard->HistoryCount() - 1; i >= 0; --i) {
    SCOPED_TRACE(i);
    QWidget* page = wizard->HistoryFrame(i);
    EXPECT_GE(page->width(), page->minimumSizeHint().width());
    EXPECT_GE(page->height(), page->minimumSizeHint().height());
    if (i > 0) wizard->MoveBack();
  }
  EXPECT_GE(wizard->width(), wizard->minimumSizeHint().width());
  EXPECT_GE(wizard->height(), wizard->minimumSizeHint().height());
  const QSize needed = sub->size();
  // The main window can grow to hold the wizard only where the screen has room for it, with some
  // space to spare. On an 800 by 600 screen a sub window of 700 by 500 passes, as 740 < 800 and
  // 580 < 600; one of 700 by 530 does not, as 610 is too much, and then just the width is checked.
  if (needed.width() + 40 < screen.width() && needed.height() + 80 < screen.height()) {
    EXPECT_GE(area->viewport()->width(), needed.width()) << "the main window holds the wizard";
    EXPECT_GE(area->viewport()->height(), needed.height());
  } else {
    EXPECT_LE(main.width(), screen.width()) << "within the screen";
  }
  // Removes the wizard while the fake ports are still set and before the main window goes out of
  // scope.
  delete sub;
}

TEST_F(WizardTest, AnEmptySourceTreeStillOffersConnectToCustomFolder) {
  auto wizard = NewWizard();
  Begin(*wizard)->SelectTask(0);
  auto* page = Current<TFrMainTasksAddFilesToCopy>(*wizard);
  // Plays a system where no root was found. The link and the connect command must not depend on a
  // selected node, or the user could never get one.
  page->Tree()->clear();
  auto* link = page->findChild<QLabel*>(QStringLiteral("LabeFolderOpenContextMenu"));
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(link->isEnabled());
  // Stands for a click on the link in the label's text. The menu is then waited for, so it may
  // open at once or from the event loop.
  emit link->linkActivated(QStringLiteral("#"));
  auto* menu = page->findChild<QMenu*>(QStringLiteral("PopupMenuFolders"));
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(WaitWithEvents([&] { return menu->isVisible(); }, 5000));
  EXPECT_FALSE(page->findChild<QAction*>(QStringLiteral("miFolderAdd"))->isEnabled()) << "no node to add";
  QAction* connect = page->findChild<QAction*>(QStringLiteral("miConnectCustomFolder"));
  ASSERT_TRUE(connect->isEnabled());
  menu->hide();
  const QString folder = MakePath(QStringLiteral("custom"));
  SFWizardPorts().ConnectCustomFolder = [folder](QWidget*, QString& APath) {
    APath = folder;
    return true;
  };
  // The chosen folder becomes the single root of the emptied tree.
  connect->trigger();
  ASSERT_EQ(page->Tree()->topLevelItemCount(), 1);
  EXPECT_EQ(SFNodeSnapShot(page->Tree()->topLevelItem(0))->FullName(), folder);
}

// ---- Task files run headless ------------------------------------------------

class TaskFileRun : public WizardTest {
 protected:
  // Exports a task with the finish page's default choices for that task. The path is the same on
  // each call, so a second call in one test writes over the first file.
  QString WriteTask(int ATask, const QStringList& ASources, const QString& ATarget) {
    auto wizard = NewWizard();
    WalkToFinish(*wizard, ATask, ASources, ATarget);
    const QString file = FUser.Path("home") + QStringLiteral("/run.xml");
    wizard->ExportToXml(file);
    return file;
  }
};

TEST_F(TaskFileRun, NamesXmlCannotCarryRoundTripExactlyAndOtherXmlToolsReadTheFile) {
  const QString home = FUser.Path("home");
  // Each name is hard for XML in its own way: parsers turn a carriage return into a line feed, XML
  // 1.0 does not allow the character 1, and the bytes ff e9 are not UTF-8. The last name has to
  // stay an ordinary one, because the check for unchanged names below takes the last source.
  const QStringList names = {
      QStringLiteral("cr\rname.txt"), QStringLiteral("one\x01.txt"), PathCodec::Decode("latin\xff\xe9.txt"),
      QStringLiteral("tab\tand\nline.txt"), QStringLiteral("100% plain.txt"), QStringLiteral("plain é.txt")};
  QStringList sources;
  MakePath(QStringLiteral("src"));
  for (const QString& name : names) {
    // Made through the path codec: a name that is not UTF-8 keeps its own bytes.
    sources.append(home + QStringLiteral("/src/") + name);
    // O_EXCL makes the call fail if the file exists, so two names that the codec turned into the
    // same bytes would be noticed here.
    const int fd = ::open(PathCodec::Encode(sources.last()).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << name.toStdString();
    ::close(fd);
  }
  const QString target = MakePath(QStringLiteral("out\rdir"));
  const QString file = home + QStringLiteral("/odd.xml");
  {
    auto wizard = NewWizard();
    WalkToFinish(*wizard, 0, sources, target);
    wizard->ExportToXml(file);
  }
  const QByteArray bytes = ReadAll(file);
  // Decoding replaces invalid bytes, so the text encodes back to the same bytes only if the whole
  // file was valid UTF-8.
  EXPECT_EQ(QString::fromUtf8(bytes).toUtf8(), bytes) << "UTF-8 throughout";
  EXPECT_TRUE(bytes.contains(sources.last().toUtf8())) << "plain names stay as they are";
  QProcess python;
  // A parser from outside the program reads the file and counts the entries of the first Path
  // element. That is the source list, since the add-files section is written before the target
  // section with its own Path.
  python.start(QStringLiteral("python3"),
               {QStringLiteral("-c"), QStringLiteral("import sys, xml.etree.ElementTree as E; "
                                                     "print(len(E.parse(sys.argv[1]).getroot().iter('Path').__next__()))"),
                file});
  ASSERT_TRUE(python.waitForFinished(30000));
  EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  EXPECT_EQ(python.readAllStandardOutput().trimmed(), QByteArray::number(names.size()));

  auto back = NewWizard();
  back->ImportFromXml(file);
  auto* files = dynamic_cast<TFrMainTasksAddFilesToCopy*>(back->HistoryFrame(1));
  ASSERT_NE(files, nullptr);
  QStringList imported;
  for (int i = 0; i < files->GetItemCount(); ++i) imported.append(files->GetItemPath(i));
  // Compares the lists as a whole, so the order of the sources has to survive as well as their
  // names.
  EXPECT_EQ(imported, sources);
  auto* targetPage = dynamic_cast<TFrMainTasksSelectTargetFolder*>(back->HistoryFrame(2));
  ASSERT_NE(targetPage, nullptr);
  EXPECT_EQ(targetPage->GetTargetPath(), target);
}

TEST_F(TaskFileRun, ExportingOverAFileThatIsNotXmlSaysSoPlainlyAndLeavesIt) {
  const QString file = FUser.Path("home") + QStringLiteral("/notes.xml");
  {
    QFile old(file);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("shopping list");
  }
  auto wizard = NewWizard();
  WalkToFinish(*wizard, 0, {MakePath(QStringLiteral("s"))}, MakePath(QStringLiteral("t")));
  ChosenFile = file;
  // An export keeps foreign content of an existing file and so has to read it first. Text that is
  // not XML cannot be merged, and the export gives up before it writes anything.
  Current<TFrMainTasksFinishPage>(*wizard)->ExportLinkClick();
  ASSERT_EQ(Errors.size(), 1);
  EXPECT_TRUE(Errors[0].startsWith(QStringLiteral("Xml Export error|"))) << Errors[0].toStdString();
  EXPECT_TRUE(Errors[0].contains(file)) << Errors[0].toStdString();
  EXPECT_EQ(ReadAll(file), QByteArray("shopping list"));
}

TEST_F(TaskFileRun, ASourceThatCannotBeWrittenStopsTheExportAndLeavesTheFile) {
  // The character 1 in the name of a local file can be exported, as the round trip above shows; in
  // a path of the in-memory file system it cannot.
  FileSystemManager()->CreateFolder(QStringLiteral("ram://Local/odd\x01name"));
  const QString file = FUser.Path("home") + QStringLiteral("/keep.xml");
  {
    QFile old(file);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("<Options><Keep>1</Keep></Options>");
  }
  auto wizard = NewWizard();
  WalkToFinish(*wizard, 0, {QStringLiteral("ram://Local/odd\x01name")}, MakePath(QStringLiteral("t")));
  ChosenFile = file;
  Current<TFrMainTasksFinishPage>(*wizard)->ExportLinkClick();
  ASSERT_EQ(Errors.size(), 1);
  EXPECT_TRUE(Errors[0].startsWith(QStringLiteral("Xml Export error|"))) << Errors[0].toStdString();
  EXPECT_TRUE(Errors[0].contains(QStringLiteral("ram://Local/odd\x01name"))) << "the source is named";
  // The old content is intact to the byte, so the failing source was found before the file was
  // touched.
  EXPECT_EQ(ReadAll(file), QByteArray("<Options><Keep>1</Keep></Options>"));
}

TEST_F(TaskFileRun, TheCopyCommandCarriesTheEndOfJobEvent) {
  const QString file = WriteTask(0, {MakePath(QStringLiteral("s"))}, MakePath(QStringLiteral("t")));
  // Fresh GUID digits give each run its own event name, so test runs side by side do not signal
  // each other.
  const QString flag = QStringLiteral("SFWait") + NewGuidDigits().toUpper();
  SFExecuteTaskFile(file, flag);
  ASSERT_EQ(Commands.size(), 1);
  // The event name is the last entry of the command. Nothing sets the event here, as the command
  // is just recorded and no copy runs.
  EXPECT_TRUE(Commands[0].endsWith(QStringLiteral(",FlagToNotifyAtEnd=") + flag)) << Commands[0].toStdString();
}

// Sources that are gone by the time a task file runs are named in a message that comes
// after the copy of the others was queued; a long list shows its first twenty.
TEST_F(TaskFileRun, SourcesThatAreGoneAreNamedWhileTheOthersAreCopied) {
  const QString kept = MakePath(QStringLiteral("src/kept.txt"), "k", true);
  const QString target = MakePath(QStringLiteral("t"));
  // The three counts stand for no message at all, a list shown in full, and a list longer than the
  // twenty names shown.
  for (const int goneCount : {0, 2, 25}) {
    SCOPED_TRACE(goneCount);
    Commands.clear();
    Errors.clear();
    QStringList gone;
    for (int i = 0; i < goneCount; ++i) gone.append(MakePath(QStringLiteral("src/gone%1").arg(i)));
    // The task is written while all its sources exist, because the walk to the finish page has to
    // find them; they are removed afterwards.
    const QString file = WriteTask(0, QStringList{kept} + gone, target);
    for (const QString& folder : gone) ASSERT_TRUE(QDir(folder).removeRecursively());

    SFExecuteTaskFile(file, QString());
    ASSERT_EQ(Commands.size(), 1);
    // The comma straight after the kept path shows that it is the single source and that the entry
    // needed no quotes.
    EXPECT_TRUE(Commands[0].contains(QStringLiteral("Source=") + kept + QLatin1Char(','))) << Commands[0].toStdString();
    EXPECT_FALSE(Commands[0].contains(QLatin1String("gone"))) << Commands[0].toStdString();
    EXPECT_TRUE(Errors.isEmpty()) << "the copy is queued before the message";
    // Without missing sources the wait has to run out, so it is kept to 300 ms; otherwise it ends
    // as soon as the message comes.
    const bool said = WaitWithEvents([&] { return !Errors.isEmpty(); }, goneCount == 0 ? 300 : 5000);
    if (goneCount == 0) {
      EXPECT_FALSE(said) << Errors.join(QLatin1Char('\n')).toStdString();
      continue;
    }
    ASSERT_TRUE(said);
    ASSERT_EQ(Errors.size(), 1);
    const QStringList lines = Errors[0].split(QLatin1Char('\n'));
    EXPECT_EQ(lines[0], QStringLiteral("Sources not found|The task file \"") + file +
                            QStringLiteral("\" names sources that were not found; they are not copied:"));
    // With 25 missing sources the message names gone0 to gone19 and then says "... and 5 more",
    // which makes 22 lines with the heading. With 2 it names both and adds no such line.
    QStringList expected = gone.mid(0, 20);
    if (goneCount > 20) expected.append(QStringLiteral("... and %1 more").arg(goneCount - 20));
    EXPECT_EQ(lines.mid(1), expected);
  }
}

TEST_F(TaskFileRun, ImportingATaskWhoseSourcesAreGoneNamesThemAndListsTheRest) {
  const QString kept = MakePath(QStringLiteral("src/kept.txt"), "k", true);
  const QString gone = MakePath(QStringLiteral("src/gone.txt"), "g", true);
  ChosenFile = WriteTask(0, {kept, gone}, MakePath(QStringLiteral("t")));
  ASSERT_TRUE(QFile::remove(gone));
  auto wizard = NewWizard();
  // Imports through the link, with ChosenFile as the answer of the file dialog. The missing source
  // is reported once, and the import still goes on to the finish page with the other one.
  Begin(*wizard)->ImportLinkClick();
  ASSERT_EQ(Errors.size(), 1);
  EXPECT_EQ(Errors[0], QStringLiteral("Sources not found|The task file \"") + ChosenFile +
                           QStringLiteral("\" names sources that were not found; they are not copied:\n") + gone);
  auto* files = dynamic_cast<TFrMainTasksAddFilesToCopy*>(wizard->HistoryFrame(1));
  ASSERT_NE(files, nullptr);
  ASSERT_EQ(files->GetItemCount(), 1);
  EXPECT_EQ(files->GetItemPath(0), kept);
  EXPECT_NE(Current<TFrMainTasksFinishPage>(*wizard), nullptr) << "the rest of the task stands";
}

TEST_F(TaskFileRun, MissingOrMalformedFilesAreRefusedAndRunNothing) {
  EXPECT_THROW(SFExecuteTaskFile(FUser.Path("home") + QStringLiteral("/none.xml"), QString()), Exception);
  const QString broken = FUser.Path("home") + QStringLiteral("/broken.xml");
  {
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The text breaks off inside the target path, after a valid task name. Nothing of it may be
    // acted on, although a usable task has already been read.
    file.write("<Options><Wizard><TFrMainTasksBegin><Command>RecoverDamagedDataFiles</Command></TFrMainTasksBegin>"
               "<TFrMainTasksSelectTargetFolder><Path>/tmp");
  }
  EXPECT_THROW(SFExecuteTaskFile(broken, QString()), EXMLParseError);
  EXPECT_TRUE(Commands.isEmpty());
}

TEST_F(TaskFileRun, ANavigatorTaskStartsNoCopyAndSetsTheEventAtOnce) {
  const QString file = FUser.Path("home") + QStringLiteral("/navigator.xml");
  {
    QFile task(file);
    ASSERT_TRUE(task.open(QIODevice::WriteOnly));
    task.write("<Options><Wizard><TFrMainTasksBegin><Command>FileNavigator</Command></TFrMainTasksBegin></Wizard></Options>");
  }
  const QString flag = QStringLiteral("SFWait") + NewGuidDigits().toUpper();
  // The event exists before the task runs, as a waiting process would have made it. No copy
  // follows that could set it at its end, so SFExecuteTaskFile has to set it itself.
  TNamedEvent event = TNamedEvent::Create(flag, true, false);
  SFExecuteTaskFile(file, flag);
  EXPECT_TRUE(Commands.isEmpty());
  EXPECT_EQ(NavigatorsOpened, 1);
  EXPECT_TRUE(event.WaitFor(5000)) << "a waiting console helper is released";
}

// Task files that cannot run are refused with a message naming the file, and
// nothing is queued.
struct TRefusedTask {
  // Used in the file's name and, through the generator at the end, as the test's name, where
  // GoogleTest accepts letters and digits; it must also be unique in the table.
  const char* Name;
  QByteArray Contents;  // empty: see Kind
  const char* Kind;     // "file", "fifo", "dir", "missing", "large"
  // A part of the message that gives the reason; the file's path is checked separately.
  const char* Says;
};

// Joins the task file fixture with the table below: each row runs as its own test, with a new
// private home and empty records.
class RefusedTaskFile : public TaskFileRun, public ::testing::WithParamInterface<TRefusedTask> {};

TEST_P(RefusedTaskFile, IsAPlainErrorNamingTheFile) {
  const TRefusedTask& c = GetParam();
  const QString file = FUser.Path("home") + QStringLiteral("/task-") + QLatin1String(c.Name) + QStringLiteral(".xml");
  const QString kind = QLatin1String(c.Kind);
  const QString source = MakePath(QStringLiteral("src/a.txt"), "a", true);
  QByteArray contents = c.Contents;
  // The table cannot know the private home, which is made anew for each test, so the rows carry
  // marks that are replaced here.
  contents.replace("@SRC@", source.toUtf8()).replace("@HOME@", FUser.Path("home").toUtf8());
  // The kind "missing" matches none of the branches, so no file is made for it.
  if (kind == QLatin1String("file")) {
    QFile task(file);
    ASSERT_TRUE(task.open(QIODevice::WriteOnly));
    task.write(contents);
  } else if (kind == QLatin1String("fifo")) {
    ASSERT_EQ(::mkfifo(PathCodec::Encode(file).constData(), 0600), 0);
  } else if (kind == QLatin1String("dir")) {
    ASSERT_TRUE(QDir().mkpath(file));
  } else if (kind == QLatin1String("large")) {
    QFile task(file);
    ASSERT_TRUE(task.open(QIODevice::WriteOnly));
    // Resizing sets the length to 68157440 bytes without writing them, so the size check is
    // reached at little cost in time and disk space.
    ASSERT_TRUE(task.resize(qint64(65) * 1024 * 1024)) << "a sparse file";
  }
  try {
    SFExecuteTaskFile(file, QString());
    // Reached when no exception came, that is, when the task was accepted.
    ADD_FAILURE() << "accepted";
  } catch (const Exception& e) {
    EXPECT_TRUE(e.Message().contains(file)) << e.Message().toStdString();
    EXPECT_TRUE(e.Message().contains(QLatin1String(c.Says))) << e.Message().toStdString();
  }
  // A refusal has to come before the copy is queued; a message after a queued command would be too
  // late.
  EXPECT_TRUE(Commands.isEmpty());
}

// The rows go from files that cannot be read as a task file, over text that is not well-formed, to
// tasks that lack one thing. Each of these last rows supplies what the one before lacked: a known
// task, then a source, then a target that is a file and not a folder. The nested row holds about
// 280000 bytes, 40000 times 3 plus 40000 times 4, far less than the large file, so it is its depth
// that is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedTaskFile,
    ::testing::Values(
        TRefusedTask{"Missing", {}, "missing", "No such file"}, TRefusedTask{"Fifo", {}, "fifo", "not a regular file"},
        TRefusedTask{"Folder", {}, "dir", "not a regular file"}, TRefusedTask{"Large", {}, "large", "too large"},
        TRefusedTask{"Truncated", "<Options><Wizard>", "file", "not a well-formed"},
        TRefusedTask{"NoTask", "<Options/>", "file", "names no known task"},
        TRefusedTask{"MisspelledTask",
                     "<Options><Wizard><TFrMainTasksBegin><Command>ReplaceBadSector</Command></TFrMainTasksBegin>"
                     "</Wizard></Options>",
                     "file", "names no known task"},
        TRefusedTask{"NoSource",
                     "<Options><Wizard><TFrMainTasksBegin><Command>ReplaceBadSectors</Command></TFrMainTasksBegin>"
                     "<TFrMainTasksSelectTargetFolder><Path>@HOME@</Path></TFrMainTasksSelectTargetFolder>"
                     "</Wizard></Options>",
                     "file", "names no source"},
        TRefusedTask{"NoTarget",
                     "<Options><Wizard><TFrMainTasksBegin><Command>ReplaceBadSectors</Command></TFrMainTasksBegin>"
                     "<TFrMainTasksAddFilesToCopy><Path><Id0>@SRC@</Id0></Path></TFrMainTasksAddFilesToCopy>"
                     "</Wizard></Options>",
                     "file", "names no target folder"},
        TRefusedTask{"TargetIsAFile",
                     "<Options><Wizard><TFrMainTasksBegin><Command>ReplaceBadSectors</Command></TFrMainTasksBegin>"
                     "<TFrMainTasksAddFilesToCopy><Path><Id0>@SRC@</Id0></Path></TFrMainTasksAddFilesToCopy>"
                     "<TFrMainTasksSelectTargetFolder><Path>@SRC@</Path></TFrMainTasksSelectTargetFolder>"
                     "</Wizard></Options>",
                     "file", "target folder"},
        TRefusedTask{"NestedTooDeeply",
                     "<Options>" + QByteArray("<a>").repeated(40000) + QByteArray("</a>").repeated(40000) +
                         "</Options>",
                     "file", "nested too deeply"}),
    [](const ::testing::TestParamInfo<TRefusedTask>& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
