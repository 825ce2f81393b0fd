/*
 * Keeps the instance server and the shutdown watch in one object that ends both.
 */
#include "app/instance/Hidden.h"

#include "foundation/platform/MainThreadDispatcher.h"

TfmSFHidden::TfmSFHidden(TSFInstanceServer::TCommandHandler ARunCommand, std::function<void()> ACloseMain,
                         QObject* AParent)
    : QObject(AParent), FServer(std::move(ARunCommand)) {
  setObjectName(QStringLiteral("fmSFHidden"));
  FWatch = std::make_unique<TSFStopWatchThread>(
      [close = std::move(ACloseMain)] { MainThreadDispatcher::instance().post(close); });
}

TfmSFHidden::~TfmSFHidden() {
  // Without this reset the server would stop first, as members are destroyed only after this body.
  FWatch.reset();
  FServer.Stop();
}

bool TfmSFHidden::Start() { return FServer.Start(); }

void TfmSFHidden::Stop() { FServer.Stop(); }
