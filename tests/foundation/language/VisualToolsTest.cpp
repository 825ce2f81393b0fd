#include "foundation/language/VisualTools.h"

#include <gtest/gtest.h>

TEST(VisualTools, GradientBandRowIsTwoThirdsDown) {
  EXPECT_EQ(GradientBandRow(10, 40), 30);
  EXPECT_EQ(GradientBandRow(0, 2), 0);
  EXPECT_EQ(GradientBandRow(5, 13), 9);
}

TEST(VisualTools, GradientShadeParts) {
  struct {
    int Part, Distance, Band, Fade, Expected;
  } cases[] = {
      {200, 0, 30, 3, 200},   // the band row keeps the full colour
      {200, 20, 30, 3, 156},  // 200 - 44.4
      {135, 20, 30, 3, 105},  // 135 - 30
      {0, 20, 30, 3, 0},      // a part that is 0 stays 0
      {9, 1, 2, 1, 5},        // 9 - 4.5: halves go to even (4)
      {11, 1, 2, 1, 5},       // 11 - 5.5: halves go to even (6)
      {200, 1, 0, 3, 200},    // band row 0: full colour, no division by zero
      {200, 5, 30, 0, 200},   // no fade: full colour
      {200, 5, -10, 1, 255},  // a negative band row cannot overflow the part
  };
  for (const auto& c : cases)
    EXPECT_EQ(GradientShadePart(c.Part, c.Distance, c.Band, c.Fade), c.Expected)
        << c.Part << " " << c.Distance << " " << c.Band << " " << c.Fade;
}

TEST(VisualTools, FormPlacementRules) {
  const QRect work(0, 0, 1280, 1000);
  struct {
    const char* Name;
    QRect Bounds;
    int CurrentState;
    int Stored;
    QRect Expected;
    bool System;
  } cases[] = {
      {"inside stays", QRect(100, 50, 600, 400), 0, 0, QRect(100, 50, 600, 400), false},
      {"work-area size, normal: system places", QRect(30, 40, 1280, 1000), 0, 0, QRect(0, 0, 1280, 1000),
       true},
      {"work-area size, not normal", QRect(0, 0, 1280, 1000), 2, 2, QRect(0, 0, 1280, 1000), false},
      {"right edge beyond", QRect(1000, 50, 600, 400), 0, 0, QRect(0, 50, 1280, 400), false},
      {"bottom edge beyond", QRect(100, 900, 600, 400), 0, 1, QRect(100, 0, 600, 1000), false},
  };
  for (const auto& c : cases) {
    const TFormPlacement p = ResolveFormPlacement(c.Bounds, c.CurrentState, work, c.Stored);
    EXPECT_EQ(p.Bounds, c.Expected) << c.Name;
    EXPECT_EQ(p.SystemPlacement, c.System) << c.Name;
    EXPECT_EQ(p.WindowState, c.Stored) << c.Name;
  }
}
