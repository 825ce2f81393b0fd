/*
 * Translates texts and component properties using an XML language file. TLocaleManager::LoadLocale
 * parses the file into a TFileLocaleData and makes it the current translator; the text lookup
 * installed by the manager asks whichever translator is current at each call. Components are
 * translated by walking a tree of elements whose attributes name properties, read and written
 * through the shared IComponentAccess. Before a property is first changed, its value goes into the
 * neutral cache, from which TNeutralLocaleData later puts the design values back.
 */
#include "foundation/language/LangTools.h"

#include "foundation/platform/FileIO.h"
#include "foundation/platform/VolumeInfo.h"
#include "foundation/rtl/InputError.h"
#include "foundation/rtl/PathCodec.h"
#include "foundation/rtl/StringList.h"
#include "foundation/rtl/TextLookup.h"

#include <QLocale>
#include <QMetaProperty>

#include <pugixml.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <span>
#include <utility>

namespace {

// The current translator. Readers on any thread take a counted reference, so the
// one a switch replaces lives until the last of them is done with it. The mutex
// guards only the pointer copy. Never destroyed, like the manager: threads may
// translate while the process ends.
struct TCurrentLocale {
  std::mutex Mutex;
  TCustomLocaleDataPtr Data;
};

TCurrentLocale& CurrentLocale() {
  static auto* current = new TCurrentLocale();
  return *current;
}

// Returns a copy of the shared pointer made under the lock; the caller then translates without
// holding the mutex, so slow translations do not block a language switch.
TCustomLocaleDataPtr LoadCurrentLocale() {
  TCurrentLocale& current = CurrentLocale();
  std::lock_guard<std::mutex> lock(current.Mutex);
  return current.Data;
}

void StoreCurrentLocale(TCustomLocaleDataPtr data) {
  TCurrentLocale& current = CurrentLocale();
  TCustomLocaleDataPtr previous;
  {
    std::lock_guard<std::mutex> lock(current.Mutex);
    previous = std::exchange(current.Data, std::move(data));
  }
  // The previous translator goes (when no reader holds it) outside the lock.
}

IComponentAccessPtr& AccessSlot() {
  static IComponentAccessPtr access;
  return access;
}

// Drops a namespace prefix, so "x:Strings" and "Strings" are treated alike. Only the first colon
// counts.
QString LocalName(const char* name) {
  const QString full = QString::fromUtf8(name);
  const qsizetype colon = full.indexOf(QLatin1Char(':'));
  return colon < 0 ? full : full.mid(colon + 1);
}

// Returns the first match, compared with case, or a null node that tests false when there is none.
// Text nodes between the elements are passed over.
pugi::xml_node ChildElement(const pugi::xml_node& parent, const QString& localName) {
  for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element && LocalName(child.name()) == localName) return child;
  return {};
}

// Whitespace-only text is dropped while parsing (no parse_ws_pcdata), so files may
// be indented.
void LoadDocument(const QString& path, pugi::xml_document& doc) {
  // load_buffer makes its own copy of the bytes, so the document stays valid after data is gone.
  const QByteArray data = ReadWholeFile(path);
  const pugi::xml_parse_result result = doc.load_buffer(data.constData(), static_cast<size_t>(data.size()),
                                                        pugi::parse_default, pugi::encoding_auto);
  // A document without an element is reported by the callers' own checks.
  if (!result && result.status != pugi::status_no_document_element)
    throw Exception(
        Format(QStringLiteral("Cannot read XML file \"%s\": %s at offset %d"),
               {path, QString::fromUtf8(result.description()), static_cast<long long>(result.offset)}));
}

// Forms nest a few dozen levels at most; a deeper description is refused before it is
// walked, as walking it (and freeing it) takes stack in proportion to its depth.
constexpr int kMaxLangElementDepth = 256;

