// The delete dialog: the three methods over its checked rows, failures shown per item
// (on real bad media too), the stored method, and the automatic mode of the
// DeleteFolders command.
#include "app/commands/WindowOpeners.h"
#include "app/navigator/NavigatorWindows.h"
#include "app/navigator/delete/DeleteFilesAndFoldersFM.h"
#include "copyengine/job/CopySources.h"
#include "copyengine/job/SFWindows.h"
#include "copyengine/settings/SFSettings.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/text/HashedStringList.h"
#include "foundation/text/SteadfileCommon.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/ScreenshotSupport.h"
#include "tests/fixtures/BadFsMount.h"
#include "tests/support/WaitWithEvents.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Records the requests made to it and touches nothing on disk, so the tests can use made-up paths
// such as /data/c and still check what the dialog asked for and in which order.
class TFakeTrash : public ISFTrash {
 public:
  bool MoveToTrash(const QString& APath, QString& AError) override {
    Moved << APath;
    // The path was recorded above before this check, so Moved lists attempts, not successes. A
    // path in Refuse shows up there too, while the caller gets false and an error text such as
    // "refused: /data/a=b".
    if (!Refuse.contains(APath)) return true;
    AError = QStringLiteral("refused: ") + APath;
    return false;
  }
  bool Empty(QString&) override {
    ++Emptied;
    return true;
  }
  void Open() override { ++Opened; }
  QStringList Moved;
  QStringList Refuse;
  int Emptied = 0;
  int Opened = 0;
};

// Uses lstat, so a symbolic link counts as present even when its target is gone. The name goes to
// the system as the bytes PathCodec gives, and any failure of the call reads as "not there".
bool Exists(const QString& APath) {
  struct stat st;
  return ::lstat(PathCodec::Encode(APath).constData(), &st) == 0;
}

// Leaves a file of exactly one byte and empties one that was there before. A failed ASSERT in a
// helper returns from the helper only: the failure is recorded, but the calling test runs on.
void Touch(const QString& APath) {
  QFile f(APath);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("x");
}

void WriteWhole(const QString& APath, const QByteArray& AData) {
  QFile f(APath);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(AData);
}

// A file that can't be opened gives an empty array, the same as an empty file. The checks built on
// this therefore compare with contents that are not empty.
QByteArray ReadWhole(const QString& APath) {
  QFile f(APath);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Googletest builds a new fixture object for each test, so the folder and the recorded trash calls
// start fresh every time. A dialog uses the fake trash only after SetTrash; without that call it
// works with its own.
class DeleteDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { FTrash = std::make_shared<TFakeTrash>(); }
  QString Path(const char* AName) const { return FDir.filePath(QLatin1String(AName)); }
  QVariant StoredMethod() {
    // The default is an invalid QVariant, which lets a test tell "nothing stored" (isValid() is
    // false) from a stored 0, the value of the recycle method.
    return SteadfileSettings()->GetUserSettings()->GetValueDef(QLatin1String(kSFDeleteMethodSetting), QVariant());
  }

  // Declared first, so it is set up before the folder and the trash and taken down after them.
  TSFPrivateUser FUser;
  QTemporaryDir FDir;
  std::shared_ptr<TFakeTrash> FTrash;
};

