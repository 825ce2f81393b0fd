#pragma once
// Languages: every text shown to users is looked up by key ("Unit_TextName") in the
// current language with the English text given at the call site, and every form is
// translated as a whole, property by property, from the same language file.
//
// Language file ("Steadfile.Language.*.xml"):
//   <LanguageData NativeName="Deutsch">
//     <Strings><S ID="LangTools_KBytes">%s KB</S>...</Strings>
//     <Components><C ID="TfmMessageDlg"><fmMessageDlg Caption="Nachricht">
//       <sbYes Caption="Ja" Width="+10"/></fmMessageDlg></C>...</Components>
//   </LanguageData>
// A component element's attributes name properties of the component; its child
// elements name sub-components (by object name, ignoring case), to any depth.
//
// Threads: texts are translated from any thread. A language switch swaps the current
// translator under a short lock; callers keep the one they got from LocaleData() alive for
// as long as they use it. Forms are translated on the main thread only.

#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Format.h"
#include "foundation/rtl/Interface.h"
#include "foundation/text/HashedStringList.h"

#include <QByteArray>
#include <QHash>
#include <QMetaEnum>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVector>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

// Forms and frames that build texts of their own at run time refresh them here.
class ILanguageTranslationAware : public virtual IInterface {
 public:
  static constexpr const char* IID = "{201438B5-A838-4F19-B5CD-8AA69DF1CB00}";
  virtual void BeforeTranslation() = 0;
  virtual void AfterTranslation() = 0;
};

// One component element of a language file, already parsed.
struct TLangElement {
  QString Name;  // local name (namespace prefix dropped)
  QVector<QPair<QString, QString>> Attributes;
  std::vector<TLangElement> Children;
};

// A property value as the translator sees it; Found is false when the component has
// no property of that name. Enum is valid for enumeration properties.
struct TComponentPropertyValue {
  bool Found = false;
  QVariant Value;
  QMetaEnum Enum;
};

// How the translator reaches a component's properties (named as language files name
// them) and its sub-components. The default reaches Qt meta-properties by name
// (ignoring case) and child objects by object name; the widget layer installs one
// that knows the form properties (Caption, Hint, Left, Width, Items, ...).
class IComponentAccess : public virtual IInterface {
 public:
  virtual TComponentPropertyValue ReadProperty(QObject* component, const QString& name) const = 0;
  virtual void WriteProperty(QObject* component, const QString& name, const QVariant& value) const = 0;
  // The sub-component an element of that name refers to, or nullptr.
  virtual QObject* FindSubComponent(QObject* component, const QString& name) const = 0;
  // Sub-components whose recorded design values are restored with the component.
  virtual QObjectList SubComponents(QObject* component) const = 0;
};
using IComponentAccessPtr = std::shared_ptr<IComponentAccess>;

class TQObjectComponentAccess : public IComponentAccess {
 public:
  TComponentPropertyValue ReadProperty(QObject* component, const QString& name) const override;
  void WriteProperty(QObject* component, const QString& name, const QVariant& value) const override;
  QObject* FindSubComponent(QObject* component, const QString& name) const override;
  QObjectList SubComponents(QObject* component) const override;

 protected:
  // The child among the list whose object name equals the name, ignoring case.
  static QObject* FindByName(const QObjectList& list, const QString& name);
};

// Main thread only. An empty pointer puts the default back.
void SetComponentAccess(IComponentAccessPtr access);
IComponentAccessPtr ComponentAccess();

class TNeutralPropertyInfo {
 public:
  TNeutralPropertyInfo(const QString& name, const QVariant& value)
      : FPropertyName(name), FPropertyValue(value) {}
  const QString& PropertyName() const { return FPropertyName; }
  const QVariant& PropertyValue() const { return FPropertyValue; }

 private:
  QString FPropertyName;
  // The value before the first translation changed it; string lists are copies, so
  // restoring them brings the design texts back.
  QVariant FPropertyValue;
};

class TNeutralComponentInfo {
 public:
  explicit TNeutralComponentInfo(QObject* target) : FTargetComponent(target) {}
  QObject* TargetComponent() const { return FTargetComponent; }
  std::vector<std::unique_ptr<TNeutralPropertyInfo>>& PropertyList() { return FPropertyList; }
  const std::vector<std::unique_ptr<TNeutralPropertyInfo>>& PropertyList() const { return FPropertyList; }

 private:
  QObject* FTargetComponent;  // not owned
  std::vector<std::unique_ptr<TNeutralPropertyInfo>> FPropertyList;
};

// The design values a translation replaced, per component; a component's records go
// when it is destroyed. Main thread only.
class TNeutralLocaleDataCache : public QObject {
 public:
  TNeutralLocaleDataCache();
  ~TNeutralLocaleDataCache() override;

