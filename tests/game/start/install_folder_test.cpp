// The game folder installed anywhere: in folders whose names Shift-JIS
// writes and in folders it cannot (letters it lacks, bytes that are no
// UTF-8), each as a fresh install and again with its save folder already
// there. The real programs, headless: the game plays a save (the demo's
// replay) and quits, every file lies in the folder's save/, and a second
// start comes back to the saved line (resume and slot); the tool writes
// config.dat where the game reads it and starts again. Nothing is made
// anywhere else: the whole tree around the folder is compared.
//
// The opening movie is left out: the folder holds no demo.pac (as in the
// other replay tests), so the title shows at once on every start.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/instance_lock.h"
#include "platform/core/text_encoding.h"
#include "platform/window/png_capture.h"
#include "support/game_process.h"
#include "support/process_group.h"

extern char** environ;

namespace {

using testgame::ReadFile;

namespace fs = std::filesystem;

const std::string kGame = DEMO_GAME_DIR;
const std::string kReplays = std::string(DEMO_SOURCE_DIR) + "/replays/";

// Of save.txt: the line of slot 3 standing again after the save screen.
constexpr int kSavedLineFrame = 1230, kSaveRunFrames = 1300;
// Of continue.txt and load.txt: the frames after the resume or the load
// (the click-wait icon cycles, so the saved frame is one of them).
constexpr int kResumeFrom = 180, kResumeRunFrames = 280, kLoadFrom = 240, kLoadRunFrames = 320;

struct Install {
  const char* label;
  const char* name;
};
const Install kInstalls[] = {
    {"Ascii", "orvane"},
    {"Japanese", "ゲーム"},
    {"Accent", "josé"},
    {"Umlauts", "Größe é"},
    {"SpaceAndApostrophe", "Aoi's game"},
    {"NotUtf8", "caf\xE9 \xFF"},
};

std::vector<int32_t> Words(const std::string& bytes) {
  std::vector<int32_t> w;
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= uint32_t(static_cast<uint8_t>(bytes[i + k])) << (8 * k);
    w.push_back(static_cast<int32_t>(v));
  }
  return w;
}

std::string Frames(int from, int to) {
  std::string list;
  for (int f = from; f <= to; ++f) list += (list.empty() ? "" : ",") + std::to_string(f);
  return list;
}

std::vector<uint32_t> Pixels(const std::string& png) {
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  if (!plat::ReadPng(png, &px, &w, &h) || w != 1280 || h != 720) px.clear();
  return px;
}

std::string Shot(const std::string& dir, int frame) {
  char name[32];
  std::snprintf(name, sizeof name, "/frame-%06d.png", frame);
  return dir + name;
}

struct Result {
  int exit_code = -1;
  std::string err;
};

