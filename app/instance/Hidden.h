#pragma once
// What stands for the program's hidden instance window: the instance server that takes
// the commands of later starts, and the shutdown watch.

#include "app/instance/SingleInstance.h"
#include "app/instance/StopWatch.h"

#include <QObject>

#include <memory>

class TfmSFHidden : public QObject {
  Q_OBJECT

 public:
  // ARunCommand runs a handed-over command; ACloseMain is posted to the main thread
  // when the shutdown event is set.
  TfmSFHidden(TSFInstanceServer::TCommandHandler ARunCommand, std::function<void()> ACloseMain,
              QObject* AParent = nullptr);
  ~TfmSFHidden() override;

  // Takes the instance title; false when another process holds it.
  bool Start();
  // Gives the title back.
  void Stop();
  bool Titled() const { return FServer.Started(); }

 private:
  TSFInstanceServer FServer;
  std::unique_ptr<TSFStopWatchThread> FWatch;
};