// A partly failed run keeps the dialog open with just the refused row. The item that went and the
// unchecked one both leave the list, and a second run then covers what is left.
TEST_F(DeleteDialogTest, RecycleReportsEachItemTheTrashRefused) {
  TfmDeleteFilesAndFolders dialog(nullptr);
  dialog.SetTrash(FTrash);
  dialog.AddItem(QStringLiteral("/data/a=b"));
  dialog.AddItem(QStringLiteral("/data/c"));
  dialog.AddItem(QStringLiteral("/data/skipped"));
  // Rows are sorted by name, so index 2 is /data/skipped here. The index has to be worked out
  // after all the items are added.
  dialog.SetRowChecked(2, false);
  FTrash->Refuse << QStringLiteral("/data/a=b");
  dialog.SetMethod(TfmDeleteFilesAndFolders::dmRecycle);
  dialog.DeleteClick();
  // The refused item doesn't end the run: /data/c is still asked for after /data/a=b failed. The
  // "=" in the name checks that path and error are kept apart properly.
  EXPECT_EQ(FTrash->Moved, (QStringList{QStringLiteral("/data/a=b"), QStringLiteral("/data/c")}));
  // A result of 0 means that the dialog was not accepted.
  EXPECT_EQ(dialog.result(), 0);
  ASSERT_EQ(dialog.RowCount(), 1);
  EXPECT_EQ(dialog.RowPath(0), QStringLiteral("/data/a=b"));
  EXPECT_EQ(dialog.RowError(0), QStringLiteral("refused: /data/a=b"));
  EXPECT_TRUE(dialog.ErrorFlag());
  // The method is remembered only by a run that ends without failures, so nothing may be stored
  // yet.
  EXPECT_FALSE(StoredMethod().isValid());

  // The same dialog is run again. Its one remaining row is now taken, so the dialog accepts and
  // stores 0 for recycle.
  FTrash->Refuse.clear();
  dialog.DeleteClick();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(StoredMethod().toInt(), 0);
}

// The desktop's trash: the item lands in the user's trash, a missing one is reported.
// (Emptying is not run here: it would reach the machine's per-volume trashes.)
TEST_F(DeleteDialogTest, RecycleIntoTheUsersTrash) {
  // No SetTrash call follows, so this test goes through the real trash code and needs a real file.
  Touch(Path("old=report.txt"));
  TfmDeleteFilesAndFolders dialog(nullptr);
  dialog.AddItem(Path("old=report.txt"));
  dialog.AddItem(Path("missing"));
  dialog.SetMethod(TfmDeleteFilesAndFolders::dmRecycle);
  dialog.DeleteClick();
  EXPECT_FALSE(Exists(Path("old=report.txt")));
  // The item is looked for under the private user's data folder, in the Trash/files layout of the
  // freedesktop trash, and under its old name, "=" included.
  const QString trashed = FUser.Path("data") + QStringLiteral("/Trash/files/old=report.txt");
  EXPECT_TRUE(Exists(trashed));
  ASSERT_EQ(dialog.RowCount(), 1);
  EXPECT_EQ(dialog.RowPath(0), Path("missing"));
  EXPECT_FALSE(dialog.RowError(0).isEmpty());
}

// Covers a folder with contents, a plain file, an unchecked row and a path that doesn't exist, all
// in one run.
TEST_F(DeleteDialogTest, DeleteFromDiskRemovesCheckedRowsAndRemembersTheMethod) {
  ASSERT_TRUE(QDir().mkpath(Path("folder/sub")));
  Touch(Path("folder/sub/f"));
  Touch(Path("file"));
  Touch(Path("unchecked"));
  TfmDeleteFilesAndFolders dialog(nullptr);
  for (const char* name : {"folder", "file", "unchecked", "gone-already"}) dialog.AddItem(Path(name));
  // Rows are sorted by name.
  for (int i = 0; i < dialog.RowCount(); ++i)
    if (dialog.RowPath(i) == Path("unchecked")) dialog.SetRowChecked(i, false);
  dialog.SetMethod(TfmDeleteFilesAndFolders::dmDelete);
  dialog.DeleteClick();
  // "gone-already" was never created, yet the run is accepted: for a delete from disk, an item
  // that is already absent is no failure. The recycle method differs, as it reports a missing
  // item.
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_FALSE(Exists(Path("folder")));
  EXPECT_FALSE(Exists(Path("file")));
  EXPECT_TRUE(Exists(Path("unchecked")));
  EXPECT_EQ(StoredMethod().toInt(), 1);
  // The next dialog starts with it.
  TfmDeleteFilesAndFolders next(nullptr);
  // The constructor picks up the stored value, so 1 comes back as dmDelete without a SetMethod
  // call.
  EXPECT_EQ(next.Method(), TfmDeleteFilesAndFolders::dmDelete);
}

