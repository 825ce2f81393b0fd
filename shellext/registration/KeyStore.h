#pragma once
// The file-backed key store that stands in for the registry branch the extension
// registers under: keys named by '\'-separated paths (compared without regard to
// case, as the registry does), each with a default value "@" and named values.
//
// File format, one key a section, in the order keys were first written:
//   [CLSID\{...}\InprocServer32]
//   @=/usr/lib/steadfile/libsteadfile-shell.so
//   ThreadingModel=Apartment
// Names and values are stored as file-name bytes (so a library path that is not
// UTF-8 survives); a line break in either is refused. The file is written atomically
// and removed when the last key goes.

#include <QString>
#include <QStringList>

#include <vector>

class TKeyStore {
 public:
  static constexpr const char* kDefault = "@";

  // Reads the file; a missing file is an empty store. A malformed line raises.
  void Load(const QString& AFileName);
  // The same from the file's text, read by the caller (e.g. through a checked descriptor).
  void LoadText(const QString& AFileName, const QByteArray& AText);
  // Writes the store atomically, or removes the file when the store is empty.
  void Save() const;
  const QString& FileName() const { return FFileName; }
  bool IsEmpty() const { return FKeys.empty(); }

  bool KeyExists(const QString& AKey) const;
  // Creates the key (and nothing else: parents are implied by the path).
  void CreateKey(const QString& AKey);
  // Sets a value, creating the key. An empty name means the default value.
  void WriteValue(const QString& AKey, const QString& AName, const QString& AValue);
  // The value, or ADefault when the key or the value is missing.
  QString ReadValue(const QString& AKey, const QString& AName, const QString& ADefault = {}) const;
  // Removes the key and every key below it; false when there was none.
  bool DeleteKey(const QString& AKey);
  // The names of the keys directly below the key, in file order, without repeats.
  QStringList SubKeys(const QString& AKey) const;
  // The value names of a key, in file order.
  QStringList ValueNames(const QString& AKey) const;

 private:
  struct TKey {
    QString Path;
    std::vector<std::pair<QString, QString>> Values;
  };
  TKey* Find(const QString& AKey);
  const TKey* Find(const QString& AKey) const;

  QString FFileName;
  std::vector<TKey> FKeys;
};
