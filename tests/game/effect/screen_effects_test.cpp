// Screen effects and layer attribute commands on the headless engine
// (virtual clock, software renderer): assembled scripts run frame by frame,
// checked in the sprites, records and script points they leave and in the
// frames drawn; the effect and layer-raster save blocks are written, read
// back and damaged.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "component_entries.h"
#include "core/system_state.h"
#include "effect/screen_effects.h"
#include "image_encoder.h"
#include "layers/layers.h"
#include "platform/core/clock.h"
#include "platform/window/png_capture.h"
#include "render/soft_screen.h"
#include "sprite/sprite.h"
#include "start/game_task.h"
#include "support/demo_script.h"
#include "support/golden_frame.h"
#include "support/engine_fixture.h"
#include "support/vm_harness.h"
#include "task/render_list.h"

using kivtools::Image;
using kivtest::EngineTest;

namespace {

// Builds a w by h image filled with one ARGB colour; the pixel count is computed in size_t, so a
// large w*h does not overflow int.
Image Solid(int w, int h, uint32_t argb) {
  return Image{w, h, std::vector<uint32_t>(static_cast<size_t>(w) * h, argb)};
}

// Encodes with method 1 and the given cell size (0 and 0 unless a sheet is meant); the flake and
// petal sheets pass their cells. Being in a void helper, a failed ASSERT returns only from here,
// so SetUp carries on after it.
void WriteImage(const std::string& path, const Image& img, int cw = 0, int ch = 0) {
  kivtools::GeOptions o;
  o.method = 1;
  o.cellWidth = cw;
  o.cellHeight = ch;
  ASSERT_TRUE(kivtools::WriteFileBytes(path, kivtools::EncodeGe(img, o)));
}

// Bound to the script command wait_frame (see the wait member): it yields, so the script stops at
// that line until a later frame, and it returns 1.
int WaitFrame(VmContext* ctx) {
  command_yield(ctx);
  return 1;
}

// Walks the render list from head.next and counts the nodes drawn by KivSpriteDraw; the tests use
// it as the number of live sprites, one per shown layer image plus one per flake, petal or flash.
int SpritesIn(KivRenderList* list) {
  int n = 0;
  for (KivRenderNode* node = list->head.next; node; node = node->next) n += node->draw == KivSpriteDraw;
  return n;
}

// Fixture for every test below: SetUp writes the test pictures into a fresh temporary folder,
// Start brings the engine up and loads a script, Frame drives one frame on the virtual clock, and
// TearDown takes it all down in reverse.
class EffectTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // At() and the golden frames read the back buffer with a fixed stride of 1280, so the screen
    // must stay 1280 by 720.
    params.clientWidth = params.screenWidth = 1280;
    params.clientHeight = params.screenHeight = 720;
    params.surfaceCapacity = 1535;  // as the game asks: 255 flakes and 127 petals fit
    // mkdtemp replaces the XXXXXX in place, so the template must be a writable array; TearDown
    // removes the folder.
    char tmpl[] = "/tmp/kiveffectsXXXXXX";
    dir = mkdtemp(tmpl);
    WriteImage(dir + "/RED.PGD", Solid(200, 100, 0xFFFF0000));
    WriteImage(dir + "/BLUE.PGD", Solid(100, 50, 0xFF0000FF));
    WriteImage(dir + "/BADGE.PGD", Solid(40, 40, 0xFF00FF00));
    WriteImage(dir + "/FLAKE.PGD", Solid(48, 16, 0xFFF0F0FF), 16, 16);   // three flake cells
    // A 1280 by 720 backdrop: red rises from 20 to 109 down the screen (20 + y/8), green from 30
    // to 101 (30 + y/10), and blue alternates 90 and 140 in 40-pixel squares; pixel (0, 0) is
    // 0xFF141E5A.
    Image sky{1280, 720, std::vector<uint32_t>(1280 * 720)};
    for (int y = 0; y < 720; ++y)
      for (int x = 0; x < 1280; ++x)
        sky.pixels[static_cast<size_t>(y) * 1280 + x] =
            0xFF000000u | static_cast<uint32_t>(20 + y / 8) << 16 | static_cast<uint32_t>(30 + y / 10) << 8 |
            static_cast<uint32_t>(((x / 40 + y / 40) & 1) ? 140 : 90);
    WriteImage(dir + "/SKY.PGD", sky);
    // A warm card with a dark column every 20 pixels (x = 0, 20, ..., 280), so a scaled, rotated
    // or filtered copy shows visible stripes.
    Image card = Solid(300, 200, 0xFFE0C080);
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 300; x += 20) card.pixels[static_cast<size_t>(y) * 300 + x] = 0xFF402010;
    WriteImage(dir + "/CARD.PGD", card);
    // The petal sheet starts fully transparent (0); only the ellipse in each 8 by 8 cell is
    // painted.
    Image petal{64, 16, std::vector<uint32_t>(64 * 16, 0)};
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 64; ++x) {
        const int cx = x % 8 - 4, cy = y % 8 - 4, r = 1 + (x / 8) % 4;  // each cell a little wider
        // Integer division makes the test coarse: in cell 0 (r = 1) the pixel at cx = -1, cy = -4
        // gives 1/2 + 16/9 = 0 + 1 = 1 and is painted, while cx = -4 gives 16/2 = 8 and is not.
        // The top row of cells is lighter than the bottom.
        if (cx * cx / (r * r + 1) + cy * cy / 9 <= 1) petal.pixels[static_cast<size_t>(y) * 64 + x] = y < 8 ? 0xFFFFB0C8 : 0xFFF090B0;
      }
    WriteImage(dir + "/PETAL.PGD", petal, 8, 8);  // two rows of 8 cells
  }
  // The machine goes first, then the render list is made inactive before it is freed, then the
  // base fixture tears down; the temporary folder is removed last.
  void TearDown() override {
    m.reset();
    if (list) {
      KivRenderSetActive(nullptr);
      KivRenderUninit(list);
      list = nullptr;
    }
    EngineTest::TearDown();
    ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
  }
  void Start(const std::string& script) {
    // The engine is set up only when g_kiv is still null, so a second Start in the same test keeps
    // the engine, its path and the random table and builds only a new machine.
    if (!g_kiv) {
      ASSERT_EQ(KivInit(&params), 1);
      ASSERT_EQ(KivSystemPathSet(dir.c_str()), 1);
      // A fixed random table, so that every run draws the same frames.
      std::vector<int> seed(static_cast<size_t>(std::max(params.randomTableSize, 1)));
      uint32_t v = 12345;
      // A linear congruential step; each entry keeps bits 16 to 30 of the state, so every value
      // lies in 0..32767 and the sequence is the same on every run.
      for (int& x : seed) x = static_cast<int>((v = v * 1103515245u + 12345u) >> 16 & 0x7FFF);
      KivRandomSetSeed(seed.data(), static_cast<int>(seed.size()));
    }
    // The render list, too, outlives a second Start.
    if (!list) {
      list = KivRenderInit();
      KivRenderSetActive(list);
    }
    m = std::make_unique<vmtest::Machine>(script);
    ASSERT_TRUE(m->ok);
    ctx = m->ctx;
    // The context must point at the list before game_reset, which works on the sprites of that
    // list.
    ctx->renderList = list;
    game_reset(ctx);
  }
  // One frame: the virtual clock moves by ms (16 unless given), the engine time is refreshed, the
  // game task runs between KivRenderLock and KivRenderUnlock, and then the frame is drawn; a draw
  // that does not return 1 stops the test.
  void Frame(uint32_t ms = 16) {
    plat::AdvanceVirtualClock(ms);
    KivUpdateTime();
    KivRenderLock();
    game_task_frame(ctx);
    KivRenderUnlock();
    ASSERT_EQ(KivRenderFrame(), 1);
  }
  // Reads the software back buffer with stride 1280 and drops the alpha byte, so the result is
  // 0xRRGGBB; At(x, y) >> 16 is the red level.
  uint32_t At(int x, int y) const { return g_kiv->soft->backBuffer[static_cast<size_t>(y) * 1280 + x] & 0xFFFFFFu; }
  LayerRecord& Layer(int n) { return ctx->layers.layers[n]; }
  // Depth of the script point stack; an effect with a finite time holds one point until it ends,
  // and every test expects it back at 0.
  int Points() const { return ctx->script.pointDepth; }
  // Runs one command's script from its label until it yields or ends.
  void RunFrom(const char* label) {
    ctx->script.pc = m->Pc(label);
    // An earlier yield is cleared, so the run starts at the label instead of stopping at once.
    ctx->script.yield = 0;
    script_run(ctx);
    ctx->script.pc = ctx->script.codeSize;  // later frames run no script
  }

  // Compares the drawn frame with a reviewed golden picture
  // (KIV_UPDATE_GOLDEN=1 writes it anew).
  void ExpectGolden(const char* name) {
    expect_golden_frame(name, g_kiv->soft->backBuffer);
  }

  // Binds wait_frame for the fixture's lifetime; log is declared after it and collects every debug
  // line the tests search.
  vmtest::ScopedBinding wait{"wait_frame", WaitFrame};
  vmtest::LogCapture log;
  std::string dir;
  std::unique_ptr<vmtest::Machine> m;
  VmContext* ctx = nullptr;
  KivRenderList* list = nullptr;
};

