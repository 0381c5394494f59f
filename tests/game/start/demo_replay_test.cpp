// The demo game played by the real program, headless, from the input scripts
// in demo/replays/: on the virtual clock a run is frame-exact, so the frame
// after a load can be compared with the frame at the save pixel for pixel.
// Each run plays in a game folder of its own, a fresh copy of the game folder
// as built (the demo archive with its opening movie included; its own save/,
// a private XDG_RUNTIME_DIR), killed with its process group when it overruns.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "platform/core/text_encoding.h"
#include "platform/window/png_capture.h"
#include "support/frame_parity.h"
#include "support/game_process.h"
#include "support/golden_frame.h"

namespace {

using testgame::FileExists;
using testgame::GameFolder;
using testgame::ReadFile;
using testgame::RunResult;

const std::string kGame = DEMO_GAME_DIR;
const std::string kReplays = std::string(DEMO_SOURCE_DIR) + "/replays/";

// Frames of save.txt: the title, and the line of slot 3 once the game stands
// on it again; of load.txt: the save screen with the mouse over slot 3, and
// the frames after the load (the click-wait icon cycles, so the saved frame
// is one of them).
constexpr int kSaveTitleFrame = 80, kSavedLineFrame = 1230, kSaveRunFrames = 1300;
constexpr int kLoadScreenFrame = 149, kLoadRunFrames = 320;
// Of full.txt: the backlog open, the night's title band, and the second
// round's lines (it greets the player by name). The scene sets after the
// band come in an order `random` draws afresh each run, so the frames
// compared lie before them.
constexpr int kBacklogFrame = 2420, kBandFrame = 3000, kSecondRoundFrame = 5250, kFullRunFrames = 5250;
constexpr int kClosingLineFrame = 1680;

struct Renderer {
  const char* name;
  std::vector<std::string> env;
};
const Renderer kRenderers[] = {{"software", {}}, {"GPU", {"KIV_HEADLESS_GPU=1", "LP_NUM_THREADS=0"}}};

std::string Frames(int from, int to) {
  std::string list;
  for (int f = from; f <= to; ++f) list += (list.empty() ? "" : ",") + std::to_string(f);
  return list;
}

// A scripted run of one replay (in demo/replays/, or a whole path), its
// frames captured into dir.
RunResult Play(const GameFolder& g, const std::string& script, int frames, const std::string& captures,
               const std::string& dir, std::vector<std::string> env) {
  std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
  const std::string path = script.front() == '/' ? script : kReplays + script;
  env.insert(env.end(), {"KIV_HEADLESS_CLOCK=virtual", "KIV_INPUT_SCRIPT=" + path,
                         "KIV_RUN_FRAMES=" + std::to_string(frames), "KIV_CAPTURE_FRAMES=" + captures,
                         "KIV_CAPTURE_DIR=" + dir, "TZ=UTC"});
  return g.Run(env, 200);
}

std::string Shot(const std::string& dir, int frame) {
  char name[32];
  std::snprintf(name, sizeof name, "/frame-%06d.png", frame);
  return dir + name;
}

std::vector<uint32_t> Pixels(const std::string& png) {
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  if (!plat::ReadPng(png, &px, &w, &h) || w != 1280 || h != 720) px.clear();
  return px;
}

// The first of the frames from..to that equals want, or 0.
int FirstEqual(const std::string& dir, int from, int to, const std::vector<uint32_t>& want) {
  for (int f = from; f <= to; ++f)
    if (!want.empty() && Pixels(Shot(dir, f)) == want) return f;
  return 0;
}

// The largest difference of one colour channel between two frames (256 when
// either is missing or they differ in size).
int MaxChannelDiff(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.empty() || a.size() != b.size()) return 256;
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (int sh : {0, 8, 16}) worst = std::max(worst, std::abs(static_cast<int>((a[i] >> sh) & 0xFF) - static_cast<int>((b[i] >> sh) & 0xFF)));
  return worst;
}

// The state dump of a frame, and the number after `key` on its line that
// starts with `line` ("" for the first), or -99999 when there is none.
std::string Dump(const std::string& dir, int frame) {
  char name[32];
  std::snprintf(name, sizeof name, "/state-%06d.txt", frame);
  return ReadFile(dir + name);
}
int DumpNumber(const std::string& dump, const std::string& line, const std::string& key) {
  size_t at = line.empty() ? 0 : dump.find("\n" + line);
  if (at == std::string::npos) return -99999;
  const size_t end = dump.find('\n', at + 1);
  at = dump.find(key, at);
  if (at == std::string::npos || at > end) return -99999;
  return std::atoi(dump.c_str() + at + key.size());
}
// Text as a dump writes it: the game's CP932 bytes, anything but printable
// ASCII as \xNN.
std::string DumpText(const char* utf8) {
  std::string out;
  for (const char* p = plat::Sjis(utf8); *p; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
      out += static_cast<char>(c);
      continue;
    }
    char b[8];
    std::snprintf(b, sizeof b, "\\x%02X", c);
    out += b;
  }
  return out;
}
// Where the dump shows the auto icon's sprite (icon slot 2, drawn at
// 4870 - 2), or npos.
size_t IconSprite(const std::string& dump) {
  const size_t sprite = dump.find("priority=4868");
  return sprite == std::string::npos ? sprite : dump.rfind("sprite={", sprite);
}
// Whether register n holds a value other than 0 in the dump.
bool RegisterSet(const std::string& dump, int n) {
  const size_t regs = dump.find("registers r=[");
  const size_t end = dump.find(']', regs);
  const std::string want = " " + std::to_string(n) + ":", first = "[" + std::to_string(n) + ":";
  const size_t at = std::min(dump.find(want, regs), dump.find(first, regs));
  return regs != std::string::npos && at < end;
}

