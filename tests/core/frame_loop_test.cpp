// Frame pacing and the frame's event bits.
#include <gtest/gtest.h>

#include "support/engine_fixture.h"
#include "support/release_render_list.h"
#include "platform/window/messages.h"

using namespace kivtest;

// One frame's pacing from a fresh schedule: the sleep, and whether the
// schedule starts a new run after it (late by more than a period).
TEST(Pacing, SleepForFrameRatePacingAndElapsed) {
  struct Case {
    uint32_t fps;
    int pacing;
    bool presented;
    uint32_t elapsed;
    uint32_t sleep;
    bool rebase;
  } cases[] = {
      {60, 2, true, 5, 11, false},          {60, 2, true, 16, 0, false},         {60, 2, true, 17, 0, false},
      {60, 2, true, 32, 0, false},          {60, 2, true, 33, 1, true},
      {0xFFFFFFFFu, 2, true, 0, 1, true},   {0xFFFFFFFFu, 2, false, 50, 1, true}, {60, 0, true, 0, 1, true},
      {60, 0, true, 100, 1, true},          {60, 1, true, 3, 13, false},          {60, 1, false, 3, 13, false},
      {60, 0, false, 3, 13, false},         {60, 0, false, 40, 1, true},          {30, 2, true, 0, 33, false},
      {0, 2, true, 0, 1, true},             {60, 2, true, 0xFFFFFFF0u, 1, true},  {1000, 2, true, 0, 1, false},
  };
  for (const Case& c : cases) {
    KivPacingClock clock;
    bool rebase = false;
    KivPacingStep(&clock, c.fps, c.pacing, c.presented, 1000, &rebase);  // starts the schedule at 1000
    clock.frames = 0;
    clock.base = 1000;
    EXPECT_EQ(KivPacingStep(&clock, c.fps, c.pacing, c.presented, 1000 + c.elapsed, &rebase), c.sleep)
        << c.fps << " " << c.pacing << " " << c.presented << " " << c.elapsed;
    EXPECT_EQ(rebase, c.rebase) << c.fps << " " << c.pacing << " " << c.presented << " " << c.elapsed;
  }
}

// The period keeps its fraction: on the virtual clock, with frames that
// take no time, every pacing word holds a still screen (and the two that
// pace, every screen) to exactly one second for each frameRate frames, over
// a whole minute, across the clock's wrap.
TEST(Pacing, FramesKeepTheFractionOfThePeriod) {
  struct Case {
    uint32_t fps;
    int pacing;
    bool presented;
  } cases[] = {{60, 2, true}, {60, 1, true}, {60, 0, false}, {60, 2, false}, {60, 1, false}, {50, 2, true}, {144, 1, false}, {7, 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fps << " fps, pacing " << c.pacing << ", presented " << c.presented);
    const uint32_t start = 0xFFFFFFFFu - 20000u;
    plat::UseVirtualClock(true, start);
    KivSystemState state;
    state.params.frameRate = c.fps;
    state.params.pacing = c.pacing;
    state.framePresented = c.presented;
    g_kiv = &state;
    for (uint32_t f = 1; f <= 60 * c.fps; ++f) {
      KivPace();
      // Each frame ends its sleep on its own millisecond of the schedule.
      ASSERT_EQ(plat::TimeGetMs() - start, static_cast<uint32_t>(uint64_t{f} * 1000 / c.fps)) << "frame " << f;
    }
    EXPECT_EQ(plat::TimeGetMs() - start, 60000u) << "a minute";
    g_kiv = nullptr;
    plat::UseVirtualClock(false);
  }
}

TEST(Pacing, ClockWrapsPast32Bits) {
  plat::UseVirtualClock(true, 0xFFFFFFF8u);
  KivSystemState state;
  state.params.frameRate = 60;
  state.params.pacing = 2;
  g_kiv = &state;
  KivPace();  // first frame: 0 elapsed, sleeps the whole period (16 of 16 2/3)
  EXPECT_EQ(plat::TimeGetMs(), 0xFFFFFFF8u + 16u);  // wrapped to 8
  EXPECT_EQ(plat::TimeGetMs(), 8u);
  plat::AdvanceVirtualClock(5);
  KivPace();  // 5 ms of work across the wrap: sleeps to 33 1/3 after the start
  EXPECT_EQ(plat::TimeGetMs(), 25u);
  plat::AdvanceVirtualClock(40);
  KivPace();  // late: 1 ms, no catch-up
  EXPECT_EQ(plat::TimeGetMs(), 66u);
  KivPace();  // a new run from there: one whole period
  EXPECT_EQ(plat::TimeGetMs(), 82u);
  g_kiv = nullptr;
  plat::UseVirtualClock(false);
}

