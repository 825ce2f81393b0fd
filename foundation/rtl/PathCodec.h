#pragma once
// Lossless conversion between file-name bytes and QString. Damaged media carry
// names that are not valid UTF-8; every byte that is not part of a valid UTF-8
// sequence becomes the lone surrogate U+DC00+byte and encodes back to that byte,
// so any name read from disk can be opened again.

#include <QByteArray>
#include <QString>

namespace PathCodec {
QString Decode(const QByteArray& bytes);
QString Decode(const char* bytes, qsizetype length);
QByteArray Encode(const QString& text);
// Appends the UTF-8 form of one code point (surrogates in the generalised 3-byte form).
void AppendUtf8(QByteArray& out, char32_t cp);
}  // namespace PathCodec