// The value of register n in the dump (0 when it is not listed).
int RegisterValue(const std::string& dump, int n) {
  const size_t regs = dump.find("registers r=[");
  const size_t end = dump.find(']', regs);
  for (const std::string& p : {"[" + std::to_string(n) + ":", " " + std::to_string(n) + ":"}) {
    const size_t at = dump.find(p, regs);
    if (regs != std::string::npos && at < end) return std::atoi(dump.c_str() + at + p.size());
  }
  return 0;
}

// The RMS level of one channel (1 left, 2 right) of a WAV file over
// [from, from + seconds), in a band of frequencies (sox), or -1.
double BandRms(const std::string& wav, double from, double seconds, int channel, int low, int high) {
  char cmd[512];
  std::snprintf(cmd, sizeof cmd, "sox '%s' -n trim %.3f %.3f remix %d sinc %d-%d stat 2>&1", wav.c_str(), from, seconds,
                channel, low, high);
  FILE* p = ::popen(cmd, "r");
  if (!p) return -1;
  double rms = -1;
  char line[256];
  while (std::fgets(line, sizeof line, p))
    if (std::sscanf(line, "RMS amplitude: %lf", &rms) == 1) break;
  ::pclose(p);
  return rms;
}

// A picture the README shows (demo/screenshots/NAME): a frame of the run
// that plays its replay, so the picture is what the game shows now
// (KIV_UPDATE_GOLDEN=1 writes it anew).
std::string ReadmePicturePath(const std::string& name) { return std::string(DEMO_SOURCE_DIR) + "/screenshots/" + name; }
void ExpectReadmePicture(const std::string& name, const std::vector<uint32_t>& px) {
  ASSERT_EQ(px.size(), 1280u * 720u) << name;
  expect_picture_file(ReadmePicturePath(name), px.data());
}

// An input script of the test's own, written into the game folder.
std::string WriteScript(const GameFolder& g, const std::string& name, const std::string& text) {
  const std::string path = g.dir() + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return "";
  std::fputs(text.c_str(), f);
  std::fclose(f);
  return path;
}

// The mean grey level (0..255) of a frame, -1 when it is missing.
double MeanLevel(const std::vector<uint32_t>& px) {
  if (px.empty()) return -1;
  uint64_t sum = 0;
  for (uint32_t p : px) sum += (p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF);
  return static_cast<double>(sum) / (3.0 * static_cast<double>(px.size()));
}

// The pixels of a rectangle of a frame (empty when the frame is missing).
std::vector<uint32_t> Region(const std::vector<uint32_t>& px, int x0, int y0, int x1, int y1) {
  std::vector<uint32_t> out;
  if (px.size() != 1280u * 720u) return out;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) out.push_back(px[static_cast<size_t>(y) * 1280 + x] & 0xFFFFFFu);
  return out;
}

// Save to slot 3 from the pause menu, quit by the close button (Yes); then
// "つづきから" and "ロード", slot 3: each comes back to the saved line, frame
// for frame, on both renderers. The README's title, line and save screen
// are frames of these runs (the save screen with the dates and times the
// replays' own clock gives the slots).
TEST(DemoReplay, LoadAndResumeShowTheSavedLine) {
  for (const Renderer& r : kRenderers) {
    SCOPED_TRACE(r.name);
    GameFolder g(kGame);
    ASSERT_FALSE(g.dir().empty());
    std::vector<std::string> env = r.env;
    env.push_back("KIV_BOX_ANSWERS=yes");
    const RunResult save = Play(g, "save.txt", kSaveRunFrames, std::to_string(kSaveTitleFrame) + "," +
                                    std::to_string(kSavedLineFrame), g.dir() + "/saving", env);
    ASSERT_EQ(save.exit_code, 0) << save.err;
    EXPECT_NE(save.err.find("本当に終了しますか"), std::string::npos) << "quit by the close button";
    for (const char* f : {"save000.dat", "save001.dat", "save002.dat", "continue.dat"})
      EXPECT_TRUE(FileExists(g.save(f))) << f;
    const std::vector<uint32_t> saved = Pixels(Shot(g.dir() + "/saving", kSavedLineFrame));
    ASSERT_FALSE(saved.empty());
    if (std::string(r.name) == "software") {
      ExpectReadmePicture("title.png", Pixels(Shot(g.dir() + "/saving", kSaveTitleFrame)));
      ExpectReadmePicture("line.png", saved);
    }

    const RunResult resume = Play(g, "continue.txt", 280, Frames(180, 280), g.dir() + "/resumed", r.env);
    ASSERT_EQ(resume.exit_code, 0) << resume.err;
    EXPECT_NE(FirstEqual(g.dir() + "/resumed", 180, 280, saved), 0) << "つづきから: the frame of the quit";

    const RunResult load = Play(g, "load.txt", kLoadRunFrames,
                                std::to_string(kLoadScreenFrame) + "," + Frames(240, kLoadRunFrames), g.dir() + "/loaded", r.env);
    ASSERT_EQ(load.exit_code, 0) << load.err;
    EXPECT_NE(FirstEqual(g.dir() + "/loaded", 240, kLoadRunFrames, saved), 0) << "ロード, slot 3: the frame of the save";

    // save.txt again on a start that is not the first (no opening movie):
    // the same three slots, and the same line on screen.
    for (const char* f : {"save000.dat", "save001.dat", "save002.dat"}) ::unlink(g.save(f).c_str());
    const RunResult again = Play(g, "save.txt", kSaveRunFrames, std::to_string(kSavedLineFrame), g.dir() + "/again", env);
    ASSERT_EQ(again.exit_code, 0) << again.err;
    for (const char* f : {"save000.dat", "save001.dat", "save002.dat"}) EXPECT_TRUE(FileExists(g.save(f))) << "again: " << f;
    EXPECT_TRUE(Pixels(Shot(g.dir() + "/again", kSavedLineFrame)) == saved) << "the saved line, not a first start";
    if (std::string(r.name) == "software") {
      // Three used slots, the newest (3) tagged, the mouse over it.
      ExpectReadmePicture("save.png", Pixels(Shot(g.dir() + "/loaded", kLoadScreenFrame)));
    } else {
      // The GPU renderer shows the same screen, thumbnails included (their
      // sprites' surfaces are powers of two there, wider than the pictures).
      std::vector<uint32_t> golden;
      int gw = 0, gh = 0;
      ASSERT_TRUE(plat::ReadPng(ReadmePicturePath("save.png"), &golden, &gw, &gh));
      const kivtest::FrameParity p = kivtest::CompareFrames(golden, Pixels(Shot(g.dir() + "/loaded", kLoadScreenFrame)),
                                                          gw, gh, g.dir() + "/save-screen");
      EXPECT_TRUE(p.ok) << "the GPU save screen: " << p.Describe();
    }
  }
}

