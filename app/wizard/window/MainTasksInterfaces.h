#pragma once
// The page protocol of the task wizard. Pages are frames owned by the wizard's page
// history: interface pointers to a page never keep it alive and never free it.

#include "copyengine/records/CopyRecord.h"
#include "foundation/options/CommonOptions.h"

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;
class IMainTasksBegin;

// Which kind of locations a page's folder tree shows.
enum TSFSourceTargetType : int { sttRemovable = 0, sttNetwork = 1, sttMyComputer = 2, sttDesktop = 3 };

// A page kind: its class name (the task file's section name) and how to make one.
struct TMainTasksPageClass {
  QString ClassName;
  std::function<QWidget*(QWidget* AOwner)> Create;
};
using TMainTasksPageClassRef = const TMainTasksPageClass*;

class TSFTaskSources;

class IMainTasksHost {
 public:
  virtual ~IMainTasksHost() = default;
  virtual void UpdateButtons() = 0;
  virtual void DisableNavigationButtons() = 0;
  virtual void EnableNavigationButons() = 0;
  virtual void ExportToXml(const QString& AFileName) = 0;
  virtual void ImportFromXml(const QString& AFileName) = 0;
  virtual void TryGoForward() = 0;
  virtual void Finish() = 0;
  virtual IMainTasksBegin* GetBeginFrame() = 0;
  // The end-of-job event a task-file run asks for; empty otherwise.
  virtual QString NotifyFlag() const = 0;
  // A page began or ended a scan; presses held meanwhile run when no scan is left.
  virtual void ScanStateChanged() = 0;
  // While a task file is imported: its sources, found and sized before the pages
  // were touched. Null otherwise.
  virtual TSFTaskSources* ImportedSources() { return nullptr; }
};

class IMainTasksFrame {
 public:
  virtual ~IMainTasksFrame() = default;
  virtual void SetPreviousFrame(IMainTasksFrame* APrevious) = 0;
  virtual void PostShowPrepare() = 0;
  virtual bool IsFinal() = 0;
  virtual bool CanGoNext() = 0;
  virtual void ImportPart(ICommonOptions& AOptions) = 0;
  virtual void ExportPart(ICommonOptions& AOptions) = 0;
  virtual void Finish() = 0;
  virtual TMainTasksPageClassRef NextFrameClass() = 0;
  virtual void PageActivated() = 0;
  // True between the page's BeginScanning and EndScanning.
  virtual bool Scanning() const = 0;
  // Asks a scan under way to end soon (a close or step back waits for it).
  virtual void StopScanning() {}
};

class IMainTasksBegin : public virtual IMainTasksFrame {
 public:
  virtual TSFSourceTargetType GetSourceListType() = 0;
  virtual TSFSourceTargetType GetTargetListType() = 0;
  virtual int GetTaskIndex() = 0;
  virtual QString GetTaskCaption() = 0;
};

class IMainTasksSelectSource {
 public:
  virtual ~IMainTasksSelectSource() = default;
  virtual QString GetItemPath(int AIndex) = 0;
  virtual int GetItemCount() = 0;
  virtual qint64 GetTotalSize() = 0;
  // Sources an imported task file named that were not found, so are not in the list.
  virtual QStringList GetNotFoundItemPaths() { return {}; }
};

class IMainTasksSelectFilesFrame : public virtual IMainTasksFrame {
 public:
  virtual void BeginScanning() = 0;
  virtual void EndScanning() = 0;
  // The folder being scanned (the listing's progress).
  virtual void ScanProgress(const QString& APath) = 0;
};

class IMainTasksSelectTarget {
 public:
  virtual ~IMainTasksSelectTarget() = default;
  virtual IMainTasksSelectSource* GetSelectSource() = 0;
  virtual QString GetTargetPath() = 0;
  virtual qint64 GetFreeSpaceBefore() = 0;
  virtual qint64 GetFreeSpaceAfter() = 0;
};

class IMainTasksFinish {
 public:
  virtual ~IMainTasksFinish() = default;
  virtual TSFInstruction GetReplaceAction() = 0;
  virtual void SetReplaceAction(TSFInstruction AValue) = 0;
  virtual bool GetDontCopySourceFileIfTargetNotExists() = 0;
  virtual void SetDontCopySourceFileIfTargetNotExists(bool AValue) = 0;
};

// "Wizard/<page class>/<key>".
QString SFWizardKey(const QString& APageClass, const QString& AKey);