// A root folder that holds the install folder and nothing else, and beside
// it (outside what is compared) the runs' own files: stderr, captures, the
// private runtime, config and home folders.
class InstallFolder : public ::testing::TestWithParam<Install> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orvane-install-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    top_ = tmpl;
    root_ = top_ + "/root";
    work_ = top_ + "/work";
    folder_ = root_ + "/" + GetParam().name;
    for (const std::string& d : {root_, work_, work_ + "/runtime", work_ + "/config", work_ + "/home"})
      ASSERT_TRUE(fs::create_directories(d)) << d;
    fs::permissions(work_ + "/runtime", fs::perms::owner_all);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(top_, ec);
  }

  // A fresh copy of the built game folder: the programs copied (their own
  // folder is where they look), the engine, libraries and data linked.
  void InstallGame(bool with_save) {
    std::error_code ec;
    fs::remove_all(folder_, ec);
    ASSERT_TRUE(fs::create_directory(folder_));
    for (const char* program : {"Orvane", "Senfar"}) {
      ASSERT_TRUE(fs::copy_file(kGame + "/" + program, folder_ + "/" + program));
    }
    for (const char* linked : {"dll", "data", "lib"})
      fs::create_directory_symlink(kGame + "/" + linked, folder_ + "/" + linked);
    if (with_save) {
      ASSERT_TRUE(fs::create_directory(folder_ + "/save"));
    }
  }

  std::string save(const char* name) const { return folder_ + "/save/" + name; }

  // Every path under the root, symbolic links not followed.
  std::set<std::string> Tree() const {
    std::set<std::string> paths;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root_)) paths.insert(e.path().string());
    return paths;
  }

  // Runs a program of the folder headless, its working folder the root (so
  // a relative name would show in the tree too).
  Result Run(const char* program, std::vector<std::string> extra, int timeout_s = 200) {
    const std::string err_file = work_ + "/stderr.txt";
    std::vector<std::string> env = {"KIV_HEADLESS=1", "XDG_RUNTIME_DIR=" + work_ + "/runtime",
                                    "XDG_CONFIG_HOME=" + work_ + "/config", "HOME=" + work_ + "/home"};
    for (char** e = environ; *e; ++e) {
      std::string v(*e);
      if (v.rfind("KIV_", 0) != 0 && v.rfind("XDG_", 0) != 0 && v.rfind("HOME=", 0) != 0) env.push_back(v);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = folder_ + "/" + program;
    char* argv[] = {path.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, root_.c_str());
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    testproc::OwnGroup(&attr);
    pid_t pid = -1;
    Result r;
    if (posix_spawn(&pid, path.c_str(), &fa, &attr, argv, envp.data()) == 0)
      r.exit_code = testproc::WaitExit(pid, timeout_s * 1000);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    r.err = ReadFile(err_file);
    return r;
  }

  // A scripted game run of a replay, frames captured into work/<tag>.
  Result Play(const std::string& replay, int frames, const std::string& captures, const std::string& tag,
              std::vector<std::string> env = {}) {
    const std::string dir = work_ + "/" + tag;
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    env.insert(env.end(), {"KIV_HEADLESS_CLOCK=virtual", "KIV_INPUT_SCRIPT=" + kReplays + replay,
                           "KIV_RUN_FRAMES=" + std::to_string(frames), "KIV_CAPTURE_FRAMES=" + captures,
                           "KIV_CAPTURE_DIR=" + dir, "TZ=UTC"});
    return Run("Orvane", env);
  }

  // The first of the frames from..to of work/<tag> that equals want, or 0.
  int FirstEqual(const std::string& tag, int from, int to, const std::vector<uint32_t>& want) {
    for (int f = from; f <= to; ++f)
      if (!want.empty() && Pixels(Shot(work_ + "/" + tag, f)) == want) return f;
    return 0;
  }

  std::string top_, root_, work_, folder_;
};

// A run that went as the player expects: no box but those it was given.
void ExpectNoFailure(const Result& r) {
  for (const char* said : {"起動エラー", "失敗", "エラー報告", "cannot", "見つかりません"})
    EXPECT_EQ(r.err.find(said), std::string::npos) << said << " in:\n" << r.err;
}

TEST_P(InstallFolder, TheGameSavesInItsFolderAndComesBack) {
  for (bool with_save : {false, true}) {
    SCOPED_TRACE(with_save ? "the save folder already there" : "a fresh install");
    InstallGame(with_save);
    const std::set<std::string> before = Tree();

    const Result played = Play("save.txt", kSaveRunFrames, std::to_string(kSavedLineFrame), "saving",
                               {"KIV_BOX_ANSWERS=yes"});
    ASSERT_EQ(played.exit_code, 0) << played.err;
    EXPECT_NE(played.err.find("本当に終了しますか"), std::string::npos) << "quit by the close button";
    ExpectNoFailure(played);
    const std::vector<std::string> files = {"system.dat",  "config.dat",  "save000.dat",
                                            "save001.dat", "save002.dat", "continue.dat"};
    std::set<std::string> want = before;
    want.insert(folder_ + "/save");
    want.insert(folder_ + "/save/" + plat::InstanceLock::kFileName);  // the player's own lock
    for (const std::string& f : files) {
      want.insert(folder_ + "/save/" + f);
      EXPECT_GT(ReadFile(save(f.c_str())).size(), 0u) << f;
    }
    EXPECT_EQ(Tree(), want) << "the save folder's files and nothing else";
    const std::vector<uint32_t> saved = Pixels(Shot(work_ + "/saving", kSavedLineFrame));
    ASSERT_FALSE(saved.empty());

    // The settings the game keeps: a place of the window it can only know
    // from this folder's config.dat, and the read marks of system.dat.
    std::string config = ReadFile(save("config.dat"));
    ASSERT_EQ(config.size(), 32u);
    config[0] = 77;
    config[1] = config[2] = config[3] = 0;
    std::ofstream(save("config.dat"), std::ios::binary | std::ios::trunc) << config;
    const std::string system = ReadFile(save("system.dat"));
    ASSERT_GT(system.size(), 3950u);

    const Result resumed = Play("continue.txt", kResumeRunFrames, Frames(kResumeFrom, kResumeRunFrames), "resumed");
    ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
    ExpectNoFailure(resumed);
    EXPECT_NE(FirstEqual("resumed", kResumeFrom, kResumeRunFrames, saved), 0) << "つづきから: the line of the quit";
    EXPECT_EQ(Words(ReadFile(save("config.dat"))).at(0), 77) << "config.dat was read";
    const std::string system_after = ReadFile(save("system.dat"));
    ASSERT_EQ(system_after.size(), system.size());
    size_t kept = 0;
    for (size_t i = 3950; i < system.size(); ++i)
      kept += (static_cast<uint8_t>(system_after[i]) & static_cast<uint8_t>(system[i])) == static_cast<uint8_t>(system[i]);
    EXPECT_EQ(kept, system.size() - 3950) << "the read marks of the first run were loaded";

    const Result loaded = Play("load.txt", kLoadRunFrames, Frames(kLoadFrom, kLoadRunFrames), "loaded");
    ASSERT_EQ(loaded.exit_code, 0) << loaded.err;
    ExpectNoFailure(loaded);
    EXPECT_NE(FirstEqual("loaded", kLoadFrom, kLoadRunFrames, saved), 0) << "ロード, slot 3: the line of the save";
    EXPECT_EQ(Tree(), want) << "the second starts made nothing new";
  }
}

