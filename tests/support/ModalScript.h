#pragma once
// Runs steps one after another on the modal dialogs as they come up: each step gets
// the next modal dialog that appears and usually fills it in and closes it.
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <functional>

class TModalDialogScript {
 public:
  explicit TModalDialogScript(std::deque<std::function<void(QDialog*)>> ASteps) : FSteps(std::move(ASteps)) {
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!dialog || dialog == FLast || FSteps.empty()) return;
      FLast = dialog;
      auto step = FSteps.front();
      FSteps.pop_front();
      step(dialog);
    });
    FTimer.start(5);
  }
  bool Done() const { return FSteps.empty(); }

 private:
  std::deque<std::function<void(QDialog*)>> FSteps;
  QPointer<QDialog> FLast;
  QTimer FTimer;
};
