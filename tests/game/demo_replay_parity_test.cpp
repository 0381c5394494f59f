// The demo game as a player sees it, on both renderers: the program run
// headless on the frame clock with one input script (demo/replays/parity.txt:
// the opening movie, the title, the story in the message window, the name
// entry, the pause menu and the save screen, the choice, auto and skip, the
// voiced lines and the backlog, then the scene sets: effects, actions and
// transitions), once on the software renderer and once on the GPU one
// (llvmpipe without a GPU), the same frames taken on both. Every pair must
// agree within the parity tolerance (support/frame_parity.h); a pair that
// does not leaves the two frames and their difference in
// demo_replay_parity/ of the test's build folder. The software run's state
// dumps show that the replay reaches each part when its script says, so a
// replay that stays on the title (or anywhere short of its story) fails.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/window/png_capture.h"
#include "support/frame_parity.h"
#include "support/game_process.h"

namespace {

// The whole replay, 80 seconds: the title, the story, the name entry, the
// menus, the choice, the voiced lines and the backlog, and the scene sets
// (effects and actions, the filters on a layered stage, the transitions) in
// the order the frame clock's fixed random seed draws.
constexpr int kRunFrames = 4820;
constexpr int kEvery = 50;  // a frame taken every 50 (five sixths of a second)

// Frames where the two renderers part by more than the parity tolerance's
// block mean (6) for a known reason, each held to the block mean measured
// (and to the tolerance's share of far pixels). Take a frame off this list
// once the reason is gone.
struct Parting {
  int frame;
  double worstBlock;
  const char* why;
};
constexpr Parting kPartings[] = {
    // The title fading out over the stage: the software blend loses a level
    // per blended layer (p * 255 >> 8), so the sun under the fading title
    // is 6 levels darker than the GPU's over whole blocks.
    {100, 6.5, "software blend's lost levels under the fading title"},
    // Ben shrinking and fading (an action): the software renderer samples a
    // scaled sprite at the nearest pixel, the GPU between pixels, and two of
    // his edges, a pixel apart on each side, cross one block.
    {3300, 7.5, "scaled sprite edges sampled nearest against linearly"},
};

// Frame 10 is the opening movie, full window; then one every kEvery.
std::vector<int> Frames() {
  std::vector<int> frames{10};
  for (int f = kEvery; f <= kRunFrames; f += kEvery) frames.push_back(f);
  return frames;
}

std::string FrameList() {
  std::string s;
  for (int f : Frames()) s += (s.empty() ? "" : ",") + std::to_string(f);
  return s;
}

std::string Shot(const std::string& dir, int f) {
  char name[32];
  std::snprintf(name, sizeof name, "/frame-%06d.png", f);
  return dir + name;
}

// The state dumps: one every kEvery frames from the first line of the story.
constexpr int kFirstDump = 350;
std::string DumpList() {
  std::string s;
  for (int f = kFirstDump; f <= kRunFrames; f += kEvery) s += (s.empty() ? "" : ",") + std::to_string(f);
  return s;
}

std::string Dump(const std::string& dir, int f) {
  char name[32];
  std::snprintf(name, sizeof name, "/state-%06d.txt", f);
  return testgame::ReadFile(dir + name);
}

// The number after " key=" on the dump's first line that starts with
// `line`, or -99999.
long Number(const std::string& dump, const std::string& line, const std::string& key) {
  size_t at = dump.rfind(line, 0) == 0 ? 0 : dump.find("\n" + line);
  if (at == std::string::npos) return -99999;
  const size_t end = dump.find('\n', at + 1);
  const size_t k = dump.find(" " + key + "=", at);
  if (k == std::string::npos || k > end) return -99999;
  return std::strtol(dump.c_str() + k + key.size() + 2, nullptr, 0);
}

// Register n of the machine (0 when the dump does not list it).
long Register(const std::string& dump, int n) {
  const size_t regs = dump.find("registers r=[");
  if (regs == std::string::npos) return 0;
  const size_t end = dump.find(']', regs);
  for (const std::string& p : {"[" + std::to_string(n) + ":", " " + std::to_string(n) + ":"}) {
    const size_t at = dump.find(p, regs);
    if (at != std::string::npos && at < end) return std::strtol(dump.c_str() + at + p.size(), nullptr, 10);
  }
  return 0;
}

// Whether some layer of the dump runs a transition.
bool LayerInTransition(const std::string& dump) {
  for (size_t at = dump.find("\nlayer n="); at != std::string::npos; at = dump.find("\nlayer n=", at + 1))
    if (Number(dump.substr(at + 1), "layer", "transition") > 0 || Number(dump.substr(at + 1), "layer", "engineTransition") > 0)
      return true;
  return false;
}

TEST(DemoReplayParity, EveryTakenFrameAgreesOnBothRenderers) {
  testgame::GameFolder soft(DEMO_GAME_DIR), gpu(DEMO_GAME_DIR);
  ASSERT_FALSE(soft.dir().empty());
  ASSERT_FALSE(gpu.dir().empty());
  const std::string out = KIV_PARITY_OUT_DIR;
  ::mkdir(out.c_str(), 0755);
  auto env = [&](const testgame::GameFolder& g) {
    return std::vector<std::string>{"KIV_HEADLESS_CLOCK=virtual",
                                    "KIV_INPUT_SCRIPT=" KIV_SOURCE_DIR "/demo/replays/parity.txt",
                                    "KIV_CAPTURE_FRAMES=" + FrameList(),
                                    "KIV_STATE_DUMP_FRAMES=" + DumpList(),
                                    "KIV_CAPTURE_DIR=" + g.dir() + "/shots",
                                    "KIV_RUN_FRAMES=" + std::to_string(kRunFrames),
                                    "KIV_BOX_ANSWERS=yes,yes,yes,yes",
                                    "LP_NUM_THREADS=0"};
  };
  ::mkdir((soft.dir() + "/shots").c_str(), 0755);
  ::mkdir((gpu.dir() + "/shots").c_str(), 0755);
  std::vector<std::string> softEnv = env(soft), gpuEnv = env(gpu);
  gpuEnv.push_back("KIV_HEADLESS_GPU=1");
  gpuEnv.push_back("KIV_DEBUG_OUTPUT=1");
  const testgame::RunResult rs = soft.Run(softEnv, 600);
  ASSERT_FALSE(rs.timed_out);
  ASSERT_EQ(rs.exit_code, 0) << rs.err;
  const testgame::RunResult rg = gpu.Run(gpuEnv, 600);
  ASSERT_FALSE(rg.timed_out);
  ASSERT_EQ(rg.exit_code, 0) << rg.err;
  EXPECT_NE(rg.err.find("GPU present"), std::string::npos) << "the second run drew on the GPU\n" << rg.err;

  // Where the script says the replay stands (its frames and comments).
  const std::string dumps = soft.dir() + "/shots";
  struct Stop {
    int frame;
    const char* what;
    bool (*holds)(const std::string&);
  } stops[] = {
      {400, "a line of the story in the message window", [](const std::string& d) { return Number(d, "line", "visible") == 1; }},
      {550, "the name entry", [](const std::string& d) { return Number(d, "name field", "state") == 1; }},
      {700, "the pause menu over a line", [](const std::string& d) { return Register(d, 200) != 0; }},
      {750, "the menu before the save screen", [](const std::string& d) { return Register(d, 220) == 0; }},
      {800, "the save screen", [](const std::string& d) { return Register(d, 220) != 0 && Register(d, 200) == 0; }},
      {900, "the story again after 戻る", [](const std::string& d) { return Number(d, "line", "visible") == 1; }},
      {1200, "the choice", [](const std::string& d) { return Number(d, "choice", "active") == 1; }},
      {1400, "auto mode", [](const std::string& d) { return Number(d, "switches", "auto") == 1; }},
      {2550, "the backlog", [](const std::string& d) { return Number(d, "page", "rows") > 0; }},
  };
  for (const Stop& s : stops) {
    const std::string d = Dump(dumps, s.frame);
    ASSERT_FALSE(d.empty()) << "no state dump of frame " << s.frame;
    EXPECT_TRUE(s.holds(d)) << "frame " << s.frame << " is not " << s.what;
  }
  // The scene sets after the backlog, in the order the run draws: each kind
  // shows in some dump.
  struct Seen {
    const char* what;
    bool (*holds)(const std::string&);
    bool seen = false;
  } kinds[] = {
      {"a transition", LayerInTransition},
      {"an action", [](const std::string& d) { return Number(d, "actions", "active") > 0; }},
      {"snow", [](const std::string& d) { return Number(d, "snow", "state") > 0; }},
      {"sakura", [](const std::string& d) { return Number(d, "sakura", "state") > 0; }},
      {"the raster wave", [](const std::string& d) { return Number(d, "raster", "state") > 0; }},
  };
  for (int f = 2650; f <= kRunFrames; f += kEvery) {
    const std::string d = Dump(dumps, f);
    for (Seen& k : kinds) k.seen = k.seen || k.holds(d);
  }
  for (const Seen& k : kinds) EXPECT_TRUE(k.seen) << k.what << " never shows after the backlog";
  int failed = 0, compared = 0;
  for (int f : Frames()) {
    std::vector<uint32_t> a, b;
    int aw = 0, ah = 0, bw = 0, bh = 0;
    ASSERT_TRUE(plat::ReadPng(Shot(soft.dir() + "/shots", f), &a, &aw, &ah)) << "software frame " << f;
    ASSERT_TRUE(plat::ReadPng(Shot(gpu.dir() + "/shots", f), &b, &bw, &bh)) << "GPU frame " << f;
    ASSERT_EQ(aw, bw);
    ASSERT_EQ(ah, bh);
    ++compared;
    const kivtest::FrameParity r = kivtest::CompareFrames(a, b, aw, ah, out + "/frame-" + std::to_string(f));
    const Parting* known = nullptr;
    for (const Parting& p : kPartings)
      if (p.frame == f) known = &p;
    const bool ok = r.ok || (known && r.farShare <= 0.005 && r.worstBlock <= known->worstBlock);
    if (!ok && ++failed <= 20) ADD_FAILURE() << "frame " << f << ": " << r.Describe();
  }
  EXPECT_EQ(compared, static_cast<int>(Frames().size()));
  EXPECT_EQ(failed, 0) << "difference images in " << out;
}

}  // namespace
