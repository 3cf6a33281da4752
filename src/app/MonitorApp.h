#pragma once

// The tray application: single-instance rule, main window, message loop.
// Returns the program's exit code. The settings folder must be set before.
int runMonitorApp(int argc, char** argv);
