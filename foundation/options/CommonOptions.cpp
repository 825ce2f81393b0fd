/*
 * Turns option values into the text a store keeps, and joins path parts with a store's delimiter.
 * Both jobs are free functions without state, and BuildOptionsPath leaves each decision about a
 * delimiter to IncludeTrailingOptionsDelimiter.
 */
#include "foundation/options/CommonOptions.h"

#include <QMetaType>

QString OptionValueToText(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return QString();
  switch (value.typeId()) {
    case QMetaType::Bool:
      return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::SChar:
      return QString::number(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
      return QString::number(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
      // Locale-free, so the decimal mark is always '.'.
      return QString::number(value.toDouble(), 'g', 15);
    case QMetaType::QByteArray:
      return QString::fromUtf8(value.toByteArray());
    default:
      return value.toString();
  }
}

QString IncludeTrailingOptionsDelimiter(const QString& source, QChar delimiter) {
  // An empty source stays empty, so joining puts no delimiter before the first part.
  if (source.isEmpty() || source.endsWith(delimiter)) return source;
  return source + delimiter;
}

QString BuildOptionsPath(const QStringList& parts, QChar delimiter) {
  QString result;
  // With '/', the parts "A", "" and "B" give "A", then "A/", then "A/B": an empty part in the
  // middle leaves no trace.
  for (const QString& part : parts) result = IncludeTrailingOptionsDelimiter(result, delimiter) + part;
  return result;
}
