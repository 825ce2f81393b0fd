/*
 * Keeps an .ini text in memory as a list of sections with their entry lines, plus an index from
 * case-folded name to section. Loading decodes bytes and hands the text to SetText, which fills
 * both; saving goes back through GetText, which writes the list in its order. Readers take the
 * read side of FSync, while writers take the write side and keep list, index and parent sections
 * in step. The list owns the sections and the index just points at them, so removing a section
 * must be followed by clearing or rebuilding the index.
 */
#include "foundation/options/IniTools.h"

#include "foundation/rtl/Conversions.h"
#include "foundation/text/LiteTools.h"

#include "foundation/platform/FileIO.h"
#include "foundation/rtl/PathCodec.h"

#include <sys/stat.h>

#include <limits>

namespace {

constexpr QChar kDelimiter = QLatin1Char('/');

bool SameName(const QString& a, const QString& b) {
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Splits a value path into section and value name: A/B/C is the value C of A/B.
void SplitValuePath(const QString& path, QString& section, QString& valueName) {
  // The last delimiter splits the path, so the section name may itself hold '/' while a value name
  // cannot. "/X" is the value X of the section with the empty name.
  const qsizetype at = path.lastIndexOf(kDelimiter);
  if (at < 0) {
    AssertionFailed(QStringLiteral("There are only form SectionName/ValueName supported in .ini options. "
                                   "\"%1\" is wrong")
                        .arg(path));
  }
  section = path.left(at);
  valueName = path.mid(at + 1);
}

// A line that begins or ends with a blank loses every control character and blank
// at both ends; other lines keep theirs (a tab at the end stays).
QString NormaliseLine(const QString& line) {
  if (line.isEmpty() || (line.front() != QLatin1Char(' ') && line.back() != QLatin1Char(' '))) return line;
  qsizetype first = 0;
  qsizetype last = line.size() - 1;
  while (first <= last && line.at(first).unicode() <= 32) ++first;
  while (last >= first && line.at(last).unicode() <= 32) --last;
  // For a line of nothing but blanks the first loop runs to the end, the length comes out as 0 and
  // the result is empty.
  return line.mid(first, last - first + 1);
}

// Lines end at CR LF, CR or LF. Split by hand: the text may hold lone surrogates
// (bytes that were not UTF-8), which regular expressions refuse to match.
QStringList SplitLines(const QString& text) {
  QStringList lines;
  qsizetype start = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c != QLatin1Char('\r') && c != QLatin1Char('\n')) continue;
    lines.append(text.mid(start, i - start));
    // CR LF counts as one line end: "a\r\nb" gives "a" and "b", with no empty line between them.
    if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) ++i;
    start = i + 1;
  }
  // The rest after the last line end is added even when empty; SetText skips empty lines.
  lines.append(text.mid(start));
  return lines;
}

// A bare entry, one without '=', has an empty name, and so has "=x". Callers that must tell the
// two apart look for the '=' themselves.
QString EntryName(const QString& entry) {
  const qsizetype eq = entry.indexOf(QLatin1Char('='));
  return eq < 0 ? QString() : entry.left(eq);
}

// The first '=' splits the entry, so a value may hold more of them: "a=b=c" has the value "b=c".
QString EntryValue(const QString& entry) {
  const qsizetype eq = entry.indexOf(QLatin1Char('='));
  return eq < 0 ? QString() : entry.mid(eq + 1);
}

// The first name=value entry of that name (bare entries have no name), or -1.
qsizetype IndexOfNamedEntry(const QStringList& entries, const QString& name) {
  for (qsizetype i = 0; i < entries.size(); ++i) {
    // Without the test for '=', a search for the empty name would stop at a bare entry.
    if (entries.at(i).contains(QLatin1Char('=')) && SameName(EntryName(entries.at(i)), name)) return i;
  }
  return -1;
}