// Cancel pressed while a run goes on, and the program ending, stop it at the next
// check: the dialog stays open as it was and nothing is stored.
TEST_F(DeleteDialogTest, AStopLeavesTheDialogOpenAndStoresNothing) {
  // Created once for both rounds. The second round therefore also relies on the first having left
  // the file alone.
  Touch(Path("file"));
  for (bool byCancel : {true, false}) {
    SCOPED_TRACE(byCancel);
    TfmDeleteFilesAndFolders dialog(nullptr);
    dialog.AddItem(Path("file"));
    dialog.SetMethod(TfmDeleteFilesAndFolders::dmWipe);
    // The timer is queued before DeleteClick and can fire only when the run lets events through.
    // The lambda thus sees the dialog in mid-run, with the Delete button disabled, and its click
    // on Cancel must be taken as a stop.
    if (byCancel)
      QTimer::singleShot(0, &dialog, [&dialog] {
        EXPECT_FALSE(dialog.bbDelete->isEnabled());
        dialog.bbCancel->click();
      });
    else
      SetSFApplicationTerminating(true);
    dialog.DeleteClick();
    // The flag is global to the program, not to this dialog. Left set, it would stop the runs of
    // the tests that follow.
    SetSFApplicationTerminating(false);
    EXPECT_TRUE(Exists(Path("file")));
    EXPECT_EQ(dialog.result(), 0);
    EXPECT_EQ(dialog.RowCount(), 1);
    EXPECT_FALSE(dialog.ErrorFlag());
    EXPECT_TRUE(dialog.bbDelete->isEnabled());
    // The dialog is never shown in this test, so isVisible() would be false in any case.
    // isHidden() tells whether the progress box itself was hidden again.
    EXPECT_TRUE(dialog.gbWipeProgress->isHidden());
    EXPECT_FALSE(StoredMethod().isValid());
  }
}

// Escape, the close box and Cancel while a large file is being wiped: the wipe stops
// within its first pass, the next item is never touched, the dialog stays to say what
// was done, and the method is not remembered.
TEST_F(DeleteDialogTest, EveryWayOfClosingStopsARunningWipe) {
  const QByteArray after("still here");
  for (const char* how : {"escape", "close box", "cancel"}) {
    SCOPED_TRACE(how);
    // Both files are written anew in each round, since the stopped wipe of the round before may
    // have overwritten part of huge.bin. Its 8 MiB keep the wipe busy long enough for the timer to
    // act during the first file.
    WriteWhole(Path("huge.bin"), QByteArray(8 * 1024 * 1024, 'h'));
    WriteWhole(Path("zz-after.txt"), after);
    TfmDeleteFilesAndFolders dialog(nullptr);
    dialog.AddItem(Path("huge.bin"));
    dialog.AddItem(Path("zz-after.txt"));
    dialog.SetMethod(TfmDeleteFilesAndFolders::dmWipe);
    dialog.show();
    bool stopped = false;
    // A timer with interval 0 fires whenever the run processes events. That makes it a probe that
    // looks at the gauge from inside DeleteClick.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
      // Mid-way through the first file's first pass.
      if (stopped || dialog.WipeGauge->value() == 0) return;
      // Set before the action, so that just one closing attempt is made even if the timer fires
      // again while the wipe winds down.
      stopped = true;
      if (QLatin1String(how) == QLatin1String("escape")) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // sendEvent delivers the key at once and doesn't take ownership, so an event on the stack
        // is fine here.
        QApplication::sendEvent(&dialog, &press);
      } else if (QLatin1String(how) == QLatin1String("close box")) {
        dialog.close();
      } else {
        dialog.bbCancel->click();
      }
    });
    poll.start(0);
    dialog.DeleteClick();
    poll.stop();
    EXPECT_TRUE(stopped);
    // During a run, closing counts as a request to stop. The window must stay open, with a result
    // of 0, so the user can read what was done.
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), 0);
    // The stopped file keeps its name: wiping overwrites before it removes, and the removal was
    // never reached.
    EXPECT_TRUE(Exists(Path("huge.bin")));
    EXPECT_EQ(ReadWhole(Path("zz-after.txt")), after);
    EXPECT_EQ(dialog.RowCount(), 2);
    EXPECT_TRUE(dialog.LabelRunResult->isVisibleTo(&dialog));
    // Neither item was finished, so the count is "0 of 2", although the first file was partly
    // overwritten.
    EXPECT_TRUE(dialog.LabelRunResult->text().contains(QLatin1String("0 of 2"))) << dialog.LabelRunResult->text().toStdString();
    EXPECT_TRUE(dialog.bbDelete->isEnabled());
    EXPECT_FALSE(StoredMethod().isValid());
    // Closing works again once nothing runs.
    dialog.bbCancel->click();
    EXPECT_FALSE(dialog.isVisible());
  }
}

