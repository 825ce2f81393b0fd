/*
 * Builds a TString from a format text with percent specifiers and a list of variants. FormatText
 * walks the text once, takes the next argument for each specifier, turns it into text by its type
 * letter, then applies precision and lastly width. A malformed specifier, a missing argument or
 * one of the wrong type raises EConvertError; arguments left over are ignored.
 */
#include "foundation/SimpleClasses.h"

#include <vector>

namespace {

[[noreturn]] void FormatError(const QString& format) {
  throw EConvertError(QStringLiteral("Format '%1' invalid or incompatible with argument").arg(format));
}

bool IsInteger(const QVariant& v) {
  switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
      return true;
    default:
      return false;
  }
}

// The width is a minimum: longer text stays whole. With left set the spaces go after the text,
// otherwise before it.
QString Pad(QString text, int width, bool left) {
  if (width > text.size()) {
    const QString fill(width - text.size(), u' ');
    text = left ? text + fill : fill + text;
  }
  return text;
}

QString FormatText(const QString& format, const std::vector<QVariant>& args) {
  QString out;
  size_t next = 0;
  for (qsizetype i = 0; i < format.size(); ++i) {
    if (format.at(i) != u'%') {
      out += format.at(i);
      continue;
    }
    // A lone percent sign at the very end is an error; a doubled one gives a single sign and uses
    // up no argument.
    if (++i >= format.size()) FormatError(format);
    if (format.at(i) == u'%') {
      out += u'%';
      continue;
    }
    bool left = false;
    if (format.at(i) == u'-') {
      left = true;
      ++i;
    }
    // Precision -1 means none was given, while a dot without digits means 0, so "%.s" gives empty
    // text.
    int width = 0, precision = -1;
    while (i < format.size() && format.at(i).isDigit()) width = width * 10 + format.at(i++).digitValue();
    if (i < format.size() && format.at(i) == u'.') {
      precision = 0;
      ++i;
      while (i < format.size() && format.at(i).isDigit())
        precision = precision * 10 + format.at(i++).digitValue();
    }
    if (i >= format.size() || next >= args.size()) FormatError(format);
    const QVariant& arg = args[next++];
    QString piece;
    switch (format.at(i).toLower().unicode()) {
      case 's':
        if (arg.metaType().id() != QMetaType::QString && arg.metaType().id() != QMetaType::QByteArray)
          FormatError(format);
        piece = arg.toString();
        // For text, precision is a maximum length: "%5.2s" with "abc" is cut to "ab" and then
        // padded to three spaces and "ab".
        if (precision >= 0) piece.truncate(precision);
        break;
      case 'd':
        if (!IsInteger(arg)) FormatError(format);
        piece = QString::number(arg.toLongLong());
        break;
      case 'u':
        if (!IsInteger(arg)) FormatError(format);
        piece = QString::number(arg.toULongLong());
        break;
      case 'x':
        if (!IsInteger(arg)) FormatError(format);
        piece = QString::number(arg.toULongLong(), 16).toUpper();
        break;
      default:
        FormatError(format);
    }
    // For numbers, precision is a minimum count of digits, and the zeros go behind the sign:
    // "%.5d" with -42 has 2 digits, gets 3 zeros and becomes "-00042".
    if (format.at(i).toLower() != u's') {
      const bool negative = piece.startsWith(u'-');
      const qsizetype digits = piece.size() - (negative ? 1 : 0);
      if (precision > digits) piece.insert(negative ? 1 : 0, QString(precision - digits, u'0'));
    }
    out += Pad(piece, width, left);
  }
  return out;
}

}  // namespace

std::unique_ptr<TString> TString::CreateFmt(const QString& format, std::initializer_list<QVariant> args) {
  return std::make_unique<TString>(FormatText(format, std::vector<QVariant>(args)));
}
