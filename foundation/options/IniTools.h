#pragma once
// The INI option store: an INI text held in memory as an ordered list of sections,
// each an ordered list of entries. A value path is section/value name, where the
// section part may itself hold '/' (a subsection such as RemoteFileSystem/Host1).
// Names compare without regard to case; every value is held as text.

#include "foundation/options/CommonOptions.h"
#include "foundation/rtl/Exceptions.h"

#include <QHash>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

SF_DECLARE_EXCEPTION(EIniError, Exception);
SF_DECLARE_EXCEPTION(EIniNotExists, EIniError);

class IINIOptions {
 public:
  static constexpr const char* IID = "{9CF81FDE-A18A-44BE-9E25-75C2503D51DD}";
  virtual ~IINIOptions() = default;
  virtual bool FileExists() const = 0;
};

class TINIOptions : public IINIOptions, public IFileOptions {
 public:
  TINIOptions();
  ~TINIOptions() override;
  TINIOptions(const TINIOptions&) = delete;
  TINIOptions& operator=(const TINIOptions&) = delete;

  // ICommonOptions
  // Raises EIniNotExists when the section or the value is missing.
  QVariant GetValue(const QString& name) const override;
  // The stored text, or the default unchanged.
  QVariant GetValueDef(const QString& name, const QVariant& defaultValue) const override;
  QString GetAsString(const QString& name) const override;
  QString GetAsStringDef(const QString& name, const QString& defaultText) const override;
  // Stores the value's text under the first entry of that name (appending one when
  // there is none), creating the section and its parents; an empty text removes the
  // entry. Line breaks are refused: they would change the file's structure.
  void SetValue(const QString& name, const QVariant& value) override;
  bool ValueExists(const QString& name) const override;
  // Removes the section and every subsection below it.
  void DeleteSection(const QString& name) override;
  bool SectionExists(const QString& name) const override;
  // The section's entries plus "Child=" for each direct subsection not already named.
  std::unique_ptr<TStringList> GetAsStrings(const QString& name) const override;
  std::unique_ptr<TStringList> GetAsUTF8Strings(const QString& name) const override;
  QString GetAsWideString(const QString& name) const override;
  QString GetAsWideStringDef(const QString& name, const QString& defaultText) const override;
  void SetWideString(const QString& name, const QString& value) override;
  bool IsModified() const override;
  QChar Delimiter() const override;
  QString IncludeTrailingDelimiter(const QString& source) const override;
  QString BuildPath(const QStringList& parts) const override;
  // Removes the value at the path; failing that, the one section of exactly that name.
  void DeleteItem(const QString& name) override;
  void BeginWrite() override;
  void EndWrite() override;
  // Reads FileName (UTF-8, or UTF-16 with a byte-order mark); a missing file gives
  // an empty store. On a read error the store keeps its contents.
  void Load() override;
  // Writes FileName atomically as UTF-8 with a byte-order mark.
  void Save() override;
  // Streams carry UTF-8 without a byte-order mark.
  void LoadFromStream(QIODevice& stream) override;
  void SaveToStream(QIODevice& stream) override;

  // IFileOptions / IINIOptions
  QString GetFileName() const override;
  bool FileExists() const override;

  // Setting the name does not load.
  void SetFileName(const QString& fileName);
  // Removes every section; the modified mark is unchanged.
  void Clear();
  QString GetText() const;
  // Replaces the contents with the parsed text; the modified mark is unchanged.
  void SetText(const QString& text);
  bool TryGetAsString(const QString& name, QString& result) const;
  bool ReadBool(const QString& section, const QString& name, bool defaultValue) const;
  void WriteBool(const QString& section, const QString& name, bool value);
  // Raises EConvertError when the stored text is not an integer.
  int ReadInteger(const QString& section, const QString& name, int defaultValue) const;
  void WriteInteger(const QString& section, const QString& name, int value);
  // Names of the sections equal to the name or of the form name.<integer>, from the
  // last section of the store to the first.
  std::unique_ptr<TStringList> CreateSiblisingList(const QString& sectionName) const;
  // The names of the section's lines in the order the text gave them, those with an
  // empty value too (which hold no value), then names stored since; empty when the
  // section does not exist. For lists whose values are not read, such as "Name=".
  QStringList LineNames(const QString& sectionName) const;

 private:
  // A section's name is the first Length characters of Full. The parents a deep name
  // brings along share its text (and its folded text) instead of copying it, so a
  // name of many levels costs its own length once, not once per level.
  struct TSection {
    QString Full;
    // Full case-folded; the index compares names by it.
    QString Folded;
    qsizetype Length = 0;
    // Of the first Length characters of Folded.
    size_t Hash = 0;
    // Each entry is "name=value" or a bare text without '='.
    QStringList Entries;
    // Every line name the text gave, in order, also those with empty values.
    QStringList ReadNames;

    QStringView NameView() const { return QStringView(Full).left(Length); }
    QString Name() const { return Full.left(Length); }
  };
  struct TSectionKey {
    QStringView Folded;
    size_t Hash;
    friend bool operator==(const TSectionKey& a, const TSectionKey& b) {
      return a.Hash == b.Hash && a.Folded == b.Folded;
    }
    friend size_t qHash(const TSectionKey& AKey, size_t ASeed) { return AKey.Hash ^ ASeed; }
  };

  TSection* FindSection(const QString& name) const;
  // AFull's first ALength characters name the section; AFolded and AHash as in TSection.
  TSection& AddSection(const QString& AFull, const QString& AFolded, qsizetype ALength, size_t AHash);
  TSection& AddSection(const QString& name);
  // Appends the missing parent sections of the path; AFresh is a section added just now,
  // whose own parents may not exist yet.
  void EnsureParentSections(const QString& path, const TSection* AFresh = nullptr);
  bool FindValue(const QString& name, QString& result, bool& sectionFound) const;
  static void StoreEntry(TSection& section, const QString& name, const QString& text);
  void SetModified(bool value) { FModified.store(value); }

  std::vector<std::unique_ptr<TSection>> FSectionList;
  // Folded name to the first section of that name.
  QHash<TSectionKey, TSection*> FSectionIndex;
  // A single section was deleted: some section may lack a parent, so a parent that
  // exists says nothing about its own parents.
  bool FParentsMayBeMissing = false;
  void RebuildSectionIndex();
  mutable std::mutex FFileNameLock;
  QString FFileName;
  std::atomic<bool> FModified{false};
  TOptionsSync FSync;
};
