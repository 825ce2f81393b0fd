#pragma once
// Placement and a few extra values of a control or form, kept in an option store
// under a branch named after the control, and the gradient painter.
//
// Keys under the owner branch (master branch + class or object name + delimiter):
// "Left", "Top", "Width", "Height"; forms add "WindowState" (0 normal, 1 minimized,
// 2 maximized) and, with ManageControls, the text of each line edit by its object
// name; additional parameters live in the subsection
// "AdditionalParameters7A4060872CAF48E88E90749AEF5102E9".
//
// Qt tears a widget's geometry down before its children go, so settings are saved
// by the settings form base (TSettingsFormBase) when the form closes and while its
// destructor still sees a whole widget; a settings object that finds its owner
// already being torn down does not touch it.

#include "foundation/options/CommonOptions.h"
#include "foundation/text/HashedStringList.h"

#include <QCloseEvent>
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class QPainter;

class TControlSettings : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kAdditionalParametersSection =
      "AdditionalParameters7A4060872CAF48E88E90749AEF5102E9";

  // AOwner must be a widget ("AOwner is not assigned", "AOwner is not TControl"); the
  // settings object becomes its child.
  explicit TControlSettings(QObject* AOwner);
  ~TControlSettings() override;

  bool ByClassName() const { return fByClassName; }
  void SetByClassName(bool AValue) { fByClassName = AValue; }
  const ICommonOptionsPtr& Options() const { return fOptions; }
  void SetOptions(ICommonOptionsPtr AOptions) { fOptions = std::move(AOptions); }
  const QString& MasterBranch() const { return fMasterBranch; }
  // Stores the branch with a trailing delimiter of the store ("Options not assigned").
  void SetMasterBranch(const QString& AValue);
  QString GetOwnerBranch() const;
  QString OwnerBranch() const { return GetOwnerBranch(); }
  bool Attached() const { return fAttached; }
  bool Active() const { return FActive; }
  void SetActive(bool AValue) { FActive = AValue; }
  // Created empty on first use.
  TUTF8RTHashedStringList& GetAdditionalParameters();
  TUTF8RTHashedStringList& AdditionalParameters() { return GetAdditionalParameters(); }
  QWidget* Owner() const { return FOwner.data(); }

  bool CanLoad() const;
  bool CanSave() const;
  virtual void Load();
  virtual void Save();

  // Saves every settings object the control owns directly, last to first.
  static void DoSave(QWidget* AControl);
  // The form's close: saves every settings object in its tree that can save, last
  // to first. Nothing is raised; failures are traced.
  static void SaveTree(QWidget* AForm);
  // The form going away: SaveTree, then every settings object in the tree is detached.
  static void OwnerRemoved(QWidget* AForm);

 protected:
  void CheckCanStore() const;
  QString Key(const QString& AName) const { return GetOwnerBranch() + AName; }

 private:
  bool OwnerTearingDown() const;
  // The owner's class name, taken while the owner is whole: once its destructor has
  // begun, its meta-object is only that of a base class.
  void NoteOwnerClass();

  bool fByClassName = true;
  ICommonOptionsPtr fOptions;
  QString fMasterBranch;
  bool fAttached = true;
  bool FActive = true;
  std::unique_ptr<TUTF8RTHashedStringList> FAdditionalParameters;
  QPointer<QWidget> FOwner;
  QString FOwnerClassName;
  bool FOwnerGoing = false;
};

class TFormSettings : public TControlSettings {
  Q_OBJECT

 public:
  explicit TFormSettings(QObject* AOwner);

  bool ManageControls() const { return FManageControls; }
  void SetManageControls(bool AValue) { FManageControls = AValue; }

  void Load() override;
  void Save() override;
  // Stores a line edit's text under its object name; password fields (any echo mode
  // but Normal) are never stored.
  void SaveControl(QWidget* AControl);

 private:
  bool FManageControls = false;
};

// Creates settings owned by the control with that store, branch "ByClassName" or
// "ByName", and loads them at once when they can load.
TControlSettings* AttachControlSettings(QWidget* AControl, ICommonOptionsPtr AOptions, bool AByClassName);

// The form base class: saves the form's settings when it closes and before its
// widget parts are torn down. Works over any widget class (QWidget, QDialog,
// QMainWindow).
template <class TBase>
class TSettingsFormBase : public TBase {
 public:
  using TBase::TBase;
  ~TSettingsFormBase() override { TControlSettings::OwnerRemoved(this); }

 protected:
  void closeEvent(QCloseEvent* AEvent) override {
    TControlSettings::SaveTree(this);
    TBase::closeEvent(AEvent);
  }
};

// Fills rows Y1 to Y2 - 1 from X1 towards X2 (X2 excluded; one pixel when X1 = X2)
// with the colour, full at two thirds of the height and fading by AFade towards
// the top and the bottom.
void PaintGradientRect(int X1, int Y1, int X2, int Y2, QPainter& ACanvas, const QColor& AColor, int AFade);
