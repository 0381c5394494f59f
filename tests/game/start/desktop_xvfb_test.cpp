// The game on a player's desktop, read from the X server: full screen and
// back, the maximise request and the window manager's ping. It runs on a bare
// virtual X server and, with KIV_TEST_WINDOW_MANAGER=openbox, under that
// window manager, which the test starts on its own private display (a window
// manager frames the window, keeps its title-bar offset and pings it).
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/game_process.h"
#include "support/process_group.h"
#include "support/x_window_name.h"
#include "support/x_window_pixel.h"

extern char** environ;

namespace {

using testgame::GameFolder;
using testgame::ReadFile;

const char* const kTitle = "Orvane Demo";  // the demo's window title and question caption
constexpr const char* kGameRuns = "Orvane: the game runs";

struct Point {
  int x = 0, y = 0;
  bool operator==(const Point& o) const { return x == o.x && y == o.y; }
};

std::string Text(Point p) { return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")"; }

Atom A(Display* d, const char* name) { return XInternAtom(d, name, False); }

// The viewable windows of that name anywhere in the tree: a window manager
// puts the game's window inside its frame.
void FindNamed(Display* d, Window w, const std::string& name, std::vector<Window>* out, int depth = 0) {
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &count)) return;
  for (unsigned i = 0; i < count; ++i) {
    if (kivtest::XWindowName(d, children[i]) == name && kivtest::XWindowViewable(d, children[i]))
      out->push_back(children[i]);
    else if (depth < 3)
      FindNamed(d, children[i], name, out, depth + 1);
  }
  if (children) XFree(children);
}

std::vector<Window> Named(Display* d, const std::string& name) {
  std::vector<Window> found;
  FindNamed(d, DefaultRootWindow(d), name, &found);
  return found;
}

// Where the window's client area is on the screen, and its size.
Point Origin(Display* d, Window w) {
  Point p;
  Window child;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &p.x, &p.y, &child);
  return p;
}
Point Size(Display* d, Window w) {
  XWindowAttributes a{};
  XGetWindowAttributes(d, w, &a);
  return Point{a.width, a.height};
}

// The frame the window manager puts around the window (left, right, top,
// bottom); all 0 without one.
std::vector<long> FrameExtents(Display* d, Window w) {
  std::vector<long> v(4, 0);
  Atom type;
  int format;
  unsigned long n = 0, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, A(d, "_NET_FRAME_EXTENTS"), 0, 4, False, XA_CARDINAL, &type, &format, &n, &after,
                         &data) == Success &&
      data && n == 4) {
    for (int i = 0; i < 4; ++i) v[static_cast<size_t>(i)] = reinterpret_cast<long*>(data)[i];
  }
  if (data) XFree(data);
  return v;
}

void Focus(Display* d, Window w) {
  XRaiseWindow(d, w);
  XSetInputFocus(d, w, RevertToPointerRoot, CurrentTime);
  XSync(d, False);
  usleep(100000);
}

void Keys(Display* d, const std::vector<KeySym>& held, KeySym key) {
  for (KeySym k : held) XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), True, 0);
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, key), True, 0);
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, key), False, 0);
  for (KeySym k : held) XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), False, 0);
  XSync(d, False);
}

// What a window manager sends when the close button is pressed.
void PressCloseButton(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = A(d, "WM_PROTOCOLS");
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(A(d, "WM_DELETE_WINDOW"));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XFlush(d);
}

// What a pager or the title bar's maximise button asks of the window
// manager (EWMH _NET_WM_STATE, add both maximised states).
void RequestMaximise(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = A(d, "_NET_WM_STATE");
  e.xclient.format = 32;
  e.xclient.data.l[0] = 1;  // add
  e.xclient.data.l[1] = static_cast<long>(A(d, "_NET_WM_STATE_MAXIMIZED_VERT"));
  e.xclient.data.l[2] = static_cast<long>(A(d, "_NET_WM_STATE_MAXIMIZED_HORZ"));
  e.xclient.data.l[3] = 1;  // from an application
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(d);
}

// The window manager offers to maximise the window (_NET_WM_ALLOWED_ACTIONS).
bool MaximiseOffered(Display* d, Window w) {
  Atom type;
  int format;
  unsigned long n = 0, after;
  unsigned char* data = nullptr;
  bool offered = false;
  if (XGetWindowProperty(d, w, A(d, "_NET_WM_ALLOWED_ACTIONS"), 0, 64, False, XA_ATOM, &type, &format, &n, &after,
                         &data) == Success &&
      data) {
    const Atom horz = A(d, "_NET_WM_ACTION_MAXIMIZE_HORZ"), vert = A(d, "_NET_WM_ACTION_MAXIMIZE_VERT");
    bool h = false, v = false;
    for (unsigned long i = 0; i < n; ++i) {
      h = h || reinterpret_cast<Atom*>(data)[i] == horz;
      v = v || reinterpret_cast<Atom*>(data)[i] == vert;
    }
    offered = h && v;
  }
  if (data) XFree(data);
  return offered;
}

