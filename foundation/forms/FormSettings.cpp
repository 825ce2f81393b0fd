/*
 * Copies a widget's position, size and named extra values between the widget and an option store.
 * Load and Save start with the same checks and refresh the noted class name, from which the keys
 * may be built. The form variant lets the base class do its part first and then handles the window
 * state and, on request, the line edits. Saving is started by the form's close, by the form's
 * destruction or by the settings object's own destructor. The shading of a gradient rectangle, row
 * by row, is here as well.
 */
#include "foundation/forms/FormSettings.h"

#include "foundation/language/VisualTools.h"
#include "foundation/rtl/Exceptions.h"
#include "foundation/rtl/Trace.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <exception>

namespace {

// Minimized is tested first, so a window that carries both flags is stored as minimized.
int StoredStateOf(Qt::WindowStates AState) {
  if (AState & Qt::WindowMinimized) return static_cast<int>(TStoredWindowState::wsMinimized);
  if (AState & Qt::WindowMaximized) return static_cast<int>(TStoredWindowState::wsMaximized);
  return static_cast<int>(TStoredWindowState::wsNormal);
}

// Any number other than those for minimized and maximized, 7 for example, gives a normal window.
Qt::WindowStates WindowStateOf(int AStored) {
  switch (AStored) {
    case static_cast<int>(TStoredWindowState::wsMinimized):
      return Qt::WindowMinimized;
    case static_cast<int>(TStoredWindowState::wsMaximized):
      return Qt::WindowMaximized;
    default:
      return Qt::WindowNoState;
  }
}

// The stored integer, or the current value when the store holds no number.
int StoredInt(const ICommonOptions& AOptions, const QString& APath, int ACurrent) {
  bool ok = false;
  // toInt clears ok for a value it cannot convert, such as the text "abc", and the current value
  // is then kept.
  const int value = AOptions.GetValueDef(APath, ACurrent).toInt(&ok);
  return ok ? value : ACurrent;
}

// Every settings object in the widget's tree, last to first.
QList<TControlSettings*> SettingsTree(QWidget* AForm) {
  // The search is recursive, so the settings of nested controls are found along with those of the
  // form itself.
  QList<TControlSettings*> all = AForm->findChildren<TControlSettings*>();
  std::reverse(all.begin(), all.end());
  return all;
}


}  // namespace

// ---- TControlSettings

TControlSettings::TControlSettings(QObject* AOwner) {
  Assert(AOwner != nullptr, QStringLiteral("AOwner is not assigned"));
  auto* control = qobject_cast<QWidget*>(AOwner);
  Assert(control != nullptr, QStringLiteral("AOwner is not TControl"));
  FOwner = control;
  setParent(control);
  NoteOwnerClass();
}

// An exception must not leave a destructor, so a failing save is traced and dropped. Save resolves
// to this class's version here, even for a derived object, because the derived part is already
// destroyed.
TControlSettings::~TControlSettings() {
  try {
    if (CanSave() && !OwnerTearingDown()) Save();
  } catch (...) {
    TraceCurrentException("TControlSettings.Destroy");
  }
}

bool TControlSettings::OwnerTearingDown() const {
  // A widget's destructor takes each child out of its list before deleting it; by
  // then the owner's own parts are gone and must not be read.
  return !FOwner || !FOwner->children().contains(const_cast<TControlSettings*>(this));
}

void TControlSettings::NoteOwnerClass() {
  if (!FOwnerGoing && FOwner) FOwnerClassName = QString::fromLatin1(FOwner->metaObject()->className());
}

// The delimiter comes from the store, so SetOptions has to be called before this.
void TControlSettings::SetMasterBranch(const QString& AValue) {
  Assert(fOptions != nullptr, QStringLiteral("Options not assigned"));
  fMasterBranch = fOptions->IncludeTrailingDelimiter(AValue);
}

// With master branch "ByName/", delimiter "/" and an owner named edMain the result is
// "ByName/edMain/". An owner without a name leaves that part empty, so unnamed owners under one
// master branch share their keys.
QString TControlSettings::GetOwnerBranch() const {
  const QString name = fByClassName ? FOwnerClassName : (FOwner ? FOwner->objectName() : QString());
  const QChar delimiter = fOptions ? fOptions->Delimiter() : QLatin1Char('/');
  return fMasterBranch + name + delimiter;
}

TUTF8RTHashedStringList& TControlSettings::GetAdditionalParameters() {
  if (!FAdditionalParameters) FAdditionalParameters = std::make_unique<TUTF8RTHashedStringList>();
  return *FAdditionalParameters;
}

bool TControlSettings::CanLoad() const {
  return FActive && FOwner && fAttached && fOptions;
}

bool TControlSettings::CanSave() const {
  return CanLoad();
}

