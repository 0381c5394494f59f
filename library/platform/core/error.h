// Thread-local last-error word and the debugger output line.
#pragma once
#include <cstdint>
#include <functional>
#include <string_view>

namespace plat {

void SetLastError(uint32_t code);
uint32_t GetLastError();

// The last-error words of failed file-system calls.
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorAccessDenied = 5;
// An errno value as the last-error word that says the same: ENOENT 2 (the
// file is not there), ENOTDIR 3 (its folder is not), EACCES 5, EEXIST 80,
// ... An errno with no such word is kErrorFromErrno | errno, which the
// error log shows with the system's own text.
constexpr uint32_t kErrorFromErrno = 0x20000000u;
uint32_t ErrorFromErrno(int err);
// Sets the thread's last-error word from an errno value.
void SetLastErrorFromErrno(int err);

// One line of internal diagnostics (Shift-JIS text). Goes to the sink a test
// installed, else to stderr when KIV_DEBUG_OUTPUT is set, else nowhere.
void DebugOutput(std::string_view cp932);
// Whether the debug output goes to stderr (KIV_DEBUG_OUTPUT set, no sink).
bool DebugOutputToStderr();
void SetDebugOutputSink(std::function<void(std::string_view)> sink);

}  // namespace plat