bool WindowManagerRuns(Display* d) {
  Atom type;
  int format;
  unsigned long n = 0, after;
  unsigned char* data = nullptr;
  const bool found = XGetWindowProperty(d, DefaultRootWindow(d), A(d, "_NET_SUPPORTING_WM_CHECK"), 0, 1, False,
                                        XA_WINDOW, &type, &format, &n, &after, &data) == Success &&
                     data && n == 1;
  if (data) XFree(data);
  return found;
}

class GameOnDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* wm = std::getenv("KIV_TEST_WINDOW_MANAGER");
    if (!wm || !*wm) return;
    wm_pid_ = fork();
    if (wm_pid_ == 0) {
      testproc::EnterOwnGroup();
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      execlp(wm, wm, "--sm-disable", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  static void TearDownTestSuite() {
    if (wm_pid_ > 0) testproc::KillGroup(wm_pid_);
    if (wm_pid_ > 0) ::waitpid(wm_pid_, nullptr, 0);
    wm_pid_ = -1;
  }

  void SetUp() override {
    d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr) << "no X display: run under xvfb_run_private.sh";
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    if (wm_pid_ > 0) {
      ASSERT_TRUE(testproc::WaitUntil([&] { return WindowManagerRuns(d); }, 20000)) << "the window manager never ran";
    }
    ASSERT_FALSE(game.dir().empty());
    // A game played before: the opening movie is behind it, its files written.
    const testgame::RunResult r = game.Run({"KIV_RUN_FRAMES=20", "KIV_HEADLESS_CLOCK=virtual"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  void TearDown() override {
    if (d) XCloseDisplay(d);
  }

  std::string Stderr() const { return ReadFile(game.dir() + "/stderr.txt"); }

  // The game on this display; its window once the first frame ran.
  Window Start(const std::vector<std::string>& extra) {
    const std::string err = game.dir() + "/stderr.txt";
    ::unlink(err.c_str());
    // Everything the child needs is made before the fork: between fork and
    // exec it only calls what is safe there (no allocation: a lock another
    // thread held at the fork would never be released in the child).
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      bool drop = false;
      for (const char* name : {"KIV_HEADLESS=", "KIV_BOX_ANSWERS=", "KIV_FORCE_GPU=", "KIV_GPU_FAULTS=",
                               "KIV_DEBUG_OUTPUT=", "LP_NUM_THREADS=", "XDG_RUNTIME_DIR="})
        drop |= v.rfind(name, 0) == 0;
      if (!drop) env.push_back(v);
    }
    env.insert(env.end(), {"KIV_DEBUG_OUTPUT=1", "LP_NUM_THREADS=0", "XDG_RUNTIME_DIR=" + game.dir() + "/runtime"});
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string program = game.dir() + "/Orvane";
    char* const argv[] = {const_cast<char*>("Orvane"), nullptr};
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = fork();
    if (pid_ == 0) {
      testproc::EnterOwnGroup();
      ::dup2(fd, 2);
      ::execve(program.c_str(), argv, envp.data());
      _exit(127);
    }
    ::close(fd);
    guard_ = testproc::GroupGuard{pid_};
    if (!testproc::WaitUntil([&] { return Stderr().find(kGameRuns) != std::string::npos; }, 60000)) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_)
        ADD_FAILURE() << "the game ended before its first frame: status " << status << "\n" << Stderr();
      return 0;
    }
    Window w = 0;
    testproc::WaitUntil(
        [&] {
          const std::vector<Window> found = Named(d, kTitle);
          w = found.empty() ? 0 : found.front();
          return w != 0;
        },
        20000);
    usleep(500000);  // placed by the window manager
    return w;
  }

  // The close button, the question it opens, Enter (Yes): the game ends.
  int Close(Window w) {
    PressCloseButton(d, w);
    Window question = 0;
    testproc::WaitUntil(
        [&] {
          for (Window q : Named(d, kTitle))
            if (q != w) question = q;
          return question != 0;
        },
        20000);
    if (!question) return -2;
    Focus(d, question);
    Keys(d, {}, XK_Return);
    const int code = testproc::WaitExit(pid_, 60000);
    guard_.pid = -1;
    return code;
  }

  // Waits for the window's client area to stand at `at` with `size`.
  bool WaitPlaced(Window w, Point at, Point size, int ms = 10000) {
    return testproc::WaitUntil([&] { return Origin(d, w) == at && Size(d, w) == size; }, ms);
  }

  // The screen as the player sees it holds the whole picture in its aspect
  // rectangle: the 16:9 picture is as wide as the screen and centred, so
  // any black bands above and below it are equal (a picture pushed up by a
  // title bar's height leaves a band at the bottom only), no wider than the
  // aspect leaves, and the demo's sky is along the picture's top.
  void ExpectWholePictureOnScreen(const char* when) {
    const Point screen = Screen();
    const int letterbox = std::max(0, (screen.y - screen.x * 720 / 1280) / 2);
    int w = 0, h = 0;
    std::vector<uint32_t> shot;
    auto lit = [&](int y) {
      int n = 0;
      for (int x = 0; x < w; x += 8) {
        const uint32_t p = shot[static_cast<size_t>(y) * w + x];
        n += ((p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF)) > 48;
      }
      return n > 0;
    };
    int top = 0, bottom = 0;
    auto measure = [&] {
      top = bottom = 0;
      while (top < h && !lit(top)) ++top;
      while (bottom < h && !lit(h - 1 - bottom)) ++bottom;
    };
    auto skyAtTop = [&] {
      if (top + 2 >= h) return false;
      const uint32_t p = shot[static_cast<size_t>(top + 2) * w + w / 2];
      const uint32_t r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
      return b > r + 20 && b > g;
    };
    // The first frames after a switch may still be on their way, and at a
    // start the title may still be fading in (slowly on a loaded machine).
    testproc::WaitUntil(
        [&] {
          shot = kivtest::XWindowShot(d, DefaultRootWindow(d), &w, &h);
          if (shot.empty()) return false;
          measure();
          return std::abs(top - bottom) <= 1 && top <= letterbox + 1 && skyAtTop();
        },
        10000);
    ASSERT_FALSE(shot.empty()) << when;
    ASSERT_EQ((Point{w, h}), screen);
    EXPECT_LE(std::abs(top - bottom), 1) << when << ": black rows above " << top << ", below " << bottom;
    EXPECT_LE(top, letterbox + 1) << when << ": black rows above " << top << ", the aspect leaves " << letterbox;
    ASSERT_LT(top + 2, h) << when << ": a black screen";
    const uint32_t sky = shot[static_cast<size_t>(top + 2) * w + w / 2];
    const uint32_t r = sky >> 16 & 0xFF, g = sky >> 8 & 0xFF, b = sky & 0xFF;
    EXPECT_TRUE(b > r + 20 && b > g) << when << ": the sky at the top, not " << std::hex << sky;
  }

  Point Screen() const { return Point{DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))}; }

  // The game's position in config.dat (words 0 and 1).
  Point ConfigPosition() const {
    const std::string c = ReadFile(game.save("config.dat"));
    auto word = [&](size_t i) {
      uint32_t v = 0;
      for (size_t b = 0; b < 4 && i * 4 + b < c.size(); ++b) v |= uint32_t(uint8_t(c[i * 4 + b])) << (8 * b);
      return static_cast<int>(static_cast<int32_t>(v));
    };
    return Point{word(0), word(1)};
  }

  Display* d = nullptr;
  GameFolder game{DEMO_GAME_DIR};
  pid_t pid_ = -1;
  testproc::GroupGuard guard_{-1};
  static pid_t wm_pid_;
};

