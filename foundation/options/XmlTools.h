#pragma once
// The XML option store: every path part is an element name and a value is the text
// of the element at the path, below the document element ("Options" in a new
// store). A part "name=value" picks, among siblings, the element whose "Name"
// attribute is the value. Path lookups go through an index of element paths
// (names compared without regard to case, the first entry in document order wins).

#include "foundation/options/CommonOptions.h"
#include "foundation/rtl/Exceptions.h"

#include <QString>
#include <QVariant>

#include <memory>

SF_DECLARE_EXCEPTION(EXMLOptionsError, Exception);
// A file or stream that is not well-formed XML; the store keeps what it held.
SF_DECLARE_EXCEPTION(EXMLParseError, EXMLOptionsError);

class IXMLOptions : public virtual ICommonOptions {
 public:
  static constexpr const char* IID = "{D5B04F18-748E-4D1A-A0A3-A23FD20F86EE}";
  virtual void Clear() = 0;
};
using IXMLOptionsPtr = std::shared_ptr<IXMLOptions>;

// What GetValue gives for a missing path: an interface-kind value holding nothing.
QVariant XMLOptionsMissingValue();
bool IsXMLOptionsMissingValue(const QVariant& value);

class TCustomXMLOptions : public IXMLOptions {
 public:
  TCustomXMLOptions();
  ~TCustomXMLOptions() override;
  TCustomXMLOptions(const TCustomXMLOptions&) = delete;
  TCustomXMLOptions& operator=(const TCustomXMLOptions&) = delete;

  // ICommonOptions
  // The element's text, or XMLOptionsMissingValue() when the path is missing.
  QVariant GetValue(const QString& name) const override;
  QVariant GetValueDef(const QString& name, const QVariant& defaultValue) const override;
  // Raises EXMLOptionsError "Value for path ... not found" for a missing path.
  QString GetAsString(const QString& name) const override;
  QString GetAsStringDef(const QString& name, const QString& defaultText) const override;
  // Replaces the element's children (created with its path when missing) by the
  // value's text; element names that XML cannot hold raise EXMLOptionsError.
  void SetValue(const QString& name, const QVariant& value) override;
  // Both: whether the index holds the path.
  bool ValueExists(const QString& name) const override;
  bool SectionExists(const QString& name) const override;
  // Both remove the element at the path.
  void DeleteSection(const QString& name) override;
  void DeleteItem(const QString& name) override;
  // One "name=text" line per child element, in document order.
  std::unique_ptr<TStringList> GetAsStrings(const QString& name) const override;
  std::unique_ptr<TStringList> GetAsUTF8Strings(const QString& name) const override;
  // Raises EInvalidCast for a missing path.
  QString GetAsWideString(const QString& name) const override;
  QString GetAsWideStringDef(const QString& name, const QString& defaultText) const override;
  void SetWideString(const QString& name, const QString& value) override;
  bool IsModified() const override;
  QString IncludeTrailingDelimiter(const QString& source) const override;
  QString BuildPath(const QStringList& parts) const override;
  void BeginWrite() override;
  void EndWrite() override;
  // The base forms only rebuild the index from the document held.
  void Load() override;
  void LoadFromStream(QIODevice& stream) override;

  // True when there is no document element or it has no child nodes.
  bool IsInitial() const;
  // Finds or creates the element of the path and marks the store modified.
  void CreateNodeByPath(const QString& path);

 protected:
  struct TImpl;
  // The caller holds the write lock. Parses the bytes into a new document and puts
  // it in place of the old one with a fresh index; on a parse error raises
  // EXMLParseError naming the source and changes nothing.
  void ReplaceDocument(const QByteArray& bytes, const QString& sourceName);
  // The caller holds the write lock: an empty document with the element "Options".
  void ResetDocument();
  // The document as the store writes it: no added formatting, the declaration's
  // encoding when one was loaded, else UTF-8 without byte-order mark.
  QByteArray SerializeDocument() const;
  void SetPreserveWhiteSpace(bool value);
  void SetModified(bool value);
  void RebuildIndex();

  std::unique_ptr<TImpl> FImpl;
  TOptionsSync FLock;
};

class TXMLOptions : public TCustomXMLOptions, public IFileOptions {
 public:
  // Loads the file when it exists (raising EXMLParseError when it is not
  // well-formed), else starts as after Clear. An empty name fails an assertion.
  explicit TXMLOptions(const QString& fileName);

  // Parses FileName; a missing or unreadable file raises the file error and a
  // malformed one EXMLParseError, leaving the store unchanged. Clears the modified mark.
  void Load() override;
  // Writes FileName atomically and clears the modified mark. From then on text
  // reads lose leading and trailing white space, until Clear.
  void Save() override;
  void Clear() override;
  // Parses the stream from its position; the modified mark is unchanged.
  void LoadFromStream(QIODevice& stream) override;
  // Empties the stream and writes the document; the modified mark is unchanged.
  void SaveToStream(QIODevice& stream) override;
  QChar Delimiter() const override;

  QString GetFileName() const override;
  QString FileName() const { return GetFileName(); }

 private:
  QString FFileName;
};
