#pragma once
// Gives the application kernel its window-based parts: log windows and control
// settings. A windowed program calls this once before it prepares its kernel.

void InstallAppKernelGUIHooks();