// FActive is not asked here. It holds back the loads and saves that check CanLoad or CanSave
// first, while a direct call of Load or Save still goes through.
void TControlSettings::CheckCanStore() const {
  Assert(FOwner != nullptr, QStringLiteral("Owner is not assigned"));
  Assert(fOptions != nullptr, QStringLiteral("Options are not assigned"));
  Assert(fAttached, QStringLiteral("Component for saving is not attached"));
}

void TControlSettings::Load() {
  CheckCanStore();
  NoteOwnerClass();
  QWidget* owner = FOwner.data();
  const ICommonOptions& options = *fOptions;
  // Each value is applied on its own with the widget's present one as fallback, so a store that
  // holds only Left moves the widget sideways and leaves the rest.
  owner->move(StoredInt(options, Key(QStringLiteral("Left")), owner->x()), owner->y());
  owner->move(owner->x(), StoredInt(options, Key(QStringLiteral("Top")), owner->y()));
  owner->resize(StoredInt(options, Key(QStringLiteral("Width")), owner->width()), owner->height());
  owner->resize(owner->width(), StoredInt(options, Key(QStringLiteral("Height")), owner->height()));

  const QString section = Key(QString::fromLatin1(kAdditionalParametersSection));
  // A null result keeps the parameters already in memory, while a list, even an empty one,
  // replaces them.
  if (std::unique_ptr<TStringList> stored = options.GetAsStrings(section)) {
    TUTF8RTHashedStringList& parameters = GetAdditionalParameters();
    parameters.Clear();
    const QString prefix = section + options.Delimiter();
    for (int i = 0; i < stored->Count(); ++i) {
      const QString name = stored->Names(i);
      if (name.isEmpty()) continue;
      // A name that is a subsection has no value of its own: its listed one stands.
      parameters.Add(name + parameters.NameValueSeparator() +
                     options.GetAsWideStringDef(prefix + name, stored->ValueFromIndex(i)));
    }
  }
}

void TControlSettings::Save() {
  CheckCanStore();
  NoteOwnerClass();
  QWidget* owner = FOwner.data();
  ICommonOptions& options = *fOptions;
  options.SetValue(Key(QStringLiteral("Left")), owner->x());
  options.SetValue(Key(QStringLiteral("Top")), owner->y());
  options.SetValue(Key(QStringLiteral("Width")), owner->width());
  options.SetValue(Key(QStringLiteral("Height")), owner->height());
  // Entries taken out of the list stay in the store.
  if (FAdditionalParameters && FAdditionalParameters->Count() > 0) {
    const QString prefix = Key(QString::fromLatin1(kAdditionalParametersSection)) + options.Delimiter();
    for (int i = 0; i < FAdditionalParameters->Count(); ++i)
      options.SetWideString(prefix + FAdditionalParameters->Names(i),
                            FAdditionalParameters->ValueFromIndex(i));
  }
}

void TControlSettings::DoSave(QWidget* AControl) {
  QList<TControlSettings*> owned =
      AControl->findChildren<TControlSettings*>(QString(), Qt::FindDirectChildrenOnly);
  // CanSave is not asked, so inactive objects are written too, and an exception ends the loop,
  // unlike in SaveTree.
  for (auto it = owned.rbegin(); it != owned.rend(); ++it) (*it)->Save();
}

void TControlSettings::SaveTree(QWidget* AForm) {
  for (TControlSettings* settings : SettingsTree(AForm)) {
    // The try sits inside the loop so that one failing object does not keep the others from being
    // saved.
    try {
      if (settings->CanSave()) settings->Save();
    } catch (...) {
      TraceCurrentException("TControlSettings.SaveTree");
    }
  }
}

void TControlSettings::OwnerRemoved(QWidget* AForm) {
  for (TControlSettings* settings : SettingsTree(AForm)) {
    // Set before saving, so that NoteOwnerClass keeps the name it took earlier. For a form class
    // TMainForm over QDialog the meta-object may already say QDialog at this point, and the values
    // would land in another branch.
    settings->FOwnerGoing = true;
    try {
      if (settings->CanSave()) settings->Save();
    } catch (...) {
      TraceCurrentException("TControlSettings.OwnerRemoved");
    }
    // Detaching makes CanSave false, so the settings object's destructor does not write again when
    // the form deletes its children.
    settings->fAttached = false;
  }
}

// ---- TFormSettings

TFormSettings::TFormSettings(QObject* AOwner) : TControlSettings(AOwner) {}

