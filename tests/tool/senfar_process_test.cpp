// Senfar as a process, headless, in a folder with a Japanese name and a
// Japanese title: the lock shared with the game, the game program beside
// it, config.dat missing, short, empty, unreadable or read-only, the save
// folder and the install ini, and the round trip with the game's own
// reading and writing of config.dat.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "data/config_dat.h"
#include "platform/core/instance_lock.h"
#include "platform/core/text_encoding.h"
#include "support/process_group.h"

// The test's own environment, filtered and passed on to each spawned program by Env.
extern char** environ;

namespace {

const std::string kTitle = "オルヴェイン体験版";  // the test build's ProductName

// exit_code stays -1 when the program could not be spawned, since Wait only waits on a positive
// pid.
struct Result {
  int exit_code = -1;
  std::string out, err;
};

// The whole file as bytes; a file that cannot be opened reads as an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Splits bytes into little-endian 32-bit words, dropping 1 to 3 trailing bytes: "\x40\x01\x00\x00"
// gives 320.
std::vector<int32_t> Words(const std::string& bytes) {
  std::vector<int32_t> w;
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= uint32_t(static_cast<uint8_t>(bytes[i + k])) << (8 * k);
    w.push_back(static_cast<int32_t>(v));
  }
  return w;
}

// The inverse of Words: each word as four little-endian bytes, so Bytes({5, 6, 640}) is 12 bytes
// long.
std::string Bytes(const std::vector<int32_t>& words) {
  std::string out;
  for (int32_t w : words)
    for (int i = 0; i < 4; ++i) out += static_cast<char>(static_cast<uint32_t>(w) >> (8 * i));
  return out;
}

