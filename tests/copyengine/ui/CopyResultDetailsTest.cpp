/*
 * Checks the dialog that sorts the results of a copy job into three pages, for full, partial and
 * missing copies, and the file deletion behind its delete link. Add puts an entry with its record
 * into Paths, Load spreads the entries over the pages, and Select picks a page and rows for the
 * links to act on. Fakes stand in for the delete dialog and the opener, while sizes and deletions
 * are tested on real files in a temporary folder.
 */
#include "copyengine/ui/CopyResultDetailsFM.h"

#include "copyengine/job/CopySources.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/text/HashedStringList.h"
#include "foundation/text/SteadfileCommon.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Follows the order of the dialog's pages, 0 to 2.
enum TKind { kFull, kPartial, kNotCopied };

// Leaves a file of exactly ASize bytes, since O_TRUNC drops older content. The name goes through
// PathCodec, so names that are not valid UTF-8 work as well.
void WriteFile(const QString& APath, int ASize) {
  const int fd = ::open(PathCodec::Encode(APath).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  const QByteArray bytes(ASize, 'x');
  ASSERT_EQ(::write(fd, bytes.constData(), bytes.size()), ASize);
  ::close(fd);
}

bool Exists(const QString& APath) {
  struct stat st;
  // lstat looks at the entry itself, so a link counts as present whatever has become of its
  // target.
  return ::lstat(PathCodec::Encode(APath).constData(), &st) == 0;
}

// Writes into the fixture's own list and counter, because the dialog object belongs to the code
// under test and may be gone when the test looks.
class FakeDeleteDialog : public ISFDeleteFilesDialog {
 public:
  explicit FakeDeleteDialog(QStringList* AItems, int* AShown) : FItems(AItems), FShown(AShown) {}
  void AddItem(const QString& AFullPath) override { FItems->append(AFullPath); }
  int ShowModal() override {
    ++*FShown;
    return 1;
  }
  QStringList* FItems;
  int* FShown;
};

class FakeOpener : public ISFShellOpener {
 public:
  void Explore(const QString& AFolder) override { Opened.append(AFolder); }
  QStringList Opened;
};

class CopyResultDetailsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    Details.SetDeleteFilesDialogFactory([this](QWidget*) {
      ++Made;
      return std::make_unique<FakeDeleteDialog>(&Items, &Shown);
    });
    Details.SetShellOpener(Opener);
  }

  // Names a target below a folder that the fixture does not create. Tests that need real files
  // there make the folder first.
  QString T(const QString& AName) const { return Dir.path() + QStringLiteral("/t/") + AName; }

  // Builds the record that puts a file on the page for its kind: the flag for not copied, a bad
  // block for partial, neither for full. The write section is closed before the record goes into
  // Paths.
  TThreadSafeSFCopyInfo* Add(const QString& AName, TKind AKind, const QString& AError = {}) {
    auto* record = new TThreadSafeSFCopyInfo;
    {
      TSFCopyInfoWriter info(*record);
      info->SetInstruction(sfiCopy);
      info->SetNotCopiedYet(AKind == kNotCopied);
      if (AKind == kPartial) {
        info->AddBadSector(0, 0, 512, false, 1);
        // The two sizes add up to the 1024 bytes expected in the damaged column. They are set by
        // hand and are independent of the 512 byte block above.
        info->SetRecoverSize(1000);
        info->SetBrokenSize(24);
      }
      if (!AError.isEmpty()) info->SetErrorMessage(AError);
    }
    Paths.AddObject(SFMakeEntryLine(QStringLiteral("/s/") + AName, T(AName)), record);
    return record;
  }

  // Adds to the selection and does not clear it, so a second call on the same page keeps the
  // earlier rows.
  void Select(int APage, std::initializer_list<int> ARows) {
    Details.SelectPage(APage);
    QTableView* view = Details.CurrentListView();
    for (int row : ARows)
      view->selectionModel()->select(view->model()->index(row, 0),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }

  QString Cell(int APage, int ARow, int AColumn) const {
    QAbstractItemModel* model = Details.PageView(APage)->model();
    return model->data(model->index(ARow, AColumn)).toString();
  }

  QTemporaryDir Dir;
  // Declared before Details, so the entries and records outlive the dialog that was loaded from
  // them.
  TUTF8RTHashedStringList Paths{true};
  TfmCopyResultDetails Details{nullptr};
  QStringList Items;
  int Shown = 0;
  int Made = 0;
  std::shared_ptr<FakeOpener> Opener = std::make_shared<FakeOpener>();
};

