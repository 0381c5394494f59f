// Windows made and unmade one after another on a bare virtual X server (run
// without -noreset: the server regenerates whenever its last client leaves,
// and refuses connections for a moment while it does, as a bare X server
// does). Each window must land on the X display and show its first frame;
// before, a start that met the refusal put the window on SDL's driver that
// shows nothing and the program ran black. The display's refusal is also
// made on purpose (the video start's test hook), so the outcome does not
// hang on timing.
#include <gtest/gtest.h>

#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>
#undef Status  // Xlib's, in the way of the device's

#include <cstdint>
#include <string>

#include "platform/core/backend.h"
#include "platform/gpu/gpu_device.h"
#include "platform/window/display.h"
#include "platform/window/sdl_video.h"
#include "platform/window/window.h"
#include "support/x_window_pixel.h"

namespace gpu = plat::gpu;

namespace {

intptr_t Proc(plat::Window* w, uint32_t m, uintptr_t wp, intptr_t lp) { return plat::DefWindowProc(w, m, wp, lp); }

constexpr int kW = 200, kH = 150;

plat::Window* MakeWindow() {
  plat::SetWindowBackendKind(plat::Backend::kReal);
  plat::WindowDesc desc;
  desc.title = "restart";
  desc.width = kW;
  desc.height = kH;
  return plat::Window::Create(desc, Proc);
}

class VideoStart : public ::testing::Test {
 protected:
  void TearDown() override { plat::SdlVideoRefuseStarts(0); }
};

// A display that refuses the first starts of video: they are tried again
// and the window is an X11 window, on the screen.
TEST_F(VideoStart, AStartTheDisplayRefusesIsTriedAgain) {
  plat::SdlVideoRefuseStarts(3);
  std::string why;
  EXPECT_TRUE(plat::DisplayReachable(&why)) << why;
  plat::SdlVideoRefuseStarts(3);
  plat::Window* w = MakeWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_NE(w->backend()->NativeX11Window(), 0u) << "the window is on the X display";
  w->Destroy();
}

// A display that keeps refusing: no window is made where nobody would see
// it, and the reason names the display.
TEST_F(VideoStart, ADisplayThatKeepsRefusingOpensNoWindow) {
  plat::SdlVideoRefuseStarts(1000);
  std::string why;
  EXPECT_FALSE(plat::DisplayReachable(&why));
  const char* display = std::getenv("DISPLAY");
  ASSERT_NE(display, nullptr);
  EXPECT_NE(why.find(std::string("the display \"") + display + "\" does not accept a connection"), std::string::npos)
      << why;
  EXPECT_EQ(MakeWindow(), nullptr);
  plat::SdlVideoRefuseStarts(0);
  plat::Window* w = MakeWindow();
  ASSERT_NE(w, nullptr) << "the display back, a window opens again";
  EXPECT_NE(w->backend()->NativeX11Window(), 0u);
  w->Destroy();
}

// A program's start: the display found reachable keeps video started through
// the queries before the window (one start of video, not one per query),
// the window takes it over, and video stops when that window goes.
TEST(VideoStartHold, TheStartsQueriesShareOneStartOfVideoUntilTheWindowGoes) {
  plat::SetWindowBackendKind(plat::Backend::kReal);
  ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
  std::string why;
  ASSERT_TRUE(plat::DisplayReachable(&why)) << why;
  EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u) << "video stays up after the display was found";
  // Every later start would be refused: the queries must not start video again.
  plat::SdlVideoRefuseStarts(1000);
  EXPECT_FALSE(plat::Monitors().empty());
  plat::Rect desktop = plat::DesktopRect();
  EXPECT_EQ(desktop.right - desktop.left, 640);
  EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);
  EXPECT_TRUE(plat::DisplayReachable(&why)) << "a second look at the display holds nothing more";
  plat::Window* w = MakeWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_NE(w->backend()->NativeX11Window(), 0u) << "the window is on the held X display";
  plat::SdlVideoRefuseStarts(0);
  w->Destroy();
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u) << "video stops with the start's only window";
}

// A handful of starts, each as a program's: the window, a GPU device
// presenting straight into it, the first frame (its own colour) in the
// window as the X server has it; then everything closes, this test's own
// connection too, and the next start comes as the server regenerates (it
// meets the refusal now and then, not every time: the hook above makes it
// certain).
TEST(DirectPresentRestart, EveryStartShowsItsFirstFrameInTheWindow) {
  const uint32_t colours[] = {0xFFC03020u, 0xFF20A040u, 0xFF3050D0u, 0xFFD0C020u, 0xFF8020B0u, 0xFF20C0C0u};
  for (uint32_t colour : colours) {
    SCOPED_TRACE(testing::Message() << "colour " << std::hex << colour);
    plat::Window* window = MakeWindow();
    ASSERT_NE(window, nullptr);
    const unsigned long xwindow = window->backend()->NativeX11Window();
    ASSERT_NE(xwindow, 0u) << "the window is on the X display";
    window->backend()->Show(true);
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    auto pump = [&] {
      window->backend()->PollNative();
      usleep(10000);
    };
    XWindowAttributes a{};
    for (int i = 0; i < 200 && !(XGetWindowAttributes(x, xwindow, &a) && a.map_state == IsViewable); ++i) pump();
    std::string why;
    gpu::Device* device = gpu::Create(window, false, &why);
    ASSERT_NE(device, nullptr) << why;
    EXPECT_EQ(gpu::GetInfo(device).present, "direct");
    ASSERT_TRUE(gpu::MakeCurrent(device));
    gpu::SetOutputSize(device, kW, kH);
    ASSERT_TRUE(gpu::BindTarget(device, 0));
    gpu::Clear(device, colour);
    EXPECT_TRUE(gpu::Present(device));
    long shown = -1;
    for (int i = 0; i < 100 && shown != static_cast<long>(colour & 0xFFFFFF); ++i) {
      shown = kivtest::XWindowPixel(x, xwindow, kW / 2, kH / 2);
      if (shown != static_cast<long>(colour & 0xFFFFFF)) pump();
    }
    EXPECT_EQ(shown, static_cast<long>(colour & 0xFFFFFF)) << std::hex << shown;
    XCloseDisplay(x);
    gpu::Destroy(device);
    window->Destroy();
  }
}

}  // namespace
