/*
 * Keeps the process-wide settings object behind a mutex and turns stored values into bool or int.
 * The first SteadfileSettings call creates the object together with its INI store, and later calls
 * share it until ResetGlobalInstance empties the global pointer. The two conversions work in
 * stages: a value already of a native type is taken directly, then the text is tried as an
 * integer, then as a decimal number, and EConvertError is raised when nothing fits.
 */
#include "copyengine/settings/SFSettings.h"

#include "foundation/rtl/Exceptions.h"
#include "foundation/system/ShellTools.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace {

// Copy threads read settings while the main window may reset the instance; a
// shared_ptr copied and replaced at once is a data race without this.
std::mutex GSettingsLock;
// Null before first use and after a reset; read and replaced under GSettingsLock.
ISteadfileSettingsPtr GSettings;

// SettingToBoolean ends in this call without a return value, so it must not come back.
[[noreturn]] void RaiseCastError(const char* typeName) {
  throw EConvertError(QStringLiteral("Could not convert variant of type (String) into type (%1)")
                          .arg(QLatin1String(typeName)));
}

// Integer text as the class library reads it: leading blanks, a sign, then decimal
// digits or "$"/"0x" and hex digits. False on anything else or beyond 64 bits.
bool TryTextToInt64(const QString& text, qint64& result) {
  qsizetype i = 0;
  while (i < text.size() && text.at(i) == QLatin1Char(' ')) ++i;
  bool negative = false;
  if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+'))) {
    negative = text.at(i) == QLatin1Char('-');
    ++i;
  }
  int base = 10;
  if (i < text.size() && text.at(i) == QLatin1Char('$')) {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text.at(i) == QLatin1Char('0') &&
             (text.at(i + 1) == QLatin1Char('x') || text.at(i + 1) == QLatin1Char('X'))) {
    base = 16;
    i += 2;
  }
  // Text that ends after its blanks, sign or prefix has no digits: "", "-", "$" and "0x" fail
  // here.
  if (i >= text.size()) return false;
  // The negative side reaches one further, so that the lowest 64-bit value can be read.
  const quint64 limit = quint64(std::numeric_limits<qint64>::max()) + (negative ? 1 : 0);
  quint64 magnitude = 0;
  for (; i < text.size(); ++i) {
    const char16_t c = text.at(i).unicode();
    int digit = -1;
    if (c >= u'0' && c <= u'9') {
      digit = c - u'0';
    } else if (base == 16 && c >= u'a' && c <= u'f') {
      digit = c - u'a' + 10;
    } else if (base == 16 && c >= u'A' && c <= u'F') {
      digit = c - u'A' + 10;
    }
    if (digit < 0) return false;
    // Tested before multiplying, as the product itself could wrap. At the positive limit
    // 9223372036854775807, the digits 922337203685477580 may be followed by 7 but not by 8.
    if (magnitude > (limit - quint64(digit)) / quint64(base)) return false;
    magnitude = magnitude * quint64(base) + quint64(digit);
  }
  // Negated while unsigned, because a magnitude of 2^63 has no positive signed counterpart.
  result = negative ? qint64(0 - magnitude) : qint64(magnitude);
  return true;
}

// Uses the C locale, so the decimal point is '.' whatever the user's language. Text such as "inf"
// or "nan" can parse as a double and is refused by the finite test. Trimming also lets "5 "
// through, which the integer reader rejects for its trailing blank.
bool TryTextToNumber(const QString& text, double& result) {
  bool ok = false;
  const double value = QLocale::c().toDouble(text.trimmed(), &ok);
  if (!ok || !std::isfinite(value)) return false;
  result = value;
  return true;
}

}  // namespace

TSteadfileSettings::TSteadfileSettings() {
  auto store = std::make_shared<TINIOptions>();
  store->SetFileName(SteadfileSettingsFileName());
  // Taken before the move below, which leaves `store` empty.
  FUserSettingsAsIniOptions = store.get();
  FUserSettings = std::move(store);
}

TSteadfileSettings::~TSteadfileSettings() {
  FUserSettingsAsIniOptions = nullptr;
  FUserSettings.reset();
}

void TSteadfileSettings::ResetGlobalInstance() {
  ISteadfileSettingsPtr dropped;
  {
    std::lock_guard lock(GSettingsLock);
    dropped = std::move(GSettings);
  }
  // `dropped` may be the last reference: let it go outside the lock.
}

ICommonOptionsPtr TSteadfileSettings::GetUserSettings() const {
  return FUserSettings;
}

TINIOptions* TSteadfileSettings::GetUserSettingsAsIniOptions() const {
  return FUserSettingsAsIniOptions;
}

// Test and creation share one lock, so two threads arriving first get the same object. The
// returned copy keeps that object alive across a reset.
ISteadfileSettingsPtr SteadfileSettings() {
  std::lock_guard lock(GSettingsLock);
  if (!GSettings) GSettings = std::make_shared<TSteadfileSettings>();
  return GSettings;
}

QString SteadfileSettingsFileName() {
  return GetUserSettingsPathPrefix() + QStringLiteral("Orvane/Steadfile/Steadfile.ini");
}

// "0.5" is true and "$0" is false; empty text matches no form and raises.
bool SettingToBoolean(const QVariant& value) {
  if (value.typeId() == QMetaType::Bool) return value.toBool();
  if (value.typeId() == QMetaType::Int) return value.toInt() != 0;
  const QString text = value.toString();
  const QString trimmed = text.trimmed();
  if (trimmed.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) return true;
  if (trimmed.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) return false;
  qint64 integer = 0;
  if (TryTextToInt64(text, integer)) return integer != 0;
  double number = 0;
  if (TryTextToNumber(text, number)) return number != 0;
  RaiseCastError("Boolean");
}

int SettingToInteger(const QVariant& value, int minValue, int maxValue) {
  qint64 integer = 0;
  if (value.typeId() == QMetaType::Int) {
    integer = value.toInt();
  } else {
    const QString text = value.toString();
    double number = 0;
    if (!TryTextToInt64(text, integer)) {
      // A double beyond the qint64 range must not reach the cast, whose result would be undefined;
      // 9.2e18 lies just below 2^63.
      if (!TryTextToNumber(text, number) || std::fabs(number) >= 9.2e18) RaiseCastError("Integer");
      // Halves go to the even neighbour, as the class library rounds.
      integer = static_cast<qint64>(std::nearbyint(number));
    }
  }
  // Clamped in 64 bits before narrowing: 4294967298 becomes maxValue, where a plain cast to int
  // would give 2.
  return static_cast<int>(std::clamp<qint64>(integer, minValue, maxValue));
}
