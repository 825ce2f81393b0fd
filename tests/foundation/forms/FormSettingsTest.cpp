/*
 * Checks how settings objects store a widget's placement, edits and extra parameters in an options
 * store and bring them back. A settings object belongs to its widget and writes below a branch
 * built from a master branch and the widget's object or class name. Most tests fill a store by
 * saving or by hand, then load it into a fresh widget and compare. Saving also happens on close
 * and on destruction, so some tests switch settings off or destroy objects in a chosen order. A
 * last test checks gradient painting pixel by pixel.
 */
#include "foundation/forms/FormSettings.h"

#include "foundation/options/IniTools.h"
#include "foundation/rtl/Exceptions.h"

#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Q_OBJECT gives the form its own meta-object and so the class name "TfmTestForm", which the
// branch by class name relies on.
class TfmTestForm : public TSettingsFormBase<QWidget> {
  Q_OBJECT

 public:
  TfmTestForm() {
    // The object names become part of the stored keys: the form's names the section and each
    // edit's names a value.
    setObjectName(QStringLiteral("fmTest"));
    edName = new QLineEdit(this);
    edName->setObjectName(QStringLiteral("edName"));
    edPassword = new QLineEdit(this);
    edPassword->setObjectName(QStringLiteral("edPassword"));
    edPassword->setEchoMode(QLineEdit::Password);
    edPin = new QLineEdit(this);
    edPin->setObjectName(QStringLiteral("edPin"));
    // This mode shows text while it is typed, yet must count as a password just like the plain
    // Password mode.
    edPin->setEchoMode(QLineEdit::PasswordEchoOnEdit);
  }
  QLineEdit* edName;
  QLineEdit* edPassword;
  QLineEdit* edPin;
};

std::shared_ptr<TINIOptions> NewStore() {
  return std::make_shared<TINIOptions>();
}

// The options must be set before the master branch, because SetMasterBranch asserts that they are
// there. The form owns the returned object, so callers do not delete it.
TFormSettings* Settings(QWidget* form, const ICommonOptionsPtr& store, bool byClassName = false) {
  auto* settings = new TFormSettings(form);
  settings->SetOptions(store);
  settings->SetByClassName(byClassName);
  settings->SetMasterBranch(QStringLiteral("AutoVisual"));
  return settings;
}

// Read from the actual screen, so the expected values hold for any resolution.
QRect WorkArea() {
  return QGuiApplication::primaryScreen()->availableGeometry();
}

// Looks for the text inside the message, so surrounding details do not matter. ADD_FAILURE records
// a missing assertion and lets the test go on.
template <class F>
void ExpectAssertion(const F& action, const char* text) {
  try {
    action();
    ADD_FAILURE() << "no assertion: " << text;
  } catch (const EAssertionFailed& e) {
    EXPECT_TRUE(e.Message().contains(QString::fromUtf8(text))) << e.Message().toStdString();
  }
}

}  // namespace