class SenfarProcess : public ::testing::Test {
 public:
  // Each run gets a fresh temporary root; the game folder's name holds a space and Japanese, which
  // is why the shell commands quote paths. The tool is copied beside a file named Orvane, which
  // the table's first cases show is the program the tool looks for; the save folder is left for
  // each test to make.
  void SetUp() override {
    char tmpl[] = "/tmp/senfarprocXXXXXX";
    root = mkdtemp(tmpl);
    folder = root + "/ゲーム フォルダ";
    ::mkdir(folder.c_str(), 0755);
    // The runtime folder is private to the user (0700), as XDG_RUNTIME_DIR must be.
    runtime = root + "/run";
    ::mkdir(runtime.c_str(), 0700);
    config_home = root + "/config";
    tool = folder + "/Senfar";
    ASSERT_EQ(std::system(("cp '" + std::string(SENFAR_JP) + "' '" + tool + "'").c_str()), 0);
    std::ofstream(folder + "/Orvane") << "game";
    save = folder + "/save";
  }
  // StartUpTable calls this and SetUp again between cases, so each case starts from an empty root.
  void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0); }

  // Fixed entries come first, then the inherited ones minus any KIV_, XDG_ or HOME setting so the
  // runner's own cannot leak in, then the test's extras.
  std::vector<std::string> Env(const std::vector<std::string>& extra) {
    std::vector<std::string> env = {"KIV_HEADLESS=1", "XDG_RUNTIME_DIR=" + runtime,
                                    "XDG_CONFIG_HOME=" + config_home, "HOME=" + root};
    for (char** e = environ; *e; ++e) {
      std::string s(*e);
      if (s.rfind("KIV_", 0) == 0 || s.rfind("XDG_", 0) == 0 || s.rfind("HOME=", 0) == 0) continue;
      env.push_back(s);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  // stdout and stderr go to root/<tag>.out and .err, truncated each run; the child gets a group of
  // its own so a hung run can be killed with its children. Returns -1 when the spawn fails; envp
  // points into env, which lives until posix_spawn returns.
  pid_t Spawn(const std::string& program, const std::vector<std::string>& extra, const std::string& tag) {
    std::vector<std::string> env = Env(extra);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string p = program;
    char* argv[] = {p.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    std::string out = root + "/" + tag + ".out", err = root + "/" + tag + ".err";
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    testproc::OwnGroup(&attr);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &fa, &attr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    return pid;
  }

  Result Wait(pid_t pid, const std::string& tag) {
    Result r;
    // A run that hangs is killed with its group after a minute.
    if (pid > 0) r.exit_code = testproc::WaitExit(pid, 60000);
    // The output files are read after the exit, so they hold everything the program wrote.
    r.out = ReadText(root + "/" + tag + ".out");
    r.err = ReadText(root + "/" + tag + ".err");
    return r;
  }

  Result Run(const std::vector<std::string>& extra = {}) { return Wait(Spawn(tool, extra, "senfar"), "senfar"); }

  // An existing save folder is kept; only config.dat is replaced.
  void WriteConfig(const std::string& bytes) {
    ::mkdir(save.c_str(), 0755);
    std::ofstream(save + "/config.dat", std::ios::binary) << bytes;
  }

  std::string root, folder, runtime, config_home, tool, save;
};

// x, y, width and height come first and aspect and sync last, as kChosen's comment names them; x
// and y match a 1280 x 720 window centred on 1920 x 1080: (1920 - 1280) / 2 = 320, (1080 - 720) /
// 2 = 180.
const std::vector<int32_t> kDefaults1080 = {320, 180, 1280, 720, 0x4419, 0, 1, 2};
// A player's own settings: another place and size, aspect 2, sync 0.
const std::vector<int32_t> kChosen = {77, 33, 1024, 576, 0x4419, 0, 2, 0};
// A record followed by bytes that are not the tool's: 5,000 in all.
std::string Long(const std::vector<int32_t>& words) {
  // 5,000 bytes make 1,250 words for Words: the 8 given, then 1,242 words of 0xA5A5A5A5.
  std::string bytes = Bytes(words);
  bytes.resize(5000, '\xA5');
  return bytes;
}

TEST_F(SenfarProcess, GameRunningMeansASilentExit) {
  // The game holds the lock of its save folder.
  ASSERT_EQ(::mkdir(save.c_str(), 0755), 0);
  plat::InstanceLock game;
  // This process holds the save folder's lock just as the running game would.
  ASSERT_TRUE(game.Acquire(save));
  Result r = Run();
  EXPECT_EQ(r.exit_code, 0);
  // An empty stderr means no message box was shown.
  EXPECT_EQ(r.err, "") << "no box";
  EXPECT_NE(::access((save + "/config.dat").c_str(), F_OK), 0) << "nothing was made";
  game.Release();
  // With the lock released the same run goes on to create config.dat.
  r = Run();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find("[報告] 環境設定データを新規で作成します。"), std::string::npos) << r.err;
}

TEST_F(SenfarProcess, ALockThatCannotBeMadeIsReported) {
  // A save folder this user may not open: nobody holds the lock, and it
  // cannot be taken.
  if (::geteuid() == 0) GTEST_SKIP() << "root opens any folder: the refusal cannot be arranged";
  ASSERT_EQ(::mkdir(save.c_str(), 0755), 0);
  // Mode 0 keeps this user from opening the folder; root could, hence the skip above.
  ASSERT_EQ(::chmod(save.c_str(), 0), 0);
  // The mode is restored right after the run, before any check, so TearDown's rm -rf can enter the
  // folder even when a check fails.
  Result r = Run();
  ::chmod(save.c_str(), 0755);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("[エラー] 起動中のプログラムを確認できませんでした。"), std::string::npos) << r.err;
}

