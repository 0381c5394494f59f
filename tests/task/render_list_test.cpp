// Render lists: order by priority, nodes that remove themselves, the lock.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/engine_fixture.h"
#include "platform/core/error.h"
#include "render/renderer.h"
#include "render/soft_screen.h"

using namespace kivtest;

namespace {

// Labels of the nodes drawn, in call order, appended by both callbacks below; SetUp and the tests
// clear it so each frame is checked on its own.
std::vector<std::string> g_drawn;

// Draw callback whose object is a C string label; returning 1 keeps the node on the list for the
// next frame.
int DrawName(void*, void* object) {
  g_drawn.push_back(static_cast<const char*>(object));
  return 1;
}
// Returns 0, which the first test shows removes the node after its first draw.
int DrawOnce(void*, void* object) {
  g_drawn.push_back(static_cast<const char*>(object));
  return 0;
}

class RenderListTest : public EngineTest {
 protected:
  // The engine is started with the fixture's params before any render call, and the shared record
  // is emptied so a previous test's draws do not show.
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(KivInit(&params), 1);
    g_drawn.clear();
  }
};

TEST_F(RenderListTest, DescendingPriorityEqualOnesInInsertionOrder) {
  KivRenderList* l = KivRenderInit();
  // Inserted out of order: the frame draws 9, 7, then the two 5s in the order they went in, then
  // -1, so a negative priority is kept and drawn last.
  KivRenderInsert(l, (void*)"5a", DrawName, 5);
  KivRenderInsert(l, (void*)"9", DrawName, 9);
  KivRenderInsert(l, (void*)"5b", DrawName, 5);
  KivRenderInsert(l, (void*)"once", DrawOnce, 7);
  KivRenderInsert(l, (void*)"-1", DrawName, -1);
  KivRenderSetActive(l);
  EXPECT_EQ(KivRenderFrame(), 1);
  EXPECT_EQ(g_drawn, (std::vector<std::string>{"9", "once", "5a", "5b", "-1"}));
  g_drawn.clear();
  EXPECT_EQ(KivRenderFrame(), 1);
  EXPECT_EQ(g_drawn, (std::vector<std::string>{"9", "5a", "5b", "-1"})) << "a 0 result removed its node";
  // Removal finds the node by its object pointer: 1 when a node went, 0 when none is left to
  // match.
  EXPECT_EQ(KivRenderRemoveNode(l, (void*)"5a"), 1);
  EXPECT_EQ(KivRenderRemoveNode(l, (void*)"5a"), 0);
  // The list is taken off the active slot before it is freed, the order every test here keeps.
  KivRenderSetActive(nullptr);
  KivRenderUninit(l);
}

TEST_F(RenderListTest, ClearsToBlackAndPresents) {
  KivRenderList* l = KivRenderInit();
  KivRenderSetActive(l);
  auto* w = static_cast<plat::Window*>(KivGetWindowHandle());
  // A non-black value in the back buffer shows the frame clears it: every presented pixel of the
  // 320 x 180 frame comes out 0xFF000000.
  g_kiv->soft->backBuffer[0] = 0x12345678;
  int before = w->backend()->PresentCount();
  EXPECT_EQ(KivRenderFrame(), 1);
  EXPECT_EQ(w->backend()->PresentCount(), before + 1);
  plat::Frame f = w->backend()->LastFrame();
  ASSERT_EQ(f.width, 320);
  ASSERT_EQ(f.height, 180);
  for (uint32_t px : f.pixels) ASSERT_EQ(px, 0xFF000000u);
  KivRenderSetActive(nullptr);
  KivRenderUninit(l);
}

