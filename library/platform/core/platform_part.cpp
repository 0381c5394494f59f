#include "platform/core/platform_part.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/core/module.h"
#include "platform/video/ffmpeg_part.h"
#include "platform/window/gtk_part.h"

namespace plat {

namespace {

struct Loaded {
  const void* table = nullptr;
  std::string why;
};

// One entry a part, loaded once. The load itself runs outside g_mutex: a
// part's libraries take locks of their own while they load (GLib's type
// system), which a caller may hold when it asks for another part.
struct Part {
  std::once_flag once;
  Loaded loaded;
};

std::mutex g_mutex;
std::map<std::string, Part>* g_parts = nullptr;  // under g_mutex; never freed (tables outlive exit handlers)

Loaded Load(const std::string& file) {
  Loaded out;
  const std::string folder = FolderOf(ModuleFileName(reinterpret_cast<const void*>(&LoadPlatformPart)));
  const std::string path = folder + "/" + file;
  // Global, as if linked: the part's libraries load plug-ins of their own
  // that look for their symbols among the program's.
  void* lib = dlopen(path.c_str(), RTLD_LAZY | RTLD_GLOBAL);
  if (!lib) {
    const char* e = dlerror();
    out.why = "cannot load " + path + (e ? std::string(": ") + e : std::string());
    return out;
  }
  using Entry = const void* (*)();
  auto entry = reinterpret_cast<Entry>(dlsym(lib, "kiv_platform_part"));
  if (!entry) {
    out.why = path + " has no kiv_platform_part";
    return out;
  }
  out.table = entry();
  if (!out.table) out.why = path + " gave no table";
  return out;
}

}  // namespace

const void* LoadPlatformPart(const char* file, std::string* why) {
  Part* part = nullptr;
  {
    std::lock_guard lock(g_mutex);
    if (!g_parts) g_parts = new std::map<std::string, Part>;
    part = &(*g_parts)[file];  // map entries stay where they are
  }
  std::call_once(part->once, [&] { part->loaded = Load(file); });
  if (!part->loaded.table && why) *why = part->loaded.why;
  return part->loaded.table;
}

const FfmpegPart* LoadFfmpegPart(std::string* why) {
  return static_cast<const FfmpegPart*>(LoadPlatformPart("libkivplatform_ffmpeg.so", why));
}

namespace {

// The load ahead, joined at exit at the latest (a load under way then
// finishes first).
std::mutex g_ahead_mutex;
std::thread g_ahead;
struct JoinAhead {
  ~JoinAhead() {
    std::lock_guard lock(g_ahead_mutex);
    if (g_ahead.joinable()) g_ahead.join();
  }
} g_join_ahead;

}  // namespace

void LoadFfmpegPartAhead() {
  std::lock_guard lock(g_ahead_mutex);
  if (g_ahead.joinable()) return;
  try {
    g_ahead = std::thread([] { LoadFfmpegPart(); });
  } catch (const std::system_error&) {
    // No thread now: the first user loads it.
  }
}

const GtkPart* LoadGtkPart(std::string* why) {
  return static_cast<const GtkPart*>(LoadPlatformPart("libkivplatform_gtk.so", why));
}

}  // namespace plat
