#pragma once
// The first-steps guide: four local HTML pages in a language folder, shown one at a
// time, and the window that shows a picture a page links to. Pages come from the
// program's data folder ("FirstSteps/<language>/Step<n>.htm") and, for the languages
// the program ships, from its built-in copy.
//
// Links: "Steadfile://<picture path below the page folder>#<caption>" opens the
// picture, web links open in the desktop's browser, anything else stays in the guide.

#include "foundation/language/LangTools.h"

#include <QDialog>
#include <QTextBrowser>
#include <QUrl>

#include <functional>

class QLabel;
class QPushButton;

class TfmShowImage : public QDialog {
  Q_OBJECT

 public:
  explicit TfmShowImage(QWidget* AOwner);
  // Loads and shows the picture without waiting; raises when it cannot be read.
  void ShowImage(const QString& AFileName, const QString& ACaption);

  QLabel* Image;
};

// Hands link clicks on with the href as the page wrote it (a QUrl would lower-case
// the scheme's host part and split off the "#" part).
class TSFGuideBrowser : public QTextBrowser {
  Q_OBJECT

 public:
  explicit TSFGuideBrowser(QWidget* AParent);

 signals:
  void LinkFollowed(const QString& AHref);

 protected:
  void mouseReleaseEvent(QMouseEvent* AEvent) override;
  void keyPressEvent(QKeyEvent* AEvent) override;

 private:
  QString FPressedHref;
};

class TfmFirstSteps : public QDialog, public ILanguageTranslationAware {
  Q_OBJECT

 public:
  static constexpr int kStepCount = 4;

  explicit TfmFirstSteps(QWidget* AOwner);

  void SelectStep(int AStepNo);
  void LoadFile(const QString& APath);
  // What a click on a link does.
  void FollowLink(const QString& AHref);

  int CurrentStep() const { return FCurrentStep; }
  // The page file of the current step, whether it exists or not.
  QString FilePath() const { return FFilePath; }
  // The page file of a step in the current language, from the first folder that has it.
  static QString StepFilePath(int AStepNo);

  // Opens web links; the desktop's browser unless replaced.
  void SetOpenUrl(std::function<void(const QUrl&)> AOpenUrl) { FOpenUrl = std::move(AOpenUrl); }

  void BeforeTranslation() override {}
  void AfterTranslation() override { SelectStep(FCurrentStep); }

  QLabel* LabelCaption;
  TSFGuideBrowser* WebBrowser;
  QPushButton* sbHelp;
  QPushButton* sbLeft;
  QPushButton* sbRight;
  QPushButton* sbFinish;
  QPushButton* sbCancel;
  QPushButton* labSelectLanguage;

 private:
  void DocumentComplete();

  int FCurrentStep = 1;
  QString FFilePath;
  std::function<void(const QUrl&)> FOpenUrl;
};