pid_t GameOnDesktop::wm_pid_ = -1;

// Alt+Enter three times there and back, on each renderer: every time the
// whole picture fills the screen from (0, 0), and the window comes back to
// the very place it had. Ended while in full screen, the game keeps the
// window's place in config.dat: the next start, in full screen again, goes
// back to it.
TEST_F(GameOnDesktop, FullScreenAndBackKeepsThePictureWholeAndTheWindowInPlace) {
  const struct {
    const char* name;
    std::vector<std::string> env;
  } renderers[] = {{"software renderer", {}}, {"GPU renderer", {"KIV_FORCE_GPU=1"}}};
  for (const auto& r : renderers) {
    SCOPED_TRACE(r.name);
    Window w = Start(r.env);
    ASSERT_NE(w, 0u) << Stderr();
    const Point home = Origin(d, w), size = Size(d, w);
    ASSERT_EQ(size, (Point{1280, 720}));
    const std::vector<long> frame = FrameExtents(d, w);
    for (int round = 1; round <= 3; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      Focus(d, w);
      Keys(d, {XK_Alt_L}, XK_Return);
      EXPECT_TRUE(WaitPlaced(w, Point{0, 0}, Screen()))
          << "full screen: at " << Text(Origin(d, w)) << " size " << Text(Size(d, w));
      ExpectWholePictureOnScreen("full screen");
      Focus(d, w);
      Keys(d, {XK_Alt_L}, XK_Return);
      EXPECT_TRUE(WaitPlaced(w, home, size)) << "back at " << Text(Origin(d, w)) << ", was " << Text(home);
    }
    // Ended while in full screen.
    Focus(d, w);
    Keys(d, {XK_Alt_L}, XK_Return);
    EXPECT_TRUE(WaitPlaced(w, Point{0, 0}, Screen()));
    EXPECT_EQ(Close(w), 0) << Stderr();
    // The window's outer corner (its frame's, under a window manager).
    EXPECT_EQ(ConfigPosition(), (Point{home.x - static_cast<int>(frame[0]), home.y - static_cast<int>(frame[2])}));
    // The next start comes back in full screen (the system data keeps the
    // mode), and Alt+Enter brings the window back to its place.
    w = Start(r.env);
    ASSERT_NE(w, 0u) << Stderr();
    EXPECT_TRUE(WaitPlaced(w, Point{0, 0}, Screen()))
        << "started at " << Text(Origin(d, w)) << " size " << Text(Size(d, w));
    ExpectWholePictureOnScreen("full screen at the start");
    Focus(d, w);
    Keys(d, {XK_Alt_L}, XK_Return);
    EXPECT_TRUE(WaitPlaced(w, home, size)) << "back at " << Text(Origin(d, w)) << ", was " << Text(home);
    EXPECT_EQ(Close(w), 0) << Stderr();
  }
}