QString DecodeUtf16(const QByteArray& bytes, qsizetype start, bool bigEndian) {
  QString out;
  out.reserve((bytes.size() - start) / 2);
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.constData());
  // An odd byte at the end forms no whole unit and is dropped.
  for (qsizetype i = start; i + 1 < bytes.size(); i += 2) {
    // The bytes 41 00 give U+0041 in little-endian order and U+4100 in big-endian order. Surrogate
    // pairs need no care, since each half is copied as its own unit.
    out += bigEndian ? QChar(char16_t((s[i] << 8) | s[i + 1])) : QChar(char16_t(s[i] | (s[i + 1] << 8)));
  }
  return out;
}

// A byte-order mark selects UTF-8 or UTF-16; without one the bytes are UTF-8.
// UTF-8 goes through the path codec so bytes that are not valid UTF-8 (names from
// damaged media) survive a load and a save.
QString DecodeFileText(const QByteArray& bytes) {
  // The mark is skipped so that it does not become part of the first line, where it would keep a
  // "[Section]" header from being recognised.
  if (bytes.startsWith("\xEF\xBB\xBF")) return PathCodec::Decode(bytes.constData() + 3, bytes.size() - 3);
  if (bytes.startsWith("\xFF\xFE")) return DecodeUtf16(bytes, 2, false);
  if (bytes.startsWith("\xFE\xFF")) return DecodeUtf16(bytes, 2, true);
  return PathCodec::Decode(bytes);
}

}  // namespace

TINIOptions::TINIOptions() = default;
TINIOptions::~TINIOptions() = default;

// ---- lookups (the caller holds the lock) ----

namespace {
// FNV-1a over the UTF-16 units; the hash of each prefix falls out on the way.
constexpr size_t kHashStart = 14695981039346656037ull;
inline size_t HashStep(size_t AHash, QChar AChar) { return (AHash ^ AChar.unicode()) * 1099511628211ull; }

// Must give the same result as the step-by-step hashing in EnsureParentSections. Keys made either
// way meet in one index, and a difference would make existing sections look missing.
size_t HashOf(QStringView AText) {
  size_t hash = kHashStart;
  for (const QChar c : AText) hash = HashStep(hash, c);
  return hash;
}
}  // namespace

// Sections are found by their case-folded name: a file of many sections, or of deep
// section paths whose every parent is looked up, loads in linear time.
TINIOptions::TSection* TINIOptions::FindSection(const QString& name) const {
  const QString folded = name.toCaseFolded();
  const auto it = FSectionIndex.constFind(TSectionKey{folded, HashOf(folded)});
  return it == FSectionIndex.constEnd() ? nullptr : it.value();
}

// The section's name is the first ALength characters of AFull, which may be longer:
// EnsureParentSections passes the whole path for each parent, so that they share one string
// instead of copying prefixes. AHash must be the hash of the same prefix of AFolded.
TINIOptions::TSection& TINIOptions::AddSection(const QString& AFull, const QString& AFolded, qsizetype ALength,
                                               size_t AHash) {
  auto section = std::make_unique<TSection>();
  section->Full = AFull;
  section->Folded = AFolded;
  section->Length = ALength;
  section->Hash = AHash;
  FSectionList.push_back(std::move(section));
  // The pointer stays good while the list grows, because the list moves the owning pointers and
  // not the sections. SetValue and SetText rely on this when they add parents while holding a
  // section.
  TSection* added = FSectionList.back().get();
  // The first of equal names is the one found.
  const TSectionKey key{QStringView(added->Folded).left(ALength), AHash};
  if (!FSectionIndex.contains(key)) FSectionIndex.insert(key, added);
  return *added;
}

// For a name that stands on its own: the whole of it is the section's name.
TINIOptions::TSection& TINIOptions::AddSection(const QString& name) {
  const QString folded = name.toCaseFolded();
  return AddSection(name, folded, name.size(), HashOf(folded));
}

