// The desktop opener: GIO's default handler for a file's type or an
// address's scheme (in the GTK part, window/gtk_part.cpp).
#include "platform/core/shell_open.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/core/backend.h"
#include "platform/window/gtk_part.h"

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
  std::string part_why;
  const GtkPart* part = LoadGtkPart(&part_why);
  if (!part) {
    Say(why, part_why);
    return false;
  }
  return part->open(target, why);
}

}  // namespace plat