// A delete stopped inside a selected folder counts the files it took from it.
TEST_F(DeleteDialogTest, AStoppedDeleteCountsWhatWentFromInsideAFolder) {
  const QString folder = Path("bigdir");
  QDir().mkpath(folder);
  // The number is padded to three digits, giving f000 to f059.
  for (int i = 0; i < 60; ++i) Touch(folder + QStringLiteral("/f%1").arg(i, 3, 10, QLatin1Char('0')));
  // Counts the files on disk rather than asking the dialog, so the number in the label is checked
  // against an independent source.
  const auto left = [&] { return QDir(folder).entryList(QDir::Files).size(); };
  TfmDeleteFilesAndFolders dialog(nullptr);
  dialog.AddItem(folder);
  dialog.SetMethod(TfmDeleteFilesAndFolders::dmDelete);
  dialog.show();
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
    // Cancel is pressed once at least 20 of the 60 files are gone. The check of Running() matters
    // because the same button closes the dialog when no run is active.
    if (left() <= 40 && dialog.Running()) dialog.bbCancel->click();
  });
  poll.start(0);
  dialog.DeleteClick();
  poll.stop();
  // How many more files go before the stop takes effect depends on timing, so the expected number
  // is taken from the disk. With 35 files left, removed is 25 and the label has to say "25 files,
  // folders and links were removed in all".
  const int removed = 60 - int(left());
  // Together the two bounds prove that the stop fell in the middle of the folder. With 0 or 60
  // removed, the label checks below would show nothing about a partial delete.
  ASSERT_GT(removed, 0);
  ASSERT_LT(removed, 60);
  EXPECT_EQ(dialog.RowCount(), 1);
  const QString text = dialog.LabelRunResult->text();
  // Items are the rows of the list. The folder is the only row and still exists, so it counts as 0
  // of 1 however many files went from inside it.
  EXPECT_TRUE(text.startsWith(QLatin1String("Stopped. 0 of 1 items were removed"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("%1 files, folders and links were removed in all").arg(removed)))
      << text.toStdString();
}

