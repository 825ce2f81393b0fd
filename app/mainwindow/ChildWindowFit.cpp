#include "app/mainwindow/ChildWindowFit.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScreen>
#include <QWidget>

#include <algorithm>

void SFGrowMainWindowToHold(QMdiSubWindow* AChild) {
  QMdiArea* area = AChild ? AChild->mdiArea() : nullptr;
  if (!area || AChild->isMinimized()) return;
  QWidget* main = area->window();
  if (main->isMaximized() || main->isFullScreen()) return;
  const QSize view = area->viewport()->size();
  // A maximised child fills the area but cannot be smaller than its minimum.
  const QRect child = AChild->isMaximized()
                          ? QRect(QPoint(0, 0), AChild->minimumSizeHint().expandedTo(AChild->minimumSize()))
                          : AChild->geometry();
  const int missingWidth = child.right() + 1 - view.width();
  const int missingHeight = child.bottom() + 1 - view.height();
  if (missingWidth <= 0 && missingHeight <= 0) return;
  const QScreen* screen = main->screen();
  if (!screen) return;
  const QRect available = screen->availableGeometry();
  // The window's frame counts against the screen too.
  const QSize frame = (main->frameGeometry().size() - main->size()).expandedTo(QSize(0, 0));
  QPoint topLeft = main->pos();
  QSize size = main->size();
  if (missingHeight > 0) {
    topLeft.setY(available.top());
    size.setHeight(std::min(size.height() + missingHeight, available.height() - frame.height()));
  }
  if (missingWidth > 0) {
    topLeft.setX(available.left());
    size.setWidth(std::min(size.width() + missingWidth, available.width() - frame.width()));
  }
  main->move(topLeft);
  main->resize(size.expandedTo(main->size()));
}