// Two layers with images, shown.
constexpr const char* kTwoLayers = R"(
    call sp_set_ex file"RED", 2, 100, 100
    call sp_set_ex file"BLUE", 3, 500, 300
    call run 0, 0, 0
    end
)";

// Each case starts a shake straight through effect_shake_start and runs ten 16 ms frames, checking
// that the per-frame offsets stay within the amplitude and on the asked axes, when the shake bit
// clears, and that its script point is always returned.
TEST_F(EffectTest, ShakeRangesEndingsAndScriptPoints) {
  Start(kTwoLayers);
  Frame();
  ASSERT_NE(Layer(2).record, nullptr);
  struct Case {
    const char* what;
    uint32_t duration;
    int32_t amplitude, direction;
    int stopAfter;     // frames before effect_stop(0, 1); -1 never
    bool moves;        // some frame shows an offset
    int endsBy;        // frame by which the shake is over (-1: still running after 10)
  };
  // Duration 0xFFFFFFFF counts as endless and takes no script point; 100 ms at 16 ms a frame is
  // over after about 6.25 frames, and the table allows up to 8.
  const Case cases[] = {
      {"timed, both axes", 100, 20, 2, -1, true, 8},
      {"endless keeps going", 0xFFFFFFFFu, 20, 0, -1, true, -1},
      {"endless, stopped with time 0", 0xFFFFFFFFu, 20, 1, 3, true, 4},
      {"duration 0 ends at once", 0, 20, 2, -1, false, 1},
      {"amplitude 0 moves nothing", 100, 0, 2, -1, false, 8},
      {"a huge amplitude stays in range", 100, 0x7FFFFFFF, 2, -1, true, 8},
      {"timed, stopped with time 0", 1000, 20, 2, 2, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The call may set the yield flag; it is cleared so the frames below are not held by it.
    ASSERT_EQ(effect_shake_start(ctx, 0, c.duration, c.amplitude, c.direction), 1);
    ctx->script.yield = 0;
    EXPECT_EQ(Points(), c.duration == 0xFFFFFFFFu ? 0 : 1);
    bool moved = false;
    int ended = -1;
    for (int f = 1; f <= 10; ++f) {
      // The stop comes at frame stopAfter + 1, before the clock moves: 1 and then 0 are pushed and
      // the command at 0x00100000 is called directly, as a script call would.
      if (f - 1 == c.stopAfter) {
        value_stack_push(ctx, 1);
        value_stack_push(ctx, 0);
        ASSERT_NE(command_handler(0x00100000), nullptr);
        command_handler(0x00100000)(ctx);
      }
      plat::AdvanceVirtualClock(16);
      KivUpdateTime();
      // The sprite records' frame terms are cleared before effect_frame, so eX and eY hold only
      // this frame's shake.
      sprite_records_frame_clear(ctx);
      effect_frame(ctx);
      const SpriteFrameTerms& e = Layer(2).record->t.frame;
      // Computed in 64 bits, so the 0x7FFFFFFF case and std::abs cannot overflow; amplitude 0
      // allows no offset at all.
      const int64_t bound = c.amplitude > 0 ? int64_t{c.amplitude} : 0;
      EXPECT_LE(std::abs(int64_t{e.eX}), bound);
      EXPECT_LE(std::abs(int64_t{e.eY}), bound);
      // Direction 0 must leave eX at 0 and direction 1 must leave eY at 0; direction 2 may move
      // both.
      if (c.direction == 0) {
        EXPECT_EQ(e.eX, 0);
      }
      if (c.direction == 1) {
        EXPECT_EQ(e.eY, 0);
      }
      moved |= e.eX != 0 || e.eY != 0;
      // The first frame on which the shake bit is clear; it stays -1 while the shake runs.
      if (ended < 0 && !(ctx->effects.active & kEffectShake)) ended = f;
    }
    EXPECT_EQ(moved, c.moves);
    if (c.endsBy < 0) {
      EXPECT_EQ(ended, -1);
    } else {
      EXPECT_TRUE(ended > 0 && ended <= c.endsBy) << ended;
    }
    EXPECT_EQ(Points(), 0) << "the shake's script point is gone";
    // The effect state is cleared between cases, so each case starts with no shake.
    ctx->effects = EffectState{};
  }
  // Across all cases no point was popped from an empty stack.
  EXPECT_FALSE(log.HasAny("script point pop stack none")) << log.All();
}

// The script shows RED on layer 2, starts a 100 ms red flush and waits; the labels stop and shake
// are run on their own later.
TEST_F(EffectTest, FlashShowsItsColourHoldsAPointAndEndsBalanced) {
  Start(R"(
    call sp_set_ex file"RED", 2, 100, 100
    call run 0, 0, 0
    call flush 100, 0, 0, 255
    call wait_frame
    end
stop:
    call effect_stop 0, 1
    end
shake:
    call shake 0, 200, 10, 2
    end
)");
  Frame();  // the image shows
  Frame();  // flush starts
  EXPECT_EQ(Points(), 1);
  // base counts the flash's own sprite, so the flash's end shows as base - 1.
  const int base = SpritesIn(list);
  Frame();
  // (600, 600) lies outside RED (100..300 by 100..200), so the flash alone colours it: red at
  // least 0xF8, with no green and no blue.
  EXPECT_GE(At(600, 600) >> 16, 0xF8u) << std::hex << At(600, 600);  // the opaque red flash over everything
  EXPECT_EQ(At(600, 600) & 0xFFFF, 0u);
  EXPECT_TRUE(log.Has(kDebugWindowCommand, "flush 0xFF0000"));
  // At most ten 20 ms frames, well past the 100 ms flush.
  for (int i = 0; i < 10 && (ctx->effects.active & kEffectFlash); ++i) Frame(20);
  EXPECT_FALSE(ctx->effects.active & kEffectFlash);
  EXPECT_EQ(Points(), 0);
  EXPECT_EQ(SpritesIn(list), base - 1);

  // A flash whose point effect_stop took, and a shake on top: every point
  // goes exactly once.
  ctx->script.pc = m->Pc("stop");
  value_stack_push(ctx, 255), value_stack_push(ctx, 0), value_stack_push(ctx, 0), value_stack_push(ctx, 300);
  command_handler(0x00100002)(ctx);
  EXPECT_EQ(Points(), 1);
  // A shake on top holds a second point, and effect_stop then gives both back, none twice.
  RunFrom("shake");
  EXPECT_EQ(Points(), 2);
  RunFrom("stop");
  EXPECT_EQ(Points(), 0);
  // 600 ms more lets anything still running or fading finish.
  for (int i = 0; i < 30; ++i) Frame(20);
  EXPECT_EQ(ctx->effects.active, 0u);
  EXPECT_EQ(Points(), 0);
  EXPECT_FALSE(log.HasAny("script point pop stack none")) << log.All();

  // A reset during a flash takes its sprite too.
  value_stack_push(ctx, 0), value_stack_push(ctx, 0), value_stack_push(ctx, 255), value_stack_push(ctx, 300);
  command_handler(0x00100002)(ctx);
  EXPECT_EQ(SpritesIn(list), base);
  game_reset(ctx);
  EXPECT_EQ(SpritesIn(list), 0);
}

// The same folder of sprites serves every snow and sakura: starts, a replacing start, a stop, a
// failed start and a reset are checked by sprite count and, at the end, by live allocations.
TEST_F(EffectTest, SnowAndSakuraOwnAllTheirSpritesAndLetGoOfThem) {
  Start(R"(
snow:
    call snow 40, 0, 0, file"FLAKE"
    end
sakura:
    call sakura 0, -700, 0, file"PETAL"
    end
bad:
    call snow 10, 5, 0, file"NOSUCH"
    end
stop:
    call effect_stop 100, 12
    end
)");
  // Baseline of live engine allocations, compared after the reset at the end.
  const int liveAtStart = KivMemoryLive();
  RunFrom("snow");
  // All kSnowFlakeCount flakes are made whatever the count; count 40 only decides how many fall,
  // as checked below.
  EXPECT_EQ(SpritesIn(list), kSnowFlakeCount) << log.All();
  EXPECT_EQ(ctx->effects.snow.count, 40);
  EXPECT_EQ(ctx->effects.snow.drift, 1) << "drift 0 is made 1";
  RunFrom("snow");
  EXPECT_EQ(SpritesIn(list), kSnowFlakeCount) << "a second snow replaces the first";
  RunFrom("sakura");
  EXPECT_EQ(SpritesIn(list), kSnowFlakeCount + kSakuraPetalCount);
  // Drift -700 is stored as -512.
  EXPECT_EQ(ctx->effects.sakura.count, 1) << "count 0 gives 1";
  EXPECT_EQ(ctx->effects.sakura.drift, -512);

  // Only the first count move.
  const KivSpriteInfo before = [&] {
    KivSpriteInfo i{};
    KivSpriteGetInfo(ctx->effects.flakes[100].sprite, &i);
    return i;
  }();
  for (int i = 0; i < 5; ++i) Frame(50);
  KivSpriteInfo moving{}, still{};
  KivSpriteGetInfo(ctx->effects.flakes[0].sprite, &moving);
  KivSpriteGetInfo(ctx->effects.flakes[100].sprite, &still);
  EXPECT_NE(moving.offsetY, 0);
  EXPECT_EQ(still.offsetY, before.offsetY);

  RunFrom("stop");
  // 200 ms of frames outlast the 100 given to the stop.
  for (int i = 0; i < 10; ++i) Frame(20);
  EXPECT_EQ(ctx->effects.active, 0u);
  EXPECT_EQ(SpritesIn(list), 0) << "ending releases every flake and petal";

  // NOSUCH does not exist, so the start fails without leaving a flake or an active bit.
  RunFrom("bad");
  EXPECT_EQ(SpritesIn(list), 0) << "a failed snow keeps none";
  EXPECT_EQ(ctx->effects.active, 0u);

  RunFrom("snow");
  RunFrom("sakura");
  // A reset while snow and petals run frees all of them, down to the allocation count taken at the
  // start.
  game_reset(ctx);
  EXPECT_EQ(SpritesIn(list), 0);
  EXPECT_EQ(KivMemoryLive(), liveAtStart) << "every allocation of the effects is back";
}

// The flakes draw one picture, loaded once: however a snow ends (its fade
// over, replaced while it falls or fades, the game reset, a later snow that
// fails), the picture's surface is freed once, with its last flake, and the
// surface table and the allocations are back where they were.
TEST_F(EffectTest, SnowFlakesShareOnePictureFreedWithTheLastFlake) {
  Start(R"(
snow:
    call snow 40, 0, 0, file"FLAKE"
    end
stop:
    call effect_stop 100, 4
    end
bad:
    call snow 10, 5, 0, file"NOSUCH"
    end
)");
  // The software surface entry under a sprite's surface, or null for a null sprite.
  auto entryOf = [](KivSprite* s) { return s ? static_cast<KivSoftSurface*>(s->surface)->entry : nullptr; };
  struct Case {
    const char* name;
    std::function<void()> end;
  };
  // Each way of ending finishes with no snow running, so the checks after it and the next case
  // start from the same state.
  const std::vector<Case> cases = {
      {"faded out", [&] {
         RunFrom("stop");
         for (int i = 0; i < 10; ++i) Frame(20);
       }},
      {"replaced while falling", [&] {
         RunFrom("snow");
         Frame(20);
         // The second snow has replaced the first; the reset then ends it too.
         game_reset(ctx);
       }},
      {"replaced while fading", [&] {
         RunFrom("stop");
         Frame(20);
         // A new snow started during the fade, then itself stopped and left to fade out.
         RunFrom("snow");
         RunFrom("stop");
         for (int i = 0; i < 10; ++i) Frame(20);
       }},
      {"the game reset", [&] { game_reset(ctx); }},
      {"a failed snow after it", [&] { RunFrom("bad"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Baselines per case: surfaces in use and live allocations before this snow.
    const int used = g_kiv->soft->surfacesUsed;
    const int live = KivMemoryLive();
    RunFrom("snow");
    ASSERT_EQ(SpritesIn(list), kSnowFlakeCount) << log.All();
    // One more surface in use for all the flakes, each holding a reference to the same entry.
    EXPECT_EQ(g_kiv->soft->surfacesUsed, used + 1) << "one picture for every flake";
    const KivSoftSurfaceEntry* picture = entryOf(ctx->effects.flakes[0].sprite);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->refCount, kSnowFlakeCount);
    for (int i = 0; i < kSnowFlakeCount; ++i) ASSERT_EQ(entryOf(ctx->effects.flakes[i].sprite), picture) << i;
    Frame(20);
    c.end();
    EXPECT_EQ(ctx->effects.active & kEffectSnow, 0u);
    EXPECT_EQ(SpritesIn(list), 0);
    EXPECT_EQ(g_kiv->soft->surfacesUsed, used);
    EXPECT_EQ(picture->refCount, 0) << "the entry is free again";
    EXPECT_EQ(KivMemoryLive(), live);
  }
}

// A petal steps through the sheet's own cells, scaled with the strip: a
// sheet of 16 cells a row shows one cell per petal, not two.
TEST_F(EffectTest, SakuraPetalsShowOneCellOfTheSheetAtATime) {
  // 128 by 16 pixels cut into 8 by 8 cells: 16 cells a row, two rows.
  Image wide{128, 16, std::vector<uint32_t>(128 * 16, 0xFFFFB0C8u)};
  WriteImage(dir + "/WIDE.PGD", wide, 8, 8);  // 16 cells of 8 x 8 a row, two rows
  Start(R"(
    end
go:
    call sakura 3, 0, 0, file"WIDE"
    end
)");
  RunFrom("go");
  for (int i = 0; i < kSakuraPetalCount; ++i) {
    SCOPED_TRACE(i);
    KivSprite* s = ctx->effects.petals[i].sprite;
    ASSERT_NE(s, nullptr);
    // The petal scale cycles with i % 3: 0.5, 0.75, 1.0; for i % 3 == 0 the strip is 64 wide and
    // the cell 8 * (64 / 128) = 4, then 96 and 6, then 128 and 8.
    const double f = 1.0 - (2 - i % 3) * 0.25;
    KivSpriteInfo info{};
    KivSpriteGetInfo(s, &info);
    EXPECT_EQ(info.width, static_cast<int>(128 * f));
    EXPECT_EQ(info.cellWidth, static_cast<int>(8 * (static_cast<int>(128 * f) / 128.0f)));
    KivRect r{};
    KivSpriteGetRect(s, &r);
    // The drawn rectangle is one scaled cell wide, never two.
    EXPECT_EQ(r.right - r.left, info.cellWidth) << "one source cell per petal";
  }
}

TEST_F(EffectTest, EffectBlockRoundTripsAndRefusesDamage) {
  Start(R"(
    call sp_set_ex file"RED", 2, 100, 100
    call run 0, 0, 0
    call snow 40, -7, 0, file"FLAKE"
    call sakura 30, 9, 0, file"PETAL"
    call raster 300, 50, 200, 2
    call shake 3, 0xFFFFFFFF, 12, 1
    end
)");
  // Six frames let the script start every effect; the shake is endless, so it is still running.
  for (int i = 0; i < 6; ++i) Frame();
  ASSERT_EQ(ctx->effects.active & (kEffectSnow | kEffectSakura | kEffectRaster | kEffectShake),
            kEffectSnow | kEffectSakura | kEffectRaster | kEffectShake);
  std::vector<uint8_t> buf(4096), again(4096);
  uint32_t used = 0, used2 = 0;
  ASSERT_TRUE(effect_save(ctx, buf, &used));
  // 68 bytes: a leading word, whose first byte holds the saved effects' bits (again[0] is tested
  // against kEffectSnow below), and 64 more.
  EXPECT_EQ(used, 4u + 4 * 16);

  // Releasing the effects leaves only RED's sprite on layer 2.
  effect_release(ctx);
  EXPECT_EQ(SpritesIn(list), 1);
  uint32_t cursor = 0;
  // Restore reads only the used bytes and must consume them all.
  ASSERT_TRUE(effect_restore(ctx, std::span(buf.data(), used), &cursor));
  EXPECT_EQ(cursor, used);
  EXPECT_EQ(ctx->effects.snow.count, 40);
  EXPECT_EQ(ctx->effects.snow.drift, -7);
  EXPECT_EQ(ctx->effects.sakura.count, 30);
  EXPECT_EQ(ctx->effects.sakura.drift, 9);
  EXPECT_EQ(ctx->effects.raster.amplitudeX, 200);
  EXPECT_EQ(ctx->effects.shake.amplitude, 12);
  ASSERT_TRUE(effect_save(ctx, again, &used2));
  // Saving again after the restore gives the same bytes, so nothing is lost on the round trip.
  ASSERT_EQ(used2, used);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + used), std::vector<uint8_t>(again.begin(), again.begin() + used));

  // An ending effect is not saved.
  value_stack_push(ctx, 4), value_stack_push(ctx, 500);
  command_handler(0x00100000)(ctx);
  used2 = 0;
  ASSERT_TRUE(effect_save(ctx, again, &used2));
  EXPECT_EQ(again[0] & kEffectSnow, 0);

  // Damage: nothing changes.
  const EffectState keep = ctx->effects;
  struct Bad {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // Restoring from an empty block, an unknown bit or a group cut short must fail with the cursor
  // at 0 and the state byte for byte unchanged.
  const Bad bad[] = {{"empty", {}}, {"unknown bit", {2, 0, 0, 0}}, {"short group", {1, 0, 0, 0, 1, 0, 0, 0}}};
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    cursor = 0;
    EXPECT_FALSE(effect_restore(ctx, b.bytes, &cursor));
    EXPECT_EQ(cursor, 0u);
    EXPECT_EQ(std::memcmp(&keep, &ctx->effects, sizeof keep), 0);
  }
}

TEST_F(EffectTest, LayerRastersTakeOneSlotEachAndTheirBlockRoundTrips) {
  std::string script;
  // Ten layers, 0 to 9, each showing the 40 by 40 badge at the top left.
  for (int l = 0; l < 10; ++l) script += "    call sp_set_ex file\"BADGE\", " + std::to_string(l) + ", 0, 0\n";
  script += "    call run 0, 0, 0\n    end\nagain:\n    call fx_raster_start 400, 30, 20, 4\n    end\n"
            "bad:\n    call fx_raster_start 400, 30, 20, 128\n    end\n";
  Start(script);
  Frame();
  // Layers 0 to 7 take every slot, so layer 8's start is refused with fxSlot 0, no raster on its
  // sprite and a log line.
  for (int l = 0; l < 9; ++l) fx_raster_start(ctx, 300, 10 * l, 5, l);
  int used = 0;
  for (const FxSlot& s : ctx->fx.slots) used += s.state != 0;
  EXPECT_EQ(used, kFxSlotCount);
  EXPECT_EQ(Layer(8).fxSlot, 0) << "a ninth has no slot";
  EXPECT_EQ(KivGetFxEffectState(Layer(8).record->sprite, 0x0FFFFFFF), 0);
  EXPECT_TRUE(log.HasAny("raster slots are in use"));
  // Layer 4 already holds a slot, so its new start reuses it (period 400) and the count of used
  // slots stays the same.
  RunFrom("again");  // layer 4 again: its own slot is replaced
  used = 0;
  for (const FxSlot& s : ctx->fx.slots) used += s.state != 0;
  EXPECT_EQ(used, kFxSlotCount);
  // fxSlot counts from 1, with 0 meaning no slot, so the slot is at fxSlot - 1; head names the
  // slot started last.
  EXPECT_EQ(ctx->fx.slots[Layer(4).fxSlot - 1].period, 400u);
  EXPECT_EQ(ctx->fx.head, Layer(4).fxSlot);
  // Layer 128 is out of range and only logged.
  RunFrom("bad");
  EXPECT_TRUE(log.HasAny("no = 128"));

  std::vector<uint8_t> buf(1024), again(1024);
  uint32_t n = 0, n2 = 0;
  ASSERT_TRUE(fx_save(ctx, buf, &n));
  // 24 bytes for each of the 8 slots plus one 4-byte word.
  EXPECT_EQ(n, 8u * 24 + 4);
  // Both the slots and each sprite's raster are dropped, so the restore rebuilds everything from
  // the block.
  fx_free(ctx);
  for (int l = 0; l < 10; ++l) KivReleaseFxEffect(Layer(l).record->sprite, 0x0FFFFFFF);
  uint32_t cursor = 0;
  ASSERT_TRUE(fx_restore(ctx, std::span(buf.data(), n), &cursor));
  EXPECT_EQ(cursor, n);
  ASSERT_TRUE(fx_save(ctx, again, &n2));
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + n), std::vector<uint8_t>(again.begin(), again.begin() + n2));

  // Damaged blocks change nothing.
  const FxState keep = ctx->fx;
  // Turns 32-bit words into their little-endian bytes.
  auto words = [](std::initializer_list<uint32_t> w) {
    std::vector<uint8_t> b;
    for (uint32_t v : w)
      for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return b;
  };
  // Nine entries and the end mark 0xFFFFFFFF: one entry more than there are slots.
  std::vector<uint32_t> nine(9, 2u);
  nine.push_back(0xFFFFFFFFu);
  std::vector<uint8_t> nineBytes;
  for (uint32_t v : nine)
    for (int i = 0; i < 4; ++i) nineBytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  const std::vector<uint8_t> bad[] = {
      words({}), words({1, 3, 0, 1, 2}), words({1, 3, 1, 1, 2, 3, 0xFFFFFFFFu}), words({1, 300, 0, 1, 2, 3, 0xFFFFFFFFu}),
      words({5, 0xFFFFFFFFu}), nineBytes};
  for (const auto& b : bad) {
    cursor = 0;
    EXPECT_FALSE(fx_restore(ctx, b, &cursor));
    EXPECT_EQ(std::memcmp(&keep, &ctx->fx, sizeof keep), 0);
  }
  // Eight ending entries and the mark are a full, good list.
  std::vector<uint32_t> eight(8, 2u);
  eight.push_back(0xFFFFFFFFu);
  std::vector<uint8_t> eightBytes;
  for (uint32_t v : eight)
    for (int i = 0; i < 4; ++i) eightBytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  cursor = 0;
  EXPECT_TRUE(fx_restore(ctx, eightBytes, &cursor));
  EXPECT_EQ(cursor, eightBytes.size());
}

