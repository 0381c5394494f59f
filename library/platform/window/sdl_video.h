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
