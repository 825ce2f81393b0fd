#pragma once
// Which item had the focus and which were selected, remembered per folder path for
// the life of a list view (never stored). Paths are keys exactly as written: local
// names are case-sensitive, so "/a/X" and "/a/x" are two folders.
//
// A value is the focused caption in double quotes (nothing without a focus), "/",
// then the selected captions separated by "/"; a caption holding a blank, a double
// quote or "/" is quoted, a quote inside doubled.

#include <QHash>
#include <QString>
#include <QStringList>

class TShellListHistory {
 public:
  void Remember(const QString& folderPath, const QString& focusedCaption, const QStringList& selectedCaptions);
  // Empty when nothing is remembered for the path.
  QString Value(const QString& folderPath) const { return FItems.value(folderPath); }
  bool Contains(const QString& folderPath) const { return FItems.contains(folderPath); }

  static QString EncodeValue(const QString& focusedCaption, const QStringList& selectedCaptions);
  // Position 0 is the focused caption (empty without one), the rest the selected ones.
  static QStringList DecodeValue(const QString& value);

 private:
  QHash<QString, QString> FItems;
};
