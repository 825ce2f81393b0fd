/*
 * Carries log texts from writer threads into a window. AddMessage puts a text in a queue under
 * FLock and sets the watcher's event; the watcher thread then has the main thread run
 * FlushMessages, which empties the queue into the widgets. FActive is tested at both ends, so
 * clearing it stops new texts and pending flushes alike. Teardown needs its order: deactivate,
 * stop the watcher, then clear the queue and the list.
 */
#include "foundation/forms/GUILogForm.h"

#include "foundation/platform/MainThreadDispatcher.h"
#include "foundation/rtl/Trace.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>

#include <exception>
#include <thread>

namespace {

QPlainTextEdit* MakeMemo(const QString& AName, bool AReadOnly, QWidget* AParent) {
  auto* memo = new QPlainTextEdit(AParent);
  memo->setObjectName(AName);
  memo->setReadOnly(AReadOnly);
  memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  return memo;
}

}  // namespace

// ---- TThreadGUILogLookFor

TThreadGUILogLookFor::TThreadGUILogLookFor(TfmGUILog* AHost) : FHost(AHost) {}

TThreadGUILogLookFor::~TThreadGUILogLookFor() {
  Stop();
}

// Terminate has to come before SetEvent: woken first, the thread could reset the event, find
// itself not terminated and wait again with nobody left to wake it. The form's destructor calls
// this and then destroys the thread object, which calls it once more, so a second call must do no
// harm.
void TThreadGUILogLookFor::Stop() {
  Terminate();
  FEvent.SetEvent();
  WaitFor();
}

void TThreadGUILogLookFor::Execute() {
  // After a failed delivery the thread only waits for its end: one broken window
  // must not be retried on every record, nor spin.
  bool failed = false;
  while (!Terminated()) {
    FEvent.WaitFor(kWaitInfinite);
    // Reset before the flush, not after it: a text queued while the flush runs sets the event
    // again and gets its own pass. Several wakes may merge into one pass, which is enough because
    // a flush takes the whole queue.
    FEvent.ResetEvent();
    if (Terminated() || failed) continue;
    try {
      TfmGUILog* host = FHost;
      Synchronize([host] { host->FlushMessages(); });
    } catch (const std::exception& e) {
      TraceException(e);
      failed = true;
    } catch (...) {
      TraceLine(QStringLiteral("TThreadGUILogLookFor.Execute: unknown exception"));
      failed = true;
    }
    std::this_thread::yield();
  }
}

// ---- TfmGUILog

TfmGUILog::TfmGUILog(const QString& ACaption, QWidget* AParent) : TSettingsFormBase<QWidget>(AParent) {
  setObjectName(QStringLiteral("fmGUILog"));
  setWindowTitle(QStringLiteral("Log file"));
  resize(640, 420);

  PageControl = new QTabWidget(this);
  PageControl->setObjectName(QStringLiteral("PageControl"));

  MemoCurrentMessage = MakeMemo(QStringLiteral("MemoCurrentMessage"), false, PageControl);
  PageControl->addTab(MemoCurrentMessage, QStringLiteral("Current message"));

  auto* listPage = new QWidget(PageControl);
  Splitter = new QSplitter(Qt::Vertical, listPage);
  Splitter->setObjectName(QStringLiteral("Splitter"));
  lbMessageList = new QListWidget(Splitter);
  lbMessageList->setObjectName(QStringLiteral("lbMessageList"));
  MemoSelectedMessage = MakeMemo(QStringLiteral("MemoSelectedMessage"), true, Splitter);
  Splitter->addWidget(lbMessageList);
  Splitter->addWidget(MemoSelectedMessage);
  auto* listLayout = new QVBoxLayout(listPage);
  listLayout->setContentsMargins(0, 0, 0, 0);
  listLayout->addWidget(Splitter);
  PageControl->addTab(listPage, QStringLiteral("Message list"));

  MemoMessageDump = MakeMemo(QStringLiteral("MemoMessageDump"), true, PageControl);
  PageControl->addTab(MemoMessageDump, QStringLiteral("Message dump"));

  auto* panelRight = new QWidget(this);
  panelRight->setObjectName(QStringLiteral("PanelRight"));
  btClear = new QPushButton(QStringLiteral("Clear the log"), panelRight);
  btClear->setObjectName(QStringLiteral("btClear"));
  auto* panelLayout = new QVBoxLayout(panelRight);
  panelLayout->addWidget(btClear);
  panelLayout->addStretch();

  auto* layout = new QHBoxLayout(this);
  layout->addWidget(PageControl, 1);
  layout->addWidget(panelRight);

  connect(btClear, &QPushButton::clicked, this, &TfmGUILog::btClearClick);
  connect(lbMessageList, &QListWidget::itemClicked, this, &TfmGUILog::lbMessageListClick);
  // Moving with the keys changes the row without a click, and clicking the current row changes
  // nothing, so both signals are needed. A click on another row runs the slot twice with the same
  // result.
  connect(lbMessageList, &QListWidget::currentRowChanged, this, &TfmGUILog::lbMessageListClick);

  setWindowTitle(ACaption);
  // Set before the watcher starts, since a flush returns at once while this is false. The watcher
  // comes last, when the widgets it fills exist.
  FActive.SetValue(true);
  FLookFor = std::make_unique<TThreadGUILogLookFor>(this);
  FLookFor->Start();
}

