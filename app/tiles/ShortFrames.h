#pragma once
// The tiles of open windows in the main window's top panel: one per navigator, wizard and
// copy window, showing what it does and bringing it forward when clicked. The tile of the
// active window is drawn as selected. Main thread only.

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QObjectList>
#include <QPointer>

#include <functional>
#include <map>

class TThreadSafeSFCopyInfo;

// What a tile does when its window is or is no longer the active one.
class ISFShortFrame {
 public:
  virtual ~ISFShortFrame() = default;
  virtual void SetSelected(bool ASelected) = 0;
};

// What a navigator window tells its tile and lets it do.
class ISFNavigatorTileSource {
 public:
  virtual ~ISFNavigatorTileSource() = default;
  virtual QString GetLeftFolder() const = 0;
  virtual QString GetRightFolder() const = 0;
  virtual void FocusPane(bool ALeft) = 0;
};

// The colours of a copy tile's current-file bar.
struct TSFBarColours {
  QColor Background;
  QColor Bar;
  int Strength = 1;
};
inline const QColor kTileGreen(15, 200, 15);
inline const QColor kTileRed(255, 0, 0);
inline const QColor kTileSilver(192, 192, 192);
// No record: green on white (1); an inaccessible file: black on silver (1); otherwise red
// when the file has bad blocks, else green, on white (3). Read under the record's lock.
TSFBarColours SFCurrentBarColours(TThreadSafeSFCopyInfo* AInfo);
// A framed bar: black frame, the filled part from the left with the fading painter, the
// rest in the background colour. 0 % leaves frame and background only.
void SFPaintTileBar(QImage& AImage, int APercent, const QColor& ABackground, const QColor& ABar, int AStrength);

// A line of a tile. The whole text stays in text() and the tooltip; what does not fit
// is left out in the middle, so a path keeps its start and its name, and a kept ending
// (a percentage) is always shown whole. It asks for no width of its own: tiles share
// the panel and never hold the main window wide.
class TSFTileLabel : public QLabel {
 public:
  TSFTileLabel(const QString& AText, QWidget* AParent);
  // AKeptEnding: how many characters at the end are never left out.
  void SetTileText(const QString& AText, int AKeptEnding = 0);
  // What the line shows at its present width.
  QString ShownText() const;
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* AEvent) override;

 private:
  int FKeptEnding = 0;
};

class TFrShortFrameBase : public QFrame, public ISFShortFrame {
  Q_OBJECT

 public:
  TFrShortFrameBase(QWidget* AParent, const char* ASelected, const char* AUnselected);
  void SetSelected(bool ASelected) override;
  QString SkinSection() const;
  QObject* Form() const { return FForm; }
  QWidget* PanelClient = nullptr;

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
  // A click on the panel or on a label (null: the panel).
  virtual void Clicked(QObject* ALabel) = 0;
  void Watch(QWidget* AWidget) { AWidget->installEventFilter(this); }
  static void BringForward(QWidget* AWidget);

  QPointer<QObject> FForm;

 private:
  const char* FSelectedSection;
  const char* FUnselectedSection;
};

class TFrNavigatorInline : public TFrShortFrameBase {
  Q_OBJECT

 public:
  explicit TFrNavigatorInline(QWidget* AParent);
  void OnNavigatorWindowUpdated(QObject* AForm);
  TSFTileLabel* LabelLeftFolder = nullptr;
  TSFTileLabel* LabelRightFolder = nullptr;

 protected:
  void Clicked(QObject* ALabel) override;
};

class TFrWizardInline : public TFrShortFrameBase {
  Q_OBJECT

 public:
  explicit TFrWizardInline(QWidget* AParent);
  void OnWizardWindowUpdated(QObject* AForm);
  TSFTileLabel* LabelWizard = nullptr;

 protected:
  void Clicked(QObject* ALabel) override;
};

class TFrProgressInline : public TFrShortFrameBase {
  Q_OBJECT

 public:
  explicit TFrProgressInline(QWidget* AParent);
  void OnCopyWindowUpdated(QObject* AForm, const QObjectList& AChildForms, TThreadSafeSFCopyInfo* ACopyInfo,
                           const QString& ATotalText, int ATotalPercent, const QString& ACurrentText,
                           int ACurrentPercent);
  TSFTileLabel* LabelGlobalCopy = nullptr;
  TSFTileLabel* LabelCurrent = nullptr;
  QLabel* ImageProgressTotal = nullptr;
  QLabel* ImageProgressCurrent = nullptr;
  const QImage& TotalBar() const { return FTotal; }
  const QImage& CurrentBar() const { return FCurrent; }

 protected:
  void Clicked(QObject* ALabel) override;

 private:
  QList<QPointer<QObject>> FChildForms;
  QImage FTotal;
  QImage FCurrent;
};

// The main window's list of tiles, keyed by window; it owns the tiles.
class TSFShortFrames : public QObject {
  Q_OBJECT

 public:
  // ATopPanel: where the tiles live; AActiveForm: the active window (for the selection).
  TSFShortFrames(QWidget* ATopPanel, std::function<QObject*()> AActiveForm);
  ~TSFShortFrames() override;

  TFrNavigatorInline* EnsureInNavigatorFrameList(QObject* AForm);
  TFrWizardInline* EnsureInWizardFrameList(QObject* AForm);
  TFrProgressInline* EnsureInCopyFrameList(QObject* AForm);
  void RemoveFromShortFrameList(QObject* AForm);
  void UpdateShortFrames();
  int Count() const { return int(FShortFrameList.size()); }
  QWidget* Tile(QObject* AForm) const;

  // The update notices of the window registry.
  void OnNavigatorWindowUpdated(QObject* AForm);
  void OnWizardWindowUpdated(QObject* AForm);
  void OnCopyWindowUpdated(QObject* AForm, const QObjectList& AChildForms, TThreadSafeSFCopyInfo* ACopyInfo,
                           const QString& ATotalText, int ATotalPercent, const QString& ACurrentText,
                           int ACurrentPercent);

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  template <class T>
  T* Ensure(QObject* AForm, const char* ATrace, const char* ANamePrefix);

  QWidget* TopPanel;
  std::function<QObject*()> FActiveForm;
  int FInitialTopPanelHeight;
  std::map<QObject*, QWidget*> FShortFrameList;
};
