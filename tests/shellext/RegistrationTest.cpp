// Registration into a fake home: the handler keys and class entries, the four file
// managers' action files, a second registration that changes nothing, unregistration
// that leaves the home as it was (and the user's own actions alone), and failures.
#include "foundation/rtl/Exceptions.h"
#include "shellext/com/ComServer.h"
#include "shellext/com/ErrorBox.h"
#include "shellext/com/ServerIds.h"
#include "shellext/host/ShellHost.h"
#include "shellext/menus/SFShellContextMenuHandler.h"
#include "shellext/menus/SFShellCopyHookHandler.h"
#include "shellext/registration/ActionFiles.h"
#include "shellext/registration/KeyStore.h"
#include "shellext/registration/Places.h"
#include "tests/shellext/ShellTestSupport.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <QProcess>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Both paths are fixed at build time from SF_PROGRAM_DIR. The library path is handed to the server
// in SetUp, while the host path is never handed in: the tests merely expect it in the commands
// that registration writes. The two files therefore have to lie in the same folder.
const QString kLibrary = QStringLiteral(SF_PROGRAM_DIR "/libsteadfile-shell.so");
const QString kHost = QStringLiteral(SF_PROGRAM_DIR "/steadfile-shellhost");

// GoogleTest builds a new fixture object for each test, so the home, the collected messages and
// the helper's output start fresh, while TComServer and the error sink belong to the whole process
// and have to be set and reset around a test.
class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    // This has to come before a registration in the test, since the name given here is the one
    // that ends up under InprocServer32.
    TComServer::Instance().SetServerFileName(kLibrary);
    // The sink keeps a pointer to this fixture and appends to FMessages, so texts pile up over
    // several calls within a test. Tests that count messages or expect none clear the list first.
    SFSetShellErrorSink([this](const QString& AText) { FMessages.append(AText); });
  }
  // The sink is emptied because its lambda would otherwise point at a destroyed fixture, and the
  // server name is emptied because the singleton lives on into the next test.
  void TearDown() override {
    SFSetShellErrorSink({});
    TComServer::Instance().SetServerFileName({});
  }
  QString Config() const { return FUser.Home() + QStringLiteral("/.config"); }
  QString Data() const { return FUser.Home() + QStringLiteral("/.local/share"); }
  // The file is loaded anew on each call and handed back by value, so the result shows the store
  // as it stood at that moment and does not follow later registrations.
  TKeyStore Keys() const {
    TKeyStore keys;
    keys.Load(Config() + QStringLiteral("/Orvane/Steadfile/ShellExtension.keys"));
    return keys;
  }
  // A registration for every user in the system-wide layout, moved into the test's
  // folder (Thunar's file where it is given), or its unregistration.
  void RegisterSystemWide(const QString& AThunarUcaFile, bool ARegister = true) {
    // This folder is separate from SystemUca(), which lies under share/xdg. Clearing the one
    // leaves the other, and a caller decides through AThunarUcaFile which Thunar file takes part.
    const QString root = FUser.Path("share") + QStringLiteral("/system");
    TRegistrationPlaces places;
    places.SystemWide = true;
    places.KeyStoreFile = root + QStringLiteral("/xdg/Orvane/Steadfile/ShellExtension.keys");
    places.DolphinFolder = root + QStringLiteral("/kio/servicemenus");
    places.NemoFolder = root + QStringLiteral("/nemo/actions");
    places.ThunarUcaFile = AThunarUcaFile;
    // The steps of a registration are done by hand here, because the session has to be opened on
    // these places and not on the user's own.
    SFRegisterShellFactories();
    // The session lives until the end of this function. Its lock goes with it, so a registration
    // started after the call does not have to wait for this one.
    TRegistrationSession session(places);
    // UpdateRegistry works on the session's keys and Finish ends the session. Both have to get the
    // same ARegister, or the keys and the action files would be taken in opposite directions.
    TComServer::Instance().UpdateRegistry(session.Keys(), ARegister);
    session.Finish(ARegister);
  }
  QString Uca() const { return Config() + QStringLiteral("/Thunar/uca.xml"); }
  QString SystemUca() const { return FUser.Path("share") + QStringLiteral("/xdg/Thunar/uca.xml"); }
  // A system's file with an action of the administrator's, and a registration for
  // everyone beside it, made afresh.
  void RegisterForEveryoneBesideTheAdministrators();
  QString Messages() const { return FMessages.join(QLatin1Char('\n')); }
  // The console helper, run as the test's user.
  int RunHelper(const QString& ACommand) {
    // The helper is a process of its own, so what it reports goes to FOutput and not to FMessages.
    // The result is its exit code, or -1 when it did not start or did not end within a minute;
    // FOutput then still holds the text of an earlier run.
    QProcess process;
    process.setProcessEnvironment(FUser.Environment());
    // Error output is merged into standard output, so that one readAll gets both and a failed
    // check can print them.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(SF_PROGRAM_DIR "/steadfile-cmd"), {ACommand});
    if (!process.waitForFinished(60000)) {
      // After the kill the process is waited for once more, so that the QProcess is not destroyed
      // while its child still runs.
      process.kill();
      process.waitForFinished(5000);
      return -1;
    }
    FOutput = process.readAll();
    return process.exitCode();
  }
  TShellTestUser FUser;
  // Texts from registrations made inside the test process, in the order they were reported.
  QStringList FMessages;
  QByteArray FOutput;
};

// Two actions of the user's, in Thunar's own layout.
const QByteArray kUsersActions =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<action>\n\t<icon>utilities-terminal</icon>\n"
    "\t<name>Open Terminal Here</name>\n\t<unique-id>1-1</unique-id>\n"
    "\t<command>exo-open --working-directory %f</command>\n\t<patterns>*</patterns>\n\t<directories/>\n"
    "</action>\n<action>\n\t<name>Mine</name>\n\t<unique-id>1-2</unique-id>\n\t<command>echo %F</command>\n"
    "</action>\n</actions>\n";

// The apostrophe in the name is there on purpose: it shows whether a file has been through
// AsThunarSavesIt, which turns it into an entity.
const QByteArray kAdminsActions =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<action>\n\t<name>Admin's</name>\n"
    "\t<unique-id>9-9</unique-id>\n\t<command>true %f</command>\n</action>\n</actions>\n";

void Registration::RegisterForEveryoneBesideTheAdministrators() {
  // The key store and the action files of an earlier call go first, so that the new registration
  // does not find a record of the old one. SystemUca() lies outside this folder and is simply
  // overwritten on the next line.
  QDir(FUser.Path("share") + QStringLiteral("/system")).removeRecursively();
  SFWriteTestFile(SystemUca(), kAdminsActions);
  RegisterSystemWide(SystemUca());
}

// The text is taken by value because replace changes it in place. It has to come with bare LF line
// ends: an existing CR LF would become CR CR LF.
QByteArray WithCrLf(QByteArray AText) {
  return AText.replace("\n", "\r\n");
}

// The parse result converts to true only for a well-formed document, so an end tag put in the
// wrong place by an edit of the text shows up here.
bool IsXml(const QByteArray& AText) {
  pugi::xml_document doc;
  return bool(doc.load_buffer(AText.constData(), size_t(AText.size())));
}

