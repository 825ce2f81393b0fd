/*
 * Runs a verb on a shell item by passing it to the launcher, the file manager on the session bus,
 * the trash or the clipboard. RunShellVerb picks the branch and turns an Exception into false. Cut
 * and copy write the item's path to the clipboard in two formats, and paste reads either one back
 * and gives the paths to the installed handler. The bus and that handler are process-wide, guarded
 * by one mutex that is held only while they are read or replaced.
 */
#include "app/shell/folders/ShellVerbs.h"

#include "app/shell/folders/ShellFolderRoutines.h"
#include "app/shell/folders/TrashMove.h"

#include "foundation/rtl/PathCodec.h"
#include "vfs/core/Launcher.h"
#include "vfs/shellns/nodes/ShellFileText.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QMimeData>

#include <mutex>

namespace {

class TFileManagerBus : public IShellDesktopBus {
 public:
  bool ShowItems(const QStringList& uris) override { return Call(QStringLiteral("ShowItems"), uris); }
  bool ShowItemProperties(const QStringList& uris) override {
    return Call(QStringLiteral("ShowItemProperties"), uris);
  }

 private:
  // False without a session bus, and also on an error reply or a timeout, so RunShellVerb can fall
  // back to the launcher for "showinfolder".
  static bool Call(const QString& method, const QStringList& uris) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), method);
    call << uris << QString();
    // Bounded: a file manager that does not answer must not freeze the view.
    return bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
  }
};

std::mutex gLock;
std::shared_ptr<IShellDesktopBus> gBus;
TShellPasteHandler gPaste;

// "/home/a.txt" gives "/home"; "/a.txt", with its only slash at 0, gives "/", as does a name
// without any slash.
QString DirectoryPart(const QString& path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString UrlText(const QString& path) {
  return QString::fromLatin1(ShellClipboard::FileUrlOf(path));
}

// Expects cut, copy or paste: whatever is neither paste nor cut is treated as copy. The clipboard
// belongs to the GUI application, so without one the verb fails.
bool RunClipboardVerb(const TShellFolderPtr& folder, const QString& verb) {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app) return false;
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (verb.compare(QLatin1String(ShellVerb::kPaste), Qt::CaseInsensitive) == 0) {
    TShellPasteHandler handler;
    {
      // The handler is copied out and called after the lock is released; gLock is not recursive,
      // so a handler that calls SetShellPasteHandler would otherwise deadlock.
      std::lock_guard guard(gLock);
      handler = gPaste;
    }
    const QString target = folder->RealPath();
    bool cut = false;
    const QStringList paths = ShellClipboard::PathsOf(clipboard->mimeData(), cut);
    if (!handler || target.isEmpty() || !folder->IsFolder() || paths.isEmpty()) return false;
    const bool done = handler(paths, target, cut);
    // Cut files are gone from where they were: the clipboard must not offer them again.
    if (done && cut) clipboard->clear();
    return done;
  }
  const QString path = folder->RealPath();
  if (path.isEmpty()) return false;
  const bool cut = verb.compare(QLatin1String(ShellVerb::kCut), Qt::CaseInsensitive) == 0;
  // The clipboard takes ownership of the new QMimeData, so it is not deleted here.
  clipboard->setMimeData(ShellClipboard::MimeDataFor({path}, cut));
  return true;
}

}  // namespace

void SetShellDesktopBus(const std::shared_ptr<IShellDesktopBus>& bus) {
  std::lock_guard guard(gLock);
  gBus = bus;
}

std::shared_ptr<IShellDesktopBus> GetShellDesktopBus() {
  std::lock_guard guard(gLock);
  // Made on first use, and again after SetShellDesktopBus was given a null pointer.
  if (!gBus) gBus = std::make_shared<TFileManagerBus>();
  return gBus;
}

void SetShellPasteHandler(TShellPasteHandler handler) {
  std::lock_guard guard(gLock);
  gPaste = std::move(handler);
}

bool HasShellPasteHandler() {
  std::lock_guard guard(gLock);
  return static_cast<bool>(gPaste);
}

