// The game program against what its surroundings may do to it, run as a
// process on a copy of the demo game (headless, a private XDG_RUNTIME_DIR):
// a resume file or slot whose load-after word was zeroed, a script that never
// yields while a close request or signal comes, a link planted where the game
// writes its temporary files, a second game on the same save folder, another
// user's lock file or lock, a script whose routine calls itself, junk after
// the title music, a file-size limit and a closed output pipe. Each ends in
// order, with the player's files whole.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "assembler.h"
#include "platform/core/instance_lock.h"
#include "support/game_process.h"
#include "support/script_game.h"
#include "support/process_group.h"

extern char** environ;

namespace {

using testgame::FileExists;
using testgame::GameFolder;
using testgame::ReadFile;

const std::string kGame = DEMO_GAME_DIR;
const std::string kReplays = std::string(DEMO_SOURCE_DIR) + "/replays/";
constexpr const char* kGameRuns = "Orvane: the game runs";  // on the debug output, at the first frame
constexpr const char* kDamagedBox = "セーブデータが壊れているため、ロードできませんでした。";
constexpr const char* kSaveFailedBox = "セーブに失敗しました。";

// A generous bound for an end that must not wait out a stuck thread (which
// the engine gives one second, five in a sanitized build): this checks that
// nothing waits, not how fast the end is.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kPromptEndS = 4.0;
#else
constexpr double kPromptEndS = 2.0;
#endif
// A bound on a run's peak memory far above a player's run (about 100 MB,
// more under a sanitizer) and far below a script that eats it (gigabytes).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long kPeakBoundKb = 2048L * 1024;
#else
constexpr long kPeakBoundKb = 400L * 1024;
#endif

void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

ino_t Inode(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The names in a folder that end in ".tmp".
std::vector<std::string> Temporaries(const std::string& folder) {
  std::vector<std::string> found;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".tmp") == 0) found.push_back(n);
    }
    ::closedir(d);
  }
  return found;
}

// How a run is started: extra environment (on top of KIV_HEADLESS=1 and
// KIV_DEBUG_OUTPUT=1), the runtime folder (empty: XDG_RUNTIME_DIR unset),
// what the child does before exec, and where its stderr goes (-1: the game
// folder's stderr.txt).
struct Launch {
  std::vector<std::string> env;
  std::string runtime = "<own>";
  std::function<void()> in_child;
  int stderr_fd = -1;
  std::string program = "Orvane";
};

pid_t Start(const std::string& dir, const Launch& l) {
  std::vector<std::string> env = {"KIV_HEADLESS=1", "KIV_DEBUG_OUTPUT=1"};
  for (char** e = environ; *e; ++e) {
    const std::string v(*e);
    if (v.rfind("KIV_", 0) != 0 && v.rfind("XDG_RUNTIME_DIR=", 0) != 0) env.push_back(v);
  }
  if (l.runtime == "<own>") env.push_back("XDG_RUNTIME_DIR=" + dir + "/runtime");
  else if (!l.runtime.empty()) env.push_back("XDG_RUNTIME_DIR=" + l.runtime);
  env.insert(env.end(), l.env.begin(), l.env.end());
  const std::string program = dir + "/" + l.program;
  const std::string err = dir + "/stderr.txt";
  if (l.stderr_fd < 0) ::unlink(err.c_str());
  pid_t pid = fork();
  if (pid == 0) {
    testproc::EnterOwnGroup();
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int fd = l.stderr_fd >= 0 ? l.stderr_fd : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    if (l.in_child) l.in_child();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ::execve(program.c_str(), argv, envp.data());
    _exit(127);
  }
  return pid;
}

std::string Stderr(const std::string& dir) { return ReadFile(dir + "/stderr.txt"); }

bool WaitText(const std::string& dir, const char* text) {
  return testproc::WaitUntil([&] { return Stderr(dir).find(text) != std::string::npos; }, 60000);
}

// The seconds from a signal to the program's exit; *code its exit code.
double EndAfter(pid_t pid, int sig, int* code) {
  const auto sent = std::chrono::steady_clock::now();
  ::kill(pid, sig);
  *code = testproc::WaitExit(pid, 60000);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
}

