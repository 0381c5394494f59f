// What a test on a real (virtual) X display reads of a top-level window: its
// title and whether it is shown. No window manager runs there, so the game's
// windows are the root's children.
#pragma once
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>

namespace kivtest {

// The window's title: _NET_WM_NAME in UTF-8, else WM_NAME; "" when it has none.
inline std::string XWindowName(Display* d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False), net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::string name;
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success && data) {
    name.assign(reinterpret_cast<char*>(data), n);
    XFree(data);
    return name;
  }
  char* fetched = nullptr;
  if (XFetchName(d, w, &fetched) && fetched) {
    name = fetched;
    XFree(fetched);
  }
  return name;
}

inline bool XWindowViewable(Display* d, Window w) {
  XWindowAttributes a;
  return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

}  // namespace kivtest