// The maximise button (a title-bar double click does the same) asks the
// window manager to maximise the window: the game switches to full screen as
// on Alt+Enter, and Alt+Enter brings the window back where it was.
TEST_F(GameOnDesktop, TheMaximiseRequestSwitchesToFullScreen) {
  if (wm_pid_ <= 0) GTEST_SKIP() << "only a window manager maximises windows";
  Window w = Start({});
  ASSERT_NE(w, 0u) << Stderr();
  const Point home = Origin(d, w), size = Size(d, w);
  // The window manager offers maximise (its button, the title bar's double
  // click), though the window keeps one size.
  ASSERT_TRUE(testproc::WaitUntil([&] { return MaximiseOffered(d, w); }, 10000));
  RequestMaximise(d, w);
  EXPECT_TRUE(WaitPlaced(w, Point{0, 0}, Screen()))
      << "at " << Text(Origin(d, w)) << " size " << Text(Size(d, w));
  ExpectWholePictureOnScreen("maximised");
  Focus(d, w);
  Keys(d, {XK_Alt_L}, XK_Return);
  EXPECT_TRUE(WaitPlaced(w, home, size)) << "back at " << Text(Origin(d, w)) << ", was " << Text(home);
  // Asked again, once the window manager offers it again, the same.
  EXPECT_TRUE(testproc::WaitUntil([&] { return MaximiseOffered(d, w); }, 10000));
  RequestMaximise(d, w);
  EXPECT_TRUE(WaitPlaced(w, Point{0, 0}, Screen()))
      << "at " << Text(Origin(d, w)) << " size " << Text(Size(d, w));
  EXPECT_EQ(Close(w), 0) << Stderr();
}

// While the close question is open the game's window still answers the
// window manager's ping (_NET_WM_PING, sent back to the root window), so no
// window manager takes it for hung and offers to kill it.
TEST_F(GameOnDesktop, TheWindowAnswersPingsWhileTheCloseQuestionIsOpen) {
  Window w = Start({});
  ASSERT_NE(w, 0u) << Stderr();
  PressCloseButton(d, w);
  Window question = 0;
  ASSERT_TRUE(testproc::WaitUntil(
      [&] {
        for (Window q : Named(d, kTitle))
          if (q != w) question = q;
        return question != 0;
      },
      20000))
      << Stderr();
  usleep(300000);
  // Answers arrive on the root window, to those that listen there.
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  const Atom protocols = A(d, "WM_PROTOCOLS"), ping = A(d, "_NET_WM_PING");
  for (long stamp = 1001; stamp <= 1003; ++stamp) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = protocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(ping);
    e.xclient.data.l[1] = stamp;
    e.xclient.data.l[2] = static_cast<long>(w);
    XSendEvent(d, w, False, NoEventMask, &e);
    XFlush(d);
    bool answered = false;
    testproc::WaitUntil(
        [&] {
          while (XPending(d)) {
            XEvent got;
            XNextEvent(d, &got);
            if (got.type == ClientMessage && got.xclient.message_type == protocols &&
                static_cast<Atom>(got.xclient.data.l[0]) == ping && got.xclient.data.l[1] == stamp &&
                static_cast<Window>(got.xclient.data.l[2]) == w)
              answered = true;
          }
          return answered;
        },
        3000);
    EXPECT_TRUE(answered) << "ping " << stamp << " not answered within 3 s";
  }
  XSelectInput(d, DefaultRootWindow(d), NoEventMask);
  Focus(d, question);
  Keys(d, {}, XK_Return);
  EXPECT_EQ(testproc::WaitExit(pid_, 60000), 0) << Stderr();
  guard_.pid = -1;
}

}  // namespace
