/*
 * Keeps the options as a pugixml tree and finds elements through a separate index from case-folded
 * paths to nodes. Loading parses bytes into a new tree, checks it, swaps it in and rebuilds the
 * index; saving serializes the tree in the encoding its declaration names. Writes look the path up
 * first and build the lacking elements only when that fails. The index holds bare handles into the
 * tree, so whatever removes nodes or replaces the tree must drop the matching entries too. Public
 * methods that touch the tree take FLock, while the helpers below them rely on the caller's lock.
 */
#include "foundation/options/XmlTools.h"

#include "foundation/platform/FileIO.h"
#include "foundation/rtl/PathCodec.h"

#include <QBuffer>
#include <QFileDevice>
#include <QHash>
#include <QSet>
#include <QRegularExpression>

#include <pugixml.hpp>

#include <sys/stat.h>

#include <cstring>
#include <utility>
#include <vector>

namespace {

// Where the text holds a character reference to NUL ("&#0;", "&#x00;"): XML allows none,
// and the parser would end the value there, silently cutting it. -1 when there is none.
qint64 NulReferenceAt(const QByteArray& bytes) {
  static const QRegularExpression kNulReference(QStringLiteral("&#(?:[xX]0+|0+);"));
  QString text;
  if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
    const bool big = bytes.startsWith("\xFE\xFF");
    // Starts behind the two mark bytes and pairs up the rest: in little-endian text the bytes 26
    // 00 give 0x0026, which is "&". An odd last byte is left out.
    for (qsizetype i = 2; i + 1 < bytes.size(); i += 2) {
      const auto a = uchar(bytes.at(i)), b = uchar(bytes.at(i + 1));
      text += QChar(big ? char16_t(a << 8 | b) : char16_t(b << 8 | a));
    }
  } else {
    text = QString::fromLatin1(bytes);  // the markup is ASCII in every other encoding
  }
  const QRegularExpressionMatch match = kNulReference.match(text);
  if (!match.hasMatch()) return -1;
  // Turns the position in the text back into a byte offset for the error message: in UTF-16 a
  // match at character 3 lies at byte 2 + 2 * 3 = 8.
  return bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF") ? 2 + 2 * qint64(match.capturedStart())
                                                                      : qint64(match.capturedStart());
}

// pugixml writes a carriage return in element text as it is, and every reader turns it
// (or CR LF) into a line feed: it is written as a reference so that it survives. Only
// text between tags is touched; comments, CDATA, processing instructions and the
// doctype keep theirs. Works on any ASCII-compatible encoding.
QByteArray EscapeTextCarriageReturns(const QByteArray& bytes) {
  if (!bytes.contains('\r')) return bytes;
  QByteArray out;
  out.reserve(bytes.size() + 64);
  qsizetype i = 0;
  // Copies everything from i through the end mark unchanged and moves i behind it. When the mark
  // is missing, the rest of the bytes is copied, so the loop still ends.
  const auto skipTo = [&](const char* end) {
    const qsizetype at = bytes.indexOf(end, i);
    const qsizetype stop = at < 0 ? bytes.size() : at + qsizetype(std::strlen(end));
    out += bytes.mid(i, stop - i);
    i = stop;
  };
  while (i < bytes.size()) {
    const char c = bytes.at(i);
    if (c == '<') {
      // Nine bytes are enough for the longest opening, "<![CDATA[". Comments and CDATA are tested
      // before the plain "<!" because they begin with it too. A doctype with "[" before its first
      // ">" has inner declarations with ">" of their own, so it runs to "]>".
      const QByteArray rest = bytes.mid(i, 9);
      if (rest.startsWith("<!--"))
        skipTo("-->");
      else if (rest.startsWith("<![CDATA["))
        skipTo("]]>");
      else if (rest.startsWith("<?"))
        skipTo("?>");
      else if (rest.startsWith("<!"))
        skipTo(bytes.indexOf('[', i) >= 0 && bytes.indexOf('[', i) < bytes.indexOf('>', i) ? "]>" : ">");
      else
        skipTo(">");
      continue;
    }
    if (c == '\r')
      out += "&#13;";
    else
      out += c;
    ++i;
  }
  return out;
}

constexpr QChar kDelimiter = QLatin1Char('/');
// Elements below the document element's level that a loaded document may nest.
constexpr int kMaxXmlDepth = 200;

QString NodeName(const pugi::xml_node& node) {
  return PathCodec::Decode(QByteArray(node.name()));
}

