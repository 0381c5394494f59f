// Opening a file or address with the desktop's own program, as a player's
// double click would: the desktop's default handler for its type (GIO, as
// the file manager asks it). No shell is involved: the path or address is
// handed over whole. The game's app_exec and the tool's save-folder button
// both open through here. Without a desktop (the headless backends) the
// request is only printed ("[open] ..."), and tests may install a handler
// that records it.
#pragma once
#include <string>

namespace plat {

// Hands a native file path ("/...", the file system's bytes) or an address
// ("https://...", "mailto:...", UTF-8) to its default handler and returns
// once it has been started; false, with the desktop's reason in *why when
// given, when nothing could open it (no such file, no program for its type).
bool ShellOpen(const std::string& target, std::string* why = nullptr);

using ShellOpenHandler = bool (*)(const std::string& target);
// Null restores the real opener.
void SetShellOpenHandler(ShellOpenHandler handler);

}  // namespace plat
