// The mixer's device semantics: notifications at positions (offset 0 at
// play start, the wrap, stop), rates and sample formats converted as they
// mix, duplicates sharing samples, volume limits and focus muting, and no
// stop, mute, jump or release of a heard sound on a step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/audio/audio.h"
#include "support/sound_steps.h"

namespace {

void Fill(plat::AudioBuffer* b, const std::vector<uint8_t>& bytes) {
  uint8_t *p1, *p2;
  uint32_t n1, n2;
  ASSERT_TRUE(b->Lock(0, static_cast<uint32_t>(bytes.size()), &p1, &n1, &p2, &n2));
  std::memcpy(p1, bytes.data(), n1);
  b->Unlock();
}

std::vector<int> Tokens(plat::AudioMixer& m) {
  std::vector<int> t;
  m.WaitNotifications(0, &t);
  return t;
}

TEST(AudioMixer, NotificationsAtStartHalfWrapAndStop) {
  plat::AudioMixer m;
  plat::AudioBuffer* b = m.CreateBuffer({2, 44100, 16}, 400 * 4, plat::kBufferPositionNotify);
  ASSERT_TRUE(b);
  ASSERT_TRUE(b->SetNotifications({{0, 10}, {200 * 4, 11}, {plat::kNotifyStop, 12}}));
  std::vector<int16_t> out(2 * 1000);
  b->Play(true);
  m.Mix(out.data(), 1);
  EXPECT_EQ(Tokens(m), std::vector<int>({10}));  // play start enters offset 0
  m.Mix(out.data(), 199);
  EXPECT_TRUE(Tokens(m).empty());
  m.Mix(out.data(), 1);
  EXPECT_EQ(Tokens(m), std::vector<int>({11}));
  m.Mix(out.data(), 200);
  EXPECT_EQ(Tokens(m), std::vector<int>({10}));  // wrapped round
  EXPECT_EQ(b->CurrentPosition(), 1u * 4);
  b->Stop();
  EXPECT_EQ(Tokens(m), std::vector<int>({12}));
  b->Play(true);  // resumes where it stopped, without entering offset 0 again
  m.Mix(out.data(), 10);
  EXPECT_TRUE(Tokens(m).empty());
  b->Stop();
  Tokens(m);
  b->Play(false);  // not looping: stops at the end by itself
  m.Mix(out.data(), 1000);
  EXPECT_EQ(Tokens(m), std::vector<int>({11, 12}));
  EXPECT_FALSE(b->Playing());
}

TEST(AudioMixer, RatesFormatsAndDuplicates) {
  plat::AudioMixer m;
  // 22,050 Hz mono 8-bit: each frame is heard twice as long, on both sides.
  plat::AudioBuffer* b = m.CreateBuffer({1, 22050, 8}, 100, 0);
  Fill(b, std::vector<uint8_t>(100, 128 + 64));
  b->Play(false);
  std::vector<int16_t> out(2 * 300);
  m.Mix(out.data(), 300);
  EXPECT_EQ(out[0], 64 << 8);
  EXPECT_EQ(out[1], 64 << 8);
  EXPECT_EQ(out[2 * 190], 64 << 8);
  EXPECT_EQ(out[2 * 210], 0);  // 100 frames at half rate last 200
  EXPECT_FALSE(b->Playing());

  plat::AudioBuffer* src = m.CreateBuffer({2, 44100, 16}, 16, 0);
  plat::AudioBuffer* dup = m.Duplicate(src);
  ASSERT_TRUE(dup);
  std::vector<uint8_t> bytes = {0x10, 0x00, 0x20, 0x00, 0x10, 0x00, 0x20, 0x00,
                                0x10, 0x00, 0x20, 0x00, 0x10, 0x00, 0x20, 0x00};
  Fill(src, bytes);  // written after the duplicate was made: shared
  src->Release();
  dup->Play(false);
  m.Mix(out.data(), 4);
  EXPECT_EQ(out[0], 0x10);
  EXPECT_EQ(out[1], 0x20);

  EXPECT_FALSE(dup->SetVolume(1));
  EXPECT_FALSE(dup->SetVolume(-10001));
  EXPECT_FALSE(dup->SetPan(10001));
  EXPECT_EQ(dup->Volume(), 0);
}

TEST(AudioMixer, TinyLoopAtAHighRateStaysInside) {
  plat::AudioMixer m;
  plat::AudioBuffer* b = m.CreateBuffer({1, 153211, 16}, 2, 0);  // one frame, 3.5 frames a step
  Fill(b, {0x00, 0x10});
  b->Play(true);
  std::vector<int16_t> out(2 * 64);
  m.Mix(out.data(), 64);
  EXPECT_EQ(out[2 * 63], 0x1000);
}

TEST(AudioMixer, FocusMutesAllButGlobalFocusBuffers) {
  plat::AudioMixer m;
  plat::AudioBuffer* local = m.CreateBuffer({2, 44100, 16}, 4, 0);
  plat::AudioBuffer* global = m.CreateBuffer({1, 44100, 16}, 2, plat::kBufferGlobalFocus);
  Fill(local, {0x00, 0x01, 0x00, 0x01});
  Fill(global, {0x02, 0x00});
  local->Play(true);
  global->Play(true);
  std::vector<int16_t> out(2);
  m.Mix(out.data(), 1);
  EXPECT_EQ(out[0], 0x100 + 2);
  m.SetFocus(false);
  // Muted over the ramp: a step of 1/256 a frame, silent after 256.
  m.Mix(out.data(), 1);
  EXPECT_EQ(out[0], 0x100 * 255 / 256 + 2);
  std::vector<int16_t> rest(2 * 256);
  m.Mix(rest.data(), 256);
  EXPECT_EQ(rest[2 * 255], 2);
  m.SetFocus(true);
  m.Mix(out.data(), 1);
  EXPECT_EQ(out[0], 0x100 / 256 + 2);
  EXPECT_EQ(plat::DecibelsToGain(-10000), 0.0f);
  EXPECT_NEAR(plat::DecibelsToGain(-602), 0.5f, 0.001f);
}

// A loud 440 Hz tone, and what the program may do to it while it plays: each
// goes through the ramp (no second difference beyond the tone's own and the
// ramp's), and a stop, a mute or a release is silent once the ramp passed.
TEST(AudioMixer, NothingStopsMutesOrJumpsOnAStep) {
  struct Case {
    const char* what;
    std::function<void(plat::AudioMixer&, plat::AudioBuffer*)> act;
    bool silentAfter;
  } cases[] = {
      {"stop", [](plat::AudioMixer&, plat::AudioBuffer* b) { b->Stop(); }, true},
      {"mute for focus", [](plat::AudioMixer& m, plat::AudioBuffer*) { m.SetFocus(false); }, true},
      {"release", [](plat::AudioMixer&, plat::AudioBuffer* b) { b->Release(); }, true},
      {"jump back to the start", [](plat::AudioMixer&, plat::AudioBuffer* b) { b->SetCurrentPosition(0); }, false},
      {"jump elsewhere", [](plat::AudioMixer&, plat::AudioBuffer* b) { b->SetCurrentPosition(4 * 30011); }, false},
      {"restart (stop, rewind, play)",
       [](plat::AudioMixer&, plat::AudioBuffer* b) {
         b->Stop();
         b->SetCurrentPosition(0);
         b->Play(false);
       },
       false},
      {"volume to silence", [](plat::AudioMixer&, plat::AudioBuffer* b) { b->SetVolume(plat::kVolumeMin); }, true},
  };
  constexpr uint32_t kFrames = 44100;
  std::vector<uint8_t> tone(kFrames * 4);
  for (uint32_t i = 0; i < kFrames; ++i) {
    // Comes in over 200 frames (as the name field's beep does), so its own
    // start is no step.
    const double edge = std::min(1.0, i / 200.0);
    const auto v = static_cast<int16_t>(std::lrint(30000 * edge * std::sin(2 * M_PI * 440 * i / 44100.0)));
    for (int c = 0; c < 2; ++c) {
      tone[4 * i + 2 * c] = static_cast<uint8_t>(v & 0xFF);
      tone[4 * i + 2 * c + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plat::AudioMixer m;
    plat::AudioBuffer* b = m.CreateBuffer({2, 44100, 16}, kFrames * 4, 0);
    Fill(b, tone);
    b->Play(false);
    std::vector<int16_t> out(2 * 4000);
    // At 1,000 frames + 23 the tone is near its crest, where a cut is worst.
    m.Mix(out.data(), 1023);
    c.act(m, b);
    m.Mix(out.data() + 2 * 1023, 4000 - 1023);
    const int own = kivtest::MaxSecondDifference(out, 1, 1000);
    EXPECT_GT(own, 0);
    EXPECT_LE(kivtest::MaxSecondDifference(out, 1000, 1400), own + kivtest::kRampStep);
    if (c.silentAfter) {
      EXPECT_EQ(kivtest::PeakOf(out, 1023 + 257, 4000), 0);
    } else {
      EXPECT_GT(kivtest::PeakOf(out, 2000, 4000), 20000);
    }
  }
}

}  // namespace
