// The display going away under a running program (the X server ends: a
// logout, a remote desktop dropped): the game and the configuration tool end
// in order, as on SIGTERM, with their files written and no crash. Each case
// runs on an X server of its own (Xvfb, a free display number), which the
// test ends under the program.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "assembler.h"
#include "support/game_process.h"
#include "support/process_group.h"
#include "support/x_window_name.h"

extern char** environ;

namespace {

using testgame::FileExists;
using testgame::GameFolder;
using testgame::ReadFile;

const std::string kGame = DEMO_GAME_DIR;
const char* const kTitle = "Orvane Demo";                   // the demo's window title and question caption
constexpr const char* kGameRuns = "Orvane: the game runs";  // on the debug output, at the first frame
constexpr const char* kLost = "The connection to the display";

// An X server of the test's own, on the display number it picks itself.
class XServer {
 public:
  XServer() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      testproc::EnterOwnGroup();
      ::dup2(fds[1], 3);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1920x1080x24", "-noreset",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~XServer() { End(); }
  const std::string& display() const { return display_; }
  // Ends the server as a session ends it; true when it is gone.
  bool End() {
    if (pid_ <= 0) return true;
    ::kill(pid_, SIGTERM);
    const bool ended = testproc::WaitExit(pid_, 20000) != -1;
    pid_ = -1;
    return ended;
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// The viewable top-level windows of that name (no window manager here).
std::vector<Window> Windows(Display* d, const std::string& name) {
  std::vector<Window> found;
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return found;
  for (unsigned i = 0; i < count; ++i) {
    if (kivtest::XWindowName(d, children[i]) == name && kivtest::XWindowViewable(d, children[i]))
      found.push_back(children[i]);
  }
  if (children) XFree(children);
  return found;
}

// What a window manager sends when the close button is pressed.
void PressCloseButton(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  XSendEvent(d, w, False, NoEventMask, &e);
  XFlush(d);
}

pid_t Start(const std::string& program, const std::string& display, const std::string& err,
            const std::vector<std::string>& extra) {
  std::vector<std::string> env = {"DISPLAY=" + display, "KIV_DEBUG_OUTPUT=1", "LP_NUM_THREADS=0",
                                  "XDG_RUNTIME_DIR=" + program.substr(0, program.rfind('/')) + "/runtime"};
  for (char** e = environ; *e; ++e) {
    const std::string v(*e);
    if (v.rfind("KIV_", 0) != 0 && v.rfind("DISPLAY=", 0) != 0 && v.rfind("XDG_RUNTIME_DIR=", 0) != 0 &&
        v.rfind("WAYLAND_DISPLAY=", 0) != 0)
      env.push_back(v);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  pid_t pid = fork();
  if (pid == 0) {
    testproc::EnterOwnGroup();
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ::execve(program.c_str(), argv, envp.data());
    _exit(127);
  }
  return pid;
}

void Write(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

ino_t Inode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// What a crash, a sanitizer or an abandoned thread leaves on stderr.
void ExpectNoCrashReport(const std::string& err) {
  for (const char* bad : {"double free", "AddressSanitizer", "LeakSanitizer", "ThreadSanitizer", "runtime error:",
                          "did not end", "Aborted", "X connection to", "Gdk-Message"})
    EXPECT_EQ(err.find(bad), std::string::npos) << bad << " in: " << err;
}

// The game on the display; the server ends under it (on the title, on the
// GPU renderer, in a game with a line to resume, with the close question
// open). It ends in order: exit code 0, system.dat and config.dat written,
// continue.dat too when a game runs.
TEST(DisplayLost, TheGameEndsInOrderAsOnSigterm) {
  struct Case {
    const char* name;
    std::vector<std::string> env;
    bool script_game;     // a game with a line to resume (autosave on)
    bool close_question;  // the close button pressed first: the question's box is open
  } cases[] = {
      {"the title, software renderer", {}, false, false},
      {"the title, GPU renderer", {"KIV_FORCE_GPU=1"}, false, false},
      {"a game to resume", {}, true, false},
      {"the close question open", {}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameFolder g(kGame);
    ASSERT_FALSE(g.dir().empty());
    if (c.script_game) {
      const std::string data = g.dir() + "/data";
      ::unlink(data.c_str());
      kasm::Output out;
      std::string error;
      ASSERT_TRUE(kasm::Assemble(R"(
.archive "data"
start:
    call autosave_enable 1
    call save_point
idle:
    call wait_frame
    jmp @idle
)",
                                 "resume.kas", &out, &error) &&
                  kasm::WriteOutput(out, data, &error))
          << error;
    }
    XServer x;
    ASSERT_FALSE(x.display().empty()) << "no X server";
    const std::string err = g.dir() + "/stderr.txt";
    const pid_t pid = Start(g.dir() + "/Orvane", x.display(), err, c.env);
    const testproc::GroupGuard guard{pid};
    ASSERT_TRUE(testproc::WaitUntil([&] { return ReadFile(err).find(kGameRuns) != std::string::npos; }, 60000))
        << ReadFile(err);
    ::usleep(500000);
    if (c.close_question) {
      Display* d = XOpenDisplay(x.display().c_str());
      ASSERT_NE(d, nullptr);
      std::vector<Window> game = Windows(d, kTitle);
      ASSERT_FALSE(game.empty());
      for (Window w : game) PressCloseButton(d, w);
      bool asked = testproc::WaitUntil([&] { return Windows(d, kTitle).size() > game.size(); }, 20000);
      XCloseDisplay(d);
      ASSERT_TRUE(asked) << "no close question: " << ReadFile(err);
    }
    const ino_t system = Inode(g.save("system.dat")), config = Inode(g.save("config.dat"));
    ASSERT_NE(config, 0u);
    ASSERT_TRUE(x.End());
    const int code = testproc::WaitExit(pid, 60000);
    const std::string text = ReadFile(err);
    EXPECT_EQ(code, 0) << text;
    EXPECT_NE(text.find(kLost), std::string::npos) << text;
    ExpectNoCrashReport(text);
    EXPECT_NE(Inode(g.save("system.dat")), system) << "system.dat written at the end";
    EXPECT_GT(ReadFile(g.save("system.dat")).size(), 3954u);
    EXPECT_NE(Inode(g.save("config.dat")), config) << "config.dat written at the end";
    if (c.script_game) {
      EXPECT_GT(ReadFile(g.save("continue.dat")).size(), 544u) << "continue.dat written at the end";
    }
  }
}

// The configuration tool's window on the display; the server ends under
// it: the tool closes as on "終了" (config.dat as it was), exit code 0.
TEST(DisplayLost, TheToolEndsInOrder) {
  GameFolder g(kGame);
  ASSERT_FALSE(g.dir().empty());
  // The tool of its own: it looks for the game in the folder it runs from.
  ASSERT_EQ(std::system(("rm -f '" + g.dir() + "/Senfar' && cp '" + kGame + "/Senfar' '" + g.dir() + "/'").c_str()), 0);
  const std::vector<int32_t> words = {10, 20, 1280, 720, 0x4419, 0, 1, 2};
  std::string config;
  for (int32_t w : words)
    for (int i = 0; i < 4; ++i) config += static_cast<char>(static_cast<uint32_t>(w) >> (8 * i));
  Write(g.save("config.dat"), config);
  XServer x;
  ASSERT_FALSE(x.display().empty()) << "no X server";
  const std::string err = g.dir() + "/stderr.txt";
  const pid_t pid = Start(g.dir() + "/Senfar", x.display(), err,
                          {"HOME=" + g.dir(), "XDG_CONFIG_HOME=" + g.dir() + "/config", "NO_AT_BRIDGE=1"});
  const testproc::GroupGuard guard{pid};
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  const bool shown = testproc::WaitUntil([&] { return !Windows(d, "環境設定").empty(); }, 60000);
  XCloseDisplay(d);
  ASSERT_TRUE(shown) << ReadFile(err);
  ::usleep(300000);
  ASSERT_TRUE(x.End());
  const int code = testproc::WaitExit(pid, 60000);
  const std::string text = ReadFile(err);
  EXPECT_EQ(code, 0) << text;
  EXPECT_NE(text.find(kLost), std::string::npos) << text;
  ExpectNoCrashReport(text);
  EXPECT_TRUE(ReadFile(g.save("config.dat")) == config) << "nothing saved";
}

// Every file of the save folder, name and bytes.
std::vector<std::pair<std::string, std::string>> SaveFiles(const GameFolder& g) {
  std::vector<std::pair<std::string, std::string>> files;
  if (DIR* dir = ::opendir((g.dir() + "/save").c_str())) {
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      // The instance lock is the running program's, not a file of the player's.
      if (name != "." && name != ".." && name != ".instance.lock") files.emplace_back(name, ReadFile(g.save(name)));
    }
    ::closedir(dir);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The server ends while a box of the start-up waits for its answer, before
// any game or settings window runs: the program ends all the same (it did
// not end before: it waited in the window system's teardown, or went on to
// open its window on the dead display), and the save folder is as it was.
TEST(DisplayLost, EachProgramEndsUnderItsStartUpBoxes) {
  enum class Prepare { kStaleSystemDat, kDamagedScript, kMissingScript, kSecondInstance, kToolFirstStart };
  const struct Case {
    const char* name;
    Prepare prepare;
    const char* box;  // the box's caption
  } cases[] = {
      {"the game: the script is newer than the system data", Prepare::kStaleSystemDat, "検証結果"},
      {"the game: a damaged Script.src", Prepare::kDamagedScript, "起動エラー"},
      {"the game: no Script.src", Prepare::kMissingScript, "起動エラー"},
      {"the game: started a second time", Prepare::kSecondInstance, "起動エラー"},
      {"the tool: its first start", Prepare::kToolFirstStart, "報告"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameFolder g(kGame);
    ASSERT_FALSE(g.dir().empty());
    std::string program = g.dir() + "/Orvane";
    if (c.prepare != Prepare::kToolFirstStart) {
      // A game played before: a short headless run writes its files.
      const testgame::RunResult r = g.Run({"KIV_RUN_FRAMES=20", "KIV_HEADLESS_CLOCK=virtual"});
      ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    switch (c.prepare) {
      case Prepare::kStaleSystemDat: {
        // The system data's stamp is then that of another script.
        std::string system = ReadFile(g.save("system.dat"));
        ASSERT_GT(system.size(), 6u);
        system[2] = static_cast<char>(system[2] ^ 0x5A);
        Write(g.save("system.dat"), system);
        break;
      }
      case Prepare::kDamagedScript:
      case Prepare::kMissingScript: {
        const std::string data = g.dir() + "/data";
        ASSERT_EQ(std::system(("rm -f '" + data + "' && cp -r '" + kGame + "/data' '" + data + "'").c_str()), 0);
        if (c.prepare == Prepare::kMissingScript) ASSERT_EQ(::unlink((data + "/Script.src").c_str()), 0);
        else Write(data + "/Script.src", std::string(4096, '\x7F'));
        break;
      }
      case Prepare::kToolFirstStart:
        ASSERT_EQ(std::system(("rm -f '" + g.dir() + "/Senfar' && cp '" + kGame + "/Senfar' '" + g.dir() + "/'").c_str()),
                  0);
        program = g.dir() + "/Senfar";
        break;
      default:
        break;
    }
    XServer x;
    ASSERT_FALSE(x.display().empty()) << "no X server";
    const std::vector<std::string> tool_env = {"HOME=" + g.dir(), "XDG_CONFIG_HOME=" + g.dir() + "/config",
                                               "NO_AT_BRIDGE=1"};
    // The second start meets the first, which runs on the same display.
    pid_t first = -1;
    std::unique_ptr<testproc::GroupGuard> first_guard;
    const std::string first_err = g.dir() + "/first.txt";
    if (c.prepare == Prepare::kSecondInstance) {
      first = Start(program, x.display(), first_err, {});
      first_guard = std::make_unique<testproc::GroupGuard>(first);
      ASSERT_TRUE(testproc::WaitUntil([&] { return ReadFile(first_err).find(kGameRuns) != std::string::npos; }, 60000))
          << ReadFile(first_err);
    }
    const auto files = SaveFiles(g);
    const std::string err = g.dir() + "/stderr.txt";
    const pid_t pid = Start(program, x.display(), err, c.prepare == Prepare::kToolFirstStart ? tool_env
                                                                                               : std::vector<std::string>{});
    const testproc::GroupGuard guard{pid};
    Display* d = XOpenDisplay(x.display().c_str());
    ASSERT_NE(d, nullptr);
    const bool shown = testproc::WaitUntil([&] { return !Windows(d, c.box).empty(); }, 60000);
    XCloseDisplay(d);
    ASSERT_TRUE(shown) << "no box " << c.box << ": " << ReadFile(err);
    ::usleep(300000);
    ASSERT_TRUE(x.End());
    const int code = testproc::WaitExit(pid, 30000);
    const std::string text = ReadFile(err);
    EXPECT_NE(code, -1) << "still running 30 s after the display went away: " << text;
    EXPECT_LT(code, 128) << "ended by a signal: " << text;
    EXPECT_NE(text.find(kLost), std::string::npos) << text;
    ExpectNoCrashReport(text);
    if (first > 0) {
      EXPECT_EQ(testproc::WaitExit(first, 60000), 0) << ReadFile(first_err);
    } else {
      EXPECT_TRUE(SaveFiles(g) == files) << "the save folder changed";
    }
  }
}

}  // namespace