// The demo played by save.txt once: slots 1-3 and the resume file, the
// saves the cases below start from.
class DemoSaves : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    saved_ = new GameFolder(kGame);
    const testgame::RunResult r =
        saved_->Run({"KIV_HEADLESS_CLOCK=virtual", "KIV_INPUT_SCRIPT=" + kReplays + "save.txt", "KIV_RUN_FRAMES=1300",
                     "KIV_BOX_ANSWERS=yes"},
                    300);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const char* f : {"system.dat", "config.dat", "save000.dat", "save001.dat", "save002.dat", "continue.dat"})
      ASSERT_TRUE(FileExists(saved_->save(f))) << f;
  }
  static void TearDownTestSuite() {
    delete saved_;
    saved_ = nullptr;
  }
  // A game folder of its own holding those saves.
  static void CopySaves(const GameFolder& to) {
    ASSERT_EQ(std::system(("cp '" + saved_->dir() + "'/save/* '" + to.dir() + "/save/'").c_str()), 0);
  }
  static GameFolder* saved_;
};
GameFolder* DemoSaves::saved_ = nullptr;

// ---------------------------------------------------------------- the load-after word

// The load-after word (offset 524) of the resume file and of slot 3, zeroed:
// a place the script cannot resume at (code offset 0 is where the whole game
// starts). "つづきから" and "ロード", slot 3, refuse the file as damaged,
// with the box of any damaged file; the game stays where it was, the file
// stays as it is, and a termination signal ends the game at once.
TEST_F(DemoSaves, AZeroedLoadAfterWordIsRefusedAsDamaged) {
  struct Case {
    const char* replay;
    const char* file;
  } cases[] = {{"continue.txt", "continue.dat"}, {"load.txt", "save002.dat"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.replay);
    GameFolder g(kGame);
    CopySaves(g);
    std::string bytes = ReadFile(g.save(c.file));
    ASSERT_GT(bytes.size(), 528u);
    ASSERT_NE(bytes.substr(524, 4), std::string(4, '\0')) << "the demo sets a routine to run after a load";
    bytes.replace(524, 4, std::string(4, '\0'));
    Write(g.save(c.file), bytes);
    Launch l;
    l.env = {"KIV_HEADLESS_CLOCK=virtual", "KIV_INPUT_SCRIPT=" + kReplays + c.replay};
    const pid_t pid = Start(g.dir(), l);
    const testproc::GroupGuard guard{pid};
    ASSERT_TRUE(WaitText(g.dir(), kDamagedBox)) << Stderr(g.dir());
    int code = -1;
    const double took = EndAfter(pid, SIGTERM, &code);
    std::printf("[ measured ] %s: ended %.3f s after SIGTERM\n", c.replay, took);
    const std::string err = Stderr(g.dir());
    EXPECT_EQ(code, 0) << err;
    EXPECT_LT(took, kPromptEndS) << err;
    EXPECT_EQ(err.find("did not end"), std::string::npos) << err;
    EXPECT_TRUE(ReadFile(g.save(c.file)) == bytes) << "the refused file is kept as it was";
  }
}

// A game folder with a script of its own beside a copy of the demo's
// program and engine.
class ScriptGame : public testgame::ScriptGame {
 public:
  explicit ScriptGame(const std::string& source) : testgame::ScriptGame(kGame, source) {}
};

// A start that loads the resume file, with a routine to run after the load:
// the freeze of a zeroed load-after word at its worst. Run once, it makes its
// resume file; zeroed, the file is refused at the next start (the routine
// would be the start itself, which loads the file again, for ever), the
// game goes on and ends at once on SIGTERM, writing a sound resume file.
TEST(LoadAfterWord, AStartThatLoadsItsResumeFileNeverLoopsOnAZeroedWord) {
  ScriptGame game(R"(
start:
    call autosave_enable 1
    call set_load_after_process @after_load
    call autosave_load
    call save_point
idle:
    call wait_frame
    jmp @idle
after_load:
    ret
)");
  ASSERT_TRUE(game.ok()) << game.error();
  const std::string resume = game.folder().save("continue.dat");
  for (const bool zeroed : {false, true}) {
    SCOPED_TRACE(zeroed ? "the word zeroed" : "the resume file as written");
    if (zeroed) {
      std::string bytes = ReadFile(resume);
      ASSERT_GT(bytes.size(), 528u);
      bytes.replace(524, 4, std::string(4, '\0'));
      Write(resume, bytes);
    }
    const pid_t pid = Start(game.dir(), Launch{});
    const testproc::GroupGuard guard{pid};
    ASSERT_TRUE(WaitText(game.dir(), kGameRuns)) << Stderr(game.dir());
    if (zeroed) {
      ASSERT_TRUE(WaitText(game.dir(), kDamagedBox)) << Stderr(game.dir());
    } else {
      ::usleep(300000);  // a few frames of the idle loop
    }
    int code = -1;
    const double took = EndAfter(pid, SIGTERM, &code);
    std::printf("[ measured ] ended %.3f s after SIGTERM\n", took);
    const std::string err = Stderr(game.dir());
    EXPECT_EQ(code, 0) << err;
    EXPECT_LT(took, kPromptEndS) << err;
    EXPECT_EQ(err.find("did not end"), std::string::npos) << err;
    EXPECT_EQ(Count(err, kDamagedBox), zeroed ? 1 : 0) << err;
    const std::string written = ReadFile(resume);
    ASSERT_GT(written.size(), 528u);
    EXPECT_NE(written.substr(524, 4), std::string(4, '\0')) << "written at the end with the routine's offset";
  }
}