TEST_F(CopyResultDetailsTest, FormTexts) {
  EXPECT_EQ(Details.windowTitle(), QStringLiteral("Copy result details - Steadfile"));
  // The two spaces before the last word are part of the expected caption.
  EXPECT_EQ(Details.PageControl->tabText(0), QStringLiteral("List of successfully copied  files"));
  EXPECT_EQ(Details.PageControl->tabText(1), QStringLiteral("List of partially copied files"));
  EXPECT_EQ(Details.PageControl->tabText(2), QStringLiteral("List of files which are not copied"));
  auto headers = [&](int APage) {
    QStringList texts;
    QAbstractItemModel* model = Details.PageView(APage)->model();
    for (int i = 0; i < model->columnCount(); ++i) texts << model->headerData(i, Qt::Horizontal).toString();
    return texts;
  };
  EXPECT_EQ(headers(0), (QStringList{"Filename", "Folder", "Filesize"}));
  EXPECT_EQ(headers(1), (QStringList{"Filename", "Folder", "Filesize", "Damaged", "Error"}));
  EXPECT_EQ(headers(2), (QStringList{"Filename", "Folder", "Reason", "Error"}));
  EXPECT_EQ(Details.lnkRepeat->toolTip(),
            QStringLiteral("Close the Report and repeat copy action for selected files"));
}

TEST_F(CopyResultDetailsTest, AllCopiedLeavesTheOtherPagesEmpty) {
  // A folder entry, with a target ending in a slash and no record. It must appear on no page, so
  // three entries give two rows.
  Paths.Add(SFMakeEntryLine(QStringLiteral("/s/"), T(QString())));
  Add(QStringLiteral("a"), kFull);
  Add(QStringLiteral("b"), kFull);
  Details.Load(Paths);
  EXPECT_EQ(Details.PageView(0)->model()->rowCount(), 2);
  EXPECT_EQ(Details.PageView(1)->model()->rowCount(), 0);
  EXPECT_EQ(Details.PageView(2)->model()->rowCount(), 0);
  // Loading again starts over.
  Details.Load(Paths);
  EXPECT_EQ(Details.PageList(0).Count(), 2);
}

TEST_F(CopyResultDetailsTest, RowsShowTargetsAndRecords) {
  ASSERT_EQ(::mkdir(PathCodec::Encode(Dir.path() + QStringLiteral("/t")).constData(), 0700), 0);
  WriteFile(T(QStringLiteral("full")), 5000);
  WriteFile(T(QStringLiteral("part")), 3000);
  Add(QStringLiteral("full"), kFull);
  Add(QStringLiteral("part"), kPartial, QStringLiteral("Read error at 0"));
  Add(QStringLiteral("gone"), kNotCopied, QStringLiteral("No such file"));
  Details.Load(Paths);

  EXPECT_EQ(Cell(0, 0, 0), QStringLiteral("full"));
  EXPECT_EQ(Cell(0, 0, 1), Dir.path() + QStringLiteral("/t"));
  EXPECT_EQ(Cell(0, 0, 2), SizeToText(5000));
  // The size is that of the file found at the target, here 3000, and has nothing to do with the
  // sizes in the record.
  EXPECT_EQ(Cell(1, 0, 2), SizeToText(3000));
  // 1000 recoverable and 24 broken bytes make 1024.
  EXPECT_EQ(Cell(1, 0, 3), SizeToText(1024));
  EXPECT_EQ(Cell(1, 0, 4), QStringLiteral("Read error at 0"));
  EXPECT_EQ(Cell(2, 0, 0), QStringLiteral("gone"));
  EXPECT_EQ(Cell(2, 0, 2), QStringLiteral("Error"));
  EXPECT_EQ(Cell(2, 0, 3), QStringLiteral("No such file"));
  // The size is read when the row is drawn.
  ASSERT_EQ(::unlink(PathCodec::Encode(T(QStringLiteral("full"))).constData()), 0);
  // The row is still there but its file is gone, so a size remembered from loading would show 5000
  // here.
  EXPECT_EQ(Cell(0, 0, 2), SizeToText(0));
}

