/*
 * Runs the work in one try block with the narrowest handler first: EAbort ends silently, Exception
 * is traced and shown, and another std::exception is only traced.
 */
#include "app/navigator/GuardedAction.h"

#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Trace.h"

#include <QMessageBox>

#include <exception>

void SFGuardedAction(QWidget* AOwner, const std::function<void()>& AWork) {
  try {
    AWork();
  } catch (const EAbort&) {
  } catch (const Exception& e) {
    TraceLine(QStringLiteral("[Error]: ") + e.Message());
    QMessageBox::warning(AOwner, QStringLiteral("Steadfile"), e.Message());
  } catch (const std::exception& e) {
    TraceLine(QStringLiteral("[Error]: ") + QString::fromUtf8(e.what()));
  }
}