// Waves stopped on layers that stay on screen give their slots back once the
// engine reports them faded: a later start finds a slot, while a wave still
// fading and a running one keep theirs.
TEST_F(EffectTest, StoppedLayerRastersGiveBackTheirSlotsOnceFaded) {
  std::string script;
  // Ten badges, placed 50 pixels apart along x.
  for (int l = 0; l < 10; ++l) script += "    call sp_set_ex file\"BADGE\", " + std::to_string(l) + ", " + std::to_string(50 * l) + ", 0\n";
  script += "    call run 0, 0, 0\n    end\nfade:\n";
  // Layers 0 to 5 stop over 100 ms, layer 6 over 60000 ms, and layer 7 keeps running.
  for (int l = 0; l < 6; ++l) script += "    call fx_raster_stop 100, " + std::to_string(l) + "\n";
  script += "    call fx_raster_stop 60000, 6\n    end\n";
  Start(script);
  Frame();
  // The eight starts fill every slot.
  for (int l = 0; l < 8; ++l) fx_raster_start(ctx, 300, 10, 500, l);
  Frame();
  RunFrom("fade");
  auto inState = [&](uint32_t state) {
    int n = 0;
    for (const FxSlot& s : ctx->fx.slots) n += s.state == state;
    return n;
  };
  // Seven slots are in state 2 (fading, layers 0 to 6) and one in state 1 (running, layer 7).
  EXPECT_EQ(inState(2), 7);
  EXPECT_EQ(inState(1), 1);

  // Still fading: no slot comes free.
  Frame(40);
  fx_raster_start(ctx, 300, 10, 500, 8);
  EXPECT_EQ(Layer(8).fxSlot, 0);
  EXPECT_TRUE(log.HasAny("raster slots are in use"));

  // 200 ms more, 240 in all, so the engine reports layers 0 to 5 faded, while layer 6 is still
  // within its 60000 ms.
  for (int i = 0; i < 10; ++i) Frame(20);
  for (int l = 0; l < 6; ++l) EXPECT_EQ(KivGetFxEffectState(Layer(l).record->sprite, 0x0FFFFFFF), 0) << l;
  fx_raster_start(ctx, 300, 10, 500, 8);
  fx_raster_start(ctx, 300, 10, 500, 9);
  for (int l : {8, 9}) {
    ASSERT_NE(Layer(l).fxSlot, 0) << l;
    EXPECT_EQ(ctx->fx.slots[Layer(l).fxSlot - 1].layer, l);
    EXPECT_EQ(KivGetFxEffectState(Layer(l).record->sprite, 0x0FFFFFFF), 1) << l;
  }
  // The newest start, layer 9, heads the list.
  EXPECT_EQ(ctx->fx.head, Layer(9).fxSlot);
  for (int l = 0; l < 6; ++l) EXPECT_EQ(Layer(l).fxSlot, 0) << "reclaimed: " << l;
  ASSERT_NE(Layer(6).fxSlot, 0);
  EXPECT_EQ(ctx->fx.slots[Layer(6).fxSlot - 1].state, 2u) << "still fading";
  ASSERT_NE(Layer(7).fxSlot, 0);
  EXPECT_EQ(ctx->fx.slots[Layer(7).fxSlot - 1].state, 1u) << "running";
  // Eight slots less the four in use (6, 7, 8, 9) leave four empty.
  EXPECT_EQ(inState(0), 4);
  // The list holds exactly the four slots in use.
  int linked = 0;
  // The walk is capped at kFxSlotCount + 1 steps, so a loop in the links cannot hang the test.
  for (int at = ctx->fx.head; at && linked <= kFxSlotCount; at = ctx->fx.slots[at - 1].next) ++linked;
  EXPECT_EQ(linked, 4);
}