// A long parent folder is shortened; the error beside it stays readable within the list.
TEST_F(DeleteDialogTest, EveryColumnFitsTheListAndTheErrorIsRead) {
  const QString deep = Path("a-rather-long-folder-name/another-long-folder-name/and-one-more-level-below-it");
  QDir().mkpath(deep);
  Touch(deep + QStringLiteral("/report.txt"));
  TfmDeleteFilesAndFolders dialog(nullptr);
  dialog.AddItem(deep + QStringLiteral("/report.txt"));
  // The root is added only to be refused, which gives this list a row with an error text.
  dialog.AddItem(QStringLiteral("/"));
  dialog.SetMethod(TfmDeleteFilesAndFolders::dmDelete);
  dialog.show();
  dialog.DeleteClick();
  QTreeWidget* list = dialog.ListViewItemsToDelete;
  // The widths are read only after the Error section has grown past 38 pixels, with events
  // processed meanwhile. Measured earlier, they could be those of the empty column.
  ASSERT_TRUE(WaitWithEvents([&] { return list->header()->sectionSize(2) > 38; }, 5000));
  QHeaderView* header = list->header();
  const int width = list->viewport()->width();
  EXPECT_LE(header->sectionPosition(2) + header->sectionSize(2), width)
      << "the Error column is within the list";
  // Which of the two rows holds the error depends on the sorting, so the row is found by its text.
  int errorRow = dialog.RowError(0).isEmpty() ? 1 : 0;
  ASSERT_FALSE(dialog.RowError(errorRow).isEmpty());
  const int errorWidth = list->fontMetrics().horizontalAdvance(dialog.RowError(errorRow));
  // A short error must fit whole, a long one gets nearly half of the list. In a list 600 pixels
  // wide, an error of 200 pixels needs 200, while one of 500 needs only 600 / 2 - 20 = 280.
  EXPECT_GE(header->sectionSize(2), std::min(errorWidth, width / 2 - 20));
  // At 600 pixels the parent folder must keep at least 600 / 5 - 1 = 119, the 1 allowing for
  // rounding.
  EXPECT_GE(header->sectionSize(1), width / 5 - 1) << "the parent folder keeps a share";
  if (errorWidth > header->sectionSize(2))
    EXPECT_GE(list->visualItemRect(list->topLevelItem(errorRow)).height(), 2 * list->fontMetrics().height())
        << "a long error goes on over more lines";
  // The refusal of "/" holds for the whole run, so the file beside it must still be there.
  EXPECT_TRUE(Exists(deep + QStringLiteral("/report.txt")));
  SFSaveScreenshot(&dialog, QStringLiteral("delete-dialog-long-parent"));
}

// The result under the list takes no rows from it: the window grows instead, within the
// screen, and the label shows whole.
TEST_F(DeleteDialogTest, TheResultLabelLeavesTheListItsRows) {
  TfmDeleteFilesAndFolders dialog(nullptr);
  for (const char* name : {"a", "b", "c", "d", "e", "f"}) {
    Touch(Path(name));
    dialog.AddItem(Path(name));
  }
  dialog.AddItem(QStringLiteral("/"));
  dialog.SetMethod(TfmDeleteFilesAndFolders::dmDelete);
  dialog.show();
  // Lets the layout settle, so the heights noted next are those of the shown window and can be
  // compared with the ones after the run.
  QCoreApplication::processEvents();
  QTreeWidget* list = dialog.ListViewItemsToDelete;
  const int listBefore = list->height();
  const int heightBefore = dialog.height();
  dialog.DeleteClick();  // refused for "/": the label says why
  ASSERT_TRUE(dialog.LabelRunResult->isVisible());
  QCoreApplication::processEvents();
  const int row = list->fontMetrics().height();
  EXPECT_GE(list->height(), listBefore) << "the list keeps its height";
  EXPECT_GE(list->viewport()->height(), 4 * row) << "at least four rows show";
  EXPECT_GT(dialog.height(), heightBefore);
  // The label's position is relative to its parent widget. It is mapped to the dialog's
  // coordinates so that the next check can compare it with the dialog's own rectangle.
  const QRect label(dialog.LabelRunResult->mapTo(&dialog, QPoint(0, 0)), dialog.LabelRunResult->size());
  EXPECT_TRUE(dialog.rect().contains(label));
  // A wrapped label needs a height that depends on its width. Less than heightForWidth would cut
  // off its last lines.
  EXPECT_GE(dialog.LabelRunResult->height(),
            dialog.LabelRunResult->heightForWidth(dialog.LabelRunResult->width()))
      << "every line of the label shows";
  EXPECT_TRUE(dialog.screen()->availableGeometry().contains(dialog.frameGeometry()));
  SFSaveScreenshot(&dialog, QStringLiteral("delete-dialog-result"));
}

