/*
 * Turns a caught exception into text and hands it to the installed sink or, without one, to a
 * message box or standard error. SFShowShellException rethrows the pointer to learn the type, then
 * passes the text to SFShowShellMessage, which picks the outlet. The lock guards the one sink
 * shared by the whole library.
 */
#include "shellext/com/ErrorBox.h"

#include "foundation/forms/MessageDialog.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Trace.h"

#include <QApplication>

#include <cstdio>
#include <mutex>

namespace {
std::mutex gLock;
TShellErrorSink gSink;

void DefaultSink(const QString& AText) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (app && QGuiApplication::platformName() != QLatin1String("offscreen")) {
    ShowMessageDlg(nullptr, TMsgDlgType::mtError, mbOK, AText, QStringLiteral("Steadfile"), {});
    return;
  }
  std::fprintf(stderr, "%s\n", AText.toLocal8Bit().constData());
  std::fflush(stderr);
}
}  // namespace

void SFSetShellErrorSink(TShellErrorSink ASink) {
  std::lock_guard lock(gLock);
  gSink = std::move(ASink);
}

void SFShowShellException(std::exception_ptr AError) noexcept {
  try {
    QString text;
    try {
      std::rethrow_exception(AError);
    } catch (const EAbort&) {
      return;
    } catch (const Exception& e) {
      TraceException(e);
      text = e.Message();
    } catch (const std::exception& e) {
      text = QString::fromUtf8(e.what());
    } catch (...) {
      text = QStringLiteral("Unknown error");
    }
    SFShowShellMessage(text);
  } catch (...) {
    // Showing an error must not raise another one.
  }
}

void SFShowShellMessage(const QString& AText) noexcept {
  try {
    TShellErrorSink sink;
    {
      // The sink is copied under the lock and called after its release, so a sink that calls
      // SFSetShellErrorSink does not deadlock.
      std::lock_guard lock(gLock);
      sink = gSink;
    }
    sink ? sink(AText) : DefaultSink(AText);
  } catch (...) {
  }
}
