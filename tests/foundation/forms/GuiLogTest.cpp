/*
 * Drives a log and its window from the main thread and from workers. Records written to the log
 * reach the window through deliveries on the main thread, so the tests wait by pumping the
 * dispatcher until the window shows what they expect. The window is created, fed and deleted on
 * the main thread whichever thread makes, writes to or releases the log. The cases also cover a
 * switched-off log, a deactivated window and a log destroyed while records are on their way.
 */
#include "foundation/forms/GUILogForm.h"

#include "foundation/platform/MainThreadDispatcher.h"

#include <QCoreApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// An upper limit for a wait; a passing test leaves as soon as its condition holds.
constexpr int kWaitMs = 5000;

// The clock is fixed at 14:03:27 and 15 ms, so a record's prefix is exactly "14:03:27.015" and can
// be compared as text.
std::shared_ptr<TGUILog> MakeLog() {
  auto log = std::make_shared<TGUILog>(QStringLiteral("Main log"));
  log->SetClock([] { return EncodeDateTime(2026, 12, 13, 14, 3, 27, 15); });
  return log;
}

// Keeps running calls queued for the main thread while it waits. A plain sleep here would block
// the very deliveries the condition depends on.
bool WaitFor(const std::function<bool()>& done) {
  return MainThreadDispatcher::instance().waitPumping(done, kWaitMs);
}

}  // namespace

TEST(GuiLog, RecordsFromAnyThreadReachTheWindowWhichShowsItself) {
  auto log = MakeLog();
  TfmGUILog* form = log->GUIForm();
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Main log"));
  EXPECT_FALSE(form->isVisible());

  std::thread writer([log] {
    log->Write(QStringLiteral("Copy started"));
    log->Write(QStringLiteral("%d blocks"), {3});
  });
  writer.join();
  // The writer has ended, but its records may still be queued, so the window is checked after both
  // rows have arrived.
  ASSERT_TRUE(WaitFor([form] { return form->lbMessageList->count() == 2; }));
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(form->MemoCurrentMessage->toPlainText(), QStringLiteral("14:03:27.015 3 blocks"));
  // A record is split at its first blank: "14:03:27.015 Copy started" gives the row
  // "14:03:27.015", and the rest is kept for showing on selection.
  EXPECT_EQ(form->lbMessageList->item(0)->text(), QStringLiteral("14:03:27.015"));
  EXPECT_EQ(form->MemoMessageDump->toPlainText(),
            QStringLiteral("14:03:27.015 Copy started\n14:03:27.015 3 blocks"));
}

TEST(GuiLog, TextWithoutBlankSkipsTheMessageList) {
  auto log = MakeLog();
  TfmGUILog* form = log->GUIForm();
  form->AddMessage(QStringLiteral("no-blank-here"));
  // Waits for visibility because the row count stays 0 for a text without a blank.
  ASSERT_TRUE(WaitFor([form] { return form->isVisible(); }));
  EXPECT_EQ(form->MemoCurrentMessage->toPlainText(), QStringLiteral("no-blank-here"));
  EXPECT_EQ(form->MemoMessageDump->toPlainText(), QStringLiteral("no-blank-here"));
  EXPECT_EQ(form->lbMessageList->count(), 0);
}

TEST(GuiLog, ListClickShowsTheStoredTextAndClearEmptiesAll) {
  auto log = MakeLog();
  TfmGUILog* form = log->GUIForm();
  log->Write(QStringLiteral("first line"));
  log->Write(QStringLiteral("second line"));
  ASSERT_TRUE(WaitFor([form] { return form->lbMessageList->count() == 2; }));

  // Changing the current row does the work of a click. Both memos then show the stored part behind
  // the time, so the earlier "second line" is replaced in the current-message memo too.
  form->lbMessageList->setCurrentRow(0);
  EXPECT_EQ(form->MemoSelectedMessage->toPlainText(), QStringLiteral("first line"));
  EXPECT_EQ(form->MemoCurrentMessage->toPlainText(), QStringLiteral("first line"));

  form->btClear->click();
  EXPECT_EQ(form->lbMessageList->count(), 0);
  EXPECT_TRUE(form->MemoCurrentMessage->toPlainText().isEmpty());
  EXPECT_TRUE(form->MemoSelectedMessage->toPlainText().isEmpty());
  EXPECT_TRUE(form->MemoMessageDump->toPlainText().isEmpty());
}

TEST(GuiLog, InactiveLogReturnsFalseAndShowsNothing) {
  auto log = MakeLog();
  log->SetActive(false);
  EXPECT_FALSE(log->Opened());
  EXPECT_FALSE(log->OnSimpleWriteHandler(QStringLiteral("dropped")));
  log->Write(QStringLiteral("dropped too"));
  // Runs whatever might have been queued; without it the checks below could pass merely because a
  // delivery had not happened yet.
  MainThreadDispatcher::instance().pump();
  EXPECT_FALSE(log->GUIForm()->isVisible());
  EXPECT_TRUE(log->GUIForm()->MemoMessageDump->toPlainText().isEmpty());

  log->SetActive(true);
  EXPECT_TRUE(log->Opened());
  EXPECT_TRUE(log->OnSimpleWriteHandler(QStringLiteral("kept")));
}

TEST(GuiLog, DeactivatedWindowTakesNothingMore) {
  auto log = MakeLog();
  TfmGUILog* form = log->GUIForm();
  form->Deactivate();
  form->AddMessage(QStringLiteral("late record"));
  // Flushing by hand must not bring the late record in either.
  form->FlushMessages();
  EXPECT_FALSE(form->isVisible());
  EXPECT_TRUE(form->MemoMessageDump->toPlainText().isEmpty());
}

TEST(GuiLog, DestroyingWithDeliveriesPendingDoesNotDeadlock) {
  auto log = MakeLog();
  for (int i = 0; i < 50; ++i) log->Write(QStringLiteral("pending %1").arg(i));
  // The watcher may be waiting for the main thread right now; the window's end
  // pumps that call and skips it.
  log.reset();
  // Reaching this line is the check; a deadlock would hang in the reset above.
  SUCCEED();
}

TEST(GuiLog, LastReferenceReleasedOnAWorkerDeletesTheWindowOnTheMainThread) {
  auto log = MakeLog();
  QPointer<TfmGUILog> form = log->GUIForm();
  // The log is moved into the thread, so the worker's reset drops the last reference. The join
  // below does not pump, which means neither the write nor the release may wait for the main
  // thread.
  std::thread releaser([held = std::move(log)]() mutable {
    held->Write(QStringLiteral("from worker"));
    held.reset();
  });
  releaser.join();
  ASSERT_TRUE(WaitFor([&form] { return form.isNull(); }));
}

TEST(GuiLog, LogMadeOnAWorkerBuildsItsWindowOnTheMainThread) {
  std::shared_ptr<TGUILog> log;
  std::atomic<bool> made{false};
  std::thread maker([&log, &made] {
    log = std::make_shared<TGUILog>(QStringLiteral("Worker log"));
    made.store(true);
  });
  // The worker waits for the main thread to build the window: pump until it has.
  const bool done = WaitFor([&made] { return made.load(); });
  maker.join();
  ASSERT_TRUE(done);
  EXPECT_EQ(log->GUIForm()->thread(), QCoreApplication::instance()->thread());
}
