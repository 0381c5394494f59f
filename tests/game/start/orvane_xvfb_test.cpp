// The game program on a real X display (run under xvfb-run): a close
// request that arrives while the start-up warning box is still open. The
// program must end in order once the box is answered, whether the request
// was SIGINT (no question) or the window's close button (the question,
// answered Yes). Before, the first of these hung for ever.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "support/process_group.h"
#include "support/x_window_name.h"
#include "support/x_window_pixel.h"

namespace {

using kivtest::XWindowName;
using kivtest::XWindowViewable;

const std::string kDir = ORVANE_TEST_DIR;
const std::string kGame = kDir + "/xvfb";
const char* const kTitle = "Orvane Demo";  // the demo's product name: window title and question caption

// The top-level windows with this name (no window manager: children of the root).
std::vector<Window> Find(Display* d, const std::string& name, bool viewable_only) {
  std::vector<Window> found;
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return found;
  for (unsigned i = 0; i < count; ++i)
    if (XWindowName(d, children[i]) == name && (!viewable_only || XWindowViewable(d, children[i])))
      found.push_back(children[i]);
  if (children) XFree(children);
  return found;
}

// Waits (up to 20 s) for a viewable window of that name other than `except`.
Window WaitFor(Display* d, const std::string& name, Window except = 0) {
  for (int i = 0; i < 400; ++i) {
    for (Window w : Find(d, name, true))
      if (w != except) return w;
    usleep(50000);
  }
  return 0;
}

// The player presses Enter in the box: its default button.
void PressEnter(Display* d, Window box) {
  XWindowAttributes a;
  XGetWindowAttributes(d, box, &a);
  XWarpPointer(d, None, box, 0, 0, 0, 0, a.width / 2, a.height / 2);
  XSetInputFocus(d, box, RevertToPointerRoot, CurrentTime);
  const KeyCode enter = XKeysymToKeycode(d, XK_Return);
  XTestFakeKeyEvent(d, enter, True, 0);
  XTestFakeKeyEvent(d, enter, False, 0);
  XFlush(d);
}

// What a window manager sends when the close button is pressed.
void PressCloseButton(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XFlush(d);
}

// The top-level windows, for a failure's message.
std::string Windows(Display* d) {
  std::string list = "windows:";
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count))
    for (unsigned i = 0; i < count; ++i) {
      const std::string name = XWindowName(d, children[i]);
      if (!name.empty()) list += " [" + name + (XWindowViewable(d, children[i]) ? "]" : " (hidden)]");
    }
  if (children) XFree(children);
  return list + "\n";
}

// The close button pressed on the game's windows; the question is the new
// window with the game's name. A player whose click seems lost clicks again:
// so does this, once, after 20 s, saying so.
Window AskToClose(Display* d, const std::vector<Window>& game) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt) std::fprintf(stderr, "no close question after 20 s (%s); pressing again\n", Windows(d).c_str());
    for (Window w : game) PressCloseButton(d, w);
    for (int i = 0; i < 400; ++i, usleep(50000))
      for (Window w : Find(d, kTitle, true))
        if (std::find(game.begin(), game.end(), w) == game.end()) return w;
  }
  return 0;
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