// Each label runs one group of layer attribute commands; the checks read the layer records, the
// registers, the temp area and the log.
TEST_F(EffectTest, AttributeCommandsWriteRecordsFlagsAndResults) {
  Start(R"(
    call sp_set_ex file"RED", 2, 100, 100
    call sp_set_ex file"BLUE", 3, 500, 300
    call run 0, 0, 0
    end
pos:
    call sp_set_pos_ex 2, 40, 50
    call sp_set_pos_move 2, 5, -5
    call sp_get_pos 2, 10, 11
    call sp_get_pos 2, -1, -1
    end
colour:
    call sp_set_color 2, 0x01102030
    call sp_set_alpha 2, 0x80
    call sp_get_color 2 -> r1
    call sp_get_alpha 2 -> r2
    call sp_get_color 9 -> r3
    end
turn:
    call sp_set_rotate 2, 1, 2, 3
    call sp_get_rotate 2, 2 -> r1
    call sp_get_rotate 2, 3 -> r2
    call sp_set_scale 2, 150
    call sp_get_scale 2 -> r3
    call sp_get_cell_width 2 -> r4
    call sp_get_cell_height 9 -> r5
    end
flags:
    call set_filter 2, 3
    call set_filter -1, 1
    call sp_set_rect 3, 0, 0, 50, 25
    call sp_lock 3
    call sp_set_value 7, 99
    call sp_get_value 7 -> r1
    end
clear:
    call set_filter 2, 0
    call sp_unlock 3
    end
links:
    call sp_set_child 2, 3, 10, 20, 1
    call sp_bitblt 2, 0, 0, 50, 50, 3, 0, 0, 2
    call sp_mix_file_to_sprite 2, 10, 10, 40, 40, file"BADGE", 0, 0, 3
    end
unlink:
    call sp_set_child 2, -1, 0, 0, 1
    end
refused:
    call sp_set_pos_ex 128, 1, 1
    call sp_get_pos 2, 5000, 1
    call sp_set_child 2, 3, 0, 0, 8
    call sp_bitblt 2, 0, 0, 5, 5, 3, 0, 0, -1
    call sp_get_rotate 2, 7 -> r1
    call set_priority -100
    call sp_set_alpha 0x05000000, 3
    call sp_set_pos_move 0x00000080, 3, 3
    end
shake:
    call sp_set_shake 3, 2, 0, 0xFFFFFFFF
    end
unshake:
    call sp_set_shake 3, 2, 10, 0
    end
)");
  Frame();
  SpriteRecord* r = Layer(2).record;
  ASSERT_NE(r, nullptr);

  // 40, 50 moved by 5, -5 gives 45, 45; sp_get_pos writes that position plus the record's b
  // offsets into temp words 10 and 11.
  RunFrom("pos");
  EXPECT_EQ(r->t.aX, 45);
  EXPECT_EQ(r->t.aY, 45);
  EXPECT_EQ(ctx->tempArea[10], 45 + r->t.bX);
  EXPECT_EQ(ctx->tempArea[11], 45 + r->t.bY);

  RunFrom("colour");
  // The top byte of 0x01102030 is dropped, and layer 9, which holds no image, answers -1 with a
  // log line.
  EXPECT_EQ(m->Reg(1), 0x102030);
  EXPECT_EQ(m->Reg(2), 0x80);
  EXPECT_EQ(m->Reg(3), -1);
  EXPECT_TRUE(log.Has(kDebugWindowCommand, "not image : sp_get_color 9"));

  // Axis 2 reads back the 3 given for it, and sp_get_cell_width returns RED's 200.
  RunFrom("turn");
  EXPECT_EQ(m->Reg(1), 3);
  EXPECT_EQ(m->Reg(2), -1) << "axis 3 is refused";
  EXPECT_EQ(m->Reg(3), 150);
  EXPECT_EQ(m->Reg(4), 200);
  EXPECT_EQ(m->Reg(5), -1);
  // The sprite shows scale 1.5 and rotation 3 only after a frame has passed.
  Frame();
  KivSpriteInfo info{};
  KivSpriteGetInfo(r->sprite, &info);
  EXPECT_FLOAT_EQ(info.scale, 1.5f);
  EXPECT_EQ(info.rotationZ, 3);

  RunFrom("flags");
  // After set_filter 2, 3 and set_filter -1, 1, layer 2 holds filter bits 3 and 1.
  EXPECT_EQ(Layer(2).flags & kLayerFilterBits, (1u << 3) | (1u << 1));
  EXPECT_EQ(Layer(3).flags & (kLayerFlagRect | kLayerFlagLocked | 2u), kLayerFlagRect | kLayerFlagLocked | 2u);
  EXPECT_EQ(m->Reg(1), 99) << "the user word is kept on an empty layer";
  RunFrom("clear");
  EXPECT_EQ(Layer(2).flags, 0u) << "filter 0 clears the whole word";
  EXPECT_EQ(Layer(3).flags & kLayerFlagLocked, 0u);

  // The last argument names the link slot: the child goes in slot 1, the layer copy in 2, the
  // mixed file in 3.
  RunFrom("links");
  EXPECT_EQ(Layer(2).links[1].control, kLinkChild);
  EXPECT_EQ(Layer(2).links[1].operand, 3u);
  EXPECT_EQ(Layer(2).links[2].control, kLinkCopyLayer);
  EXPECT_EQ(Layer(2).links[3].control, kLinkMixFile);
  EXPECT_NE(Layer(2).flags & kLayerFlagLinks, 0u);
  Frame();
  // After a frame the child stands 10 pixels right of its parent, as its link asks.
  EXPECT_EQ(Layer(3).record->t.aX, r->t.aX + 10) << "the child follows its parent\n" << log.All();
  RunFrom("unlink");
  EXPECT_EQ(Layer(2).links[1].control, 0u);
  // Clearing slot 1 keeps the links flag, because slots 2 and 3 still link.
  EXPECT_NE(Layer(2).flags & kLayerFlagLinks, 0u) << "other slots still link";

  // Snapshots taken before the refused calls, which must leave layer 2, temp word 1 and the
  // priority base as they were.
  const LayerRecord keep2 = Layer(2);
  const int32_t temp5000 = ctx->tempArea[1], base = ctx->priorityBase;
  RunFrom("refused");
  for (const char* line : {"no = 128", "sp_get_pos x cell out of range", "link slot out of range",
                           "sp_get_rotate axis out of range", "fail original image no : 0x05000000",
                           "fail original image no : 0x00000080"})
    EXPECT_TRUE(log.HasAny(line)) << line;
  EXPECT_EQ(std::memcmp(&keep2, &Layer(2), sizeof keep2), 0);
  EXPECT_EQ(ctx->tempArea[1], temp5000);
  EXPECT_EQ(m->Reg(1), -1);
  EXPECT_EQ(ctx->priorityBase, base) << "a step past the front is refused";
  EXPECT_TRUE(log.Has(0, "set_priorityで一番手前に設定されています")) << "in the error window";

  // Amplitude 0 is raised to 1; the later call with duration 0 clears both the flag and the
  // duration.
  RunFrom("shake");
  EXPECT_NE(Layer(3).flags & kLayerFlagShake, 0u);
  EXPECT_EQ(Layer(3).shakeAmplitude, 1) << "amplitude 0 becomes 1";
  RunFrom("unshake");
  EXPECT_EQ(Layer(3).flags & kLayerFlagShake, 0u);
  EXPECT_EQ(Layer(3).shakeDuration, 0u);
}

