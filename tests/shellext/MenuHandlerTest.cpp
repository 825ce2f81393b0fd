// The two menu handlers through their interfaces, as a shell calls them: the
// initialisation with a folder and a selection, the items they add, the command
// strings, the verbs of InvokeCommand with the picker and the hand-off, and the
// owner-drawn items painted on an image.
#include "app/commands/CommandProcessor.h"
#include "shellext/com/ComServer.h"
#include "shellext/com/ErrorBox.h"
#include "shellext/com/ServerIds.h"
#include "shellext/handoff/SteadfileCommon.h"
#include "shellext/host/HostObjects.h"
#include "shellext/menus/SFShellContextMenuHandler.h"
#include "shellext/menus/SFShellCopyHookHandler.h"
#include "tests/shellext/ShellTestSupport.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>

#include <sys/stat.h>

namespace {

// The handler as a shell holds it: through a counted interface.
template <class THandler>
struct THeld {
  // The reference taken through Init is the one the destructor gives back, ending the handler's
  // life. Handler is a plain pointer that counts nothing; it gives tests access to members outside
  // that interface.
  THeld() {
    THandler* object = new THandler;
    object->QueryInterface(IID_IShellExtInit, reinterpret_cast<void**>(&Init));
    Handler = object;
  }
  ~THeld() { Init->Release(); }
  THandler* operator->() const { return Handler; }
  IShellExtInitLite* Init = nullptr;
  THandler* Handler = nullptr;
};

class MenuHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder chosen last is kept for the whole process, so one left by an earlier test would
    // change what the picker is offered.
    SFClearLastTargetFolder();
    SFSetShellErrorSink([this](const QString& AText) { FErrors.append(AText); });
    // Stands in for the dialog: it records the caption and the folder offered, then replies with
    // FAnswer. An empty FAnswer plays a cancelled dialog and leaves AFolder as it was.
    TSFShellContextMenuHandler::SetFolderPicker([this](const QString& ACaption, QString& AFolder) {
      FCaptions.append(ACaption);
      FPreselected.append(AFolder);
      if (FAnswer.isEmpty()) return false;
      AFolder = FAnswer;
      return true;
    });
    FSource = FUser.Home() + QStringLiteral("/src");
    SFWriteTestFile(FSource + QStringLiteral("/a b.txt"), "a");
    SFWriteTestFile(FSource + QStringLiteral("/c.txt"), "c");
    SFWriteTestFile(FSource + QStringLiteral("/d.txt"), "d");
    QDir().mkpath(FUser.Home() + QStringLiteral("/target"));
  }
  void TearDown() override {
    // Both callbacks capture this fixture, so they must be taken out before it is destroyed.
    TSFShellContextMenuHandler::SetFolderPicker(nullptr);
    SFSetShellErrorSink(nullptr);
    SFClearLastTargetFolder();
  }
  QByteArray Src(const char* AName) const {
    return QFile::encodeName(FSource + QLatin1Char('/') + QLatin1String(AName));
  }
  QStringList WaitForArguments(const QString& AProgram) {
    const QString file = AProgram + QStringLiteral(".args");
    EXPECT_TRUE(WaitWithEvents([&] { return QFile::exists(file); }, 10000));
    const QStringList lines =
        QString::fromUtf8(SFReadTestFile(file)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // With the file gone, a later start can be awaited again, and a test can also show that no
    // further start took place.
    QFile::remove(file);
    return lines;
  }
  // The command text the started program would read.
  QString HandedCommand(const QStringList& AArguments) {
    // The second and third arguments are the segment's name and size, each as key=value. The part
    // after the first = is taken, so MemFileSize=85 gives 85. A missing argument yields an empty
    // string instead of an index error.
    return SFReadMemCommand(AArguments.value(1).section(QLatin1Char('='), 1),
                            AArguments.value(2).section(QLatin1Char('='), 1));
  }

  TShellTestUser FUser;
  QString FSource;
  QString FAnswer;
  QStringList FCaptions;
  QStringList FPreselected;
  QStringList FErrors;
};

