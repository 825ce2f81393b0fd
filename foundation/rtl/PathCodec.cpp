#include "foundation/rtl/PathCodec.h"

#include <algorithm>

namespace PathCodec {

QString Decode(const char* data, qsizetype length) {
  const auto* s = reinterpret_cast<const unsigned char*>(data);
  // Most names are plain ASCII: one byte, one character.
  if (std::all_of(s, s + length, [](unsigned char b) { return b < 0x80; })) return QString::fromLatin1(data, length);
  QString out;
  out.reserve(length);
  qsizetype i = 0;
  while (i < length) {
    unsigned char b = s[i];
    if (b < 0x80) {
      out += QChar(b);
      ++i;
      continue;
    }
    int need = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1, cp = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2, cp = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3, cp = b & 0x07, min = 0x10000;
    }
    bool ok = need > 0;
    if (ok) {
      for (int k = 1; k <= need; ++k) {
        if (i + k >= length || (s[i + k] & 0xC0) != 0x80) {
          ok = false;
          break;
        }
        cp = (cp << 6) | (s[i + k] & 0x3F);
      }
    }
    // Overlong forms, encoded surrogates and values past U+10FFFF are invalid.
    if (ok && (cp < min || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)) ok = false;
    if (!ok) {
      out += QChar(char16_t(0xDC00 + b));
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      out += QChar(QChar::highSurrogate(cp));
      out += QChar(QChar::lowSurrogate(cp));
    } else {
      out += QChar(char16_t(cp));
    }
    i += need + 1;
  }
  return out;
}

QString Decode(const QByteArray& bytes) { return Decode(bytes.constData(), bytes.size()); }

namespace {

// Writes the UTF-8 form of cp at AOut and returns the position after it.
char* PutUtf8(char* AOut, char32_t cp) {
  if (cp < 0x80) {
    *AOut++ = char(cp);
  } else if (cp < 0x800) {
    *AOut++ = char(0xC0 | (cp >> 6));
    *AOut++ = char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *AOut++ = char(0xE0 | (cp >> 12));
    *AOut++ = char(0x80 | ((cp >> 6) & 0x3F));
    *AOut++ = char(0x80 | (cp & 0x3F));
  } else {
    *AOut++ = char(0xF0 | (cp >> 18));
    *AOut++ = char(0x80 | ((cp >> 12) & 0x3F));
    *AOut++ = char(0x80 | ((cp >> 6) & 0x3F));
    *AOut++ = char(0x80 | (cp & 0x3F));
  }
  return AOut;
}

}  // namespace

void AppendUtf8(QByteArray& out, char32_t cp) {
  char bytes[4];
  out.append(bytes, PutUtf8(bytes, cp) - bytes);
}

QByteArray Encode(const QString& text) {
  const qsizetype n = text.size();
  const char16_t* s = reinterpret_cast<const char16_t*>(text.constData());
  // Paths are encoded several times per file copied, and most are plain ASCII.
  if (std::all_of(s, s + n, [](char16_t u) { return u < 0x80; })) return text.toLatin1();
  // No UTF-16 unit takes more than three bytes; a surrogate pair takes four for two.
  QByteArray out(n * 3, Qt::Uninitialized);
  char* o = out.data();
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t u = s[i];
    if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(s[i + 1])) {
      o = PutUtf8(o, QChar::surrogateToUcs4(u, s[i + 1]));
      ++i;
    } else if (u >= 0xDC80 && u <= 0xDCFF) {
      // A byte that was not valid UTF-8 when the name was read.
      *o++ = char(u - 0xDC00);
    } else {
      // Any other lone surrogate: written in the generalised 3-byte form, which
      // decodes back as invalid bytes rather than being lost.
      o = PutUtf8(o, u);
    }
  }
  out.truncate(o - out.constData());
  return out;
}

}  // namespace PathCodec