  void RegisterIfNotFound(QObject* component, const QString& propertyName, const QVariant& neutralValue);
  TNeutralComponentInfo* FindComponentInfo(const QObject* component) const;
  TNeutralPropertyInfo* FindPropertyInfo(const QObject* component, const QString& propertyName) const;
  bool IsEmpty() const { return FComponentInfo.empty(); }
  void RemoveComponentData(const QObject* component);

 private:
  std::vector<std::unique_ptr<TNeutralComponentInfo>> FComponentInfo;
};

class TCustomLocaleData {
 public:
  TCustomLocaleData() = default;
  virtual ~TCustomLocaleData() = default;
  TCustomLocaleData(const TCustomLocaleData&) = delete;
  TCustomLocaleData& operator=(const TCustomLocaleData&) = delete;

  // An empty ID fails the assertion "ID is empty". Results lose trailing characters
  // up to code 32.
  virtual QString TranslateString(const QString& AID, const QString& ADefault) const = 0;
  virtual QByteArray TranslateAnsiString(const QString& AID, const QByteArray& ADefault) const = 0;
  virtual QString TranslateWideString(const QString& AID, const QString& ADefault) const = 0;
  // Main thread only.
  virtual void TranslateComponent(const QString& AID, QObject* AComponent) = 0;
  // Translates under the component's class name.
  void TranslateComponent(QObject* AComponent);

  // Applies one component element to a component; AfterTranslation is called also
  // when a step fails, and the failure is passed on.
  static void CopyComponentData(const TLangElement& node, QObject* component);
  static void RestoreNeutralComponentData(QObject* component);
  // Null and invalid values give the empty text.
  static QString FixString(const QVariant& value);
  static QString FixString(const QString& value);

 protected:
  static void CheckID(const QString& AID);
};
using TCustomLocaleDataPtr = std::shared_ptr<TCustomLocaleData>;

class TFileLocaleData : public TCustomLocaleData {
 public:
  // Reads the language file; an unreadable or malformed file raises.
  explicit TFileLocaleData(const QString& APath);

  using TCustomLocaleData::TranslateComponent;
  QString TranslateString(const QString& AID, const QString& ADefault) const override;
  QByteArray TranslateAnsiString(const QString& AID, const QByteArray& ADefault) const override;
  QString TranslateWideString(const QString& AID, const QString& ADefault) const override;
  void TranslateComponent(const QString& AID, QObject* AComponent) override;

  const QString& Path() const { return FPath; }

 private:
  const QString* FindText(const QString& AID) const;

  QString FPath;
  // Keyed by the upper-case ID; never changed after loading, so any thread may read.
  QHash<QString, QString> FStrings;
  QHash<QString, TLangElement> FComponents;
};

class TNeutralLocaleData : public TCustomLocaleData {
 public:
  using TCustomLocaleData::TranslateComponent;
  QString TranslateString(const QString& AID, const QString& ADefault) const override;
  QByteArray TranslateAnsiString(const QString& AID, const QByteArray& ADefault) const override;
  QString TranslateWideString(const QString& AID, const QString& ADefault) const override;
  void TranslateComponent(const QString& AID, QObject* AComponent) override;
};

class TLocaleManager {
 public:
  TLocaleManager();
  ~TLocaleManager();
  TLocaleManager(const TLocaleManager&) = delete;
  TLocaleManager& operator=(const TLocaleManager&) = delete;

  void LoadDefaultLocale();
  // Empty or missing file: the neutral language. A file that cannot be read leaves
  // the neutral language current and raises.
  void LoadLocale(const QString& AFileName);
  // The "NativeName" of a language file's document element.
  QString ReadNativeName(const QString& AFileName) const;

  TUTF8RTHashedStringList& PossibleLanguageFiles() { return *FPossibleLanguageFiles; }
  TNeutralLocaleDataCache& NeutralLocaleDataCache() { return *FNeutralLocaleDataCache; }

  // The current translator (any thread).
  TCustomLocaleDataPtr Current() const;

 private:
  void SetCurrent(TCustomLocaleDataPtr data);

  std::unique_ptr<TUTF8RTHashedStringList> FPossibleLanguageFiles;
  std::unique_ptr<TNeutralLocaleDataCache> FNeutralLocaleDataCache;
};

// The process-wide manager (created on first use; it then serves TranslateText).
TLocaleManager& LocaleManager();
// The current translator; keep the pointer while using it.
TCustomLocaleDataPtr LocaleData();

// A byte count with a translated unit: "%s GB", "%s MB", "%s KB" with up to two
// decimals (the locale's decimal mark), or the plain count below 1024 bytes.
QString GetSizeString(int64_t ASize);