TfmGUILog::~TfmGUILog() {
  Deactivate();
  // Waiting pumps main-thread work, so a flush the watcher is waiting on runs (and
  // is skipped) instead of deadlocking.
  FLookFor->Stop();
  FLookFor.reset();
  TCriticalSectionGuard guard(FLock);
  FMessageCmdList.clear();
  lbMessageList->clear();
}

void TfmGUILog::AddMessage(const QString& AMessage) {
  if (!FActive.GetValue()) return;
  {
    TCriticalSectionGuard guard(FLock);
    FMessageCmdList.append(AMessage);
  }
  FLookFor->Wake();
}

void TfmGUILog::FlushMessages() {
  if (!FActive.GetValue()) return;
  {
    TCriticalSectionGuard guard(FLock);
    for (const QString& message : FMessageCmdList) {
      MemoCurrentMessage->setPlainText(message);
      // "12:30:05.123 Disk full" gives the entry "12:30:05.123" that stores "Disk full". A text
      // without a blank gets no entry but still reaches the other two memos.
      const qsizetype blank = message.indexOf(QLatin1Char(' '));
      if (blank >= 0) {
        // The entry shows the record time and keeps the text after it.
        auto* item = new QListWidgetItem(message.left(blank));
        item->setData(Qt::UserRole, message.mid(blank + 1));
        lbMessageList->addItem(item);
      }
      MemoMessageDump->appendPlainText(message);
    }
    FMessageCmdList.clear();
  }
  if (!isVisible()) show();
}

void TfmGUILog::btClearClick() {
  TCriticalSectionGuard guard(FLock);
  MemoCurrentMessage->clear();
  // Emptying the list can change its current row and so enter lbMessageListClick on this thread
  // while FLock is held; the lock must allow that second entry.
  lbMessageList->clear();
  MemoSelectedMessage->clear();
  MemoMessageDump->clear();
}

void TfmGUILog::lbMessageListClick() {
  QString text;
  {
    TCriticalSectionGuard guard(FLock);
    QListWidgetItem* item = lbMessageList->currentItem();
    if (!item) return;
    text = item->data(Qt::UserRole).toString();
  }
  // The picked text also replaces the newest one in MemoCurrentMessage, until the next flush
  // overwrites it.
  MemoSelectedMessage->setPlainText(text);
  MemoCurrentMessage->setPlainText(text);
}

// ---- TGUILog

TGUILog::TGUILog(const QString& ACaption) {
  // The lambda borrows ACaption by reference and sets FGUIForm, so this call must not return
  // before it has run.
  MainThreadDispatcher::instance().runSync([this, &ACaption] { FGUIForm = new TfmGUILog(ACaption); });
}

TGUILog::~TGUILog() {
  TfmGUILog* form = FGUIForm;
  FGUIForm = nullptr;
  if (!form) return;
  // Off the main thread the deletion is only posted, so the form may live on for a while;
  // deactivated, it takes and shows nothing more.
  form->Deactivate();
  auto& dispatcher = MainThreadDispatcher::instance();
  if (dispatcher.isMainThread())
    delete form;
  else
    dispatcher.post([form] { delete form; });
}

bool TGUILog::OnSimpleWriteHandler(const QString& AMessage) {
  if (!GetActive()) return false;
  FGUIForm->AddMessage(FDTInterpreter.GetRecordDT(CurrentTime()) + AMessage);
  return true;
}

void TGUILog::SetActive(bool AValue) {
  TCustomLog::SetActive(AValue);
  FOpened.SetValue(AValue);
}