// Needed after sections are erased, since the index would still point at them. Walking in list
// order lets a later section of the same name take the place of an erased first one. The stored
// hashes are reused, so no name is hashed again.
void TINIOptions::RebuildSectionIndex() {
  FSectionIndex.clear();
  for (const auto& section : FSectionList) {
    const TSectionKey key{QStringView(section->Folded).left(section->Length), section->Hash};
    if (!FSectionIndex.contains(key)) FSectionIndex.insert(key, section.get());
  }
}

// Every text before a '/' of the path, other than one at its first or last
// character, names a section; missing ones are appended, the deepest first. A parent
// that exists has all its own parents (unless a single section was deleted, or it is
// AFresh, added just now), so the walk stops there: each name costs its own length,
// however deep it is.
void TINIOptions::EnsureParentSections(const QString& path, const TSection* AFresh) {
  const QString folded = path.toCaseFolded();
  // Folding keeps the length for all but a few letters; with one of those, each
  // prefix is folded on its own.
  const bool aligned = folded.size() == path.size();
  // Each pair holds the length of a parent's name and the hash of that prefix. For "A/B/C" they
  // are 1 with the hash of "a", and 3 with the hash of "a/b".
  std::vector<std::pair<qsizetype, size_t>> parents;
  size_t hash = kHashStart;
  for (qsizetype at = 0; at + 1 < path.size(); ++at) {
    // The pair is noted before the '/' itself is hashed, so the hash covers just the characters in
    // front of it.
    if (at >= 1 && path.at(at) == kDelimiter) parents.emplace_back(at, hash);
    if (aligned) hash = HashStep(hash, folded.at(at));
  }
  // Going from the deepest parent up is what allows the early return: an existing parent vouches
  // for the shorter ones still to come.
  for (auto it = parents.rbegin(); it != parents.rend(); ++it) {
    const qsizetype at = it->first;
    if (!aligned) {
      const QString parent = path.left(at);
      if (const TSection* found = FindSection(parent)) {
        if (!FParentsMayBeMissing && found != AFresh) return;
        continue;
      }
      AddSection(parent);
      continue;
    }
    const auto found = FSectionIndex.constFind(TSectionKey{QStringView(folded).left(at), it->second});
    if (found != FSectionIndex.constEnd()) {
      if (!FParentsMayBeMissing && found.value() != AFresh) return;
      continue;
    }
    // All parents added here share the same two strings and differ in length and hash, so a deep
    // path costs no copy per level.
    AddSection(path, folded, at, it->second);
  }
}

// Reads take the last entry whose name, or whole text, is the value name.
bool TINIOptions::FindValue(const QString& name, QString& result, bool& sectionFound) const {
  QString sectionName;
  QString valueName;
  SplitValuePath(name, sectionName, valueName);
  const TSection* section = FindSection(sectionName);
  // Lets GetAsString tell a missing section from a missing value in its message.
  sectionFound = section != nullptr;
  if (!section) return false;
  for (qsizetype i = section->Entries.size() - 1; i >= 0; --i) {
    const QString& entry = section->Entries.at(i);
    // The second comparison finds bare entries. They count as existing, with an empty value, so a
    // default is not used for them.
    if (SameName(EntryName(entry), valueName) || SameName(entry, valueName)) {
      result = EntryValue(entry);
      return true;
    }
  }
  return false;
}

// Writes go to the first entry of that name; an empty text removes it.
void TINIOptions::StoreEntry(TSection& section, const QString& name, const QString& text) {
  // Bare entries are passed over here: writing "a" beside a bare "a" appends a new "a=..." line.
  const qsizetype at = IndexOfNamedEntry(section.Entries, name);
  if (text.isEmpty()) {
    if (at >= 0) section.Entries.removeAt(at);
  } else if (at >= 0) {
    // The whole entry is replaced, so the name takes the spelling of the latest write while the
    // line keeps its place.
    section.Entries[at] = name + QLatin1Char('=') + text;
  } else {
    section.Entries.append(name + QLatin1Char('=') + text);
  }
}

