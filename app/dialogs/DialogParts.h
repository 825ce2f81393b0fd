#pragma once
// Small pieces the program's dialogs share.

#include <QString>

class QDialog;
class QDialogButtonBox;
class QLabel;
class QWidget;

// An underlined link label with a hand cursor; its linkActivated signal is the click.
QLabel* SFLinkLabel(QWidget* AParent, const QString& AName, const QString& ACaption);
// "&OK" (accepts) and "&Cancel" (rejects), named bbOK and bbCancel for the language files.
QDialogButtonBox* SFOkCancelButtons(QDialog* ADialog);
