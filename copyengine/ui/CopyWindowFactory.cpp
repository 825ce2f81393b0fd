/*
 * Stores the creator functions without calling them, so making the parts builds none of the three
 * windows; each creator must fit its std::function type in TSFCopyWindowParts.
 */
#include "copyengine/ui/CopyWindowFactory.h"

#include "copyengine/ui/BadSectorsFM.h"
#include "copyengine/ui/CopyResultFM.h"
#include "copyengine/ui/QueryDlg.h"

TSFCopyWindowParts SFCopyWindowParts() {
  TSFCopyWindowParts parts;
  parts.BadSectors = SFCreateBadSectorsView;
  parts.TargetQuery = SFCreateTargetQueryDialog;
  parts.CopyResult = SFCreateCopyResultDialog;
  return parts;
}

std::unique_ptr<TfmSteadfile> SFCreateCopyWindow(TSFCopyJob& AJob, QWidget* AOwner) {
  return std::make_unique<TfmSteadfile>(AJob, SFCopyWindowParts(), AOwner);
}
