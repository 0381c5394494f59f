// The demo's sound as a player hears it where the program ends, mutes or
// restarts a sound: the opening movie ended by Escape, a refused key in the
// name field while its beep sounds, the window losing and getting back the
// focus ("非アクティブ時でも動作する" off), and つづきから and ロード cutting
// the title's music and button sound. Each run's sound is captured as WAV;
// around each event the largest second difference may exceed the sound's
// own (over the second before) by no more than the mixer's ramp allows.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/game_process.h"
#include "support/sound_steps.h"

namespace {

using testgame::GameFolder;
using testgame::ReadFile;

const std::string kReplays = std::string(DEMO_SOURCE_DIR) + "/replays/";

// The first sample of frame n (frames count from 1, 735 samples each).
size_t At(int frame) { return static_cast<size_t>(frame - 1) * 735; }

struct Heard {
  std::vector<int16_t> sound;
  std::string err;
  int exit_code = -1;
};

Heard Play(const GameFolder& g, const std::string& script, int frames, std::vector<std::string> env = {}) {
  const std::string wav = g.dir() + "/sound.wav";
  std::remove(wav.c_str());
  env.insert(env.end(), {"KIV_HEADLESS_CLOCK=virtual", "KIV_INPUT_SCRIPT=" + script,
                         "KIV_RUN_FRAMES=" + std::to_string(frames), "KIV_CAPTURE_SOUND=" + wav, "TZ=UTC"});
  const testgame::RunResult r = g.Run(env, 200);
  return Heard{kivtest::WavSamples(ReadFile(wav)), r.err, r.exit_code};
}

std::string Script(const GameFolder& g, const std::string& name, const std::string& text) {
  const std::string path = g.dir() + "/" + name;
  std::ofstream(path) << text;
  return path;
}

// An event at frame `event` (taken within `settle` frames) is no step: the
// sound's bend over [event - settle, event + settle + span) stays within its
// own bend over frames [ownFrom, ownTo) (the sound as it was before) plus
// the ramp's.
void ExpectNoStep(const std::vector<int16_t>& s, const char* what, int event, int settle, int ownFrom, int ownTo,
                  int span = 16) {
  const int own = kivtest::MaxSecondDifference(s, At(ownFrom), At(ownTo));
  const int near = kivtest::MaxSecondDifference(s, At(event - settle), At(event + settle + span));
  EXPECT_LE(near, own + kivtest::kRampStep) << what << " at frame " << event << " (the sound's own bend " << own << ")";
}

// Clears "非アクティブ時でも動作する" (bit 0 of config.dat's mode word).
void RunOnlyWhileActive(const GameFolder& g) {
  std::string cfg = ReadFile(g.save("config.dat"));
  ASSERT_GE(cfg.size(), 20u);
  cfg[16] = static_cast<char>(cfg[16] & ~1);
  std::ofstream(g.save("config.dat"), std::ios::binary) << cfg;
}

TEST(DemoSoundSteps, MovieSkipRefusedKeysFocusAndLoadsFadeThroughTheRamp) {
  GameFolder g(DEMO_GAME_DIR);
  ASSERT_FALSE(g.dir().empty());

  // A first start: the opening movie ended by Escape; then the name field
  // filled (its beep), and four keys refused while the beep still sounds.
  const Heard name = Play(g,
                        Script(g, "name.txt",
                               "20 press Escape\n"
                               "90 click left 640 330\n"
                               "500 press Space\n"
                               "540 type さくらもちこさくらもち\n"
                               "570 type あ\n"
                               "573 type い\n"
                               "576 type う\n"
                               "579 type え\n"),
                        640, {"KIV_DEBUG_OUTPUT=1"});
  ASSERT_EQ(name.exit_code, 0) << name.err;
  ASSERT_GE(name.sound.size(), At(640) * 2);
  EXPECT_GT(kivtest::PeakOf(name.sound, At(5), At(20)), 2000) << "the movie is heard";
  ExpectNoStep(name.sound, "the movie ended by Escape", 20, 3, 5, 17);
  size_t beeps = 0;
  for (size_t at = name.err.find("beep\n"); at != std::string::npos; at = name.err.find("beep\n", at + 1)) ++beeps;
  EXPECT_GE(beeps, 5u) << "the full field and the refused keys beep";
  for (int f : {573, 576, 579}) ExpectNoStep(name.sound, "a refused key's beep restarted", f, 1, 570, 572);

  // The window loses the focus for 100 frames, on a game that runs only
  // while active: the sound fades out, stays silent, fades back in.
  RunOnlyWhileActive(g);
  const Heard focus = Play(g, Script(g, "focus.txt",
                                   "90 click left 640 330\n"
                                   "300 focus out\n"
                                   "400 focus in\n"),
                         460);
  ASSERT_EQ(focus.exit_code, 0) << focus.err;
  EXPECT_GT(kivtest::PeakOf(focus.sound, At(240), At(300)), 2000) << "the story's music before";
  EXPECT_EQ(kivtest::PeakOf(focus.sound, At(310), At(400)), 0) << "silent while inactive";
  EXPECT_GT(kivtest::PeakOf(focus.sound, At(410), At(460)), 2000) << "heard again";
  ExpectNoStep(focus.sound, "the focus lost", 300, 2, 240, 298);
  ExpectNoStep(focus.sound, "the focus back", 400, 2, 240, 298);

  // Three slots saved and the game quit (continue.dat), then つづきから and
  // ロード (slot 3) from the title: the title's music and the button's sound
  // end over the ramp as the load takes the game over.
  std::remove(g.save("config.dat").c_str());
  ASSERT_EQ(Play(g, kReplays + "save.txt", 1300, {"KIV_BOX_ANSWERS=yes"}).exit_code, 0);
  const Heard resume = Play(g, kReplays + "continue.txt", 200);
  ASSERT_EQ(resume.exit_code, 0) << resume.err;
  ExpectNoStep(resume.sound, "つづきから", 90, 2, 40, 88, 80);
  const Heard load = Play(g, kReplays + "load.txt", 260);
  ASSERT_EQ(load.exit_code, 0) << load.err;
  // The load itself follows the click once the save screen has closed.
  ExpectNoStep(load.sound, "ロード, slot 3", 150, 2, 100, 148, 80);
}

}  // namespace