// The depth of the element tree under node (node itself is 1), found without recursion;
// stops counting past ALimit.
int ElementDepth(const pugi::xml_node& node, int ALimit) {
  // depth belongs to the node at which the walk stands, deepest is the largest seen. A root with a
  // child and a grandchild gives 3.
  int depth = 1, deepest = 1;
  pugi::xml_node at = node;
  for (;;) {
    pugi::xml_node child = at.first_child();
    while (child && child.type() != pugi::node_element) child = child.next_sibling();
    // Going down while depth is still equal to the limit lets the result reach ALimit + 1, which
    // is how the caller recognises a tree that is too deep. Nothing below that level is visited.
    if (child && depth <= ALimit) {
      at = child;
      deepest = std::max(deepest, ++depth);
      continue;
    }
    // Next element sibling, climbing up as needed.
    for (;;) {
      // Tested before looking for siblings, so the walk never leaves the subtree for the siblings
      // of node itself.
      if (at == node) return deepest;
      pugi::xml_node next = at.next_sibling();
      while (next && next.type() != pugi::node_element) next = next.next_sibling();
      if (next) {
        at = next;
        break;
      }
      at = at.parent();
      --depth;
    }
  }
}

// Copies the element into plain data that outlives the XML document. It calls itself for each
// level, so the caller checks ElementDepth first.
TLangElement ToLangElement(const pugi::xml_node& node) {
  TLangElement element;
  element.Name = LocalName(node.name());
  for (pugi::xml_attribute attr = node.first_attribute(); attr; attr = attr.next_attribute())
    element.Attributes.append({LocalName(attr.name()), QString::fromUtf8(attr.value())});
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element) element.Children.push_back(ToLangElement(child));
  return element;
}

// Lines are stored as "ID=text" and keyed by the text before the first '=', so an
// ID holding '=' keys on its first part; the later of two equal keys wins.
void AddLine(QHash<QString, QString>& list, const QString& id, const QString& text) {
  // With ID "A=B" and text "x" the line is "A=B=x", stored under "A" with the text "B=x". Keys are
  // put in upper case, and FindText does the same with the ID it looks up.
  const QString line = id + QLatin1Char('=') + text;
  const qsizetype eq = line.indexOf(QLatin1Char('='));
  list.insert(line.left(eq).toUpper(), line.mid(eq + 1));
}

