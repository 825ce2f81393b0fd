#pragma once
// The widget-free rules behind the visual tools: the shade of a gradient band's
// rows and where a form goes when its stored placement is restored.

#include <QRect>

// The row that gets the full colour: two thirds of the way down from Y1.
int GradientBandRow(int Y1, int Y2);
// One colour part (0..255) of the row at ADistance from the band row: the part
// minus part × distance ÷ band row ÷ fade, rounded half to even. A band row or fade
// of 0 gives the full part; the result is kept within 0..255.
int GradientShadePart(int APart, int ADistance, int ABandRow, int AFade);

// Window states as stored: 0 normal, 1 minimized, 2 maximized.
enum class TStoredWindowState { wsNormal = 0, wsMinimized = 1, wsMaximized = 2 };

struct TFormPlacement {
  QRect Bounds;                  // left, top, width, height to apply
  bool SystemPlacement = false;  // let the window system choose the position
  int WindowState = 0;
};

// Applies the restore rules to a form whose stored bounds are already loaded:
// - a normal form exactly as large as the reference rectangle's right and bottom
//   edges is placed by the system;
// - a right (bottom) edge beyond the reference puts the form at left (top) 0 with
//   the reference's right (bottom) edge as its width (height).
// AReference is the parent's client rectangle or the screen's work area.
TFormPlacement ResolveFormPlacement(const QRect& ABounds, int ACurrentState, const QRect& AReference,
                                    int AStoredState);
