// A display that goes away under a running program (the X server ends: a
// logout, a remote desktop dropped, a killed server) is a request to end,
// never a crash. Xlib's own answer to a broken connection is exit(), which
// would run the program's exit-time destructors while its threads still run
// (a double free, an abort, nothing written). Instead each connection the
// program opens is watched: the first loss asks the program to end in order
// (by default as a termination signal does: every box takes its safe answer
// and the window gets the end request), the Xlib call that met the loss
// returns, and every later call on that connection fails at once.
//
// Connections that libraries open for themselves cannot be watched. The
// window backend therefore never lets SDL use its second, private
// connection (it waits for events itself), and after a loss the SDL video
// subsystem is left as it is rather than closed. A thread that still meets
// a loss on a connection nobody watches waits there until the end is done.
#pragma once

namespace plat {

// Watches an Xlib connection (a Display*), right after it is opened on the
// thread that uses it; it stays watched until it is closed. Installs the
// process's handler for lost connections too, so call it again after a
// toolkit that replaces that handler (GTK) has opened its own.
void WatchDisplayConnection(void* xdisplay);
// True once a display connection was lost.
bool DisplayLost();
// What the first loss does, on whichever thread met it (inside an Xlib
// call: post, never wait). Null restores the default, which ends the
// program as a termination signal does.
void SetDisplayLostAction(void (*action)());
// The last step of a program that ended in order after a loss: its files
// are written, but threads of the toolkits may still wait on the dead
// connections, and a connection's lock may still be held where the loss
// met it. The process ends here with `code`, its streams flushed, past the
// exit-time destructors that would run under those threads (or wait on
// those locks for ever).
[[noreturn]] void ExitAfterDisplayLost(int code);

}  // namespace plat