// ---- readers ----

QVariant TINIOptions::GetValue(const QString& name) const {
  // The variant holds text whatever type was stored, and a missing section or value raises
  // EIniNotExists.
  return GetAsString(name);
}

QVariant TINIOptions::GetValueDef(const QString& name, const QVariant& defaultValue) const {
  QString text;
  // A stored value comes back as text, while the default keeps its own type. ReadInteger tells the
  // two apart by that.
  if (TryGetAsString(name, text)) return text;
  return defaultValue;
}

QString TINIOptions::GetAsString(const QString& name) const {
  TOptionsReadGuard lock(FSync);
  QString result;
  bool sectionFound = false;
  if (FindValue(name, result, sectionFound)) return result;
  if (!sectionFound)
    throw EIniNotExists(QStringLiteral("Failed to locate section for path \"%1\"").arg(name));
  throw EIniNotExists(QStringLiteral("Failed to locate value for path \"%1\"").arg(name));
}

QString TINIOptions::GetAsStringDef(const QString& name, const QString& defaultText) const {
  QString text;
  return TryGetAsString(name, text) ? text : defaultText;
}

bool TINIOptions::TryGetAsString(const QString& name, QString& result) const {
  TOptionsReadGuard lock(FSync);
  bool sectionFound = false;
  QString text;
  const bool found = FindValue(name, text, sectionFound);
  // The result is emptied when nothing is found, so no earlier content of the caller's string
  // remains.
  result = found ? text : QString();
  return found;
}

QString TINIOptions::GetAsWideString(const QString& name) const {
  return GetAsString(name);
}

QString TINIOptions::GetAsWideStringDef(const QString& name, const QString& defaultText) const {
  return GetAsStringDef(name, defaultText);
}

bool TINIOptions::ValueExists(const QString& name) const {
  QString text;
  // A bare entry counts as a value here, too.
  return TryGetAsString(name, text);
}

bool TINIOptions::SectionExists(const QString& name) const {
  TOptionsReadGuard lock(FSync);
  return FindSection(name) != nullptr;
}

std::unique_ptr<TStringList> TINIOptions::GetAsStrings(const QString& name) const {
  TOptionsReadGuard lock(FSync);
  const TSection* section = FindSection(name);
  if (!section) return nullptr;
  auto list = std::make_unique<TStringList>();
  for (const QString& entry : section->Entries) list->Add(entry);
  // The trailing delimiter keeps a section "AB" from being taken for a child of "A".
  const QString prefix = name + kDelimiter;
  for (const auto& other : FSectionList) {
    const QStringView otherName = other->NameView();
    if (!otherName.startsWith(prefix, Qt::CaseInsensitive)) continue;
    const QStringView rest = otherName.mid(prefix.size());
    // Just the next level is listed: for the name "A", the section "A/B/C" gives the child "B".
    const QString child = rest.left(rest.indexOf(kDelimiter) < 0 ? rest.size() : rest.indexOf(kDelimiter)).toString();
    // A child is listed once, as "B=", however many sections lie below it, and not at all when the
    // list already has a line named B.
    if (list->IndexOfName(child) < 0) list->Add(child + QLatin1Char('='));
  }
  return list;
}

// Gives names in the order they were read, then those stored since. ReadNames also holds names
// whose entry is gone, such as one read from a line "a=", which leaves no entry. Names that differ
// in case alone appear once, in their first spelling.
QStringList TINIOptions::LineNames(const QString& sectionName) const {
  TOptionsReadGuard lock(FSync);
  const TSection* section = FindSection(sectionName);
  if (!section) return {};
  QStringList names;
  auto add = [&names](const QString& name) {
    for (const QString& known : names)
      if (known.compare(name, Qt::CaseInsensitive) == 0) return;
    names.append(name);
  };
  for (const QString& name : section->ReadNames) add(name);
  for (const QString& entry : section->Entries) {
    const qsizetype eq = entry.indexOf(QLatin1Char('='));
    add(eq < 0 ? entry : entry.left(eq));
  }
  return names;
}

