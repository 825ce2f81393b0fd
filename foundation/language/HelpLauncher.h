#pragma once
// Help pages: the HTML help lives in a folder of pages; a topic is a page name in
// it. Pages are opened through a launcher port (the desktop's browser in the
// program, a recording fake in tests). Main thread only.

#include "foundation/rtl/Interface.h"

#include <QString>

#include <memory>

class IHelpLauncher : public virtual IInterface {
 public:
  // Opens a help page: a local file path, optionally followed by "#fragment".
  virtual void OpenHelpPage(const QString& address) = 0;
};
using IHelpLauncherPtr = std::shared_ptr<IHelpLauncher>;

class THTMLHelp {
 public:
  explicit THTMLHelp(IHelpLauncherPtr launcher);

  // The help folder.
  const QString& HelpFile() const { return FHelpFile; }
  void SetHelpFile(const QString& value) { FHelpFile = value; }
  // Appended to topics that do not already end with it (ignoring case).
  const QString& HTMLSuffix() const { return FHTMLSuffix; }
  void SetHTMLSuffix(const QString& value) { FHTMLSuffix = value; }

  // The page address of a topic: help folder + "/" + topic (+ suffix).
  QString TopicAddress(const QString& topic) const;
  // Opens the topic; the parent window is not needed by the launcher.
  void ShowTopic(quintptr parentWindow, const QString& topic);

 private:
  QString FHelpFile;
  QString FHTMLSuffix;
  IHelpLauncherPtr FLauncher;
};

// The help object message boxes and help commands use; set by the main window.
std::shared_ptr<THTMLHelp> HTMLHelpObject();
void SetHTMLHelpObject(std::shared_ptr<THTMLHelp> help);