// ChildEntry makes its keys here for both storing and looking up, so "Interface" and "INTERFACE"
// reach the same entry.
QString IndexKey(const QString& path) {
  return path.toCaseFolded();
}

// CDATA counts as value text like plain text; comments and processing instructions do not.
bool IsTextNode(const pugi::xml_node& node) {
  return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

// Just the four characters XML itself calls white space. QChar::isSpace would also accept others,
// such as the no-break space, and trimming would then eat part of a value.
bool IsXmlWhiteSpace(QChar c) {
  return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n');
}

QString TrimXmlWhiteSpace(const QString& text) {
  qsizetype first = 0;
  qsizetype last = text.size() - 1;
  while (first <= last && IsXmlWhiteSpace(text.at(first))) ++first;
  while (last >= first && IsXmlWhiteSpace(text.at(last))) --last;
  // For " a " first and last both stop at 1 and one character is taken. For empty or all-blank
  // text first ends one past last, so the length is 0.
  return text.mid(first, last - first + 1);
}

// An element name XML can hold, so a saved store always loads again.
bool IsXmlName(const QString& name) {
  if (name.isEmpty()) return false;
  for (qsizetype i = 0; i < name.size(); ++i) {
    const QChar c = name.at(i);
    // QChar holds one UTF-16 unit, so a character beyond the basic plane arrives as two halves and
    // the second must be skipped along with the first.
    if (c.isSurrogate()) {
      // Characters beyond the basic plane are name characters; lone halves are not.
      if (c.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
        ++i;
        continue;
      }
      return false;
    }
    const bool start = c.isLetter() || c == QLatin1Char('_') || c == QLatin1Char(':');
    const bool inner = start || c.isDigit() || c.isMark() || c == QLatin1Char('.') || c == QLatin1Char('-') ||
                       c == QChar(0xB7);
    // The first character has the stricter rule: "Host1" passes, while "1Host" and "-Host" are
    // refused.
    if (i == 0 ? !start : !inner) return false;
  }
  return true;
}

// Collects what pugixml saves. The output may come in several pieces, so each is appended, and by
// its size, since UTF-16 output contains zero bytes.
class TByteWriter : public pugi::xml_writer {
 public:
  void write(const void* data, size_t size) override {
    FBytes.append(static_cast<const char*>(data), static_cast<qsizetype>(size));
  }
  QByteArray FBytes;
};

}  // namespace

// The tree and the index over it. The nodes in the index are handles that own nothing, so they are
// valid only as long as Doc holds the elements they point to.
struct TCustomXMLOptions::TImpl {
  std::unique_ptr<pugi::xml_document> Doc = std::make_unique<pugi::xml_document>();
  // Works in two places: ReplaceDocument keeps white-space-only text nodes only while it is set,
  // and Text trims its result when it is not.
  bool PreserveWhiteSpace = true;
  bool Modified = false;

  // The index of element paths as a tree of path parts: an entry knows its parent
  // entry and its own folded part only, so the index grows with the number of
  // elements, not with their depth. Entry 0 is the document element's place.
  struct TEntry {
    // Elements of this path in the order they were indexed; the first one wins.
    std::vector<pugi::xml_node> Nodes;
  };
  // An entry is known by its position here, so single entries are never erased; ClearIndex drops
  // them all at once.
  std::vector<TEntry> Entries{TEntry()};
  // Maps a parent entry and a folded part to the child's entry. In an empty index
  // "Interface/Color" adds (0, "interface") as 1 and then (1, "color") as 2.
  QHash<std::pair<qsizetype, QString>, qsizetype> Children;

  // Both containers go together, since Children holds positions in Entries. Entry 0 is put back at
  // once because every path starts from it.
  void ClearIndex() {
    Entries.assign(1, TEntry());
    Children.clear();
  }

  // Gives a position rather than a reference, because adding an entry can move the whole vector.
  // Without create a missing part gives -1 and nothing changes.
  qsizetype ChildEntry(qsizetype parent, const QString& part, bool create) {
    const auto key = std::make_pair(parent, IndexKey(part));
    const auto it = Children.constFind(key);
    if (it != Children.constEnd()) return it.value();
    if (!create) return -1;
    Entries.emplace_back();
    const qsizetype entry = Entries.size() - 1;
    Children.insert(key, entry);
    return entry;
  }

