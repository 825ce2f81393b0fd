#pragma once
// Small controls the copy engine's windows share. Object names matter: the language
// files find controls by them.

#include <QByteArray>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

// A label that shows its text as it is: file names are never read as markup.
QLabel* SFNewLabel(QWidget* AParent, const QByteArray& AName, const QString& AText);
// A flat button drawn as a link.
QPushButton* SFNewLink(QWidget* AParent, const char* AName, const QString& AText, const QString& AHint = {});