// A script that never yields: a close request (the close button, Yes) or a
// termination signal still ends the game in order at once: the frame's run
// stops, the engine's threads end, the resume file is written from the last
// snapshot by the game thread's own end.
TEST(NeverYieldingScript, EndsInOrderOnACloseRequestOrASignal) {
  ScriptGame game(R"(
start:
    call autosave_enable 1
    call save_point
spin:
    add r1, 1
    jmp @spin
)");
  ASSERT_TRUE(game.ok()) << game.error();
  struct Case {
    const char* name;
    int signal;
    const char* answers;
  } cases[] = {{"SIGTERM", SIGTERM, ""}, {"SIGINT", SIGINT, ""}, {"the close button, Yes", SIGUSR1, "yes"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(game.folder().save("continue.dat").c_str());
    Launch l;
    if (*c.answers) l.env.push_back(std::string("KIV_BOX_ANSWERS=") + c.answers);
    const pid_t pid = Start(game.dir(), l);
    const testproc::GroupGuard guard{pid};
    ASSERT_TRUE(WaitText(game.dir(), kGameRuns)) << Stderr(game.dir());
    ::usleep(300000);  // the script spins
    int code = -1;
    const double took = EndAfter(pid, c.signal, &code);
    std::printf("[ measured ] %s: ended %.3f s after the request\n", c.name, took);
    const std::string err = Stderr(game.dir());
    EXPECT_EQ(code, 0) << err;
    EXPECT_LT(took, kPromptEndS) << err;
    EXPECT_EQ(err.find("did not end"), std::string::npos) << "the game thread ended by itself: " << err;
    EXPECT_TRUE(FileExists(game.folder().save("continue.dat"))) << "the end callback ran: " << err;
    EXPECT_TRUE(FileExists(game.folder().save("system.dat")));
  }
}

// A script whose routine calls itself: at once, or a frame at a time. The
// return points are bounded, so the memory is: the first stops at the bound
// with the data error box and the game ends by itself; the second plays on
// and ends at once on SIGTERM, its return points freed in one pass.
TEST(RecursingScript, StopsAtTheBoundOrEndsAtOnceOnASignal) {
  struct Case {
    const char* name;
    const char* source;
    bool stops;
  } cases[] = {
      {"a call a frame", "again:\n    call wait_frame\n    gosub @again\n", false},
      {"calls without end", "again:\n    gosub @again\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptGame game(c.source);
    ASSERT_TRUE(game.ok()) << game.error();
    const pid_t pid = Start(game.dir(), Launch{});
    const testproc::GroupGuard guard{pid};
    int code = -1;
    rusage usage{};
    if (c.stops) {
      ASSERT_TRUE(WaitText(game.dir(), "calls without a return")) << Stderr(game.dir());
      const bool ended = testproc::WaitUntil(
          [&] {
            int status = 0;
            if (::wait4(pid, &status, WNOHANG, &usage) != pid) return false;
            code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
          },
          60000);
      ASSERT_TRUE(ended) << "the game ends by itself after the box: " << Stderr(game.dir());
      EXPECT_EQ(code, 1) << Stderr(game.dir());
    } else {
      ASSERT_TRUE(WaitText(game.dir(), kGameRuns)) << Stderr(game.dir());
      ::usleep(1000000);  // some 60 calls deep
      const auto sent = std::chrono::steady_clock::now();
      ::kill(pid, SIGTERM);
      int status = 0;
      ASSERT_EQ(::wait4(pid, &status, 0, &usage), pid);
      const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
      std::printf("[ measured ] ended %.3f s after SIGTERM\n", took);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Stderr(game.dir());
      EXPECT_LT(took, kPromptEndS) << Stderr(game.dir());
    }
    const std::string err = Stderr(game.dir());
    EXPECT_EQ(Count(err, "[実行エラー] データにエラーがあるため"), c.stops ? 1 : 0) << err;
    EXPECT_EQ(err.find("did not end"), std::string::npos) << err;
    std::printf("[ measured ] peak memory %ld MB\n", usage.ru_maxrss / 1024);
    EXPECT_LT(usage.ru_maxrss, kPeakBoundKb) << "kB at the peak";
  }
}

// The demo with a damaged script table: Point.dat cut to 64 bytes (its
// routines' labels gone, so its calls land where they recurse) and
// Script.src with one word zeroed. Each run either stops with the data
// error box and ends by itself, or plays on and ends at once on SIGTERM;
// its memory stays bounded either way.
TEST(RecursingScript, TheDemoWithADamagedTableEndsPromptly) {
  struct Case {
    const char* name;
    const char* file;
    size_t cut;        // the file cut to this size, or
    size_t zero_word;  // this word zeroed
  } cases[] = {{"Point.dat cut to 64 bytes", "Point.dat", 64, 0}, {"Script.src word 16 zeroed", "Script.src", 0, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameFolder g(kGame);
    const std::string data = g.dir() + "/data", built = kGame + "/data";
    ASSERT_EQ(::unlink(data.c_str()), 0);
    ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
    DIR* d = ::opendir(built.c_str());
    ASSERT_NE(d, nullptr);
    while (const dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != ".." && n != c.file) ::symlink((built + "/" + n).c_str(), (data + "/" + n).c_str());
    }
    ::closedir(d);
    std::string bytes = ReadFile(built + "/" + c.file);
    if (c.cut) {
      ASSERT_GT(bytes.size(), c.cut);
      bytes.resize(c.cut);
    } else {
      ASSERT_GT(bytes.size(), 4 * c.zero_word + 4);
      bytes.replace(4 * c.zero_word, 4, std::string(4, '\0'));
    }
    Write(data + "/" + c.file, bytes);

    const pid_t pid = Start(g.dir(), Launch{});
    const testproc::GroupGuard guard{pid};
    ASSERT_TRUE(testproc::WaitUntil(
        [&] {
          const std::string err = Stderr(g.dir());
          return err.find(kGameRuns) != std::string::npos || err.find("[実行エラー]") != std::string::npos;
        },
        60000))
        << Stderr(g.dir());
    ::usleep(1500000);  // the damaged script runs
    int status = 0;
    rusage usage{};
    pid_t ended = ::wait4(pid, &status, WNOHANG, &usage);
    if (ended == 0) {
      const auto sent = std::chrono::steady_clock::now();
      ::kill(pid, SIGTERM);
      ended = ::wait4(pid, &status, 0, &usage);
      const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
      std::printf("[ measured ] %s: ended %.3f s after SIGTERM\n", c.name, took);
      EXPECT_LT(took, kPromptEndS) << Stderr(g.dir());
    } else {
      std::printf("[ measured ] %s: ended by itself\n", c.name);
      EXPECT_NE(Stderr(g.dir()).find("[実行エラー]"), std::string::npos) << "only after the box";
    }
    ASSERT_EQ(ended, pid);
    EXPECT_TRUE(WIFEXITED(status)) << "ended in order, not by a signal: " << Stderr(g.dir());
    std::printf("[ measured ] peak memory %ld MB\n", usage.ru_maxrss / 1024);
    EXPECT_LT(usage.ru_maxrss, kPeakBoundKb) << "kB at the peak";
  }
}

// ---------------------------------------------------------------- sounds

// 100 MB of noise after the title music's last page: the title comes as
// always, the file read no further than its stream (the bytes the process
// has read, all told, stay far below what follows the music).
TEST(OggWithATail, TheTitleComesWithoutReadingTheTail) {
  GameFolder g(kGame);
  const std::string data = g.dir() + "/data";
  const std::string built = kGame + "/data";
  ASSERT_EQ(::unlink(data.c_str()), 0);
  ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
  DIR* d = ::opendir(built.c_str());
  ASSERT_NE(d, nullptr);
  while (const dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != ".." && n != "BGM_DEMO.OGG") ::symlink((built + "/" + n).c_str(), (data + "/" + n).c_str());
  }
  ::closedir(d);
  constexpr size_t kTail = 100u << 20;
  std::string music = ReadFile(built + "/BGM_DEMO.OGG");
  ASSERT_GT(music.size(), 1000u);
  std::string tail(kTail, '\0');
  uint32_t x = 60;
  for (size_t i = 0; i < kTail; ++i) tail[i] = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
  Write(data + "/BGM_DEMO.OGG", music + tail);

  const pid_t pid = Start(g.dir(), Launch{});
  const testproc::GroupGuard guard{pid};
  ASSERT_TRUE(WaitText(g.dir(), "bgm_play  0, BGM_DEMO")) << Stderr(g.dir());
  ASSERT_TRUE(WaitText(g.dir(), "run  1, 1000")) << "the title: " << Stderr(g.dir());
  const std::string io = ReadFile("/proc/" + std::to_string(pid) + "/io");
  long long read = -1;
  const size_t at = io.find("rchar: ");
  ASSERT_NE(at, std::string::npos) << io;
  read = std::atoll(io.c_str() + at + 7);
  std::printf("[ measured ] %lld bytes read by the title\n", read);
  EXPECT_LT(read, static_cast<long long>(kTail / 2)) << "the tail was read";
  int code = -1;
  EndAfter(pid, SIGTERM, &code);
  EXPECT_EQ(code, 0) << Stderr(g.dir());
}

// ---------------------------------------------------------------- temporary files

// Links planted at the temporary names the game once used (and under the
// new pattern) are never written through: their targets stay as they were.
// Temporary files a killed run left behind are removed at the next start;
// files that are not the game's own temporaries are left alone.
TEST(TemporaryFiles, APlantedLinkIsNeverFollowedAndStaleOnesGo) {
  GameFolder g(kGame);
  const std::string victim = g.dir() + "/victim.txt";
  const std::string victim_text = "the player's own file\n";
  Write(victim, victim_text);
  const std::vector<std::string> links = {"system.dat.tmp", "config.dat.tmp", "continue.dat.tmp"};
  for (const std::string& n : links) ASSERT_EQ(::symlink(victim.c_str(), g.save(n).c_str()), 0) << n;
  // Left by killed runs: removed. Not the game's: kept.
  const std::vector<std::string> stale = {"save000.dat.tmp", "system.dat.Ab3xYz.tmp", "config.dat.q9Q9q9.tmp"};
  const std::vector<std::string> foreign = {"notes.tmp", "system.dat.toolong.tmp", "readme.txt"};
  for (const std::string& n : stale) Write(g.save(n), "half a save");
  for (const std::string& n : foreign) Write(g.save(n), "someone's");
  const pid_t pid = Start(g.dir(), Launch{});
  const testproc::GroupGuard guard{pid};
  ASSERT_TRUE(WaitText(g.dir(), kGameRuns)) << Stderr(g.dir());
  ::usleep(500000);  // some 30 frames, as in a player's run
  int code = -1;
  EndAfter(pid, SIGTERM, &code);
  EXPECT_EQ(code, 0) << Stderr(g.dir());
  const std::string after = ReadFile(victim);
  EXPECT_TRUE(after == victim_text) << "written through a planted link: " << after.size() << " bytes now";
  EXPECT_GT(ReadFile(g.save("system.dat")).size(), 3954u) << "system.dat written in its own place";
  EXPECT_EQ(ReadFile(g.save("config.dat")).size(), 32u);
  for (const std::string& n : links) {
    struct stat st {};
    EXPECT_EQ(::lstat(g.save(n).c_str(), &st), 0) << n << ": not the game's to remove";
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << n;
  }
  for (const std::string& n : stale) EXPECT_FALSE(FileExists(g.save(n))) << n << " left behind";
  for (const std::string& n : foreign) EXPECT_EQ(ReadFile(g.save(n)), "someone's") << n;
}

// ---------------------------------------------------------------- one game per save folder

// While a game runs, a second game on the same save folder is refused,
// whatever its runtime folder says (the same, another, none), and so is the
// configuration tool (silently, touching nothing).
TEST(SingleInstance, OneSaveFolderOneProgramWhateverTheEnvironment) {
  GameFolder g(kGame);
  // The tool of its own: it looks for the game in the folder it runs from.
  ASSERT_EQ(std::system(("rm -f '" + g.dir() + "/Senfar' && cp '" + kGame + "/Senfar' '" + g.dir() + "/'").c_str()), 0);
  const std::string other_runtime = g.dir() + "/other-runtime";
  ASSERT_EQ(::mkdir(other_runtime.c_str(), 0700), 0);
  const pid_t first = Start(g.dir(), Launch{});
  const testproc::GroupGuard guard{first};
  ASSERT_TRUE(WaitText(g.dir(), kGameRuns)) << Stderr(g.dir());
  const ino_t config = Inode(g.save("config.dat"));
  struct Case {
    const char* name;
    std::string runtime;
    const char* program;
  } cases[] = {{"the same runtime folder", "<own>", "Orvane"},
               {"another runtime folder", other_runtime, "Orvane"},
               {"no runtime folder", "", "Orvane"},
               {"the tool, another runtime folder", other_runtime, "Senfar"}};
  const std::string second_err = g.dir() + "/second.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Launch l;
    l.runtime = c.runtime;
    l.program = c.program;
    l.stderr_fd = ::open(second_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t second = Start(g.dir(), l);
    ::close(l.stderr_fd);
    const testproc::GroupGuard second_guard{second};
    const int code = testproc::WaitExit(second, 60000);
    const std::string err = ReadFile(second_err);
    if (std::string(c.program) == "Orvane") {
      EXPECT_EQ(code, 1) << err;
      EXPECT_NE(err.find("is already running"), std::string::npos) << err;
    } else {
      EXPECT_EQ(code, 0) << err;
      EXPECT_EQ(err, "") << "a silent exit";
    }
    EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0) << "the first game runs on";
  }
  EXPECT_EQ(Inode(g.save("config.dat")), config) << "nothing wrote the running game's files";
  int code = -1;
  EndAfter(first, SIGTERM, &code);
  EXPECT_EQ(code, 0) << Stderr(g.dir());
}