TEST_F(MenuHandlers, InitialisationTakesExistingFilesAndFoldersOnly) {
  // A pipe exists in the file system but is neither a file nor a folder, so a plain test for
  // existence would let it through.
  const QByteArray fifo = QFile::encodeName(FUser.Home() + QStringLiteral("/pipe"));
  ::mkfifo(fifo.constData(), 0600);
  // HasFiles separates a data object that offers no file list from one whose list is empty.
  // Sources is the number of names kept, which is 0 after any failure: one vanished name among
  // three drops the two good ones as well. A null or empty Folder is accepted, but a path that
  // does not exist fails even with a good selection.
  struct TCase {
    const char* What;
    const char* Folder;
    QList<QByteArray> Files;
    bool HasFiles;
    HRESULT Result;
    int Sources;
  } cases[] = {
      {"two files", nullptr, {Src("a b.txt"), Src("c.txt")}, true, S_OK, 2},
      {"a folder", nullptr, {QFile::encodeName(FSource)}, true, S_OK, 1},
      {"a vanished name among others",
       nullptr,
       {Src("a b.txt"), Src("gone.txt"), Src("c.txt")},
       true,
       E_FAIL,
       0},
      {"a pipe", nullptr, {fifo}, true, E_FAIL, 0},
      {"no file list", nullptr, {}, false, E_FAIL, 0},
      {"an empty list", nullptr, {}, true, E_FAIL, 0},
      {"a folder that does not exist", "/no/such/folder", {Src("c.txt")}, true, E_FAIL, 0},
      {"a folder without a local path", "", {Src("c.txt")}, true, S_OK, 1},
  };
  for (const TCase& c : cases) {
    THeld<TSFShellContextMenuHandler> menu;
    THostDataObject data(c.Files, c.HasFiles);
    EXPECT_EQ(menu.Init->Initialize(c.Folder, &data, nullptr), c.Result) << c.What;
    EXPECT_EQ(menu->SourceList().Count(), c.Sources) << c.What;
  }
}

TEST_F(MenuHandlers, AddsTwoItemsUnlessOnlyTheDefaultIsWanted) {
  THeld<TSFShellContextMenuHandler> menu;
  THostDataObject data({Src("c.txt")});
  ASSERT_EQ(menu.Init->Initialize(nullptr, &data, nullptr), S_OK);
  TMenuModel none;
  // With CMF_DEFAULTONLY the menu stays empty and the result is 0, meaning that no command ids
  // were used.
  EXPECT_EQ(menu->QueryContextMenu(&none, 0, 100, 200, CMF_DEFAULTONLY), 0);
  EXPECT_TRUE(none.Items().isEmpty());
  TMenuModel model;
  model.InsertItem(0, MF_STRING, 1, u"Open");
  model.InsertItem(1, MF_STRING, 2, u"Delete");
  // The success code carries 2, the number of ids taken from 100 upwards. Inserting at position 1
  // puts the new items between Open and Delete, so Delete ends up at index 3.
  EXPECT_EQ(menu->QueryContextMenu(&model, 1, 100, 200, CMF_NORMAL), MakeResultSuccess(2));
  ASSERT_EQ(model.Items().size(), 4);
  EXPECT_EQ(model.Items()[1].Text, QStringLiteral("Copy with Steadfile"));
  EXPECT_EQ(model.Items()[1].Id, 100u);
  EXPECT_EQ(model.Items()[2].Text, QStringLiteral("Move with Steadfile"));
  EXPECT_EQ(model.Items()[2].Id, 101u);
  EXPECT_EQ(model.Items()[1].Flags, MF_BYPOSITION | MF_OWNERDRAW);
  EXPECT_EQ(model.Items()[3].Text, QStringLiteral("Delete"));
}

