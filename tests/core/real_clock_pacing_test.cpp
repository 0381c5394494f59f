// Frame pacing on the real clock: a wait of frames lasts its time. It
// measures wall time, so it runs alone (RUN_SERIAL): a machine busy with
// other tests would hold its frames back.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/engine_fixture.h"
#include "support/release_render_list.h"
#include "platform/window/messages.h"

using namespace kivtest;

namespace {

// On the real clock, with the headless window, whose present never blocks.
class RealClockPacingTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    plat::UseVirtualClock(false);
  }
};

KivSprite* g_paced_sprite = nullptr;
bool g_paced_moving = false;
int g_paced_wait = 0;
std::chrono::steady_clock::time_point g_wait_began, g_wait_ended;
int g_presents_began = 0, g_presents_ended = 0;
uint32_t g_late_began = 0, g_late_ended = 0;

int PresentsNow() { return static_cast<plat::Window*>(KivGetWindowHandle())->backend()->PresentCount(); }

}  // namespace

// A wait of frames lasts frames / 60 seconds of real time on a still screen
// (which presents nothing) under every pacing word, and on a changing one
// (every frame presented, the present not blocking) under V-Sync and the
// timer: 600 frames of V-Sync on a still screen within 0.5 %, the shorter
// runs within 2 % (pacing 0 on a still screen presents once a second, and
// that frame runs unheld: within 5 %).
TEST_F(RealClockPacingTest, FrameWaitsLastTheirTimeAtSixtyFramesASecond) {
  struct Case {
    int pacing;
    bool moving;
    int frames;
    double tolerance;
  } cases[] = {{1, false, 600, 0.005}, {1, true, 120, 0.02}, {2, true, 120, 0.02}, {2, false, 120, 0.02},
               {0, false, 120, 0.05}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pacing " << c.pacing << (c.moving ? ", changing" : ", still") << " screen");
    // A frame a busy machine held back by more than a period starts the
    // schedule anew and costs the run its lateness: such a run is tried
    // again, up to three times, and the last held to 5 %.
    int attempt = 0;
    for (;; ++attempt) {
      params.pacing = c.pacing;
      params.frameRate = 60;
      g_paced_moving = c.moving;
      g_paced_wait = c.frames - 1;  // KivWait(n) holds the task behind it n + 1 frames
      g_presents_began = -1;
      g_start = []() -> int {
        KivRenderList* list = KivRenderInit();
        KivRenderSetActive(list);
        g_paced_sprite = KivSpriteCreate(list, 16, 16, 0);
        if (!g_paced_sprite) return 0;
        KivSpritePaint(g_paced_sprite, 0xFFFF8000u);
        void* data = nullptr;
        // Each task goes in front of those made before it: the mover runs
        // first (no wait holds it), then the waiter, then the closer, which
        // the wait holds.
        KivTask* closer = KivTaskCreate([](void*) {
          if (g_presents_began < 0) return 1;
          g_wait_ended = std::chrono::steady_clock::now();
          g_presents_ended = PresentsNow();
          g_late_ended = g_kiv->pacing.late;
          KivEnd();
          return 1;
        }, nullptr, 0, nullptr, KIV_TASK_BEHIND, nullptr, "closer");
        KivTask* waiter = KivTaskCreate([](void* d) {
          if (++*static_cast<int*>(d) == 10) {  // past the first frames' work
            g_wait_began = std::chrono::steady_clock::now();
            g_presents_began = PresentsNow();
            g_late_began = g_kiv->pacing.late;
            KivWait(g_paced_wait);  // between the waiter and the closer
          }
          return 1;
        }, nullptr, sizeof(int), &data, KIV_TASK_BEHIND, nullptr, "waiter");
        KivTask* mover = KivTaskCreate([](void* d) {
          int* n = static_cast<int*>(d);
          if (g_paced_moving) KivSpriteSetPos(g_paced_sprite, static_cast<float>(++*n % 100), 0);
          return 1;
        }, nullptr, sizeof(int), &data, KIV_TASK_BEHIND, nullptr, "mover");
        return mover && waiter && closer;
      };
      ASSERT_EQ(KivInit(&params), 1);
      EXPECT_EQ(KivRun(), 0);
      kivtest::ReleaseRenderList(KivRenderGetActive());
      KivUninit();
      if (g_late_ended == g_late_began || attempt == 2) break;
    }
    const double seconds = std::chrono::duration<double>(g_wait_ended - g_wait_began).count();
    const double expected = c.frames / 60.0;
    const double tolerance = g_late_ended == g_late_began ? c.tolerance : 0.05;
    EXPECT_NEAR(seconds, expected, expected * tolerance)
        << c.frames << " frames at " << c.frames / seconds << " a second, " << g_late_ended - g_late_began
        << " late frames, attempt " << attempt + 1;
    const int presents = g_presents_ended - g_presents_began;
    if (c.moving) {
      EXPECT_GE(presents, c.frames - 1) << "every frame presented";
    } else {
      EXPECT_LE(presents, c.frames / 60 + 1) << "a still screen presents about once a second";
    }
  }
}
