#pragma once
// Makes the navigator's windows reachable: the command openers of the navigator, the
// delete dialog, the behaviour dialog and the first-steps guide, and the delete dialog
// of the copy-result details window. Main thread, once at start.

void SFRegisterNavigatorWindows();
