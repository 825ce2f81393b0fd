#pragma once
// The system's own message box: a translated dialog with an icon, a text that sizes
// the dialog, any set of the standard buttons and an optional Help button that opens
// a help page without closing the box. Object names match the language files
// ("fmMessageDlg", "PanelMessage", "sbYes", ...). Main thread only.

#include "foundation/language/HelpLauncher.h"
#include "foundation/language/MessageDlgTypes.h"

#include <QDialog>
#include <QString>

class QLabel;
class QToolButton;
class QWidget;

class TfmMessageDlg : public QDialog {
  Q_OBJECT

 public:
  explicit TfmMessageDlg(QWidget* parent = nullptr);

  // Lays out icon, caption, text and buttons; the help page is not used here.
  void Prepare(QWidget* parentWindow, TMsgDlgType dlgType, TMsgDlgButtons buttons, const QString& text,
               const QString& caption, const QString& helpPage);

  QWidget* PanelMessage() const { return FPanelMessage; }
  QWidget* PanelImages() const { return FPanelImages; }
  QWidget* PanelRight() const { return FPanelRight; }
  QWidget* PanelBottom() const { return FPanelBottom; }
  QWidget* PanelButtons() const { return FPanelButtons; }
  QLabel* LabelCaption() const { return FLabelCaption; }
  QLabel* Image(TMsgDlgType dlgType) const;
  QToolButton* Button(TMsgDlgBtn button) const;
  int InitialPanelButtonsWidth() const { return FInitialPanelButtonsWidth; }

  // Closing the window gives mrCancel.
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct TButtonDef {
    TMsgDlgBtn Button;
    QToolButton* Widget;
  };
  void HelpClick();

  QWidget* FPanelMessage = nullptr;
  QWidget* FPanelImages = nullptr;
  QWidget* FPanelCenter = nullptr;
  QWidget* FPanelRight = nullptr;
  QWidget* FPanelBottom = nullptr;
  QWidget* FPanelButtons = nullptr;
  QLabel* FImageInfo = nullptr;
  QLabel* FImageExclamation = nullptr;
  QLabel* FImageQuestion = nullptr;
  QLabel* FLabelCaption = nullptr;
  std::vector<TButtonDef> FButtons;
  // The button row's width with every button, taken after translation.
  int FInitialPanelButtonsWidth = 0;
};

// Shows the message box modally over the parent (else the active window) and returns
// the modal result of the pressed button. No buttons give one OK button captioned
// "Close"; a help page adds Help. Under an unattended mark (TUnattendedScope) no box
// opens: the text is traced and the result is mrCancel, as for a box closed unanswered.
TModalResult ShowMessageDlg(QWidget* parent, TMsgDlgType dlgType, TMsgDlgButtons buttons, const QString& text,
                            const QString& caption, const QString& helpPage);
TModalResult ShowMessageDlgFM(QWidget* parent, TMsgDlgType dlgType, TMsgDlgButtons buttons,
                              const QString& text, const QString& caption, const QString& helpPage);

// Opens help pages with the desktop's handler for local HTML files.
class TDesktopHelpLauncher : public IHelpLauncher {
 public:
  void OpenHelpPage(const QString& address) override;
};
