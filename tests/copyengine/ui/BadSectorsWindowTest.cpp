/*
 * Checks the window that keeps frames for the latest damaged files on its first page and a table
 * of the job's damaged files on the second. Report plays the job's part: it lists the file, sets
 * its position, makes it current and then tells the window. Tests compare the order of the frames,
 * the table's cells, the folders opened and the flags that the links write into the records. List,
 * records and owner must outlive the window, and a test must leave no section of the records lock
 * open.
 */
#include "copyengine/ui/BadSectorsFM.h"

#include "copyengine/job/SFWindows.h"
#include "copyengine/records/BadFilesList.h"
#include "copyengine/records/CopyRecord.h"
#include "copyengine/ui/BadSectorsMapFrame.h"
#include "foundation/rtl/TextLookup.h"
#include "foundation/text/SteadfileCommon.h"
#include "foundation/threads/MREWSync.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTabWidget>
#include <QTableView>

#include <cstdint>
#include <map>
#include <memory>

namespace {

// Notes the folders in the order of the calls instead of opening anything, so repeats and order
// can both be compared.
class FakeOpener : public ISFShellOpener {
 public:
  void Explore(const QString& AFolder) override { Opened.append(AFolder); }
  QStringList Opened;
};

// Collects the forms named in general update events; the other events are accepted and dropped.
class UpdateCounter : public ISFWindowsSubscriber {
 public:
  void OnWindowAdded(QObject*) override {}
  void OnWindowRemoved(QObject*) override {}
  void OnWindowUpdated(QObject* AForm) override { Updated.append(AForm); }
  void OnNavigatorWindowUpdated(QObject*) override {}
  void OnWizardWindowUpdated(QObject*) override {}
  void OnCopyWindowUpdated(QObject*, const QObjectList&, TThreadSafeSFCopyInfo*, const QString&, int,
                           const QString&, int) override {}
  const void* AsObject() const override { return this; }
  QObjectList Updated;
};

class BadSectorsWindowTest : public testing::Test {
 protected:
  // The window is built in the body, when List and Owner already exist. The opener is shared, so a
  // test can still read what it recorded after handing it over.
  BadSectorsWindowTest() {
    SetSFBadSectorReadAttemptCountSource([] { return 2; });
    Window = std::make_unique<TfmBadSectors>(List, &Owner);
    Opener = std::make_shared<FakeOpener>();
    Window->SetShellOpener(Opener);
  }
  ~BadSectorsWindowTest() override {
    // The window goes first, while the list, the records and the owner are still alive. The lock
    // check below therefore covers its destructor as well.
    Window.reset();
    SetSFBadSectorReadAttemptCountSource({});
    // The records lock is process-wide: a section left open here blocks every later job's writer.
    TLoggingNamedMREWSync& lock = SFCopyInfoLock();
    // A timeout of 0 makes this a check rather than a wait. It has to be an EXPECT, because
    // googletest's ASSERT macros cannot be used in a destructor.
    EXPECT_EQ(WaitForBoth(lock.ReadStarted(), lock.WriteStarted(), 0), TWaitResult::wrSignaled)
        << "the test left a section of the records lock open";
  }

  // Makes the record on first use, with one bad block of 10 bytes at offset 100, and returns the
  // same one afterwards. List and window are given its address, which stays the same as the map
  // grows.
  TThreadSafeSFCopyInfo& RecordOf(const QString& AName) {
    auto& info = Records[AName];
    if (!info) {
      info = std::make_unique<TThreadSafeSFCopyInfo>();
      // The writer's section ends with this block, before the caller can open a section of its
      // own.
      TSFCopyInfoWriter record(*info);
      record->AddBadSector(100, 100, 10, false, kSFNoAttemptCount);
    }
    return *info;
  }

