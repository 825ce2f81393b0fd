/*
 * Keeps registry-like keys in memory as a flat list of full paths, with a line-based text file
 * behind them. Loading replaces the whole list, edits touch memory alone, and nothing reaches the
 * disk until Save runs. Key lookups trim trailing backslashes and ignore case, so differently
 * spelled callers meet the same entry. The checks made when keys and values are written keep out
 * text that the parser would split or skip on the next load.
 */
#include "shellext/registration/KeyStore.h"

#include "foundation/platform/FileIO.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/PathCodec.h"

#include <cerrno>

#include <unistd.h>

namespace {
QString NormalKey(const QString& AKey) {
  QString key = AKey;
  while (key.endsWith(QLatin1Char('\\'))) key.chop(1);
  return key;
}

bool SameKey(const QString& a, const QString& b) {
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The character after the prefix must be a backslash, so "CLSID\A" is below "CLSID" but "CLSIDX"
// is not; a key is not below itself.
bool IsBelow(const QString& APath, const QString& AKey) {
  return APath.size() > AKey.size() && APath.at(AKey.size()) == QLatin1Char('\\') &&
         SameKey(APath.left(AKey.size()), AKey);
}

void CheckText(const QString& AText) {
  if (AText.contains(QLatin1Char('\n')) || AText.contains(QLatin1Char('\r')) || AText.contains(QChar(0)))
    throw ECheckError(QStringLiteral("A key or value may not hold a line break: \"%1\"").arg(AText));
}
}  // namespace

void TKeyStore::Load(const QString& AFileName) {
  if (::access(PathCodec::Encode(AFileName).constData(), F_OK) != 0) {
    FFileName = AFileName;
    FKeys.clear();
    return;
  }
  LoadText(AFileName, ReadWholeFile(AFileName));
}

void TKeyStore::LoadText(const QString& AFileName, const QByteArray& AText) {
  FFileName = AFileName;
  FKeys.clear();
  const QString text = PathCodec::Decode(AText);
  TKey* current = nullptr;
  int lineNo = 0;
  for (const QString& raw : text.split(QLatin1Char('\n'))) {
    ++lineNo;
    const QString line = raw.endsWith(QLatin1Char('\r')) ? raw.chopped(1) : raw;
    // Comment lines are not stored, so a later Save drops them.
    if (line.isEmpty() || line.startsWith(QLatin1Char(';'))) continue;
    if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
      CreateKey(line.mid(1, line.size() - 2));
      // Looked up again after each CreateKey, because adding to the vector can move its elements
      // and leave an older pointer dangling. A repeated section continues the first one.
      current = Find(line.mid(1, line.size() - 2));
      continue;
    }
    // The first '=' splits the line, so "a=b=c" gives the name "a" and the value "b=c". An empty
    // name is refused.
    const int eq = line.indexOf(QLatin1Char('='));
    if (!current || eq <= 0)
      throw ECheckError(
          QStringLiteral("Key store \"%1\", line %2 is not understood").arg(AFileName).arg(lineNo));
    current->Values.emplace_back(line.left(eq), line.mid(eq + 1));
  }
}

void TKeyStore::Save() const {
  if (FKeys.empty()) {
    const QByteArray file = PathCodec::Encode(FFileName);
    // A file that is already gone counts as removed.
    if (::unlink(file.constData()) != 0 && errno != ENOENT)
      throw EOSError(errno, QStringLiteral("Cannot remove \"%1\"").arg(FFileName));
    return;
  }
  QString text = QStringLiteral("; Keys of the Steadfile file-manager extension\n");
  for (const TKey& key : FKeys) {
    text += QStringLiteral("\n[") + key.Path + QStringLiteral("]\n");
    for (const auto& [name, value] : key.Values) text += name + QLatin1Char('=') + value + QLatin1Char('\n');
  }
  WriteFileAtomically(FFileName, PathCodec::Encode(text));
}

TKeyStore::TKey* TKeyStore::Find(const QString& AKey) {
  const QString key = NormalKey(AKey);
  for (TKey& k : FKeys)
    if (SameKey(k.Path, key)) return &k;
  return nullptr;
}

const TKeyStore::TKey* TKeyStore::Find(const QString& AKey) const {
  return const_cast<TKeyStore*>(this)->Find(AKey);
}

bool TKeyStore::KeyExists(const QString& AKey) const {
  const QString key = NormalKey(AKey);
  // A key also exists when only a deeper one is stored: "CLSID\A" alone makes "CLSID" exist,
  // though Find returns null for it.
  for (const TKey& k : FKeys)
    if (SameKey(k.Path, key) || IsBelow(k.Path, key)) return true;
  return false;
}

void TKeyStore::CreateKey(const QString& AKey) {
  const QString key = NormalKey(AKey);
  CheckText(key);
  if (key.isEmpty() || key.contains(QLatin1Char(']')))
    throw ECheckError(QStringLiteral("Invalid key \"%1\"").arg(AKey));
  // An existing key keeps its values and the spelling it was first given.
  if (!Find(key)) FKeys.push_back({key, {}});
}

void TKeyStore::WriteValue(const QString& AKey, const QString& AName, const QString& AValue) {
  const QString name = AName.isEmpty() ? QLatin1String(kDefault) : AName;
  CheckText(name);
  CheckText(AValue);
  // On reload, '=' would end the name early, '[' could make the line a section header and ';'
  // would turn it into a comment.
  if (name.contains(QLatin1Char('=')) || name.startsWith(QLatin1Char('[')) ||
      name.startsWith(QLatin1Char(';')))
    throw ECheckError(QStringLiteral("Invalid value name \"%1\"").arg(AName));
  // Runs after the checks, so a refused name or value does not leave an empty key behind.
  CreateKey(AKey);
  TKey* key = Find(AKey);
  for (auto& [n, v] : key->Values)
    if (SameKey(n, name)) {
      v = AValue;
      return;
    }
  key->Values.emplace_back(name, AValue);
}

QString TKeyStore::ReadValue(const QString& AKey, const QString& AName, const QString& ADefault) const {
  const QString name = AName.isEmpty() ? QLatin1String(kDefault) : AName;
  if (const TKey* key = Find(AKey))
    for (const auto& [n, v] : key->Values)
      if (SameKey(n, name)) return v;
  return ADefault;
}

bool TKeyStore::DeleteKey(const QString& AKey) {
  const QString key = NormalKey(AKey);
  const auto before = FKeys.size();
  std::erase_if(FKeys, [&](const TKey& k) { return SameKey(k.Path, key) || IsBelow(k.Path, key); });
  return FKeys.size() != before;
}

QStringList TKeyStore::SubKeys(const QString& AKey) const {
  const QString key = NormalKey(AKey);
  QStringList result;
  for (const TKey& k : FKeys) {
    if (!IsBelow(k.Path, key)) continue;
    // For "CLSID" and the path "CLSID\A\B", mid(6) leaves "A\B" and the first section is "A",
    // which is listed even without an entry of its own.
    const QString child = k.Path.mid(key.size() + 1).section(QLatin1Char('\\'), 0, 0);
    bool seen = false;
    for (const QString& r : result) seen = seen || SameKey(r, child);
    if (!seen) result.append(child);
  }
  return result;
}

QStringList TKeyStore::ValueNames(const QString& AKey) const {
  QStringList result;
  if (const TKey* key = Find(AKey))
    for (const auto& [n, v] : key->Values) result.append(n);
  return result;
}