// A lock file another user left where the game once kept its lock (a
// shared /tmp when there is no runtime folder, or the runtime folder) stops
// no start. Making another user's file needs root.
TEST(SingleInstance, AnotherUsersLockFileBlocksNoStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's file can only be made by root";
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user \"nobody\" to own the file";
  GameFolder g(kGame);
  std::string hex;
  for (unsigned char ch : std::string("Orvane Demo")) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", ch);
    hex += two;
  }
  const std::string name = "/kiv-instance-" + hex + ".lock";
  std::vector<std::string> planted;
  for (const std::string& folder : {std::string("/tmp"), g.dir() + "/runtime"}) {
    const std::string path = folder + name;
    if (FileExists(path)) continue;  // someone's real one: left alone
    Write(path, "");
    ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    planted.push_back(path);
  }
  struct Removed {
    std::vector<std::string> paths;
    ~Removed() {
      for (const std::string& p : paths) ::unlink(p.c_str());
    }
  } removed{planted};
  for (const std::string& runtime : {std::string(""), std::string("<own>")}) {
    SCOPED_TRACE(runtime.empty() ? "no runtime folder" : "the runtime folder");
    Launch l;
    l.runtime = runtime;
    const pid_t pid = Start(g.dir(), l);
    const testproc::GroupGuard guard{pid};
    ASSERT_TRUE(WaitText(g.dir(), kGameRuns)) << Stderr(g.dir());
    int code = -1;
    EndAfter(pid, SIGTERM, &code);
    EXPECT_EQ(code, 0) << Stderr(g.dir());
  }
}

