/*
 * Keeps a per-thread last-error word, maps errno values onto such words, and routes diagnostic
 * lines to a test's sink or to stderr. The sink is replaced and called under one mutex, so a sink
 * must not call SetDebugOutputSink or DebugOutput itself.
 */
#include "platform/core/error.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/core/text_encoding.h"

namespace plat {

namespace {
thread_local uint32_t t_last_error = 0;
std::mutex g_sink_mutex;
std::function<void(std::string_view)> g_sink;
}  // namespace

void SetLastError(uint32_t code) { t_last_error = code; }
uint32_t GetLastError() { return t_last_error; }

uint32_t ErrorFromErrno(int err) {
  static constexpr struct {
    int err;
    uint32_t code;
  } kTable[] = {
      {0, 0},
      {ENOENT, kErrorFileNotFound},
      {ENOTDIR, kErrorPathNotFound},
      {EACCES, kErrorAccessDenied},
      {EPERM, kErrorAccessDenied},
      {EISDIR, kErrorAccessDenied},  // a folder opened as a file
      {EBADF, 6},                    // the handle is invalid
      {ENOMEM, 8},
      {EMFILE, 4},  // too many open files
      {ENFILE, 4},
      {EROFS, 19},  // write protected
      {ETXTBSY, 32},  // in use by another process
      {EBUSY, 32},
      {EEXIST, 80},
      {EINVAL, 87},
      {ENOSPC, 112},
      {EDQUOT, 112},
      {ENAMETOOLONG, 206},
      {ELOOP, 1921},  // the name cannot be resolved
  };
  // The first matching entry wins; errno 0 gives 0.
  for (const auto& e : kTable)
    if (e.err == err) return e.code;
  // An unlisted errno value of 5 gives 0x20000005.
  return kErrorFromErrno | static_cast<uint32_t>(err);
}

void SetLastErrorFromErrno(int err) { SetLastError(ErrorFromErrno(err)); }

void SetDebugOutputSink(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(g_sink_mutex);
  g_sink = std::move(sink);
}

bool DebugOutputToStderr() {
  {
    std::lock_guard lock(g_sink_mutex);
    // An installed sink takes precedence over stderr.
    if (g_sink) return false;
  }
  // Read once per process: any non-empty value not starting with '0' turns it on, and later
  // changes are ignored.
  static const bool to_stderr = [] {
    const char* v = std::getenv("KIV_DEBUG_OUTPUT");
    return v && *v && *v != '0';
  }();
  return to_stderr;
}

void DebugOutput(std::string_view cp932) {
  {
    std::lock_guard lock(g_sink_mutex);
    if (g_sink) {
      g_sink(cp932);
      return;
    }
  }
  if (DebugOutputToStderr()) {
    std::string utf8 = Cp932ToUtf8(cp932);
    // Adds a newline only when the text does not already end with one.
    std::fprintf(stderr, "%s%s", utf8.c_str(),
                 (!utf8.empty() && utf8.back() == '\n') ? "" : "\n");
  }
}

}  // namespace plat