// "/" and a mounted volume among the rows: the run is refused before anything is
// touched, also the ordinary file beside them, whatever the method.
TEST_F(DeleteDialogTest, RootAndMountPointsRefuseTheWholeRun) {
  SF_REQUIRE_FUSE();
  // The volume is mounted once for all three methods, so its read count covers every round.
  BadFsMount fs("file keep.img 1000 seed=3\n");
  for (int method : {TfmDeleteFilesAndFolders::dmRecycle, TfmDeleteFilesAndFolders::dmDelete,
                     TfmDeleteFilesAndFolders::dmWipe}) {
    SCOPED_TRACE(method);
    Touch(Path("ordinary"));
    TfmDeleteFilesAndFolders dialog(nullptr);
    dialog.SetTrash(FTrash);
    dialog.AddItem(QStringLiteral("/"));
    dialog.AddItem(fs.MountPoint());
    dialog.AddItem(Path("ordinary"));
    dialog.SetMethod(method);
    dialog.DeleteClick();
    EXPECT_EQ(dialog.result(), 0);
    EXPECT_TRUE(Exists(Path("ordinary")));
    EXPECT_TRUE(FTrash->Moved.isEmpty());
    // No read of the volume's file took place, which shows that the refusal came before any work
    // on its contents.
    EXPECT_EQ(fs.Reads("keep.img"), 0u);
    ASSERT_EQ(dialog.RowCount(), 3);
    for (int i = 0; i < dialog.RowCount(); ++i) {
      const bool ordinary = dialog.RowPath(i) == Path("ordinary");
      // The refused rows lose their check mark and get an error, while the ordinary one keeps its
      // mark and has none. Another press of Delete would then take in the ordinary file alone.
      EXPECT_EQ(dialog.RowChecked(i), ordinary);
      EXPECT_EQ(dialog.RowError(i).isEmpty(), ordinary) << dialog.RowPath(i).toStdString();
    }
    EXPECT_FALSE(StoredMethod().isValid());
  }
}

// A wiped file with another hard link: the data stays for the other name, and the
// user is told so.
TEST_F(DeleteDialogTest, AHardLinkedFileIsUnlinkedAndTheUserTold) {
  ASSERT_TRUE(QDir().mkpath(Path("outside")));
  WriteWhole(Path("secret.txt"), QByteArray(10000, 's'));
  ASSERT_EQ(::link(PathCodec::Encode(Path("secret.txt")).constData(),
                   PathCodec::Encode(Path("outside/secret-hardlink.txt")).constData()),
            0);
  TfmDeleteFilesAndFolders dialog(nullptr);
  QStringList told;
  // Collects the messages meant for the user, so the test can check their number and wording.
  dialog.SetInform([&told](const QString& AText) { told << AText; });
  dialog.AddItem(Path("secret.txt"));
  dialog.SetMethod(TfmDeleteFilesAndFolders::dmWipe);
  dialog.DeleteClick();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_FALSE(Exists(Path("secret.txt")));
  // Both names share the same data on disk. Had the wipe overwritten it before removing the name,
  // the 10000 bytes read here would have changed as well.
  EXPECT_EQ(ReadWhole(Path("outside/secret-hardlink.txt")), QByteArray(10000, 's'));
  ASSERT_EQ(told.size(), 1);
  EXPECT_TRUE(told[0].contains(QLatin1String("hard link")));
}

