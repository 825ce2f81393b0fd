#include "foundation/forms/FolderDialog.h"

#include "foundation/rtl/PathCodec.h"

#include <QFile>
#include <QFileDialog>
#include <QWidget>

namespace {
// Qt decodes file names on its own; go through the raw bytes so names that are
// valid UTF-8 arrive exactly as our path codec has them.
QString ToQtPath(const QString& path) {
  return QFile::decodeName(PathCodec::Encode(path));
}
QString FromQtPath(const QString& path) {
  return PathCodec::Decode(QFile::encodeName(path));
}
}  // namespace

int TQtFolderDialog::Exec(QFileDialog& dialog) {
  return dialog.exec();
}

bool TQtFolderDialog::Execute(QObject* owner, const QString& title, QString& folder, unsigned flags) {
  QFileDialog dialog(qobject_cast<QWidget*>(owner), title);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  if (!folder.isEmpty()) dialog.setDirectory(ToQtPath(folder));
  if (Exec(dialog) != QDialog::Accepted) return false;
  const QStringList chosen = dialog.selectedFiles();
  // Only local folders count as a choice.
  if (chosen.isEmpty() || chosen.first().isEmpty() || !chosen.first().startsWith(QLatin1Char('/')))
    return false;
  folder = FromQtPath(chosen.first());
  return true;
}