TEST_F(CopyResultDetailsTest, DeleteOffersTheSelectedTargetsThatExist) {
  ASSERT_EQ(::mkdir(PathCodec::Encode(Dir.path() + QStringLiteral("/t")).constData(), 0700), 0);
  WriteFile(T(QStringLiteral("a")), 1);
  WriteFile(T(QStringLiteral("c")), 1);
  Add(QStringLiteral("a"), kFull);
  Add(QStringLiteral("b"), kFull);
  Add(QStringLiteral("c"), kFull);
  Details.Load(Paths);

  // Nothing selected: no dialog.
  Details.SelectPage(0);
  Details.DeleteClick();
  EXPECT_EQ(Shown, 0);

  // Selected out of order, yet the dialog gets the files in list order. File b was never written,
  // so it is left out.
  Select(0, {2, 0, 1});
  Details.lnkDelete->click();
  EXPECT_EQ(Shown, 1);
  EXPECT_EQ(Items, (QStringList{T("a"), T("c")}));
}

// With a row selected the dialog comes up even if its list ends up empty; it is the missing
// selection that keeps it away in the test above.
TEST_F(CopyResultDetailsTest, DeleteShowsTheDialogEvenWhenNoTargetExists) {
  Add(QStringLiteral("x"), kNotCopied);
  Details.Load(Paths);
  Select(2, {0});
  Details.DeleteClick();
  EXPECT_EQ(Shown, 1);
  EXPECT_TRUE(Items.isEmpty());
}

TEST_F(CopyResultDetailsTest, ExploreOpensEachFolderOnce) {
  Add(QStringLiteral("a"), kPartial);
  Add(QStringLiteral("b"), kPartial);
  // An entry without a record has no bad blocks to show, so it stays off the partial page: four
  // entries give three rows there.
  Paths.AddObject(SFMakeEntryLine(QStringLiteral("/s/c"), QStringLiteral("/other/c")), nullptr);
  auto* record = new TThreadSafeSFCopyInfo;
  {
    TSFCopyInfoWriter info(*record);
    // The bad block alone is enough for the partial page, with no instruction or sizes set.
    info->AddBadSector(0, 0, 512, false, 1);
  }
  Paths.AddObject(SFMakeEntryLine(QStringLiteral("/s/d"), QStringLiteral("/other/d")), record);
  Details.Load(Paths);
  ASSERT_EQ(Details.PageList(1).Count(), 3);
  Select(1, {0, 1, 2});
  Details.lnkExplore->click();
  // Files a and b share a folder, which is opened once, and the folders follow the order of the
  // rows.
  EXPECT_EQ(Opener->Opened, (QStringList{Dir.path() + QStringLiteral("/t"), QStringLiteral("/other")}));
}

TEST_F(CopyResultDetailsTest, RepeatNeedsASelection) {
  Add(QStringLiteral("a"), kNotCopied);
  // The equals sign in the name must survive the way through the entry line, as the last check
  // shows.
  Add(QStringLiteral("b=c"), kNotCopied);
  Details.Load(Paths);
  Details.SelectPage(2);
  // The dialog has to be visible first, otherwise the checks on whether the link closes it would
  // tell nothing.
  Details.show();
  Details.lnkRepeat->click();
  EXPECT_TRUE(Details.isVisible());
  EXPECT_EQ(Details.FilesToCopyAgain().Count(), 0);

  Select(2, {1, 0});
  Details.lnkRepeat->click();
  EXPECT_FALSE(Details.isVisible());
  EXPECT_EQ(Details.result(), kSFModalResultRetry);
  // The source paths are returned, not the targets, and in list order although row 1 was selected
  // first.
  EXPECT_EQ(Details.FilesToCopyAgain().ToQStringList(), (QStringList{"/s/a", "/s/b=c"}));
}