// Golden frames on a seeded random and the virtual clock: snow and petals
// after a second, a flash half-way, a shake, a screen raster at a fixed
// phase and half-way through its stop, and a raster on one layer.
TEST_F(EffectTest, EffectsMatchTheGoldenFrames) {
  Start(R"(
    call sp_set_ex file"SKY", 0, 0, 0
    call sp_set_ex file"CARD", 5, 490, 260
    call run 0, 0, 0
    end
snow:
    call snow 255, -40, 0, file"FLAKE"
    call sakura 127, 60, 0, file"PETAL"
    end
flash:
    call flush 400, 255, 255, 255
    end
shake:
    call shake 2, 1000, 15, 2
    end
raster:
    call raster 1000, 0, 800, 10
    end
rstop:
    call effect_stop 400, 16
    end
layer:
    call fx_raster_start 500, 0, 1500, 5
    end
)");
  // The first frame shows SKY and CARD.
  Frame();
  RunFrom("snow");
  // 60 frames of 16 ms, about a second of snow and petals.
  for (int i = 0; i < 60; ++i) Frame(16);
  ExpectGolden("effect_snow_sakura.png");
  // The reset clears every layer, so the script's opening lines are run again from pc 0 to bring
  // back SKY and CARD, then pc goes past the end.
  game_reset(ctx);
  ctx->script.pc = 0;
  Frame();
  ctx->script.pc = ctx->script.codeSize;
  RunFrom("flash");
  // 200 ms into a 400 ms flush.
  Frame(200);
  ExpectGolden("effect_flash_halfway.png");
  // 600 ms more is past the flush, so nothing is active.
  for (int i = 0; i < 3; ++i) Frame(200);
  EXPECT_EQ(ctx->effects.active, 0u);
  RunFrom("shake");
  Frame(100);
  ExpectGolden("effect_shake.png");
  // A further second outlasts the 1000 ms shake before the raster starts.
  for (int i = 0; i < 10; ++i) Frame(100);
  RunFrom("raster");
  Frame(250);
  ExpectGolden("effect_raster_screen.png");
  // 200 ms into a 400 ms stop; 500 ms later the raster is gone.
  RunFrom("rstop");
  Frame(200);
  ExpectGolden("effect_raster_screen_stopping.png");
  for (int i = 0; i < 5; ++i) Frame(100);
  EXPECT_EQ(ctx->effects.active, 0u);
  RunFrom("layer");
  Frame(125);
  ExpectGolden("effect_raster_layer.png");
}