// A damaged slot chosen on the load screen: the game goes on on that screen
// as it was, the file stays as it is.
TEST(DemoReplay, ADamagedSlotLeavesTheGameAndTheFileAsTheyWere) {
  GameFolder g(kGame);
  ASSERT_FALSE(g.dir().empty());
  ASSERT_EQ(Play(g, "save.txt", kSaveRunFrames, "1", g.dir() + "/saving", {"KIV_BOX_ANSWERS=yes"}).exit_code, 0);
  const std::string whole = ReadFile(g.save("save002.dat"));
  ASSERT_GT(whole.size(), 3000u);
  // Cut short inside its thumbnail.
  std::system(("truncate -s 3000 '" + g.save("save002.dat") + "'").c_str());
  const std::string damaged = ReadFile(g.save("save002.dat"));
  const RunResult load = Play(g, "load.txt", kLoadRunFrames,
                              std::to_string(kLoadScreenFrame) + ",200," + std::to_string(kLoadRunFrames),
                              g.dir() + "/loaded", {"KIV_BOX_ANSWERS=ok,ok,ok"});
  EXPECT_EQ(load.exit_code, 0) << "the game ran on to its end: " << load.err;
  EXPECT_EQ(ReadFile(g.save("save002.dat")), damaged) << "the slot file is left alone";
  const std::vector<uint32_t> before = Pixels(Shot(g.dir() + "/loaded", kLoadScreenFrame));
  ASSERT_FALSE(before.empty());
  for (int f : {200, kLoadRunFrames}) EXPECT_EQ(Pixels(Shot(g.dir() + "/loaded", f)), before) << "frame " << f;
}

// The whole demo from its title through every scene (full.txt) twice: the
// same frames and the same sound, byte for byte; its backlog as the README
// shows it. Auto mode, turned on by X at 1250, is the player's own: the
// story's two lines in auto mode leave it on, and the closing line (its
// rest waiting from 1660) goes on by itself.
TEST(DemoReplay, TheWholeDemoPlaysTheSameTwice) {
  GameFolder g(kGame);
  ASSERT_FALSE(g.dir().empty());
  std::string bytes[2][2];
  for (int run = 0; run < 2; ++run) {
    const std::string dir = g.dir() + "/run" + std::to_string(run);
    std::system(("rm -rf '" + g.dir() + "/save' && mkdir -p '" + g.dir() + "/save'").c_str());
    const RunResult r = Play(g, "full.txt", kFullRunFrames, std::to_string(kBacklogFrame) + "," +
                             std::to_string(kBandFrame), dir, {"KIV_CAPTURE_SOUND=" + dir + "/sound.wav",
                             "KIV_STATE_DUMP_FRAMES=" + std::to_string(kClosingLineFrame) + "," +
                                 std::to_string(kSecondRoundFrame)});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string closing = Dump(dir, kClosingLineFrame);
    EXPECT_NE(closing.find(DumpText("二人の物語の始まりだった。")), std::string::npos) << "the closing line stands";
    EXPECT_EQ(DumpNumber(closing, "switches", "auto="), 1) << "the player's auto mode, left on by the story";
    // The replay reaches where its script says: the second round (r10, the
    // round count), whose first line greets the player by name.
    const std::string end = Dump(dir, kSecondRoundFrame);
    EXPECT_EQ(RegisterValue(end, 10), 2) << "the second round";
    EXPECT_EQ(DumpNumber(end, "line", "visible="), 1) << "a line of the second round";
    EXPECT_NE(end.find(DumpText("また会えたね、ユウキさん。")), std::string::npos) << "the greeting by name";
    bytes[run][0] = ReadFile(Shot(dir, kBacklogFrame)) + ReadFile(Shot(dir, kBandFrame));
    ASSERT_GT(bytes[run][0].size(), 2000u);
    bytes[run][1] = ReadFile(dir + "/sound.wav");
    ASSERT_GT(bytes[run][1].size(), 44u);
    if (run == 0) ExpectReadmePicture("backlog.png", Pixels(Shot(dir, kBacklogFrame)));
  }
  EXPECT_TRUE(bytes[0][0] == bytes[1][0]) << "the frames";
  EXPECT_TRUE(bytes[0][1] == bytes[1][1]) << "the sound";
}

