#pragma once
// What a drop onto a browse pane means, without widgets: the dropped local paths and
// the gesture the keys and buttons make. No modifier copies, Shift (or Alt) moves,
// Ctrl shows the place of the dropped item, Ctrl+Shift, a link drag or a right-button
// drag asks in a menu.

#include <QStringList>
#include <Qt>

class QMimeData;

enum TDropAction { daNone, daCopy, daMove, daNavigate };

enum class TSFDropGesture { Copy, Move, Navigate, Menu };

TSFDropGesture SFDropGesture(Qt::KeyboardModifiers AModifiers, Qt::MouseButtons AButtons,
                             Qt::DropAction AProposed);

// The items of a drag: its local files and folders that exist, in the drag's order.
struct TSFDropItems {
  QStringList Paths;
  // Exactly one item and it is a folder.
  bool OneFolder = false;
};
TSFDropItems SFDropItems(const QMimeData* AData);
