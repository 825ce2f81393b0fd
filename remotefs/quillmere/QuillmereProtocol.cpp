/*
 * Holds the wire format shared by the storage's requests and answers. Answers are parsed as XML
 * and read by the class of the div elements under html/body, with helpers for codes, versions and
 * server keys. Requests are built from paths and fields, either as a form body or as a multipart
 * body with a base64 block, and received blocks are inflated up to a limit. The functions keep no
 * state between calls.
 */
#include "remotefs/quillmere/QuillmereProtocol.h"

#include "foundation/text/LiteTools.h"
#include "remotefs/core/RemoteNames.h"

#include <QUrl>

#include <zlib.h>

namespace QuillmereProtocol {

// Nodes taken from the document are only handles into it, so the returned pointer must be kept as
// long as they are in use.
TQuillmereDocument ParseAnswer(const QByteArray& AText, const QString& AWhere) {
  auto document = std::make_shared<pugi::xml_document>();
  const pugi::xml_parse_result result = document->load_buffer(AText.constData(), size_t(AText.size()));
  if (!result)
    throw EQuillmereError(QStringLiteral("Bad answer from %1: %2").arg(AWhere, QString::fromUtf8(result.description())));
  return document;
}

// Gives the text directly inside the node, not that of nested elements, and an empty string for a
// null node.
QString NodeText(const pugi::xml_node& ANode) {
  return QString::fromUtf8(ANode.child_value());
}

// Looks at direct children only and returns the first match, or a null node. A null AName accepts
// any element name. The class attribute is compared whole, so "File new" does not match "File".
pugi::xml_node ChildByClass(const pugi::xml_node& AParent, const char* AName, const QString& AClass, bool AIgnoreCase) {
  for (pugi::xml_node child = AParent.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    if (AName && qstrcmp(child.name(), AName) != 0) continue;
    const QString cls = QString::fromUtf8(child.attribute("class").value());
    if (cls.compare(AClass, AIgnoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0) return child;
  }
  return {};
}

pugi::xml_node AnswerElement(const pugi::xml_document& ADocument, const char* AName) {
  const pugi::xml_node body = ADocument.child("html").child("body");
  return body ? ChildByClass(body, "div", QString::fromLatin1(AName)) : pugi::xml_node();
}

// Unlike AnswerText, this accepts a missing document. No document, no code and a blank code all
// give the same sentence.
QString RefusalText(const TQuillmereDocument& AAnswer) {
  bool found = false;
  const QString code = AAnswer ? AnswerText(*AAnswer, "Code", &found) : QString();
  if (!found || code.trimmed().isEmpty()) return QStringLiteral("The server's answer holds no code");
  return QStringLiteral("The server answered %1").arg(code.trimmed());
}

QString AnswerText(const pugi::xml_document& ADocument, const char* AName, bool* AFound) {
  const pugi::xml_node node = AnswerElement(ADocument, AName);
  // Tells an absent element from an empty one; the returned text is empty for both.
  if (AFound) *AFound = bool(node);
  return node ? NodeText(node) : QString();
}

bool IsSupportedVersion(const QString& AVersion) {
  // Compared character by character, not as numbers: "1.0.3" and "2" pass, while "0.9" and a bare
  // "1.0", which lacks the last dot, do not.
  return QString::compare(AVersion, QStringLiteral("1.0."), Qt::CaseSensitive) >= 0;
}

static QString StripBraces(QString AText) {
  AText = AText.trimmed();
  if (AText.startsWith(u'{')) AText.remove(0, 1);
  if (AText.endsWith(u'}')) AText.chop(1);
  return AText;
}

bool SameServerKey(const QString& AServer, const QString& AKnown) {
  // Braces, outer spaces and case don't count, so "{AB-1}" equals "ab-1".
  return StripBraces(AServer).compare(StripBraces(AKnown), Qt::CaseInsensitive) == 0;
}

// Segments are encoded one by one so that the slashes between them survive: "a b/c#d" becomes
// "a%20b/c%23d". AQuery is appended unchanged and must already be encoded.
QString EncodePath(const QString& APath, const QString& AQuery) {
  QStringList segments;
  for (const QString& segment : APath.split(u'/')) segments << QString::fromLatin1(QUrl::toPercentEncoding(segment));
  QString result = segments.join(u'/');
  if (!AQuery.isEmpty()) result += u'?' + AQuery;
  return result;
}

bool IsStorableName(const QString& AName) {
  if (!IsSafeRemoteName(AName, true)) return false;
  for (qsizetype i = 0; i < AName.size(); ++i) {
    const QChar c = AName.at(i);
    // XML 1.0 can't hold these characters, apart from tab and line breaks, which are refused here
    // as well.
    if (c.unicode() < 0x20 || c.unicode() == 0xFFFE || c.unicode() == 0xFFFF) return false;
    // A character above 0xFFFF takes two units, such as D83D DE00, and both are stepped over
    // together. A half without its partner reaches the check below and is refused.
    if (c.isHighSurrogate() && i + 1 < AName.size() && AName.at(i + 1).isLowSurrogate()) {
      ++i;
      continue;
    }
    if (c.isSurrogate()) return false;
  }
  return true;
}

QByteArray FormBody(const TQuillmereFields& AFields) {
  QByteArray body;
  for (const auto& [name, value] : AFields) {
    // Every field adds at least "=", so a body that is not empty means that a field came before.
    if (!body.isEmpty()) body += '&';
    body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
  }
  return body;
}

QByteArray Base64Lines(const QByteArray& ABytes) {
  const QByteArray text = ABytes.toBase64();
  QByteArray result;
  // Each line of 76 characters gains two for its break, which is one in 38; the extra 2 covers a
  // short last line. 100 bytes give 136 characters, split into 76 and 60, for 140 in all.
  result.reserve(text.size() + text.size() / 38 + 2);
  for (qsizetype at = 0; at < text.size(); at += 76) {
    result += text.mid(at, 76);
    result += "\r\n";
  }
  return result;
}

// ABoundary must not occur in any field value, as values go in unescaped. The matching header
// value is handed back in AContentType and must be sent with this body.
QByteArray MultipartBody(const TQuillmereFields& AFields, const QByteArray& ABlock, const QByteArray& ABoundary,
                         QByteArray& AContentType) {
  QByteArray body;
  for (const auto& [name, value] : AFields) {
    body += "--" + ABoundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + name.toUtf8() + "\"\r\n";
    body += "Content-Type: text/plain; charset=UTF-8\r\n\r\n";
    body += value.toUtf8() + "\r\n";
  }
  body += "--" + ABoundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"AttachedBlock\"; filename=\"AttachedBlock\"\r\n";
  body += "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  body += Base64Lines(ABlock);
  // The leading line break belongs to the boundary, and is needed when an empty block has produced
  // no lines.
  body += "\r\n--" + ABoundary + "--\r\n";
  AContentType = "multipart/form-data; boundary=" + ABoundary;
  return body;
}

QByteArray InflateBlock(const QByteArray& ACompressed, qint64 ALimit) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw EQuillmereError(QStringLiteral("The block could not be inflated"));
  QByteArray result;
  char chunk[65536];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(ACompressed.constData()));
  z.avail_in = uInt(ACompressed.size());
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof(chunk);
    status = inflate(&z, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) {
      inflateEnd(&z);
      throw EQuillmereError(QStringLiteral("A compressed block is damaged"));
    }
    result.append(chunk, qsizetype(sizeof(chunk) - z.avail_out));
    // Stop before a hostile block can take more memory.
    if (result.size() >= ALimit) {
      inflateEnd(&z);
      throw ECheckError(QStringLiteral("Maximum compressed block size reached"));
    }
    // Input is used up and the chunk has room left, so no more output can come. With a full chunk
    // inflate may still hold output, and the loop must go on.
    if (status == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
      inflateEnd(&z);
      throw EQuillmereError(QStringLiteral("A compressed block ends early"));
    }
  }
  inflateEnd(&z);
  return result;
}

}  // namespace QuillmereProtocol