TEST(FormSettings, SavesPlacementAndPlainEditsButNoPasswords) {
  auto store = NewStore();
  TfmTestForm form;
  form.move(40, 30);
  form.resize(320, 200);
  form.edName->setText(QStringLiteral("Alice"));
  form.edPassword->setText(QStringLiteral("secret"));
  form.edPin->setText(QStringLiteral("1234"));
  TFormSettings* settings = Settings(&form, store);
  // Without this the contents of child edits would not be stored, only the form's own placement.
  settings->SetManageControls(true);
  // The separators are added: "AutoVisual" and "fmTest" become "AutoVisual/fmTest/".
  EXPECT_EQ(settings->OwnerBranch(), QStringLiteral("AutoVisual/fmTest/"));
  settings->Save();

  EXPECT_EQ(store->GetAsString(QStringLiteral("AutoVisual/fmTest/Left")), QStringLiteral("40"));
  EXPECT_EQ(store->GetAsString(QStringLiteral("AutoVisual/fmTest/Top")), QStringLiteral("30"));
  EXPECT_EQ(store->GetAsString(QStringLiteral("AutoVisual/fmTest/Width")), QStringLiteral("320"));
  EXPECT_EQ(store->GetAsString(QStringLiteral("AutoVisual/fmTest/Height")), QStringLiteral("200"));
  EXPECT_EQ(store->GetAsString(QStringLiteral("AutoVisual/fmTest/WindowState")), QStringLiteral("0"));
  EXPECT_EQ(store->GetAsString(QStringLiteral("AutoVisual/fmTest/edName")), QStringLiteral("Alice"));
  EXPECT_FALSE(store->ValueExists(QStringLiteral("AutoVisual/fmTest/edPassword")));
  EXPECT_FALSE(store->ValueExists(QStringLiteral("AutoVisual/fmTest/edPin")));
  // Searches the whole store text, so a password saved under some other key would be found too.
  EXPECT_FALSE(store->GetText().contains(QStringLiteral("secret")));

  // A second form starts with defaults, so matching values can only have come from the store.
  TfmTestForm restored;
  TFormSettings* again = Settings(&restored, store);
  again->SetManageControls(true);
  again->Load();
  EXPECT_EQ(restored.pos(), QPoint(40, 30));
  EXPECT_EQ(restored.size(), QSize(320, 200));
  EXPECT_EQ(restored.edName->text(), QStringLiteral("Alice"));
  EXPECT_TRUE(restored.edPassword->text().isEmpty());
}

TEST(FormSettings, WorkAreaSizedNormalFormIsPlacedBySystem) {
  auto store = NewStore();
  const QRect work = WorkArea();
  store->SetValue(QStringLiteral("AutoVisual/fmTest/Left"), 25);
  store->SetValue(QStringLiteral("AutoVisual/fmTest/Top"), 35);
  // The stored size is the far edge of the work area, x plus width, not the width alone.
  store->SetValue(QStringLiteral("AutoVisual/fmTest/Width"), work.x() + work.width());
  store->SetValue(QStringLiteral("AutoVisual/fmTest/Height"), work.y() + work.height());
  store->SetValue(QStringLiteral("AutoVisual/fmTest/WindowState"), 0);
  TfmTestForm form;
  Settings(&form, store)->Load();
  // Qt sets WA_Moved when a widget is positioned explicitly; unset, it leaves the placement to the
  // window system despite the stored Left of 25.
  EXPECT_FALSE(form.testAttribute(Qt::WA_Moved));
  EXPECT_EQ(form.windowState(), Qt::WindowNoState);

  // Without a stored window state the stored position stands.
  auto plain = NewStore();
  plain->SetValue(QStringLiteral("AutoVisual/fmTest/Left"), 25);
  TfmTestForm other;
  Settings(&other, plain)->Load();
  EXPECT_TRUE(other.testAttribute(Qt::WA_Moved));
  EXPECT_EQ(other.x(), 25);
}

TEST(FormSettings, RightEdgeBeyondWorkAreaMovesFormToLeftZero) {
  auto store = NewStore();
  const QRect work = WorkArea();
  const int right = work.x() + work.width();
  // With a work area from 0 to 800, Left is 700 and Width 300, so the right edge of 1000 lies
  // beyond 800. The form then moves to 0 and its width becomes 800, while Top and Height stay as
  // stored.
  store->SetValue(QStringLiteral("AutoVisual/fmTest/Left"), right - 100);
  store->SetValue(QStringLiteral("AutoVisual/fmTest/Top"), 10);
  store->SetValue(QStringLiteral("AutoVisual/fmTest/Width"), 300);
  store->SetValue(QStringLiteral("AutoVisual/fmTest/Height"), 50);
  store->SetValue(QStringLiteral("AutoVisual/fmTest/WindowState"), 0);
  TfmTestForm form;
  Settings(&form, store)->Load();
  EXPECT_EQ(form.x(), 0);
  EXPECT_EQ(form.width(), right);
  EXPECT_EQ(form.y(), 10);
  EXPECT_EQ(form.height(), 50);

  // The stored state number is applied last.
  store->SetValue(QStringLiteral("AutoVisual/fmTest/WindowState"), 2);
  // State 2 is Qt::WindowMaximized; it has to survive the placement steps that come before it.
  TfmTestForm maximized;
  Settings(&maximized, store)->Load();
  EXPECT_TRUE(maximized.windowState() & Qt::WindowMaximized);
}

