/*
 * Checks the folder dialog without a user by replacing the step that runs it. Execute prepares a
 * real QFileDialog and hands it to the override, which records its setup and answers it. The
 * folder argument carries the start folder in and the choice out.
 */
#include "foundation/forms/FolderDialog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>

#include <unistd.h>

namespace {
QString CurrentFolder() {
  char buffer[4096];
  return QString::fromLocal8Bit(::getcwd(buffer, sizeof buffer));
}

// Answers the dialog instead of a user: records where it opened and picks a folder.
class TAnsweringDialog : public TQtFolderDialog {
 public:
  QString OpenedIn, Pick;
  bool Accept = true;
  bool DirsOnly = false;

 protected:
  // No event loop runs here. The state is recorded before selectFile, which could change the
  // dialog's directory; a rejection returns without selecting anything.
  int Exec(QFileDialog& dialog) override {
    OpenedIn = dialog.directory().absolutePath();
    DirsOnly = dialog.testOption(QFileDialog::ShowDirsOnly) && dialog.fileMode() == QFileDialog::Directory;
    if (!Accept) return QDialog::Rejected;
    dialog.selectFile(Pick);
    return QDialog::Accepted;
  }
};
}  // namespace

TEST(FolderDialog, OpensInTheStartFolderAndReturnsTheChoice) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
  // Taken beforehand to prove that Execute leaves the process's working directory as it was.
  const QString cwd = CurrentFolder();

  TAnsweringDialog dialog;
  dialog.Pick = dir.filePath("sub");
  QString folder = dir.path();
  EXPECT_TRUE(dialog.Execute(nullptr, "Pick a folder", folder, kDefaultBrowseFlags));
  EXPECT_EQ(dialog.OpenedIn, dir.path());
  EXPECT_TRUE(dialog.DirsOnly);
  EXPECT_EQ(folder, dir.filePath("sub"));
  EXPECT_EQ(CurrentFolder(), cwd);
}

TEST(FolderDialog, CancelLeavesTheFolder) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  TAnsweringDialog dialog;
  dialog.Accept = false;
  QString folder = dir.path();
  EXPECT_FALSE(dialog.Execute(nullptr, "Pick", folder, 0));
  EXPECT_EQ(folder, dir.path());
}