// The opening movie (the demo archive linked in), stopped by Escape at
// frame 20, and the title fading in from its last frame, twice: the same
// frames, byte for byte, however the decoder's thread and the window's
// thread are scheduled; the movie frame shows at frame 10. (The movie's
// sound is handed on as it is decoded, so a loaded machine can mix it a
// frame apart: it is not compared.)
TEST(DemoReplay, TheOpeningMovieAndItsEndPlayTheSameTwice) {
  GameFolder g(kGame);
  ASSERT_FALSE(g.dir().empty());
  const int frames[] = {10, 20, 22, 25, 30, 50, 75};
  std::string captures;
  for (int f : frames) captures += (captures.empty() ? "" : ",") + std::to_string(f);
  std::vector<std::string> bytes[2];
  for (int run = 0; run < 2; ++run) {
    const std::string dir = g.dir() + "/run" + std::to_string(run);
    std::system(("rm -rf '" + g.dir() + "/save' && mkdir -p '" + g.dir() + "/save'").c_str());
    const RunResult r = Play(g, "parity.txt", 90, captures, dir, {});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (int f : frames) bytes[run].push_back(ReadFile(Shot(dir, f)));
    const std::vector<uint32_t> movie = Pixels(Shot(dir, 10));
    ASSERT_FALSE(movie.empty());
    EXPECT_NE(movie, Pixels(Shot(dir, 75))) << "frame 10 is the movie, 75 the title";
  }
  for (size_t i = 0; i < std::size(frames); ++i) EXPECT_TRUE(bytes[0][i] == bytes[1][i]) << "frame " << frames[i];
}

// A right click while the name is entered opens no pause menu (the entry's
// field would stand in front of it) and is not kept for later: the frames
// are those of a run without the click. Once the name is taken the right
// click opens the menu again.
TEST(DemoReplay, ARightClickDuringTheNameEntryOpensNoMenu) {
  GameFolder g(kGame);
  ASSERT_FALSE(g.dir().empty());
  struct Run {
    const char* name;
    std::string script;
  } runs[] = {{"plain", "20 press Escape\n90 click left 640 330\n500 press Space\n560 click left 484 355\n"},
              {"clicked", "20 press Escape\n90 click left 640 330\n500 press Space\n530 click right 640 360\n"
                          "560 click left 484 355\n700 click right 640 360\n"}};
  const int frames[] = {545, 630, 720};
  std::vector<uint32_t> shot[2][3];
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(runs[i].name);
    const std::string script = g.dir() + "/" + runs[i].name + ".txt";
    {
      std::FILE* f = std::fopen(script.c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fputs(runs[i].script.c_str(), f);
      std::fclose(f);
    }
    std::system(("rm -rf '" + g.dir() + "/save' && mkdir -p '" + g.dir() + "/save'").c_str());
    const std::string dir = g.dir() + "/" + runs[i].name;
    const RunResult r = Play(g, script, 740, "545,630,720", dir, {});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (int k = 0; k < 3; ++k) {
      shot[i][k] = Pixels(Shot(dir, frames[k]));
      ASSERT_FALSE(shot[i][k].empty()) << frames[k];
    }
  }
  EXPECT_TRUE(shot[0][0] == shot[1][0]) << "frame 545: the name entry, no menu over it";
  EXPECT_TRUE(shot[0][1] == shot[1][1]) << "frame 630: the name taken, no menu left behind";
  EXPECT_FALSE(shot[0][2] == shot[1][2]) << "frame 720: the menu opened over a line";
}

