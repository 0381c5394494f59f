#include "platform/window/sdl_video.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/core/clock.h"
#include "platform/window/display_connection.h"

namespace plat {

namespace {
std::mutex g_mutex;
int g_users = 0;
std::string g_class;  // under g_mutex
int g_refused = 0;    // under g_mutex: starts the test hook turns away
bool g_start_hold = false;  // under g_mutex: one of g_users is the start's hold

// SDL 2 takes the window class from these when video starts (X11 reads the
// first, Wayland both); nothing else sets them.
void ExportClass() {
  if (g_class.empty()) return;
  for (const char* name : {"SDL_VIDEO_X11_WMCLASS", "SDL_VIDEO_WAYLAND_WMCLASS"}) {
    const char* now = std::getenv(name);
    if (!now || g_class != now) ::setenv(name, g_class.c_str(), 1);
  }
}

// The desktop display the environment names ("" none).
std::string NamedDesktop() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* v = std::getenv(name); v && *v) return v;
  return {};
}

// One start of video; the test hook turns it away as a display refusing the
// connection does: SDL then comes up on its driver that shows nothing.
bool StartOnce() {
  const bool refused = g_refused > 0;
  if (refused) {
    --g_refused;
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
  }
  const bool ok = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  if (refused) SDL_ResetHint(SDL_HINT_VIDEODRIVER);
  return ok;
}

// Where the environment names a desktop and nobody asked SDL for a driver,
// video must come up on that desktop. A display that refuses a connection
// for a moment (a bare X server regenerates whenever its last client leaves,
// as this program does each time it stops video) makes SDL fall through to a
// driver that shows nothing, without an error: a window made there is never
// seen by anyone. Such a start is undone and tried again for about a second;
// failing that, video does not start and the error names the display.
bool Start() {
  const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
  const std::string desktop = NamedDesktop();
  if ((asked && *asked) || desktop.empty()) return StartOnce();
  uint32_t pause_ms = 10;
  std::string driver;
  for (uint32_t waited = 0;; waited += pause_ms, pause_ms = pause_ms * 2 > 200 ? 200 : pause_ms * 2) {
    if (StartOnce()) {
      const char* d = SDL_GetCurrentVideoDriver();
      if (SdlDesktopDriver(d)) return true;
      driver = d ? d : "";
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    if (waited >= 1000) break;
    Sleep(pause_ms);
  }
  SDL_SetError("the display \"%s\" does not accept a connection (video driver: %s)", desktop.c_str(),
               driver.empty() ? "none" : driver.c_str());
  return false;
}
}  // namespace

bool SdlDesktopDriver(const char* name) {
  return name && (std::strcmp(name, "x11") == 0 || std::strcmp(name, "wayland") == 0);
}

void SdlVideoSetClass(const std::string& utf8) {
  std::lock_guard lock(g_mutex);
  g_class = utf8;
}

void SdlVideoRefuseStarts(int count) {
  std::lock_guard lock(g_mutex);
  g_refused = count;
}

bool SdlVideoAcquire() {
  std::lock_guard lock(g_mutex);
  if (g_users == 0) {
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // A window surface is the window system's own image (XShm on X11), not
    // a texture of a hidden GL renderer: the CPU frames must not pay for a
    // rasterizer underneath (llvmpipe where there is no GPU).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    ExportClass();
    if (!Start()) return false;
  }
  ++g_users;
  return true;
}

namespace {
void ReleaseLocked() {
  // After the display was lost, closing SDL's connections would meet the
  // loss again on one nobody watches: the subsystem stays as it is.
  if (g_users > 0 && --g_users == 0 && !DisplayLost()) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
}  // namespace

void SdlVideoRelease() {
  std::lock_guard lock(g_mutex);
  ReleaseLocked();
}

void SdlVideoKeepForStart() {
  std::lock_guard lock(g_mutex);
  if (g_start_hold)
    ReleaseLocked();
  else
    g_start_hold = g_users > 0;
}

void SdlVideoEndStartHold() {
  std::lock_guard lock(g_mutex);
  if (!g_start_hold) return;
  g_start_hold = false;
  ReleaseLocked();
}

}  // namespace plat
