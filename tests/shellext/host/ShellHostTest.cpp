// The host program: its arguments, and the whole chain as a file manager runs it:
// registration by the console helper into a fake home, the Nemo and Thunar actions'
// command lines with three selected files (one with a blank, one whose name is not
// UTF-8, one with a tab, a line break and a backslash), the folder picker in the host,
// and the copy and the move in the started program; unregistration leaves the home as
// it was.
#include "app/instance/SingleInstance.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"
#include "shellext/host/ShellHost.h"
#include "tests/shellext/ShellTestSupport.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <QProcess>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Parsing is checked in-process through SFParseShellHostArguments; the other tests run the built
// programs from SF_PROGRAM_DIR as separate processes. Each ShellChain test has its own
// TShellTestUser, so registration, files and settings stay inside that user's folders. Except
// where missing registration is the subject, a test runs RegSvr first and UnRegSvr last. The host
// is started directly or through a script made from a registered action, and Run leaves its text
// in FOutput. Copying goes on in another program after the host has ended, so its results are
// waited for.
const QString kBin = QStringLiteral(SF_PROGRAM_DIR);

TEST(ShellHostArguments, AreReadAsAFileManagerPassesThem) {
  const TShellHostRequest request = SFParseShellHostArguments(
      {"--menu=context", "--verb=SteadfileDoCopyWithBrowse", "--", "/abs/a b", "rel/c\xFF", "--menu=drop"},
      "/cwd");
  // The second --menu=drop stands after -- and is a file name, so it must not switch the menu
  // chosen before it.
  EXPECT_FALSE(request.DropMenu);
  EXPECT_EQ(request.Verb, QStringLiteral("SteadfileDoCopyWithBrowse"));
  EXPECT_FALSE(request.HasFolder);
  EXPECT_EQ(request.Files, (QList<QByteArray>{"/abs/a b", "/cwd/rel/c\xFF", "/cwd/--menu=drop"}))
      << "names after -- are files, relative ones from the current folder";
  // The folder is made absolute in the same way as the files: t with the current folder /cwd
  // becomes /cwd/t.
  const TShellHostRequest drop = SFParseShellHostArguments(
      {"--menu=drop", "--verb=DoMoveWithSteadfile", "--folder=t", "--", "/x"}, "/cwd");
  EXPECT_TRUE(drop.DropMenu);
  EXPECT_EQ(drop.Folder, QByteArray("/cwd/t"));
  // In turn the lists lack --menu, lack --verb, name an unknown menu and carry an unknown option.
  for (const QList<QByteArray>& wrong : QList<QList<QByteArray>>{{"--verb=x", "--", "/a"},
                                                                 {"--menu=context", "--", "/a"},
                                                                 {"--menu=side", "--verb=x"},
                                                                 {"--menu=context", "--verb=x", "--what"}})
    EXPECT_THROW(SFParseShellHostArguments(wrong, "/cwd"), ECheckError);
}

