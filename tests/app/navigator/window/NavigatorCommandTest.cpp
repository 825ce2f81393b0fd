// What the navigator decides without its window: the command text it queues (read back
// by the command processor's own rules), where drops go, which buttons a state allows,
// the captions, and the folders a new navigator starts with.
#include "app/commands/CommandText.h"
#include "app/navigator/window/NavigatorCommand.h"
#include "foundation/options/IniTools.h"
#include "foundation/rtl/StringList.h"
#include "tests/app/shell/ShellTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

TEST(NavigatorCommand, CommandTexts) {
  struct TCase {
    QStringList Sources;
    QString Target;
    bool Move;
    bool Subfolder;
    QString Text;
  };
  const TCase cases[] = {
      // After a click in a list: a single folder goes as a subfolder.
      {{QStringLiteral("/data/a b"), QStringLiteral("/data/c")}, QStringLiteral("/mnt/t"), false, true,
       QStringLiteral(R"(Cmd=DoCopy,"Source=""/data/a b"",/data/c",Target=/mnt/t,MoveContents=False,CopyFolderToSubFolder=True)")},
      // No target folder (a virtual target pane): the key is left out.
      {{QStringLiteral("/data/c")}, QString(), false, false,
       QStringLiteral("Cmd=DoCopy,Source=/data/c,MoveContents=False,CopyFolderToSubFolder=False")},
      {{QStringLiteral("/d/x,y"), QStringLiteral("/d/q\"z")}, QStringLiteral("/t u"), true, false,
       QStringLiteral(R"(Cmd=DoCopy,"Source=""/d/x,y"",""/d/q""""z""","Target=/t u",MoveContents=True,CopyFolderToSubFolder=False)")},
      // Nothing to copy: no Source key either.
      {{}, QStringLiteral("/t"), false, false,
       QStringLiteral("Cmd=DoCopy,Target=/t,MoveContents=False,CopyFolderToSubFolder=False")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text.toStdString());
    const QString text = SFNavigatorCopyCommand(c.Sources, c.Target, c.Move, c.Subfolder);
    EXPECT_EQ(text, c.Text);
    // The command processor reads back exactly what was meant.
    TStringList command;
    command.SetCommaText(text);
    EXPECT_EQ(SFCommandValue(command, QStringLiteral("Cmd")), QStringLiteral("DoCopy"));
    EXPECT_EQ(SFCommandValue(command, QStringLiteral("Target")), c.Target);
    EXPECT_EQ(SFCommandHasName(command, QStringLiteral("Target")), !c.Target.isEmpty());
    TStringList sources;
    sources.SetCommaText(SFCommandValue(command, QStringLiteral("Source")));
    QStringList read;
    for (int i = 0; i < sources.Count(); ++i) read << sources[i];
    EXPECT_EQ(read, c.Sources);
    EXPECT_EQ(SFBoolTrueOnly(SFCommandValue(command, QStringLiteral("MoveContents"))), c.Move);
    EXPECT_EQ(SFBoolTrueOnly(SFCommandValue(command, QStringLiteral("CopyFolderToSubFolder"))), c.Subfolder);
  }
}

class NavigatorFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    Root = FHome.Root() + QStringLiteral("/n");
    TShellTestHome::MakeFolder(Root + QStringLiteral("/src/sub"));
    TShellTestHome::MakeFolder(Root + QStringLiteral("/dst"));
    TShellTestHome::MakeFolder(Root + QStringLiteral("/DST"));
    TShellTestHome::WriteFile(Root + QStringLiteral("/src/file.txt"));
    ASSERT_EQ(::symlink("sub", (Root + QStringLiteral("/src/link")).toUtf8().constData()), 0);
  }
  QString P(const char* AName) const { return Root + QLatin1Char('/') + QLatin1String(AName); }

  TShellTestHome FHome;
  QString Root;
};

TEST_F(NavigatorFolders, DropTargets) {
  const QString pane = P("src");
  EXPECT_EQ(SFNavigatorDropTarget(P("src/file.txt"), pane), pane);  // a file: the pane's folder
  EXPECT_EQ(SFNavigatorDropTarget(P("src/sub"), pane), P("src/sub"));
  EXPECT_EQ(SFNavigatorDropTarget(P("src/link"), pane), P("src/link"));  // a link to a folder
  EXPECT_EQ(SFNavigatorDropTarget(QString(), pane), pane);  // no item under the drop
}