  // Walks down from entry 0 one part at a time. An empty path splits into one empty part, which no
  // element name matches, so a lookup gives -1.
  qsizetype PathEntry(const QString& path, bool create) {
    qsizetype entry = 0;
    for (const QString& part : path.split(kDelimiter)) {
      entry = ChildEntry(entry, part, create);
      if (entry < 0) return -1;
    }
    return entry;
  }

  void AddIndex(const QString& path, const pugi::xml_node& node) { Entries[PathEntry(path, true)].Nodes.push_back(node); }

  // The const_cast changes nothing, as PathEntry without create only reads; the getters depend on
  // that, since they hold just the read lock. An entry may exist without nodes, after a deletion
  // or as a mere step on a longer path, and then counts as missing.
  pugi::xml_node Find(const QString& path) const {
    const qsizetype entry = const_cast<TImpl*>(this)->PathEntry(path, false);
    return entry < 0 || Entries[entry].Nodes.empty() ? pugi::xml_node() : Entries[entry].Nodes.front();
  }

  // pugixml frees removed nodes, so every entry at or below a node goes before
  // the node leaves the tree.
  void DropIndex(const pugi::xml_node& top, bool includeTop) {
    // The nodes are gathered first and then removed in a single pass over the index. Comparing
    // nodes instead of paths means the path under which each was indexed need not be known.
    QSet<pugi::xml_node_struct*> gone;
    if (includeTop) gone.insert(top.internal_object());
    for (pugi::xml_node current = top.first_child(); current && current != top;) {
      gone.insert(current.internal_object());
      if (current.first_child()) {
        current = current.first_child();
        continue;
      }
      while (current && current != top && !current.next_sibling()) current = current.parent();
      if (current && current != top) current = current.next_sibling();
    }
    // Only the nodes go; the emptied entries stay so that the positions in Children remain right.
    // If a second element shares the path, it now becomes the first and is found from here on.
    for (TEntry& entry : Entries) {
      std::erase_if(entry.Nodes, [&](const pugi::xml_node& node) { return gone.contains(node.internal_object()); });
    }
  }

  // Lets SetValue skip DropIndex, which scans the whole index, for an element that holds only
  // text: nothing below it is indexed.
  bool HasElementChild(const pugi::xml_node& node) const {
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
      if (child.type() == pugi::node_element) return true;
    }
    return false;
  }

  // Finds or creates the element of the path and marks the store modified. An
  // element found through a "Name" attribute gets no index entry; created ones do.
  pugi::xml_node CreateNode(const QString& path) {
    // Paths start below the document element, so its own name is not part of them.
    pugi::xml_node current = Doc->document_element();
    if (!current) throw EXMLOptionsError(QStringLiteral("Failed to create item by path: %1").arg(path));
    const QStringList parts = path.split(kDelimiter);
    // Every name is checked first, so a refused path adds no element.
    for (const QString& part : parts) {
      const QString elementName = part.section(QLatin1Char('='), 0, 0);
      if (!IsXmlName(elementName)) {
        throw EXMLOptionsError(QStringLiteral("Failed to create item by path: %1 (\"%2\" is not an XML name)")
                                   .arg(path, elementName));
      }
    }
    QString built;
    for (qsizetype i = 0; i < parts.size(); ++i) {
      const QString& part = parts.at(i);
      built = i == 0 ? part : built + kDelimiter + part;
      // Only the first "=" divides the part: "Host=a=b" means an element "Host" whose "Name" is
      // "a=b". A part without "=" takes the first child of that name.
      const qsizetype eq = part.indexOf(QLatin1Char('='));
      const QByteArray elementName = PathCodec::Encode(eq < 0 ? part : part.left(eq));
      const bool hasValue = eq >= 0;
      const QByteArray nameValue = hasValue ? PathCodec::Encode(part.mid(eq + 1)) : QByteArray();
      pugi::xml_node found = current.child(elementName.constData());
      if (found && hasValue) {
        // From the first element of that name on, any following sibling may match.
        pugi::xml_node sibling = found;
        // Reset so that a search without a match ends in a new element instead of falling back to
        // the first one of that name.
        found = pugi::xml_node();
        for (; sibling; sibling = sibling.next_sibling()) {
          const pugi::xml_attribute attribute = sibling.attribute("Name");
          if (attribute && std::strcmp(attribute.value(), nameValue.constData()) == 0) {
            found = sibling;
            break;
          }
        }
      }
      if (!found) {
        found = current.append_child(elementName.constData());
        // Indexed under the part as given, including "=value", so the same path is found directly
        // next time.
        AddIndex(built, found);
        if (hasValue) found.append_attribute("Name").set_value(nameValue.constData());
      }
      current = found;
    }
    // Set even when every element was already there and nothing was added.
    Modified = true;
    return current;
  }

  // Texts of every descendant, in document order (walked without recursion, as
  // nesting depth comes from the file).
  QString Text(const pugi::xml_node& node) const {
    // Joins the pieces as bytes and decodes once at the end: for <a>x<b>y</b>z</a> the result is
    // "xyz". Trimming touches only the ends of the joined text.
    QByteArray bytes;
    pugi::xml_node current = node.first_child();
    while (current) {
      if (IsTextNode(current)) bytes += current.value();
      if (current.first_child()) {
        current = current.first_child();
        continue;
      }
      while (current && current != node && !current.next_sibling()) current = current.parent();
      // Climbing back to the starting node means all below it is done; going on would read the
      // text of its siblings.
      if (!current || current == node) break;
      current = current.next_sibling();
    }
    const QString text = PathCodec::Decode(bytes);
    return PreserveWhiteSpace ? text : TrimXmlWhiteSpace(text);
  }
};

