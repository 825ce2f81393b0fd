#pragma once
// How long the GUI thread was held at once, measured two ways: the longest gap between
// the ticks of a 5 ms timer (what a user feels), and the longest single event the
// application dispatched, with what it was (where to look). Each also gives the CPU
// time the GUI thread itself spent in that slice: on a busy machine the wall time of a
// slice grows with the time the thread waited for a core, its CPU time does not, so
// the CPU figure tells our work from the machine's load.

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMetaEnum>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

// CPU time of the calling thread, in nanoseconds.
inline qint64 ThreadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<qint64>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

class TStallMeter {
 public:
  TStallMeter() {
    Reset();
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Tick(); });
    FTimer.start(5);
  }
  // Counts the time since the last tick too.
  qint64 Longest() const { return std::max(FLongest, FLast.elapsed()); }
  // The GUI thread's CPU time within the longest gap, and the most CPU time it spent
  // between two ticks (the work itself, whatever the machine's load).
  double LongestCpuMs() const {
    return FLast.elapsed() > FLongest ? static_cast<double>(ThreadCpuNs() - FLastCpu) / 1e6 : FLongestCpuMs;
  }
  double MostCpuMs() const { return std::max(FMostCpuMs, static_cast<double>(ThreadCpuNs() - FLastCpu) / 1e6); }
  void Reset() {
    FLongest = 0;
    FLongestCpuMs = 0;
    FMostCpuMs = 0;
    FLast.restart();
    FLastCpu = ThreadCpuNs();
  }

 private:
  void Tick() {
    const qint64 gap = FLast.restart();
    const qint64 cpu = ThreadCpuNs();
    const double cpuMs = static_cast<double>(cpu - FLastCpu) / 1e6;
    FLastCpu = cpu;
    if (gap > FLongest) {
      FLongest = gap;
      FLongestCpuMs = cpuMs;
    }
    FMostCpuMs = std::max(FMostCpuMs, cpuMs);
  }

  QTimer FTimer;
  QElapsedTimer FLast;
  qint64 FLastCpu = 0;
  qint64 FLongest = 0;
  double FLongestCpuMs = 0;
  double FMostCpuMs = 0;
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
    const qint64 cpu = ThreadCpuNs();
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
      FLongestCpuNs = ThreadCpuNs() - cpu;
      const char* name = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
      FLongestWhat = QStringLiteral("%1 to %2").arg(QLatin1String(name ? name : "event"), QLatin1String(receiver));
    }
    return result;
  }
  void ResetLongest() {
    FLongestNs = 0;
    FLongestCpuNs = 0;
    FLongestWhat.clear();
  }
  double LongestMs() const { return static_cast<double>(FLongestNs) / 1e6; }
  double LongestCpuMs() const { return static_cast<double>(FLongestCpuNs) / 1e6; }
  QString LongestWhat() const { return FLongestWhat; }
  static TProbeApplication* Instance() { return dynamic_cast<TProbeApplication*>(QCoreApplication::instance()); }

 private:
  int FDepth = 0;
  qint64 FLongestNs = 0;
  qint64 FLongestCpuNs = 0;
  QString FLongestWhat;
};

// One action's figures: its time, the longest stall with its CPU time, the most CPU
// time between two ticks, and the longest event.
struct TActionFigures {
  qint64 Ms = 0;
  // The call that starts the action, run outside any event (-1: not timed).
  qint64 CallMs = -1;
  qint64 StallMs = 0;
  double StallCpuMs = 0;
  double MostCpuMs = 0;
  double EventMs = 0;
  double EventCpuMs = 0;
  QString Event;
};

// Times one action from Start to Take: reset both probes, run, read them.
class TActionTimer {
 public:
  void Start() {
    FStall.Reset();
    if (auto* probe = TProbeApplication::Instance()) probe->ResetLongest();
    FClock.restart();
  }
  qint64 Elapsed() const { return FClock.elapsed(); }
  TActionFigures Take() const {
    TActionFigures f;
    f.Ms = FClock.elapsed();
    f.StallMs = FStall.Longest();
    f.StallCpuMs = FStall.LongestCpuMs();
    f.MostCpuMs = FStall.MostCpuMs();
    if (auto* probe = TProbeApplication::Instance()) {
      f.EventMs = probe->LongestMs();
      f.EventCpuMs = probe->LongestCpuMs();
      f.Event = probe->LongestWhat();
    }
    return f;
  }

 private:
  TStallMeter FStall;
  QElapsedTimer FClock;
};

inline void PrintAction(const char* AWhat, const TActionFigures& f) {
  const QByteArray call = f.CallMs >= 0 ? QByteArray(", the call ") + QByteArray::number(f.CallMs) + " ms" : QByteArray();
  std::printf("%-34s %6lld ms | longest stall %4lld ms (CPU %5.1f ms), most CPU between ticks %5.1f ms | "
              "longest event %5.1f ms (CPU %5.1f ms, %s)%s\n",
              AWhat, static_cast<long long>(f.Ms), static_cast<long long>(f.StallMs), f.StallCpuMs, f.MostCpuMs,
              f.EventMs, f.EventCpuMs, qPrintable(f.Event), call.constData());
}
