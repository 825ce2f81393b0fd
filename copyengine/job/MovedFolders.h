#pragma once
// The folders a move has renamed so far, asked whether a later entry lies in one of
// them. An entry is looked up by each of its own folder prefixes, so the question
// costs the length of its name, not the number of folders renamed.

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <unordered_set>

class TSFMovedFolders {
 public:
  // A folder ending in '/'; it holds itself and everything below it.
  void Add(const QString& AFolder) {
    if (!AFolder.endsWith(u'/') || FSet.count(QStringView(AFolder))) return;
    // The list owns the text the set's views point into; a QString's text never moves.
    FOwned.append(AFolder);
    FSet.insert(QStringView(FOwned.constLast()));
  }
  // Exact text, prefixes ending in '/': "/x/Foo/" does not hold "/x/foo/bar".
  bool Holds(const QString& APath) const {
    if (FSet.empty()) return false;
    const QStringView path(APath);
    for (qsizetype slash = path.indexOf(u'/'); slash >= 0; slash = path.indexOf(u'/', slash + 1))
      if (FSet.count(path.left(slash + 1))) return true;
    return false;
  }

 private:
  struct THash {
    std::size_t operator()(QStringView AText) const noexcept { return qHash(AText); }
  };
  QStringList FOwned;
  std::unordered_set<QStringView, THash> FSet;
};
