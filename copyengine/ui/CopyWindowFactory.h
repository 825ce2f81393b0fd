#pragma once
// The copy window of a job with its real dialogs and bad-sectors window: what the
// program shows for every copy or move it runs.

#include "copyengine/ui/CopyWindowParts.h"
#include "copyengine/ui/SteadfileFM.h"

#include <memory>

class TSFCopyJob;
class QWidget;

TSFCopyWindowParts SFCopyWindowParts();
std::unique_ptr<TfmSteadfile> SFCreateCopyWindow(TSFCopyJob& AJob, QWidget* AOwner = nullptr);