TEST(ShellHostArguments, LocalFileUrisAreTheirNamesAndOthersStayToBeTurnedDown) {
  // An empty host or localhost is decoded byte by byte: %09 becomes a tab, %FF the single byte
  // 0xFF, and x%25y becomes x%y. Another host, a zero byte, a query, a broken escape such as %zz
  // or %4, or another scheme leaves the argument exactly as given, without /cwd put in front.
  struct TCase {
    QByteArray Argument;
    QByteArray File;
  } cases[] = {
      {"file:///home/u/a%20b%09c%0Ad%5Ce%FF", "/home/u/a b\tc\nd\\e\xFF"},
      {"file://localhost/x%25y", "/x%y"},
      {"file://other/x", "file://other/x"},
      {"file:///x%00y", "file:///x%00y"},
      {"file:///x?y", "file:///x?y"},
      {"file:///x%zzy", "file:///x%zzy"},
      {"file:///x%4", "file:///x%4"},
      {"sftp://host/x", "sftp://host/x"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(SFParseShellHostArguments({"--menu=context", "--verb=v", "--", c.Argument}, "/cwd").Files,
              QList<QByteArray>{c.File})
        << c.Argument.toStdString();
}

// GoogleTest builds a new fixture for each test. When it goes, FUser puts the environment back and
// removes its tree, so programs a test started should have ended by then.
class ShellChain : public ::testing::Test {
 protected:
  // Returns the exit code, or -1 with a recorded failure when the program does not end in time. In
  // that case FOutput still holds the text of the run before. An empty AEnv means the environment
  // of FUser.
  int Run(const QString& AProgram, const QStringList& AArguments, QProcessEnvironment AEnv = {},
          int ATimeoutMs = 60000) {
    QProcess process;
    process.setProcessEnvironment(AEnv.isEmpty() ? FUser.Environment() : AEnv);
    // Errors and normal output land in one buffer, so the checks on FOutput need not know which
    // channel a message used.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(AProgram, AArguments);
    // This is also false when the program could not be started. The second wait lets the killed
    // process end before its QProcess is destroyed.
    if (!process.waitForFinished(ATimeoutMs)) {
      process.kill();
      process.waitForFinished(5000);
      ADD_FAILURE() << AProgram.toStdString() << " did not end";
      return -1;
    }
    FOutput = process.readAll();
    return process.exitCode();
  }
  // A file whose name is given as bytes.
  static void MakeFile(const QByteArray& APath, int ASize, char AFill) {
    // The system call takes the bytes as they are. A name holding 0xFF is not valid UTF-8 and
    // would not survive the way through a QString.
    const int fd = ::open(APath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A failed ASSERT leaves only MakeFile; the calling test goes on.
    ASSERT_GE(fd, 0) << APath.toStdString();
    const QByteArray data(ASize, AFill);
    ASSERT_EQ(::write(fd, data.constData(), size_t(data.size())), data.size());
    ::close(fd);
  }
  // Gives -1 when the file cannot be reached, which keeps a missing file apart from an empty one
  // with size 0. The move test relies on this to see that the sources are gone.
  static qint64 SizeOf(const QByteArray& APath) {
    struct stat st;
    return ::stat(APath.constData(), &st) == 0 ? qint64(st.st_size) : -1;
  }
  // Runs an action's command with the selection put in for %F as a file manager does
  // (each name shell-quoted), through the shell, as bytes.
  int RunAction(const QByteArray& ACommand, const QList<QByteArray>& AFiles, const QString& APickedFolder) {
    QByteArray files;
    for (const QByteArray& file : AFiles) {
      // A quote inside a name closes the quoting, adds an escaped quote and opens it again: it's
      // becomes 'it'\''s'. Tabs, line breaks and backslashes need nothing more, as the shell takes
      // them literally between single quotes.
      QByteArray quoted = file;
      quoted.replace("'", "'\\''");
      files += " '" + quoted + "'";
    }
    QByteArray line = ACommand;
    EXPECT_TRUE(line.endsWith(" %F")) << line.toStdString();
    // Drops the three characters of " %F". Each quoted name brings its own leading blank, so the
    // command stays separated from the first file.
    line.chop(3);
    const QString script = FUser.Path("share") + QStringLiteral("/action.sh");
    // The line goes through a script file because QProcess takes its arguments as QString, which
    // could not carry the 0xFF byte.
    SFWriteTestFile(script, line + files + "\n", 0755);
    QProcessEnvironment env = FUser.Environment();
    // The picker in the host walks to the temporary folder and takes it.
    env.insert(QStringLiteral("STEADFILE_SHELL_TEST_PICK_TEMP_FOLDER"), QStringLiteral("1"));
    // Set for this run only, so each action can be given another target folder.
    env.insert(QStringLiteral("TMPDIR"), APickedFolder);
    return Run(QStringLiteral("/bin/sh"), {script}, env);
  }
  // Looks the action up by its unique-id and returns its command with the XML escapes already
  // resolved by pugixml; empty when no action matches.
  QByteArray ThunarCommand(const char* AUniqueId) {
    pugi::xml_document doc;
    const QByteArray text = SFReadTestFile(FUser.Home() + QStringLiteral("/.config/Thunar/uca.xml"));
    EXPECT_TRUE(doc.load_buffer(text.constData(), size_t(text.size())));
    // For a missing child, child_value gives an empty string and not null, so the std::string can
    // be built for actions without an id.
    for (pugi::xml_node action : doc.child("actions").children("action"))
      if (std::string(action.child_value("unique-id")) == AUniqueId)
        return QByteArray(action.child_value("command"));
    return {};
  }
  QByteArray NemoCommand(const char* AFile) {
    const QByteArray text =
        SFReadTestFile(FUser.Home() + QStringLiteral("/.local/share/nemo/actions/") + QLatin1String(AFile));
    // Takes the first Exec= line, skips those five characters and turns each doubled backslash
    // into one, undoing the escaping of the key file. Other escapes stay as they are.
    for (QByteArray line : text.split('\n'))
      if (line.startsWith("Exec=")) return line.mid(5).replace("\\\\", "\\");
    return {};
  }

  TShellTestUser FUser;
  QByteArray FOutput;
};

TEST_F(ShellChain, TheActionsOfAFileManagerCopyAndMoveThroughTheProgram) {
  // Taken before the first registration. The snapshot holds folders and modes as well as content
  // hashes, so even an empty folder left behind makes the later comparison fail.
  const auto before = SFSnapshot(FUser.Home());
  ASSERT_EQ(Run(kBin + QStringLiteral("/steadfile-cmd"), {QStringLiteral("RegSvr")}), 0)
      << FOutput.toStdString();
  const QString data = FUser.Home() + QStringLiteral("/.local/share");
  for (const QString& file :
       {data + QStringLiteral("/kio/servicemenus/steadfile-shell.desktop"),
        data + QStringLiteral("/nautilus/scripts/Copy with Steadfile"),
        data + QStringLiteral("/nautilus/scripts/Move with Steadfile"),
        data + QStringLiteral("/nemo/actions/steadfile-steadfiledocopywithbrowse.nemo_action"),
        data + QStringLiteral("/nemo/actions/steadfile-steadfiledomovewithbrowse.nemo_action"),
        FUser.Home() + QStringLiteral("/.config/Thunar/uca.xml")})
    EXPECT_TRUE(QFile::exists(file)) << file.toStdString();
  // Both commands are read while the action files exist, since unregistering takes them away. They
  // are run only after the second RegSvr.
  const QByteArray nemoCopy = NemoCommand("steadfile-steadfiledocopywithbrowse.nemo_action");
  const QByteArray thunarMove = ThunarCommand("steadfile-steadfiledomovewithbrowse");
  ASSERT_FALSE(nemoCopy.isEmpty());
  ASSERT_FALSE(thunarMove.isEmpty());
  ASSERT_EQ(Run(kBin + QStringLiteral("/steadfile-cmd"), {QStringLiteral("UnRegSvr")}), 0)
      << FOutput.toStdString();
  EXPECT_EQ(SFSnapshot(FUser.Home()), before) << "unregistering leaves the home as it was";
  ASSERT_EQ(Run(kBin + QStringLiteral("/steadfile-cmd"), {QStringLiteral("RegSvr")}), 0)
      << FOutput.toStdString();

  // The installation writes ExecPath.ini; the program is found through it.
  ASSERT_EQ(Run(kBin + QStringLiteral("/steadfile"), {QStringLiteral("Register=True")}), 0)
      << FOutput.toStdString();

  // The picker starts in the sources' folder; its automatic walk takes the next folder
  // below it, so the targets sort right after the sources.
  const QByteArray work = QFile::encodeName(FUser.Path("share"));
  // The copy starts in a-src and so takes b-copied; the move starts in b-copied, where its sources
  // lie, and takes c-moved.
  ASSERT_EQ(::mkdir(work + "/a-src", 0755), 0);
  ASSERT_EQ(::mkdir(work + "/b-copied", 0755), 0);
  ASSERT_EQ(::mkdir(work + "/c-moved", 0755), 0);
  MakeFile(work + "/a-src/a b.txt", 100000, 'x');
  MakeFile(work + "/a-src/bad\xFF.bin", 5000, 'y');
  // A name with a tab, a line break and a backslash, handed over quoted.
  MakeFile(work + "/a-src/t\tn\nb\\.txt", 7000, 'z');

  // Nemo: copy the files into the folder the picker takes.
  ASSERT_EQ(
      RunAction(nemoCopy,
                    {work + "/a-src/a b.txt", work + "/a-src/bad\xFF.bin", work + "/a-src/t\tn\nb\\.txt"},
                    QString::fromUtf8(work + "/b-copied")),
      0)
      << FOutput.toStdString();
  // Exit code 0 of the action does not mean that the files are there yet. Waiting for the full
  // sizes also passes over files that are still being written.
  EXPECT_TRUE(WaitWithEvents(
      [&] {
        // Three different sizes, so contents that ended up under the wrong name would show.
        return SizeOf(work + "/b-copied/a b.txt") == 100000 &&
               SizeOf(work + "/b-copied/bad\xFF.bin") == 5000 &&
               SizeOf(work + "/b-copied/t\tn\nb\\.txt") == 7000;
      },
      60000))
      << "the started program copies the files";

  // Thunar: move them on, handed to the program that is still running.
  ASSERT_EQ(RunAction(thunarMove,
                      {work + "/b-copied/a b.txt", work + "/b-copied/bad\xFF.bin",
                       work + "/b-copied/t\tn\nb\\.txt"},
                      QString::fromUtf8(work + "/c-moved")),
            0)
      << FOutput.toStdString();
  EXPECT_TRUE(WaitWithEvents(
      [&] {
        // Both halves are needed: a complete target alone would also fit a copy, or a move that
        // has not yet removed its sources.
        return SizeOf(work + "/c-moved/a b.txt") == 100000 && SizeOf(work + "/c-moved/bad\xFF.bin") == 5000 &&
               SizeOf(work + "/c-moved/t\tn\nb\\.txt") == 7000 && SizeOf(work + "/b-copied/a b.txt") < 0 &&
               SizeOf(work + "/b-copied/bad\xFF.bin") < 0 && SizeOf(work + "/b-copied/t\tn\nb\\.txt") < 0;
      },
      60000))
      << "the move takes the files away from where they were";
  EXPECT_EQ(SizeOf(work + "/a-src/a b.txt"), 100000) << "the copy left its sources";

  Run(kBin + QStringLiteral("/steadfile-cmd"), {QStringLiteral("StopAll")});
  // The exit code of StopAll is not looked at; this wait decides. The program has to be gone
  // before unregistering and before FUser removes the folders it works in.
  EXPECT_TRUE(WaitWithEvents([] { return !SFInstanceRunning(); }, 30000));
  ASSERT_EQ(Run(kBin + QStringLiteral("/steadfile-cmd"), {QStringLiteral("UnRegSvr")}), 0)
      << FOutput.toStdString();
}

TEST_F(ShellChain, WithoutRegistrationTheHostSaysWhatIsMissing) {
  const QString file = FUser.Home() + QStringLiteral("/a.txt");
  SFWriteTestFile(file, "a");
  // The arguments are complete and the file exists, which leaves the missing registration as the
  // reason for the 1.
  EXPECT_EQ(Run(kBin + QStringLiteral("/steadfile-shellhost"),
                {QStringLiteral("--menu=context"), QStringLiteral("--verb=SteadfileDoCopyWithBrowse"),
                 QStringLiteral("--"), file}),
            1);
  EXPECT_TRUE(FOutput.contains("no menu handler is registered; run \"steadfile-cmd RegSvr\""))
      << FOutput.toStdString();
  // Without --menu the host ends with the same code 1, so only the text tells wrong usage from
  // missing registration.
  EXPECT_EQ(Run(kBin + QStringLiteral("/steadfile-shellhost"), {QStringLiteral("--verb=x")}), 1);
  EXPECT_TRUE(FOutput.contains("usage: steadfile-shellhost")) << FOutput.toStdString();
}

TEST_F(ShellChain, ASelectionTheMenuCannotTakeIsExplainedNotIgnored) {
  ASSERT_EQ(Run(kBin + QStringLiteral("/steadfile-cmd"), {QStringLiteral("RegSvr")}), 0)
      << FOutput.toStdString();
  const QByteArray home = QFile::encodeName(FUser.Home());
  MakeFile(home + "/good.txt", 10, 'g');
  // The link itself exists but its target does not, unlike gone.txt below, where there is no entry
  // at all. The two must be explained differently.
  ASSERT_EQ(::symlink("nowhere", home + "/broken"), 0);
  ASSERT_EQ(::mkfifo(home + "/pipe", 0644), 0);
  // Says begins with the end of the quoted path, as in /pipe": so the changing folder of the test
  // user need not be known. The first case puts a good file before the broken link: one bad name
  // is enough to turn down the selection.
  struct TCase {
    QStringList Files;
    const char* Says;
  } cases[] = {
      {{QString::fromUtf8(home + "/good.txt"), QString::fromUtf8(home + "/broken")},
       "/broken\": it is a link to nothing"},
      {{QString::fromUtf8(home + "/pipe")}, "/pipe\": it is neither a file nor a folder"},
      {{QStringLiteral("sftp://host/x.txt")},
       "\"sftp://host/x.txt\": only local files and folders can be copied"},
      {{QString::fromUtf8(home + "/gone.txt")}, "/gone.txt\": it does not exist"},
  };
  for (const TCase& c : cases) {
    QStringList arguments{QStringLiteral("--menu=context"),
                          QStringLiteral("--verb=SteadfileDoCopyWithBrowse"), QStringLiteral("--")};
    EXPECT_EQ(Run(kBin + QStringLiteral("/steadfile-shellhost"), arguments + c.Files), 1) << c.Says;
    EXPECT_TRUE(FOutput.contains(c.Says)) << FOutput.toStdString();
  }
  ASSERT_EQ(Run(kBin + QStringLiteral("/steadfile-cmd"), {QStringLiteral("UnRegSvr")}), 0)
      << FOutput.toStdString();
}

TEST_F(ShellChain, TheHostLoadsNoLibraryAnotherUserCouldHaveNamedOrPlaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's files can be made only as root";
  ASSERT_EQ(Run(kBin + QStringLiteral("/steadfile-cmd"), {QStringLiteral("RegSvr")}), 0)
      << FOutput.toStdString();
  const QString keys = FUser.Home() + QStringLiteral("/.config/Orvane/Steadfile/ShellExtension.keys");
  // Kept unchanged as the starting text for each case and for putting the store back at the end.
  const QByteArray registered = SFReadTestFile(keys);
  // A library that says so when it is loaded, in a folder anyone may write.
  const QString shared = FUser.Path("share") + QStringLiteral("/shared");
  const QString marker = FUser.Path("share") + QStringLiteral("/loaded");
  const QString source = FUser.Path("share") + QStringLiteral("/evil.c");
  // A constructor function runs as soon as the library is loaded, before any of its functions is
  // called. The marker file therefore proves loading even if the host rejects the library
  // afterwards.
  SFWriteTestFile(source,
                  "#include <stdio.h>\n__attribute__((constructor)) static void Ran(void) {"
                  " fclose(fopen(\"" +
                      QFile::encodeName(marker) + "\", \"w\")); }\n");
  QDir().mkpath(shared);
  // The result is the compiler's exit code, or a negative number when cc cannot be started, so a
  // machine without a compiler fails here.
  ASSERT_EQ(QProcess::execute(QStringLiteral("cc"),
                              {QStringLiteral("-shared"), QStringLiteral("-fPIC"), QStringLiteral("-o"),
                               shared + QStringLiteral("/evil.so"), source}),
            0);
  const QString file = FUser.Home() + QStringLiteral("/a.txt");
  SFWriteTestFile(file, "a");
  const QStringList arguments{QStringLiteral("--menu=context"),
                              QStringLiteral("--verb=SteadfileDoCopyWithBrowse"), QStringLiteral("--"), file};
  // Each case loosens one mode and keeps the other strict, 0666 with 0755 and then 0644 with 0777,
  // so the message shows which of the two was turned down.
  struct TCase {
    const char* What;
    int KeysMode;
    mode_t FolderMode;
    const char* Says;
  } cases[] = {
      {"a key store others may write", 0666, 0755, "may be changed by other users"},
      {"a library in a folder others may write", 0644, 0777, "/evil.so\" is not loaded: The folder"},
  };
  for (const TCase& c : cases) {
    // replace changes its object in place, hence the copy of registered. SFWriteTestFile sets the
    // mode with chmod after writing, so the umask cannot take bits away from 0666.
    SFWriteTestFile(keys,
                    QByteArray(registered)
                        .replace(QFile::encodeName(kBin + QStringLiteral("/libsteadfile-shell.so")),
                                 QFile::encodeName(shared + QStringLiteral("/evil.so"))),
                    c.KeysMode);
    ::chmod(QFile::encodeName(shared).constData(), c.FolderMode);
    EXPECT_EQ(Run(kBin + QStringLiteral("/steadfile-shellhost"), arguments), 1) << c.What;
    EXPECT_TRUE(FOutput.contains(c.Says)) << c.What << ": " << FOutput.toStdString();
    // The marker is not removed between the cases, so a load in the first one would make the
    // second fail too.
    EXPECT_FALSE(QFile::exists(marker)) << c.What << ": the library was loaded";
  }
  // Brings back the original text and, by default, mode 0644, so that UnRegSvr works on the store
  // RegSvr wrote.
  SFWriteTestFile(keys, registered);
  ASSERT_EQ(Run(kBin + QStringLiteral("/steadfile-cmd"), {QStringLiteral("UnRegSvr")}), 0)
      << FOutput.toStdString();
}

}  // namespace
