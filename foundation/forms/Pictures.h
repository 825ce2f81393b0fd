#pragma once
// Pictures of buttons, actions and windows: the desktop's icon theme where it has a
// fitting name, else the program's own SVG from its pictures folder, so no button is
// left blank on a desktop without a theme.

#include <QIcon>
#include <QString>

// The folder of the program's own pictures (<data folder>/icons), set at start-up.
void SFSetPictureFolder(const QString& AFolder);
QString SFPictureFolder();

// The theme's AThemeName when the theme has it (an empty name skips the theme), else
// <pictures folder>/<AOwnName>.svg; a null icon when neither exists.
QIcon SFPicture(const QString& AOwnName, const QString& AThemeName = QString());
