/*
 * Describes, fills and compares listing columns from the interfaces an item supports: the time
 * needs ICommonFSElement, the size ICommonFileFSItem, and an item lacking one gets an empty cell.
 * Column, Value and Compare each switch on the same index, so a new or moved column has to change
 * in all three and in kCount.
 */
#include "vfs/core/ListingColumns.h"

#include "foundation/language/LangTools.h"
#include "foundation/system/ShellTools.h"
#include "foundation/system/WinTools.h"
#include "foundation/text/LiteTools.h"
#include "vfs/core/FSPaths.h"

namespace ListingColumns {

namespace {

// QString::compare may return any negative or positive number; this brings it to the -1, 0 or 1
// that Compare promises.
qint32 Sign(int value) {
  return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

[[noreturn]] void RaiseUnknownColumn() {
  throw ECheckError(QStringLiteral("Unknown Column Index"));
}

IColumnDetailsPtr Details(const QString& captionKeyPrefix, const char* name, const char* fallback,
                          qint32 width, qint32 align) {
  const QString key = captionKeyPrefix + u'_' + QString::fromLatin1(name);
  return std::make_shared<TColumnDetails>(LocaleData()->TranslateString(key, QString::fromLatin1(fallback)),
                                          width, align);
}

}  // namespace

IColumnDetailsPtr Column(const QString& captionKeyPrefix, qint32 index) {
  switch (index) {
    case 0:
      return Details(captionKeyPrefix, "TitleColumn", "Title", 200, kColumnAlignLeft);
    case 1:
      return Details(captionKeyPrefix, "UpdateTimeColumn", "Modified", 130, kColumnAlignLeft);
    case 2:
      return Details(captionKeyPrefix, "TypeColumn", "Type", 60, kColumnAlignLeft);
    case 3:
      return Details(captionKeyPrefix, "SizeColumn", "Size", 120, kColumnAlignCenter);
    default:
      throw ECheckError(QStringLiteral("Bad Column Index"));
  }
}

QString Value(qint32 index, const ICommonFSItemPtr& item) {
  switch (index) {
    case 0:
      return item->GetShortCaption();
    case 1: {
      const auto element = Supports<ICommonFSElement>(item);
      return element ? FormatDateTime(QStringLiteral("c"), element->GetUpdateDateTimeLocal()) : QString();
    }
    case 2:
      // Folders are not treated apart: one named "v1.2" shows ".2" as its type.
      return Extension(item->GetShortName());
    case 3: {
      const auto file = Supports<ICommonFileFSItem>(item);
      return file ? Int64ToStr(file->GetSize()) : QString();
    }
    default:
      RaiseUnknownColumn();
  }
}

qint32 Compare(qint32 index, const ICommonFSItemPtr& item1, const ICommonFSItemPtr& item2) {
  switch (index) {
    case 0:
      // Goes by character code, so "Zoo" comes before "apple".
      return Sign(QString::compare(item1->GetShortCaption(), item2->GetShortCaption(), Qt::CaseSensitive));
    case 1: {
      const auto e1 = Supports<ICommonFSElement>(item1);
      const auto e2 = Supports<ICommonFSElement>(item2);
      if (e1 && e2) {
        // Compared in GMT though shown in local time: when the clocks go back, 02:10 after the
        // change is later than 02:50 before it, and local times would order them the wrong way
        // round.
        const TDateTime t1 = e1->GetUpdateDateTimeGMT(), t2 = e2->GetUpdateDateTimeGMT();
        return t1 < t2 ? -1 : (t1 > t2 ? 1 : 0);
      }
      return e1 ? 1 : (e2 ? -1 : 0);
    }
    case 2:
      return Sign(QString::compare(Extension(item1->GetShortName()), Extension(item2->GetShortName()),
                                   Qt::CaseSensitive));
    case 3: {
      const auto f1 = Supports<ICommonFileFSItem>(item1);
      const auto f2 = Supports<ICommonFileFSItem>(item2);
      if (f1 && f2) return CompareInt64(f1->GetSize(), f2->GetSize());
      return f1 ? 1 : (f2 ? -1 : 0);
    }
    default:
      RaiseUnknownColumn();
  }
}

qint32 ImageIndex(bool large, const ICommonFSItemPtr& item) {
  return GetImageIndexForPath(FSPaths::AddSlash(GetTempDirectory()) + item->GetShortName(), false, large);
}

QString Extension(const QString& name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  // The dot is kept, so a name ending in one, such as "a.", gives "." and differs from a name
  // without any.
  return dot < 0 ? QString() : name.mid(dot);
}

}  // namespace ListingColumns
