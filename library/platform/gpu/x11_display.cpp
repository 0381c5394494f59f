#include "platform/gpu/x11_display.h"

#include <X11/Xlib.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/window/display_connection.h"

namespace plat::gpu::x11 {

void* OpenDisplay(const std::string& name) {
  Display* d = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  WatchDisplayConnection(d);  // the display going away ends the program in order
  return d;
}

void CloseDisplay(void* display) {
  // A lost display is left as it is: closing it only meets the loss again.
  if (!display || DisplayLost()) return;
  XCloseDisplay(static_cast<Display*>(display));
}

bool ConnectionLost(void* display) {
  if (DisplayLost()) return true;
  if (!display) return false;
  // A look at the socket without taking anything from it: the end of the
  // stream is the server gone; nothing to read is a live connection.
  char byte;
  const ssize_t n = ::recv(ConnectionNumber(static_cast<Display*>(display)), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

unsigned long WindowVisual(void* display, unsigned long window) {
  if (!display || !window) return 0;
  // The window is the window backend's, made before the device and gone
  // only after it.
  XWindowAttributes a{};
  const Status ok = XGetWindowAttributes(static_cast<Display*>(display), static_cast<Window>(window), &a);
  return ok && a.visual ? XVisualIDFromVisual(a.visual) : 0;
}

}  // namespace plat::gpu::x11