TEST(FormSettings, ClosingAndDestroyingTheFormSaveUnderItsClassName) {
  auto store = NewStore();
  {
    TfmTestForm form;
    // Keyed by class name, so the section is TfmTestForm although the object name is fmTest.
    Settings(&form, store, true);
    form.move(11, 12);
    form.close();
    EXPECT_EQ(store->GetAsString(QStringLiteral("AutoVisual/TfmTestForm/Left")), QStringLiteral("11"));
    // Moved again after the save on close, so a stored 21 can only come from the save on
    // destruction.
    form.move(21, 22);
  }
  // Saved while the form's base destructor still saw a whole widget and class name.
  EXPECT_EQ(store->GetAsString(QStringLiteral("AutoVisual/TfmTestForm/Left")), QStringLiteral("21"));
  // Once the derived destructor has finished, the meta-object reports QWidget; a save that late
  // would create this section.
  EXPECT_FALSE(store->SectionExists(QStringLiteral("AutoVisual/QWidget")));
}

TEST(FormSettings, SettingsOfAPlainWidgetSaveWhenDeletedButNotDuringTeardown) {
  auto store = NewStore();
  auto* widget = new QWidget;
  widget->setObjectName(QStringLiteral("pnl"));
  // Passing false selects the "ByName/" master branch followed by the object name.
  TControlSettings* settings = AttachControlSettings(widget, store, false);
  EXPECT_EQ(settings->OwnerBranch(), QStringLiteral("ByName/pnl/"));
  widget->move(5, 6);
  delete settings;  // owner still whole: saves
  EXPECT_EQ(store->GetAsString(QStringLiteral("ByName/pnl/Left")), QStringLiteral("5"));

  AttachControlSettings(widget, store, false);
  widget->move(7, 8);
  // The settings object dies as a child of the widget here, so Left keeps the 5 of the earlier
  // save and never becomes 7.
  delete widget;  // the owner is being torn down: its geometry is not read any more
  EXPECT_EQ(store->GetAsString(QStringLiteral("ByName/pnl/Left")), QStringLiteral("5"));
}

TEST(FormSettings, AttachLoadsAtOnce) {
  auto store = NewStore();
  store->SetValue(QStringLiteral("ByClassName/QWidget/Width"), 123);
  QWidget widget;
  widget.resize(10, 10);
  // Only Width is stored for this class, and the width goes from 10 to 123 with no explicit call
  // to Load.
  TControlSettings* settings = AttachControlSettings(&widget, store, true);
  EXPECT_TRUE(settings->ByClassName());
  EXPECT_EQ(settings->MasterBranch(), QStringLiteral("ByClassName/"));
  EXPECT_EQ(widget.width(), 123);
  settings->SetActive(false);  // nothing saved when it goes
}