  // What the job does for a bad-sector report: list the file, set its position, show it.
  void Report(const QString& AName, std::int64_t APos = 0, std::int64_t ASize = 1000) {
    TThreadSafeSFCopyInfo& info = RecordOf(AName);
    // A file already listed gets its existing row back, not a second one: the test that reports B
    // again counts on that when it expects three rows.
    const int i = List.Add(AName, &info);
    List.Item(i).SetReadPosition(APos);
    List.SetCurrentFileIndexToShow(i);
    Window->ShowBadSectors(AName, &info, APos, ASize);
  }

  // The list drops the file before the window is told, so the window finds a list without it when
  // it updates.
  void Remove(const QString& AName) {
    List.Remove(AName);
    Window->DeleteFileByName(AName);
  }

  // Gives the files from the front: index 0 is the current frame, and higher indexes are the ones
  // below it.
  QStringList CurrentFiles() const {
    QStringList names;
    for (int i = 0; i < Window->CurrentFileCount(); ++i) names.append(Window->CurrentFileName(i));
    return names;
  }

  QAbstractItemModel* Model() const { return Window->FileList()->model(); }
  QString Cell(int ARow, int AColumn) const { return Model()->index(ARow, AColumn).data().toString(); }

  // Replaces the selection rather than adding to it. Whole rows are selected, because
  // selectedRows() reports a row only when its every column is selected.
  void Select(std::initializer_list<int> ARows) {
    QItemSelectionModel* selection = Window->FileList()->selectionModel();
    selection->clearSelection();
    for (int row : ARows)
      selection->select(Model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }

  // Stays hidden in most tests, which keeps the window hidden too.
  QWidget Owner;
  // The window is built on this list, so it is declared before Window and destroyed after it.
  TSFBadFilesList List;
  std::map<QString, std::unique_ptr<TThreadSafeSFCopyInfo>> Records;
  std::unique_ptr<TfmBadSectors> Window;
  std::shared_ptr<FakeOpener> Opener;
};

// A, B and C share one folder and D has another; the tests that open folders rely on that.
const QString A = QStringLiteral("/data/x/a.bin");
const QString B = QStringLiteral("/data/x/b.bin");
const QString C = QStringLiteral("/data/x/c.bin");
const QString D = QStringLiteral("/data/y/d.bin");

}  // namespace

TEST_F(BadSectorsWindowTest, FormTextsAndRegistration) {
  EXPECT_EQ(Window->windowTitle(), QStringLiteral("Bad sectors"));
  EXPECT_EQ(Window->Pages()->tabText(0), QStringLiteral("Current file"));
  EXPECT_EQ(Window->Pages()->tabText(1), QStringLiteral("All damaged files"));
  EXPECT_EQ(Window->Pages()->currentIndex(), 0);
  // The order here is the column order, and so the meaning of the column numbers passed to Cell in
  // later tests.
  const char* captions[] = {"File name",        "Folder",  "File size",
                            "Can be recovered", "Damaged", "Current position"};
  ASSERT_EQ(Model()->columnCount(), 6);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(Model()->headerData(i, Qt::Horizontal).toString(), QString::fromLatin1(captions[i]));
  const char* links[][2] = {{"lnkReadLater", "&Read later"},
                            {"lnkDoNotRecover", "Do &not recover"},
                            {"lnkExploreFolder", "&Explore file containing folder"},
                            {"lnkDeleteFile", "&Delete file"}};
  for (const auto& link : links) {
    auto* button = Window->findChild<QPushButton*>(QString::fromLatin1(link[0]));
    ASSERT_NE(button, nullptr) << link[0];
    EXPECT_EQ(button->text(), QString::fromLatin1(link[1]));
  }
  EXPECT_TRUE(Window->findChild<QPushButton*>(QStringLiteral("lnkDeleteFile"))->isHidden());

  ASSERT_NE(SFWindows(), nullptr);
  const auto& windows = SFWindows()->Windows();
  // The window enters the registry by being constructed and must leave it by being destroyed.
  EXPECT_NE(std::find(windows.begin(), windows.end(), Window.get()), windows.end());
  // Kept for comparison alone: after the reset the pointer dangles and may be searched for but not
  // followed.
  QObject* window = Window.get();
  Window.reset();
  EXPECT_EQ(std::find(SFWindows()->Windows().begin(), SFWindows()->Windows().end(), window),
            SFWindows()->Windows().end());
}

TEST_F(BadSectorsWindowTest, LanguageChangeRetranslatesColumnsAndTellsTheRegistry) {
  UpdateCounter subscriber;
  SFWindows()->RegisterSubscriber(&subscriber);
  // Translates a single key and gives the English text for the rest, so one header must change
  // while another keeps its text.
  SetTextLookup([](const QString& key, const QString& english) {
    return key == QStringLiteral("USFBadSectorsFM_ColumnDamagedSize") ? QStringLiteral("Beschädigt")
                                                                      : english;
  });
  Window->AfterTranslation();
  // The lookup is set through a free function, so it is cleared at once to keep it out of later
  // tests.
  SetTextLookup({});
  // The subscriber lives on the stack and must be taken out before it goes out of scope.
  TSFWindows::UnRegisterSubscriber(&subscriber);
  EXPECT_EQ(Model()->headerData(4, Qt::Horizontal).toString(), QStringLiteral("Beschädigt"));
  EXPECT_EQ(Model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("File name"));
  EXPECT_EQ(subscriber.Updated, QObjectList{Window.get()});
}

TEST_F(BadSectorsWindowTest, FourthFilePushesTheOldestFrameOut) {
  Report(A);
  Report(B);
  Report(C);
  // A is the oldest of the three and so sits last. A QPointer turns null when its object is
  // destroyed, which shows that the frame is deleted and not merely hidden.
  QPointer<TFrBadSectorsInFile> frameOfA = Window->CurrentFrame(2);
  Report(D);
  EXPECT_EQ(CurrentFiles(), (QStringList{D, C, B}));
  EXPECT_EQ(Window->findChildren<TFrBadSectorsInFile*>().size(), 3);
  EXPECT_TRUE(frameOfA.isNull());
  // The list keeps every damaged file of the job.
  EXPECT_EQ(Model()->rowCount(), 4);
  EXPECT_EQ(Cell(0, 0), QStringLiteral("a.bin"));
  EXPECT_EQ(Cell(3, 1), QStringLiteral("/data/y"));

  EXPECT_TRUE(Window->CurrentFrame(0)->MarkedAsActive());
  EXPECT_FALSE(Window->CurrentFrame(1)->MarkedAsActive());
  EXPECT_FALSE(Window->CurrentFrame(2)->MarkedAsActive());
  EXPECT_FALSE(Window->CurrentFrame(0)->SingleFrameMode());
  // Frame names carry the file name's bytes in hex, so they stay unique.
  EXPECT_EQ(Window->CurrentFrame(0)->objectName(),
            QStringLiteral("FrBadSectorsInFile2F646174612F792F642E62696E"));
  EXPECT_EQ(Window->CurrentFrame(0)->FileName(), D);
}

// The order before the last report is C, B, A. Reporting A exchanges it with C and leaves B in the
// middle, giving A, B, C; moving A to the front would give A, C, B instead.
TEST_F(BadSectorsWindowTest, ReportingAShownFileAgainSwapsItToTheFront) {
  Report(A);
  Report(B);
  Report(C);
  // The frames' addresses are kept to show that the same objects change places and none is made
  // anew.
  TFrBadSectorsInFile* frameOfA = Window->CurrentFrame(2);
  TFrBadSectorsInFile* frameOfC = Window->CurrentFrame(0);
  Report(A, 500);
  EXPECT_EQ(CurrentFiles(), (QStringList{A, B, C}));
  EXPECT_EQ(Window->CurrentFrame(0), frameOfA);
  EXPECT_EQ(Window->CurrentFrame(2), frameOfC);
  EXPECT_TRUE(frameOfA->MarkedAsActive());
  EXPECT_FALSE(frameOfC->MarkedAsActive());
  EXPECT_EQ(Window->findChildren<TFrBadSectorsInFile*>().size(), 3);
  // The current frame sits in the upper panel, the others below it in order.
  EXPECT_EQ(frameOfA->parentWidget()->objectName(), QStringLiteral("pnlCurrentFile"));
  EXPECT_EQ(frameOfC->parentWidget()->objectName(), QStringLiteral("pnlPreviousFiles"));
  // B's frame lies at the top of the lower panel and C's directly under it, so with equal heights
  // C starts at one frame height.
  EXPECT_EQ(frameOfC->y(), frameOfC->height());
}

TEST_F(BadSectorsWindowTest, OneFrameIsShownWithoutButtons) {
  Report(A);
  EXPECT_TRUE(Window->CurrentFrame(0)->MarkedAsActive());
  EXPECT_TRUE(Window->CurrentFrame(0)->SingleFrameMode());
  // The second file ends the single mode of both frames, so A's frame gets its buttons back
  // although it is no longer current.
  Report(B);
  EXPECT_FALSE(Window->CurrentFrame(0)->SingleFrameMode());
  EXPECT_FALSE(Window->CurrentFrame(1)->SingleFrameMode());
}

TEST_F(BadSectorsWindowTest, WindowGrowsWithFramesAndShrinksOnRemoval) {
  const int frame = Window->FrameHeight();
  const int info = Window->InfoLabel()->height();
  Report(A);
  // A lower bound, since a growing window may be taller than it needs to be.
  EXPECT_GE(Window->height(), frame + info + 82);
  Report(B);
  Report(C);
  EXPECT_GE(Window->height(), 3 * frame + info + 82);
  const int threeFrames = Window->height();

  Remove(C);  // the file shown as current
  EXPECT_EQ(CurrentFiles(), (QStringList{B, A}));
  EXPECT_EQ(Window->findChildren<TFrBadSectorsInFile*>().size(), 2);
  // After a removal the height is exact, and the info label's height is not part of it.
  EXPECT_EQ(Window->height(), 2 * frame + 82);
  EXPECT_LT(Window->height(), threeFrames);
  EXPECT_TRUE(Window->CurrentFrame(0)->MarkedAsActive());
  EXPECT_EQ(Model()->rowCount(), 2);

  // A file without a frame only leaves the list.
  Report(D);
  // Starting from B, A: D makes it D, B, A; B swaps with D to give B, D, A; C then pushes out A
  // and leaves C, B, D.
  Report(B);
  Report(C);
  EXPECT_EQ(CurrentFiles(), (QStringList{C, B, D}));
  // A has lost its frame but still has its row, so the frames stay as they are and the row goes.
  Remove(A);
  EXPECT_EQ(CurrentFiles(), (QStringList{C, B, D}));
  EXPECT_EQ(Model()->rowCount(), 3);
  EXPECT_EQ(Cell(0, 0), QStringLiteral("b.bin"));
}

TEST_F(BadSectorsWindowTest, ListShowsSizesAndThePositionOfTheCurrentFileOnly) {
  Report(A, 0, 1000);
  EXPECT_EQ(Cell(0, 2), SizeToText(1000));
  // The 10 bytes are the block that RecordOf puts into every new record.
  EXPECT_EQ(Cell(0, 3), SizeToText(10));
  EXPECT_EQ(Cell(0, 4), SizeToText(0));
  EXPECT_EQ(Cell(0, 5), QStringLiteral("0 %"));

  // At its end a file shows 99 %: the divisor is the size plus 1.
  Report(B, 1000, 1000);
  // 1000 * 100 / 1001 is 99.9, cut to 99. The added 1 also keeps the divisor above zero for a size
  // of 0.
  EXPECT_EQ(Cell(1, 5), QStringLiteral("99 %"));
  // The current index has moved on to B, so A's cell goes blank rather than keeping its old
  // percentage.
  EXPECT_EQ(Cell(0, 5), QString());
}

TEST_F(BadSectorsWindowTest, NewRowsAreAddedWhileTheListPageIsShown) {
  Window->Pages()->setCurrentIndex(1);
  Report(A);
  Report(B);
  EXPECT_EQ(Model()->rowCount(), 2);
  Select({0});
  Report(C);
  // The row must be inserted and not come from a model reset, since a reset would clear the
  // selection.
  EXPECT_EQ(Window->FileList()->selectionModel()->selectedRows().size(), 1);
}

TEST_F(BadSectorsWindowTest, ExploreOpensEachFolderOnce) {
  Report(A);
  Report(B);
  Report(C);
  Window->FileList()->selectAll();
  Window->findChild<QPushButton*>(QStringLiteral("lnkExploreFolder"))->click();
  EXPECT_EQ(Opener->Opened, QStringList{QStringLiteral("/data/x")});

  Report(D);
  Report(QStringLiteral("/root.bin"));
  Opener->Opened.clear();
  // Rows 1, 3 and 4 are B, D and the file in the root, whose folder must come out as a single
  // slash and not as an empty text.
  Select({1, 3, 4});
  Window->ExploreSelected();
  EXPECT_EQ(Opener->Opened,
            (QStringList{QStringLiteral("/data/x"), QStringLiteral("/data/y"), QStringLiteral("/")}));
}

TEST_F(BadSectorsWindowTest, LinksChangeTheSelectedRecords) {
  Report(A);
  Report(B);
  Report(C);
  // Reads one field under a read section that always ends.
  auto flag = [&](const QString& AName, bool (TSFCopyInfo::*AField)() const) {
    TSFCopyInfoReader record(RecordOf(AName));
    return ((*record).*AField)();
  };

  Select({0, 2});
  Window->findChild<QPushButton*>(QStringLiteral("lnkReadLater"))->click();
  EXPECT_TRUE(flag(A, &TSFCopyInfo::TryLater));
  EXPECT_FALSE(flag(B, &TSFCopyInfo::TryLater));
  EXPECT_TRUE(flag(C, &TSFCopyInfo::TryLater));

  Select({1});
  Window->findChild<QPushButton*>(QStringLiteral("lnkDoNotRecover"))->click();
  EXPECT_TRUE(flag(B, &TSFCopyInfo::SkipFile));
  // Giving up on a file keeps what has been copied so far; DeleteSelected, tested below, also
  // marks the target for deletion.
  EXPECT_FALSE(flag(B, &TSFCopyInfo::DeleteTarget));
  EXPECT_FALSE(flag(A, &TSFCopyInfo::SkipFile));

  Select({2});
  // Called directly, because the button for it is hidden.
  Window->DeleteSelected();
  // This read section stays open until the test body ends, which is before the fixture's
  // destructor checks the lock.
  TSFCopyInfoReader c(RecordOf(C));
  EXPECT_TRUE(c->SkipFile());
  EXPECT_EQ(c->Instruction(), sfiSkip);
  EXPECT_TRUE(c->DeleteTarget());
}

// A report must not bring up the window while its owner is hidden. Once the owner is visible, the
// next report shows the window and its current frame.
TEST_F(BadSectorsWindowTest, ShowsItselfOnlyBesideAVisibleOwner) {
  Report(A);
  EXPECT_TRUE(Window->isHidden());
  Owner.show();
  Report(B);
  EXPECT_TRUE(Window->isVisible());
  EXPECT_TRUE(Window->CurrentFrame(0)->isVisible());
  Window->hide();
  Owner.hide();
}

TEST(BadSectorsViewFactory, MakesTheWindow) {
  TSFBadFilesList list;
  std::unique_ptr<ISFBadSectorsView> view = SFCreateBadSectorsView(list, nullptr);
  ASSERT_NE(view, nullptr);
  // Shows that the widget behind the interface has this type, which the static_cast below depends
  // on.
  EXPECT_NE(dynamic_cast<TfmBadSectors*>(view->Widget()), nullptr);
  view->SetInfoText(QStringLiteral("Most of files copied now."));
  EXPECT_EQ(static_cast<TfmBadSectors*>(view->Widget())->InfoLabel()->text(),
            QStringLiteral("Most of files copied now."));
}
