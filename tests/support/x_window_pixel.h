// Pixels of an X window as the X server holds it, for tests that look at
// what a player sees on a real (virtual) display.
#pragma once
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <vector>

namespace kivtest {

// The pixel at (x, y) of the window as 0xRRGGBB; -1 when it cannot be read.
inline long XWindowPixel(Display* d, Window w, int x, int y) {
  XSync(d, False);
  XImage* img = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!img) return -1;
  const long v = static_cast<long>(XGetPixel(img, 0, 0) & 0xFFFFFF);
  XDestroyImage(img);
  return v;
}

// The whole window as 0xFFRRGGBB pixels, row by row; empty (and the sizes
// untouched) when it cannot be read.
inline std::vector<uint32_t> XWindowShot(Display* d, Window w, int* width, int* height) {
  XSync(d, False);
  XWindowAttributes a;
  std::vector<uint32_t> px;
  if (!XGetWindowAttributes(d, w, &a)) return px;
  XImage* img = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return px;
  *width = a.width;
  *height = a.height;
  px.resize(static_cast<size_t>(a.width) * a.height);
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      px[static_cast<size_t>(y) * a.width + x] = 0xFF000000u | (XGetPixel(img, x, y) & 0xFFFFFF);
  XDestroyImage(img);
  return px;
}

}  // namespace kivtest