// A null object pointer serves as the mark, so a missing path differs from an existing element
// with no text, which gives an empty string.
QVariant XMLOptionsMissingValue() {
  return QVariant::fromValue<QObject*>(nullptr);
}

// Both tests are needed: the type alone would also match a variant holding a real object.
bool IsXMLOptionsMissingValue(const QVariant& value) {
  return value.typeId() == QMetaType::QObjectStar && value.value<QObject*>() == nullptr;
}

// ---- TCustomXMLOptions ----

TCustomXMLOptions::TCustomXMLOptions() : FImpl(std::make_unique<TImpl>()) {}
// Defined here because the unique_ptr can destroy TImpl only where that type is complete.
TCustomXMLOptions::~TCustomXMLOptions() = default;

void TCustomXMLOptions::RebuildIndex() {
  FImpl->ClearIndex();
  const pugi::xml_node root = FImpl->Doc->document_element();
  if (!root) return;
  // Depth first, in document order; an explicit stack since the depth comes from the
  // file. Each element costs one index entry and its own name, whatever its depth.
  std::vector<std::pair<pugi::xml_node, qsizetype>> stack;
  // Pushed last to first, so that the stack hands them out in document order. Find takes the first
  // node of an entry, so another order would change which of several equal paths wins.
  for (pugi::xml_node child = root.last_child(); child; child = child.previous_sibling()) {
    if (child.type() == pugi::node_element) stack.emplace_back(child, 0);
  }
  while (!stack.empty()) {
    // Copies the pair, since pop_back destroys the element on the stack.
    const auto [node, parentEntry] = stack.back();
    stack.pop_back();
    const qsizetype entry = FImpl->ChildEntry(parentEntry, NodeName(node), true);
    FImpl->Entries[entry].Nodes.push_back(node);
    for (pugi::xml_node child = node.last_child(); child; child = child.previous_sibling()) {
      if (child.type() == pugi::node_element) stack.emplace_back(child, entry);
    }
  }
}