TEST_F(SenfarProcess, ARunningToolKeepsTheGameOut) {
  // The demo game folder's own pair of programs share their title.
  std::string demo = DEMO_GAME_DIR;
  std::string go = root + "/go";
  // With wait: the tool reports [wait] on stderr and holds its lock until the test writes the go
  // file, as the steps below show; KIV_BOX_ANSWERS=ok answers its boxes.
  pid_t tool_pid = Spawn(demo + "/Senfar", {"KIV_TOOL_PRESS=wait:" + go, "KIV_BOX_ANSWERS=ok"}, "tool");
  ASSERT_GT(tool_pid, 0);
  // The tool says when it waits, with its lock held.
  bool waiting = false;
  // Polls up to 400 times, 25 ms apart: about ten seconds.
  for (int i = 0; i < 400 && !waiting; ++i) {
    waiting = ReadText(root + "/tool.err").find("[wait]") != std::string::npos;
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // On timeout the go file is still written and the tool reaped, so it does not outlive the test.
  if (!waiting) {
    std::ofstream(go) << "";
    Result t = Wait(tool_pid, "tool");
    FAIL() << "the tool did not start: " << t.exit_code << " " << t.err;
  }
  {
    // The probe sits in its own scope so its lock object is gone before the game starts.
    plat::InstanceLock probe;
    EXPECT_EQ(probe.TryAcquire(demo + "/save", nullptr), plat::InstanceLock::Result::kHeld);
  }
  // The tool is let go only after the game has exited, so the lock is held all through the game's
  // run.
  Result game = Wait(Spawn(demo + "/Orvane", {}, "game"), "game");
  EXPECT_EQ(game.exit_code, 1) << "the game refuses to run beside its tool";
  std::ofstream(go) << "";
  Result t = Wait(tool_pid, "tool");
  EXPECT_EQ(t.exit_code, 0) << t.err;
}

TEST_F(SenfarProcess, StartUpTable) {
  struct Case {
    const char* name;
    std::function<void(SenfarProcess&)> prepare;
    std::vector<std::string> env;
    int exit_code;
    std::vector<std::string> boxes;       // each must appear on stderr
    const char* config_at;                // where config.dat should be (relative to root), or null
    std::vector<int32_t> words;           // its words afterwards (empty: not checked)
  };
  auto none = [](SenfarProcess&) {};
  const std::vector<Case> cases = {
      {"no game program", [](SenfarProcess& t) { ::unlink((t.folder + "/Orvane").c_str()); }, {}, 0,
       {"[エラー] KeyFileが見つかりません。"}, nullptr, {}},
      {"the game program is a folder",
       [](SenfarProcess& t) {
         ::unlink((t.folder + "/Orvane").c_str());
         ::mkdir((t.folder + "/Orvane").c_str(), 0755);
       },
       {}, 0, {"KeyFileが見つかりません。"}, nullptr, {}},
      {"no config.dat on 1920x1080", none, {}, 0, {"[報告] 環境設定データを新規で作成します。"},
       "ゲーム フォルダ/save/config.dat", kDefaults1080},
      {"no config.dat on 1024x600", none, {"KIV_HEADLESS_DESKTOP=1024x600"}, 0, {"[報告]"},
       "ゲーム フォルダ/save/config.dat", {0, 0, 1280, 720, 0x4419, 0, 1, 2}},
      {"short config.dat is read, not rewritten",
       [](SenfarProcess& t) { t.WriteConfig(Bytes({5, 6, 640})); }, {}, 0, {}, "ゲーム フォルダ/save/config.dat",
       {5, 6, 640}},
      {"short config.dat saved: words present, defaults for the rest",
       [](SenfarProcess& t) { t.WriteConfig(Bytes({5, 6, 640})); }, {"KIV_TOOL_PRESS=main:1003"}, 0, {},
       "ゲーム フォルダ/save/config.dat", {5, 6, 640, 720, 0x4419, 0, 1, 2}},
      // Only the first 32 bytes are the record, whatever follows them.
      {"8-byte config.dat saved: x and y, defaults for the rest",
       [](SenfarProcess& t) { t.WriteConfig(Bytes({5, 6})); }, {"KIV_TOOL_PRESS=main:1003"}, 0, {},
       "ゲーム フォルダ/save/config.dat", {5, 6, 1280, 720, 0x4419, 0, 1, 2}},
      {"32-byte config.dat saved as it was", [](SenfarProcess& t) { t.WriteConfig(Bytes(kChosen)); },
       {"KIV_TOOL_PRESS=main:1003"}, 0, {}, "ゲーム フォルダ/save/config.dat", kChosen},
      {"5,000-byte config.dat is read, not rewritten", [](SenfarProcess& t) { t.WriteConfig(Long(kChosen)); }, {},
       0, {}, "ゲーム フォルダ/save/config.dat", Words(Long(kChosen))},
      {"5,000-byte config.dat saved: its first 32 bytes", [](SenfarProcess& t) { t.WriteConfig(Long(kChosen)); },
       {"KIV_TOOL_PRESS=main:1003"}, 0, {}, "ゲーム フォルダ/save/config.dat", kChosen},
      {"empty config.dat shows the defaults", [](SenfarProcess& t) { t.WriteConfig(""); },
       {"KIV_TOOL_PRESS=main:1003"}, 0, {}, "ゲーム フォルダ/save/config.dat", kDefaults1080},
      {"unreadable config.dat is reported and kept",
       [](SenfarProcess& t) {
         ::mkdir(t.save.c_str(), 0755);
         ::mkdir((t.save + "/config.dat").c_str(), 0755);
       },
       {}, 1, {"[エラー] 環境設定データを読み込めませんでした。"}, nullptr, {}},
      {"uncreatable save folder", [](SenfarProcess& t) { std::ofstream(t.save) << "a file"; }, {}, 1,
       {"[予期せぬエラー] saveフォルダの作成に失敗。", "[予期せぬエラー] 環境設定データを作成できませんでした。"}, nullptr,
       {}},
      {"SaveFold \"*\" is the default",
       [](SenfarProcess& t) {
         ::mkdir(t.config_home.c_str(), 0755);
         // The install ini goes under XDG_CONFIG_HOME as Orvane.ini with SaveFold in [INSTALL];
         // "*" keeps save/ in the game folder.
         std::ofstream(t.config_home + "/Orvane.ini") << "[INSTALL]\nSaveFold=*\n";
       },
       {}, 0, {"[報告]"}, "ゲーム フォルダ/save/config.dat", kDefaults1080},
      {"SaveFold naming a file is the default",
       [](SenfarProcess& t) {
         ::mkdir(t.config_home.c_str(), 0755);
         std::ofstream(t.root + "/afile") << "x";
         std::ofstream(t.config_home + "/Orvane.ini") << "[INSTALL]\nSaveFold=" << t.root << "/afile\n";
       },
       {}, 0, {"[報告]"}, "ゲーム フォルダ/save/config.dat", kDefaults1080},
      {"SaveFold naming a missing folder is the default",
       [](SenfarProcess& t) {
         ::mkdir(t.config_home.c_str(), 0755);
         std::ofstream(t.config_home + "/Orvane.ini") << "[INSTALL]\nSaveFold=" << t.root << "/nothing\n";
       },
       {}, 0, {"[報告]"}, "ゲーム フォルダ/save/config.dat", kDefaults1080},
      {"SaveFold naming another folder",
       [](SenfarProcess& t) {
         ::mkdir(t.config_home.c_str(), 0755);
         ::mkdir((t.root + "/別の保存先").c_str(), 0755);
         // The named folder exists beforehand, and config.dat lands in it at root/別の保存先 rather
         // than in the game folder.
         std::ofstream(t.config_home + "/Orvane.ini") << "[INSTALL]\nSaveFold=" << t.root << "/別の保存先\n";
       },
       {}, 0, {"[報告]"}, "別の保存先/config.dat", kDefaults1080},
      {"read-only config.dat at save",
       [](SenfarProcess& t) {
         // The file already holds the defaults and is read-only; the presses try to save, and the
         // box's path is matched in two pieces because mkdtemp's random suffix lies between them.
         t.WriteConfig(Bytes(kDefaults1080));
         ::chmod((t.save + "/config.dat").c_str(), 0444);
       },
       {"KIV_TOOL_PRESS=system:1013,main:1003"}, 0,
       {"[エラー報告] コンフィグ情報の保存に失敗しました。\n/tmp/senfarproc", "/ゲーム フォルダ/save/config.dat"},
       "ゲーム フォルダ/save/config.dat", kDefaults1080},
      {"終了 writes nothing", [](SenfarProcess& t) { t.WriteConfig(Bytes(kDefaults1080)); },
       {"KIV_TOOL_PRESS=system:1013,main:2"}, 0, {}, "ゲーム フォルダ/save/config.dat", kDefaults1080},
  };
  // Every case tears down and rebuilds the fixture, so the first case throws away the folder the
  // fixture's own SetUp made.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.prepare(*this);
    Result r = Run(c.env);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    for (const std::string& box : c.boxes) EXPECT_NE(r.err.find(box), std::string::npos) << r.err;
    // Every box text checked has "] " after its bracketed tag, so its absence means no box at all.
    if (c.boxes.empty()) {
      EXPECT_EQ(r.err.find("] "), std::string::npos) << r.err;
    }
    // config_at is relative to root because one case puts config.dat outside the game folder.
    if (c.config_at) {
      std::string bytes = ReadText(root + "/" + c.config_at);
      EXPECT_EQ(Words(bytes), c.words);
    } else {
      struct stat st;
      // A regular file is required, since in the unreadable case config.dat is a folder that must
      // still count as no file written.
      bool file = ::stat((save + "/config.dat").c_str(), &st) == 0 && S_ISREG(st.st_mode);
      EXPECT_FALSE(file) << "no config.dat was written";
    }
  }
}

