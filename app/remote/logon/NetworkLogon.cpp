/*
 * Mounts the SMB shares of a host by running the mount tool as a child process, and finds the
 * folder they appear under. Logon reduces the remote name to a checked host name, writes the
 * credentials to the tool's standard input, and waits in a local event loop until the process ends
 * or the time limit passes. Callers reach the logon object through one process-wide pointer, which
 * SetNetworkLogon can replace.
 */
#include "app/remote/logon/NetworkLogon.h"

#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/Trace.h"

#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <dirent.h>

namespace {
INetworkLogonPtr& CurrentLogon() {
  static INetworkLogonPtr logon = std::make_shared<TGioNetworkLogon>();
  return logon;
}

// The folder gvfs shows the host's mounts under, else gvfs's own folder.
QString MountedLocation(const QString& AHost) {
  const QString gvfs = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/gvfs");
  const QString marker = QStringLiteral("server=") + AHost.toLower();
  if (DIR* dir = ::opendir(PathCodec::Encode(gvfs).constData())) {
    QString found;
    while (const dirent* entry = ::readdir(dir)) {
      const QString name = PathCodec::Decode(QByteArray(entry->d_name));
      const qsizetype at = name.indexOf(marker);
      const qsizetype after = at + marker.size();
      // The host must end where the marker ends: for "nas", an entry with "server=nas,share=docs"
      // matches, but "server=nas2" does not, because the next character is "2".
      if (at >= 0 && (after == name.size() || name[after] == u',')) {
        found = gvfs + u'/' + name;
        break;
      }
    }
    ::closedir(dir);
    if (!found.isEmpty()) return found;
  }
  return gvfs;
}
}  // namespace

INetworkLogonPtr NetworkLogon() { return CurrentLogon(); }

// A null argument brings back the default logon, so the pointer is never null and the dialogs can
// use it unchecked.
void SetNetworkLogon(const INetworkLogonPtr& ALogon) {
  CurrentLogon() = ALogon ? ALogon : std::make_shared<TGioNetworkLogon>();
}

TGioNetworkLogon::TGioNetworkLogon(const QString& AProgram, int ATimeoutMs) : FProgram(AProgram), FTimeoutMs(ATimeoutMs) {}

QString TGioNetworkLogon::HostOf(const QString& ARemoteName) {
  QString name = ARemoteName;
  while (name.startsWith(u'\\')) name.remove(0, 1);
  name = name.section(u'\\', 0, 0);
  // Host names, IPv4 and bracketed IPv6 addresses only: anything else could change
  // which address the mount tool is given.
  static const QRegularExpression plain(QStringLiteral("^(\\[[0-9A-Fa-f:.]+\\]|[A-Za-z0-9]([A-Za-z0-9._-]*[A-Za-z0-9])?)$"));
  // "\\nas\docs" has been cut to "nas" by now. A name such as "user@nas" fails the pattern and
  // gives an empty string, which Logon reports as a name not found.
  return plain.match(name).hasMatch() ? name : QString();
}

bool TGioNetworkLogon::Logon(const QString& ARemoteName, const QString& AUser, const QString& APassword,
                             QString& ALocation, QString& AError) {
  TraceLine(QStringLiteral("TGioNetworkLogon.Logon ") + ARemoteName);
  const QString host = HostOf(ARemoteName);
  if (host.isEmpty()) {
    AError = QStringLiteral("The network name cannot be found.");
    return false;
  }
  // "DOMAIN\user" names the domain; the mount tool asks for user, domain and password in turn.
  QString domain;
  QString user = AUser;
  if (user.contains(u'\\')) {
    domain = user.section(u'\\', 0, 0);
    user = user.section(u'\\', 1);
  }
  QProcess process;
  process.setProgram(FProgram);
  process.setArguments({QStringLiteral("mount"), QStringLiteral("smb://%1/").arg(host)});
  process.start();
  if (!process.waitForStarted(10000)) {
    AError = process.errorString();
    return false;
  }
  // The domain line is written even when it is empty, so the password stays the third answer.
  process.write((user + u'\n' + domain + u'\n' + APassword + u'\n').toUtf8());
  // With the input closed, a further prompt meets the end of input instead of waiting for an
  // answer.
  process.closeWriteChannel();

  QEventLoop loop;
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
  limit.start(FTimeoutMs);
  // The process may already have ended, and then no finished signal would come to stop the loop.
  // User input is held back while waiting, so a second click cannot start another logon in the
  // middle of this one.
  if (process.state() != QProcess::NotRunning) loop.exec(QEventLoop::ExcludeUserInputEvents);
  // A process that still runs here means the timer ended the loop.
  if (process.state() != QProcess::NotRunning) {
    process.kill();
    process.waitForFinished(5000);
    AError = QStringLiteral("The remote computer did not answer in time.");
    return false;
  }
  if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) {
    ALocation = MountedLocation(host);
    return true;
  }
  // The last line the tool wrote names the failure.
  const QStringList lines =
      QString::fromUtf8(process.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
  AError = lines.isEmpty() ? QStringLiteral("The mount tool failed (exit code %1).").arg(process.exitCode())
                           : lines.last().trimmed();
  return false;
}
