/*
 * Lets translation code read, write and find the parts of Qt widgets under the property names that
 * language files use. A constant table pairs each name with a role test, a reader and a writer,
 * and the first entry whose name and role both fit is used. The component access class asks this
 * table first and leaves other names to its QObject base class. Its searches also look through
 * Qt's internal containers and into menus. TranslateForm makes sure this access is installed and
 * then passes the form to the locale data.
 */
#include "foundation/forms/FormTranslator.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextEdit>
#include <QWidget>

#include <functional>

namespace {

// One property as language files name it, for the components of one role.
struct TPropertyMapping {
  // Compared without regard to case, and several entries may share one name.
  const char* Name;
  // Read and Write rely on this test having passed, as they use the widget or tab widget behind
  // the object without checking for null.
  std::function<bool(QObject*)> AppliesTo;
  std::function<QVariant(QObject*)> Read;
  std::function<void(QObject*, const QVariant&)> Write;
};

// A null object gives false, which TabOwner relies on for a widget without a parent.
template <class T>
bool Is(QObject* o) {
  return qobject_cast<T*>(o) != nullptr;
}

QWidget* AsWidget(QObject* o) {
  return qobject_cast<QWidget*>(o);
}

// A page of a tab widget sits in the tab widget's internal stack.
QTabWidget* TabOwner(QObject* o) {
  QWidget* w = AsWidget(o);
  if (!w || w->isWindow() || !Is<QStackedWidget>(w->parentWidget())) return nullptr;
  // A stack belongs to a tab widget only when its own parent is one. For a free-standing stack, or
  // one without a parent, the cast gives null.
  return qobject_cast<QTabWidget*>(w->parentWidget()->parentWidget());
}

bool HasTextProperty(QObject* o) {
  return Is<QLabel>(o) || Is<QAbstractButton>(o) || Is<QAction>(o) || Is<QLineEdit>(o);
}

bool IsMemo(QObject* o) {
  return Is<QPlainTextEdit>(o) || Is<QTextEdit>(o);
}

QVariant ReadQtProperty(QObject* o, const char* name) {
  return o->property(name);
}

void WriteQtProperty(QObject* o, const char* name, const QVariant& v) {
  o->setProperty(name, v);
}

QStringList ItemTexts(QObject* o) {
  QStringList items;
  if (auto* combo = qobject_cast<QComboBox*>(o)) {
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
  } else if (auto* list = qobject_cast<QListWidget*>(o)) {
    for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
  }
  return items;
}

// Item texts are replaced in place, so items keep their data and the selection.
void SetItemTexts(QObject* o, const QStringList& items) {
  if (auto* combo = qobject_cast<QComboBox*>(o)) {
    // Remembered because removing rows from the end can change the selection.
    const int current = combo->currentIndex();
    while (combo->count() > items.size()) combo->removeItem(combo->count() - 1);
    // Surplus rows are gone by now. With 2 rows and 4 texts, the first two are overwritten and the
    // other two appended.
    for (int i = 0; i < items.size(); ++i) {
      if (i < combo->count())
        combo->setItemText(i, items[i]);
      else
        combo->addItem(items[i]);
    }
    // An index past the new end is not restored: with 5 items, index 4 and only 3 new texts, the
    // selection stays where Qt put it.
    if (current >= 0 && current < combo->count()) combo->setCurrentIndex(current);
  } else if (auto* list = qobject_cast<QListWidget*>(o)) {
    while (list->count() > items.size()) delete list->takeItem(list->count() - 1);
    for (int i = 0; i < items.size(); ++i) {
      if (i < list->count())
        list->item(i)->setText(items[i]);
      else
        list->addItem(items[i]);
    }
  }
}

QString MemoText(QObject* o) {
  if (auto* plain = qobject_cast<QPlainTextEdit*>(o)) return plain->toPlainText();
  if (auto* rich = qobject_cast<QTextEdit*>(o)) return rich->toPlainText();
  return QString();
}

// The whole document is replaced by plain text. MemoText drops formatting as well, so reading a
// rich text edit and writing the result back loses its formatting.
void SetMemoText(QObject* o, const QString& text) {
  if (auto* plain = qobject_cast<QPlainTextEdit*>(o)) plain->setPlainText(text);
  if (auto* rich = qobject_cast<QTextEdit*>(o)) rich->setPlainText(text);
}

// A size a layout holds fixed is changed as the fixed size, or the layout would
// undo it.
void SetWidth(QWidget* w, int v) {
  // Equal minimum and maximum are what setFixedWidth leaves behind, and a plain resize cannot go
  // outside them.
  if (w->minimumWidth() == w->maximumWidth())
    w->setFixedWidth(v);
  else
    w->resize(v, w->height());
}

void SetHeight(QWidget* w, int v) {
  if (w->minimumHeight() == w->maximumHeight())
    w->setFixedHeight(v);
  else
    w->resize(w->width(), v);
}

// The two function pointers are captured by value, so the entry stays usable after this call
// returns. Lambdas passed for them must not capture anything, or they would not convert to
// pointers.
TPropertyMapping Geometry(const char* name, int (*get)(QWidget*), void (*set)(QWidget*, int)) {
  return {name, [](QObject* o) { return AsWidget(o) != nullptr; },
          [get](QObject* o) { return QVariant(get(AsWidget(o))); },
          [set](QObject* o, const QVariant& v) { set(AsWidget(o), v.toInt()); }};
}

const std::vector<TPropertyMapping>& Mappings() {
  // Built once, on first use, and constant from then on, so the pointers that FindMapping returns
  // stay valid.
  static const std::vector<TPropertyMapping> table = [] {
    std::vector<TPropertyMapping> t;
    // Caption, by role; the first that applies wins (a menu is a window too).
    t.push_back({"Caption", [](QObject* o) { return TabOwner(o) != nullptr; },
                 [](QObject* o) {
                   QTabWidget* tabs = TabOwner(o);
                   // The text belongs to the tab widget, not to the page, and is therefore reached
                   // through the page's index.
                   return QVariant(tabs->tabText(tabs->indexOf(AsWidget(o))));
                 },
                 [](QObject* o, const QVariant& v) {
                   QTabWidget* tabs = TabOwner(o);
                   tabs->setTabText(tabs->indexOf(AsWidget(o)), v.toString());
                 }});
    t.push_back({"Caption", [](QObject* o) { return Is<QGroupBox>(o) || Is<QMenu>(o); },
                 [](QObject* o) { return ReadQtProperty(o, "title"); },
                 [](QObject* o, const QVariant& v) { WriteQtProperty(o, "title", v); }});
    // Stands before the entry for labels and buttons, so a label without a parent, which Qt treats
    // as a window, gets a new window title and keeps its text.
    t.push_back({"Caption", [](QObject* o) { return AsWidget(o) && AsWidget(o)->isWindow(); },
                 [](QObject* o) { return ReadQtProperty(o, "windowTitle"); },
                 [](QObject* o, const QVariant& v) { WriteQtProperty(o, "windowTitle", v); }});
    t.push_back({"Caption",
                 [](QObject* o) { return Is<QLabel>(o) || Is<QAbstractButton>(o) || Is<QAction>(o); },
                 [](QObject* o) { return ReadQtProperty(o, "text"); },
                 [](QObject* o, const QVariant& v) { WriteQtProperty(o, "text", v); }});
    // A line edit is matched here but has no place in the Caption entry above.
    t.push_back({"Text", HasTextProperty, [](QObject* o) { return ReadQtProperty(o, "text"); },
                 [](QObject* o, const QVariant& v) { WriteQtProperty(o, "text", v); }});
    t.push_back({"Text", IsMemo, [](QObject* o) { return QVariant(MemoText(o)); },
                 [](QObject* o, const QVariant& v) { SetMemoText(o, v.toString()); }});
    // When the combo box is not editable, Qt only selects an item with this text, and a text that
    // is not in the list changes nothing.
    t.push_back({"Text", Is<QComboBox>, [](QObject* o) { return ReadQtProperty(o, "currentText"); },
                 [](QObject* o, const QVariant& v) { WriteQtProperty(o, "currentText", v); }});
    t.push_back({"Hint", [](QObject* o) { return AsWidget(o) || Is<QAction>(o); },
                 [](QObject* o) { return ReadQtProperty(o, "toolTip"); },
                 [](QObject* o, const QVariant& v) { WriteQtProperty(o, "toolTip", v); }});
    t.push_back(Geometry(
        "Left", [](QWidget* w) { return w->x(); }, [](QWidget* w, int v) { w->move(v, w->y()); }));
    t.push_back(Geometry(
        "Top", [](QWidget* w) { return w->y(); }, [](QWidget* w, int v) { w->move(w->x(), v); }));
    // A Qt widget's size is its client area.
    for (const char* name : {"Width", "ClientWidth"})
      t.push_back(Geometry(
          name, [](QWidget* w) { return w->width(); }, SetWidth));
    for (const char* name : {"Height", "ClientHeight"})
      t.push_back(Geometry(
          name, [](QWidget* w) { return w->height(); }, SetHeight));
    t.push_back({"Items", [](QObject* o) { return Is<QComboBox>(o) || Is<QListWidget>(o); },
                 [](QObject* o) { return QVariant(ItemTexts(o)); },
                 [](QObject* o, const QVariant& v) { SetItemTexts(o, v.toStringList()); }});
    t.push_back(
        {"Lines", IsMemo,
         [](QObject* o) {
           // Splitting an empty text would give one empty string, so an empty memo is reported as
           // having no lines.
           const QString text = MemoText(o);
           return QVariant(text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n')));
         },
         [](QObject* o, const QVariant& v) { SetMemoText(o, v.toStringList().join(QLatin1Char('\n'))); }});
    // Reading asks for isHidden because isVisible is false for each control of a form that is not
    // shown yet. A control that is not hidden itself thus reads as visible.
    t.push_back({"Visible", [](QObject* o) { return AsWidget(o) != nullptr; },
                 [](QObject* o) { return QVariant(!AsWidget(o)->isHidden()); },
                 [](QObject* o, const QVariant& v) { AsWidget(o)->setVisible(v.toBool()); }});
    // Qt ignores a new value on a button that is not checkable.
    t.push_back({"Checked", [](QObject* o) { return Is<QAbstractButton>(o) || Is<QAction>(o); },
                 [](QObject* o) { return ReadQtProperty(o, "checked"); },
                 [](QObject* o, const QVariant& v) { WriteQtProperty(o, "checked", v); }});
    return t;
  }();
  return table;
}

const TPropertyMapping* FindMapping(QObject* o, const QString& name) {
  // A matching name alone does not end the search: "Text" on a memo passes the entry for labels
  // and line edits and stops at the one for memos. Null tells the caller to use the base class.
  for (const TPropertyMapping& m : Mappings())
    if (name.compare(QLatin1String(m.Name), Qt::CaseInsensitive) == 0 && m.AppliesTo(o)) return &m;
  return nullptr;
}

// Qt's own helpers (a tab widget's stack, a scroll area's viewport) carry no name of
// ours or a "qt_" one; the controls inside them count as direct children.
bool IsHelperContainer(const QWidget* w) {
  return w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_"));
}

void CollectChildControls(QWidget* parent, QObjectList& out) {
  // Child windows are left out with everything below them. A control with a name of its own is
  // listed but not entered.
  for (QObject* child : parent->children()) {
    QWidget* w = AsWidget(child);
    if (!w || w->isWindow()) continue;
    // A tab page is found directly under its tab widget this way, because the stack between them
    // has a "qt_" name and is passed through.
    if (IsHelperContainer(w))
      CollectChildControls(w, out);
    else
      out.append(w);
  }
}

// Menu items: a menu's actions, and the actions of an item's sub-menu.
QObjectList MenuItems(QObject* component) {
  QObjectList items;
  if (auto* action = qobject_cast<QAction*>(component)) {
    // An action without a sub-menu gives an empty list.
    if (QMenu* menu = action->menu<QMenu*>())
      for (QAction* a : menu->actions()) items.append(a);
  } else if (auto* menu = qobject_cast<QMenu*>(component)) {
    for (QAction* a : menu->actions()) items.append(a);
  }
  return items;
}

}  // namespace

TComponentPropertyValue TWidgetComponentAccess::ReadProperty(QObject* component, const QString& name) const {
  if (const TPropertyMapping* m = FindMapping(component, name)) {
    TComponentPropertyValue result;
    // Set because an entry applies to the component, even when the value read is empty.
    result.Found = true;
    result.Value = m->Read(component);
    return result;
  }
  return TQObjectComponentAccess::ReadProperty(component, name);
}

void TWidgetComponentAccess::WriteProperty(QObject* component, const QString& name,
                                           const QVariant& value) const {
  // The same search as in ReadProperty, so a value is written to the place it was read from.
  if (const TPropertyMapping* m = FindMapping(component, name)) {
    m->Write(component, value);
    return;
  }
  TQObjectComponentAccess::WriteProperty(component, name, value);
}

QObject* TWidgetComponentAccess::FindSubComponent(QObject* component, const QString& name) const {
  // Controls are searched before menu items and the base class comes last, so a control hides a
  // menu item of the same name. A menu is itself a widget and goes through both searches.
  if (QWidget* w = AsWidget(component)) {
    QObjectList controls;
    CollectChildControls(w, controls);
    if (QObject* found = FindByName(controls, name)) return found;
  }
  if (QObject* found = FindByName(MenuItems(component), name)) return found;
  return TQObjectComponentAccess::FindSubComponent(component, name);
}

QObjectList TWidgetComponentAccess::SubComponents(QObject* component) const {
  QObjectList result = component->children();
  // A menu's actions need not be its children, so they are added to the list. The check keeps an
  // action that is both from appearing twice.
  for (QObject* item : MenuItems(component))
    if (!result.contains(item)) result.append(item);
  return result;
}

void InstallFormTranslator() {
  // An access object of this class or a derived one stays in place, so repeated calls change
  // nothing. Any other is replaced.
  if (!std::dynamic_pointer_cast<TWidgetComponentAccess>(ComponentAccess()))
    SetComponentAccess(std::make_shared<TWidgetComponentAccess>());
}

void TranslateForm(QObject* form) {
  // Done on each call, so a form can be translated without any setup by the caller.
  InstallFormTranslator();
  LocaleData()->TranslateComponent(form);
}
