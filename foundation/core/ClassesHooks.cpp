/*
 * Does the lookup and naming for TCustomAttr::Get, which searches the owner's children first and
 * names a new object only when none matches.
 */
#include "foundation/core/ClassesHooks.h"

namespace {

bool IsValidName(const QString& name) {
  for (qsizetype i = 0; i < name.size(); ++i) {
    const char16_t c = name.at(i).unicode();
    const bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
    const bool digit = c >= u'0' && c <= u'9';
    // A digit passes only after the first character: "a1" is valid, "1a" is not.
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

}  // namespace

QObject* TCustomAttr::FindChild(QObject* owner, const QString& name) {
  // An unnamed child is never found by name, as with any component.
  if (!owner || name.isEmpty()) return nullptr;
  // Looks at direct children only; the first match wins.
  for (QObject* child : owner->children())
    if (child->objectName().compare(name, Qt::CaseInsensitive) == 0) return child;
  return nullptr;
}

void TCustomAttr::SetAttrName(TCustomAttr& attr, const QString& name) {
  if (!IsValidName(name))
    throw EComponentError(QStringLiteral("'%1' is not a valid component name").arg(name));
  attr.setObjectName(name);
}
