// The desktop opener: GIO's default handler for a file's type or an
// address's scheme (g_app_info_launch_default_for_uri), which starts the
// program itself (never through a shell) and leaves no child to reap.
#include "platform/core/shell_open.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/core/backend.h"

namespace plat {
namespace {
std::atomic<ShellOpenHandler> g_handler{nullptr};

void Say(std::string* why, const std::string& text) {
  if (why) *why = text;
}
}  // namespace

void SetShellOpenHandler(ShellOpenHandler handler) { g_handler.store(handler); }

bool ShellOpen(const std::string& target, std::string* why) {
  if (ShellOpenHandler h = g_handler.load()) return h(target);
  const bool path = !target.empty() && target[0] == '/';
  if (MessageBoxBackendKind() == Backend::kHeadless || std::getenv("KIV_HEADLESS_OPEN")) {
    // No desktop to hand it to: said on stderr, as the opener would have
    // taken it (a file that is not there does not open).
    struct stat st;
    if (path && ::stat(target.c_str(), &st) != 0) {
      Say(why, std::strerror(errno));
      return false;
    }
    std::fprintf(stderr, "[open] %s\n", target.c_str());
    return true;
  }
  char* uri = nullptr;
  if (path) {
    GFile* file = g_file_new_for_path(target.c_str());
    uri = g_file_get_uri(file);
    g_object_unref(file);
  } else {
    uri = g_strdup(target.c_str());
  }
  GError* error = nullptr;
  const bool ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  if (!ok) Say(why, error ? error->message : "no program opens it");
  if (error) g_error_free(error);
  g_free(uri);
  return ok;
}

}  // namespace plat