// ---------------------------------------------------------------- a start ended for its data

// Every file in a folder: its bytes and its inode (a file written again,
// through a temporary file renamed over it, has a new one).
struct FolderFile {
  std::string bytes;
  ino_t inode;
  bool operator==(const FolderFile&) const = default;
};
std::map<std::string, FolderFile> FolderFiles(const std::string& folder) {
  std::map<std::string, FolderFile> files;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      // The instance lock is the running program's, not a file of the player's.
      if (n != "." && n != ".." && n != ".instance.lock") files[n] = {ReadFile(folder + "/" + n), Inode(folder + "/" + n)};
    }
    ::closedir(d);
  }
  return files;
}

// Point.dat cut to its 16-byte header: the first jump of the script finds no
// label, and the game ends with the data error box and exit status 1. A
// start that never ran the game writes nothing of the player's: every file
// of save/ stays as it was, not even written again with the same bytes.
// The demo jumps at once; a script of its own first takes a snapshot with
// autosave on, which the end would otherwise write as the resume file.
TEST_F(DemoSaves, AStartEndedForItsDataWritesNothingOfThePlayers) {
  constexpr const char* kDataErrorBox = "データにエラーがあるため、ゲームを続けられません。";
  auto cut_point_dat = [](const std::string& data) {
    const std::string point = ReadFile(data + "/Point.dat");
    ASSERT_GT(point.size(), 16u);
    ::unlink((data + "/Point.dat").c_str());
    Write(data + "/Point.dat", point.substr(0, 16));
  };
  auto ends_for_its_data = [](const std::string& dir) {
    const std::map<std::string, FolderFile> before = FolderFiles(dir + "/save");
    ASSERT_TRUE(before.count("system.dat") && before.count("config.dat") && before.count("continue.dat"));
    Launch l;
    l.env = {"KIV_HEADLESS_CLOCK=virtual", "KIV_RUN_FRAMES=120"};
    const pid_t pid = Start(dir, l);
    const testproc::GroupGuard guard{pid};
    const int code = testproc::WaitExit(pid, 120000);
    const std::string err = Stderr(dir);
    EXPECT_EQ(code, 1) << err;
    EXPECT_NE(err.find(kDataErrorBox), std::string::npos) << err;
    const std::map<std::string, FolderFile> after = FolderFiles(dir + "/save");
    EXPECT_EQ(after.size(), before.size());
    for (const auto& [name, file] : before) {
      const auto it = after.find(name);
      EXPECT_TRUE(it != after.end() && it->second == file) << name << " written or changed";
    }
  };
  {
    SCOPED_TRACE("the demo");
    GameFolder g(kGame);
    CopySaves(g);
    const std::string data = g.dir() + "/data";
    ASSERT_EQ(::unlink(data.c_str()), 0);
    ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
    ASSERT_EQ(std::system(("ln -s '" + kGame + "'/data/* '" + data + "/'").c_str()), 0);
    cut_point_dat(data);
    ends_for_its_data(g.dir());
  }
  {
    SCOPED_TRACE("a script that takes a snapshot first");
    ScriptGame game(R"(
start:
    call autosave_enable 1
    call save_point
    gosub @nothing
idle:
    call wait_frame
    jmp @idle
nothing:
    ret
)");
    ASSERT_TRUE(game.ok()) << game.error();
    // A first start with the whole Point.dat makes the player's files.
    const testgame::RunResult first = game.folder().Run({"KIV_HEADLESS_CLOCK=virtual", "KIV_RUN_FRAMES=10"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    cut_point_dat(game.dir() + "/data");
    ends_for_its_data(game.dir());
  }
}

// The lock file: made for its owner alone, narrowed to that when an earlier
// run left it wider, never followed when a link stands at its name (the
// folder itself is locked then); each way a second taker finds it held.
TEST(SingleInstance, TheLockFileIsItsOwnersAlone) {
  enum Before { kNothing, kWideFile, kLink };
  const struct Case {
    const char* name;
    Before before;
  } cases[] = {{"a fresh folder", kNothing}, {"a file left readable by all", kWideFile}, {"a link at its name", kLink}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameFolder g(kGame);
    const std::string save = g.dir() + "/save";
    const std::string file = save + "/" + plat::InstanceLock::kFileName;
    const std::string target = g.dir() + "/elsewhere";
    if (c.before == kWideFile) {
      Write(file, "");
      ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    }
    if (c.before == kLink) {
      ASSERT_EQ(::symlink(target.c_str(), file.c_str()), 0);
    }
    plat::InstanceLock first, second;
    std::string why;
    ASSERT_EQ(first.TryAcquire(save, &why), plat::InstanceLock::Result::kAcquired) << why;
    EXPECT_EQ(second.TryAcquire(save, &why), plat::InstanceLock::Result::kHeld);
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    if (c.before == kLink) {
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << "left as it is";
      EXPECT_FALSE(FileExists(target)) << "never followed";
    } else {
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    first.Release();
    EXPECT_EQ(second.TryAcquire(save, &why), plat::InstanceLock::Result::kAcquired) << why;
  }
}

// Another user who can read the save folder takes every lock there it can
// (a shared lock on the folder, as `flock -s <game>/save` does; the lock
// file when it may open it): the game starts all the same, on a fresh save
// folder and again once its lock file is there, which that user cannot
// open. Acting as another user needs root.
TEST(SingleInstance, AnotherUsersLockStopsNoStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  GameFolder g(kGame);
  ASSERT_EQ(::chmod(g.dir().c_str(), 0755), 0) << "the folder open to every user, as an installed game's is";
  const std::string save = g.dir() + "/save";
  const std::string lock_file = save + "/" + plat::InstanceLock::kFileName;
  for (const bool file_there : {false, true}) {
    SCOPED_TRACE(file_there ? "the lock file there" : "a fresh save folder");
    ASSERT_EQ(FileExists(lock_file), file_there);
    // The neighbour: nobody (65534), holding what it can and saying what
    // it got: 'F' the folder locked, 'L' the lock file locked, '-' each not.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t neighbour = fork();
    if (neighbour == 0) {
      ::close(report[0]);
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
      char got[2] = {'-', '-'};
      const int folder = ::open(save.c_str(), O_RDONLY | O_DIRECTORY);
      if (folder >= 0 && ::flock(folder, LOCK_SH | LOCK_NB) == 0) got[0] = 'F';
      const int file = ::open(lock_file.c_str(), O_RDONLY);
      if (file >= 0 && ::flock(file, LOCK_SH | LOCK_NB) == 0) got[1] = 'L';
      if (::write(report[1], got, 2) != 2) _exit(4);
      for (;;) ::pause();
    }
    ::close(report[1]);
    const testproc::GroupGuard neighbour_guard{neighbour};
    char got[3] = {};
    ASSERT_EQ(::read(report[0], got, 2), 2);
    ::close(report[0]);
    EXPECT_STREQ(got, "F-") << "the folder can be locked by anyone who reads it, the lock file by no one else";

    const pid_t pid = Start(g.dir(), Launch{});
    const testproc::GroupGuard guard{pid};
    ASSERT_TRUE(WaitText(g.dir(), kGameRuns)) << Stderr(g.dir());
    int code = -1;
    EndAfter(pid, SIGTERM, &code);
    EXPECT_EQ(code, 0) << Stderr(g.dir());
    struct stat st {};
    ASSERT_EQ(::lstat(lock_file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::kill(neighbour, SIGKILL);
    ::waitpid(neighbour, nullptr, 0);
  }
}

// ---------------------------------------------------------------- refused writes

// Under a file-size limit (ulimit -f) the files written at the end that
// outgrow it do not fit: each write fails like one to a full disk, with its
// box and the system's reason, and the old file is kept whole; the game ends
// in order, the files that fit written, no temporary file left, and its exit
// status says that a file of the player's was not written. At 100 KiB only
// the resume file (some 150 KiB) fails; at 20 KiB system.dat (some 45 KiB)
// fails too.
TEST_F(DemoSaves, AFileSizeLimitIsAFailedWriteNotTheEnd) {
  constexpr int kEndWriteFailed = 3;
  constexpr const char* kSystemFailedBox = "システムデータの保存に失敗しました。";
  struct Case {
    rlim_t limit;
    bool system_fits;
  } cases[] = {{100 * 1024, true}, {20 * 1024, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("ulimit -f " + std::to_string(c.limit / 1024));
    GameFolder g(kGame);
    CopySaves(g);
    const std::string resume = ReadFile(g.save("continue.dat")), system_bytes = ReadFile(g.save("system.dat"));
    ASSERT_GT(resume.size(), c.limit) << "the resume file must outgrow the limit";
    ASSERT_EQ(system_bytes.size() <= c.limit, c.system_fits);
    const ino_t system = Inode(g.save("system.dat")), config = Inode(g.save("config.dat"));
    Launch l;
    l.env = {"KIV_HEADLESS_CLOCK=virtual", "KIV_INPUT_SCRIPT=" + kReplays + "continue.txt", "KIV_RUN_FRAMES=280"};
    l.in_child = [&] {
      const rlimit limit{c.limit, c.limit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    };
    const pid_t pid = Start(g.dir(), l);
    const testproc::GroupGuard guard{pid};
    const int code = testproc::WaitExit(pid, 120000);
    const std::string err = Stderr(g.dir());
    EXPECT_EQ(code, kEndWriteFailed) << err;
    EXPECT_NE(err.find(kSaveFailedBox), std::string::npos) << "the box: " << err;
    EXPECT_NE(err.find(std::strerror(EFBIG)), std::string::npos) << "with the system's reason: " << err;
    EXPECT_TRUE(ReadFile(g.save("continue.dat")) == resume) << "the old resume file is kept";
    if (c.system_fits) {
      EXPECT_NE(Inode(g.save("system.dat")), system) << "system.dat written at the end";
      EXPECT_EQ(err.find(kSystemFailedBox), std::string::npos) << err;
    } else {
      EXPECT_NE(err.find(kSystemFailedBox), std::string::npos) << "the box: " << err;
      EXPECT_TRUE(ReadFile(g.save("system.dat")) == system_bytes) << "the old system.dat is kept";
    }
    EXPECT_NE(Inode(g.save("config.dat")), config) << "config.dat written at the end";
    EXPECT_TRUE(Temporaries(g.dir() + "/save").empty());
  }
}

// The game's stderr is a pipe whose reader went away after ten bytes (as in
// `Orvane 2>&1 >/dev/null | head -c 10`): printing fails, the game plays on
// and ends in order, writing its resume file and system data.
TEST_F(DemoSaves, AClosedOutputPipeEndsNothing) {
  GameFolder g(kGame);
  CopySaves(g);
  const ino_t resume = Inode(g.save("continue.dat")), system = Inode(g.save("system.dat"));
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  Launch l;
  l.env = {"KIV_HEADLESS_CLOCK=virtual", "KIV_INPUT_SCRIPT=" + kReplays + "continue.txt", "KIV_RUN_FRAMES=280"};
  l.stderr_fd = fds[1];
  l.in_child = [&] { ::close(fds[0]); };
  const pid_t pid = Start(g.dir(), l);
  const testproc::GroupGuard guard{pid};
  ::close(fds[1]);
  char first[10];
  size_t got = 0;
  while (got < sizeof first) {
    const ssize_t n = ::read(fds[0], first + got, sizeof first - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fds[0]);  // the reader is gone; the game prints on
  EXPECT_EQ(got, sizeof first) << "the game printed before the pipe closed";
  EXPECT_EQ(testproc::WaitExit(pid, 120000), 0) << "not killed by SIGPIPE";
  EXPECT_NE(Inode(g.save("continue.dat")), resume) << "continue.dat written at the end";
  EXPECT_NE(Inode(g.save("system.dat")), system) << "system.dat written at the end";
  EXPECT_GT(ReadFile(g.save("continue.dat")).size(), 544u);
}

}  // namespace
