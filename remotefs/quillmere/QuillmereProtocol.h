#pragma once
// The wire forms of the online-storage protocol that need no connection: reading the
// XHTML answers, the version test, request paths, command bodies and compressed blocks.

#include "foundation/rtl/Exceptions.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <utility>

#include <pugixml.hpp>

SF_DECLARE_EXCEPTION(EQuillmereError, Exception);
// An answer the client refuses on principle (another range than asked, a garbled or
// oversized block): asking the same again cannot make it right.
SF_DECLARE_EXCEPTION(EQuillmereRefusal, EQuillmereError);

using TQuillmereDocument = std::shared_ptr<pugi::xml_document>;
using TQuillmereFields = QList<std::pair<QString, QString>>;

namespace QuillmereProtocol {

inline constexpr qint64 kMaxInflatedBlock = 10 * 1024 * 1024;

// EQuillmereError when the text is not XML.
TQuillmereDocument ParseAnswer(const QByteArray& AText, const QString& AWhere);
// The div of that class straight under body (the first one), or a null node.
pugi::xml_node AnswerElement(const pugi::xml_document& ADocument, const char* AName);
// Its text; AFound tells whether the element exists.
QString AnswerText(const pugi::xml_document& ADocument, const char* AName, bool* AFound = nullptr);
// The first child element of that name whose class is AClass (any element name when
// AName is null); classes compared exactly unless told otherwise.
pugi::xml_node ChildByClass(const pugi::xml_node& AParent, const char* AName, const QString& AClass,
                            bool AIgnoreCase = false);
QString NodeText(const pugi::xml_node& ANode);
// What an answer that refused a command says: its code, in the words shown to the user.
QString RefusalText(const TQuillmereDocument& AAnswer);

// At least "1.0." in an ordinal comparison.
bool IsSupportedVersion(const QString& AVersion);
// GUIDs compared without braces and case.
bool SameServerKey(const QString& AServer, const QString& AKnown);

// The path percent-encoded segment by segment as UTF-8 (every character but letters,
// digits and "-._~", so '?', '#', '%' and '\\' in a name stay part of it), then the page
// query (without its '?') when one is given.
QString EncodePath(const QString& APath, const QString& AQuery = QString());
// Whether the server can hold the name: it travels in XHTML listings and must come
// back as sent, so line breaks and other control characters, unpaired surrogates and
// the non-characters U+FFFE/U+FFFF are refused beside '/', "." and "..".
bool IsStorableName(const QString& AName);

QByteArray FormBody(const TQuillmereFields& AFields);
// Text parts for the fields, then "AttachedBlock" with the bytes in Base64 lines of 76
// characters ended by CR LF. AContentType receives the header value with the boundary.
QByteArray MultipartBody(const TQuillmereFields& AFields, const QByteArray& ABlock, const QByteArray& ABoundary,
                         QByteArray& AContentType);
QByteArray Base64Lines(const QByteArray& ABytes);

// Inflates zlib data; "Maximum compressed block size reached" when the result reaches
// the limit, EQuillmereError when the data is broken.
QByteArray InflateBlock(const QByteArray& ACompressed, qint64 ALimit = kMaxInflatedBlock);

}  // namespace QuillmereProtocol
