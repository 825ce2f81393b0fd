#pragma once
// How long the GUI thread was held at once, measured two ways: the longest gap between
// the ticks of a 5 ms timer (what a user feels), and the longest single event the
// application dispatched, with what it was (where to look). Both count only what runs
// on the GUI thread, so a busy machine stretches them less than wall times.

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMetaEnum>
#include <QTimer>

#include <algorithm>

class TStallMeter {
 public:
  TStallMeter() {
    FLast.start();
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      FLongest = std::max(FLongest, FLast.elapsed());
      FLast.restart();
    });
    FTimer.start(5);
  }
  // Counts the time since the last tick too.
  qint64 Longest() const { return std::max(FLongest, FLast.elapsed()); }
  void Reset() {
    FLongest = 0;
    FLast.restart();
  }

 private:
  QTimer FTimer;
  QElapsedTimer FLast;
  qint64 FLongest = 0;
};

// An application that times every event it dispatches at the outermost level.
class TProbeApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* AReceiver, QEvent* AEvent) override {
    if (FDepth > 0) return QApplication::notify(AReceiver, AEvent);
    ++FDepth;
    const int type = AEvent->type();
    const char* receiver = AReceiver->metaObject()->className();
    QElapsedTimer timer;
    timer.start();
    bool result = false;
    try {
      result = QApplication::notify(AReceiver, AEvent);
    } catch (...) {
      --FDepth;
      throw;
    }
    --FDepth;
    const qint64 ns = timer.nsecsElapsed();
    if (ns > FLongestNs) {
      FLongestNs = ns;
      const char* name = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
      FLongestWhat = QStringLiteral("%1 to %2").arg(QLatin1String(name ? name : "event"), QLatin1String(receiver));
    }
    return result;
  }
  void ResetLongest() {
    FLongestNs = 0;
    FLongestWhat.clear();
  }
  double LongestMs() const { return static_cast<double>(FLongestNs) / 1e6; }
  QString LongestWhat() const { return FLongestWhat; }
  static TProbeApplication* Instance() { return static_cast<TProbeApplication*>(QCoreApplication::instance()); }

 private:
  int FDepth = 0;
  qint64 FLongestNs = 0;
  QString FLongestWhat;
};