// menus.txt: the pause menu and the save screen wherever the player may
// want them. While the name is entered a right click opens nothing (the
// field stands in front of every picture) and the field shows the end of a
// six-character name, scrolled to keep its caret in sight. Over a line,
// over the choice and over the sepia stage of the effect scenes the save
// screen shows nothing of the game (the three captures agree within the
// 1/256 an opaque blend lets through), and
// once it is left the game's screen is back as it was, frame for frame. X
// turns auto mode on at once over a voiced line, and its icon stands at the
// end of a line once the line stands whole (the closing line's; the voiced
// line's, not while it still appears); the voices sit a few decibels toward their
// speakers; a right click during a wave over the whole screen opens the menu
// once the wave has passed.
TEST(DemoReplay, TheMenusCoverTheGameAndGiveItBackAsItWas) {
  GameFolder g(kGame);
  ASSERT_FALSE(g.dir().empty());
  constexpr int kSixCharacters = 570;
  constexpr int kBeforeLineMenu = 679, kLineSaveScreen = 740;
  constexpr int kBeforeChoiceMenu = 1239, kChoiceSaveScreen = 1300, kChoiceBack = 1360;
  constexpr int kBeforeSepiaMenu = 4789, kSepiaSaveScreen = 4845, kSepiaBack = 4910;
  constexpr int kIconShown = 1903, kAutoOff = 1999, kAutoOn = 2003, kAutoLineStands = 2040;
  constexpr int kDuringWave = 4340, kAfterWave = 4540, kMenuClosed = 4600, kRunFrames = 4950;
  const std::string captures = "545," + std::to_string(kSixCharacters) + "," + std::to_string(kBeforeLineMenu) +
                               "," + std::to_string(kLineSaveScreen) + "," + Frames(780, 830) + "," +
                               std::to_string(kBeforeChoiceMenu) + "," + std::to_string(kChoiceSaveScreen) + "," +
                               Frames(kChoiceBack, kChoiceBack + 30) + "," + std::to_string(kBeforeSepiaMenu) + "," +
                               std::to_string(kSepiaSaveScreen) + "," + Frames(kSepiaBack, kSepiaBack + 30);
  const std::string dir = g.dir() + "/menus";
  constexpr int kBenSpeaks = 2140;
  std::vector<std::string> env = {"KIV_STATE_DUMP_FRAMES=545," + std::to_string(kIconShown) + "," +
                                      std::to_string(kAutoOff) + "," + std::to_string(kAutoOn) + "," +
                                      std::to_string(kAutoLineStands) + "," +
                                      std::to_string(kBenSpeaks) + "," + std::to_string(kDuringWave) + "," +
                                      std::to_string(kAfterWave) + "," + std::to_string(kMenuClosed),
                                  "KIV_CAPTURE_SOUND=" + g.dir() + "/menus.wav"};
  const RunResult r = Play(g, "menus.txt", kRunFrames, captures, dir, env);
  ASSERT_EQ(r.exit_code, 0) << r.err;

  // The name entry: no menu (register 200, the menu's), the whole name.
  EXPECT_FALSE(RegisterSet(Dump(dir, 545), 200)) << "no menu over the name entry";
  const std::vector<uint32_t> name = Pixels(Shot(dir, kSixCharacters));
  ASSERT_FALSE(name.empty());
  // The field is the 140 x 30 one from (414, 291): the six characters (31
  // pixels each) are wider than it, so it scrolls to keep the caret in
  // sight at its right end, and the last four characters stand before it,
  // each in the field's white with its ink.
  auto luma = [&](int x, int y) {
    const uint32_t p = name[static_cast<size_t>(y) * 1280 + x];
    return static_cast<int>((p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF)) / 3;
  };
  EXPECT_GT(luma(552, 293), 240);
  EXPECT_LT(luma(556, 293), 120) << "the field ends at 554";
  int caret = 0, caret_x = 0;
  for (int x = 540; x < 553; ++x) {
    int rows = 0;
    for (int y = 293; y < 319; ++y) rows += luma(x, y) < 80;
    if (rows > caret) caret = rows, caret_x = x;
  }
  EXPECT_GE(caret, 20) << "the caret after the sixth character, in sight";
  for (int c = 1; c <= 4; ++c) {
    int white = 0, ink = 0;
    for (int y = 293; y < 319; ++y)
      for (int x = caret_x - 31 * c; x < caret_x - 31 * (c - 1) - 1; ++x) {
        if (luma(x, y) > 240) ++white;
        if (luma(x, y) < 80) ++ink;
      }
    EXPECT_GT(white, 100) << "character " << 7 - c << " stands in the field";
    EXPECT_GT(ink, 20) << "character " << 7 - c << " is drawn";
  }

  // The three save screens agree: nothing of the line, the choice or the
  // effect scene shows through.
  const std::vector<uint32_t> screens[] = {Pixels(Shot(dir, kLineSaveScreen)), Pixels(Shot(dir, kChoiceSaveScreen)),
                                           Pixels(Shot(dir, kSepiaSaveScreen))};
  EXPECT_LE(MaxChannelDiff(screens[0], screens[1]), 3) << "the save screen over the choice";
  EXPECT_LE(MaxChannelDiff(screens[0], screens[2]), 3) << "the save screen over the effect scene";
  EXPECT_GT(MaxChannelDiff(screens[0], Pixels(Shot(dir, kBeforeLineMenu))), 100) << "a save screen was shown";

  // And the game's screen comes back as it was (the click-wait icon cycles
  // over the line: one of the frames after is the one before).
  EXPECT_NE(FirstEqual(dir, 780, 830, Pixels(Shot(dir, kBeforeLineMenu))), 0) << "the line";
  const std::vector<uint32_t> choice = Pixels(Shot(dir, kBeforeChoiceMenu));
  ASSERT_FALSE(choice.empty());
  // The first answer, not under the cursor, in its own colour (0xC8C8D0 over
  // white ink): the slots' grey font colour does not outlast the save screen
  // seen before the choice.
  int answerRed = 0;
  for (int y = 180; y < 220; ++y)
    for (int x = 460; x < 820; ++x) answerRed = std::max(answerRed, static_cast<int>(choice[y * 1280 + x] >> 16 & 0xFF));
  EXPECT_GE(answerRed, 185) << "the first answer drawn in its colour, not dimmed";
  for (int f = kChoiceBack; f <= kChoiceBack + 30; ++f) EXPECT_TRUE(Pixels(Shot(dir, f)) == choice) << "the choice, frame " << f;
  const std::vector<uint32_t> sepia = Pixels(Shot(dir, kBeforeSepiaMenu));
  ASSERT_FALSE(sepia.empty());
  for (int f = kSepiaBack; f <= kSepiaBack + 30; ++f) EXPECT_TRUE(Pixels(Shot(dir, f)) == sepia) << "the effect scene, frame " << f;

  // X at once: off at 1906, on at 2000 over Aoi's first voiced line.
  EXPECT_EQ(DumpNumber(Dump(dir, kAutoOff), "switches", "auto="), 0);
  EXPECT_EQ(DumpNumber(Dump(dir, kAutoOn), "switches", "auto="), 1) << "X over a voiced line";
  // Each voice sits a few decibels toward its speaker, in both ears: Aoi
  // (660 Hz, from frame 1993) on the left, Ben (330 Hz, from 2136) on the
  // right; the voice channel's pan in hundredths of a decibel says the same.
  EXPECT_LE(DumpNumber(Dump(dir, kAutoOn), "voice n=0", "lastPan="), -100);
  EXPECT_GE(DumpNumber(Dump(dir, kAutoOn), "voice n=0", "lastPan="), -1000);
  EXPECT_GE(DumpNumber(Dump(dir, kBenSpeaks), "voice n=0", "lastPan="), 100);
  EXPECT_LE(DumpNumber(Dump(dir, kBenSpeaks), "voice n=0", "lastPan="), 1000);
  const std::string wav = g.dir() + "/menus.wav";
  struct Voice {
    const char* who;
    int frame, low, high;
    bool left;
  } voices[] = {{"Aoi", 1993, 630, 690, true}, {"Ben", 2136, 300, 360, false}};
  for (const Voice& v : voices) {
    const double l = BandRms(wav, (v.frame - 1) / 60.0, 0.5, 1, v.low, v.high);
    const double r = BandRms(wav, (v.frame - 1) / 60.0, 0.5, 2, v.low, v.high);
    ASSERT_GT(l, 0.001) << v.who;
    ASSERT_GT(r, 0.001) << v.who;
    const double db = 20 * std::log10(v.left ? l / r : r / l);
    EXPECT_GT(db, 1.5) << v.who << " toward her or his side";
    EXPECT_LT(db, 10) << v.who << " heard in both ears";
  }
  // The auto icon (slot 2, drawn at 4870 - 2) at the end of the closing line.
  const std::string icon = Dump(dir, kIconShown);
  const size_t begin = IconSprite(icon);
  ASSERT_NE(begin, std::string::npos);
  EXPECT_EQ(icon.compare(begin, 18, "sprite={visible=1 "), 0) << icon.substr(begin, 120);
  EXPECT_EQ(std::atoi(icon.c_str() + icon.find("offset=", begin) + 7),
            DumpNumber(icon, "window", "textX=") + DumpNumber(icon, "line", "endX=") + 2);
  // X over a line still appearing: the icon waits for the line to stand
  // whole (the line's state 0x...1 revealing, 0x...2 waiting).
  for (const auto& [frame, appearing] : {std::pair{kAutoOn, true}, std::pair{kAutoLineStands, false}}) {
    const std::string d = Dump(dir, frame);
    const size_t at = IconSprite(d);
    ASSERT_NE(at, std::string::npos) << frame;
    EXPECT_EQ(DumpNumber(d, "switches", "auto="), 1) << frame;
    EXPECT_EQ(DumpNumber(d, "line", "state=0x0001000"), appearing ? 1 : 2) << frame;
    EXPECT_EQ(d.compare(at, 18, appearing ? "sprite={visible=0 " : "sprite={visible=1 "), 0)
        << frame << ": " << d.substr(at, 120);
  }

  // The wave over the whole screen passes before the menu opens.
  EXPECT_FALSE(RegisterSet(Dump(dir, kDuringWave), 200)) << "no menu during the wave";
  EXPECT_TRUE(RegisterSet(Dump(dir, kAfterWave), 200)) << "the menu once it has passed";
  EXPECT_EQ(DumpNumber(Dump(dir, kAfterWave), "switches", "priorityBase="), -134);
  EXPECT_FALSE(RegisterSet(Dump(dir, kMenuClosed), 200));
  EXPECT_EQ(DumpNumber(Dump(dir, kMenuClosed), "switches", "priorityBase="), 0);
  EXPECT_TRUE(FileExists(g.save("system.dat")));
  EXPECT_FALSE(FileExists(g.save("save000.dat"))) << "the save screen was only looked at";
}