// A read-only bad medium: a file that cannot be overwritten or removed, a folder whose
// listing fails. Every failure is listed by its path (one holding "=") and nothing is
// reported as done.
TEST_F(DeleteDialogTest, FailuresOnBadMediaAreListedPerItem) {
  SF_REQUIRE_FUSE();
  BadFsMount fs("file a=b.img 10000 seed=3\n"
                "dir damaged errno=EIO\n");
  for (int method : {TfmDeleteFilesAndFolders::dmDelete, TfmDeleteFilesAndFolders::dmWipe}) {
    SCOPED_TRACE(method);
    TfmDeleteFilesAndFolders dialog(nullptr);
    dialog.AddItem(fs.Path(QStringLiteral("a=b.img")));
    dialog.AddItem(fs.Path(QStringLiteral("damaged")));
    dialog.SetMethod(method);
    dialog.DeleteClick();
    EXPECT_EQ(dialog.result(), 0);
    ASSERT_EQ(dialog.RowCount(), 2);
    // The rows keep their sorted order after the run, "a=b.img" before "damaged", so the fixed
    // indexes below are valid.
    EXPECT_EQ(dialog.RowPath(0), fs.Path(QStringLiteral("a=b.img")));
    EXPECT_EQ(dialog.RowPath(1), fs.Path(QStringLiteral("damaged")));
    EXPECT_FALSE(dialog.RowError(0).isEmpty());
    // The listing fails with EIO, and the system's own wording for it has to reach the row. Case
    // is ignored because that text begins with a capital letter.
    EXPECT_TRUE(dialog.RowError(1).contains(QLatin1String("input/output"), Qt::CaseInsensitive)) << dialog.RowError(1).toStdString();
    EXPECT_TRUE(Exists(fs.Path(QStringLiteral("a=b.img"))));
    // The red rows are explained.
    EXPECT_TRUE(dialog.LabelRunResult->isVisibleTo(&dialog));
    EXPECT_TRUE(dialog.LabelRunResult->text().startsWith(QLatin1String("2 items could not be removed")))
        << dialog.LabelRunResult->text().toStdString();
    if (method == TfmDeleteFilesAndFolders::dmWipe) {
      dialog.resize(600, 360);
      SFSaveScreenshot(&dialog, QStringLiteral("delete-dialog-failures"));
    }
  }
}

// The three links below the list act at once and need neither rows nor a run.
TEST_F(DeleteDialogTest, SecondaryTasksUseTheTrashAndAskBeforeEmptying) {
  TfmDeleteFilesAndFolders dialog(nullptr);
  dialog.SetTrash(FTrash);
  bool answer = false;
  int asked = 0;
  // The answer is held by reference, so the test can change it between two clicks without setting
  // a new callback.
  dialog.SetConfirm([&](const QString&) {
    ++asked;
    return answer;
  });
  int behaviour = 0;
  dialog.SetOpenBehaviour([&](QWidget* AOwner) {
    EXPECT_EQ(AOwner, &dialog);
    ++behaviour;
  });
  dialog.LabelVisitRecycleBin->click();
  dialog.LabelEmptyRecycleBin->click();
  // The first click was answered with no and must leave the trash alone. After the second there
  // are two questions but only one emptying.
  answer = true;
  dialog.LabelEmptyRecycleBin->click();
  dialog.LabelUpdateApplicationBehaviour->click();
  EXPECT_EQ(FTrash->Opened, 1);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(FTrash->Emptied, 1);
  EXPECT_EQ(behaviour, 1);
}