TEST_F(Registration, WritesTheHandlerKeysAndTheClassEntries) {
  // An ASSERT is used because the checks below read what this call wrote and would say nothing
  // useful without it.
  ASSERT_EQ(SFDllRegisterServer(), S_OK);
  const TKeyStore keys = Keys();
  const QString menu = GUIDToString(CLASS_SFShellContextMenuHandler64);
  const QString drop = GUIDToString(CLASS_SFShellCopyHookHandler64);
  // The id is compared with its literal text once. The checks below compare the store with the
  // same constant, so without this line a changed constant would pass unnoticed.
  EXPECT_EQ(menu, QStringLiteral("{FFAE989C-77C6-4520-8963-5CF529035106}"));
  // The handler is expected under files, folders and drives. The empty value name reads the key's
  // own value, which holds the class id.
  for (const char* kind : {"*", "Directory", "Drive"})
    EXPECT_EQ(
        keys.ReadValue(
            QLatin1String(kind) + QStringLiteral("\\shellex\\ContextMenuHandlers\\Orvane Steadfile x64"), {}),
        menu)
        << kind;
  // The drop handler is registered for folders and drives alone; the check after this loop makes
  // sure that plain files did not get one.
  for (const char* kind : {"Directory", "Drive"})
    EXPECT_EQ(
        keys.ReadValue(
            QLatin1String(kind) + QStringLiteral("\\shellex\\DragDropHandlers\\Orvane Steadfile x64"), {}),
        drop)
        << kind;
  EXPECT_FALSE(keys.KeyExists(QStringLiteral("*\\shellex\\DragDropHandlers")));
  // Both class ids have to lead to the same library, since one file serves both handlers.
  for (const QString& clsid : {menu, drop}) {
    EXPECT_EQ(keys.ReadValue(QStringLiteral("CLSID\\") + clsid + QStringLiteral("\\InprocServer32"), {}),
              kLibrary);
    EXPECT_EQ(keys.ReadValue(QStringLiteral("CLSID\\") + clsid + QStringLiteral("\\InprocServer32"),
                             QStringLiteral("ThreadingModel")),
              QStringLiteral("Apartment"));
  }
  // The class's name leads back to its id, so a look-up by name and one by id end at the same
  // entry.
  EXPECT_EQ(keys.ReadValue(QStringLiteral("SteadfileLib64.SFShellContextMenuHandler64\\Clsid"), {}), menu);
  EXPECT_EQ(keys.ReadValue(QStringLiteral("TypeLib\\{18090FFA-29CA-42CE-AD08-DBE490D24A06}\\1.0"), {}),
            QStringLiteral("Steadfile Context Shell Extensions x64"));
}

TEST_F(Registration, WritesTheFourFileManagersActionsCallingTheHost) {
  ASSERT_EQ(SFDllRegisterServer(), S_OK);
  const QByteArray dolphin =
      SFReadTestFile(Data() + QStringLiteral("/kio/servicemenus/steadfile-shell.desktop"));
  // The order counts here as well: copy stands before move in the list.
  EXPECT_TRUE(dolphin.contains("Actions=SteadfileDoCopyWithBrowse;SteadfileDoMoveWithBrowse;"));
  // The double dash ends the options, so a selected name that begins with a dash is still taken as
  // a file. The host's path is expected bare, the form SFDesktopExecArgument gives a path without
  // blanks or special characters.
  EXPECT_TRUE(dolphin.contains("Exec=" + QFile::encodeName(kHost) +
                               " --menu=context --verb=SteadfileDoMoveWithBrowse -- %F\n"));
  // The execute bit is part of what registration has to write: KDE refuses to run a service menu
  // from a user's own folder without it.
  EXPECT_TRUE(QFileInfo(Data() + QStringLiteral("/kio/servicemenus/steadfile-shell.desktop")).isExecutable());
  const QString script = Data() + QStringLiteral("/nautilus/scripts/Copy with Steadfile");
  // Nautilus lists a script in its menu only when it is executable.
  EXPECT_TRUE(QFileInfo(script).isExecutable());
  // The fixed arguments stand in single quotes, and the selection is passed on as "$@", which
  // keeps a path with blanks as one argument.
  EXPECT_TRUE(SFReadTestFile(script).contains("--verb=SteadfileDoCopyWithBrowse' '--' \"$@\""));
  const QByteArray nemo = SFReadTestFile(
      Data() + QStringLiteral("/nemo/actions/steadfile-steadfiledomovewithbrowse.nemo_action"));
  EXPECT_TRUE(nemo.startsWith("[Nemo Action]\nName=Move with Steadfile\n"));
  // With this value Nemo shows the action for one selected item or several, and hides it when
  // nothing is selected.
  EXPECT_TRUE(nemo.contains("Selection=notnone\n"));
  const QByteArray thunar = SFReadTestFile(Config() + QStringLiteral("/Thunar/uca.xml"));
  // The id is the prefix "steadfile-" and the verb in lower case: SteadfileDoCopyWithBrowse gives
  // steadfile-steadfiledocopywithbrowse. The Nemo file names are made the same way, so a renamed
  // verb changes both.
  EXPECT_TRUE(thunar.contains("<unique-id>steadfile-steadfiledocopywithbrowse</unique-id>"));
  EXPECT_TRUE(thunar.contains("<unique-id>steadfile-steadfiledomovewithbrowse</unique-id>"));
}

TEST_F(Registration, TwiceGivesTheSameFilesAndUnregisteringLeavesTheHomeAsItWas) {
  // The user's own Thunar action and an unrelated folder are there before.
  SFWriteTestFile(Config() + QStringLiteral("/Thunar/uca.xml"),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<action><name>Mine</name>"
                  "<unique-id>1-1</unique-id><command>echo %f</command></action>\n</actions>\n");
  // This folder is empty and was there before, so unregistering has to take its own files out and
  // still leave the folder. A clean-up that removed empty folders without asking who made them
  // would show in the snapshot.
  QDir().mkpath(Data() + QStringLiteral("/nemo/actions"));
  // A snapshot maps paths below the given folder to a description that begins with the mode, so it
  // tells of added and removed entries and of changed rights too.
  const auto before = SFSnapshot(FUser.Home());
  ASSERT_EQ(SFDllRegisterServer(), S_OK);
  const auto once = SFSnapshot(FUser.Home());
  ASSERT_EQ(SFDllRegisterServer(), S_OK);
  // Equal snapshots mean that the second run added no second pair of actions and left the rights
  // as they were.
  EXPECT_EQ(SFSnapshot(FUser.Home()), once);
  EXPECT_TRUE(SFReadTestFile(Config() + QStringLiteral("/Thunar/uca.xml")).contains("<name>Mine</name>"));
  ASSERT_EQ(SFDllUnregisterServer(), S_OK);
  const auto after = SFSnapshot(FUser.Home());
  // Thunar's file is rewritten without our actions; everything else is as it was.
  auto withoutThunar = [](QMap<QString, QString> AMap) {
    // Snapshot paths begin with a slash and are relative to the home, hence the form of this key.
    AMap.remove(QStringLiteral("/.config/Thunar/uca.xml"));
    return AMap;
  };
  EXPECT_EQ(withoutThunar(after), withoutThunar(before));
  const QByteArray thunar = SFReadTestFile(Config() + QStringLiteral("/Thunar/uca.xml"));
  EXPECT_TRUE(thunar.contains("<unique-id>1-1</unique-id>"));
  // The word is searched in lower case, which covers the ids as well as the host's path in the
  // commands.
  EXPECT_FALSE(thunar.contains("steadfile"));
  EXPECT_EQ(SFDllUnregisterServer(), S_OK) << "unregistering again is silent";
  EXPECT_EQ(withoutThunar(SFSnapshot(FUser.Home())), withoutThunar(before));
}

// Two things are checked together: where the contents of a new per-user file come from, and that a
// file which registration made is deleted again and not just emptied.
TEST_F(Registration, ANewThunarFileStartsFromTheSystemsActionsAndGoesAgain) {
  SFWriteTestFile(
      FUser.Path("share") + QStringLiteral("/xdg/Thunar/uca.xml"),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions><action><name>Open Terminal Here</name>"
      "<unique-id>1-2</unique-id></action></actions>\n");
  // There is no per-user uca.xml at this point. The equal snapshot at the end therefore demands
  // that the file is gone, along with the folders made for it.
  const auto before = SFSnapshot(FUser.Home());
  ASSERT_EQ(SFDllRegisterServer(), S_OK);
  const QByteArray thunar = SFReadTestFile(Config() + QStringLiteral("/Thunar/uca.xml"));
  EXPECT_TRUE(thunar.contains("Open Terminal Here"))
      << "Thunar reads the system's actions only without a file";
  EXPECT_TRUE(thunar.contains("steadfile-steadfiledocopywithbrowse"));
  ASSERT_EQ(SFDllUnregisterServer(), S_OK);
  EXPECT_EQ(SFSnapshot(FUser.Home()), before);
}

// Thunar files that cannot be read, and the words that say why.
struct TUnreadable {
  const char* What;
  // Puts the unreadable thing at the given path. The path has to be free when it is called, which
  // is why the tests remove the folder around it before each case.
  std::function<void(const QString&)> Make;
  // A piece of the expected message, not the whole: the tests look for it with contains.
  const char* Why;
};