TEST_F(RenderListTest, LockedListSkipsFramesAndMissingListIsAnError) {
  // The error is zeroed first so the invalid-handle code checked next comes from this lock call,
  // made with no active list; unlock, wait and frame then return 0 too.
  plat::SetLastError(0);
  EXPECT_EQ(KivRenderLock(), 0);
  EXPECT_EQ(plat::GetLastError(), plat::kErrorInvalidHandle);
  EXPECT_EQ(KivRenderUnlock(), 0);
  EXPECT_EQ(KivRenderLockWait(), 0);
  EXPECT_EQ(KivRenderFrame(), 0);

  KivRenderList* l = KivRenderInit();
  KivRenderInsert(l, (void*)"n", DrawName, 0);
  KivRenderSetActive(l);
  auto* w = static_cast<plat::Window*>(KivGetWindowHandle());
  int before = w->backend()->PresentCount();
  // Handshake: locked turns true only once the other thread holds the lock, and that thread keeps
  // it until release is set.
  std::atomic<bool> locked{false}, release{false};
  std::thread other([&] {
    KivRenderLock();
    locked = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    KivRenderUnlock();
  });
  while (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // A frame while another thread holds the lock is skipped at once with 0, calls no callback and
  // presents nothing.
  EXPECT_EQ(KivRenderFrame(), 0);
  EXPECT_TRUE(g_drawn.empty());
  EXPECT_EQ(w->backend()->PresentCount(), before) << "a skipped frame is not presented";
  release = true;
  other.join();
  // Once the holder has unlocked and been joined, waiting returns 1 and the next frame draws the
  // one node.
  EXPECT_EQ(KivRenderLockWait(), 1);
  EXPECT_EQ(KivRenderFrame(), 1);
  EXPECT_EQ(g_drawn.size(), 1u);
  KivRenderSetActive(nullptr);
  KivRenderUninit(l);
}

TEST_F(RenderListTest, AnUnlockFromAnotherThreadReleasesTheList) {
  KivRenderList* l = KivRenderInit();
  KivRenderInsert(l, (void*)"n", DrawName, 0);
  KivRenderSetActive(l);
  // A host that locks on a loader thread and unlocks on this one.
  std::thread locker([] { EXPECT_EQ(KivRenderLock(), 1); });
  locker.join();
  // The locking thread has ended still holding the lock, so this thread's frame is refused.
  EXPECT_EQ(KivRenderFrame(), 0) << "held by the other thread";
  EXPECT_EQ(KivRenderUnlock(), 1);
  EXPECT_EQ(KivRenderLockWait(), 1);
  EXPECT_EQ(KivRenderFrame(), 1);
  EXPECT_EQ(g_drawn.size(), 1u);
  // The holder's own nested locks still unwind one by one.
  EXPECT_EQ(KivRenderLock(), 1);
  EXPECT_EQ(KivRenderLock(), 1);
  EXPECT_EQ(KivRenderUnlock(), 1);
  // The frame is tried on a fresh thread so it runs as a non-holder; after one unlock of two it is
  // still refused.
  std::thread probe([] { EXPECT_EQ(KivRenderFrame(), 0) << "still held once"; });
  probe.join();
  EXPECT_EQ(KivRenderUnlock(), 1);
  EXPECT_EQ(KivRenderFrame(), 1);
  KivRenderSetActive(nullptr);
  KivRenderUninit(l);
}

TEST_F(RenderListTest, MoviePlayingDrawsNothing) {
  KivRenderList* l = KivRenderInit();
  KivRenderInsert(l, (void*)"n", DrawName, 0);
  KivRenderSetActive(l);
  // While a movie plays the frame still returns 1 but calls no draw callback; the flag is reset
  // before the list goes.
  g_kiv->moviePlaying = 1;
  EXPECT_EQ(KivRenderFrame(), 1);
  EXPECT_TRUE(g_drawn.empty());
  g_kiv->moviePlaying = 0;
  KivRenderSetActive(nullptr);
  KivRenderUninit(l);
}

// A renderer that counts what the render pass asks of it.
struct CountingRenderer {
  // Static, because the table holds plain functions that get only a void pointer; the test resets
  // them before use.
  static inline int clears = 0, presents = 0;
  static inline bool ready = true;
  static inline uint32_t last_clear = 0;
  // Refuses when not ready, without counting a clear, and otherwise records the clear colour the
  // pass asks for.
  static bool Begin(void*, uint32_t clear) {
    if (!ready) return false;
    ++clears;
    last_clear = clear;
    return true;
  }
  static bool Present(void*) {
    ++presents;
    return true;
  }
  // Begin and Present in the order of the KivRenderer fields.
  static constexpr KivRenderer table{Begin, Present};
};

TEST_F(RenderListTest, PassClearsDrawsInOrderAndPresentsOnce) {
  CountingRenderer::clears = CountingRenderer::presents = 0;
  CountingRenderer::ready = true;
  // The soft renderer is put back at the end so later frames do not call these counters.
  g_kiv->renderer = &CountingRenderer::table;
  KivRenderList* l = KivRenderInit();
  KivRenderInsert(l, (void*)"a", DrawName, 2);
  KivRenderInsert(l, (void*)"b", DrawName, 1);
  KivRenderSetActive(l);
  // Three frames of two nodes: three clears, three presents, six draws, and the clear colour is
  // opaque black.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(KivRenderFrame(), 1);
  EXPECT_EQ(CountingRenderer::clears, 3);
  EXPECT_EQ(CountingRenderer::presents, 3);
  EXPECT_EQ(CountingRenderer::last_clear, 0xFF000000u);
  EXPECT_EQ(g_drawn.size(), 6u);
  // A renderer that is not ready: nothing drawn, nothing presented, lock freed.
  CountingRenderer::ready = false;
  g_drawn.clear();
  EXPECT_EQ(KivRenderFrame(), 0);
  EXPECT_TRUE(g_drawn.empty());
  EXPECT_EQ(CountingRenderer::presents, 3);
  // A zero lock flag shows the pass freed the lock even though Begin failed.
  EXPECT_EQ(l->lockFlag.load(), 0);
  g_kiv->renderer = &kKivSoftRenderer;
  KivRenderSetActive(nullptr);
  KivRenderUninit(l);
}

}  // namespace