void TCustomXMLOptions::ReplaceDocument(const QByteArray& bytes, const QString& sourceName) {
  // Everything up to the swap works on this separate tree, so a failed check can simply throw and
  // leave the store as it was.
  auto doc = std::make_unique<pugi::xml_document>();
  // Keeps the declaration, comments, processing instructions and doctype as nodes, so saving
  // writes them back. SerializeDocument also reads the encoding from the declaration.
  unsigned options = pugi::parse_default | pugi::parse_declaration | pugi::parse_comments | pugi::parse_pi |
                     pugi::parse_doctype | pugi::parse_fragment;
  if (FImpl->PreserveWhiteSpace) options |= pugi::parse_ws_pcdata;
  auto fail = [&](const QString& reason, qint64 offset) {
    throw EXMLParseError(QStringLiteral("%1 is not a well-formed XML document: %2 (at byte %3)")
                             .arg(sourceName, reason)
                             .arg(offset));
  };
  // Must look at the raw bytes before parsing, as the parsed value no longer shows where it was
  // cut.
  if (const qint64 nul = NulReferenceAt(bytes); nul >= 0)
    fail(QStringLiteral("A character reference to NUL"), nul);
  const pugi::xml_parse_result result = doc->load_buffer(bytes.constData(), size_t(bytes.size()), options);
  if (!result) fail(QString::fromUtf8(result.description()), qint64(result.offset));
  // Parsed as a fragment so that text outside the document element is seen: a
  // document holds one element and nothing but white space around it.
  int elements = 0;
  for (pugi::xml_node node = doc->first_child(); node;) {
    // Fetched before the checks because remove_child below frees the node.
    const pugi::xml_node next = node.next_sibling();
    if (node.type() == pugi::node_element) {
      ++elements;
    } else if (node.type() == pugi::node_cdata ||
               (node.type() == pugi::node_pcdata &&
                !TrimXmlWhiteSpace(PathCodec::Decode(node.value())).isEmpty())) {
      fail(QStringLiteral("Text outside the document element"), qint64(bytes.size()));
    } else if (node.type() == pugi::node_pcdata) {
      // Such as the line break after the declaration, which arrives as a text node when white
      // space is preserved. It is not kept, so saving does not write it.
      doc->remove_child(node);
    }
    node = next;
  }
  // Empty input passes the parser as a fragment and is refused here, with "No document element".
  if (elements != 1) {
    fail(elements == 0 ? QStringLiteral("No document element")
                       : QStringLiteral("More than one document element"),
         qint64(bytes.size()));
  }
  // Settings and task files are a few levels deep; a document nested far deeper is
  // refused before anything walks it.
  int depth = 0;
  const pugi::xml_node top = doc->document_element();
  // Walks the tree without recursion. The document element is depth 0 and each step down adds one,
  // so depth 200 is accepted and 201 raises.
  for (pugi::xml_node node = top; node;) {
    if (node.first_child()) {
      node = node.first_child();
      if (++depth > kMaxXmlDepth) {
        throw EXMLParseError(QStringLiteral("%1 is nested too deeply: more than %2 levels of elements")
                                 .arg(sourceName)
                                 .arg(kMaxXmlDepth));
      }
      continue;
    }
    while (node != top && !node.next_sibling()) {
      node = node.parent();
      --depth;
    }
    node = node == top ? pugi::xml_node() : node.next_sibling();
  }
  // Frees the old tree, which leaves the index pointing at dead nodes until RebuildIndex has run;
  // nothing may look up a path between the two.
  FImpl->Doc = std::move(doc);
  RebuildIndex();
}

// Clears the index before the old tree is freed. Setting PreserveWhiteSpace again undoes what Save
// did to it.
void TCustomXMLOptions::ResetDocument() {
  FImpl->ClearIndex();
  FImpl->Doc = std::make_unique<pugi::xml_document>();
  FImpl->Doc->append_child("Options");
  FImpl->PreserveWhiteSpace = true;
  FImpl->Modified = false;
}

QByteArray TCustomXMLOptions::SerializeDocument() const {
  // Raw format adds no indentation, which would turn into text on the next load. The other flag
  // only keeps pugixml from inventing a declaration; one that was loaded is a node and is still
  // written.
  unsigned flags = pugi::format_raw | pugi::format_no_declaration;
  pugi::xml_encoding encoding = pugi::encoding_utf8;
  for (pugi::xml_node node = FImpl->Doc->first_child(); node; node = node.next_sibling()) {
    if (node.type() != pugi::node_declaration) continue;
    const QByteArray name = QByteArray(node.attribute("encoding").value()).toUpper();
    // Compared in upper case, so "utf-16" matches as well. Without a stated byte order the output
    // is little-endian, and the byte-order mark tells a reader so.
    if (name == "UTF-16" || name == "UTF-16LE") {
      encoding = pugi::encoding_utf16_le;
      flags |= pugi::format_write_bom;
    } else if (name == "UTF-16BE") {
      encoding = pugi::encoding_utf16_be;
      flags |= pugi::format_write_bom;
    } else if (name == "ISO-8859-1" || name == "LATIN1") {
      encoding = pugi::encoding_latin1;
    }
    break;
  }
  TByteWriter writer;
  FImpl->Doc->save(writer, "", flags, encoding);
  // UTF-16 output keeps its carriage returns raw: the escape works on single bytes.
  if (encoding == pugi::encoding_utf8 || encoding == pugi::encoding_latin1)
    return EscapeTextCarriageReturns(writer.FBytes);
  return writer.FBytes;
}

