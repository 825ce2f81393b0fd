#pragma once
// A child window that opens partly outside its main window's client area: the main
// window moves to the screen's edge and grows by what is missing, within the screen.

class QMdiSubWindow;

void SFGrowMainWindowToHold(QMdiSubWindow* AChild);