std::unique_ptr<TStringList> TINIOptions::GetAsUTF8Strings(const QString& name) const {
  return GetAsStrings(name);
}

// Takes no lock, so it does not wait for a writer.
bool TINIOptions::IsModified() const {
  return FModified.load();
}

QChar TINIOptions::Delimiter() const {
  return kDelimiter;
}

QString TINIOptions::IncludeTrailingDelimiter(const QString& source) const {
  return IncludeTrailingOptionsDelimiter(source, kDelimiter);
}

QString TINIOptions::BuildPath(const QStringList& parts) const {
  return BuildOptionsPath(parts, kDelimiter);
}

bool TINIOptions::ReadBool(const QString& section, const QString& name, bool defaultValue) const {
  return StrAsBoolDef(GetAsStringDef(BuildPath({section, name}), BoolAsStr(defaultValue)), defaultValue);
}

int TINIOptions::ReadInteger(const QString& section, const QString& name, int defaultValue) const {
  const QVariant value = GetValueDef(BuildPath({section, name}), defaultValue);
  // A stored value arrives as text, so the type Int means that the default came back and there is
  // nothing to parse.
  if (value.typeId() == QMetaType::Int) return value.toInt();
  return StrToInt(value.toString());
}

// Lists the section itself and its numbered siblings, from the last in the list to the first. For
// "Net" it takes "Net" and "Net.2" but not "Net.x" or "Network".
std::unique_ptr<TStringList> TINIOptions::CreateSiblisingList(const QString& sectionName) const {
  TOptionsReadGuard lock(FSync);
  auto list = std::make_unique<TStringList>();
  const QString prefix = sectionName + QLatin1Char('.');
  for (auto it = FSectionList.rbegin(); it != FSectionList.rend(); ++it) {
    const QStringView name = (*it)->NameView();
    qint64 number = 0;
    if (name.compare(sectionName, Qt::CaseInsensitive) == 0 ||
        (name.startsWith(prefix, Qt::CaseInsensitive) && TryStrToInt64(name.mid(prefix.size()).toString(), number))) {
      list->Add(name.toString());
    }
  }
  return list;
}

// Writes each section as a header, its entries and a blank line. Parents added by
// EnsureParentSections appear as headers without entries, and SetText drops the blank lines when
// it reads the text back.
QString TINIOptions::GetText() const {
  TOptionsReadGuard lock(FSync);
  static const QString kLineEnd = QStringLiteral("\r\n");
  QString text;
  for (const auto& section : FSectionList) {
    text += QLatin1Char('[');
    text += section->NameView();
    text += QLatin1Char(']');
    text += kLineEnd;
    for (const QString& entry : section->Entries) text += entry + kLineEnd;
    text += kLineEnd;
  }
  return text;
}

// ---- writers ----

void TINIOptions::SetValue(const QString& name, const QVariant& value) {
  TOptionsWriteGuard lock(FSync);
  QString sectionName;
  QString valueName;
  SplitValuePath(name, sectionName, valueName);
  const QString text = OptionValueToText(value);
  // A line break would end the line early and let the rest read as entries or
  // section headers of its own.
  auto hasLineBreak = [](const QString& s) {
    return s.contains(QLatin1Char('\r')) || s.contains(QLatin1Char('\n'));
  };
  // Checked before anything changes, so a refused value leaves no new section behind.
  if (hasLineBreak(name) || hasLineBreak(text)) {
    throw EIniError(QStringLiteral("Line breaks cannot be stored in .ini options (path \"%1\")").arg(name));
  }
  TSection* section = FindSection(sectionName);
  const TSection* fresh = nullptr;
  // The new section is remembered because its name is itself a parent of the value path. In an
  // empty store "A/B/V" adds "A/B"; without the mark the walk would meet it, take its parents as
  // present and not add "A".
  if (!section) fresh = section = &AddSection(sectionName);
  EnsureParentSections(name, fresh);
  // An empty or null value removes the entry, but the section and its parents are there by now and
  // stay.
  StoreEntry(*section, valueName, text);
  SetModified(true);
}