// Takes no lock, like SetModified; the caller holds it. Nodes already in the tree stay as they
// are, and only later reads and loads are affected.
void TCustomXMLOptions::SetPreserveWhiteSpace(bool value) {
  FImpl->PreserveWhiteSpace = value;
}
void TCustomXMLOptions::SetModified(bool value) {
  FImpl->Modified = value;
}

void TCustomXMLOptions::Load() {
  TOptionsWriteGuard lock(FLock);
  RebuildIndex();
}

void TCustomXMLOptions::LoadFromStream(QIODevice&) {
  TOptionsWriteGuard lock(FLock);
  RebuildIndex();
}

QVariant TCustomXMLOptions::GetValue(const QString& name) const {
  TOptionsReadGuard lock(FLock);
  const pugi::xml_node node = FImpl->Find(name);
  return node ? QVariant(FImpl->Text(node)) : XMLOptionsMissingValue();
}

QVariant TCustomXMLOptions::GetValueDef(const QString& name, const QVariant& defaultValue) const {
  TOptionsReadGuard lock(FLock);
  const pugi::xml_node node = FImpl->Find(name);
  return node ? QVariant(FImpl->Text(node)) : defaultValue;
}

QString TCustomXMLOptions::GetAsString(const QString& name) const {
  TOptionsReadGuard lock(FLock);
  const pugi::xml_node node = FImpl->Find(name);
  if (!node) throw EXMLOptionsError(QStringLiteral("Value for path \"%1\" not found").arg(name));
  return FImpl->Text(node);
}

QString TCustomXMLOptions::GetAsStringDef(const QString& name, const QString& defaultText) const {
  TOptionsReadGuard lock(FLock);
  const pugi::xml_node node = FImpl->Find(name);
  return node ? FImpl->Text(node) : defaultText;
}

// Needs no lock of its own, as GetValue takes it. An element without text gives an empty string;
// only a missing path raises.
QString TCustomXMLOptions::GetAsWideString(const QString& name) const {
  const QVariant value = GetValue(name);
  if (IsXMLOptionsMissingValue(value)) {
    throw EInvalidCast(QStringLiteral("Could not convert variant of type (Unknown) into type (String)"));
  }
  return value.toString();
}

QString TCustomXMLOptions::GetAsWideStringDef(const QString& name, const QString& defaultText) const {
  return GetAsStringDef(name, defaultText);
}

bool TCustomXMLOptions::ValueExists(const QString& name) const {
  TOptionsReadGuard lock(FLock);
  return bool(FImpl->Find(name));
}

// The store has no separate kind for sections: an element is both, so any existing path passes.
bool TCustomXMLOptions::SectionExists(const QString& name) const {
  return ValueExists(name);
}

std::unique_ptr<TStringList> TCustomXMLOptions::GetAsStrings(const QString& name) const {
  TOptionsReadGuard lock(FLock);
  const pugi::xml_node node = FImpl->Find(name);
  // A missing path gives null, while an element without child elements gives an empty list;
  // callers must tell the two apart.
  if (!node) return nullptr;
  auto list = std::make_unique<TStringList>();
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    // Text gathers all descendants, so a child that is itself a section is listed with its joined
    // texts: <Host><Port>22</Port></Host> gives "Host=22".
    list->Add(NodeName(child) + QLatin1Char('=') + FImpl->Text(child));
  }
  return list;
}

std::unique_ptr<TStringList> TCustomXMLOptions::GetAsUTF8Strings(const QString& name) const {
  return GetAsStrings(name);
}

void TCustomXMLOptions::CreateNodeByPath(const QString& path) {
  TOptionsWriteGuard lock(FLock);
  FImpl->CreateNode(path);
}

void TCustomXMLOptions::SetValue(const QString& name, const QVariant& value) {
  TOptionsWriteGuard lock(FLock);
  const QString text = OptionValueToText(value);
  // The index is asked first, and CreateNode runs only when it has no such path.
  pugi::xml_node node = FImpl->Find(name);
  if (!node) node = FImpl->CreateNode(name);
  // Setting a value on a section drops its children, and their index entries first.
  if (FImpl->HasElementChild(node)) FImpl->DropIndex(node, false);
  while (pugi::xml_node child = node.first_child()) node.remove_child(child);
  // With empty text the element stays, without children, and ValueExists still holds. Attributes
  // are not touched, so an element picked by its "Name" can be found that way afterwards.
  if (!text.isEmpty()) node.append_child(pugi::node_pcdata).set_value(PathCodec::Encode(text).constData());
  FImpl->Modified = true;
}

