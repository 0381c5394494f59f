// Every save the game writes, it loads back as written: the real program,
// headless on a virtual clock, in a game folder of its own with a script made
// by the project's assembler. A routine to run after a load, set by any label
// the command takes, loads; a picture keeps its place through a save and a
// load in a new start; a game built without archive sets starts without a
// complaint.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/game_process.h"
#include "support/script_game.h"

namespace {

using testgame::FileExists;
using testgame::ReadFile;
using testgame::RunResult;
using testgame::ScriptGame;

const std::string kGame = DEMO_GAME_DIR;
constexpr const char* kDamagedBox = "セーブデータが壊れているため、ロードできませんでした。";

int32_t WordAt(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  if (at + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + at, 4);
  return static_cast<int32_t>(v);
}

// system.dat: the system variables (bank 2) start at byte 1898.
int32_t SystemVariable(const ScriptGame& game, int index) {
  return WordAt(ReadFile(game.folder().save("system.dat")), 1898 + 4 * static_cast<size_t>(index));
}

RunResult RunFrames(const ScriptGame& game, int frames, const std::string& captures = {}) {
  std::vector<std::string> env = {"KIV_DEBUG_OUTPUT=1", "KIV_HEADLESS_CLOCK=virtual",
                                  "KIV_RUN_FRAMES=" + std::to_string(frames)};
  if (!captures.empty())
    env.insert(env.end(), {"KIV_CAPTURE_FRAMES=" + captures, "KIV_CAPTURE_DIR=" + game.dir() + "/frames"});
  return game.folder().Run(env, 120);
}

// ---------------------------------------------------------------- the routine after a load

// set_load_after_process, save_point, save 1, load 1: the slot just written
// loads, whatever label the command was given. System variables outlive a
// load (registers do not) and system.dat keeps them: s[0] marks the slot
// written, and each routine after the load counts its runs, label 0's in
// s[1], after_load's in s[2]. A label that leads to the script's start is
// no routine to run after a load: the command says so and sets none, so the
// file holds -1.
TEST(LoadAfterTarget, EverySaveTheCommandAllowsLoadsBack) {
  // The first code word is either the script's start or a routine of its
  // own (label 0's, no other label's), with the start further on.
  const std::string start_first = "";
  const std::string routine_first = R"(
.entry start
    mov r5, 1
    add s[r5], 1
    ret
)";
  struct Case {
    const char* name;
    const std::string& head;
    const char* label;
    const char* target;  // the label whose offset the slot holds: "0" label 0's, "" none
    bool refused_when_set;
    int32_t label0_runs, after_load_runs;
  } cases[] = {
      {"label 0, the script's start at the first code word", start_first, "0", "", true, 0, 0},
      {"label 0, the script's start further on", routine_first, "0", "0", false, 1, 0},
      {"the label of the script's start", routine_first, "@start", "", true, 0, 0},
      {"a routine's label", routine_first, "@after_load", "after_load", false, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptGame game(kGame, c.head + R"(
start:
    call set_load_after_process )" + c.label + R"(
    call save_point
    jz @save_and_load, s[r0]
idle:
    call wait_frame
    jmp @idle
save_and_load:
    mov s[r0], 1
    call save 1, 1
    call load 1
    jmp @idle
after_load:
    mov r5, 2
    add s[r5], 1
    ret
)");
    ASSERT_TRUE(game.ok()) << game.error();
    const RunResult r = RunFrames(game, 30);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find(kDamagedBox), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("load error"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("load  "), std::string::npos) << "the load ran: " << r.err;
    EXPECT_EQ(r.err.find("is the script's start; no routine is run after a load") != std::string::npos,
              c.refused_when_set)
        << r.err;
    const std::string slot = ReadFile(game.folder().save("save001.dat"));
    ASSERT_GT(slot.size(), 528u);
    const std::string t = c.target;
    const int32_t target = t.empty() ? -1 : t == "0" ? 0 : static_cast<int32_t>(game.output().labelPc.at(t) - 12);
    EXPECT_EQ(WordAt(slot, 524), target) << "the load-after word";
    EXPECT_EQ(SystemVariable(game, 0), 1) << "the slot written once";
    EXPECT_EQ(SystemVariable(game, 1), c.label0_runs) << "runs of label 0's routine";
    EXPECT_EQ(SystemVariable(game, 2), c.after_load_runs) << "runs of after_load";
  }
}

// ---------------------------------------------------------------- a picture through a save

// A picture shown on layer 0, saved; a new start loads the slot and shows
// the same frame. The assembler gives the first name a script uses record 1:
// record 0 is no picture, the number a save stores for an empty layer. A
// File.dat made elsewhere with the picture at record 0 cannot be saved: the
// save says so, and the load brings back an empty layer.
TEST(PictureThroughASave, ANewStartLoadsTheFrameItSaved) {
  struct Case {
    const char* name;
    const char* operand;  // how the script names the picture
    bool picture_at_record_0;
  } cases[] = {{"File.dat as the assembler makes it", "file\"BG_DAY\"", false},
               {"File.dat with the picture at record 0", "0", true}};
  std::vector<std::string> shown_frames;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptGame game(kGame,
                    std::string(R"(
start:
    call save_is 1 -> r1
    jz @fresh, r1
    call load 1
    jmp @idle
fresh:
    call sp_set )") + c.operand + R"(, 0, 10, 0
    call run 0, 0, 0
    call save_point
    call save 1, 1
idle:
    call wait_frame
    jmp @idle
)",
                    {"BG_DAY.PGD"});
    ASSERT_TRUE(game.ok()) << game.error();
    if (c.picture_at_record_0) {
      std::string name = "BG_DAY";
      name.resize(32, '\0');
      kasm::Output out = game.output();
      out.file = kasm::TableFile(1, {reinterpret_cast<const uint8_t*>(name.data()), name.size()}, false);
      ASSERT_TRUE(game.Rewrite(out)) << game.error();
    } else {
      EXPECT_EQ(game.output().fileRecord.at("BG_DAY"), 1u);
    }
    const std::string frame = game.dir() + "/frames/frame-000060.png";
    const RunResult saved = RunFrames(game, 60, "60");
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
    ASSERT_TRUE(FileExists(game.folder().save("save001.dat"))) << saved.err;
    const std::string shown = ReadFile(frame);
    ASSERT_FALSE(shown.empty()) << saved.err;
    ::unlink(frame.c_str());
    const RunResult loaded = RunFrames(game, 60, "60");
    ASSERT_EQ(loaded.exit_code, 0) << loaded.err;
    EXPECT_NE(loaded.err.find("load  "), std::string::npos) << loaded.err;
    EXPECT_EQ(loaded.err.find(kDamagedBox), std::string::npos) << loaded.err;
    const std::string after_load = ReadFile(frame);
    ASSERT_FALSE(after_load.empty()) << loaded.err;
    const bool told = saved.err.find("save : layer 0 holds a picture a save cannot name") != std::string::npos;
    EXPECT_EQ(told, c.picture_at_record_0) << saved.err;
    EXPECT_EQ(after_load == shown, !c.picture_at_record_0) << "the frame after the load";
    shown_frames.push_back(shown);
  }
  // Either File.dat shows the same picture before the save (so a frame the
  // load loses differs from it).
  ASSERT_EQ(shown_frames.size(), 2u);
  EXPECT_TRUE(shown_frames[0] == shown_frames[1]);
}

// ---------------------------------------------------------------- archive sets

// A script without .archive: the assembler writes archive.dat as one empty
// set, and the game starts without the box of a missing archive list.
TEST(NoArchiveSets, TheGameStartsWithoutABox) {
  ScriptGame game(kGame, R"(
start:
    call wait_frame
    jmp @start
)");
  ASSERT_TRUE(game.ok()) << game.error();
  ASSERT_TRUE(FileExists(game.dir() + "/data/archive.dat"));
  EXPECT_EQ(ReadFile(game.dir() + "/data/archive.dat"), "");
  const RunResult r = RunFrames(game, 10);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Orvane: the game runs"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("ArchiveData"), std::string::npos) << r.err;
}

}  // namespace
