#pragma once
// Small pieces the program's dialogs share.

#include <QGroupBox>
#include <QString>
#include <QStringList>

class QButtonGroup;
class QDialog;
class QDialogButtonBox;
class QLabel;
class QWidget;

// An underlined link label with a hand cursor; its linkActivated signal is the click.
QLabel* SFLinkLabel(QWidget* AParent, const QString& AName, const QString& ACaption);
// "&OK" (accepts) and "&Cancel" (rejects), named bbOK and bbCancel for the language files.
QDialogButtonBox* SFOkCancelButtons(QDialog* ADialog);

// A titled group of radio buttons, one per item, laid out in columns top to bottom.
class TSFRadioGroup : public QGroupBox {
 public:
  TSFRadioGroup(const QString& AName, const QString& ACaption, QWidget* AParent);
  void SetItems(const QStringList& AItems, int AColumns = 1);
  QStringList Items() const;
  // -1 when nothing is selected.
  int ItemIndex() const;
  // Selects without reporting a click.
  void SetItemIndex(int AIndex);
  // Its idClicked signal reports clicks by item index.
  QButtonGroup* Buttons() const { return FButtons; }

 private:
  QButtonGroup* FButtons;
};