TEST_F(MenuHandlers, TheApplicationsMenuGetsPlainItems) {
  const QString applications = FUser.Home() + QStringLiteral("/.local/share/applications");
  SFWriteTestFile(applications + QStringLiteral("/x.desktop"), "x");
  // The applications folder can come in two ways: as the folder the menu belongs to, with an
  // ordinary file selected, or as the selected item itself with no folder given. Both must lead to
  // plain text items instead of owner-drawn ones.
  for (const bool asFolder : {true, false}) {
    THeld<TSFShellContextMenuHandler> menu;
    THostDataObject data({asFolder ? Src("c.txt") : QFile::encodeName(applications)});
    ASSERT_EQ(menu.Init->Initialize(asFolder ? QFile::encodeName(applications).constData() : nullptr, &data,
                                    nullptr),
              S_OK);
    TMenuModel model;
    menu->QueryContextMenu(&model, 0, 1, 100, CMF_NORMAL);
    ASSERT_EQ(model.Items().size(), 2);
    EXPECT_EQ(model.Items()[0].Flags, MF_BYPOSITION | MF_STRING) << asFolder;
  }
  THeld<TSFShellCopyHookHandler> drop;
  THostDataObject data({Src("c.txt")});
  // An ordinary folder this time, so the plain items come from the drop handler's own behaviour
  // and not from the place.
  ASSERT_EQ(drop.Init->Initialize(QFile::encodeName(FSource).constData(), &data, nullptr), S_OK);
  TMenuModel model;
  drop->QueryContextMenu(&model, 0, 1, 100, CMF_NORMAL);
  ASSERT_EQ(model.Items().size(), 2);
  EXPECT_EQ(model.Items()[0].Flags, MF_BYPOSITION | MF_STRING) << "the drop menu never draws its items";
}

TEST_F(MenuHandlers, CommandStringsFitTheBufferWithTheirTerminator) {
  THeld<TSFShellContextMenuHandler> menu;
  // Size counts characters, also for the wide variants: 10 holds the nine letters of Steadfile and
  // the terminator. Taken as bytes, 10 would leave room for four wide letters. The validating
  // flags succeed without writing, and id 2 lies past the two commands.
  struct TCase {
    std::uintptr_t Id;
    std::uint32_t Flags;
    std::uint32_t Size;
    HRESULT Result;
    QString Text;
  } cases[] = {
      {0, GCS_VERBA, 64, S_OK, QStringLiteral("SteadfileDoCopyWithBrowse")},
      {1, GCS_VERBW, 64, S_OK, QStringLiteral("SteadfileDoMoveWithBrowse")},
      {1, GCS_HELPTEXTA, 200, S_OK,
       QStringLiteral(
           "Move with Steadfile. Can catch bad sectors and temporarily unavailable unstable connections.")},
      {0, GCS_HELPTEXTW, 200, S_OK,
       QStringLiteral(
           "Copy with Steadfile. Can catch bad sectors and temporarily unavailable unstable connections.")},
      // A short buffer gets what fits and still a terminator.
      {0, GCS_VERBA, 10, S_OK, QStringLiteral("Steadfile")},
      {1, GCS_VERBW, 10, S_OK, QStringLiteral("Steadfile")},
      {0, GCS_VALIDATEA, 64, S_OK, QStringLiteral("untouched")},
      {1, GCS_VALIDATEW, 64, S_OK, QStringLiteral("untouched")},
      {2, GCS_VERBA, 64, E_INVALIDARG, QStringLiteral("untouched")},
  };
  for (const TCase& c : cases) {
    // The flag decides which type the buffer has, so the same bit selects the array to pass and
    // the way to read it back.
    const bool wide = c.Flags & GCS_UNICODE;
    char narrow[256];
    char16_t broad[256];
    std::strcpy(narrow, "untouched");
    // Ten units are the nine letters and the terminator, so an unwritten buffer reads back as this
    // word.
    std::copy_n(u"untouched", 10, broad);
    char* buffer = wide ? reinterpret_cast<char*>(broad) : narrow;
    EXPECT_EQ(menu->GetCommandString(c.Id, c.Flags, nullptr, buffer, c.Size), c.Result)
        << c.Id << ' ' << c.Flags;
    const QString got = wide ? QString::fromUtf16(broad) : QString::fromUtf8(narrow);
    EXPECT_EQ(got, c.Text) << c.Id << ' ' << c.Flags;
  }
  THeld<TSFShellCopyHookHandler> drop;
  char verb[64] = {};
  // The drop handler has verb names of its own, so the two handlers cannot be driven by each
  // other's verbs.
  drop->GetCommandString(1, GCS_VERBA, nullptr, verb, sizeof verb);
  EXPECT_STREQ(verb, "DoMoveWithSteadfile");
}

