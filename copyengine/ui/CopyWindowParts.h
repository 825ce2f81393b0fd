#pragma once
// The windows and dialogs a copy window opens, as the copy window sees them. The copy
// window is given factories for them, so each can be built, tested and replaced on
// its own. Main thread only.

#include "copyengine/job/CopyActions.h"
#include "copyengine/job/CopyJobPorts.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QWidget;
class TSFBadFilesList;
class TThreadSafeSFCopyInfo;

// The bad-sectors window of one job. It views the job's list of damaged files, which
// the job changes before it calls ShowBadSectors / DeleteFileByName.
class ISFBadSectorsView {
 public:
  virtual ~ISFBadSectorsView() = default;
  virtual QWidget* Widget() = 0;
  virtual void ShowBadSectors(const QString& AFileName, TThreadSafeSFCopyInfo* AInfo, std::int64_t APos,
                              std::int64_t AFileSize) = 0;
  // The file has left the list.
  virtual void DeleteFileByName(const QString& AFileName) = 0;
  virtual void SetInfoText(const QString& AText) = 0;
};

// The existing-target question, with its template form ("Setup files overwrite
// action"): a choice made there beforehand applies to every existing target.
class ISFTargetQueryDialog : public ISFTargetQueryPort {
 public:
  // Shows the template form without being modal.
  virtual void ShowTemplate() = 0;
};

struct TSFCopyWindowParts {
  std::function<std::unique_ptr<ISFBadSectorsView>(TSFBadFilesList& AList, QWidget* AOwner)> BadSectors;
  std::function<std::unique_ptr<ISFTargetQueryDialog>(QWidget* AOwner)> TargetQuery;
  std::function<std::unique_ptr<ISFCopyResultPort>(QWidget* AOwner)> CopyResult;
};