TEST_F(NavigatorFolders, ButtonsFollowTheState) {
  struct TCase {
    QString Item, Target;
    int Selected;
    bool Copy, NewFolder, Delete;
    QString SourceFolder;
  };
  const TCase cases[] = {
      {P("src/sub"), P("dst"), 1, true, true, true, P("src/sub")},
      // A file counts by its folder; nothing selected leaves Delete off.
      {P("src/file.txt"), P("dst"), 0, true, true, false, P("src")},
      // The same folder (with or without the trailing '/') cannot be its own target.
      {P("src/file.txt"), P("src/"), 1, false, true, true, P("src")},
      {P("dst"), P("dst"), 0, false, true, false, P("dst")},
      // Letter case counts here: another folder.
      {P("dst"), P("DST"), 0, true, true, false, P("dst")},
      // One folder spelt through a link is still the same folder.
      {P("src/link"), P("src/sub"), 0, false, true, false, P("src/link")},
      // A virtual target pane has no folder.
      {P("src/sub"), QString(), 1, false, true, true, P("src/sub")},
      {QString(), P("dst"), 0, false, false, false, QString()},
      {P("missing"), P("dst"), 1, false, false, false, QString()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE((c.Item + QStringLiteral(" -> ") + c.Target).toStdString());
    const TSFNavigatorCheck check = SFNavigatorCheck(c.Item, c.Target, c.Selected);
    EXPECT_EQ(check.CopyEnabled, c.Copy);
    EXPECT_EQ(check.NewFolderEnabled, c.NewFolder);
    EXPECT_EQ(check.DeleteEnabled, c.Delete);
    EXPECT_EQ(check.SourceFolder, c.SourceFolder);
  }
}

TEST_F(NavigatorFolders, Captions) {
  struct TCase {
    QString Item, Target;
    int Selected;
    bool Subfolder;
    const char* Source;
    const char* Dest;
  };
  const TCase cases[] = {
      {P("src/sub"), QString(), 1, true, "Copy this folder", "DST-DEFAULT"},
      {P("src/file.txt"), QString(), 1, false, "Copy this file", "DST-DEFAULT"},
      {QString(), QString(), 0, false, "SRC-DEFAULT", "DST-DEFAULT"},
      {P("src/sub"), P("dst"), 1, true, "Copy this folder", "-> Place it as subfolder of this folder"},
      {P("src/sub"), P("dst"), 2, true, "Copy contents of this folder", "-> Place contents in this folder"},
      {P("src/sub"), P("dst"), 0, false, "Copy contents of this folder", "-> Place contents in this folder"},
      {P("src/file.txt"), P("dst"), 1, true, "Copy this file", "-> Place it in this folder"},
      {QString(), P("dst"), 0, false, "SRC-DEFAULT", "-> Copy into this folder"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Item.toStdString());
    const TSFNavigatorCaptions captions =
        SFNavigatorCaptions(SFNavigatorCheck(c.Item, c.Target, c.Selected), c.Selected, c.Subfolder,
                            QStringLiteral("SRC-DEFAULT"), QStringLiteral("DST-DEFAULT"));
    EXPECT_EQ(captions.Source, QLatin1String(c.Source));
    EXPECT_EQ(captions.Target, QLatin1String(c.Dest));
  }
}

TEST_F(NavigatorFolders, DefaultPaths) {
  auto store = std::make_shared<TINIOptions>();
  TSFNavigatorDefaults first(store, QStringLiteral("AutoVisual/fmCopyFilesModal/"));
  TSFNavigatorDefaults second(store, QStringLiteral("AutoVisual/fmCopyFilesModal_1/"));
  // Nothing stored: empty paths, the left pane is the source.
  EXPECT_EQ(first.DefaultSourcePath(), QString());
  EXPECT_EQ(first.DefaultTargetPath(), QString());
  EXPECT_TRUE(first.LeftIsDefaultSourcePanel());

  first.SetDefaultSourcePath(P("src/file.txt"));
  first.SetDefaultTargetPath(P("dst"));
  first.SetLeftIsDefaultSourcePanel(false);
  EXPECT_EQ(first.DefaultSourcePath(), P("src/file.txt"));
  EXPECT_EQ(first.DefaultTargetPath(), P("dst/"));
  EXPECT_FALSE(first.LeftIsDefaultSourcePanel());
  // A window without values of its own starts where the last one closed.
  EXPECT_EQ(second.DefaultSourcePath(), P("src/file.txt"));
  EXPECT_FALSE(second.LeftIsDefaultSourcePanel());

  second.SetDefaultSourcePath(P("src/sub"));
  second.SetLeftIsDefaultSourcePanel(true);
  EXPECT_EQ(second.DefaultSourcePath(), P("src/sub/"));
  // The other window keeps its own values; the global ones changed.
  EXPECT_EQ(first.DefaultSourcePath(), P("src/file.txt"));
  EXPECT_FALSE(first.LeftIsDefaultSourcePanel());
  EXPECT_EQ(store->GetAsWideString(QStringLiteral("DefaultPath/DefaultSourcePath")), P("src/sub"));

  // Folders that went away, or a file as the target, are dropped.
  first.SetDefaultSourcePath(P("gone"));
  first.SetDefaultTargetPath(P("src/file.txt"));
  EXPECT_EQ(first.DefaultSourcePath(), QString());
  EXPECT_EQ(first.DefaultTargetPath(), QString());
}

}  // namespace
