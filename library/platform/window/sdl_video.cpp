#include "platform/window/sdl_video.h"

#include <SDL.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/window/display_connection.h"

namespace plat {

namespace {
std::mutex g_mutex;
int g_users = 0;
std::string g_class;  // under g_mutex

// SDL 2 takes the window class from these when video starts (X11 reads the
// first, Wayland both); nothing else sets them.
void ExportClass() {
  if (g_class.empty()) return;
  for (const char* name : {"SDL_VIDEO_X11_WMCLASS", "SDL_VIDEO_WAYLAND_WMCLASS"}) {
    const char* now = std::getenv(name);
    if (!now || g_class != now) ::setenv(name, g_class.c_str(), 1);
  }
}
}  // namespace

void SdlVideoSetClass(const std::string& utf8) {
  std::lock_guard lock(g_mutex);
  g_class = utf8;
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
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  }
  ++g_users;
  return true;
}

void SdlVideoRelease() {
  std::lock_guard lock(g_mutex);
  // After the display was lost, closing SDL's connections would meet the
  // loss again on one nobody watches: the subsystem stays as it is.
  if (g_users > 0 && --g_users == 0 && !DisplayLost()) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace plat
