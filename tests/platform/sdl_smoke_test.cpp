// The real SDL window: the engine opens it, paces frames near 60 per
// second, draws, and ends when the close question is answered Yes. Message
// boxes stay scripted, since nobody is there to click them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kiv.h"
#include "platform/core/backend.h"
#include "platform/window/message_box.h"
#include "platform/window/messages.h"
#include "platform/window/sdl_video.h"
#include "platform/window/window.h"
#include "platform/core/text_encoding.h"
#include "core/system_state.h"

namespace {

std::atomic<int> g_frames{0};
uint32_t g_first = 0, g_last = 0;
KivRenderList* g_list = nullptr;

int Frame(void*) {
  uint32_t now = KivtimeGetTime();
  int n = g_frames++;
  if (n == 0) g_first = now;
  g_last = now;
  g_kiv->clearColour = 0xFF000000u | static_cast<uint32_t>(n);  // every frame shows something new
  if (n == 60) static_cast<plat::Window*>(KivGetWindowHandle())->backend()->PressCloseButton();
  return 1;
}

int Start() {
  g_list = KivRenderInit();
  KivRenderSetActive(g_list);
  return KivTaskCreate(Frame, nullptr, 4, nullptr, KIV_TASK_BEHIND, nullptr, "frames") != nullptr;
}

void End(void*) {
  KivRenderSetActive(nullptr);
  KivRenderUninit(g_list);
}

TEST(SdlSmoke, OpensPacesAndClosesOnYes) {
  plat::SetWindowBackendKind(plat::Backend::kReal);
  plat::SetMessageBoxBackendKind(plat::Backend::kHeadless);
  plat::HeadlessBoxScript({plat::kIdYes});
  KivSystemParameters p;
  KivDefaultCreate(&p);
  p.title = "smoke";
  p.clientWidth = p.screenWidth = 640;
  p.clientHeight = p.screenHeight = 360;
  p.mode &= ~KIV_MODE_GPU;
  p.startCallback = Start;
  p.endCallback = End;
  ASSERT_EQ(KivInit(&p), 1);
  auto* w = static_cast<plat::Window*>(KivGetWindowHandle());
  EXPECT_TRUE(w->backend()->Visible());
  EXPECT_EQ(KivRun(), 0);
  int presents = w->backend()->PresentCount();
  EXPECT_EQ(KivUninit(), 1);

  ASSERT_GE(g_frames.load(), 61);
  double period = static_cast<double>(g_last - g_first) / (g_frames.load() - 1);
  // Loose bounds: this checks pacing is on, not the machine's timer quality.
  EXPECT_GT(period, 12.0);
  EXPECT_LT(period, 30.0);
  EXPECT_GE(presents, 60);
  auto boxes = plat::HeadlessBoxLog();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, plat::Utf8ToCp932("本当に終了しますか？"));
}

// What xprop says of a window's WM_CLASS.
std::string WmClass(unsigned long xid) {
  const std::string cmd = "xprop -id " + std::to_string(xid) + " WM_CLASS";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "no xprop";
  std::string out;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

intptr_t QuietProc(plat::Window*, uint32_t, uintptr_t, intptr_t) { return 0; }

// The window system files a window under the class it was made with, as
// xprop shows it: also when SDL's video had started before that class was
// asked for (another window or a box open at the time).
TEST(SdlWindowClass, TheClassAskedForIsTheWindowsClass) {
  plat::SetWindowBackendKind(plat::Backend::kReal);
  const struct {
    const char* name;
    bool videoUp;
  } cases[] = {{"KivClass", false}, {"Second Class", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.videoUp) {
      ASSERT_TRUE(plat::SdlVideoAcquire());
    }
    plat::WindowDesc d;
    d.title = "class test";
    d.class_name = c.name;
    plat::Window* w = plat::Window::Create(d, QuietProc);
    ASSERT_NE(w, nullptr);
    const unsigned long xid = w->backend()->NativeX11Window();
    ASSERT_NE(xid, 0ul) << "an X11 window";
    EXPECT_EQ(WmClass(xid), std::string("WM_CLASS(STRING) = \"") + c.name + "\", \"" + c.name + "\"\n");
    if (!c.videoUp) {
      // Where video started for the window, SDL had the class from the
      // start: so has a Wayland compositor, from its app id.
      EXPECT_STREQ(std::getenv("SDL_VIDEO_X11_WMCLASS"), c.name);
      EXPECT_STREQ(std::getenv("SDL_VIDEO_WAYLAND_WMCLASS"), c.name);
    }
    w->Destroy();
    if (c.videoUp) plat::SdlVideoRelease();
  }
}

}  // namespace
