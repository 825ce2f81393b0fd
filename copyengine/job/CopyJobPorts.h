#pragma once
// What a copy job needs of the world around it, as ports: the window that shows it,
// the bad-sectors window, the result dialog, the shell, keeping the machine awake.
// Each has a Qt implementation (the copy window and its dialogs), a console one
// (the command-line runner) and test ones. Every method of the view ports runs on
// the main thread; the job reaches them through its GUI state queue.

#include "copyengine/job/CopyActions.h"
#include "copyengine/job/ProgressModel.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

class QObject;
class QWidget;
class TUTF8RTHashedStringList;
class TThreadSafeSFCopyInfo;

inline constexpr int kSFModalResultOK = 1;
inline constexpr int kSFModalResultRetry = 4;
// The run ended silently: the result dialog was not shown.
inline constexpr int kSFModalResultSilent = 8;

// The result dialog of one run.
class ISFCopyResultPort {
 public:
  virtual ~ISFCopyResultPort() = default;
  // Creates the dialog over the job's entries ("source=target" lines, each file with its
  // record); false when there is nothing worth showing (every file copied completely).
  virtual bool Begin(TUTF8RTHashedStringList& APaths) = 0;
  // Shows it modally: kSFModalResultOK or kSFModalResultRetry.
  virtual int ShowModal() = 0;
  // After Retry: the decoded source paths to copy again, in the job's order.
  virtual QStringList PathsToRepeat() = 0;
  // Frees the dialog.
  virtual void End() = 0;
};

// The copy window of one job, as the job sees it.
class ISFCopyJobView {
 public:
  virtual ~ISFCopyJobView() = default;
  // The window as registered in the window registry; null for a view without one.
  virtual QObject* Window() = 0;
  // The progress model's view state changed.
  virtual void ViewChanged(const TProgressViewState& AState) = 0;
  // Shows the window. A silent job shows it too, so it can still be watched, paused or
  // cancelled (it asks nothing and leaves out its result dialog and repeat); in a job
  // somebody watches, a question about an existing target has the window behind it.
  virtual void ShowWindow() = 0;
  // Brings the window back in its normal size (a repeat of the run).
  virtual void ShowNormal() = 0;
  // The list of files found by the walk.
  virtual void ShowFiles(const QStringList& ALines) = 0;
  // The speed limit a special-path rule set for the job's folders.
  virtual void ShowSpeedLimit(bool ALimitSpeed, int AMaximumSpeedKBytes) = 0;
  // The job ended normally: the window closes without asking.
  virtual void CloseAtEnd() = 0;
  virtual void ProcessMessages() = 0;

  // The bad-sectors window. The job keeps the list of damaged files itself: it has added
  // (or found) the file and set its position before ShowBadSectors, and has removed it
  // before BadSectorsRemoveFile. The first ShowBadSectors creates the window.
  virtual QObject* BadSectorsWindow() = 0;
  virtual void ShowBadSectors(const QString& AFileName, TThreadSafeSFCopyInfo* AInfo, std::int64_t APos,
                              std::int64_t AFileSize) = 0;
  virtual void BadSectorsRemoveFile(const QString& ADstFileName) = 0;
  virtual void SetBadSectorsInfo(const QString& AText) = 0;
  virtual void FreeBadSectorsWindow() = 0;

  // The window's dialogs.
  virtual ISFTargetQueryPort& TargetQuery() = 0;
  virtual ISFCopyResultPort& CopyResult() = 0;
};

// Opens a folder in the desktop's file manager.
class ISFShellOpener {
 public:
  virtual ~ISFShellOpener() = default;
  virtual void Explore(const QString& AFolder) = 0;
};

// Keeps the machine from sleeping while it lives.
class ISFKeepAwake {
 public:
  virtual ~ISFKeepAwake() = default;
};