std::vector<TUnreadable> UnreadableThunarFiles() {
  // The lambdas below that need this helper copy it, because they are kept in the returned vector
  // and run after this function has ended.
  const auto folderOf = [](const QString& APath) { QDir().mkpath(QFileInfo(APath).path()); };
  return {
      {"not XML",
       [](const QString& APath) { SFWriteTestFile(APath, "<actions>\n<action><name>half\n</actions>\n"); },
       "cannot be read as XML"},
      {"a folder", [](const QString& APath) { QDir().mkpath(APath); }, "Cannot open"},
      {"a pipe",
       [folderOf](const QString& APath) {
         // mkfifo does not make missing folders, so the parent comes first. An ordinary open for
         // reading would block on this pipe until somebody writes to it, so the case also shows
         // that registration does not hang on it.
         folderOf(APath);
         ::mkfifo(QFile::encodeName(APath).constData(), 0644);
       },
       "Cannot open"},
      {"a link to a device",
       [folderOf](const QString& APath) {
         // The link leads to a device that gives zeros without end. Reading it to its end would
         // not finish, so it has to be turned down before its contents are read.
         folderOf(APath);
         ::symlink("/dev/zero", QFile::encodeName(APath).constData());
       },
       "Cannot open"},
  };
}

TEST_F(Registration, AThunarFileItCannotReadKeepsNoOtherFileManagerFromItsMenusAndIsLeftAloneOnTheWayOut) {
  // The user's own uca.xml cannot be read when registering: it is left as it is and said
  // so, the other file managers get their menus, and the whole is reported as failed.
  // Nothing of ours went into it, so unregistering leaves it alone however it reads by
  // then, takes the rest away and ends well.
  for (const TUnreadable& c : UnreadableThunarFiles()) {
    SCOPED_TRACE(c.What);
    FMessages.clear();
    // Takes away the previous case's Thunar file, pipe or link, and any key store beside it, so
    // that each case starts without a record.
    QDir(Config()).removeRecursively();
    c.Make(Uca());
    // Taken after the unreadable file was made, so that it is part of what has to come back.
    const auto before = SFSnapshot(FUser.Home());
    // The result is a failure although three file managers got their files. This differs from a
    // failure of the key store, where nothing at all is kept.
    EXPECT_EQ(SFDllRegisterServer(), E_FAIL);
    EXPECT_TRUE(QFile::exists(Data() + QStringLiteral("/kio/servicemenus/steadfile-shell.desktop")));
    EXPECT_TRUE(QFile::exists(Data() + QStringLiteral("/nautilus/scripts/Copy with Steadfile")));
    EXPECT_TRUE(QFile::exists(
        Data() + QStringLiteral("/nemo/actions/steadfile-steadfiledocopywithbrowse.nemo_action")));
    EXPECT_TRUE(
        Messages().contains(QStringLiteral("Registration failed in part: Thunar's actions were not added: ")))
        << Messages().toStdString();
    EXPECT_TRUE(Messages().contains(QLatin1String(c.Why))) << Messages().toStdString();

    // Cleared so that the check for silence below sees the unregistration's texts alone.
    FMessages.clear();
    EXPECT_EQ(SFDllUnregisterServer(), S_OK) << Messages().toStdString();
    EXPECT_TRUE(FMessages.isEmpty()) << Messages().toStdString();
    EXPECT_EQ(SFSnapshot(FUser.Home()), before) << "no key store, no action file, Thunar's file as it was";
    // Nothing on record any more: unregistering again is as silent.
    EXPECT_EQ(SFDllUnregisterServer(), S_OK) << Messages().toStdString();
    EXPECT_TRUE(FMessages.isEmpty()) << Messages().toStdString();
    EXPECT_EQ(SFSnapshot(FUser.Home()), before);
  }

  // Mended before the next registration, the file gets our actions, and they go again.
  QDir(Config()).removeRecursively();
  // The two elements are left open, so the parser turns the text down. The registration that
  // follows still writes its key store, and the next one has to cope with that half-done state.
  SFWriteTestFile(Uca(), "<actions><action>", 0600);
  EXPECT_EQ(SFDllRegisterServer(), E_FAIL);
  SFWriteTestFile(Uca(), kUsersActions, 0600);
  ASSERT_EQ(SFDllRegisterServer(), S_OK) << Messages().toStdString();
  // Two ids, one for copy and one for move. A higher count would mean that a later registration
  // had added a second pair.
  EXPECT_EQ(SFReadTestFile(Uca()).count("<unique-id>steadfile-"), 2);
  ASSERT_EQ(SFDllUnregisterServer(), S_OK) << Messages().toStdString();
  // The comparison is byte for byte: a file with the same actions in another layout would not
  // pass.
  EXPECT_EQ(SFReadTestFile(Uca()), kUsersActions);

  // Broken only after a registration put our actions in: they may still be there, so the
  // unregistration says so and keeps what it needs to finish once the file is mended.
  ASSERT_EQ(SFDllRegisterServer(), S_OK);
  // These bytes are kept to mend the file with later; they hold the user's actions and ours.
  const QByteArray registered = SFReadTestFile(Uca());
  SFWriteTestFile(Uca(), "<actions><action>", 0600);
  // This failed run must not wipe the record that our actions went into the file earlier. If it
  // did, the unregistration after it would take the broken file for one that was never touched and
  // end with S_OK.
  EXPECT_EQ(SFDllRegisterServer(), E_FAIL);
  FMessages.clear();
  EXPECT_EQ(SFDllUnregisterServer(), E_FAIL);
  EXPECT_TRUE(Messages().contains(
      QStringLiteral("Unregistration failed in part: Thunar's actions were not taken out")))
      << Messages().toStdString();
  // With the file readable again, the same call that just failed can finish, so the failed attempt
  // must have kept its record.
  SFWriteTestFile(Uca(), registered, 0600);
  FMessages.clear();
  EXPECT_EQ(SFDllUnregisterServer(), S_OK) << Messages().toStdString();
  EXPECT_EQ(SFReadTestFile(Uca()), kUsersActions);
  // Once the actions are out, nothing is left to remember and the key store itself goes.
  EXPECT_FALSE(QFile::exists(Config() + QStringLiteral("/Orvane/Steadfile/ShellExtension.keys")));

  // The record lost and the file broken with our actions in it: the file itself says they
  // may still be there.
  ASSERT_EQ(SFDllRegisterServer(), S_OK);
  ASSERT_TRUE(QFile::remove(Config() + QStringLiteral("/Orvane/Steadfile/ShellExtension.keys")));
  // The added start tag is never closed, so the file no longer parses, yet the text with our ids
  // is still in it. That text is the one sign left that the actions may be there, since the record
  // was removed above.
  const QByteArray broken = SFReadTestFile(Uca()) + "<action>";
  SFWriteTestFile(Uca(), broken, 0600);
  FMessages.clear();
  EXPECT_EQ(SFDllUnregisterServer(), E_FAIL);
  EXPECT_TRUE(Messages().contains(
      QStringLiteral("Unregistration failed in part: Thunar's actions were not taken out")))
      << Messages().toStdString();
  // A file that cannot be parsed is not edited, not even to take out text that looks like ours.
  EXPECT_EQ(SFReadTestFile(Uca()), broken);
}

TEST_F(Registration, AFailureTakesBackEverythingAndSaysWhichFileAndWhy) {
  // The user has Thunar actions of their own; the key store cannot be written, which is
  // found out only at the end.
  const QByteArray mine =
      "<?xml version=\"1.0\"?>\n<actions>\n<action><name>Mine</name></action>\n</actions>\n";
  SFWriteTestFile(Config() + QStringLiteral("/Thunar/uca.xml"), mine, 0600);
  // An ordinary file now sits where the key store's folder has to be made, so creating the folder
  // fails.
  SFWriteTestFile(Config() + QStringLiteral("/Orvane"), "not a folder");
  const auto before = SFSnapshot(FUser.Home());
  EXPECT_EQ(SFDllRegisterServer(), E_FAIL);
  // The action files and the edit of uca.xml have to be undone as well, since the failure comes
  // after them.
  EXPECT_EQ(SFSnapshot(FUser.Home()), before) << "nothing is left behind";
  // One failure gives one text; the undoing adds no message of its own.
  ASSERT_EQ(FMessages.size(), 1);
  EXPECT_TRUE(FMessages[0].startsWith(QStringLiteral("Registration failed: Cannot create the folder \"") +
                                      Config() + QStringLiteral("/Orvane\": ")))
      << FMessages[0].toStdString();

  // Unregistration names itself when it fails.
  QFile::remove(Config() + QStringLiteral("/Orvane"));
  // The text has no section header, so loading the key store fails before anything can be
  // unregistered.
  SFWriteTestFile(Config() + QStringLiteral("/Orvane/Steadfile/ShellExtension.keys"), "no section\n");
  FMessages.clear();
  EXPECT_EQ(SFDllUnregisterServer(), E_FAIL);
  ASSERT_EQ(FMessages.size(), 1);
  EXPECT_TRUE(FMessages[0].startsWith(QStringLiteral("Unregistration failed: Key store \"")))
      << FMessages[0].toStdString();
}

