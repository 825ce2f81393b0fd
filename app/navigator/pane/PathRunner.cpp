#include "app/navigator/pane/PathRunner.h"

#include "foundation/rtl/PathCodec.h"
#include "vfs/core/FileSystemManager.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The shell gets the text as its first argument and evaluates it there; then the user
// keeps a shell in that terminal, as the console of a typed command would stay open.
const QString kTerminalScript = QStringLiteral("eval \"$1\"; exec \"${SHELL:-sh}\"");

bool IsWebAddress(const QString& AText) {
  return AText.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
         AText.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

QStringList DefaultTerminal() {
  for (const char* name : {"x-terminal-emulator", "xterm"})
    if (!SFFindOnPath(QLatin1String(name)).isEmpty()) return {QLatin1String(name), QStringLiteral("-e")};
  return {QStringLiteral("x-terminal-emulator"), QStringLiteral("-e")};
}

QString ParentOf(const QString& AText) {
  const ICommonFSItemPtr item = FileSystemManager()->FindItemByFullName(AText);
  const auto child = Supports<ICommonFSChild>(item);
  if (!child) return QString();
  try {
    if (const auto parent = child->GetParent()) return parent->GetFullName();
  } catch (const std::exception&) {
    // No parent to name: no working folder.
  }
  return QString();
}

}  // namespace

QString SFFindOnPath(const QString& AName) {
  if (AName.isEmpty() || AName.contains(QLatin1Char('/'))) return QString();
  const QByteArray path = qgetenv("PATH");
  for (const QByteArray& dir : path.split(':')) {
    if (dir.isEmpty()) continue;
    const QByteArray candidate = dir + '/' + PathCodec::Encode(AName);
    struct stat st;
    if (::stat(candidate.constData(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.constData(), X_OK) == 0)
      return PathCodec::Decode(candidate);
  }
  return QString();
}

TSFPathRun SFRunPathText(const QString& AText, Qt::KeyboardModifiers AModifiers, const QString& ARootItem,
                         ISFPathRunnerPorts& APorts, const QStringList& ATerminal) {
  const Qt::KeyboardModifiers mods = AModifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
  if (AText.isEmpty()) return TSFPathRun::Nothing;
  if (mods == Qt::ControlModifier) {
    APorts.CopyToClipboard(AText);
    return TSFPathRun::Copied;
  }
  if (mods == Qt::ShiftModifier) {
    APorts.OpenItem(AText, ParentOf(AText));
    return TSFPathRun::Opened;
  }
  if (mods != Qt::NoModifier) return TSFPathRun::Nothing;

  // The pane shows the folders of this computer only: those of the file system that
  // holds "/". A path of another one (an online storage, FTP, model folders) is said to
  // be one, before anything is asked of its server on this thread.
  if (const ICommonFileSystemPtr fileSystem = FileSystemManager()->GetFileSystemByPrefix(AText);
      fileSystem && fileSystem != FileSystemManager()->GetFileSystemByPrefix(QStringLiteral("/")))
    throw ENotSupported(QStringLiteral("%1 is a folder of \"%2\": the navigator shows only the folders of this "
                                       "computer. A copy job takes such a path as its source or target.")
                            .arg(AText, fileSystem->GetShortCaption()));
  if (const ICommonFSItemPtr item = FileSystemManager()->FindItemByFullName(AText)) {
    if (Supports<ICommonContainerFSItem>(item)) {
      APorts.Navigate(AText);
      return TSFPathRun::Navigated;
    }
    APorts.OpenItem(AText, ARootItem);
    return TSFPathRun::Opened;
  }
  if (IsWebAddress(AText)) {
    APorts.OpenUrl(AText);
    return TSFPathRun::Url;
  }
  const QString program = SFFindOnPath(AText.trimmed());
  if (!program.isEmpty() && APorts.Spawn({program}, ARootItem)) return TSFPathRun::Spawned;
  QStringList arguments = ATerminal.isEmpty() ? DefaultTerminal() : ATerminal;
  arguments << QStringLiteral("sh") << QStringLiteral("-c") << kTerminalScript << QStringLiteral("sh") << AText;
  APorts.Spawn(arguments, ARootItem);
  return TSFPathRun::Terminal;
}