// The save screen's questions over filled slots: saving over slot 2 and
// deleting it, from the pause menu (slot 2 holding the first line, then the
// second) and from the title's "ロード". The slots' texts stand in front of
// every layer; each question stands a priority step nearer and covers them:
// its panel is the same picture whatever slot 2 holds beneath, and however
// the screen was reached. Both renderers.
TEST(DemoReplay, TheSaveScreenQuestionsStandCleanOverFilledSlots) {
  // The question's panel: 520 x 200 at (380, 250).
  auto panel = [](const std::vector<uint32_t>& px) { return Region(px, 380, 250, 900, 450); };
  // Slot 2's button (330, 286), its delete button (582, 251); the question's
  // yes (530, 386) and no (750, 386); "戻る" (1165, 668).
  const std::string fromMenu =
      "20 press Escape\n90 click left 640 330\n"
      "480 click right 640 360\n+20 click left 640 94\n"  // the menu over the first line: セーブ
      "+40 click left 330 286\n+30 click left 330 420\n"  // slots 2 and 3, saved at once
      "+30 click left 330 286\n+40 click left 750 386\n"  // 600: overwrite slot 2? no
      "+30 click left 582 251\n+40 click left 750 386\n"  // 670: delete slot 2? no
      "+30 click left 1165 668\n+40 press Space\n+50 click left 484 355\n"  // the name entry, taken
      "+80 click right 640 360\n+20 click left 640 94\n"  // the menu over the next line: セーブ
      "+40 click left 330 286\n+30 click left 530 386\n"  // slot 2 overwritten: yes
      "+30 click left 330 286\n+40 click left 750 386\n"  // 1030: overwrite slot 2? no
      "+30 click left 582 251\n+40 click left 750 386\n"  // 1100: delete slot 2? no
      "+30 click left 1165 668\n";
  const std::string fromTitle = "20 press Escape\n90 click left 640 482\n+60 click left 582 251\n+40 click left 750 386\n";
  constexpr int kBeforeFirst = 599, kOverwriteFirst = 630, kDeleteFirst = 700;
  constexpr int kBeforeSecond = 1029, kOverwriteSecond = 1060, kDeleteSecond = 1130, kMenuRunFrames = 1200;
  constexpr int kDeleteFromTitle = 180, kTitleRunFrames = 220;
  for (const Renderer& r : kRenderers) {
    SCOPED_TRACE(r.name);
    GameFolder g(kGame);
    ASSERT_FALSE(g.dir().empty());
    const std::string menuScript = WriteScript(g, "ask-menu.txt", fromMenu);
    const std::string titleScript = WriteScript(g, "ask-title.txt", fromTitle);
    ASSERT_FALSE(menuScript.empty() || titleScript.empty());
    const std::string menu = g.dir() + "/menu", title = g.dir() + "/title";
    const RunResult a = Play(g, menuScript, kMenuRunFrames,
                             std::to_string(kBeforeFirst) + "," + std::to_string(kOverwriteFirst) + "," +
                                 std::to_string(kDeleteFirst) + "," + std::to_string(kBeforeSecond) + "," +
                                 std::to_string(kOverwriteSecond) + "," + std::to_string(kDeleteSecond),
                             menu, r.env);
    ASSERT_EQ(a.exit_code, 0) << a.err;
    for (const char* f : {"save001.dat", "save002.dat"}) EXPECT_TRUE(FileExists(g.save(f))) << f;
    EXPECT_FALSE(FileExists(g.save("save000.dat")));
    const RunResult b = Play(g, titleScript, kTitleRunFrames, std::to_string(kDeleteFromTitle), title, r.env);
    ASSERT_EQ(b.exit_code, 0) << b.err;
    EXPECT_TRUE(FileExists(g.save("save001.dat"))) << "no: slot 2 kept";

    const std::vector<uint32_t> before[] = {panel(Pixels(Shot(menu, kBeforeFirst))), panel(Pixels(Shot(menu, kBeforeSecond)))};
    const std::vector<uint32_t> overwrite[] = {panel(Pixels(Shot(menu, kOverwriteFirst))),
                                               panel(Pixels(Shot(menu, kOverwriteSecond)))};
    const std::vector<uint32_t> remove[] = {panel(Pixels(Shot(menu, kDeleteFirst))), panel(Pixels(Shot(menu, kDeleteSecond))),
                                            panel(Pixels(Shot(title, kDeleteFromTitle)))};
    ASSERT_FALSE(before[0].empty() || before[1].empty() || overwrite[0].empty() || overwrite[1].empty() ||
                 remove[0].empty() || remove[1].empty() || remove[2].empty());
    // (Within the 1/256 of what lies beneath that an opaque blend lets
    // through; a slot's text over the panel differs by far more.)
    EXPECT_GT(MaxChannelDiff(before[0], before[1]), 100) << "slot 2 holds another line and time beneath the second questions";
    EXPECT_GT(MaxChannelDiff(overwrite[0], before[0]), 100) << "the question is shown";
    EXPECT_GT(MaxChannelDiff(overwrite[0], remove[0]), 100) << "each question its own";
    EXPECT_LE(MaxChannelDiff(overwrite[0], overwrite[1]), 3) << "スロット 2 に上書きしますか？ stands clean over the slots";
    EXPECT_LE(MaxChannelDiff(remove[0], remove[1]), 3) << "スロット 2 を削除しますか？ stands clean over the slots";
    EXPECT_LE(MaxChannelDiff(remove[2], remove[0]), 3) << "the delete question from the title's load screen";
  }
}