TEST_F(Registration, LeavesTheUsersOwnFilesAtItsPlacesAlone) {
  // The user's own script of the same name, and a Nemo action of theirs.
  const QString script = Data() + QStringLiteral("/nautilus/scripts/Copy with Steadfile");
  const QByteArray rsync = "#!/bin/sh\nrsync -a \"$@\" /backup/\n";
  // Mode 0700 is chosen because the execute bit for others is off. It lets a later check see
  // whether registration changed the rights even though it kept the contents.
  SFWriteTestFile(script, rsync, 0700);
  const QString nemo =
      Data() + QStringLiteral("/nemo/actions/steadfile-steadfiledomovewithbrowse.nemo_action");
  SFWriteTestFile(nemo, "[Nemo Action]\nName=My own move\n", 0644);
  // A file of the user's in the way is not a failure: the call succeeds, reports the file and goes
  // on with the rest.
  ASSERT_EQ(SFDllRegisterServer(), S_OK);
  EXPECT_EQ(SFReadTestFile(script), rsync);
  // The mask leaves just the execute bit for others, and an empty set means that it is still off.
  EXPECT_EQ(QFileInfo(script).permissions() & QFile::ExeOther, QFile::Permissions());
  EXPECT_TRUE(
      FMessages.contains(QStringLiteral("\"%1\" was not written by Steadfile and is left alone").arg(script)))
      << FMessages.join(QLatin1Char('\n')).toStdString();
  // The other file managers got their actions.
  EXPECT_TRUE(QFile::exists(Data() + QStringLiteral("/nautilus/scripts/Move with Steadfile")));
  EXPECT_TRUE(QFile::exists(Data() + QStringLiteral("/kio/servicemenus/steadfile-shell.desktop")));
  EXPECT_TRUE(
      SFReadTestFile(Data() + QStringLiteral("/nemo/actions/steadfile-steadfiledocopywithbrowse.nemo_action"))
          .contains("%F\n"));
  ASSERT_EQ(SFDllUnregisterServer(), S_OK);
  EXPECT_EQ(SFReadTestFile(script), rsync);
  // The file carries exactly the name registration would use, so ownership is judged by contents
  // and not by name.
  EXPECT_EQ(SFReadTestFile(nemo), QByteArray("[Nemo Action]\nName=My own move\n"));
  EXPECT_FALSE(QFile::exists(Data() + QStringLiteral("/nautilus/scripts/Move with Steadfile")));

  // Our file that the user changed since is theirs now.
  ASSERT_EQ(SFDllRegisterServer(), S_OK);
  const QString dolphin = Data() + QStringLiteral("/kio/servicemenus/steadfile-shell.desktop");
  // One added line is enough for the file to count as the user's from then on. Unregistering
  // succeeds and leaves it, our lines included.
  SFWriteTestFile(dolphin, SFReadTestFile(dolphin) + "# mine\n", 0755);
  ASSERT_EQ(SFDllUnregisterServer(), S_OK);
  EXPECT_TRUE(SFReadTestFile(dolphin).endsWith("# mine\n"));
}