TEST_F(MenuHandlers, TheContextMenuAsksForTheTargetAndHandsTheCommandOver) {
  const QString program = FUser.InstallFakeProgram();
  FAnswer = FUser.Home() + QStringLiteral("/target");
  THeld<TSFShellContextMenuHandler> menu;
  THostDataObject data({Src("a b.txt"), Src("c.txt"), Src("d.txt")});
  ASSERT_EQ(menu.Init->Initialize(nullptr, &data, nullptr), S_OK);
  TCMInvokeCommandInfo info;
  // Written in lower case on purpose: the handler reports SteadfileDoMoveWithBrowse, and verbs
  // have to match regardless of case.
  info.lpVerb = "steadfiledomovewithbrowse";
  ASSERT_EQ(menu->InvokeCommand(&info), S_OK);
  ASSERT_EQ(FCaptions.size(), 1);
  // Several sources are given as a count; a single one is named by its full path, as the second
  // caption further down shows.
  EXPECT_EQ(FCaptions[0], QStringLiteral("Steadfile: Please, select target folder for 3 item(s)"));
  EXPECT_EQ(FPreselected[0], FSource) << "before any pick, the first source's folder";
  const QStringList arguments = WaitForArguments(program);
  ASSERT_EQ(arguments.size(), 4);
  const QString text = HandedCommand(arguments);
  EXPECT_EQ(text, SFBuildCopyCommand({FSource + QStringLiteral("/a b.txt"),
                                      FSource + QStringLiteral("/c.txt"), FSource + QStringLiteral("/d.txt")},
                                     FAnswer, true));
  // The text and its terminator, with no extra byte; the drop handler asks for one more.
  EXPECT_EQ(arguments[2], QStringLiteral("MemFileSize=%1").arg(text.toUtf8().size() + 1));
  EXPECT_EQ(SFLastTargetFolder(), FAnswer);

  // The next menu of this process starts from the folder chosen last.
  THeld<TSFShellContextMenuHandler> next;
  THostDataObject one({Src("c.txt")});
  ASSERT_EQ(next.Init->Initialize(nullptr, &one, nullptr), S_OK);
  // From here on the picker acts as cancelled.
  FAnswer.clear();
  // Verbs may also come as a number, the item's offset in the menu; 0 is the copy command.
  info.lpVerb = MakeIntVerb(0);
  EXPECT_EQ(next->InvokeCommand(&info), E_FAIL) << "a cancelled picker stops the command";
  // The first handler's choice is offered again although this is a new object, which shows that
  // the memory is not kept in the handler.
  EXPECT_EQ(FPreselected.last(), FUser.Home() + QStringLiteral("/target"));
  EXPECT_EQ(FCaptions.last(), QStringLiteral("Steadfile: Please, select target folder for ") + FSource +
                                  QStringLiteral("/c.txt"));
  // This tells something because reading the first start's arguments removed their file.
  EXPECT_FALSE(QFile::exists(program + QStringLiteral(".args"))) << "nothing started";
  EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join(QLatin1Char('\n')).toStdString();
}

TEST_F(MenuHandlers, UnknownVerbsFailWithoutAPicker) {
  THeld<TSFShellContextMenuHandler> menu;
  THostDataObject data({Src("c.txt")});
  ASSERT_EQ(menu.Init->Initialize(nullptr, &data, nullptr), S_OK);
  THeld<TSFShellCopyHookHandler> drop;
  ASSERT_EQ(drop.Init->Initialize(QFile::encodeName(FSource).constData(), &data, nullptr), S_OK);
  TCMInvokeCommandInfo info;
  // An offset past the two items, a verb of the drop handler and one that belongs to neither.
  for (const char* verb : {MakeIntVerb(2), "DoCopyWithSteadfile", "Open"}) {
    info.lpVerb = verb;
    EXPECT_EQ(menu->InvokeCommand(&info), E_FAIL);
  }
  info.lpVerb = "SteadfileDoCopyWithBrowse";
  EXPECT_EQ(drop->InvokeCommand(&info), E_FAIL) << "the context menu's verb is not the drop menu's";
  // The verb is checked before the folder is asked for, so the user is not made to pick a target
  // for a command that cannot run.
  EXPECT_TRUE(FCaptions.isEmpty());
}

