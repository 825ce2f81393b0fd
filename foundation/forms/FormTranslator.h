#pragma once
// Translation of Qt forms from language files. Forms and their parts keep the
// object names the language files use, and the files' property names map to widget
// properties by the widget's role:
//   Caption  window title, tab text of a tab page, group-box and menu title, or the
//            text of a label, button or action
//   Text     text of an edit, label, button, action, combo box; plain text of a memo
//   Hint     tool tip
//   Left, Top, Width, Height, ClientWidth, ClientHeight   geometry
//   Items    item texts of a combo box or list; Lines: the lines of a memo
//   Visible, Enabled, Checked
// Any other name reaches the Qt property of that name (ignoring case).
// Sub-components are found among child widgets (looking through Qt's unnamed helper
// containers), then among a menu's actions, then anywhere below the component.

#include "foundation/language/LangTools.h"

#include <QObject>
#include <QString>

class TWidgetComponentAccess : public TQObjectComponentAccess {
 public:
  TComponentPropertyValue ReadProperty(QObject* component, const QString& name) const override;
  void WriteProperty(QObject* component, const QString& name, const QVariant& value) const override;
  QObject* FindSubComponent(QObject* component, const QString& name) const override;
  // Child objects, and a menu's actions that belong to another owner.
  QObjectList SubComponents(QObject* component) const override;
};

// Makes the language machinery reach widget properties. Main thread; repeatable.
void InstallFormTranslator();
// Installs the widget access and translates the form under its class name with the
// current language.
void TranslateForm(QObject* form);
