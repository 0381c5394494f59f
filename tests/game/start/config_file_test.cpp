// config.dat as the real game program meets it, headless, in a game folder
// of its own: a record of 8, 32 or 5,000 bytes (only the first 32 are the
// game's), and a config.dat it cannot read (a folder or a pipe in its place,
// mode 000) or may not write (read-only, another user's), which is kept
// byte for byte and mode while the game runs on its defaults (unreadable)
// or on the file's words (read-only), with one box for an unreadable one.
//
// Which words the game ran on shows in its debug output: a mode word
// without the renderer bit gives "Renderer: software (the GPU renderer is
// off)", the game's own default mode never does.
//
// Root reads a file of mode 000: the unreadable file of a player's own is
// arranged by running the game as the user "nobody" (dropping root in the
// child before it starts the program) with the game folder made theirs.
// Run as another user, those cases run as that user itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/game_process.h"
#include "support/process_group.h"

namespace {

using testgame::ReadFile;

constexpr const char* kGpuOff = "Renderer: software (the GPU renderer is off)";
constexpr const char* kUnreadableBox = "[警告] 環境設定データを読み込めませんでした。";

std::string Bytes(const std::vector<int32_t>& words) {
  std::string out;
  for (int32_t w : words)
    for (int i = 0; i < 4; ++i) out += static_cast<char>(static_cast<uint32_t>(w) >> (8 * i));
  return out;
}

std::vector<int32_t> Words(const std::string& bytes) {
  std::vector<int32_t> w;
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= uint32_t(static_cast<uint8_t>(bytes[i + k])) << (8 * k);
    w.push_back(static_cast<int32_t>(v));
  }
  return w;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

mode_t ModeOf(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// The player's settings: a window at (77, 33), 1024 x 576, the renderer bit
// off, aspect 2, sync 0.
const std::vector<int32_t> kChosen = {77, 33, 1024, 576, 0x4411, 0, 2, 0};
// As the game writes them back: the renderer bit always set.
const std::vector<int32_t> kChosenBack = {77, 33, 1024, 576, 0x4419, 0, 2, 0};

// A game folder the run's user owns: its save folder, runtime and home
// folders made theirs, the rest readable by all.
struct PlayerRun {
  uid_t uid;
  gid_t gid;
};

testgame::RunResult RunAs(const testgame::GameFolder& g, const PlayerRun* as) {
  std::vector<std::string> env = {"KIV_HEADLESS_CLOCK=virtual", "KIV_RUN_FRAMES=30", "KIV_DEBUG_OUTPUT=1"};
  if (!as) return g.Run(env);
  env.push_back("HOME=" + g.dir() + "/home");
  testgame::RunResult r;
  const std::string err_file = g.dir() + "/stderr.txt";
  ::unlink(err_file.c_str());
  const pid_t pid = ::fork();
  if (pid == 0) {
    testproc::EnterOwnGroup();
    const int fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    // Root's groups go first, then the group, then the user: after this
    // the child can never take root back.
    if (::setgroups(0, nullptr) != 0 || ::setgid(as->gid) != 0 || ::setuid(as->uid) != 0) _exit(126);
    for (const char* v : {"KIV_HEADLESS", "KIV_HEADLESS_CLOCK", "KIV_RUN_FRAMES", "KIV_DEBUG_OUTPUT", "KIV_BOX_ANSWERS"})
      ::unsetenv(v);
    ::setenv("KIV_HEADLESS", "1", 1);
    ::setenv("XDG_RUNTIME_DIR", (g.dir() + "/runtime").c_str(), 1);
    for (const std::string& e : env) ::putenv(::strdup(e.c_str()));
    const std::string program = g.dir() + "/Orvane";
    ::execl(program.c_str(), "Orvane", static_cast<char*>(nullptr));
    _exit(127);
  }
  r.exit_code = testproc::WaitExit(pid, 120000);
  r.timed_out = r.exit_code == -1;
  r.err = ReadFile(err_file);
  return r;
}

// Makes the folder the given user's: the save, runtime and home folders
// theirs, the folder itself open to them.
void GiveTo(const testgame::GameFolder& g, const PlayerRun& as) {
  ::chmod(g.dir().c_str(), 0755);
  ::mkdir((g.dir() + "/home").c_str(), 0755);
  for (const char* d : {"/save", "/runtime", "/home"}) ASSERT_EQ(::chown((g.dir() + d).c_str(), as.uid, as.gid), 0) << d;
}

struct Case {
  const char* name;
  std::string bytes;      // config.dat's content
  int other = 0;          // 1: a folder in its place, 2: a pipe nothing writes to
  mode_t mode = 0644;
  bool owned_by_root = false;  // else by the user the game runs as
  bool kept = false;           // the file as it was, bytes and mode, afterwards
  std::vector<int32_t> after;  // else its words afterwards
  bool gpu_off = false;        // the game ran on the file's words (its mode word)
  int boxes = 0;               // the unreadable-file box
};

void RunCase(const Case& c, const PlayerRun* as) {
  SCOPED_TRACE(c.name);
  testgame::GameFolder g(DEMO_GAME_DIR);
  ASSERT_FALSE(g.dir().empty());
  if (as) GiveTo(g, *as);
  const std::string path = g.save("config.dat");
  if (c.other == 1) {
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  } else if (c.other == 2) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  } else {
    WriteBytes(path, c.bytes);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    if (as && !c.owned_by_root) {
      ASSERT_EQ(::chown(path.c_str(), as->uid, as->gid), 0);
    }
  }
  const mode_t mode_before = ModeOf(path);
  const testgame::RunResult r = RunAs(g, as);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(testgame::FileExists(g.save("system.dat"))) << "the game played";
  EXPECT_EQ(Count(r.err, kUnreadableBox), c.boxes) << r.err;
  EXPECT_EQ(Count(r.err, "コンフィグ情報の保存に失敗"), 0) << "nothing to report at the end: " << r.err;
  EXPECT_EQ(Count(r.err, kGpuOff), c.gpu_off ? 1 : 0) << r.err;
  if (c.other) {
    EXPECT_EQ(ModeOf(path), mode_before) << "what stands in its place stays";
  } else if (c.kept) {
    EXPECT_TRUE(ReadFile(path) == c.bytes) << "byte for byte";
    EXPECT_EQ(ModeOf(path), mode_before) << "its mode and kind";
  } else {
    const std::string back = ReadFile(path);
    EXPECT_EQ(back.size(), 32u);
    EXPECT_EQ(Words(back), c.after);
  }
}

TEST(ConfigFile, OnlyTheFirst32BytesAreTheGames) {
  std::string long_file = Bytes(kChosen);
  long_file.resize(5000, '\xFF');
  const Case cases[] = {
      // x and y only: the rest are the game's own (a 1280 x 720 window,
      // the renderer bit, aspect 1, timer sync).
      {"8 bytes", Bytes({77, 33}), 0, 0644, false, false, {77, 33, 1280, 720, 0x441B, 0, 1, 2}},
      {"32 bytes", Bytes(kChosen), 0, 0644, false, false, kChosenBack, true},
      {"5,000 bytes", long_file, 0, 0644, false, false, kChosenBack, true},
  };
  for (const Case& c : cases) RunCase(c, nullptr);
}

TEST(ConfigFile, ReadOnlyOrUnreadableIsKept) {
  const Case cases[] = {
      {"a folder in its place", "", 1, 0, false, true, {}, false, 1},
      {"a pipe in its place (never waited on)", "", 2, 0, false, true, {}, false, 1},
      {"read-only (0444): its words, kept", Bytes(kChosen), 0, 0444, false, true, {}, true, 0},
      {"read-only and long: kept whole", Bytes(kChosen) + std::string(4968, 'x'), 0, 0444, false, true, {}, true, 0},
  };
  for (const Case& c : cases) RunCase(c, nullptr);
}

// Mode 000 and another user's file, as the player meets them: run as a user
// other than root (as "nobody" when these tests run as root).
TEST(ConfigFile, ThePlayersUnreadableFileIsKept) {
  PlayerRun nobody{};
  const PlayerRun* as = nullptr;
  if (::geteuid() == 0) {
    const passwd* pw = ::getpwnam("nobody");
    if (!pw) GTEST_SKIP() << "running as root with no user \"nobody\" to play as";
    nobody = {pw->pw_uid, pw->pw_gid};
    as = &nobody;
  }
  std::vector<Case> cases = {
      {"mode 000: the defaults, kept, one box", Bytes(kChosen), 0, 0000, false, true, {}, false, 1},
      {"read-only (0444): its words, kept", Bytes(kChosen), 0, 0444, false, true, {}, true, 0},
  };
  // Only root can give the player's save folder a file of another user.
  if (as) cases.push_back({"another user's file (0644): its words, kept", Bytes(kChosen), 0, 0644, true, true, {}, true, 0});
  for (const Case& c : cases) RunCase(c, as);
}

// Root reads and writes anything: mode 000 is no refusal to it, so the file
// is read, and kept as the owner marked it (no write permission).
TEST(ConfigFile, ModeZeroReadByRootIsStillKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root reads a file of mode 000";
  RunCase({"mode 000 as root: its words, kept", Bytes(kChosen), 0, 0000, false, true, {}, true, 0}, nullptr);
}

}  // namespace