// A composed layer: a copy from another layer, a mixed-in image file, a
// child name tag and a sepia filter, drawn the same after the layer block
// was saved and read back.
TEST_F(EffectTest, AComposedLayerComesBackFromItsSaveTheSame) {
  Start(R"(
.file "UNUSED"
    call sp_set_ex file"SKY", 0, 0, 0
    call sp_set_ex file"CARD", 5, 490, 260
    call sp_set_ex file"BLUE", 6, 0, 0
    call sp_set_ex file"RED", 7, 0, 0
    call run 0, 0, 0
    end
compose:
    call sp_bitblt 5, 20, 20, 100, 50, 6, 0, 0, 0
    call sp_mix_file_to_sprite 5, 150, 100, 40, 40, file"BADGE", 0, 0, 1
    call set_filter 5, 1
    call sp_set_child 5, 7, 50, -120, 2
    call sp_set_rotate 5, 0, 0, 10
    call sp_set_alpha 5, 200
    end
)");
  Frame();
  Frame();
  RunFrom("compose");
  Frame();
  {
    SCOPED_TRACE("composed");
    ExpectGolden("effect_composed_layer.png");
  }
  // The composed frame is kept to compare with the restored one.
  const std::vector<uint32_t> before(g_kiv->soft->backBuffer, g_kiv->soft->backBuffer + 1280 * 720);
  std::vector<uint8_t> buf(1 << 20);
  uint32_t used = 0;
  ASSERT_TRUE(layer_save(ctx, buf, &used));
  // Every layer is released, so the restore has to rebuild the copy, the mix, the filter, the
  // child and the transform from the block.
  for (int l = 0; l < kLayerCount; ++l) layer_release(ctx, l);
  Frame();
  EXPECT_EQ(SpritesIn(list), 0);
  uint32_t cursor = 0;
  ASSERT_TRUE(layer_restore(ctx, std::span(buf.data(), used), &cursor)) << log.All();
  Frame();
  Frame();
  if (std::getenv("KIV_DEBUG_CAPTURE")) plat::CapturePng("/tmp/after_restore.png", g_kiv->soft->backBuffer, 1280, 720, 1280);
  int differ = 0;
  // Only red, green and blue are compared; the alpha byte is ignored.
  for (size_t i = 0; i < before.size(); ++i) differ += (before[i] & 0xFFFFFFu) != (g_kiv->soft->backBuffer[i] & 0xFFFFFFu);
  EXPECT_EQ(differ, 0) << "the restored frame differs from the composed one";
}