void TFormSettings::Load() {
  // Position and size come first because the placement below is worked out from the form's bounds
  // at that time. The call also asserts owner and options, which are used unchecked afterwards.
  TControlSettings::Load();
  QWidget* form = Owner();
  const ICommonOptions& options = *Options();

  // Stays invalid when there is neither a parent nor a screen. The bounds are then left as loaded,
  // but the window state is still applied.
  QRect reference;
  if (QWidget* parent = form->parentWidget()) {
    reference = parent->rect();
  } else if (QScreen* screen = form->screen() ? form->screen() : QGuiApplication::primaryScreen()) {
    reference = screen->availableGeometry();
  }

  const QString stateKey = Key(QStringLiteral("WindowState"));
  // Without a stored state the bounds are not adjusted either.
  if (options.ValueExists(stateKey)) {
    const int current = StoredStateOf(form->windowState());
    const int stored = StoredInt(options, stateKey, current);
    if (reference.isValid()) {
      const TFormPlacement placement =
          ResolveFormPlacement(QRect(form->pos(), form->size()), current, reference, stored);
      if (placement.Bounds.topLeft() != form->pos()) form->move(placement.Bounds.topLeft());
      if (placement.Bounds.size() != form->size()) form->resize(placement.Bounds.size());
      // The window system places a form that would just cover the whole work area.
      if (placement.SystemPlacement) form->setAttribute(Qt::WA_Moved, false);
    }
    // Set after the move and resize, which would otherwise act on a form just minimized or
    // maximized.
    form->setWindowState(WindowStateOf(stored));
  }

  if (FManageControls) {
    QList<QLineEdit*> edits = form->findChildren<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly);
    for (auto it = edits.rbegin(); it != edits.rend(); ++it) {
      QLineEdit* edit = *it;
      if (edit->objectName().isEmpty()) continue;  // nothing to key it by
      // The present text is passed as the default for an edit that has no stored one.
      edit->setText(options.GetAsStringDef(Key(edit->objectName()), edit->text()));
    }
  }
}

void TFormSettings::Save() {
  TControlSettings::Save();
  QWidget* form = Owner();
  Options()->SetValue(Key(QStringLiteral("WindowState")), StoredStateOf(form->windowState()));
  if (FManageControls) {
    // Every direct child widget is offered, and SaveControl picks out the line edits it may store.
    QList<QWidget*> children = form->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (auto it = children.rbegin(); it != children.rend(); ++it) SaveControl(*it);
  }
}

// FManageControls is not consulted, so a single edit can be stored by a direct call. Options must
// be set by then, since they are used without a check.
void TFormSettings::SaveControl(QWidget* AControl) {
  auto* edit = qobject_cast<QLineEdit*>(AControl);
  if (!edit || edit->echoMode() != QLineEdit::Normal || edit->objectName().isEmpty()) return;
  Options()->SetValue(Key(edit->objectName()), edit->text());
}

TControlSettings* AttachControlSettings(QWidget* AControl, ICommonOptionsPtr AOptions, bool AByClassName) {
  // The control becomes the parent and deletes the settings object, so the returned pointer is not
  // an owning one.
  auto* settings = new TControlSettings(AControl);
  settings->SetOptions(std::move(AOptions));
  settings->SetByClassName(AByClassName);
  // This asserts that a store is set, so a null AOptions fails here and never reaches CanLoad.
  settings->SetMasterBranch(AByClassName ? QStringLiteral("ByClassName") : QStringLiteral("ByName"));
  if (settings->CanLoad()) settings->Load();
  return settings;
}

// ---- PaintGradientRect

void PaintGradientRect(int X1, int Y1, int X2, int Y2, QPainter& ACanvas, const QColor& AColor, int AFade) {
  const QColor rgb = AColor.toRgb();
  // fillRect with a colour uses neither brush nor pen, but both stay set on the caller's painter
  // after the call.
  ACanvas.setBrush(rgb);
  ACanvas.setPen(rgb);
  const int band = GradientBandRow(Y1, Y2);
  // The shade depends on the distance from the band row: with the band at 20, rows 17 and 23 both
  // count as 3 away. Going from X1 = 10 to X2 = 14 fills pixels 10 to 13, and going from 10 to 4
  // fills pixels 5 to 10.
  const auto paintRow = [&](int row) {
    const int distance = row > band ? row - band : band - row;
    const QColor shade(GradientShadePart(rgb.red(), distance, band, AFade),
                       GradientShadePart(rgb.green(), distance, band, AFade),
                       GradientShadePart(rgb.blue(), distance, band, AFade));
    // The end point is not drawn, as a line to X2 would leave it out.
    if (X1 == X2)
      ACanvas.fillRect(QRect(X1, row, 1, 1), shade);
    else if (X1 < X2)
      ACanvas.fillRect(QRect(X1, row, X2 - X1, 1), shade);
    else
      ACanvas.fillRect(QRect(X2 + 1, row, X1 - X2, 1), shade);
  };
  // The rows above the band are painted upwards and the second loop starts at the band itself, so
  // that row is painted once.
  for (int row = band - 1; row >= Y1; --row) paintRow(row);
  for (int row = band; row < Y2; ++row) paintRow(row);
}