ino_t Inode(const std::string& name) {
  struct stat st{};
  return ::stat((kGame + "/save/" + name).c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string Stderr() {
  std::ifstream f(kGame + "/stderr.txt");
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The libraries mapped into the process whose path holds one of `names`
// (one path each).
std::set<std::string> LibrariesMapped(pid_t pid, std::initializer_list<const char*> names) {
  std::set<std::string> found;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string path = line.substr(slash);
    for (const char* lib : names)
      if (path.find(lib) != std::string::npos) found.insert(path);
  }
  return found;
}

// The OpenGL driver's libraries mapped into the process: Mesa's EGL and GLX
// vendor libraries, a DRI or gallium driver, LLVM.
std::set<std::string> GlLibrariesMapped(pid_t pid) {
  return LibrariesMapped(pid, {"libEGL_mesa", "libGLX_mesa", "_dri.so", "libgallium", "libLLVM"});
}

// FFmpeg's libraries and the platform part that uses them (movies, sounds
// of another rate).
std::set<std::string> FfmpegLibrariesMapped(pid_t pid) {
  return LibrariesMapped(pid, {"libavcodec", "libavformat", "libavutil", "libswscale", "libswresample",
                               "libkivplatform_ffmpeg"});
}

// GTK's libraries and the platform part that uses them (boxes, the desktop
// opener).
std::set<std::string> GtkLibrariesMapped(pid_t pid) {
  return LibrariesMapped(pid, {"libgtk-3", "libgdk-3", "libkivplatform_gtk"});
}

std::string Joined(const std::set<std::string>& paths) {
  std::string all;
  for (const std::string& p : paths) all += p + "\n";
  return all;
}

// gpu: the OpenGL device is there (llvmpipe); force: KIV_FORCE_GPU asks for
// the GPU renderer on it; gpu_faults: the device's fault hook (KIV_GPU_FAULTS)
// for a device that is there.
pid_t Start(bool headless, bool gpu = false, bool force = false, const char* gpu_faults = nullptr) {
  ::unlink((kGame + "/stderr.txt").c_str());
  pid_t pid = fork();
  if (pid == 0) {
    testproc::EnterOwnGroup();
    // Without the GPU (the device's fault hook) start-up warns and goes on
    // with the software renderer.
    if (!gpu) setenv("KIV_GPU_FAULTS", "1", 1);
    else if (gpu_faults) setenv("KIV_GPU_FAULTS", gpu_faults, 1);
    else unsetenv("KIV_GPU_FAULTS");
    if (force) setenv("KIV_FORCE_GPU", "1", 1);
    else unsetenv("KIV_FORCE_GPU");
    setenv("LP_NUM_THREADS", "0", 1);
    if (headless) setenv("KIV_HEADLESS", "1", 1);
    else unsetenv("KIV_HEADLESS");
    unsetenv("KIV_BOX_ANSWERS");
    int fd = open((kGame + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    // Headless: a quick run without the warning, to make the save files.
    if (headless) execl((kGame + "/Orvane").c_str(), "Orvane", "/DIB", static_cast<char*>(nullptr));
    else execl((kGame + "/Orvane").c_str(), "Orvane", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// A program a failed check left running is killed with its group.
using ChildGuard = testproc::GroupGuard;

// The exit code, or -1 when it did not end within 60 s: then the program
// and its group (a box's process among them) are killed.
int WaitExit(pid_t pid) { return testproc::WaitExit(pid, 60000); }

class OrvaneOnX : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/orvane-xvfb-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    ::setenv("XDG_RUNTIME_DIR", pattern, 1);
    ASSERT_EQ(std::system(("rm -rf '" + kGame + "' && mkdir -p '" + kGame + "' && cp '" DEMO_GAME_DIR "/Orvane' '" +
                           kGame + "/' && cp -r '" DEMO_GAME_DIR "/data' '" + kGame + "/' && ln -s '" DEMO_GAME_DIR
                           "/dll' '" + kGame + "/dll' && ln -s '" DEMO_GAME_DIR "/lib' '" + kGame + "/lib'").c_str()),
              0);
    pid_t pid = Start(true);
    for (int i = 0; i < 1000 && !Exists(kGame + "/save/system.dat"); ++i) usleep(10000);
    kill(pid, SIGTERM);
    ASSERT_EQ(WaitExit(pid), 0);
  }
  void SetUp() override {
    display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "no X display: run under xvfb-run";
    // Windows come and go while they are listed (the boxes close): a request
    // about one that is gone fails, and must not end this program.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  void TearDown() override {
    if (display) XCloseDisplay(display);
  }
  Display* display = nullptr;
};

TEST_F(OrvaneOnX, CloseRequestDuringTheStartUpBoxEndsInOrder) {
  enum class Request { kSigint, kCloseButton };
  for (Request request : {Request::kSigint, Request::kCloseButton}) {
    SCOPED_TRACE(request == Request::kSigint ? "SIGINT" : "close button, Yes");
    const ino_t system_before = Inode("system.dat"), config_before = Inode("config.dat");
    pid_t pid = Start(false);
    const ChildGuard guard{pid};
    // The GPU renderer is asked for and not there: the warning box opens
    // and start-up waits in it.
    const Window warning = WaitFor(display, "警告");
    ASSERT_NE(warning, 0u) << "the start-up warning never showed: " << Stderr();
    if (request == Request::kSigint) {
      // The signal closes the box with its safe answer (nobody answers it)
      // and the game ends in order.
      kill(pid, SIGINT);
      EXPECT_EQ(WaitExit(pid), 0) << Stderr();
      EXPECT_TRUE(Find(display, "警告", true).empty()) << "the box is gone with the game";
    } else {
      const std::vector<Window> game = Find(display, kTitle, false);
      ASSERT_FALSE(game.empty()) << "the game window exists while the box is open";
      for (Window w : game) PressCloseButton(display, w);
      usleep(300000);
      EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the box holds start-up until it is answered";
      PressEnter(display, warning);
    }
    if (request == Request::kCloseButton) {
      // The close question comes once the game runs; Enter is Yes.
      const std::vector<Window> game = Find(display, kTitle, false);
      Window question = 0;
      for (int i = 0; i < 400 && !question; ++i, usleep(50000))
        for (Window w : Find(display, kTitle, true))
          if (std::find(game.begin(), game.end(), w) == game.end()) question = w;
      ASSERT_NE(question, 0u) << "no close question: " << Stderr();
      PressEnter(display, question);
      EXPECT_EQ(WaitExit(pid), 0) << Stderr();
    }
    EXPECT_EQ(Stderr().find("did not end"), std::string::npos) << Stderr();
    EXPECT_NE(Inode("system.dat"), system_before) << "system.dat written at the end";
    EXPECT_NE(Inode("config.dat"), config_before) << "config.dat written at the end";
  }
}

// Where the only OpenGL is a software rasterizer (llvmpipe here) the demo
// opens on the software renderer without a warning (nothing failed) and its
// debug output says why, while none of the OpenGL stack is loaded into it
// (the choice is made without keeping it); the close button's question
// answered Yes ends it in order.
// It is a first start (no config.dat): the 1280 x 720 window opens centred
// on the 1920 x 1080 screen.
TEST_F(OrvaneOnX, OpensOnTheSoftwareRendererOverLlvmpipeAndClosesOnYes) {
  ::unlink((kGame + "/save/config.dat").c_str());
  ::setenv("KIV_DEBUG_OUTPUT", "1", 1);
  pid_t pid = Start(false, true);
  ::unsetenv("KIV_DEBUG_OUTPUT");
  const ChildGuard guard{pid};
  std::vector<Window> game;
  for (int i = 0; i < 400 && game.empty(); ++i, usleep(50000)) game = Find(display, kTitle, false);
  ASSERT_FALSE(game.empty()) << Stderr();
  // The renderer is chosen after the window opens; a loaded machine (a
  // sanitized build beside other tests) takes seconds for it.
  for (int i = 0; i < 1200 && Stderr().find("Orvane: the game runs") == std::string::npos; ++i) usleep(50000);
  usleep(500000);
  EXPECT_EQ(Find(display, "警告", true).size(), 0u) << "no warning: nothing failed";
  EXPECT_NE(Stderr().find("Renderer: software (llvmpipe"), std::string::npos) << Stderr().substr(0, 2000);
  EXPECT_EQ(Joined(GlLibrariesMapped(pid)), "") << "mapped while the software renderer draws";
  // No box yet: GTK, which only boxes and the desktop opener need, is not
  // loaded. The movie and resampling libraries load in the background once
  // the first frame is up (the start does not wait for them).
  bool ffmpeg = false;
  for (int i = 0; i < 200 && !(ffmpeg = !FfmpegLibrariesMapped(pid).empty()); ++i) usleep(50000);
  EXPECT_TRUE(ffmpeg) << "the movie libraries were loaded ahead";
  EXPECT_EQ(Joined(GtkLibrariesMapped(pid)), "") << "mapped before any box";
  int x = -1, y = -1;
  Window child = 0;
  XTranslateCoordinates(display, game.front(), DefaultRootWindow(display), 0, 0, &x, &y, &child);
  EXPECT_EQ(x, (1920 - 1280) / 2);
  EXPECT_EQ(y, (1080 - 720) / 2);
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << Stderr();
  const Window question = AskToClose(display, game);
  ASSERT_NE(question, 0u) << "no close question: " << Windows(display) << Stderr();
  // The question is GTK's box, loaded for it.
  EXPECT_NE(Joined(GtkLibrariesMapped(pid)), "") << "the box came from GTK";
  PressEnter(display, question);
  EXPECT_EQ(WaitExit(pid), 0) << Stderr();
}

// The window system files the game's window under the product title, the
// class the game gives the engine, as xprop shows it.
TEST_F(OrvaneOnX, TheWindowsClassIsTheProductTitle) {
  ::setenv("KIV_DEBUG_OUTPUT", "1", 1);
  pid_t pid = Start(false, true);
  ::unsetenv("KIV_DEBUG_OUTPUT");
  const ChildGuard guard{pid};
  const Window game = WaitFor(display, kTitle);
  ASSERT_NE(game, 0u) << Stderr();
  const std::string cmd = "xprop -id " + std::to_string(game) + " WM_CLASS";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string shown;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, p)) shown.append(buf, n);
  pclose(p);
  EXPECT_EQ(shown, std::string("WM_CLASS(STRING) = \"") + kTitle + "\", \"" + kTitle + "\"\n");
  for (int i = 0; i < 1200 && Stderr().find("Orvane: the game runs") == std::string::npos; ++i) usleep(50000);
  const Window question = AskToClose(display, {game});
  ASSERT_NE(question, 0u) << "no close question: " << Windows(display) << Stderr();
  PressEnter(display, question);
  EXPECT_EQ(WaitExit(pid), 0) << Stderr();
}

bool Bluish(long rgb) {
  const long r = rgb >> 16 & 0xFF, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
  return rgb >= 0 && b > 150 && b > r + 60 && b > g + 20;
}

bool Greenish(long rgb) {
  const long r = rgb >> 16 & 0xFF, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
  return rgb >= 0 && g > 80 && g > r + 20 && g > b + 20;
}

// What the player sees on the GPU renderer, read from the X server: the
// demo's first screen (sky at the top, the hills low on the left), whether
// the frames go straight into the window or, where the window gives the
// device no surface of its own (the fault hook; another video driver does
// the same), are read back and shown through the window's own present. The
// start-up's debug line names the way taken.
TEST_F(OrvaneOnX, ShowsItsFramesOnTheGpuRenderer) {
  const struct {
    const char* name;
    const char* faults;
    const char* present;
  } cases[] = {
      {"direct", nullptr, "GPU present: direct\n"},
      {"read back", "16", "GPU present: read back (the window surface is refused by the fault hook)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::setenv("KIV_DEBUG_OUTPUT", "1", 1);
    pid_t pid = Start(false, true, true, c.faults);
    ::unsetenv("KIV_DEBUG_OUTPUT");
    const ChildGuard guard{pid};
    Window game = WaitFor(display, kTitle);
    ASSERT_NE(game, 0u) << Stderr();
    XWindowAttributes a{};
    ASSERT_TRUE(XGetWindowAttributes(display, game, &a));
    long sky = -1, hill = -1;
    for (int i = 0; i < 200 && !(Bluish(sky) && Greenish(hill)); ++i, usleep(50000)) {
      sky = kivtest::XWindowPixel(display, game, a.width / 2, 10);
      hill = kivtest::XWindowPixel(display, game, 8, a.height * 70 / 100);
    }
    EXPECT_TRUE(Bluish(sky)) << std::hex << sky;
    EXPECT_TRUE(Greenish(hill)) << std::hex << hill;
    EXPECT_NE(Stderr().find(c.present), std::string::npos) << Stderr().substr(0, 2000);
    EXPECT_NE(Stderr().find("Renderer: GPU (llvmpipe"), std::string::npos) << Stderr().substr(0, 2000);
    // The drawing driver is seen where it is loaded.
    EXPECT_FALSE(GlLibrariesMapped(pid).empty());
    const Window question = AskToClose(display, {game});
    ASSERT_NE(question, 0u) << "no close question: " << Windows(display) << Stderr();
    PressEnter(display, question);
    EXPECT_EQ(WaitExit(pid), 0);
  }
}

}  // namespace
