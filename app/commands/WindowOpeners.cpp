/*
 * Holds the process's single set of window openers, created on first call, and raises the
 * missing-window error.
 */
#include "app/commands/WindowOpeners.h"

TSFWindowOpeners& SFWindowOpeners() {
  static TSFWindowOpeners openers;
  return openers;
}

void SFRaiseWindowNotAvailable(const QString& AWhat) {
  throw ESFWindowNotAvailable(AWhat + QStringLiteral(" is not available in this version of Steadfile."));
}