TEST_P(InstallFolder, TheToolWritesWhereTheGameReads) {
  for (bool with_save : {false, true}) {
    SCOPED_TRACE(with_save ? "the save folder already there" : "a fresh install");
    InstallGame(with_save);
    const std::set<std::string> before = Tree();

    // First start: no config.dat yet; the player changes the full-screen
    // handling and the sync, and saves.
    const Result first = Run("Senfar", {"KIV_BOX_ANSWERS=ok",
                                        "KIV_TOOL_PRESS=system:1003,system:1010,graphics:1016,graphics:1019,main:1003"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_NE(first.err.find("[報告] 環境設定データを新規で作成します。"), std::string::npos) << first.err;
    ExpectNoFailure(first);
    const std::vector<int32_t> chosen = Words(ReadFile(save("config.dat")));
    ASSERT_EQ(chosen.size(), 8u);
    EXPECT_EQ(chosen[6], 2) << "full-screen handling";
    EXPECT_EQ(chosen[7], 0) << "sync";

    // Second start: config.dat is read, no box.
    const Result second = Run("Senfar", {"KIV_TOOL_PRESS=main:2"});
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(second.err.find("] "), std::string::npos) << second.err;
    EXPECT_EQ(Words(ReadFile(save("config.dat"))), chosen);

    // The game starts on those settings and writes them back at its end.
    const Result game = Run("Orvane", {"KIV_HEADLESS_CLOCK=virtual", "KIV_RUN_FRAMES=30"});
    ASSERT_EQ(game.exit_code, 0) << game.err;
    ExpectNoFailure(game);
    const std::vector<int32_t> after = Words(ReadFile(save("config.dat")));
    ASSERT_EQ(after.size(), 8u);
    EXPECT_EQ(after[6], 2) << "the game read the tool's config.dat";
    EXPECT_EQ(after[7], 0);

    std::set<std::string> want = before;
    for (const char* f : {"", "/config.dat", "/system.dat"}) want.insert(folder_ + "/save" + f);
    want.insert(folder_ + "/save/" + plat::InstanceLock::kFileName);
    EXPECT_EQ(Tree(), want) << "the save folder's files and nothing else";
  }
}

// A file the game can neither read nor write (config.dat's place taken by a
// folder): the box, at start, names it as the player knows the folder, '/'
// throughout; a byte that is no UTF-8 shows as U+FFFD. The folder in its
// place is left alone, and the end has nothing more to say.
TEST_P(InstallFolder, AFileThatCannotBeWrittenIsNamedAsThePlayerKnowsIt) {
  InstallGame(true);
  ASSERT_TRUE(fs::create_directory(save("config.dat")));
  const Result game = Run("Orvane", {"KIV_HEADLESS_CLOCK=virtual", "KIV_RUN_FRAMES=30"});
  EXPECT_EQ(game.exit_code, 0) << "a file kept on purpose is no failed write: " << game.err;
  const std::string shown = plat::Cp932ToUtf8(plat::NativeToCp932(folder_));
  EXPECT_NE(game.err.find("[警告] 環境設定データを読み込めませんでした。\n" + shown + "/save/config.dat\n"),
            std::string::npos)
      << game.err;
  EXPECT_EQ(game.err.find("コンフィグ情報の保存に失敗しました。"), std::string::npos) << game.err;
  EXPECT_TRUE(fs::is_directory(save("config.dat")));
  EXPECT_TRUE(fs::is_empty(save("config.dat")));
}

void PrintTo(const Install& i, std::ostream* os) { *os << i.label; }

INSTANTIATE_TEST_SUITE_P(Folders, InstallFolder, ::testing::ValuesIn(kInstalls),
                         [](const ::testing::TestParamInfo<Install>& i) { return std::string(i.param.label); });

// A folder whose name is too long for the system's form of a path (260
// bytes; each letter Shift-JIS lacks takes two per byte there): both
// programs say so, the game naming the folder as the player knows it, and
// nothing is made.
class LongInstallFolder : public InstallFolder {};

TEST_P(LongInstallFolder, IsRefusedWithABoxAndNothingMade) {
  InstallGame(false);
  const std::set<std::string> before = Tree();
  const Result game = Run("Orvane", {"KIV_HEADLESS_CLOCK=virtual", "KIV_RUN_FRAMES=30"});
  EXPECT_EQ(game.exit_code, 1) << game.err;
  EXPECT_NE(game.err.find("[起動エラー] セーブフォルダの作成に失敗しました。"), std::string::npos) << game.err;
  EXPECT_NE(game.err.find(folder_ + "/save"), std::string::npos) << "the folder, native, with '/':\n" << game.err;
  const Result tool = Run("Senfar", {"KIV_BOX_ANSWERS=ok"});
  EXPECT_EQ(tool.exit_code, 1) << tool.err;
  EXPECT_NE(tool.err.find("[予期せぬエラー] saveフォルダの作成に失敗。\n" + folder_ + "/save"), std::string::npos)
      << tool.err;
  EXPECT_EQ(Tree(), before);
}

std::string Repeated(const char* s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}
const std::string kLongName = Repeated("é", 70);
INSTANTIATE_TEST_SUITE_P(Folders, LongInstallFolder, ::testing::Values(Install{"Long", kLongName.c_str()}),
                         [](const ::testing::TestParamInfo<Install>& i) { return std::string(i.param.label); });

// The libraries a program of the game folder loads are looked for in that
// folder only: every search path that `readelf -d` shows in its programs and
// libraries starts with $ORIGIN, so a copied folder never reaches back into
// the build (a path another user could fill with a library of their own).
TEST(GameFolderLibraries, AreSearchedForInTheGameFolderOnly) {
  int programs = 0;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(kGame)) {
    if (!e.is_regular_file() || e.is_symlink()) continue;
    char head[4] = {};
    std::ifstream(e.path(), std::ios::binary).read(head, 4);
    if (std::string(head, 4) != "\x7f" "ELF") continue;
    ++programs;
    const std::string command = "readelf -d '" + e.path().string() + "' 2>&1";
    std::FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
    EXPECT_EQ(::pclose(p), 0) << out;
    for (const char* tag : {"(RPATH)", "(RUNPATH)"}) {
      for (size_t at = out.find(tag); at != std::string::npos; at = out.find(tag, at + 1)) {
        const size_t open = out.find('[', at), close = out.find(']', at);
        ASSERT_LT(open, close) << out;
        std::stringstream paths(out.substr(open + 1, close - open - 1));
        for (std::string path; std::getline(paths, path, ':');)
          EXPECT_EQ(path.rfind("$ORIGIN", 0), 0u) << e.path().string() << " searches " << path;
      }
    }
    const std::string name = e.path().filename().string();
    if (name == "Orvane" || name == "Senfar" || name == "engine_host" || name == "libkiv.so") {
      EXPECT_NE(out.find("$ORIGIN"), std::string::npos) << name << " finds the platform library beside it";
    }
  }
  EXPECT_GE(programs, 6) << "Orvane, Senfar, engine_host, libkiv.so, FX.so, libkivplatform.so";
}

}  // namespace
