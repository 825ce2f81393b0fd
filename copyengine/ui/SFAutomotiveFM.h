#pragma once
// The hidden host form of the "Automotive" command: it carries the command's unique
// name as its caption and keeps one copy window, which is neither shown nor given a
// command. The main window keeps the host in its list of copy actions and frees it
// with that list. Main thread only.

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class TSFCopyJob;
class TfmSteadfile;

// A copy window together with the job it shows; the job outlives its window.
struct TSFHostedCopyWindow {
  std::unique_ptr<TSFCopyJob> Job;
  std::unique_ptr<TfmSteadfile> Window;
};

class TfmSFAutomotive : public QWidget {
  Q_OBJECT

 public:
  // Makes the copy window, owned by AOwner, with its job.
  using TCopyWindowFactory = std::function<TSFHostedCopyWindow(QWidget* AOwner)>;

  explicit TfmSFAutomotive(QWidget* AOwner = nullptr);
  // Frees the copy window, then its job, then the form.
  ~TfmSFAutomotive() override;

  // Keeps the name and the buffer size, makes the copy window and takes the name as caption.
  void Prepare(const QString& AUninqueName, int ABufferSize, const TCopyWindowFactory& ACreateCopyWindow);

  const QString& UninqueName() const { return FUninqueName; }
  int BufferSize() const { return FBufferSize; }
  TfmSteadfile* Steadfile() const { return FSteadfile.Window.get(); }

 private:
  QString FUninqueName;
  int FBufferSize = 0;
  TSFHostedCopyWindow FSteadfile;
};
