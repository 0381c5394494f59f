// Parts of the platform layer that bring large libraries with them (FFmpeg
// for movies and resampling, GTK for boxes and the desktop opener) live in
// libraries of their own beside libkivplatform.so, loaded the first time a
// program needs them. A start that shows neither a movie nor a box then
// never maps those libraries, and the dynamic loader does not relocate their
// hundred-odd dependencies before the first frame.
#pragma once
#include <string>

namespace plat {

// Loads `file` from the folder of libkivplatform.so (once per file; later
// calls give the first answer) and returns what its entry point
// `kiv_platform_part` gives: the part's table of functions. Null when the
// part cannot be loaded; *why then says why.
const void* LoadPlatformPart(const char* file, std::string* why = nullptr);

}  // namespace plat
