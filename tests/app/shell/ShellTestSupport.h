/*
 * Redirects the whole process to a throwaway home for shell tests. Constructing TShellTestHome
 * creates the folders, points HOME and three XDG variables at them and installs a TShellNamespace
 * built from the same paths; its destructor clears the namespace and launcher and puts the
 * variables back. As this state is shared by the process, lifetimes of two homes must not overlap.
 * SendKey and SendDoubleClick deliver events before they return, while WaitFor runs the event loop
 * for results that come later.
 */
#pragma once
// A private shell namespace over a temporary home, and small file helpers that take
// raw byte names (names that are not UTF-8 included).

#include "foundation/rtl/PathCodec.h"
#include "vfs/core/Launcher.h"
#include "vfs/shellns/nodes/ShellNamespace.h"

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

class TShellTestHome {
 public:
  TShellTestHome() {
    FHome = FDir.path() + QStringLiteral("/home");
    MakeFolder(FHome);
    MakeFolder(FHome + QStringLiteral("/.config"));
    MakeFolder(FHome + QStringLiteral("/.local/share"));
    // MakeFolder creates it with 0755, so the mode is narrowed to 0700 afterwards, as the XDG base
    // directory specification asks of a runtime directory.
    MakeFolder(FDir.path() + QStringLiteral("/run"));
    ::chmod(PathCodec::Encode(FDir.path() + QStringLiteral("/run")).constData(), 0700);
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
      // The value is copied before setenv runs, because getenv points into the environment itself.
      // An unset variable is kept as nullopt, distinct from an empty one, so that the destructor
      // unsets it again.
      const char* old = std::getenv(name);
      FSaved.emplace_back(name, old ? std::optional<QByteArray>(old) : std::nullopt);
    }
    setenv("HOME", PathCodec::Encode(FHome).constData(), 1);
    setenv("XDG_CONFIG_HOME", PathCodec::Encode(FHome + "/.config").constData(), 1);
    setenv("XDG_DATA_HOME", PathCodec::Encode(FHome + "/.local/share").constData(), 1);
    setenv("XDG_RUNTIME_DIR", PathCodec::Encode(FDir.path() + "/run").constData(), 1);
    // Read only after the setenv calls; the fields assigned below then hold these paths whatever
    // FromProcess derived.
    TShellEnvironment env = TShellEnvironment::FromProcess();
    env.Home = FHome;
    env.ConfigHome = FHome + QStringLiteral("/.config");
    env.DataHome = FHome + QStringLiteral("/.local/share");
    env.RuntimeDir = FDir.path() + QStringLiteral("/run");
    env.Uid = ::getuid();
    SetShellNamespace(std::make_shared<TShellNamespace>(env));
  }
  ~TShellTestHome() {
    // The destructor body runs before FDir is destroyed, so the namespace is unset while its
    // folders are still on disk.
    SetShellNamespace(nullptr);
    // The constructor sets no launcher, but a test may have, and it must not reach the next test.
    SetLauncher(nullptr);
    for (const auto& [name, value] : FSaved) {
      if (value)
        setenv(name.c_str(), value->constData(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  const QString& Home() const { return FHome; }
  QString Root() const { return FDir.path(); }
  QString DataHome() const { return FHome + QStringLiteral("/.local/share"); }

  // Creates each missing parent by cutting the path at its slashes: "/a/b" gives "/a", then
  // "/a/b". Starting at 1 skips the root slash. mkdir errors are ignored, so existing folders do
  // no harm.
  static void MakeFolder(const QString& path) {
    QByteArray bytes = PathCodec::Encode(path);
    for (qsizetype i = 1; i <= bytes.size(); ++i)
      if (i == bytes.size() || bytes[i] == '/') ::mkdir(bytes.left(i).constData(), 0755);
  }
  static void WriteFile(const QString& path, const QByteArray& data = QByteArray("x")) {
    const int fd = ::open(PathCodec::Encode(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      (void)!::write(fd, data.constData(), data.size());
      ::close(fd);
    }
  }
  // Removes a file or a whole folder.
  static void Remove(const QString& path) { QDir(path).exists() ? (void)QDir(path).removeRecursively() : (void)QFile::remove(path); }
  // lstat does not follow links, so a dangling symlink counts as existing.
  static bool Exists(const QString& path) {
    struct stat st;
    return ::lstat(PathCodec::Encode(path).constData(), &st) == 0;
  }

 private:
  QTemporaryDir FDir;
  QString FHome;
  std::vector<std::pair<std::string, std::optional<QByteArray>>> FSaved;
};

// Records what the program would open.
class TRecordingLauncher : public ILauncher {
 public:
  void open(const QString& path, const QString& workDir) override { Opened.append({path, workDir}); }
  void explore(const QString& folder) override { Explored.append(folder); }
  QList<std::pair<QString, QString>> Opened;
  QStringList Explored;
};

// Runs the event loop until the condition holds or the time is up.
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!condition() && timer.elapsed() < timeoutMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  // Asked once more, so a condition met during the last pass still counts; it must therefore be
  // repeatable.
  return condition();
}

// Counts the emissions of a signal.
struct TSignalCount {
  int Count = 0;
  template <typename Sender, typename Signal>
  TSignalCount(Sender* sender, Signal signal) {
    // The lambda holds this and the connection has no context object, so the counter must outlive
    // the sender's last emission and must not be copied.
    QObject::connect(sender, signal, [this] { ++Count; });
  }
  int count() const { return Count; }
};

inline void SendKey(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers);
  QApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers);
  QApplication::sendEvent(widget, &release);
}

// Sends the order Qt gives for a real double click, press, release, double click, but without the
// final release.
inline void SendDoubleClick(QWidget* widget, const QPoint& pos) {
  const QPointF local(pos), global(widget->mapToGlobal(pos));
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
  QMouseEvent dbl(QEvent::MouseButtonDblClick, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &dbl);
}