// The game writes config.dat at exit, the tool edits it, and the game's next
// start reads what the tool saved.
TEST_F(SenfarProcess, RoundTripWithTheGame) {
  // The params a game would write at exit; 0x4419 already has the 0x8 bit, so mode is 0x4419
  // itself.
  KivSystemParameters exit_params{};
  exit_params.x = 100;
  exit_params.y = 50;
  exit_params.clientWidth = 1280;
  exit_params.clientHeight = 720;
  exit_params.mode = 0x4419 | 0x8;
  exit_params.adapter = 0;
  exit_params.aspect = 3;
  exit_params.pacing = 1;
  uint8_t bytes[32];
  // config_bytes packs them into the 32-byte record the tool reads.
  config_bytes(exit_params, bytes);
  WriteConfig(std::string(reinterpret_cast<char*>(bytes), 32));

  Result r = Run({"KIV_TOOL_PRESS=system:1003,system:1010,graphics:1016,graphics:1019,main:1003"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("system 1013 on enabled"), std::string::npos) << r.out;

  std::string saved = ReadText(save + "/config.dat");
  // Saving writes exactly the 32-byte record.
  ASSERT_EQ(saved.size(), 32u);
  // next starts from values unlike the saved ones, so each check shows config_apply overwrote a
  // field: width 960 becomes 1280, height 600 becomes 720.
  KivSystemParameters next{};
  next.clientWidth = 960;
  next.clientHeight = 600;
  next.mode = 0x441B;
  next.aspect = 1;
  next.pacing = 2;
  config_apply(reinterpret_cast<const uint8_t*>(saved.data()), saved.size(), &next);
  EXPECT_EQ(next.x, 100);
  EXPECT_EQ(next.y, 50);
  EXPECT_EQ(next.clientWidth, 1280);
  EXPECT_EQ(next.clientHeight, 720);
  // The saved mode is 0x2219, no longer the 0x4419 written before, and aspect goes from 3 to 2 and
  // pacing from 1 to 0: what the tool changed reaches the game's next start.
  EXPECT_EQ(next.mode, 0x2000u | 0x200u | 0x10u | 0x8u | 0x1u);
  EXPECT_EQ(next.adapter, 0);
  EXPECT_EQ(next.aspect, 2);
  EXPECT_EQ(next.pacing, 0);
}

}  // namespace
