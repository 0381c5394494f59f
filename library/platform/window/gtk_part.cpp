// The entry point of libkivplatform_gtk.so, and the desktop opener: GIO's
// default handler for a file's type or an address's scheme
// (g_app_info_launch_default_for_uri), which starts the program itself
// (never through a shell) and leaves no child to reap.
#include "platform/window/gtk_part.h"

#include <gio/gio.h>

#include "platform/window/gtk_message_box.h"

namespace plat {
namespace {

bool Open(const std::string& target, std::string* why) {
  char* uri = nullptr;
  if (!target.empty() && target[0] == '/') {
    GFile* file = g_file_new_for_path(target.c_str());
    uri = g_file_get_uri(file);
    g_object_unref(file);
  } else {
    uri = g_strdup(target.c_str());
  }
  GError* error = nullptr;
  const bool ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  if (!ok && why) *why = error ? error->message : "no program opens it";
  if (error) g_error_free(error);
  g_free(uri);
  return ok;
}

const GtkPart kPart{&gtk_box::Show, &gtk_box::UseThisThread, &gtk_box::SetParent, &Open};

}  // namespace
}  // namespace plat

extern "C" __attribute__((visibility("default"))) const void* kiv_platform_part() { return &plat::kPart; }