void TINIOptions::SetWideString(const QString& name, const QString& value) {
  SetValue(name, value);
}

void TINIOptions::WriteBool(const QString& section, const QString& name, bool value) {
  SetValue(BuildPath({section, name}), BoolAsStr(value));
}

void TINIOptions::WriteInteger(const QString& section, const QString& name, int value) {
  SetValue(BuildPath({section, name}), QString::number(value));
}

void TINIOptions::DeleteItem(const QString& name) {
  TOptionsWriteGuard lock(FSync);
  QString result;
  bool sectionFound = false;
  // A value at the path comes first; a section of that name is looked for just when there is no
  // such value.
  if (FindValue(name, result, sectionFound)) {
    QString sectionName;
    QString valueName;
    SplitValuePath(name, sectionName, valueName);
    TSection* section = FindSection(sectionName);
    const qsizetype at = IndexOfNamedEntry(section->Entries, valueName);
    if (at >= 0) {
      section->Entries.removeAt(at);
      SetModified(true);
    }
    return;
  }
  for (auto it = FSectionList.begin(); it != FSectionList.end(); ++it) {
    if ((*it)->NameView().compare(name, Qt::CaseInsensitive) == 0) {
      // Removes this one section and leaves those below it. The iterator is no longer valid after
      // this, hence the return at the end of the block.
      FSectionList.erase(it);
      // With "A/B" gone and "A/B/C" still there, an existing section no longer proves that its
      // parents exist. From here on EnsureParentSections checks all levels, until the store is
      // cleared or given a new text.
      FParentsMayBeMissing = true;
      RebuildSectionIndex();
      SetModified(true);
      return;
    }
  }
}

void TINIOptions::DeleteSection(const QString& name) {
  TOptionsWriteGuard lock(FSync);
  const QString prefix = name + kDelimiter;
  const auto before = FSectionList.size();
  // Takes the section together with everything below it, so no section loses a parent and
  // FParentsMayBeMissing can stay as it is.
  std::erase_if(FSectionList, [&](const std::unique_ptr<TSection>& section) {
    const QStringView sectionName = section->NameView();
    return sectionName.compare(name, Qt::CaseInsensitive) == 0 || sectionName.startsWith(prefix, Qt::CaseInsensitive);
  });
  if (FSectionList.size() != before) {
    RebuildSectionIndex();
    SetModified(true);
  }
}

void TINIOptions::Clear() {
  TOptionsWriteGuard lock(FSync);
  FSectionList.clear();
  FSectionIndex.clear();
  // An empty store has no section without its parents, so the early return in EnsureParentSections
  // is valid again.
  FParentsMayBeMissing = false;
}