TEST_F(MenuHandlers, ADropHandsTheCommandOverForTheDropFolderWithoutAsking) {
  const QString program = FUser.InstallFakeProgram();
  const QString target = FUser.Home() + QStringLiteral("/target");
  // Without a folder the command is still handed over, but it carries no Target entry, so the
  // target is left open.
  for (const bool withFolder : {true, false}) {
    THeld<TSFShellCopyHookHandler> drop;
    THostDataObject data({Src("a b.txt"), Src("c.txt")});
    ASSERT_EQ(drop.Init->Initialize(withFolder ? QFile::encodeName(target).constData() : "", &data, nullptr),
              S_OK);
    TCMInvokeCommandInfo info;
    info.lpVerb = "DoMoveWithSteadfile";
    ASSERT_EQ(drop->InvokeCommand(&info), S_OK);
    const QStringList arguments = WaitForArguments(program);
    const QString text = HandedCommand(arguments);
    EXPECT_EQ(text,
              SFBuildCopyCommand({FSource + QStringLiteral("/a b.txt"), FSource + QStringLiteral("/c.txt")},
                                 withFolder ? target : QString(), true));
    EXPECT_EQ(text.contains(QLatin1String("Target=")), withFolder);
    // The terminator and one extra byte. A text of 100 bytes gives 102 here and 101 from the
    // context menu.
    EXPECT_EQ(arguments[2], QStringLiteral("MemFileSize=%1").arg(text.toUtf8().size() + 2));
  }
  EXPECT_TRUE(FCaptions.isEmpty());
}

// No program is installed, so there is no ExecPath.ini. The picker does answer, which lets the
// command get as far as the hand-off before it fails.
TEST_F(MenuHandlers, AnErrorOfTheHandOffIsShownAndFails) {
  FAnswer = FUser.Home() + QStringLiteral("/target");
  THeld<TSFShellContextMenuHandler> menu;
  THostDataObject data({Src("c.txt")});
  ASSERT_EQ(menu.Init->Initialize(nullptr, &data, nullptr), S_OK);
  TCMInvokeCommandInfo info;
  info.lpVerb = MakeIntVerb(0);
  EXPECT_EQ(menu->InvokeCommand(&info), E_FAIL);
  // The exception must not leave InvokeCommand: its message goes once to the error sink and the
  // caller gets E_FAIL.
  ASSERT_EQ(FErrors.size(), 1);
  EXPECT_EQ(FErrors[0], QStringLiteral("Failed to locate section for path \"Steadfile/ExecPath\""));
}