bool RunShellVerb(const TShellFolderPtr& folder, const QString& verb) {
  if (!folder) return false;
  auto is = [&verb](const char* name) { return verb.compare(QLatin1String(name), Qt::CaseInsensitive) == 0; };
  try {
    if (is(ShellVerb::kOpen)) {
      // The launcher gets the working folder; the process's own current folder stays.
      if (!GetLauncher()) return false;
      const QString path = folder->RealPath();
      // An item without a real path gives the launcher nothing to open, so it runs its own default
      // action.
      if (path.isEmpty()) return folder->ExecuteDefault();
      GetLauncher()->open(path, DirectoryPart(path));
      return true;
    }
    if (is(ShellVerb::kShowInFolder)) {
      const QString path = folder->RealPath();
      if (path.isEmpty()) return false;
      // When the file manager cannot be reached, the containing folder is opened instead, without
      // the item being selected.
      if (GetShellDesktopBus()->ShowItems({UrlText(path)})) return true;
      if (!GetLauncher()) return false;
      GetLauncher()->explore(DirectoryPart(path));
      return true;
    }
    if (is(ShellVerb::kProperties)) {
      const QString path = folder->RealPath();
      return !path.isEmpty() && GetShellDesktopBus()->ShowItemProperties({UrlText(path)});
    }
    if (is(ShellVerb::kDelete)) {
      const QString path = folder->PathName();
      // Only an absolute path whose item reports fcCanDelete goes to the trash; other names are
      // refused before anything is touched.
      if (path.isEmpty() || !path.startsWith(u'/') || !(folder->Capabilities() & fcCanDelete)) return false;
      const TShellEnvironment& env = folder->Namespace()->Environment();
      return TrashMove::MoveToTrash(path, env.DataHome, env.Uid);
    }
    if (is(ShellVerb::kCut) || is(ShellVerb::kCopy) || is(ShellVerb::kPaste)) return RunClipboardVerb(folder, verb);
  } catch (const Exception&) {
    return false;
  }
  return false;
}

namespace ShellClipboard {

QByteArray FileUrlOf(const QString& path) {
  return "file://" + PathCodec::Encode(path).toPercentEncoding("/");
}

QMimeData* MimeDataFor(const QStringList& paths, bool cut) {
  QByteArray uriList;
  QByteArray gnome = cut ? "cut" : "copy";
  for (const QString& path : paths) {
    const QByteArray url = FileUrlOf(path);
    uriList += url + "\r\n";
    gnome += '\n' + url;
  }
  auto* data = new QMimeData;
  data->setData(QStringLiteral("text/uri-list"), uriList);
  data->setData(QStringLiteral("x-special/gnome-copied-files"), gnome);
  return data;
}

QStringList PathsOf(const QMimeData* data, bool& cut) {
  cut = false;
  if (!data) return {};
  QList<QByteArray> lines;
  const QByteArray gnome = data->data(QStringLiteral("x-special/gnome-copied-files"));
  // Preferred when present, because only this format tells cut from copy; a plain URI list counts
  // as copied.
  if (!gnome.isEmpty()) {
    lines = gnome.split('\n');
    const QByteArray action = lines.takeFirst().trimmed();
    if (action != "copy" && action != "cut") return {};
    cut = action == "cut";
  } else {
    lines = data->data(QStringLiteral("text/uri-list")).split('\n');
  }
  QStringList paths;
  for (QByteArray line : lines) {
    // Splitting at '\n' leaves the '\r' of each CRLF, and an empty piece after the last one;
    // trimming and the next check remove both.
    line = line.trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    // Only this machine's files: "file:///path" or "file://localhost/path".
    QByteArray rest;
    if (line.startsWith("file:///"))
      rest = line.mid(7);
    else if (line.startsWith("file://localhost/"))
      rest = line.mid(16);
    else
      return {};
    // A malformed escape or a zero byte also rejects the list; a zero byte would end the path
    // early in system calls.
    const std::optional<QByteArray> bytes = ShellFileText::StrictPercentDecode(rest);
    if (!bytes || bytes->contains('\0')) return {};
    paths.append(PathCodec::Decode(*bytes));
  }
  return paths;
}

}  // namespace ShellClipboard
