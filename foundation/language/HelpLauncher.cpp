/*
 * Builds the address of a help page from folder, topic and suffix, hands it to the launcher, and
 * holds the one shared help object, which is null until SetHTMLHelpObject is called.
 */
#include "foundation/language/HelpLauncher.h"

#include "foundation/rtl/Trace.h"

#include <utility>

namespace {
std::shared_ptr<THTMLHelp>& HelpSlot() {
  static std::shared_ptr<THTMLHelp> help;
  return help;
}
}  // namespace

THTMLHelp::THTMLHelp(IHelpLauncherPtr launcher) : FLauncher(std::move(launcher)) {}

QString THTMLHelp::TopicAddress(const QString& topic) const {
  QString address = FHelpFile;
  // Folder "help", topic "index" and suffix ".html" give "help/index.html", with or without a
  // slash after the folder.
  if (!address.endsWith(QLatin1Char('/'))) address += QLatin1Char('/');
  address += topic;
  if (!FHTMLSuffix.isEmpty() && !topic.endsWith(FHTMLSuffix, Qt::CaseInsensitive)) address += FHTMLSuffix;
  return address;
}

void THTMLHelp::ShowTopic(quintptr /*parentWindow*/, const QString& topic) {
  const QString address = TopicAddress(topic);
  TraceLine(QStringLiteral("THTMLHelp.ShowTopic ") + address);
  if (FLauncher) FLauncher->OpenHelpPage(address);
}

std::shared_ptr<THTMLHelp> HTMLHelpObject() {
  return HelpSlot();
}

void SetHTMLHelpObject(std::shared_ptr<THTMLHelp> help) {
  HelpSlot() = std::move(help);
}
