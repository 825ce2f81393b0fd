#include "app/mainwindow/ChildWindowFit.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLayout>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace {

// Layouts settle in the event loop one level at a time: a window just shown or just
// filled would tell the sizes it had before, through the cached hints of every layout
// above what changed. The child's hints are dropped and the main window laid out now.
void SettleLayouts(QWidget* AMain, QMdiSubWindow* AChild) {
  AChild->updateGeometry();
  for (QWidget* widget : AChild->findChildren<QWidget*>())
    if (!widget->isHidden()) widget->updateGeometry();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  if (AMain->layout()) AMain->layout()->activate();
}

// The room the child needs in the area, from the area's top-left corner. A maximised
// child fills the area: it wants the size at which all of its content shows, and cannot
// be smaller than its minimum. A normal child keeps its place and size, at least its minimum.
QRect RoomFor(const QMdiSubWindow* AChild) {
  const QSize least = AChild->minimumSizeHint().expandedTo(AChild->minimumSize());
  if (AChild->isMaximized())
    return QRect(QPoint(0, 0), AChild->sizeHint().expandedTo(least).boundedTo(AChild->maximumSize()));
  return QRect(AChild->pos(), AChild->size().expandedTo(least));
}

}  // namespace

void SFGrowMainWindowToHold(QMdiSubWindow* AChild) {
  QMdiArea* area = AChild ? AChild->mdiArea() : nullptr;
  if (!area || AChild->isMinimized()) return;
  QWidget* main = area->window();
  if (main->isMaximized() || main->isFullScreen()) return;
  SettleLayouts(main, AChild);
  const QSize view = area->viewport()->size();
  const QRect room = RoomFor(AChild);
  const int missingWidth = room.right() + 1 - view.width();
  const int missingHeight = room.bottom() + 1 - view.height();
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
    size.setHeight(std::max(size.height(),
                            std::min(size.height() + missingHeight, available.height() - frame.height())));
  }
  if (missingWidth > 0) {
    topLeft.setX(available.left());
    size.setWidth(
        std::max(size.width(), std::min(size.width() + missingWidth, available.width() - frame.width())));
  }
  // On a screen too small for the child, the child gives way to the room the area gets:
  // its tool bars move buttons into their overflow menus, its pages and lists scroll,
  // where a minimum or a size larger than the area would cut its right or lower part.
  const QSize viewAfter = view + (size - main->size());
  if (room.right() + 1 > viewAfter.width() || room.bottom() + 1 > viewAfter.height()) {
    AChild->setMinimumSize(AChild->minimumSize().boundedTo(viewAfter));
    if (AChild->isMaximized()) {
      AChild->resize(AChild->size().boundedTo(viewAfter));
    } else {
      const QSize fitted = room.size().boundedTo(viewAfter);
      AChild->setGeometry(QRect(QPoint(std::min(room.left(), viewAfter.width() - fitted.width()),
                                       std::min(room.top(), viewAfter.height() - fitted.height())),
                                fitted));
    }
  }
  main->move(topLeft);
  main->resize(size);
}
