#pragma once
// What a navigator window needs of the window it lives in: the late-command queue, the
// list of what keeps the program alive, the settings and the size of the work area.
// The main window is the host; tests use their own.

#include "foundation/options/CommonOptions.h"

#include <QString>

#include <vector>

class QMdiArea;
class QMdiSubWindow;
class QObject;
class QWidget;

class ISFNavigatorHost {
 public:
  virtual ~ISFNavigatorHost() = default;
  // Appends a command text to the late commands and announces it; the host runs it
  // from its own event loop later.
  virtual void AddLateCommand(const QString& ACommand) = 0;
  // An open navigator keeps the program running.
  virtual void AddCopyAction(const void* AObject) = 0;
  virtual void RemoveCopyAction(const void* AObject) = 0;
  virtual void SaveSettings() = 0;
  virtual ICommonOptionsPtr NavigatorOptions() = 0;
  virtual int NavigatorClientWidth() const = 0;
  virtual int GetClientAreaVisibleHeight() const = 0;
  // True while the form is the host's active child window.
  virtual bool IsActiveNavigator(const QWidget* AForm) const = 0;
  // Every window the host lists (navigators among them).
  virtual std::vector<QObject*> WindowList() const = 0;
  // The work area navigators become children of; null for windows of their own.
  virtual QMdiArea* NavigatorArea() = 0;
  // A navigator has built its panes (the host answers later, as to a posted message:
  // the panes show once the navigator's build has returned).
  virtual void NavigatorInitialized(QMdiSubWindow* AForm) = 0;
};
