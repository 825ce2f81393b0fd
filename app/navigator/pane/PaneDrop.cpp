/*
 * Decides what a drop onto a pane means: SFDropGesture turns keys, buttons and the proposed action
 * into a gesture, and SFDropItems reduces the drag's data to existing local files and folders.
 */
#include "app/navigator/pane/PaneDrop.h"

#include "foundation/rtl/PathCodec.h"

#include <QMimeData>
#include <QUrl>

#include <sys/stat.h>

TSFDropGesture SFDropGesture(Qt::KeyboardModifiers AModifiers, Qt::MouseButtons AButtons,
                             Qt::DropAction AProposed) {
  const bool shift = AModifiers & Qt::ShiftModifier;
  const bool ctrl = AModifiers & Qt::ControlModifier;
  const bool alt = AModifiers & Qt::AltModifier;
  // Tested first, so Ctrl+Shift asks in the menu instead of moving; Ctrl+Alt falls to the next
  // line and moves.
  if ((AButtons & Qt::RightButton) || (shift && ctrl) || AProposed == Qt::LinkAction) return TSFDropGesture::Menu;
  if (shift || alt) return TSFDropGesture::Move;
  if (ctrl) return TSFDropGesture::Navigate;
  return TSFDropGesture::Copy;
}

TSFDropItems SFDropItems(const QMimeData* AData) {
  TSFDropItems items;
  if (!AData || !AData->hasUrls()) return items;
  int folders = 0;
  for (const QUrl& url : AData->urls()) {
    if (!url.isLocalFile()) continue;
    // The URL's bytes, not its text: names that are not UTF-8 stay as they are.
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (bytes.isEmpty() || bytes.contains('\0')) continue;
    struct stat st;
    // stat follows links: a link to a folder counts as a folder, and a broken link, a device or a
    // socket is left out.
    if (::stat(bytes.constData(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) continue;
    QString path = PathCodec::Decode(bytes);
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    items.Paths.append(path);
    if (S_ISDIR(st.st_mode)) ++folders;
  }
  items.OneFolder = items.Paths.size() == 1 && folders == 1;
  return items;
}