// The fade through white of the transition scenes (full.txt, the end of its
// first round), frame by frame: the day whitens (kind 5 over the stage as
// it is) to white, and the night comes out of the white; no frame cuts from
// the day to the night before the white or from the white back to anything.
TEST(DemoReplay, TheFadeThroughWhiteGoesFromTheDayToTheNight) {
  GameFolder g(kGame);
  ASSERT_FALSE(g.dir().empty());
  constexpr int kFrom = 4600, kTo = 4790;
  const std::string dir = g.dir() + "/white";
  const RunResult r = Play(g, "full.txt", kTo, Frames(kFrom, kTo), dir, {});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<double> level;
  for (int f = kFrom; f <= kTo; ++f) {
    level.push_back(MeanLevel(Pixels(Shot(dir, f))));
    ASSERT_GE(level.back(), 0) << "frame " << f;
  }
  // The white: the first and the last frame of it (a mean level of 245 and more).
  int first = -1, last = -1;
  for (int i = 0; i < static_cast<int>(level.size()); ++i)
    if (level[i] >= 245) {
      if (first < 0) first = i;
      last = i;
    }
  ASSERT_GE(first, 0) << "the screen turns white";
  for (int i = first; i <= last; ++i) EXPECT_GE(level[i], 245) << "white from " << kFrom + first << " to " << kFrom + last;
  ASSERT_GE(first, 50);
  ASSERT_LT(last + 50, static_cast<int>(level.size()));
  // 50 frames before, the day (its mean level about 155); 50 after, the
  // night (about 28); between, no step larger than a fade's.
  EXPECT_GT(level[first - 50], 140) << "the day before the white";
  EXPECT_LT(level[last + 50], 45) << "the night after the white";
  for (int i = first - 50; i < first; ++i) {
    EXPECT_GE(level[i + 1], level[i] - 1) << "frame " << kFrom + i + 1 << " whitens";
    EXPECT_LE(level[i + 1], level[i] + 12) << "frame " << kFrom + i + 1 << " whitens by a fade";
  }
  for (int i = last; i < last + 50; ++i) {
    EXPECT_LE(level[i + 1], level[i] + 1) << "frame " << kFrom + i + 1 << " darkens";
    EXPECT_GE(level[i + 1], level[i] - 12) << "frame " << kFrom + i + 1 << " darkens by a fade";
  }
}