TEST_F(MenuHandlers, OwnerDrawnItemsArePaintedAndMeasured) {
  THeld<TSFShellContextMenuHandler> menu;
  THostDataObject data({Src("c.txt")});
  ASSERT_EQ(menu.Init->Initialize(nullptr, &data, nullptr), S_OK);
  TMenuModel model;
  // Ids start at 40, so 41 below is the move item and 40, measured later, the copy item.
  menu->QueryContextMenu(&model, 0, 40, 100, CMF_NORMAL);
  const QPalette palette = QGuiApplication::palette();
  for (const bool selected : {true, false}) {
    QImage image(240, 24, QImage::Format_ARGB32);
    // A colour the handler has no reason to use: any pixel that still has it afterwards was left
    // unpainted.
    image.fill(Qt::magenta);
    {
      // The inner block ends the painter before the image is read.
      QPainter painter(&image);
      TDrawItemStruct item;
      item.itemID = 41;
      item.itemState = selected ? ODS_SELECTED : 0;
      item.hDC = &painter;
      item.right = 240;
      item.bottom = 24;
      // No ExecPath.ini: the item is drawn all the same, without the program's icon.
      EXPECT_EQ(menu->HandleMenuMsg(WM_DRAWITEM, 0, reinterpret_cast<std::intptr_t>(&item)), S_OK);
    }
    const QColor back = palette.color(selected ? QPalette::Highlight : QPalette::Window);
    // The last pixel of the item, far from the text, shows that the background reaches the edge.
    EXPECT_EQ(image.pixelColor(239, 23), back) << selected;
    EXPECT_EQ(image.pixelColor(2, 2), back) << "no icon without the program's path";
    int textPixels = 0;
    // Starts at the image width, so any text pixel lowers it. The first 20 columns are kept for
    // the icon and must hold none, even when there is no icon to draw.
    int textLeft = 240;
    for (int x = 0; x < 240; ++x)
      for (int y = 0; y < 24; ++y) {
        const QColor pixel = image.pixelColor(x, y);
        EXPECT_NE(pixel, QColor(Qt::magenta)) << "the whole item is filled";
        if (pixel != back) {
          ++textPixels;
          textLeft = std::min(textLeft, x);
        }
      }
    EXPECT_GT(textPixels, 20) << "the text \"Move with Steadfile\" is written";
    EXPECT_GE(textLeft, 20) << "beside the icon's place";
  }
  TMeasureItemStruct measure;
  measure.itemID = 40;
  // An arbitrary value that shows whether the handler writes to the result.
  std::intptr_t result = 77;
  EXPECT_EQ(menu->HandleMenuMsg2(WM_MEASUREITEM, 0, reinterpret_cast<std::intptr_t>(&measure), &result),
            S_OK);
  const QFontMetrics metrics(QGuiApplication::font());
  EXPECT_EQ(measure.itemWidth,
            std::uint32_t(metrics.horizontalAdvance(QStringLiteral("Copy with Steadfile"))));
  // The height follows the font but does not go below 16: a font 14 high gives 16, one 19 high
  // gives 19.
  EXPECT_EQ(measure.itemHeight, std::uint32_t(std::max(16, metrics.height())));
  EXPECT_EQ(result, 77) << "the context menu leaves the result alone";

  THeld<TSFShellCopyHookHandler> drop;
  TMeasureItemStruct fixed;
  // The drop handler reports a fixed size whatever the font or the text and, unlike the context
  // menu, sets the result to 0.
  EXPECT_EQ(drop->HandleMenuMsg2(WM_MEASUREITEM, 0, reinterpret_cast<std::intptr_t>(&fixed), &result), S_OK);
  EXPECT_EQ(fixed.itemWidth, 300u);
  EXPECT_EQ(fixed.itemHeight, 24u);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(drop->HandleMenuMsg(0x0100, 0, 0), S_OK) << "any other message";
}

TEST_F(MenuHandlers, TheServerHandsOutFactoriesAndCountsItsObjects) {
  void* object = nullptr;
  // The id of the library is not the id of a class, so no factory comes back and the pointer stays
  // null.
  EXPECT_EQ(SFDllGetClassObject(LIBID_SteadfileLib64, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  IClassFactoryLite* factory = nullptr;
  ASSERT_EQ(SFDllGetClassObject(CLASS_SFShellCopyHookHandler64, IID_IClassFactory,
                                reinterpret_cast<void**>(&factory)),
            S_OK);
  // A factory on its own does not keep the server loaded; live handlers and locks do, as the
  // following steps show.
  EXPECT_EQ(SFDllCanUnloadNow(), S_OK);
  IContextMenu3Lite* menu = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IContextMenu3, reinterpret_cast<void**>(&menu)), S_OK);
  EXPECT_EQ(SFDllCanUnloadNow(), S_FALSE) << "a handler is alive";
  IUnknownLite* other = nullptr;
  // Each handler answers to its own interface and not to the other's, so asking for the wrong one
  // fails without adding a reference.
  EXPECT_EQ(menu->QueryInterface(IID_ISFShellContextMenuHandler64, reinterpret_cast<void**>(&other)),
            E_NOINTERFACE);
  EXPECT_EQ(menu->QueryInterface(IID_ISFShellCopyHookHandler64, reinterpret_cast<void**>(&other)), S_OK);
  // The successful query added a reference, so both must be released before the handler goes and
  // the server can be unloaded again.
  other->Release();
  menu->Release();
  EXPECT_EQ(SFDllCanUnloadNow(), S_OK);
  factory->LockServer(true);
  EXPECT_EQ(SFDllCanUnloadNow(), S_FALSE) << "a server lock is held";
  factory->LockServer(false);
  void* aggregated = nullptr;
  // Any non-null outer object asks for aggregation, which is refused; the factory merely serves as
  // a pointer at hand.
  EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknownLite*>(factory), IID_IUnknown, &aggregated),
            CLASS_E_NOAGGREGATION);
}

}  // namespace