void TCustomXMLOptions::SetWideString(const QString& name, const QString& value) {
  SetValue(name, value);
}

void TCustomXMLOptions::DeleteItem(const QString& name) {
  TOptionsWriteGuard lock(FLock);
  pugi::xml_node node = FImpl->Find(name);
  // A missing path is no error and leaves the modified mark alone.
  if (!node) return;
  // Has to come before remove_child, which frees the nodes that DropIndex walks through.
  FImpl->DropIndex(node, true);
  node.parent().remove_child(node);
  FImpl->Modified = true;
}

void TCustomXMLOptions::DeleteSection(const QString& name) {
  DeleteItem(name);
}

bool TCustomXMLOptions::IsModified() const {
  TOptionsReadGuard lock(FLock);
  return FImpl->Modified;
}

QString TCustomXMLOptions::IncludeTrailingDelimiter(const QString& source) const {
  return IncludeTrailingOptionsDelimiter(source, Delimiter());
}

QString TCustomXMLOptions::BuildPath(const QStringList& parts) const {
  return BuildOptionsPath(parts, Delimiter());
}

void TCustomXMLOptions::BeginWrite() {
  FLock.BeginWrite();
}
void TCustomXMLOptions::EndWrite() {
  FLock.EndWrite();
}

bool TCustomXMLOptions::IsInitial() const {
  TOptionsReadGuard lock(FLock);
  const pugi::xml_node root = FImpl->Doc->document_element();
  // Any child node counts, so a comment or preserved white space in the document element is enough
  // to make this false.
  return !root || !root.first_child();
}

// ---- TXMLOptions ----

TXMLOptions::TXMLOptions(const QString& fileName) : FFileName(fileName) {
  Assert(!fileName.isEmpty(), QStringLiteral("File name not assigned"));
  struct stat st {};
  // A name that cannot be looked up or that is a directory starts an empty store; errors from
  // reading or parsing an existing file leave the constructor.
  if (::stat(PathCodec::Encode(fileName).constData(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    Load();
  } else {
    Clear();
  }
}

void TXMLOptions::Load() {
  TOptionsWriteGuard lock(FLock);
  ReplaceDocument(ReadWholeFile(FFileName), QStringLiteral("The options file \"%1\"").arg(FFileName));
  // Reached only after a successful load, so a failed one keeps the mark along with the old
  // contents.
  SetModified(false);
}

void TXMLOptions::Save() {
  TOptionsWriteGuard lock(FLock);
  // Does not alter what is written now, as SerializeDocument ignores this setting; it acts on
  // reads and loads that follow.
  SetPreserveWhiteSpace(false);
  WriteFileAtomically(FFileName, SerializeDocument());
  // Comes last, so that the store still counts as modified when writing raises an error.
  SetModified(false);
}

void TXMLOptions::Clear() {
  TOptionsWriteGuard lock(FLock);
  ResetDocument();
}

void TXMLOptions::LoadFromStream(QIODevice& stream) {
  TOptionsWriteGuard lock(FLock);
  ReplaceDocument(stream.readAll(), QStringLiteral("The options stream"));
}

void TXMLOptions::SaveToStream(QIODevice& stream) {
  TOptionsWriteGuard lock(FLock);
  // Made before the target is emptied, so an error while serializing leaves the stream's old
  // contents in place.
  const QByteArray bytes = SerializeDocument();
  if (auto* buffer = qobject_cast<QBuffer*>(&stream)) {
    buffer->buffer().clear();
    buffer->seek(0);
  } else if (auto* file = qobject_cast<QFileDevice*>(&stream)) {
    // Resizing drops the old bytes, which could otherwise remain behind a shorter document; the
    // seek then puts the write position at the start.
    if (!file->resize(0) || !file->seek(0)) {
      throw EWriteError(QStringLiteral("Cannot empty the options stream: %1").arg(file->errorString()));
    }
  } else if (!stream.isSequential()) {
    stream.seek(0);
  }
  // A short write is a failure as well, since a document cut off in the middle would not load
  // again.
  if (stream.write(bytes) != bytes.size()) {
    throw EWriteError(QStringLiteral("Failed to write the options stream: %1").arg(stream.errorString()));
  }
}

QChar TXMLOptions::Delimiter() const {
  return kDelimiter;
}

QString TXMLOptions::GetFileName() const {
  return FFileName;
}
