/*
 * Builds the menu for one shell item and carries out the verb the user picks.
 * BuildShellContextMenu stores each verb as its action's data, ShowShellContextMenu reads it back
 * from the chosen action, and RunContextMenuVerb offers it to the owner before falling back to the
 * desktop. "Open with" takes its own route there, asking for a program through AskProgram and
 * starting it with OpenWithProgram. The chooser in gChooser is one setting shared by all owners.
 */
#include "app/shell/notify/ShellContextMenu.h"

#include "app/shell/folders/ShellVerbs.h"

#include "foundation/rtl/PathCodec.h"
#include "foundation/system/ProcessTools.h"

#include <QApplication>
#include <QClipboard>
#include <QInputDialog>
#include <QMenu>
#include <QMimeData>
#include <QStandardPaths>
#include <QWidget>

#include <sys/stat.h>
#include <unistd.h>

namespace {

TOpenWithChooser gChooser;

QString AskProgram(QWidget* owner, const QString& path) {
  // A chooser's answer is passed on as it is. The built-in dialog's text is trimmed, and
  // cancelling it gives the empty string that RunContextMenuVerb takes as "no program".
  if (gChooser) return gChooser(owner, path);
  bool ok = false;
  const QString text = QInputDialog::getText(owner, QStringLiteral("Open with"), QStringLiteral("Program:"),
                                             QLineEdit::Normal, QString(), &ok);
  return ok ? text.trimmed() : QString();
}

bool ClipboardHasFiles() {
  bool cut = false;
  return !ShellClipboard::PathsOf(QApplication::clipboard()->mimeData(), cut).isEmpty();
}

}  // namespace

void SetOpenWithChooser(TOpenWithChooser chooser) {
  gChooser = std::move(chooser);
}

void BuildShellContextMenu(QMenu& menu, const TShellFolderPtr& folder, const TShellFolderPtr& pasteFolder) {
  if (!folder) return;
  // An item with no real path gets only Open, plus Paste when the paste folder has a real path.
  const bool real = !folder->RealPath().isEmpty();
  const TShellFolderCapabilities caps = folder->Capabilities();
  auto add = [&menu](const QString& caption, const char* verb, bool enabled = true) {
    QAction* action = menu.addAction(caption);
    action->setData(QString::fromLatin1(verb));
    action->setEnabled(enabled);
  };
  add(QStringLiteral("Open"), ShellVerb::kOpen);
  if (real && !folder->IsFolder()) add(QStringLiteral("Open With..."), ShellVerb::kOpenWith);
  if (real) {
    menu.addSeparator();
    add(QStringLiteral("Cut"), ShellVerb::kCut, caps & fcCanMove);
    add(QStringLiteral("Copy"), ShellVerb::kCopy, caps & fcCanCopy);
  }
  const bool pasteHere = pasteFolder && !pasteFolder->RealPath().isEmpty();
  if (pasteHere || (real && folder->IsFolder()))
    add(QStringLiteral("Paste"), ShellVerb::kPaste, HasShellPasteHandler() && ClipboardHasFiles());
  if (real) {
    menu.addSeparator();
    add(QStringLiteral("Rename"), ShellVerb::kRename, caps & fcCanRename);
    add(QStringLiteral("Move to Trash"), ShellVerb::kDelete, caps & fcCanDelete);
    menu.addSeparator();
    add(QStringLiteral("Show in Folder"), ShellVerb::kShowInFolder);
    add(QStringLiteral("Properties"), ShellVerb::kProperties);
  }
}

void ShowShellContextMenu(QWidget* owner, const TShellFolderPtr& folder, const QPoint& pos,
                          const TShellFolderPtr& pasteFolder) {
  if (!folder || !owner) return;
  QMenu menu(owner);
  BuildShellContextMenu(menu, folder, pasteFolder);
  QAction* chosen = menu.exec(owner->mapToGlobal(pos));
  if (!chosen) return;
  RunContextMenuVerb(owner, folder, chosen->data().toString());
}

bool RunContextMenuVerb(QWidget* owner, const TShellFolderPtr& folder, const QString& verb) {
  if (!folder || verb.isEmpty()) return false;
  auto* view = dynamic_cast<IShellCommandVerb*>(owner);
  bool handled = false;
  if (view) view->ExecuteCommand(folder, verb, handled);
  // A verb the view took over counts as a success. CommandCompleted then hears the result on
  // either route, failures included.
  bool succeeded = handled;
  if (!handled) {
    if (verb.compare(QLatin1String(ShellVerb::kOpenWith), Qt::CaseInsensitive) == 0) {
      const QString path = folder->RealPath();
      const QString program = path.isEmpty() ? QString() : AskProgram(owner, path);
      succeeded = !program.isEmpty() && OpenWithProgram(program, path);
    } else {
      succeeded = RunShellVerb(folder, verb);
    }
  }
  if (view) view->CommandCompleted(folder, verb, succeeded);
  return succeeded;
}

bool OpenWithProgram(const QString& program, const QString& path) {
  QString executable;
  if (program.startsWith(u'/')) {
    struct stat st;
    const QByteArray bytes = PathCodec::Encode(program);
    // The regular-file test is needed because access with X_OK also passes for a directory that
    // may be searched.
    if (::stat(bytes.constData(), &st) == 0 && S_ISREG(st.st_mode) && ::access(bytes.constData(), X_OK) == 0)
      executable = program;
  } else if (!program.contains(u'/')) {
    // The whole text is looked up as one name, so "prog -x" is not split into a program and an
    // option. A relative path such as "bin/prog" matches neither branch and ends as false.
    executable = QStandardPaths::findExecutable(program);
  }
  if (executable.isEmpty() || !path.startsWith(u'/')) return false;
  const qsizetype slash = path.lastIndexOf(u'/');
  // For "/home/a.txt" the last slash is at 5 and the folder is "/home". For "/a.txt" it is at 0,
  // where left(0) would give an empty folder, so "/" is used.
  const QString folder = slash <= 0 ? QStringLiteral("/") : path.left(slash);
  return StartProcess(executable, {executable, path}, folder, kNoStdHandle, kNoStdHandle, QString(), QString())
      .ProcessHandle != nullptr;
}