// The demo's effect scenes run whole on the demo data: every effect starts
// and ends, and nothing is left behind.
TEST_F(EffectTest, TheDemoEffectScenesRunOnTheDemoData) {
  // The demo data is copied into the temporary folder, which is the engine's system path.
  ASSERT_EQ(std::system(("cp -r '" DEMO_DATA_DIR "'/. '" + dir + "/'").c_str()), 0);
  Start(demo_script_source(KIV_SOURCE_DIR));
  // The run starts at the effect_scenes label instead of the script's opening.
  ctx->script.pc = m->Pc("effect_scenes");
  uint32_t seen = 0;
  bool tagged = false, sepia = false;
  // Up to 3000 frames of 16 ms while the point stack is valid, gathering every effect bit seen;
  // 0x100 stands for a layer raster, seen as a non-zero fx head.
  for (int i = 0; i < 3000 && ctx->script.pointDepth >= 0; ++i) {
    Frame(16);
    seen |= ctx->effects.active;
    // The tag counts as following when layer 20 stands 60 pixels right of layer 10 while layer 10
    // has links.
    tagged |= (Layer(10).flags & kLayerFlagLinks) && Layer(20).record && Layer(20).record->t.aX == Layer(10).record->t.aX + 60;
    sepia |= (Layer(0).flags & 2u) != 0;
    if (ctx->fx.head) seen |= 0x100;
    // The run ends once the log shows the clear and nothing is active, but only after frame 100,
    // so the opening clear is not taken for the end.
    if (log.HasAny("sp_cls  -1") && ctx->effects.active == 0 && i > 100) break;
  }
  EXPECT_EQ(seen, kEffectShake | kEffectFlash | kEffectSnow | kEffectSakura | kEffectRaster | 0x100u) << log.All();
  EXPECT_TRUE(tagged) << "the name tag follows Aoi";
  EXPECT_TRUE(sepia);
  EXPECT_EQ(ctx->effects.active, 0u);
  EXPECT_EQ(ctx->script.pointDepth, 0);
  EXPECT_FALSE(log.HasAny("error")) << log.All();
  EXPECT_FALSE(log.HasAny("読み込みに失敗")) << log.All();
}

}  // namespace
