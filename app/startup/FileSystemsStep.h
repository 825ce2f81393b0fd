#pragma once
// The start-up steps of the virtual file systems' manager. The manager is not part of
// the program yet; these are the places where it is made, personalised with the user's
// settings and disposed of, in the order the program needs.

// Before the main window is made.
void SFCreateFileSystemManager();
// Part of loading the settings, after the skin entries.
void SFPersonalizeFileSystems();
// The last step of the main window's end.
void SFDisposeFileSystems();
