// Reference-counted SDL video start-up shared by the SDL backends.
#pragma once

#include <string>

namespace plat {
bool SdlVideoAcquire();  // SDL_InitSubSystem(VIDEO) on first use
void SdlVideoRelease();  // SDL_QuitSubSystem when the last user leaves
// The window class (UTF-8) that SDL gives its windows from the next start
// of video on: SDL reads it from the environment when video starts.
void SdlVideoSetClass(const std::string& utf8);
}  // namespace plat
