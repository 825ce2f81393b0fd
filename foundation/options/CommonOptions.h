#pragma once
// Hierarchical option stores: every setting is addressed by a path of parts joined
// by the store's delimiter, and every store loads and saves itself to a file or a
// stream. The INI store (IniTools.h) and the XML store (XmlTools.h) implement it.

#include "foundation/rtl/StringList.h"
#include "foundation/threads/MREWSync.h"

#include <QChar>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class ICommonOptions {
 public:
  static constexpr const char* IID = "{57D055AC-FAAB-4FFD-89F3-BDFF9E34A2AB}";
  virtual ~ICommonOptions() = default;

  // The value at the path; what a missing value gives depends on the store.
  virtual QVariant GetValue(const QString& name) const = 0;
  // The value, or the default unchanged when there is none.
  virtual QVariant GetValueDef(const QString& name, const QVariant& defaultValue) const = 0;
  // The value as text; raises when it does not exist.
  virtual QString GetAsString(const QString& name) const = 0;
  virtual QString GetAsStringDef(const QString& name, const QString& defaultText) const = 0;
  // Stores the value, creating what is missing, and marks the store modified.
  virtual void SetValue(const QString& name, const QVariant& value) = 0;
  virtual bool ValueExists(const QString& name) const = 0;
  // Removes the section and everything below it.
  virtual void DeleteSection(const QString& name) = 0;
  virtual bool SectionExists(const QString& name) const = 0;
  // A new list of the section's name=value lines, or null when the section is missing.
  virtual std::unique_ptr<TStringList> GetAsStrings(const QString& name) const = 0;
  // The same as a name-keyed list meant for hashed lookups.
  virtual std::unique_ptr<TStringList> GetAsUTF8Strings(const QString& name) const = 0;
  virtual QString GetAsWideString(const QString& name) const = 0;
  virtual QString GetAsWideStringDef(const QString& name, const QString& defaultText) const = 0;
  virtual void SetWideString(const QString& name, const QString& value) = 0;
  // Whether anything changed since the last save.
  virtual bool IsModified() const = 0;
  virtual QChar Delimiter() const = 0;
  virtual QString IncludeTrailingDelimiter(const QString& source) const = 0;
  // Joins the parts, dropping empty ones and never doubling a delimiter.
  virtual QString BuildPath(const QStringList& parts) const = 0;
  // Removes the value (or node) at the path.
  virtual void DeleteItem(const QString& name) = 0;
  // Hold the write side of the store's lock over several operations.
  virtual void BeginWrite() = 0;
  virtual void EndWrite() = 0;
  virtual void Load() = 0;
  virtual void Save() = 0;
  virtual void LoadFromStream(QIODevice& stream) = 0;
  virtual void SaveToStream(QIODevice& stream) = 0;
};
using ICommonOptionsPtr = std::shared_ptr<ICommonOptions>;

class IFileOptions : public virtual ICommonOptions {
 public:
  static constexpr const char* IID = "{6BD0928F-E2CB-437C-AD6C-B3E18438A246}";
  virtual QString GetFileName() const = 0;
};

// The "text" a value is stored as: Booleans as "True"/"False", numbers in decimal
// (with '.' as the decimal mark), a null value as the empty text.
QString OptionValueToText(const QVariant& value);

// The delimiter rules shared by every store.
QString IncludeTrailingOptionsDelimiter(const QString& source, QChar delimiter);
QString BuildOptionsPath(const QStringList& parts, QChar delimiter);

// The store's multi-reader single-writer lock. The thread that holds the write side
// may enter either side again, so a caller can group operations with
// BeginWrite/EndWrite and the store's own operations inside do not block.
class TOptionsSync {
 public:
  void BeginRead() const { FLock.BeginRead(); }
  void EndRead() const { FLock.EndRead(); }
  // The store never reads across its own upgrade, so a writer that got in first
  // leaves nothing stale here.
  void BeginWrite() const { FLock.BeginWrite(); }
  void EndWrite() const { FLock.EndWrite(); }

 private:
  mutable TMREWSync FLock;
};

class TOptionsReadGuard {
 public:
  explicit TOptionsReadGuard(const TOptionsSync& sync) : FSync(sync) { FSync.BeginRead(); }
  ~TOptionsReadGuard() { FSync.EndRead(); }
  TOptionsReadGuard(const TOptionsReadGuard&) = delete;
  TOptionsReadGuard& operator=(const TOptionsReadGuard&) = delete;

 private:
  const TOptionsSync& FSync;
};

class TOptionsWriteGuard {
 public:
  explicit TOptionsWriteGuard(const TOptionsSync& sync) : FSync(sync) { FSync.BeginWrite(); }
  ~TOptionsWriteGuard() { FSync.EndWrite(); }
  TOptionsWriteGuard(const TOptionsWriteGuard&) = delete;
  TOptionsWriteGuard& operator=(const TOptionsWriteGuard&) = delete;

 private:
  const TOptionsSync& FSync;
};
