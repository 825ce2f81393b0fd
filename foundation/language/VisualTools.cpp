#include "foundation/language/VisualTools.h"

#include <algorithm>
#include <cmath>

int GradientBandRow(int Y1, int Y2) {
  return Y1 + ((Y2 - Y1) / 3) * 2;
}

int GradientShadePart(int APart, int ADistance, int ABandRow, int AFade) {
  // A band row of 0 (a band starting at row 0, under three rows high) or no fade
  // would divide by zero: such rows keep the full colour.
  if (ABandRow == 0 || AFade == 0) return std::clamp(APart, 0, 255);
  const double shade = static_cast<double>(APart) * ADistance / ABandRow / AFade;
  const double rounded = std::nearbyint(shade);  // the default rounding mode: halves to even
  return static_cast<int>(std::clamp(APart - rounded, 0.0, 255.0));
}

TFormPlacement ResolveFormPlacement(const QRect& ABounds, int ACurrentState, const QRect& AReference,
                                    int AStoredState) {
  TFormPlacement result;
  result.Bounds = ABounds;
  result.WindowState = AStoredState;
  const int right = AReference.x() + AReference.width();
  const int bottom = AReference.y() + AReference.height();
  if (ACurrentState == static_cast<int>(TStoredWindowState::wsNormal) && ABounds.width() == right &&
      ABounds.height() == bottom)
    result.SystemPlacement = true;
  if (right < ABounds.x() + ABounds.width()) {
    result.Bounds.moveLeft(0);
    result.Bounds.setWidth(right);
  }
  if (bottom < ABounds.y() + ABounds.height()) {
    result.Bounds.moveTop(0);
    result.Bounds.setHeight(bottom);
  }
  return result;
}