namespace {

struct EventCase {
  uint32_t message;
  uintptr_t wParam;
  int event;  // expected event word next frame
  int wheel;  // expected wheel next frame
};

std::vector<EventCase> g_cases;
std::vector<std::pair<int, int>> g_seen;  // (event, wheel) per frame
int g_frame = 0;

class EventBitsTest : public EngineTest {};

}  // namespace

TEST_F(EventBitsTest, WindowInputShowsInTheNextFrameOnly) {
  g_cases = {
      {plat::kMsgLButtonDblClk, 0, 1, 0},
      {plat::kMsgRButtonDblClk, 0, 2, 0},
      {plat::kMsgMButtonDblClk, 0, 4, 0},
      {plat::kMsgSysKeyDown, plat::kVkReturn, 8, 0},
      {plat::kMsgNcLButtonDblClk, 0, 8, 0},
      {plat::kMsgSysCommand, plat::kScMaximize, 8, 0},
      {plat::kMsgSize, plat::kSizeMaximized, 8, 0},
      {plat::kMsgMouseWheel, static_cast<uintptr_t>(static_cast<uint32_t>(-120) << 16), 0, 1},
      {plat::kMsgMouseWheel, static_cast<uintptr_t>(120u << 16), 0, -1},
  };
  g_seen.clear();
  g_frame = 0;
  g_start = [] { return KivTaskCreate(TaskThunk, nullptr, 4, nullptr, KIV_TASK_BEHIND, nullptr, "t") != nullptr; };
  // Frame 3k sends case k; frames 3k, 3k+1, 3k+2 record what they see.
  g_task = [](void*) {
    g_seen.emplace_back(KivInputGetKeyEx(), KivInputGetWheel());
    int f = g_frame++;
    if (f % 3 == 0 && f / 3 < static_cast<int>(g_cases.size())) {
      const EventCase& c = g_cases[f / 3];
      static_cast<plat::Window*>(KivGetWindowHandle())->Send(c.message, c.wParam, 0);
    }
    if (f / 3 == static_cast<int>(g_cases.size())) KivEnd();
    return 1;
  };
  ASSERT_EQ(KivInit(&params), 1);
  EXPECT_EQ(KivRun(), 0);
  for (size_t k = 0; k < g_cases.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "case " << k);
    EXPECT_EQ(g_seen[3 * k], std::make_pair(0, 0)) << "not in the frame that sent it";
    EXPECT_EQ(g_seen[3 * k + 1], std::make_pair(g_cases[k].event, g_cases[k].wheel));
    EXPECT_EQ(g_seen[3 * k + 2], std::make_pair(0, 0)) << "gone one frame later";
  }
}

TEST_F(EventBitsTest, FrameRateZeroIsRefused) {
  ASSERT_EQ(KivInit(&params), 1);
  KivFrameRateSet(30);
  KivFrameRateSet(0);
  KivSystemParameters p;
  KivGetSystemParameters(&p);
  EXPECT_EQ(p.frameRate, 30u);
  params.frameRate = 0;
  KivUninit();
  ASSERT_EQ(KivInit(&params), 1);
  KivGetSystemParameters(&p);
  EXPECT_NE(p.frameRate, 0u);
}