bool IsExistingFile(const QString& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file is accepted while a folder is not.
  return ::stat(PathCodec::Encode(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

int FindMetaProperty(const QObject* component, const QString& name) {
  const QMetaObject* meta = component->metaObject();
  for (int i = 0; i < meta->propertyCount(); ++i) {
    const QMetaProperty prop = meta->property(i);
    // Read-only properties are passed over, so ReadProperty reports them as not found and a
    // language file cannot address them.
    if (prop.isWritable() && QString::fromLatin1(prop.name()).compare(name, Qt::CaseInsensitive) == 0)
      return i;
  }
  return -1;
}

// Decides how ApplyProperty reads the text of an attribute. Unknown makes it throw rather than
// guess a conversion.
enum class TPropKind { Integer, Enum, Bool, Double, String, StringList, Unknown };

TPropKind KindOf(const TComponentPropertyValue& value) {
  // Checked before the type of the value, because an enumeration property may be read as a plain
  // integer and would then lose its key names.
  if (value.Enum.isValid()) return TPropKind::Enum;
  switch (value.Value.metaType().id()) {
    case QMetaType::Bool:
      return TPropKind::Bool;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::SChar:
    case QMetaType::UChar:
      return TPropKind::Integer;
    case QMetaType::Double:
    case QMetaType::Float:
      return TPropKind::Double;
    case QMetaType::QString:
      return TPropKind::String;
    case QMetaType::QStringList:
      return TPropKind::StringList;
    default:
      // An enumeration type without a QMetaEnum has no names to look up, so its text must be a
      // number.
      return value.Value.metaType().flags().testFlag(QMetaType::IsEnumeration) ? TPropKind::Integer
                                                                               : TPropKind::Unknown;
  }
}

qint64 StrToInt64(const QString& text) {
  bool ok = false;
  // Surrounding blanks are allowed, but the rest must be a whole decimal number.
  const qint64 value = text.trimmed().toLongLong(&ok);
  if (!ok || text.isEmpty())
    throw EConvertError(Format(QStringLiteral("'%s' is not a valid integer value"), {text}));
  return value;
}

bool StrToBool(const QString& text) {
  if (text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) return true;
  if (text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) return false;
  throw EConvertError(Format(QStringLiteral("'%s' is not a valid boolean value"), {text}));
}

double StrToFloat(const QString& text) {
  bool ok = false;
  // Uses the C locale, so a language file writes "1.5" with a point whatever the user's regional
  // settings are.
  const double value = QLocale::c().toDouble(text.trimmed(), &ok);
  if (!ok) throw EConvertError(Format(QStringLiteral("'%s' is not a valid floating point value"), {text}));
  return value;
}

int EnumValue(const QMetaEnum& meta, const QString& text) {
  // Key names are compared without case; a text that matches none throws instead of choosing a
  // default.
  for (int i = 0; i < meta.keyCount(); ++i)
    if (QString::fromLatin1(meta.key(i)).compare(text, Qt::CaseInsensitive) == 0) return meta.value(i);
  throw EConvertError(
      Format(QStringLiteral("'%s' is not a value of %s"), {text, QString::fromLatin1(meta.name())}));
}

// Tells whether the property already shows the text, so that ApplyProperty can leave it alone.
// Integers are compared as written: with a current value of 5, "5" is equal but "+5" is not and
// goes on to be computed.
bool EqualsText(TPropKind kind, const TComponentPropertyValue& current, const QString& text) {
  switch (kind) {
    case TPropKind::Integer:
      return QString::number(current.Value.toLongLong()) == text;
    case TPropKind::Enum: {
      // A value without a single matching key, such as some combinations of flags, gives null here
      // and counts as different.
      const char* key = current.Enum.valueToKey(current.Value.toInt());
      return key && QString::fromLatin1(key).compare(text, Qt::CaseInsensitive) == 0;
    }
    case TPropKind::Bool:
      return text.compare(current.Value.toBool() ? QLatin1String("True") : QLatin1String("False"),
                          Qt::CaseInsensitive) == 0;
    case TPropKind::Double: {
      bool ok = false;
      const double value = QLocale::c().toDouble(text.trimmed(), &ok);
      return ok && value == current.Value.toDouble();
    }
    case TPropKind::String:
      return current.Value.toString() == text;
    // String lists are compared in ApplyProperty instead, after the text has been split into
    // lines.
    default:
      return false;
  }
}

// Gives the value the type the property already has, for example a 64-bit number back to int, and
// throws when Qt cannot convert it.
QVariant ToType(const QVariant& value, const QVariant& like) {
  QVariant converted = value;
  if (!converted.convert(like.metaType()))
    throw EConvertError(
        Format(QStringLiteral("Cannot convert value to %s"), {QString::fromLatin1(like.typeName())}));
  return converted;
}

void ApplyProperty(const IComponentAccess& access, QObject* component, const QString& name,
                   const QString& text) {
  const TComponentPropertyValue current = access.ReadProperty(component, name);
  // An attribute that matches no writable property is ignored without an error.
  if (!current.Found) return;
  const TPropKind kind = KindOf(current);
  if (kind == TPropKind::Unknown)
    throw Exception(Format(QStringLiteral("Unknown property type: %s (name %s)"),
                           {QString::fromLatin1(current.Value.typeName()), name}));
  // An unchanged property is neither written nor entered in the neutral cache, so the cache holds
  // only properties a language was about to change.
  if (kind != TPropKind::StringList && EqualsText(kind, current, text)) return;

  // Must come before the write below, since current.Value is the design value only until the first
  // change. Later calls for the same property leave the first entry as it is.
  TNeutralLocaleDataCache& cache = LocaleManager().NeutralLocaleDataCache();
  // QVariant holds lists by value, so the design list is recorded as a copy.
  cache.RegisterIfNotFound(component, name, current.Value);

  QVariant next;
  switch (kind) {
    case TPropKind::Integer: {
      // "+n" and "-n" are relative to the design value, so applying a language
      // again gives the same result.
      const qint64 neutral = cache.FindPropertyInfo(component, name)->PropertyValue().toLongLong();
      qint64 value;
      if (text.startsWith(QLatin1Char('+')))
        value = neutral + StrToInt64(text.mid(1));
      else if (text.startsWith(QLatin1Char('-')))
        value = neutral - StrToInt64(text.mid(1));
      else
        value = StrToInt64(text);
      next = ToType(QVariant::fromValue(value), current.Value);
      break;
    }
    case TPropKind::StringList: {
      TStringList lines;
      lines.SetText(text);
      const QStringList list = lines.ToQStringList();
      // Compared as lists, so writing the same lines again is avoided.
      if (list == current.Value.toStringList()) return;
      next = list;
      break;
    }
    case TPropKind::Enum:
      // Several flag names joined with '|' go through keysToValue; a single name goes through
      // EnumValue, which ignores case.
      next = current.Enum.isFlag() && text.contains(QLatin1Char('|'))
                 ? QVariant(current.Enum.keysToValue(text.toLatin1().constData()))
                 : QVariant(EnumValue(current.Enum, text));
      break;
    case TPropKind::Bool:
      next = StrToBool(text);
      break;
    case TPropKind::Double:
      next = ToType(StrToFloat(text), current.Value);
      break;
    default:
      next = text;
      break;
  }
  access.WriteProperty(component, name, next);
}

// Calls AfterTranslation also when the body fails, then passes the failure on.
template <typename F>
void WithTranslationCalls(QObject* component, F&& body) {
  // The interface is optional: a component that does not implement it gives null and the body runs
  // without the calls.
  auto* aware = dynamic_cast<ILanguageTranslationAware*>(component);
  if (aware) aware->BeforeTranslation();
  try {
    body();
  } catch (...) {
    if (aware) aware->AfterTranslation();
    throw;
  }
  if (aware) aware->AfterTranslation();
}

}  // namespace

// --- component access -------------------------------------------------------

TComponentPropertyValue TQObjectComponentAccess::ReadProperty(QObject* component, const QString& name) const {
  TComponentPropertyValue result;
  const int index = FindMetaProperty(component, name);
  // Found stays false, which the callers take as a reason to skip the property, not as an error.
  if (index < 0) return result;
  const QMetaProperty prop = component->metaObject()->property(index);
  result.Found = true;
  result.Value = prop.read(component);
  if (prop.isEnumType()) result.Enum = prop.enumerator();
  return result;
}

void TQObjectComponentAccess::WriteProperty(QObject* component, const QString& name,
                                            const QVariant& value) const {
  const int index = FindMetaProperty(component, name);
  // A missing property and a write that Qt refuses both end in the same exception, so a failed
  // write does not pass unnoticed.
  if (index < 0 || !component->metaObject()->property(index).write(component, value))
    throw EConvertError(Format(QStringLiteral("Cannot set property %s"), {name}));
}

QObject* TQObjectComponentAccess::FindByName(const QObjectList& list, const QString& name) {
  // Unnamed objects have an empty objectName, so an empty name would match the first of them.
  if (name.isEmpty()) return nullptr;
  for (QObject* child : list)
    if (child->objectName().compare(name, Qt::CaseInsensitive) == 0) return child;
  return nullptr;
}

QObject* TQObjectComponentAccess::FindSubComponent(QObject* component, const QString& name) const {
  // A direct child wins over one of the same name deeper down; the whole tree is searched only
  // when no direct child matches.
  if (QObject* found = FindByName(component->children(), name)) return found;
  // What the component owns at any depth, as a form owns all of its components.
  QObjectList all;
  for (QObject* child : component->findChildren<QObject*>()) all.append(child);
  return FindByName(all, name);
}

QObjectList TQObjectComponentAccess::SubComponents(QObject* component) const {
  // Direct children only. RestoreNeutralComponentData calls itself on each of them and so reaches
  // the deeper levels.
  return component->children();
}

void SetComponentAccess(IComponentAccessPtr access) {
  AccessSlot() = std::move(access);
}

IComponentAccessPtr ComponentAccess() {
  IComponentAccessPtr& slot = AccessSlot();
  // The default access is made on first use, and again after SetComponentAccess was given null.
  if (!slot) slot = std::make_shared<TQObjectComponentAccess>();
  return slot;
}

// --- neutral cache --------------------------------------------------------------

TNeutralLocaleDataCache::TNeutralLocaleDataCache() = default;

TNeutralLocaleDataCache::~TNeutralLocaleDataCache() {
  // The components are still alive here, because a destroyed one has already been taken out by
  // RemoveComponentData. Without disconnecting, each connection would stay until QObject's own
  // destructor.
  for (const auto& info : FComponentInfo)
    QObject::disconnect(info->TargetComponent(), nullptr, this, nullptr);
}

void TNeutralLocaleDataCache::RegisterIfNotFound(QObject* component, const QString& propertyName,
                                                 const QVariant& neutralValue) {
  TNeutralComponentInfo* info = FindComponentInfo(component);
  // One entry and one connection for each component, made when its first property is registered.
  if (!info) {
    FComponentInfo.push_back(std::make_unique<TNeutralComponentInfo>(component));
    info = FComponentInfo.back().get();
    // Direct: the cache may have been made on another thread than the forms'.
    connect(
        component, &QObject::destroyed, this, [this](QObject* gone) { RemoveComponentData(gone); },
        Qt::DirectConnection);
  }
  // The first value registered stays. Replacing it would record a translated value as the design
  // value.
  if (FindPropertyInfo(component, propertyName)) return;
  info->PropertyList().push_back(std::make_unique<TNeutralPropertyInfo>(propertyName, neutralValue));
}

TNeutralComponentInfo* TNeutralLocaleDataCache::FindComponentInfo(const QObject* component) const {
  for (const auto& info : FComponentInfo)
    if (info->TargetComponent() == component) return info.get();
  return nullptr;
}

TNeutralPropertyInfo* TNeutralLocaleDataCache::FindPropertyInfo(const QObject* component,
                                                                const QString& propertyName) const {
  TNeutralComponentInfo* info = FindComponentInfo(component);
  if (!info) return nullptr;
  // Names are compared without case, as in FindMetaProperty, so "caption" and "Caption" share one
  // entry.
  for (const auto& prop : info->PropertyList())
    if (prop->PropertyName().compare(propertyName, Qt::CaseInsensitive) == 0) return prop.get();
  return nullptr;
}

// Runs while the component is being destroyed, so it only compares the pointer and does not use
// the object. Dropping the entry also keeps a new object at the same address from inheriting old
// design values.
void TNeutralLocaleDataCache::RemoveComponentData(const QObject* component) {
  std::erase_if(FComponentInfo,
                [component](const auto& info) { return info->TargetComponent() == component; });
}

// --- translators ------------------------------------------------------------------

void TCustomLocaleData::TranslateComponent(QObject* AComponent) {
  // The ID of a component is its class name without namespaces: "Ui::TMainForm" is looked up as
  // "TMainForm".
  QString name = QString::fromLatin1(AComponent->metaObject()->className());
  const qsizetype scope = name.lastIndexOf(QLatin1String("::"));
  if (scope >= 0) name = name.mid(scope + 2);
  TranslateComponent(name, AComponent);
}

void TCustomLocaleData::CopyComponentData(const TLangElement& node, QObject* component) {
  WithTranslationCalls(component, [&] {
    const IComponentAccessPtr access = ComponentAccess();
    // Attributes are applied from last to first, so when two of them name the same property the
    // one listed first is written last and stands.
    for (qsizetype i = node.Attributes.size() - 1; i >= 0; --i)
      ApplyProperty(*access, component, node.Attributes[i].first, node.Attributes[i].second);
    // Child elements are matched to components by name; one without a matching component is
    // skipped with everything below it. A component's own properties are set before those of its
    // parts.
    for (const TLangElement& child : node.Children)
      if (QObject* sub = access->FindSubComponent(component, child.Name)) CopyComponentData(child, sub);
  });
}

void TCustomLocaleData::RestoreNeutralComponentData(QObject* component) {
  WithTranslationCalls(component, [&] {
    const IComponentAccessPtr access = ComponentAccess();
    // A component without an entry was never changed, but its children are still visited below.
    if (TNeutralComponentInfo* info = LocaleManager().NeutralLocaleDataCache().FindComponentInfo(component)) {
      for (const auto& prop : info->PropertyList()) {
        const TComponentPropertyValue current = access->ReadProperty(component, prop->PropertyName());
        // Writes only where the value differs, so properties that already have their design value
        // are not set again.
        if (current.Found && current.Value != prop->PropertyValue())
          access->WriteProperty(component, prop->PropertyName(), prop->PropertyValue());
      }
    }
    for (QObject* sub : access->SubComponents(component)) RestoreNeutralComponentData(sub);
  });
}

QString TCustomLocaleData::FixString(const QVariant& value) {
  // A value that is missing or null becomes an empty string without being converted.
  if (!value.isValid() || value.isNull()) return QString();
  return FixString(value.toString());
}

// Cuts blanks, line ends and other characters up to code 32 from the end only: "  Save \n" becomes
// "  Save". Blanks at the start are kept.
QString TCustomLocaleData::FixString(const QString& value) {
  qsizetype end = value.size();
  while (end > 0 && value.at(end - 1).unicode() <= 32) --end;
  return value.left(end);
}

void TCustomLocaleData::CheckID(const QString& AID) {
  Assert(!AID.isEmpty(), QStringLiteral("ID is empty"));
}

// Reads the whole file into the two hashes and keeps nothing of the XML document. LoadLocale makes
// the object current only after this constructor has finished, so readers do not meet a
// half-filled translator.
TFileLocaleData::TFileLocaleData(const QString& APath) : FPath(APath) {
  pugi::xml_document doc;
  LoadDocument(APath, doc);
  const pugi::xml_node root = doc.document_element();
  Assert(bool(root), QStringLiteral("it holds no XML element (it is empty or not XML)"));
  Assert(LocalName(root.name()) == QLatin1String("LanguageData"), QStringLiteral("Wrong XML Language File"));
  // Both sections are required, even when one has no entries.
  const pugi::xml_node strings = ChildElement(root, QStringLiteral("Strings"));
  Assert(bool(strings), QStringLiteral("No Strings element"));
  const pugi::xml_node components = ChildElement(root, QStringLiteral("Components"));
  Assert(bool(components), QStringLiteral("No Components element"));

  for (pugi::xml_node item = strings.first_child(); item; item = item.next_sibling()) {
    if (item.type() != pugi::node_element) continue;
    // Only an element holding exactly one plain text node is a text: CDATA and
    // markup are not.
    const pugi::xml_node text = item.first_child();
    // Entries that do not have this form are left out, and a lookup of their ID then falls back to
    // the default text.
    if (!text || text.next_sibling() || text.type() != pugi::node_pcdata) continue;
    const QString id = QString::fromUtf8(item.attribute("ID").value());
    if (id.isEmpty()) continue;
    AddLine(FStrings, id, QString::fromUtf8(text.value()));
  }

  for (pugi::xml_node item = components.first_child(); item; item = item.next_sibling()) {
    if (item.type() != pugi::node_element || !item.first_child()) continue;
    // The element wrapped by the entry describes the component, so a second node beside it would
    // be ambiguous and is refused.
    Assert(!item.first_child().next_sibling(), QStringLiteral("Only one node can be child"));
    const pugi::xml_node element = item.first_child();
    // Only an element can describe a component; anything else could never apply.
    if (element.type() != pugi::node_element) continue;
    const QString id = QString::fromUtf8(item.attribute("ID").value());
    // An ID with '=' is skipped here, while AddLine shortens such an ID for texts.
    if (id.isEmpty() || id.contains(QLatin1Char('='))) continue;
    // Checked before ToLangElement, which uses stack for each level. A tree of 256 levels passes,
    // one of 257 is refused.
    if (ElementDepth(element, kMaxLangElementDepth) > kMaxLangElementDepth)
      throw Exception(
          Format(QStringLiteral("The language file %s is nested too deeply (component %s)"), {APath, id}));
    FComponents.insert(id.toUpper(), ToLangElement(element));
  }
}

const QString* TFileLocaleData::FindText(const QString& AID) const {
  // The check covers TranslateString, TranslateAnsiString and TranslateWideString, which all come
  // through here.
  CheckID(AID);
  const auto it = FStrings.constFind(AID.toUpper());
  return it == FStrings.constEnd() ? nullptr : &it.value();
}

QString TFileLocaleData::TranslateString(const QString& AID, const QString& ADefault) const {
  const QString* text = FindText(AID);
  // A missing ID gives the default, and trailing blanks are cut from either one. A text found
  // empty stays empty and does not fall back.
  return FixString(text ? *text : ADefault);
}

QByteArray TFileLocaleData::TranslateAnsiString(const QString& AID, const QByteArray& ADefault) const {
  return TranslateString(AID, QString::fromUtf8(ADefault)).toUtf8();
}

QString TFileLocaleData::TranslateWideString(const QString& AID, const QString& ADefault) const {
  return TranslateString(AID, ADefault);
}

void TFileLocaleData::TranslateComponent(const QString& AID, QObject* AComponent) {
  CheckID(AID);
  const auto it = FComponents.constFind(AID.toUpper());
  // A component the file does not describe is left as it is, without the calls before and after
  // translation.
  if (it != FComponents.constEnd()) CopyComponentData(it.value(), AComponent);
}

QString TNeutralLocaleData::TranslateString(const QString& AID, const QString& ADefault) const {
  CheckID(AID);
  return FixString(ADefault);
}

QByteArray TNeutralLocaleData::TranslateAnsiString(const QString& AID, const QByteArray& ADefault) const {
  return TranslateString(AID, QString::fromUtf8(ADefault)).toUtf8();
}

QString TNeutralLocaleData::TranslateWideString(const QString& AID, const QString& ADefault) const {
  return TranslateString(AID, ADefault);
}

void TNeutralLocaleData::TranslateComponent(const QString& AID, QObject* AComponent) {
  CheckID(AID);
  // An empty cache means that no property has been changed, so there is nothing to restore and the
  // walk through the children is saved. The component itself still gets its calls before and after
  // translation.
  if (!LocaleManager().NeutralLocaleDataCache().IsEmpty()) {
    RestoreNeutralComponentData(AComponent);
    return;
  }
  WithTranslationCalls(AComponent, [] {});
}

// --- manager -------------------------------------------------------------------------

TLocaleManager::TLocaleManager()
    : FPossibleLanguageFiles(std::make_unique<TUTF8RTHashedStringList>()),
      FNeutralLocaleDataCache(std::make_unique<TNeutralLocaleDataCache>()) {
  // Local paths compare exactly.
  FPossibleLanguageFiles->SetCaseSensitive(true);
  // Reaches the current translator through its own static slot, not through LocaleManager(), whose
  // static object is still being built while this constructor runs.
  SetCurrent(std::make_shared<TNeutralLocaleData>());
  SetTextLookup([](const QString& key, const QString& english) {
    // The copy keeps the translator alive for the length of this call even if another thread
    // switches the language meanwhile. With no translator set, the English text is returned as it
    // came.
    const TCustomLocaleDataPtr data = LoadCurrentLocale();
    return data ? data->TranslateWideString(key, english) : english;
  });
}

TLocaleManager::~TLocaleManager() {
  // The lookup is removed before the translator is released, so it is no longer asked when the
  // slot becomes null.
  SetTextLookup({});
  SetCurrent(nullptr);
}

void TLocaleManager::SetCurrent(TCustomLocaleDataPtr data) {
  StoreCurrentLocale(std::move(data));
}

TCustomLocaleDataPtr TLocaleManager::Current() const {
  return LoadCurrentLocale();
}

void TLocaleManager::LoadDefaultLocale() {
  // Changes only the translator; components on screen keep their texts until TranslateComponent is
  // called for them.
  SetCurrent(std::make_shared<TNeutralLocaleData>());
}

void TLocaleManager::LoadLocale(const QString& AFileName) {
  // An empty name or a file that is not there is no error: the neutral translator is used.
  if (AFileName.isEmpty() || !IsExistingFile(AFileName)) {
    LoadDefaultLocale();
    return;
  }
  try {
    // The file is parsed before SetCurrent is called, so until then other threads go on using the
    // previous translator.
    SetCurrent(std::make_shared<TFileLocaleData>(AFileName));
  } catch (const std::exception& e) {
    // Done before throwing, so the caller receives the error with the neutral translator already
    // in place, as the message says.
    LoadDefaultLocale();
    // Said where a person or a script sees it: which file, why, and what is used instead.
    const auto* own = dynamic_cast<const Exception*>(&e);
    throw EInputError(QStringLiteral("The language file \"%1\" cannot be used: %2. The texts stay in English.")
                          .arg(AFileName, own ? own->Message() : QString::fromUtf8(e.what())));
  }
  if (FPossibleLanguageFiles->IndexOf(AFileName) < 0)
    FPossibleLanguageFiles->Add(NormalizeAbsolutePath(AFileName));
}

QString TLocaleManager::ReadNativeName(const QString& AFileName) const {
  pugi::xml_document doc;
  // Parses the file again and only looks at its root element, so a language can be listed by name
  // without becoming current.
  LoadDocument(AFileName, doc);
  const pugi::xml_node root = doc.document_element();
  Assert(root && LocalName(root.name()) == QLatin1String("LanguageData"),
         QStringLiteral("Wrong document element in ") + AFileName);
  const pugi::xml_attribute name = root.attribute("NativeName");
  Assert(bool(name), QStringLiteral("No language name defined in ") + AFileName);
  return QString::fromUtf8(name.value());
}

TLocaleManager& LocaleManager() {
  // Never destroyed: worker threads may still translate texts while the process ends.
  static TLocaleManager* manager = new TLocaleManager();
  return *manager;
}

TCustomLocaleDataPtr LocaleData() {
  // The returned pointer keeps this translator alive for the caller even when the language changes
  // afterwards.
  TCustomLocaleDataPtr data = LocaleManager().Current();
  Assert(data != nullptr, QStringLiteral("No Locale loaded yet"));
  return data;
}

QString GetSizeString(int64_t ASize) {
  constexpr int64_t KiB = 1024, MiB = 1048576, GiB = 1073741824;
  // Sizes below 1024 are shown as a plain number without a unit in the default text. Negative
  // sizes come out here as well, so the divisions below see only positive ones.
  if (ASize < KiB) return FormatTranslated(QStringLiteral("LangTools_Bytes"), QStringLiteral("%d"), {ASize});
  QString key, format;
  int64_t divisor;
  // The largest unit is tested first. The choice depends on the size before rounding, so 1048575
  // bytes stay in the KB branch and give "1024 KB".
  if (ASize >= GiB) {
    key = QStringLiteral("LangTools_GBytes"), format = QStringLiteral("%s GB"), divisor = GiB;
  } else if (ASize >= MiB) {
    key = QStringLiteral("LangTools_MBytes"), format = QStringLiteral("%s MB"), divisor = MiB;
  } else {
    key = QStringLiteral("LangTools_KBytes"), format = QStringLiteral("%s KB"), divisor = KiB;
  }
  const int64_t whole = ASize / divisor;
  const int64_t rest = ASize % divisor;
  QString number = QString::number(whole);
  // 1536 bytes leave 512 of 1024, or 50 hundredths, and give "1.50 KB" where the decimal sign is a
  // point. An exact multiple shows no decimals.
  if (rest != 0) {
    // nearbyint rounds halves to even in the default rounding mode.
    const auto hundredths =
        static_cast<int>(std::nearbyint(static_cast<double>(rest) / static_cast<double>(divisor) * 100.0));
    // 2047 bytes leave 1023 of 1024, or 99.9 hundredths, which rounds to 100 and must carry into
    // the whole part to give "2 KB". 1025 bytes round to 0 hundredths and show "1 KB".
    if (hundredths == 100)
      number = QString::number(whole + 1);
    else if (hundredths != 0)
      number += QLocale().decimalPoint() + QStringLiteral("%1").arg(hundredths, 2, 10, QLatin1Char('0'));
  }
  // The number is passed as finished text, so a translation can place it and the unit freely but
  // does not change its digits.
  return FormatTranslated(key, format, {number});
}
