/*
 * Accepts or refuses a whole name without altering it: "a/b" fails, while "..." and "a\b" pass.
 */
#include "remotefs/core/RemoteNames.h"

bool IsSafeRemoteName(const QString& name, bool refuseLineBreaks) {
  if (name.isEmpty() || name == u"." || name == u"..") return false;
  for (const QChar c : name) {
    if (c == u'/' || c == QChar(0)) return false;
    if (refuseLineBreaks && (c == u'\r' || c == u'\n')) return false;
  }
  return true;
}
