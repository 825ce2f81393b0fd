#pragma once
// A log that shows its records in a window. Writers on any thread queue texts; a
// watcher thread wakes on each and has the main thread move everything queued into
// the window, which shows itself with its first delivered record.

#include "foundation/forms/FormSettings.h"
#include "foundation/logs/CommonLogs.h"
#include "foundation/threads/SafeValues.h"
#include "foundation/threads/SyncObjects.h"
#include "foundation/threads/ThreadTools.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QTabWidget;
class TfmGUILog;

class TThreadGUILogLookFor : public TThread {
 public:
  explicit TThreadGUILogLookFor(TfmGUILog* AHost);
  ~TThreadGUILogLookFor() override;
  void Wake() { FEvent.SetEvent(); }
  // Terminates the thread, wakes it and waits for its end (pumping main-thread work).
  void Stop();

 protected:
  void Execute() override;

 private:
  TEvent FEvent{true, false};
  TfmGUILog* const FHost;
};

class TfmGUILog : public TSettingsFormBase<QWidget> {
  Q_OBJECT

 public:
  explicit TfmGUILog(const QString& ACaption, QWidget* AParent = nullptr);
  ~TfmGUILog() override;

  // Any thread: queues the text while the form is active and wakes the watcher.
  void AddMessage(const QString& AMessage);
  // Main thread: moves every queued text into the window and shows it when hidden.
  void FlushMessages();
  // From any thread: later AddMessage calls do nothing and flushes are skipped.
  void Deactivate() { FActive.SetValue(false); }
  bool IsActive() const { return FActive.GetValue(); }

  QPushButton* btClear = nullptr;
  QTabWidget* PageControl = nullptr;
  QPlainTextEdit* MemoCurrentMessage = nullptr;
  QListWidget* lbMessageList = nullptr;
  QSplitter* Splitter = nullptr;
  QPlainTextEdit* MemoSelectedMessage = nullptr;
  QPlainTextEdit* MemoMessageDump = nullptr;

 public slots:
  void btClearClick();
  void lbMessageListClick();

 private:
  QStringList FMessageCmdList;
  TCriticalSection FLock;  // guards FMessageCmdList and the list entries' stored texts
  TSafeBoolean FActive;
  std::unique_ptr<TThreadGUILogLookFor> FLookFor;
};

class TGUILog : public TCustomLog {
 public:
  // Builds its window (hidden) on the main thread, whichever thread calls.
  explicit TGUILog(const QString& ACaption);
  ~TGUILog() override;

  // Passes "hh:nn:ss.zzz " and the message to the window; false when inactive.
  bool OnSimpleWriteHandler(const QString& AMessage) override;
  // Stores Active and Opened alike.
  void SetActive(bool AValue) override;
  TfmGUILog* GUIForm() const { return FGUIForm; }

 private:
  TfmGUILog* FGUIForm = nullptr;  // owned; deleted on the main thread
  TLogDTToStrInterpreter FDTInterpreter;
};
