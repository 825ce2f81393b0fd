/*
 * Passes folders to QDesktopServices; a failure is only traced, never reported to the caller.
 */
#include "copyengine/ui/DesktopShellOpener.h"

#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/Trace.h"

#include <QDesktopServices>
#include <QUrl>

namespace {

class TSFDesktopShellOpener : public ISFShellOpener {
 public:
  void Explore(const QString& AFolder) override {
    const QUrl url = QUrl::fromEncoded("file://" + PathCodec::Encode(AFolder).toPercentEncoding("/"));
    if (!QDesktopServices::openUrl(url)) TraceLine(QStringLiteral("Cannot open folder ") + AFolder);
  }
};

}  // namespace

std::shared_ptr<ISFShellOpener> SFCreateDesktopShellOpener() { return std::make_shared<TSFDesktopShellOpener>(); }