TEST_F(EventBitsTest, InactiveWindowRunsNoTasksButKeepsDrawing) {
  static int task_frames = 0;
  static std::atomic<bool> deactivated{false};
  static std::atomic<int> presents_then{0};
  task_frames = 0;
  deactivated = false;
  params.mode &= ~KIV_MODE_RUN_INACTIVE;
  // A cross-fade of a minute moves on its own, with no task to move it, so
  // every frame shows something new and is drawn and presented.
  static KivTransition* fade = nullptr;
  g_start = []() -> int {
    KivRenderList* list = KivRenderInit();
    KivRenderSetActive(list);
    fade = KivSpriteCreateTransitionHandle();
    KivSprite* in = KivSpriteCreate(list, 8, 8, 0);
    KivSprite* out = KivSpriteCreate(list, 8, 8, 0);
    if (!fade || !in || !out) return 0;
    KivSpritePaint(in, 0xFFFFFFFFu);
    KivSpriteSetTransition(list, in, out, 1, KivtimeGetTime(), 60000, fade);
    return KivTaskCreate(TaskThunk, nullptr, 4, nullptr, KIV_TASK_BEHIND, nullptr, "t") != nullptr;
  };
  g_task = [](void*) {
    ++task_frames;
    if (task_frames == 1) {
      auto* w = static_cast<plat::Window*>(KivGetWindowHandle());
      w->Send(plat::kMsgActivate, 0, 0);  // the window loses activation
      presents_then = w->backend()->PresentCount();
      deactivated = true;
    }
    if (task_frames == 2) KivEnd();
    return 1;
  };
  ASSERT_EQ(KivInit(&params), 1);
  auto* w = static_cast<plat::Window*>(KivGetWindowHandle());
  std::thread activator([w] {
    while (!deactivated) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Frames go on being drawn while no task runs; then activate again.
    while (w->backend()->PresentCount() < presents_then + 20) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    w->Post(plat::kMsgActivate, 1, 0);
  });
  EXPECT_EQ(KivRun(), 0);
  activator.join();
  EXPECT_EQ(task_frames, 2);
  KivRenderList* list = KivRenderGetActive();
  KivSpriteCancelTransition(fade);
  kivtest::ReleaseRenderList(list);
  KivSpriteReleaseTransitionHandle(fade);
}

namespace {

KivSprite* g_fx_sprite = nullptr;
int g_fx_effects_on = 1;
int g_fx_frame = 0, g_fx_ending_at = 0, g_fx_idle_at = 0;

}  // namespace

// A sprite's wave ended over 200 ms on an otherwise still screen comes to
// rest (state 0, what a script's wait for it waits on) after that time,
// whether effects are on or off: its record moves on with every frame
// even when nothing is drawn for it.
TEST_F(EventBitsTest, AnEndingSpriteWaveComesToRestWithEffectsOnOrOff) {
  for (int on : {1, 0}) {
    SCOPED_TRACE(on ? "effects on" : "effects off");
    g_fx_effects_on = on;
    g_fx_frame = g_fx_ending_at = g_fx_idle_at = 0;
    g_start = []() -> int {
      KivRenderList* list = KivRenderInit();
      KivRenderSetActive(list);
      g_fx_sprite = KivSpriteCreate(list, 16, 16, 0);
      if (!g_fx_sprite) return 0;
      KivSpritePaint(g_fx_sprite, 0xFF2080FFu);
      const KivFxRaster wave{1000, 4.0f, 0.0f};
      if (!KivSpriteSetFxEffect(g_fx_sprite, 0, 1, 0, &wave)) return 0;
      return KivTaskCreate(TaskThunk, nullptr, 4, nullptr, KIV_TASK_BEHIND, nullptr, "t") != nullptr;
    };
    g_task = [](void*) {
      ++g_fx_frame;
      if (g_fx_frame == 5) {
        KivEffectEnable(g_fx_effects_on);
        KivSpriteSetFxEffect(g_fx_sprite, 0, 2, 200, nullptr);
        g_fx_ending_at = g_fx_frame;
      } else if (g_fx_ending_at && !g_fx_idle_at && KivSpriteGetFxEffectState(g_fx_sprite) == 0) {
        g_fx_idle_at = g_fx_frame;
      }
      if (g_fx_idle_at || g_fx_frame == 300) KivEnd();
      return 1;
    };
    ASSERT_EQ(KivInit(&params), 1);
    EXPECT_EQ(KivRun(), 0);
    kivtest::ReleaseRenderList(KivRenderGetActive());
    KivUninit();
    ASSERT_NE(g_fx_idle_at, 0) << "the wave never came to rest";
    // 200 ms is 12 frames at 60 a second; the record sees the frame time of
    // each draw, one frame after the task that asks.
    EXPECT_GE(g_fx_idle_at - g_fx_ending_at, 12);
    EXPECT_LE(g_fx_idle_at - g_fx_ending_at, 14);
  }
}
