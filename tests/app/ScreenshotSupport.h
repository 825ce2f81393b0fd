#pragma once
// Saves a widget's picture to <build folder>/screenshots/<name>.png for a person to look at.

#include <QCoreApplication>
#include <QDir>
#include <QWidget>

inline bool SFSaveScreenshot(QWidget* AWidget, const QString& AName) {
  QDir dir(QCoreApplication::applicationDirPath());
  while (!dir.exists(QStringLiteral("CMakeCache.txt")) && dir.cdUp()) {
  }
  dir.mkpath(QStringLiteral("screenshots"));
  return AWidget->grab().save(dir.filePath(QStringLiteral("screenshots/") + AName + QStringLiteral(".png")));
}