TEST_F(CopyResultDetailsTest, NoPageGivesNoListOrView) {
  Details.SelectPage(-1);
  Details.PageControl->setCurrentIndex(-1);
  // Clearing the current tab is up to QTabWidget, so the null results are expected just when no
  // tab is current.
  if (Details.PageControl->currentIndex() < 0) {
    EXPECT_EQ(Details.CurrentListView(), nullptr);
    EXPECT_EQ(Details.FileList(), nullptr);
  }
  Details.SelectPage(1);
  EXPECT_EQ(Details.FileList(), &Details.PageList(1));
}

// A link must be removed as an entry of its own, whether it leads to a file or a folder, and what
// it leads to must stay. A real folder is refused.
TEST(SFDeleteFileNoFollowTest, RemovesLinksNotWhatTheyPointTo) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("file"));
  const QString link = dir.filePath(QStringLiteral("link"));
  const QString folder = dir.filePath(QStringLiteral("folder"));
  WriteFile(file, 3);
  ASSERT_EQ(::symlink(PathCodec::Encode(file).constData(), PathCodec::Encode(link).constData()), 0);
  ASSERT_EQ(::mkdir(PathCodec::Encode(folder).constData(), 0700), 0);
  const QString folderLink = dir.filePath(QStringLiteral("folderlink"));
  ASSERT_EQ(::symlink(PathCodec::Encode(folder).constData(), PathCodec::Encode(folderLink).constData()), 0);

  EXPECT_TRUE(SFDeleteFileNoFollow(link));
  EXPECT_FALSE(Exists(link));
  EXPECT_TRUE(Exists(file));
  EXPECT_FALSE(SFDeleteFileNoFollow(folder));
  EXPECT_TRUE(Exists(folder));
  EXPECT_TRUE(SFDeleteFileNoFollow(folderLink));
  EXPECT_TRUE(Exists(folder));
  // A name that is not valid UTF-8.
  const QString odd = PathCodec::Decode(PathCodec::Encode(dir.path()) + "/bad\xff");
  // The byte 0xff occurs in no valid UTF-8 text, so the name must pass through QString and back
  // without loss to reach the same file.
  WriteFile(odd, 1);
  EXPECT_TRUE(SFDeleteFileNoFollow(odd));
  EXPECT_FALSE(Exists(odd));
  // Nothing is left to delete, which counts as a failure and not as a success.
  EXPECT_FALSE(SFDeleteFileNoFollow(odd));
}

TEST(SFDeleteFilesDialogTest, DeletesTheCheckedFilesWhenConfirmed) {
  QTemporaryDir dir;
  // Never added to the dialog, so it must survive both rounds.
  const QString kept = dir.filePath(QStringLiteral("kept"));
  const QString removed = dir.filePath(QStringLiteral("removed"));
  WriteFile(kept, 1);
  WriteFile(removed, 1);
  // Cancel is tried first, because it leaves the file in place for the round that deletes it.
  for (const bool confirm : {false, true}) {
    std::unique_ptr<ISFDeleteFilesDialog> dialog = SFCreateDeleteFilesDialog(nullptr);
    dialog->AddItem(removed);
    // The interface has no access to the buttons, so the object is cast sideways to the QDialog it
    // also is.
    auto* form = dynamic_cast<QDialog*>(dialog.get());
    ASSERT_NE(form, nullptr);
    const QString button = confirm ? QStringLiteral("&Delete") : QStringLiteral("&Cancel");
    // ShowModal blocks in its own event loop, so the click is queued beforehand and arrives once
    // that loop runs. With the form as context, the call is dropped if the form is destroyed
    // first.
    QTimer::singleShot(0, form, [form, button] {
      for (QPushButton* b : form->findChildren<QPushButton*>())
        if (b->text() == button) b->click();
    });
    dialog->ShowModal();
    EXPECT_EQ(Exists(removed), !confirm);
    EXPECT_TRUE(Exists(kept));
  }
}

}  // namespace
