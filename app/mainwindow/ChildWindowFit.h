#pragma once
// A child window that opens partly outside its main window's client area: the main
// window moves to the screen's edge and grows by what is missing, within the screen.
// A maximised child is held at the size at which all its content shows; on a screen
// too small for that, the child's own overflow menus and scrolling take over.

class QMdiSubWindow;

void SFGrowMainWindowToHold(QMdiSubWindow* AChild);
