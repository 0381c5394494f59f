// The demo's whole replay (demo/replays/full.txt) under every setting a
// player can change: each config.dat word the tool sets (sync, full-screen
// resolution handling, the mode flags with both filters) and each system.dat
// word a script setter keeps (effects, text speed, auto time, skipping unread
// lines, volumes, ...), each at its ends, on both renderers. Every run must
// come to rest where the run with the defaults does: the second round's
// first line (or a later round's, where unread lines may be skipped),
// waiting for a click. A wait that never ends (an effect waited
// for while effects are off) leaves the game short of it.
//
// The program runs headless on the frame clock, in a game folder of its own
// whose save/ holds the config.dat and system.dat of the case (a first start:
// the opening movie plays). The software renderer runs each setting alone;
// the GPU renderer (llvmpipe without a GPU, so slow) runs them gathered into
// a few runs that between them hold every value. Runs go in parallel
// processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/game_process.h"

namespace {

using testgame::GameFolder;
using testgame::ReadFile;

// The slowest case (text speed 100) comes to rest near frame 6300.
constexpr int kRunFrames = 6600;

// config.dat words and mode flags (as the tool writes them).
enum { kCfgMode = 4, kCfgAdapter = 5, kCfgAspect = 6, kCfgSync = 7 };
constexpr uint32_t kInactiveRun = 0x1, kScreenSaver = 0x4, kGpu = 0x8, kShader = 0x10;
constexpr uint32_t kFullNone = 0x100, kFullNearest = 0x200, kFullBilinear = 0x400, kFullBicubic = 0x800,
                   kFullMask = 0xF00;
constexpr uint32_t kTexNone = 0x1000, kTexNearest = 0x2000, kTexBilinear = 0x4000, kTexMask = 0x7000;
// system.dat record words.
enum {
  kMosaic = 1,
  kWindowMode = 2,
  kSkipUnread = 3,
  kEffects = 4,
  kAutosave = 5,
  kAspectPosition = 6,
  kBgmVolume = 8,
  kSe2Volume = 12,
  kAutoTime = 13,
  kTextSpeed = 14,
  kWindowAlpha = 16
};

// A change of the files a first start would write.
struct Setting {
  enum Kind { kConfigWord, kModeSet, kModeClear, kModeField, kSystemWord, kVolumes } kind;
  int word;        // the word (config or system), unused for the mode flags
  uint32_t value;  // the value, or the flags set / cleared, or the field's value
  uint32_t mask;   // kModeField: the field's bits
};

struct Case {
  std::string name;
  std::vector<Setting> settings;
};

Setting Config(int word, uint32_t v) { return {Setting::kConfigWord, word, v, 0}; }
Setting ModeOn(uint32_t bits) { return {Setting::kModeSet, 0, bits, 0}; }
Setting ModeOff(uint32_t bits) { return {Setting::kModeClear, 0, bits, 0}; }
Setting Filter(uint32_t mask, uint32_t v) { return {Setting::kModeField, 0, v, mask}; }
Setting System(int word, int32_t v) { return {Setting::kSystemWord, word, static_cast<uint32_t>(v), 0}; }
Setting Volumes(int32_t v) { return {Setting::kVolumes, 0, static_cast<uint32_t>(v), 0}; }
const Setting kFullScreen = System(kWindowMode, 1);

// Each setting alone, at each of its ends (the defaults' own value left
// out, except where full screen makes it matter).
std::vector<Case> SoftwareCases() {
  return {
      {"defaults", {}},
      {"sync off", {Config(kCfgSync, 0)}},
      {"sync V-Sync", {Config(kCfgSync, 1)}},
      {"sync timer", {Config(kCfgSync, 2)}},
      {"full screen, aspect off", {kFullScreen, Config(kCfgAspect, 0)}},
      {"full screen, aspect kept", {kFullScreen, Config(kCfgAspect, 1)}},
      {"full screen, centred", {kFullScreen, Config(kCfgAspect, 2)}},
      {"full screen, edges cut", {kFullScreen, Config(kCfgAspect, 3)}},
      {"full screen, filter none", {kFullScreen, Filter(kFullMask, kFullNone)}},
      {"full screen, filter nearest", {kFullScreen, Filter(kFullMask, kFullNearest)}},
      {"full screen, filter bicubic", {kFullScreen, Filter(kFullMask, kFullBicubic)}},
      {"texture filter none", {Filter(kTexMask, kTexNone)}},
      {"texture filter nearest", {Filter(kTexMask, kTexNearest)}},
      {"no GPU", {ModeOff(kGpu)}},
      {"no shader", {ModeOff(kShader)}},
      {"stops when inactive", {ModeOff(kInactiveRun)}},
      {"screen saver allowed", {ModeOn(kScreenSaver)}},
      {"second adapter", {Config(kCfgAdapter, 1)}},
      {"effects off", {System(kEffects, 0)}},
      {"text speed 0", {System(kTextSpeed, 0)}},
      {"text speed 100", {System(kTextSpeed, 100)}},
      {"auto time 0", {System(kAutoTime, 0)}},
      {"auto time 100", {System(kAutoTime, 100)}},
      {"skips unread lines", {System(kSkipUnread, 1)}},
      {"mosaic thumbnails", {System(kMosaic, 1)}},
      {"no autosave", {System(kAutosave, 0)}},
      {"no aspect positions", {System(kAspectPosition, 0)}},
      {"volumes 0", {Volumes(0)}},
      {"volumes 10000", {Volumes(10000)}},
      {"window alpha 0", {System(kWindowAlpha, 0)}},
      {"window alpha 255", {System(kWindowAlpha, 255)}},
  };
}

// The same values gathered: every value of a word the renderer reads (sync,
// aspect, both filters, effects) has a run of its own here, and the
// script's settings ride along at their ends.
std::vector<Case> GpuCases() {
  return {
      {"GPU: effects off, sync off, aspect off, no filters, fastest text",
       {kFullScreen, System(kEffects, 0), Config(kCfgSync, 0), Config(kCfgAspect, 0), Filter(kFullMask, kFullNone),
        Filter(kTexMask, kTexNone), System(kTextSpeed, 0), System(kAutoTime, 0), System(kSkipUnread, 1), Volumes(0),
        ModeOff(kShader), ModeOff(kInactiveRun)}},
      {"GPU: V-Sync, centred, nearest, slowest text",
       {kFullScreen, Config(kCfgSync, 1), Config(kCfgAspect, 2), Filter(kFullMask, kFullNearest),
        Filter(kTexMask, kTexNearest), System(kTextSpeed, 100), System(kAutoTime, 100), System(kMosaic, 1),
        System(kAspectPosition, 0), System(kWindowAlpha, 0), Volumes(10000), ModeOn(kScreenSaver)}},
      {"GPU: timer, edges cut, bicubic",
       {kFullScreen, Config(kCfgSync, 2), Config(kCfgAspect, 3), Filter(kFullMask, kFullBicubic),
        Filter(kTexMask, kTexBilinear), System(kAutosave, 0), System(kWindowAlpha, 255), Config(kCfgAdapter, 1)}},
      {"GPU: aspect kept, bilinear", {kFullScreen, Config(kCfgAspect, 1), Filter(kFullMask, kFullBilinear)}},
  };
}

void Put32(std::string* bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
uint32_t Get32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return v;
}

// system.dat: a 2-byte version, then the record's words; the system
// variables follow at 1898 (variable 0: the opening movie was seen).
constexpr size_t kSystemRecord = 2, kSystemVariables = 1898;

void Apply(const Setting& s, std::string* config, std::string* system) {
  const size_t mode = 4 * kCfgMode;
  switch (s.kind) {
    case Setting::kConfigWord: Put32(config, 4 * s.word, s.value); break;
    case Setting::kModeSet: Put32(config, mode, Get32(*config, mode) | s.value); break;
    case Setting::kModeClear: Put32(config, mode, Get32(*config, mode) & ~s.value); break;
    case Setting::kModeField: Put32(config, mode, (Get32(*config, mode) & ~s.mask) | s.value); break;
    case Setting::kSystemWord: Put32(system, kSystemRecord + 4 * s.word, s.value); break;
    case Setting::kVolumes:
      for (int w = kBgmVolume; w <= kSe2Volume; ++w) Put32(system, kSystemRecord + 4 * w, s.value);
      break;
  }
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Where a run came to rest: the script's place, the round (register 10)
// and the line on screen, from the state dump of its last frame.
struct Rest {
  std::string pc, round, line;
};

std::string After(const std::string& dump, const std::string& key, char end) {
  const size_t at = dump.find(key);
  if (at == std::string::npos) return "(none)";
  const size_t from = at + key.size();
  return dump.substr(from, dump.find(end, from) - from);
}

Rest RestOf(const std::string& dump) {
  Rest r;
  r.pc = After(dump, "\nscript pc=", ' ');
  r.round = After(dump, "registers r=[10:", ' ');
  const size_t line = dump.find("\nline ");
  r.line = line == std::string::npos ? "(none)" : After(dump.substr(line), " name=", '\n');
  return r;
}

struct Outcome {
  testgame::RunResult run;
  Rest rest;
  bool drewOnGpu = false;
};

TEST(SettingsSweep, EverySettingPlaysTheWholeDemoToTheSameEnd) {
  // The files a first start writes, from a start of a few frames.
  GameFolder first(DEMO_GAME_DIR);
  ASSERT_FALSE(first.dir().empty());
  const testgame::RunResult made = first.Run({"KIV_HEADLESS_CLOCK=virtual", "KIV_RUN_FRAMES=3", "TZ=UTC"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const std::string config = ReadFile(first.save("config.dat")), system = ReadFile(first.save("system.dat"));
  ASSERT_EQ(config.size(), 32u);
  ASSERT_GT(system.size(), kSystemVariables + 4);
  // The defaults as this test knows them: a change to them is a new sweep.
  ASSERT_EQ(Get32(config, 4 * kCfgSync), 2u);
  ASSERT_EQ(Get32(config, 4 * kCfgAspect), 1u);
  ASSERT_EQ(Get32(config, 4 * kCfgMode) & (kFullMask | kTexMask), kFullBilinear | kTexBilinear);
  ASSERT_EQ(Get32(system, kSystemRecord + 4 * kEffects), 1u);

  struct Job {
    Case c;
    bool gpu;
  };
  std::vector<Job> jobs;
  for (Case& c : GpuCases()) jobs.push_back({std::move(c), true});  // the longest first
  for (Case& c : SoftwareCases()) jobs.push_back({std::move(c), false});
  std::vector<Outcome> outcomes(jobs.size());

  // Every folder is made, and its files written and closed, before any run
  // starts: a program copy still open for writing in one thread would be
  // inherited by a process another thread starts, and could not run.
  const std::string dumpFrame = std::to_string(kRunFrames);
  std::vector<std::unique_ptr<GameFolder>> folders;
  for (const Job& job : jobs) {
    folders.push_back(std::make_unique<GameFolder>(DEMO_GAME_DIR));
    const GameFolder& g = *folders.back();
    ASSERT_FALSE(g.dir().empty());
    std::string cfg = config, sys = system;
    for (const Setting& s : job.c.settings) Apply(s, &cfg, &sys);
    Put32(&sys, kSystemVariables, 0);  // a first start: the opening movie plays
    WriteFile(g.save("config.dat"), cfg);
    WriteFile(g.save("system.dat"), sys);
  }
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
      const Job& job = jobs[i];
      const GameFolder& g = *folders[i];
      std::vector<std::string> env = {"KIV_HEADLESS_CLOCK=virtual",
                                      "KIV_INPUT_SCRIPT=" DEMO_SOURCE_DIR "/replays/full.txt",
                                      "KIV_RUN_FRAMES=" + dumpFrame,
                                      "KIV_STATE_DUMP_FRAMES=" + dumpFrame,
                                      "KIV_CAPTURE_DIR=" + g.dir() + "/out",
                                      "KIV_BOX_ANSWERS=yes,yes,yes,yes",
                                      "LP_NUM_THREADS=0",
                                      "TZ=UTC"};
      if (job.gpu) env.insert(env.end(), {"KIV_HEADLESS_GPU=1", "KIV_DEBUG_OUTPUT=1"});
      Outcome& o = outcomes[i];
      o.run = g.Run(env, 900);
      o.rest = RestOf(ReadFile(g.dir() + "/out/state-" + std::string(6 - dumpFrame.size(), '0') + dumpFrame + ".txt"));
      o.drewOnGpu = o.run.err.find("GPU present") != std::string::npos;
    }
  };
  const unsigned processes = std::clamp(std::thread::hardware_concurrency() / 2, 2u, 6u);
  std::vector<std::thread> pool;
  for (unsigned k = 0; k < processes; ++k) pool.emplace_back(worker);
  for (std::thread& t : pool) t.join();

  // The defaults' end: the second round's first line, waiting.
  const size_t defaults = GpuCases().size();
  ASSERT_EQ(jobs[defaults].c.name, "defaults");
  const Rest want = outcomes[defaults].rest;
  ASSERT_EQ(outcomes[defaults].run.exit_code, 0) << outcomes[defaults].run.err;
  ASSERT_EQ(want.round, "2") << "the defaults reach the second round";
  ASSERT_NE(want.line, "(none)");
  for (size_t i = 0; i < jobs.size(); ++i) {
    SCOPED_TRACE(std::string(jobs[i].gpu ? "" : "software: ") + jobs[i].c.name);
    const Outcome& o = outcomes[i];
    EXPECT_FALSE(o.run.timed_out);
    EXPECT_EQ(o.run.exit_code, 0) << o.run.err.substr(0, 2000);
    // A run that may skip unread lines gets past the second round's lines
    // too, and rests at a line of a later round, waiting for the player.
    bool skipsUnread = false;
    for (const Setting& st : jobs[i].c.settings)
      skipsUnread |= st.kind == Setting::kSystemWord && st.word == kSkipUnread && st.value != 0;
    EXPECT_GE(std::atoi(o.rest.round.c_str()), 2) << "the round";
    if (skipsUnread) {
      EXPECT_NE(o.rest.line, "(none)") << "a line on screen";
    } else {
      EXPECT_EQ(o.rest.pc, want.pc) << "the script's place at frame " << kRunFrames;
      EXPECT_EQ(o.rest.line, want.line) << "the line on screen";
    }
    if (jobs[i].gpu) {
      EXPECT_TRUE(o.drewOnGpu) << "drawn on the GPU\n" << o.run.err.substr(0, 2000);
    }
  }
}

}  // namespace
