/*
 * Hosts one copy window and its job in a form that holds both until it is freed or prepared again.
 */
#include "copyengine/ui/SFAutomotiveFM.h"

#include "copyengine/job/CopyJob.h"
#include "copyengine/ui/SteadfileFM.h"

TfmSFAutomotive::TfmSFAutomotive(QWidget* AOwner) : QWidget(AOwner) {
  setObjectName(QStringLiteral("fmSFAutomotive"));
  setWindowFlags(Qt::Window);
  setWindowTitle(QStringLiteral("Automotive form"));
  resize(347, 253);
}

TfmSFAutomotive::~TfmSFAutomotive() {
  FSteadfile.Window.reset();
  FSteadfile.Job.reset();
}

void TfmSFAutomotive::Prepare(const QString& AUninqueName, int ABufferSize,
                              const TCopyWindowFactory& ACreateCopyWindow) {
  FUninqueName = AUninqueName;
  FBufferSize = ABufferSize;
  // The new pair is made before the old one is released, so a factory that throws leaves the
  // previous window and job in place.
  TSFHostedCopyWindow created = ACreateCopyWindow(this);
  // A window made again replaces the previous one, which goes before its job.
  FSteadfile.Window = std::move(created.Window);
  FSteadfile.Job = std::move(created.Job);
  setWindowTitle(AUninqueName);
}