void TINIOptions::SetText(const QString& text) {
  TOptionsWriteGuard lock(FSync);
  FSectionList.clear();
  FSectionIndex.clear();
  FParentsMayBeMissing = false;
  // Lines ahead of the first header belong to no section and are dropped.
  TSection* current = nullptr;
  bool disabled = false;
  for (const QString& raw : SplitLines(text)) {
    const QString line = NormaliseLine(raw);
    if (line.isEmpty()) continue;
    // A header with a leading '*' switches its section off: the lines below it are skipped until
    // the next plain header, and none of them is stored.
    if (line.startsWith(QLatin1String("*[")) && line.endsWith(QLatin1Char(']'))) {
      current = nullptr;
      disabled = true;
      continue;
    }
    if (line.size() >= 2 && line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
      const QString name = line.mid(1, line.size() - 2);
      disabled = false;
      // A repeated header continues the section that is already there, so the entries of both
      // blocks end up together.
      current = FindSection(name);
      if (!current) current = &AddSection(name);
      // No fresh section is passed, unlike in SetValue: the parents of a section name are all
      // shorter than the name, so the walk cannot meet the section just added.
      EnsureParentSections(name);
      continue;
    }
    if (!current || disabled) continue;
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0) {
      current->Entries.append(line);
      // The name is recorded apart from the entry, so that LineNames can follow the order of the
      // file.
      current->ReadNames.append(line);
    } else {
      // Trimmed a second time because the blanks around '=' were inside the line: "key = value" is
      // stored as "key=value".
      const QString entryName = NormaliseLine(line.left(eq));
      // Of repeated names the last value wins, in the place of the first: "a=1" and then "a=2"
      // leave one entry "a=2". A later "a=" removes it.
      StoreEntry(*current, entryName, NormaliseLine(line.mid(eq + 1)));
      current->ReadNames.append(entryName);
    }
  }
}

// ---- files and streams ----

void TINIOptions::BeginWrite() {
  // The lock stays held after the return, so each call needs its EndWrite on the same thread, also
  // when an operation in between raises.
  FSync.BeginWrite();
}
void TINIOptions::EndWrite() {
  FSync.EndWrite();
}

QString TINIOptions::GetFileName() const {
  // The file name has its own mutex, so it can be read with or without the store's lock. Save asks
  // for it while holding the read side.
  std::lock_guard<std::mutex> lock(FFileNameLock);
  return FFileName;
}

void TINIOptions::SetFileName(const QString& fileName) {
  std::lock_guard<std::mutex> lock(FFileNameLock);
  FFileName = fileName;
}

bool TINIOptions::FileExists() const {
  const QString fileName = GetFileName();
  if (fileName.isEmpty()) return false;
  struct stat st {};
  // A directory of that name does not count as a file, so Load does not try to read it.
  return ::stat(PathCodec::Encode(fileName).constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

void TINIOptions::Load() {
  // Read and decode before taking the lock: a read error leaves the contents as they were.
  const QString text = FileExists() ? DecodeFileText(ReadWholeFile(GetFileName())) : QString();
  TOptionsWriteGuard lock(FSync);
  // A missing file gives an empty text, so loading it empties the store. SetText enters the write
  // side again, which the lock allows to the thread that holds it.
  SetText(text);
}

void TINIOptions::Save() {
  // The mark tells DecodeFileText that the file is UTF-8. A file that was read as UTF-16 is
  // therefore written back as UTF-8.
  QByteArray bytes("\xEF\xBB\xBF");
  {
    TOptionsReadGuard lock(FSync);
    bytes += PathCodec::Encode(GetText());
    // Written under the read lock, so no writer changes the store between taking the text and
    // writing it. If this raises, the store stays marked as modified.
    WriteFileAtomically(GetFileName(), bytes);
  }
  TOptionsWriteGuard lock(FSync);
  SetModified(false);
}

void TINIOptions::LoadFromStream(QIODevice& stream) {
  // Streams carry the plain bytes without a byte-order mark, as SaveToStream writes them. Reading
  // comes before the lock, so a slow stream does not hold up other threads.
  const QString text = PathCodec::Decode(stream.readAll());
  TOptionsWriteGuard lock(FSync);
  SetText(text);
}

void TINIOptions::SaveToStream(QIODevice& stream) {
  {
    TOptionsReadGuard lock(FSync);
    const QByteArray bytes = PathCodec::Encode(GetText());
    // A short write raises before the modified mark is cleared, so the store still counts as
    // unsaved.
    if (stream.write(bytes) != bytes.size())
      throw ECheckError(QStringLiteral("Wrong number of bytes copied"));
  }
  TOptionsWriteGuard lock(FSync);
  SetModified(false);
}