TEST(FormSettings, AdditionalParametersRoundTripAndRemovedOnesStay) {
  auto store = NewStore();
  QWidget widget;
  widget.setObjectName(QStringLiteral("w"));
  auto* settings = new TControlSettings(&widget);
  settings->SetOptions(store);
  settings->SetByClassName(false);
  settings->SetMasterBranch(QStringLiteral("AutoVisual"));
  // Entries have the form name=value; the name becomes the key in a subsection of the widget's
  // branch.
  settings->AdditionalParameters().Add(QStringLiteral("Column0=120"));
  settings->AdditionalParameters().Add(QStringLiteral("Sort=Name"));
  settings->Save();
  const QString section =
      QStringLiteral("AutoVisual/w/AdditionalParameters7A4060872CAF48E88E90749AEF5102E9/");
  EXPECT_EQ(store->GetAsWideString(section + QStringLiteral("Column0")), QStringLiteral("120"));

  // Saving writes the entries present and deletes none, so Column0 stays at 120 while Sort is
  // overwritten with Size.
  settings->AdditionalParameters().Clear();
  settings->AdditionalParameters().Add(QStringLiteral("Sort=Size"));
  settings->Save();
  EXPECT_EQ(store->GetAsWideString(section + QStringLiteral("Column0")), QStringLiteral("120"));

  // Emptied first, so the values read below must come from the store; Load brings back Column0
  // along with Sort.
  settings->AdditionalParameters().Clear();
  settings->Load();
  EXPECT_EQ(settings->AdditionalParameters().Values(QStringLiteral("Column0")), QStringLiteral("120"));
  EXPECT_EQ(settings->AdditionalParameters().Values(QStringLiteral("Sort")), QStringLiteral("Size"));
  settings->SetActive(false);
}

TEST(FormSettings, MisuseFailsAssertions) {
  ExpectAssertion([] { TControlSettings settings(nullptr); }, "AOwner is not assigned");
  QObject notAControl;
  // The constructor throws, and the language then releases the memory of the new expression, so
  // nothing needs deleting.
  ExpectAssertion([&] { new TControlSettings(&notAControl); }, "AOwner is not TControl");
  QWidget widget;
  auto* settings = new TControlSettings(&widget);
  ExpectAssertion([&] { settings->SetMasterBranch(QStringLiteral("x")); }, "Options not assigned");
  ExpectAssertion([&] { settings->Load(); }, "Options are not assigned");
  // Without options CanSave answers false, whereas the calls above raise assertions.
  EXPECT_FALSE(settings->CanSave());
}

TEST(FormSettings, GradientPaintsFullColourTwoThirdsDownAndFadesOut) {
  // A format without alpha makes the exact colour comparisons below possible.
  QImage image(50, 50, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    // The inner scope ends the painter before the pixels are read.
    QPainter painter(&image);
    // The first four arguments are left, top, right and bottom edges: columns 5 to 19 and rows 10
    // to 39 are painted.
    PaintGradientRect(5, 10, 20, 40, painter, QColor(200, 135, 0), 3);
    // Left and right are equal, yet column 30 is still painted, in rows 0 and 1.
    PaintGradientRect(30, 0, 30, 2, painter, QColor(90, 60, 30), 1);  // band row 0
  }
  // The height is 40 - 10 = 30, and two thirds of it is 20, so full colour falls on row 10 + 20 =
  // 30.
  EXPECT_EQ(QColor(image.pixel(5, 30)), QColor(200, 135, 0));
  EXPECT_EQ(QColor(image.pixel(19, 30)), QColor(200, 135, 0));
  // The top row has 78 percent of each channel: 200 gives 156, and 135 gives 105.3, cut to 105.
  EXPECT_EQ(QColor(image.pixel(5, 10)), QColor(156, 105, 0));
  EXPECT_EQ(QColor(image.pixel(20, 30)), QColor(Qt::white));  // end point left out
  EXPECT_EQ(QColor(image.pixel(5, 40)), QColor(Qt::white));   // bottom row left out
  EXPECT_EQ(QColor(image.pixel(5, 9)), QColor(Qt::white));
  EXPECT_EQ(QColor(image.pixel(30, 0)), QColor(90, 60, 30));
  EXPECT_EQ(QColor(image.pixel(30, 1)), QColor(90, 60, 30));
  EXPECT_EQ(QColor(image.pixel(31, 0)), QColor(Qt::white));
  EXPECT_EQ(QColor(image.pixel(30, 2)), QColor(Qt::white));
}

#include "FormSettingsTest.moc"
