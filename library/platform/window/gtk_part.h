// The GTK part of the platform layer (libkivplatform_gtk.so, see
// core/platform_part.h): message boxes (gtk_message_box.cpp) and the
// desktop opener (GIO), the only users of GTK and GIO in the layer.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace plat {

struct GtkPart {
  // gtk_message_box.h: Show, UseThisThread, SetParent.
  bool (*show_box)(unsigned long owner_xid, const std::string& text_utf8, const std::string& caption_utf8,
                   uint32_t type, int unshown_answer, int* answer, const std::function<void()>& serve);
  void (*use_this_thread)(void* parent_window);
  void (*set_parent)(void* parent_window);
  // Hands a native path ("/...") or an address to the desktop's default
  // handler (shell_open.h); false with the reason in *why.
  bool (*open)(const std::string& target, std::string* why);
};

// Loaded on the first call; null (with the reason in *why) when the part
// cannot be loaded.
const GtkPart* LoadGtkPart(std::string* why = nullptr);

}  // namespace plat