TEST_F(Registration, EditsALinkedThunarFileInPlaceKeepingItsModeAndLayout) {
  // A dotfiles set-up: uca.xml is a link to a 0600 file written by Thunar's own hand.
  const QString real = FUser.Home() + QStringLiteral("/dotfiles/uca.xml");
  // The empty submenu pair and the tabs are there to catch a rewrite through an XML writer, which
  // would fold the pair into a single tag and lay the file out anew. The edit has to be made in
  // the text itself.
  const QByteArray thunars =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<action>\n\t<icon>utilities-terminal</icon>\n"
      "\t<name>Open Terminal Here</name>\n\t<submenu></submenu>\n\t<unique-id>1-1</unique-id>\n"
      "\t<command>exo-open --working-directory %f</command>\n\t<description>&amp; more</description>\n"
      "\t<patterns>*</patterns>\n\t<startup-notify/>\n\t<directories/>\n</action>\n</actions>\n";
  SFWriteTestFile(real, thunars, 0600);
  const QString link = Config() + QStringLiteral("/Thunar/uca.xml");
  QDir().mkpath(QFileInfo(link).path());
  // The target is relative to the link's own folder: from .config/Thunar two steps up is the home,
  // and from there dotfiles/uca.xml. Writing a new file over the link's name would replace the
  // link and leave the real file stale.
  ASSERT_EQ(::symlink("../../dotfiles/uca.xml", QFile::encodeName(link).constData()), 0);

  ASSERT_EQ(SFDllRegisterServer(), S_OK);
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  // Qt gives the owner's rights twice when the owner is the current user, as Owner and as User, so
  // 0600 shows as four flags.
  EXPECT_EQ(QFileInfo(real).permissions(),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
  const QByteArray registered = SFReadTestFile(real);
  // The 11 bytes cut off are the root's end tag, 10 characters, and its line end. What stands
  // before them has to be an unchanged beginning of the new file, with our actions added after it.
  EXPECT_TRUE(registered.startsWith(thunars.left(thunars.size() - 11))) << "the user's part keeps its bytes";
  EXPECT_TRUE(registered.contains("<unique-id>steadfile-steadfiledocopywithbrowse</unique-id>"));
  EXPECT_TRUE(registered.endsWith("</action>\n</actions>\n"));
  ASSERT_EQ(SFDllRegisterServer(), S_OK);
  // The second registration goes through the link again and has to find its own actions in the
  // real file.
  EXPECT_EQ(SFReadTestFile(real), registered);

  ASSERT_EQ(SFDllUnregisterServer(), S_OK);
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_EQ(SFReadTestFile(real), thunars);
  EXPECT_EQ(QFileInfo(real).permissions(),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
}

TEST_F(Registration, RootDoesNotWriteIntoAnotherUsersHome) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can be in another user's home";
  // The home now belongs to user id 12345 while the test runs as root, as when root registers with
  // another user's HOME still set.
  ASSERT_EQ(::chown(QFile::encodeName(FUser.Home()).constData(), 12345, 12345), 0);
  const auto before = SFSnapshot(FUser.Home());
  EXPECT_EQ(SFDllRegisterServer(), E_FAIL);
  // The owner is checked before the first write, so not even a folder owned by root is left in
  // that home.
  EXPECT_EQ(SFSnapshot(FUser.Home()), before);
  ASSERT_EQ(FMessages.size(), 1);
  EXPECT_TRUE(FMessages[0].contains(QStringLiteral("\"%1\" belongs to another user").arg(FUser.Home())))
      << FMessages[0].toStdString();
  ::chown(QFile::encodeName(FUser.Home()).constData(), 0, 0);
}

TEST_F(Registration, ForEveryUserFoldersAndFilesAreReadableWhateverTheUmask) {
  const QString root = FUser.Path("share") + QStringLiteral("/system");
  // Under this mask a new folder would get 0700 and a new file 0600, which other users could not
  // read. The old mask is put back before the checks, because it belongs to the whole process.
  const mode_t old = ::umask(077);
  RegisterSystemWide(root + QStringLiteral("/xdg/Thunar/uca.xml"));
  ::umask(old);
  const auto modes = SFSnapshot(root);
  // Without this check an empty folder would pass, since the loop below would have nothing to look
  // at.
  ASSERT_FALSE(modes.isEmpty());
  for (auto it = modes.cbegin(); it != modes.cend(); ++it) {
    // The first word of a snapshot value is the mode in octal with the file type in front: 40755
    // is a folder with 0755, 100644 an ordinary file with 0644.
    const QString mode = it.value().section(QLatin1Char(' '), 0, 0);
    // The service menu is the one file here that has to be executable; key store, Nemo actions and
    // uca.xml are expected with 0644.
    const bool executable = it.key().endsWith(QStringLiteral(".desktop"));
    EXPECT_TRUE(mode == QStringLiteral("40755") ||
                mode == (executable ? QStringLiteral("100755") : QStringLiteral("100644")))
        << it.key().toStdString() << " " << mode.toStdString();
  }
}

// Thunar's own save escapes ' as &apos; in every text (g_markup_printf_escaped).
QByteArray AsThunarSavesIt(QByteArray AText) {
  // Text without a bare apostrophe comes back unchanged, so applying it twice gives the same as
  // once. A quoted path '/a/host' becomes &apos;/a/host&apos;, which reads the same to an XML
  // parser but differs byte for byte.
  return AText.replace("'", "&apos;");
}

TEST_F(Registration, AUserRegistersBesideASystemWideRegistrationAndGoesAgain) {
  // Root registered for everyone; the user's new uca.xml starts as a copy of that file.
  // The system's host is the same install, or another one.
  const QString systemUca = FUser.Path("share") + QStringLiteral("/xdg/Thunar/uca.xml");
  SFWriteTestFile(systemUca,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<action>\n\t<name>Open Terminal "
                  "Here</name>\n\t<unique-id>1-2</unique-id>\n\t<command>exo-open %f</command>\n</action>\n"
                  "</actions>\n");
  RegisterSystemWide(systemUca);
  const QByteArray systemWide = SFReadTestFile(systemUca);
  ASSERT_EQ(systemWide.count("<unique-id>steadfile-"), 2);
  // This stands for a system-wide registration from another install: the ids are the same and only
  // the host's path in the commands differs.
  const QByteArray otherHost =
      QByteArray(systemWide).replace(QFile::encodeName(kHost), "/opt/other/steadfile-shellhost");
  // The three seeds are the same host, another host, and another host in Thunar's spelling. Our
  // actions have to be recognised in each of them when the copy is made.
  for (const QByteArray& seed : {systemWide, otherHost, AsThunarSavesIt(otherHost)}) {
    SFWriteTestFile(systemUca, seed);
    FMessages.clear();
    const auto before = SFSnapshot(FUser.Home());
    ASSERT_EQ(SFDllRegisterServer(), S_OK) << FMessages.join(QLatin1Char('\n')).toStdString();
    const QByteArray mine = SFReadTestFile(Config() + QStringLiteral("/Thunar/uca.xml"));
    // The copy already brings an action with this id. Adding ours without taking that one out
    // would give two, so the count tells replacing from adding.
    EXPECT_EQ(mine.count("<unique-id>steadfile-steadfiledocopywithbrowse</unique-id>"), 1)
        << mine.toStdString();
    EXPECT_EQ(mine.count("<unique-id>steadfile-steadfiledomovewithbrowse</unique-id>"), 1);
    // The apostrophes are looked for unescaped, because this command was written by registration
    // and has not been through Thunar.
    EXPECT_TRUE(mine.contains(SFShellQuote(kHost).toUtf8())) << "the user's own install is the one run";
    EXPECT_TRUE(mine.contains("Open Terminal Here"));
    EXPECT_TRUE(QFile::exists(Data() + QStringLiteral("/kio/servicemenus/steadfile-shell.desktop")));
    ASSERT_EQ(SFDllUnregisterServer(), S_OK);
    EXPECT_EQ(SFSnapshot(FUser.Home()), before);
    // A user's registration reads the system's file but must not write to it.
    EXPECT_EQ(SFReadTestFile(systemUca), seed);
  }

  // A per-user copy made before (Thunar's editor saves the system's actions with the
  // user's): registering puts one pair in, and unregistering gives the copy back.
  SFWriteTestFile(systemUca, otherHost);
  const QByteArray copy = AsThunarSavesIt(otherHost);
  // This time the per-user file exists before registering, so unregistering has to restore it and
  // may not delete it.
  SFWriteTestFile(Config() + QStringLiteral("/Thunar/uca.xml"), copy, 0600);
  ASSERT_EQ(SFDllRegisterServer(), S_OK);
  EXPECT_EQ(SFReadTestFile(Config() + QStringLiteral("/Thunar/uca.xml")).count("<unique-id>steadfile-"), 2);
  ASSERT_EQ(SFDllUnregisterServer(), S_OK);
  // The actions of the other install were replaced while ours were in, and they come back in the
  // very spelling they had, entities included.
  EXPECT_EQ(SFReadTestFile(Config() + QStringLiteral("/Thunar/uca.xml")), copy);
}

TEST_F(Registration, UnregisteringTakesExactlyOurActionsFromAFileThunarSaved) {
  const QString uca = Config() + QStringLiteral("/Thunar/uca.xml");
  // The user's own command already holds &apos; entities. They have to survive as they are, so
  // unescaping and escaping the whole file would not do.
  const QByteArray thunars =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<action>\n\t<icon>utilities-terminal</icon>\n"
      "\t<name>Open Terminal Here</name>\n\t<submenu></submenu>\n\t<unique-id>1-1</unique-id>\n"
      "\t<command>exo-open --working-directory &apos;%f&apos;</command>\n\t<description></description>\n"
      "\t<patterns>*</patterns>\n\t<directories/>\n</action>\n</actions>\n";
  SFWriteTestFile(uca, thunars, 0600);
  const auto before = SFSnapshot(FUser.Home());

  // As the user left it; then after Thunar has saved it again.
  for (bool resaved : {false, true}) {
    FMessages.clear();
    ASSERT_EQ(SFDllRegisterServer(), S_OK);
    // Now our actions too are spelled differently from what registration wrote, and a plain search
    // for the written bytes would not find them.
    if (resaved) SFWriteTestFile(uca, AsThunarSavesIt(SFReadTestFile(uca)), 0600);
    ASSERT_EQ(SFDllRegisterServer(), S_OK) << "a second registration finds its actions in Thunar's spelling";
    EXPECT_EQ(SFReadTestFile(uca).count("<unique-id>steadfile-"), 2);
    ASSERT_EQ(SFDllUnregisterServer(), S_OK);
    EXPECT_EQ(SFSnapshot(FUser.Home()), before) << resaved;
    // Thunar's spelling alone must not make our actions look changed by the user, which would be
    // reported.
    EXPECT_TRUE(FMessages.isEmpty()) << FMessages.join(QLatin1Char('\n')).toStdString();
  }

  // An action of the user's with one of our ids that runs something else is theirs.
  const QByteArray theirs = QByteArray(thunars).replace(
      "<unique-id>1-1</unique-id>", "<unique-id>steadfile-steadfiledocopywithbrowse</unique-id>");
  SFWriteTestFile(uca, theirs, 0600);
  FMessages.clear();
  ASSERT_EQ(SFDllRegisterServer(), S_OK);
  // Neither action is added, not even the one for move whose id is free: a clash on one id leaves
  // the whole file alone.
  EXPECT_EQ(SFReadTestFile(uca), theirs);
  ASSERT_FALSE(FMessages.isEmpty());
  EXPECT_TRUE(FMessages.join(QLatin1Char('\n'))
                  .contains(QStringLiteral("\"%1\" holds an action with Steadfile's id").arg(uca)))
      << FMessages.join(QLatin1Char('\n')).toStdString();
  ASSERT_EQ(SFDllUnregisterServer(), S_OK);
  EXPECT_EQ(SFReadTestFile(uca), theirs);
}

TEST_F(Registration, UnregisteringGivesBackEachLayoutOfThunarsFileAsItWas) {
  // Used to count our copy action and to find its place in the text, so that an edit can be made
  // inside it.
  const QByteArray copyId = "<unique-id>steadfile-steadfiledocopywithbrowse</unique-id>";
  const QByteArray later =
      "<action><name>Later</name><unique-id>2-2</unique-id><command>x %f</command></action>\n";
  // An empty Meanwhile leaves the file as registered. An empty After stands for Before, so no case
  // can expect an empty file.
  struct TCase {
    const char* What;
    QByteArray Before;
    // What the user or another tool did to the file while it held our actions.
    std::function<QByteArray(QByteArray)> Meanwhile;
    // The file after unregistering, when it is not Before.
    QByteArray After;
  } cases[] = {
      {"an empty root", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions/>\n", {}, {}},
      {"an empty root with a blank, no line end", "<actions />", {}, {}},
      {"an empty root with CR LF", "<?xml version=\"1.0\"?>\r\n<actions/>\r\n", {}, {}},
      {"CR LF line ends", WithCrLf(kUsersActions), {}, {}},
      {"one line",
       "<actions><action><name>M</name><unique-id>1-1</unique-id><command>e</command></action></actions>",
       {},
       {}},
      {"made CR LF while registered", kUsersActions, WithCrLf, WithCrLf(kUsersActions)},
      {"our last action closed right before the root's end tag",
       kUsersActions,
       [](QByteArray AText) { return AText.replace("</action>\n</actions>", "</action></actions>"); },
       {}},
      {"end tags with a blank, and an action of the user's after ours", kUsersActions,
       [&](QByteArray AText) {
         // The order of the two replacements matters: the user's action goes in after the blanks,
         // so its own end tag keeps the usual spelling. It also stands after ours, which means
         // ours can no longer be found by their place at the end of the root.
         return AText.replace("</action>", "</action >").replace("</actions>", later + "</actions>");
       },
       QByteArray(kUsersActions)
           .replace("</action>", "</action >")
           .replace("</actions>", later + "</actions>")},
      {"a comment holding an end tag in our action",
       kUsersActions,
       [&](QByteArray AText) {
         // The search finds our id first and then the next end tag after it, and puts the comment
         // just before that tag. Looking for the first end tag as plain text would now stop inside
         // the comment and cut our action short.
         return AText.insert(AText.indexOf("</action>", AText.indexOf(copyId)), "<!-- was: </action> -->\n");
       },
       {}},
      {"a comment after the root holding its end tag", kUsersActions + "<!-- old: </actions> -->\n", {}, {}},
      {"a comment after the root that starts with its end tag",
       kUsersActions + "<!--</actions>-->\n",
       {},
       {}},
      {"our last action closed right before the root's end tag, and a comment starting with it after",
       kUsersActions,
       [](QByteArray AText) {
         // The file then holds the root's end tag twice, the second time in a comment. The real
         // tag has to be chosen, and the line break lost before it comes back when our actions go.
         return AText.replace("</action>\n</actions>", "</action></actions>") + "<!--</actions>-->";
       },
       kUsersActions + "<!--</actions>-->"},
      {"another encoding declared, names before ours in UTF-8",
       QByteArray(kUsersActions)
           .replace("encoding=\"UTF-8\"", "encoding=\"ISO-8859-1\"")
           .replace("<name>Mine</name>", "<name>Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC</name>"),
       {},
       {}},
      {"an indented end tag of the root",
       QByteArray(kUsersActions).replace("</actions>", "\t  </actions>"),
       {},
       {}},
      {"only blank lines in the root", "<actions>\n   \n\t</actions>", {}, {}},
      {"an empty root over two lines", "<actions\n/>\n", {}, {}},
      {"an empty root over two lines with CR LF", "<?xml version=\"1.0\"?>\r\n<actions\r\n/>\r\n", {}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    FMessages.clear();
    SFWriteTestFile(Uca(), c.Before, 0600);
    ASSERT_EQ(SFDllRegisterServer(), S_OK) << Messages().toStdString();
    QByteArray registered = SFReadTestFile(Uca());
    // The edits are made in the text, so a successful call alone does not show that the result is
    // still XML.
    EXPECT_TRUE(IsXml(registered));
    EXPECT_EQ(registered.count(copyId), 1) << registered.toStdString();
    // If each LF belongs to a CR LF the two counts agree; a single bare LF from our own lines
    // would make the first one larger.
    if (c.Before.contains("\r\n"))
      EXPECT_EQ(registered.count("\n"), registered.count("\r\n")) << "our lines end as the file's do";
    if (c.Meanwhile) SFWriteTestFile(Uca(), c.Meanwhile(registered), 0600);
    // Registering again finds our actions where they are, and changes nothing.
    registered = SFReadTestFile(Uca());
    ASSERT_EQ(SFDllRegisterServer(), S_OK) << Messages().toStdString();
    EXPECT_EQ(SFReadTestFile(Uca()), registered);
    ASSERT_EQ(SFDllUnregisterServer(), S_OK) << Messages().toStdString();
    // Bytes are compared, so a root that was written as one empty tag has to become that again and
    // not an open and close pair.
    EXPECT_EQ(SFReadTestFile(Uca()), c.After.isEmpty() ? c.Before : c.After);
    EXPECT_TRUE(FMessages.isEmpty()) << Messages().toStdString();
  }
}

TEST_F(Registration, ABrokenSystemThunarFileGivesTheUserAnEmptyOneAndTheOtherMenusToo) {
  std::vector<TUnreadable> cases = UnreadableThunarFiles();
  // This file is well-formed, so the parser accepts it and the missing root has to be noticed
  // separately.
  cases.push_back({"another root element",
                   [](const QString& APath) { SFWriteTestFile(APath, "<menu><action/></menu>\n"); },
                   "has no <actions> element"});
  for (const TUnreadable& c : cases) {
    SCOPED_TRACE(c.What);
    FMessages.clear();
    // Clears the path for the next case. A link among these is removed itself, and its target is
    // not followed.
    QDir(FUser.Path("share") + QStringLiteral("/xdg")).removeRecursively();
    c.Make(SystemUca());
    const auto before = SFSnapshot(FUser.Home());
    // The user's registration succeeds here, unlike with an unreadable file of the user's own: the
    // system's file is merely a starting point and can be done without.
    ASSERT_EQ(SFDllRegisterServer(), S_OK) << Messages().toStdString();
    ASSERT_EQ(FMessages.size(), 1);
    EXPECT_TRUE(FMessages[0].startsWith(QStringLiteral("The system's Thunar actions cannot be used (")))
        << Messages().toStdString();
    EXPECT_TRUE(FMessages[0].contains(QLatin1String(c.Why))) << Messages().toStdString();
    // The text names two files: the system's with the reason, then, after a semicolon, the user's.
    // Cutting at the semicolon and quote leaves the first part, so the system's path has to stand
    // there.
    EXPECT_TRUE(FMessages[0]
                    .section(QStringLiteral("; \""), 0, 0)
                    .contains(QStringLiteral("\"%1\"").arg(SystemUca())))
        << "the system's file is the one named: " << Messages().toStdString();
    EXPECT_TRUE(FMessages[0].endsWith(QStringLiteral("\"%1\" starts without them").arg(Uca())))
        << Messages().toStdString();
    const QByteArray mine = SFReadTestFile(Uca());
    // The new file begins with the declaration and goes straight on to our actions, with nothing
    // taken over from the broken one.
    EXPECT_TRUE(mine.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<action>\n"))
        << mine.toStdString();
    EXPECT_EQ(mine.count("<unique-id>steadfile-"), 2);
    EXPECT_TRUE(QFile::exists(Data() + QStringLiteral("/kio/servicemenus/steadfile-shell.desktop")));
    EXPECT_TRUE(QFile::exists(Data() + QStringLiteral("/nautilus/scripts/Move with Steadfile")));
    EXPECT_TRUE(QFile::exists(
        Data() + QStringLiteral("/nemo/actions/steadfile-steadfiledomovewithbrowse.nemo_action")));
    FMessages.clear();
    ASSERT_EQ(SFDllUnregisterServer(), S_OK) << Messages().toStdString();
    EXPECT_EQ(SFSnapshot(FUser.Home()), before);
  }
}

TEST_F(Registration, ASystemThunarFileWithAnotherActionOfOurIdIsNamedAndNoFileIsMade) {
  SFWriteTestFile(
      SystemUca(),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<action>\n\t<name>X</name>\n"
      "\t<unique-id>steadfile-steadfiledocopywithbrowse</unique-id>\n\t<command>rsync %F</command>\n"
      "</action>\n</actions>\n");
  ASSERT_EQ(SFDllRegisterServer(), S_OK) << Messages().toStdString();
  // A copy would hold the administrator's action under our id, so none is made. The user still
  // sees the system's actions, since Thunar reads that file as long as there is no per-user one.
  EXPECT_FALSE(QFileInfo::exists(Uca()));
  ASSERT_EQ(FMessages.size(), 1) << Messages().toStdString();
  // The system's file is named and not the user's, because the clash lies there and the user's
  // file does not exist.
  EXPECT_TRUE(FMessages[0].startsWith(
      QStringLiteral("\"%1\" holds an action with Steadfile's id \"steadfile-steadfiledocopywithbrowse\"")
          .arg(SystemUca())))
      << Messages().toStdString();
}

TEST_F(Registration, AThunarFileRegistrationMadeGoesWhateverTheSystemsFileBecameMeanwhile) {
  // The administrator has an action of their own and registered for everyone; the user
  // registered beside it; then the system's file changed before the user unregistered.
  struct TCase {
    const char* What;
    std::function<void()> Meanwhile;
  } cases[] = {
      {"root unregistered", [&] { RegisterSystemWide(SystemUca(), false); }},
      {"root registered again from another install",
       [&] {
         // The server name decides which host goes into the actions, so this run writes another
         // path than the user's copy holds. It is put back at once, because the user's
         // unregistration runs in the same process.
         TComServer::Instance().SetServerFileName(QStringLiteral("/opt/other/libsteadfile-shell.so"));
         RegisterSystemWide(SystemUca());
         TComServer::Instance().SetServerFileName(kLibrary);
       }},
      {"the administrator added an action",
       [&] {
         SFWriteTestFile(SystemUca(),
                         SFReadTestFile(SystemUca()).replace("</actions>", "<action/>\n</actions>"));
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    FMessages.clear();
    RegisterForEveryoneBesideTheAdministrators();
    // The snapshot covers the home alone; the system's file lies outside it, so the change made by
    // Meanwhile does not disturb the comparison.
    const auto before = SFSnapshot(FUser.Home());
    ASSERT_EQ(SFDllRegisterServer(), S_OK) << Messages().toStdString();
    // Makes sure that the per-user file really started as a copy, or the case would prove nothing.
    EXPECT_TRUE(SFReadTestFile(Uca()).contains("Admin's"));
    c.Meanwhile();
    ASSERT_EQ(SFDllUnregisterServer(), S_OK) << Messages().toStdString();
    // The system's file no longer matches the copy, so comparing the two cannot tell whether the
    // user changed anything. The copy has to be recognised as untouched all the same.
    EXPECT_EQ(SFSnapshot(FUser.Home()), before);
    EXPECT_TRUE(FMessages.isEmpty()) << Messages().toStdString();
  }

  // A file the user changed since stays, with their change, and without the system's
  // old actions that it started with.
  RegisterForEveryoneBesideTheAdministrators();
  ASSERT_EQ(SFDllRegisterServer(), S_OK);
  SFWriteTestFile(
      Uca(), SFReadTestFile(Uca()).replace("</actions>", "<action><name>Theirs</name></action>\n</actions>"));
  RegisterSystemWide(SystemUca(), false);
  ASSERT_EQ(SFDllUnregisterServer(), S_OK) << Messages().toStdString();
  // The administrator's action and the user's stay, and the Steadfile pair is gone because the
  // system no longer has it. The next test shows the opposite outcome while the system-wide
  // registration stands.
  EXPECT_EQ(
      SFReadTestFile(Uca()),
      QByteArray(kAdminsActions).replace("</actions>", "<action><name>Theirs</name></action>\n</actions>"));
}

TEST_F(Registration, AUsersCopyOfTheSystemsFileKeepsTheSystemsActionsWhileTheSystemHasThem) {
  // Root registered for everyone beside an action of the administrator's; the user
  // registered, which made a copy of the system's file; then the user did something to
  // the copy, and unregistered while the registration for everyone stays.
  const QByteArray users = "<action><name>User's</name><unique-id>1-9</unique-id></action>\n</actions>";
  struct TCase {
    const char* What;
    std::function<QByteArray(QByteArray)> Meanwhile;
    // Whether the copy stays, with the user's change and the system's actions.
    bool Stays;
  } cases[] = {
      {"nothing", {}, false},
      {"Thunar saved it again unchanged", [](QByteArray AText) { return AsThunarSavesIt(AText); }, false},
      {"the user added an action",
       [&](QByteArray AText) { return AsThunarSavesIt(AText.replace("</actions>", users)); }, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    FMessages.clear();
    RegisterForEveryoneBesideTheAdministrators();
    const QByteArray systemWide = SFReadTestFile(SystemUca());
    const auto before = SFSnapshot(FUser.Home());
    ASSERT_EQ(SFDllRegisterServer(), S_OK) << Messages().toStdString();
    // An empty Meanwhile means that the copy is left as registration wrote it.
    if (c.Meanwhile) SFWriteTestFile(Uca(), c.Meanwhile(SFReadTestFile(Uca())), 0600);
    ASSERT_EQ(SFDllUnregisterServer(), S_OK) << Messages().toStdString();
    EXPECT_TRUE(FMessages.isEmpty()) << Messages().toStdString();
    EXPECT_EQ(SFReadTestFile(SystemUca()), systemWide);
    // A copy that holds nothing of the user's is deleted, even after Thunar has spelled it anew;
    // the comparison behind this has to look past the entities.
    if (!c.Stays) {
      EXPECT_EQ(SFSnapshot(FUser.Home()), before) << "Thunar reads the system's file again";
      continue;
    }
    const QByteArray mine = SFReadTestFile(Uca());
    // The names are looked for with entities because the whole copy went through AsThunarSavesIt,
    // and unregistering keeps that spelling.
    EXPECT_TRUE(mine.contains("<name>User&apos;s</name>")) << mine.toStdString();
    EXPECT_TRUE(mine.contains("<name>Admin&apos;s</name>")) << mine.toStdString();
    // The user's own pair has gone and the system's pair stands in its place. Zero would hide the
    // system-wide menus from this user, whose own file Thunar reads instead of the system's.
    EXPECT_EQ(mine.count("<unique-id>steadfile-steadfiledocopywithbrowse</unique-id>"), 1)
        << "the system's actions still show for this user: " << mine.toStdString();
    EXPECT_EQ(mine.count("<unique-id>steadfile-steadfiledomovewithbrowse</unique-id>"), 1);
    EXPECT_FALSE(QFile::exists(Config() + QStringLiteral("/Orvane/Steadfile/ShellExtension.keys")));
  }
}

TEST_F(Registration, WaitsForAnotherRegistrationOfTheUserAndGivesUpAtItsBound) {
  // Another registration holds the user's registration lock (two installs at once).
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false, release = false;
  // The session is built inside the thread and ends with it, so the lock stays taken until release
  // is set. It has to hold against a second session in this process and against the helper, which
  // is another process.
  std::thread other([&] {
    TRegistrationSession session(SFRegistrationPlaces());
    // Taken after the session exists, so held becomes true only once the registration lock is
    // really ours.
    std::unique_lock lock(mutex);
    held = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  });
  {
    // Without this wait the late session below could come first and get the lock itself.
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return held; });
  }
  // Has to run before the join, since the thread otherwise waits for release without end.
  auto letGo = [&] {
    std::lock_guard lock(mutex);
    release = true;
    changed.notify_all();
  };

  // A registration that cannot wait longer gives up, says why, and writes nothing.
  const auto before = SFSnapshot(FUser.Home());
  try {
    // The second argument bounds the wait. The constructor is expected to throw when the bound is
    // reached, so reaching the next line is the failure.
    TRegistrationSession late(SFRegistrationPlaces(), 300);
    ADD_FAILURE() << "the session started while another one ran";
  } catch (const Exception& e) {
    EXPECT_TRUE(e.Message().contains(QStringLiteral("Another registration"))) << e.Message().toStdString();
  }
  EXPECT_EQ(SFSnapshot(FUser.Home()), before);

  // The console helper waits for the other one to end, then registers whole.
  QProcess helper;
  helper.setProcessEnvironment(FUser.Environment());
  helper.setProcessChannelMode(QProcess::MergedChannels);
  helper.start(QStringLiteral(SF_PROGRAM_DIR "/steadfile-cmd"), {QStringLiteral("RegSvr")});
  ASSERT_TRUE(helper.waitForStarted(10000));
  // False is the wanted answer: after a second and a half the helper still runs.
  EXPECT_FALSE(helper.waitForFinished(1500)) << "it did not wait: " << helper.readAll().toStdString();
  // No key store yet, so the helper is waiting before its first write and not halfway through.
  EXPECT_FALSE(QFile::exists(Config() + QStringLiteral("/Orvane/Steadfile/ShellExtension.keys")));
  letGo();
  other.join();
  ASSERT_TRUE(helper.waitForFinished(60000));
  EXPECT_EQ(helper.exitCode(), 0) << helper.readAll().toStdString();
  EXPECT_EQ(SFReadTestFile(Uca()).count("<unique-id>steadfile-"), 2);
  EXPECT_TRUE(QFile::exists(Data() + QStringLiteral("/kio/servicemenus/steadfile-shell.desktop")));
}

TEST_F(Registration, TwoHelpersRegisteringAtOnceBothEndWellWithEveryMenuInPlace) {
  SFWriteTestFile(Uca(), kUsersActions, 0600);
  // How the two processes overlap depends on timing, so the race is run several times to meet more
  // than one order.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    QProcess first, second;
    // Both are started before either is waited for; waiting inside this loop would run them one
    // after the other.
    for (QProcess* helper : {&first, &second}) {
      helper->setProcessEnvironment(FUser.Environment());
      helper->setProcessChannelMode(QProcess::MergedChannels);
      helper->start(QStringLiteral(SF_PROGRAM_DIR "/steadfile-cmd"), {QStringLiteral("RegSvr")});
    }
    for (QProcess* helper : {&first, &second}) {
      ASSERT_TRUE(helper->waitForFinished(60000));
      EXPECT_EQ(helper->exitCode(), 0) << helper->readAll().toStdString();
    }
    const QByteArray mine = SFReadTestFile(Uca());
    // Whoever comes second has to find the first one's actions. Two helpers working from the same
    // old file would leave four ids or lose one another's work.
    EXPECT_EQ(mine.count("<unique-id>steadfile-"), 2) << mine.toStdString();
    EXPECT_TRUE(mine.contains("<name>Mine</name>"));
    for (const QString& file :
         {QStringLiteral("/kio/servicemenus/steadfile-shell.desktop"),
          QStringLiteral("/nautilus/scripts/Copy with Steadfile"),
          QStringLiteral("/nautilus/scripts/Move with Steadfile"),
          QStringLiteral("/nemo/actions/steadfile-steadfiledocopywithbrowse.nemo_action"),
          QStringLiteral("/nemo/actions/steadfile-steadfiledomovewithbrowse.nemo_action")})
      EXPECT_TRUE(QFile::exists(Data() + file)) << file.toStdString();
    // One unregistration undoes both registrations, because they share one record and are not
    // counted.
    ASSERT_EQ(RunHelper(QStringLiteral("UnRegSvr")), 0) << FOutput.toStdString();
    // The file is back to its first bytes, which is also what the next round starts from.
    EXPECT_EQ(SFReadTestFile(Uca()), kUsersActions);
  }
}

TEST_F(Registration, TheConsoleHelperEndsAsItBeganWhenRootUnregistersFirstAndTellsOfABrokenSystemFile) {
  SFWriteTestFile(SystemUca(), kUsersActions);
  RegisterSystemWide(SystemUca());
  // Taken after the system-wide registration, which writes outside the home, so it shows the home
  // without a per-user registration.
  const auto before = SFSnapshot(FUser.Home());
  ASSERT_EQ(RunHelper(QStringLiteral("RegSvr")), 0) << FOutput.toStdString();
  const QByteArray mine = SFReadTestFile(Uca());
  EXPECT_TRUE(mine.contains("<name>Mine</name>")) << "the user's file starts from the system's";
  EXPECT_EQ(mine.count("<unique-id>steadfile-"), 2);
  EXPECT_TRUE(mine.contains(SFShellQuote(kHost).toUtf8()));
  // Root goes first here, so the system's file is already without our actions when the user's copy
  // is judged.
  RegisterSystemWide(SystemUca(), false);
  EXPECT_EQ(SFReadTestFile(SystemUca()), kUsersActions);
  ASSERT_EQ(RunHelper(QStringLiteral("UnRegSvr")), 0) << FOutput.toStdString();
  EXPECT_EQ(SFSnapshot(FUser.Home()), before) << "no per-user uca.xml, no folder of ours";

  // A system file that cannot be read is named in the helper's output, and the user's
  // menus come all the same.
  SFWriteTestFile(SystemUca(), "<actions><action></actions>\n");
  // The exit code is 0 in spite of the message: an unusable system file is a notice and not a
  // failure.
  ASSERT_EQ(RunHelper(QStringLiteral("RegSvr")), 0) << FOutput.toStdString();
  EXPECT_TRUE(FOutput.contains("The system's Thunar actions cannot be used (\"" +
                               QFile::encodeName(SystemUca()) + "\" cannot be read as XML"))
      << FOutput.toStdString();
  EXPECT_EQ(SFReadTestFile(Uca()).count("<unique-id>steadfile-"), 2);
  EXPECT_TRUE(QFile::exists(Data() + QStringLiteral("/kio/servicemenus/steadfile-shell.desktop")));
  ASSERT_EQ(RunHelper(QStringLiteral("UnRegSvr")), 0) << FOutput.toStdString();
  // The earlier snapshot still fits, because the first unregistration brought the home back to it.
  EXPECT_EQ(SFSnapshot(FUser.Home()), before);
}

TEST_F(Registration, AnEarlierNemoActionIsOursToReplaceAndToRemove) {
  // What earlier versions wrote: the selection as paths, with or without blanks escaped,
  // or as URIs in double quotes.
  const QString file =
      Data() + QStringLiteral("/nemo/actions/steadfile-steadfiledocopywithbrowse.nemo_action");
  // The command is written with its arguments in single quotes. Its path is this build's host, so
  // the file differs from a current one in how the selection is passed, not in what is run.
  const QByteArray head =
      "[Nemo Action]\nName=Copy with Steadfile\nComment=Copy with Steadfile. Can catch bad "
      "sectors and temporarily unavailable unstable connections.\nExec='" +
      QFile::encodeName(kHost) + "' '--menu=context' '--verb=SteadfileDoCopyWithBrowse' '--' ";
  const QByteArray tail = "\nIcon-Name=steadfile\nSelection=notnone\nExtensions=any;\n";
  // The first form passes paths, the second URIs together with a Quote line. Both have to be known
  // as ours by their text, because no key store exists in the first round.
  for (const QByteArray& earlier : {head + "%F" + tail, head + "%U" + tail + "Quote=double\n"}) {
    SCOPED_TRACE(earlier.toStdString());
    SFWriteTestFile(file, earlier);
    ASSERT_EQ(SFDllRegisterServer(), S_OK);
    EXPECT_TRUE(FMessages.isEmpty()) << Messages().toStdString();
    const QByteArray now = SFReadTestFile(file);
    // Whichever form was there, the file is replaced by the present one: paths, blanks escaped,
    // and no Quote line left over.
    EXPECT_TRUE(now.contains("' '--' %F\n")) << now.toStdString();
    EXPECT_TRUE(now.contains("\nEscapeSpaces=true\n"));
    EXPECT_FALSE(now.contains("Quote="));
    // The old text is put back after registering, so the file no longer matches what this
    // registration wrote. Unregistering has to know the old form too, or it would leave the file
    // as one the user changed.
    SFWriteTestFile(file, earlier);
    ASSERT_EQ(SFDllUnregisterServer(), S_OK);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(FMessages.isEmpty()) << Messages().toStdString();
  }
}

// The same argument is written in two notations. The third row holds the awkward characters, and
// the empty argument has to come out as a pair of quotes, or it would vanish from the command line
// and shift those after it.
TEST(ActionCommandLines, QuoteArgumentsAsEachFormatReadsThem) {
  struct TCase {
    QString Argument;
    QString Desktop;
    QString Shell;
  } cases[] = {
      {QStringLiteral("/usr/bin/steadfile-shellhost"), QStringLiteral("/usr/bin/steadfile-shellhost"),
       QStringLiteral("'/usr/bin/steadfile-shellhost'")},
      {QStringLiteral("/opt/My Apps/host"), QStringLiteral("\"/opt/My Apps/host\""),
       QStringLiteral("'/opt/My Apps/host'")},
      {QStringLiteral("/o/it's/$x\"`\\"), QStringLiteral("\"/o/it's/\\$x\\\"\\`\\\\\""),
       QStringLiteral("'/o/it'\\''s/$x\"`\\'")},
      {QString(), QStringLiteral("\"\""), QStringLiteral("''")},
  };
  for (const TCase& c : cases) {
    // A path without special characters stays bare. Otherwise it goes into double quotes, where
    // dollar sign, double quote, backquote and backslash get a backslash in front; the apostrophe
    // needs none.
    EXPECT_EQ(SFDesktopExecArgument(c.Argument), c.Desktop) << c.Argument.toStdString();
    // Single quotes are put around even a plain path. Inside them the shell takes everything
    // literally except the apostrophe, which closes the quotes, stands escaped and opens them
    // again: it's becomes 'it'\''s'.
    EXPECT_EQ(SFShellQuote(c.Argument), c.Shell) << c.Argument.toStdString();
  }
}

}  // namespace
