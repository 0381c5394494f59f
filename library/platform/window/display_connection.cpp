#include "platform/window/display_connection.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "platform/core/close_signal.h"

// Last: the display record as extension libraries see it (a connection's
// own exit handler), whose header defines min and max.
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#undef min
#undef max

namespace plat {

namespace {

std::atomic<bool> g_lost{false};
std::atomic<void (*)()> g_action{nullptr};

// The last word of a watched connection on a loss: return, and the Xlib
// call that met the loss returns too.
void KeepRunning(Display*, void*) {}

// Called by Xlib when a connection breaks, on the thread whose call met it.
// When this returns, Xlib calls the connection's exit handler, which ends
// the program unless it is ours.
int OnConnectionLost(Display* d) {
  if (!g_lost.exchange(true)) {
    const char* name = DisplayString(d);
    std::fprintf(stderr, "The connection to the display %s was lost: the program ends in order\n",
                 name ? name : "");
    std::fflush(stderr);
    if (auto action = g_action.load()) action();
    else RequestOrderlyEnd();
  }
  if (d->exit_handler == KeepRunning) return 0;
  // A library's own connection: returning would let Xlib end the program
  // under its running threads. This thread waits while the end goes on.
  for (;;) ::pause();
}

}  // namespace

void WatchDisplayConnection(void* xdisplay) {
  auto* d = static_cast<Display*>(xdisplay);
  if (!d) return;
  XSetIOErrorExitHandler(d, KeepRunning, nullptr);
  XSetIOErrorHandler(OnConnectionLost);
}

bool DisplayLost() { return g_lost.load(); }

void SetDisplayLostAction(void (*action)()) { g_action.store(action); }

void ExitAfterDisplayLost(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace plat