// The worked example of README "Scripted runs", taken from README.md as it
// stands and run as printed: its input script saved as run.txt, its command
// run by the shell in a folder where build/demo-game is a fresh copy of the
// game folder as built (a first start: the opening movie plays). Only its
// /tmp/ is moved into this test's folder. Frames 60, 300 and 600 are written
// into a capture folder that was not there, the sound lasts the ten seconds
// of the run, no start-up box shows, and the close question answered No
// lets the game go on.
TEST(DemoReplay, TheReadmeExampleWorksAsPrinted) {
  GameFolder g(kGame);
  ASSERT_FALSE(g.dir().empty());
  const std::string readme = ReadFile(std::string(DEMO_SOURCE_DIR) + "/../README.md");
  std::vector<std::string> lines;
  for (size_t at = 0; at < readme.size();) {
    size_t end = readme.find('\n', at);
    if (end == std::string::npos) end = readme.size();
    lines.push_back(readme.substr(at, end - at));
    at = end + 1;
  }
  auto indented = [](const std::string& l) { return l.rfind("    ", 0) == 0; };
  // The input script: the indented block just before "Key names:".
  std::string script, command;
  size_t k = 0;
  while (k < lines.size() && lines[k].rfind("Key names:", 0) != 0) ++k;
  ASSERT_LT(k, lines.size());
  size_t j = k;
  while (j > 0 && lines[j - 1].empty()) --j;
  size_t first = j;
  while (first > 0 && indented(lines[first - 1])) --first;
  for (size_t i = first; i < j; ++i) script += lines[i].substr(4) + "\n";
  ASSERT_NE(script.find("close"), std::string::npos) << script;
  // The command: the indented block that runs run.txt.
  size_t c = k;
  while (c < lines.size() && !(indented(lines[c]) && lines[c].find("KIV_INPUT_SCRIPT=run.txt") != std::string::npos)) ++c;
  ASSERT_LT(c, lines.size());
  for (; c < lines.size() && indented(lines[c]); ++c) command += lines[c].substr(4) + "\n";
  ASSERT_NE(command.find("build/demo-game/Orvane"), std::string::npos) << command;

  const std::string cwd = g.dir() + "/cwd", tmp = cwd + "/tmp/";
  ASSERT_EQ(::mkdir(cwd.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((cwd + "/build").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(g.dir().c_str(), (cwd + "/build/demo-game").c_str()), 0);
  // Every path the command names under /tmp/ (after "=" or a space).
  for (const char* lead : {"=/tmp/", " /tmp/"})
    for (size_t at = 0; (at = command.find(lead, at)) != std::string::npos; at += tmp.size()) command.replace(at + 1, 5, tmp);
  {
    std::FILE* f = std::fopen((cwd + "/run.txt").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(script.c_str(), f);
    std::fclose(f);
    f = std::fopen((cwd + "/command.sh").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(command.c_str(), f);
    std::fclose(f);
  }
  // This process's own KIV_ settings are not the example's.
  const std::string run = "cd '" + cwd +
                          "' && for v in $(env | sed -n 's/^\\(KIV_[A-Za-z0-9_]*\\)=.*/\\1/p'); do unset \"$v\"; done; "
                          "XDG_RUNTIME_DIR='" + g.dir() + "/runtime' timeout 300 sh command.sh 2> stderr.txt";
  const int status = std::system(run.c_str());
  const std::string err = ReadFile(cwd + "/stderr.txt");
  ASSERT_TRUE(WIFEXITED(status)) << err;
  EXPECT_EQ(WEXITSTATUS(status), 0) << err;
  for (int f : {60, 300, 600}) EXPECT_FALSE(Pixels(Shot(tmp + "shots", f)).empty()) << "frame " << f << ": " << err;
  const std::string wav = ReadFile(tmp + "run.wav");
  EXPECT_EQ(wav.size(), 44u + 600u * 735u * 4u) << "ten seconds of sound, 735 samples a frame";
  EXPECT_EQ(err.find("DirectX9.0c"), std::string::npos) << "no start-up box: " << err;
  EXPECT_EQ(err.find("could not be written"), std::string::npos) << err;
  EXPECT_NE(err.find("本当に終了しますか"), std::string::npos) << "the close question was asked: " << err;
}

}  // namespace
