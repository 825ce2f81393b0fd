/*
 * Gives wizard pages their host, a nested scan count and progress output limited by time, along
 * with helpers for links and translated texts. ShowScanProgress sets the text when ProgressDue
 * allows it and then lets PumpEvents run; both use one clock but keep separate stamps.
 */
#include "app/wizard/pages/MainTasksPageBase.h"

#include "foundation/language/LangTools.h"
#include "foundation/rtl/Format.h"

#include <QCoreApplication>
#include <QLabel>
#include <QElapsedTimer>

namespace {
qint64 TickCount() {
  // Starts at the first call, so early ticks can be 0; hence -1 marks a stamp not yet set.
  static QElapsedTimer clock = [] {
    QElapsedTimer timer;
    timer.start();
    return timer;
  }();
  return clock.elapsed();
}
}  // namespace

TMainTasksPageBase::TMainTasksPageBase(QWidget* AOwner) : QFrame(AOwner), FHost(dynamic_cast<IMainTasksHost*>(AOwner)) {}

void TMainTasksPageBase::ScanBegun() { ++FScanDepth; }

void TMainTasksPageBase::ScanEnded() {
  // An unmatched end stays at 0 instead of going negative.
  if (FScanDepth > 0) --FScanDepth;
  if (FScanDepth == 0 && FHost) FHost->ScanStateChanged();
}

bool TMainTasksPageBase::ProgressDue() {
  const qint64 now = TickCount();
  // After a text shown at 500, 600 is refused and 601 passes.
  if (FLastShowMSec >= 0 && now - FLastShowMSec <= 100) return false;
  FLastShowMSec = now;
  return true;
}

void TMainTasksPageBase::PumpEvents() {
  const qint64 now = TickCount();
  if (FLastPumpMSec >= 0 && now - FLastPumpMSec < 40) return;
  FLastPumpMSec = now;
  // Handlers run inside the scan here, so pages must block input that would disturb it.
  QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void TMainTasksPageBase::ShowScanProgress(QLabel* ALabel, const QString& APath) {
  if (ProgressDue())
    ALabel->setText(Format(LocaleData()->TranslateString(QStringLiteral("USteadfileCommon_ScanProgress"),
                                                         QStringLiteral("Please, wait. Scanning folder: %s ...")),
                           {TVarRec(APath)}));
  PumpEvents();
}

QString SFLinkHtml(const QString& ACaption) {
  QString text;
  for (int i = 0; i < ACaption.size(); ++i) {
    // "A && B" gives "A & B"; a lone mark at the end stays.
    if (ACaption[i] == QLatin1Char('&') && i + 1 < ACaption.size()) ++i;
    text += ACaption[i];
  }
  return QStringLiteral("<a href=\"#\">%1</a>").arg(text.toHtmlEscaped());
}

QLabel* SFMakeLink(const char* AName, const char* ACaption, QWidget* AParent) {
  auto* link = new QLabel(AParent);
  link->setObjectName(QLatin1String(AName));
  link->setText(SFLinkHtml(QLatin1String(ACaption)));
  link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  return link;
}

QString SFTr(const char* AKey, const char* ADefault) {
  return LocaleData()->TranslateString(QLatin1String(AKey), QLatin1String(ADefault));
}
