// SIGINT and SIGTERM for the commands that run a frame loop (run, script): the first one
// interrupts the script code that is running (a script that loops would otherwise keep the
// frame loop from ever seeing the request) and asks for the quit path; a second one ends
// the process at once. SIGUSR1 and SIGUSR2 ask for the pause and the resume notification.
//
// Thread: InstallQuitSignals on the frame loop (the handler hands a signal that reaches
// another thread on to it); the flags below are read anywhere.
#pragma once

#include <termios.h>

#include <atomic>

namespace eh::app {

void InstallQuitSignals();
// How many quit signals arrived, and the first one's number (0 before any).
int QuitSignalCount();
int FirstQuitSignal();

// 1 while the scripts should be told they are paused (SIGUSR1; the run's "p" key toggles it).
extern std::atomic<int> g_wantPaused;
// The terminal's mode before the run's key reader changed it, restored by a second quit
// signal before the process ends.
extern termios g_savedTerminal;
extern std::atomic<bool> g_terminalChanged;

}  // namespace eh::app
