// Reference-counted SDL video start-up shared by the SDL backends.
#pragma once

#include <string>

namespace plat {
// SDL_InitSubSystem(VIDEO) on first use. Where DISPLAY or WAYLAND_DISPLAY
// names a desktop (and SDL_VIDEODRIVER names no driver), video comes up on
// that desktop or not at all: a display that refuses the connection for a
// moment is tried again for about a second.
bool SdlVideoAcquire();
void SdlVideoRelease();  // SDL_QuitSubSystem when the last user leaves
// Turns one acquisition of the caller's into a hold that lasts until the
// first window is made (SdlVideoEndStartHold): the queries a program's start
// makes before its window (the display, the monitors, the centre) then
// share one start of video instead of starting and stopping it each time,
// which costs the X connections and the input method's set-up every time.
// A second hold while one lasts is released at once.
void SdlVideoKeepForStart();
// Ends that hold (the window has taken its own acquisition); nothing
// without one.
void SdlVideoEndStartHold();
// The window class (UTF-8) that SDL gives its windows from the next start
// of video on: SDL reads it from the environment when video starts.
void SdlVideoSetClass(const std::string& utf8);
// A video driver that shows windows on a desktop (X11, Wayland).
bool SdlDesktopDriver(const char* name);
// Tests: the next `count` starts of video are turned away as a display that
// refuses the connection turns them away (SDL falls through to its driver
// that shows nothing); 0 ends it.
void SdlVideoRefuseStarts(int count);
}  // namespace plat