// The DeleteFolders command: the folders the mask names go by the mode given, written
// exactly; "wipe" in small letters means the trash.
TEST_F(DeleteDialogTest, AutomaticModeByMaskAndMode) {
  // Temp3 matches the mask too but lies inside Temp1, which goes as a whole, so it isn't listed on
  // its own. Temp2 lies one level down and is found only by searching subfolders.
  for (const char* sub : {"Temp1/Temp3", "other/Temp2", "keep"}) ASSERT_TRUE(QDir().mkpath(Path(sub)));
  // Its name matches "Temp*", but it is a file, and the command takes folders only.
  Touch(Path("Temp.txt"));

  TfmDeleteFilesAndFolders recycle(nullptr);
  recycle.SetTrash(FTrash);
  recycle.show();
  recycle.DeleteFoldersAutomatically(FDir.path(), QStringLiteral("Temp*"), true, QStringLiteral("wipe"));
  // The order in which the folders are found isn't part of the check, hence the sorting. The fake
  // trash moved nothing, so the same folders are still there for the second half of the test.
  QStringList moved = FTrash->Moved;
  moved.sort();
  EXPECT_EQ(moved, (QStringList{Path("Temp1"), Path("other/Temp2")}));
  EXPECT_EQ(StoredMethod().toInt(), 0);

  TfmDeleteFilesAndFolders remove(nullptr);
  remove.show();
  remove.DeleteFoldersAutomatically(FDir.path(), QStringLiteral("Temp*"), true, QStringLiteral("Delete"));
  EXPECT_FALSE(Exists(Path("Temp1")));
  EXPECT_FALSE(Exists(Path("other/Temp2")));
  EXPECT_TRUE(Exists(Path("other")));
  EXPECT_TRUE(Exists(Path("keep")));
  EXPECT_TRUE(Exists(Path("Temp.txt")));
  // The mode given to the command is stored as if the user had chosen it: 0 after the first run, 1
  // after this one.
  EXPECT_EQ(StoredMethod().toInt(), 1);
  EXPECT_TRUE(remove.bbDelete->isEnabled());
}

TEST_F(DeleteDialogTest, TheDeleteFoldersCommandOpensTheDialog) {
  ASSERT_TRUE(QDir().mkpath(Path("cache.1")));
  ASSERT_TRUE(QDir().mkpath(Path("data")));
  // Fills in the window openers. Without this call the test couldn't rely on DeleteFolders being
  // set.
  SFRegisterNavigatorWindows();
  ASSERT_TRUE(SFWindowOpeners().DeleteFolders);
  // The folder is checked right afterwards, so the call has to return only when the deletion is
  // finished. "data" doesn't match the mask and stays.
  SFWindowOpeners().DeleteFolders(nullptr, FDir.path(), QStringLiteral("cache.*"), false, QStringLiteral("Delete"));
  EXPECT_FALSE(Exists(Path("cache.1")));
  EXPECT_TRUE(Exists(Path("data")));
}

// The copy report's details window offers its targets to this dialog.
TEST_F(DeleteDialogTest, TheCopyReportDetailsUseThisDialog) {
  Touch(Path("target"));
  TUTF8RTHashedStringList paths(true);
  auto* record = new TThreadSafeSFCopyInfo;
  {
    // The block limits the life of the writer, so its access to the record ends before the record
    // is put into the list and read by the window.
    TSFCopyInfoWriter info(*record);
    info->SetInstruction(sfiCopy);
    // A copy instruction that is no longer waiting puts the entry on the page of fully copied
    // items, which is selected below.
    info->SetNotCopiedYet(false);
  }
  // The entry holds a source and a target path. Only the target may be offered for deletion, never
  // /s/target.
  paths.AddObject(SFMakeEntryLine(QStringLiteral("/s/target"), Path("target")), record);
  SFRegisterNavigatorWindows();
  TfmCopyResultDetails details(nullptr);
  details.Load(paths);
  details.SelectPage(TfmCopyResultDetails::kPageCopiedFully);
  QTableView* view = details.CurrentListView();
  view->selectionModel()->select(view->model()->index(0, 0),
                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
  QStringList offered;
  // DeleteClick opens a modal dialog and blocks until it closes, so this has to be queued first.
  // It runs inside the modal loop, notes the rows and presses Cancel, which lets the call return.
  QTimer::singleShot(0, [&offered] {
    auto* dialog = qobject_cast<TfmDeleteFilesAndFolders*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    for (int i = 0; i < dialog->RowCount(); ++i) offered << dialog->RowPath(i);
    dialog->bbCancel->click();
  });
  details.DeleteClick();
  EXPECT_EQ(offered, QStringList{Path("target")});
  EXPECT_TRUE(Exists(Path("target")));
}

}  // namespace
