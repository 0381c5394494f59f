// Motions from assembled programs on the virtual clock: auto start and
// motion_start, timed changes at their ends, loops, children, the revert or
// keep of a freed motion, line moves, the op cap and bad files. And the four
// curves at their fixed points.
#include <cmath>
#include <functional>

#include "motion/curves.h"
#include "motion/motions.h"
#include "data/script_tables.h"
#include <thread>
#include "motion_fixture.h"
#include "core/system_state.h"
#include "platform/window/png_capture.h"
#include "render/soft_screen.h"
#include "support/golden_frame.h"

using motiontest::MotionTest;

namespace {

// Each curve maps elapsed ms and total ms to a fraction of the way done. The rows pin the start,
// the midpoint and the end. The loop adds clamping past the end, the one-ms case, and a zero total
// that counts as finished.
TEST(Curves, FixedPoints) {
  const struct {
    const char* name;
    float (*f)(uint32_t, uint32_t);
    float at0, half, at1;
  } curves[] = {
      {"ratio", curve_ratio, 0.0f, 0.5f, 1.0f},
      {"table", curve_table, 0.0f, 0.707107f, 1.0f},
      {"log80", curve_log80, 0.0f, 0.759f, 1.0f},
      {"log55", curve_log55, 0.0f, 0.166f, 1.0f},
  };
  for (const auto& c : curves) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(c.f(0, 1000), c.at0, 1e-6);
    EXPECT_NEAR(c.f(500, 1000), c.half, 1e-3);
    EXPECT_NEAR(c.f(1000, 1000), c.at1, 1e-6);
    // Elapsed past the total clamps to 1 rather than overshooting, so a late frame settles a
    // change exactly at its end.
    EXPECT_NEAR(c.f(5000, 1000), 1.0f, 1e-6) << "past the end";
    EXPECT_NEAR(c.f(0, 1), c.at0, 1e-6) << "T = 1";
    EXPECT_NEAR(c.f(1, 1), 1.0f, 1e-6) << "T = 1";
    // A zero total gives 1 even at elapsed 3, so a zero-length change is complete on its first
    // evaluation.
    EXPECT_NEAR(c.f(3, 0), 1.0f, 1e-6) << "T = 0 counts as done";
  }
  // Same point as the table row above, but at a tolerance of 1e-6 instead of the loop's 1e-3.
  EXPECT_NEAR(curve_table(500, 1000), 0.707107f, 1e-6);
  // 0x3 and 0x5 share bit 0 yet pick different curves, so the selection depends on the whole
  // pattern and not on a single bit.
  EXPECT_EQ(curve_by_bits(0x2 | 0x1, 500, 1000), curve_log80(500, 1000));
  EXPECT_EQ(curve_by_bits(0x5, 500, 1000), curve_log55(500, 1000));
  EXPECT_EQ(curve_by_bits(0x4, 500, 1000), curve_table(500, 1000));
  // Number 7 yields exactly 0.5 at the midpoint, the same value ratio gives.
  EXPECT_EQ(curve_by_number(7, 500, 1000), 0.5f);
}

// Fixture that runs a one-nop script so a context exists. It takes frame 0 as the time later loads
// start from and records the allocation count before any motion exists.
class MotionProgramTest : public MotionTest {
 protected:
  void SetUp() override {
    MotionTest::SetUp();
    Start(".file \"UNUSED\"\n    nop\n");
    Frame(0);  // the frame time the loads start from
    // Baseline for the leak checks: after every motion is freed, KivMemoryLive must return to this
    // value.
    live0 = KivMemoryLive();
  }
  // A record without a sprite: motions only write its terms.
  SpriteRecord* Record(int layer = 3) { return sprite_record_init(ctx, kSpriteKindLayer, layer); }
  // Assembly failure is reported but the (empty) bytes are still loaded, so the return value is 0
  // in that case. Tests assert 1 for a successful load.
  int Load(SpriteRecord* r, const std::string& source) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(kani::Assemble(source, "test.ani", &bytes, &error)) << error;
    return motion_load_image(ctx, r, bytes, "test");
  }
  // Indexes by the record's motionSlot, so it is only meaningful while that slot is nonzero.
  MotionRecord& M(const SpriteRecord* r) { return ctx->motions.records[r->motionSlot]; }
  int live0 = 0;
};

// Motion a is marked auto and runs during the load. Motion b sits in the waiting state until
// motion_start is called.
TEST_F(MotionProgramTest, AutoStartRunsAtLoadOthersWaitForStart) {
  SpriteRecord* a = Record(3);
  SpriteRecord* b = Record(4);
  ASSERT_EQ(Load(a, ".entry go\ngo: auto\n move 100, 0, 0\n wait 100000\n"), 1);
  ASSERT_EQ(Load(b, ".entry go\ngo: move 100, 0, 0\n wait 100000\n"), 1);
  EXPECT_EQ(a->t.f.x, 100) << "op 0 over 0 ms: the whole offset on the first update";
  EXPECT_EQ(M(a).state, kMotionAutoStarted);
  EXPECT_EQ(M(b).state, kMotionWaitingStart);
  Frame(50);
  EXPECT_EQ(b->t.f.x, 0);
  // motion_start runs b's first ops inside the call, so the zero-length move lands before any
  // further frame.
  motion_start(ctx, b->motionSlot);
  EXPECT_EQ(b->t.f.x, 100);
  EXPECT_EQ(M(b).state, kMotionStarted);
}

// While a timed move runs, its partial offset sits in frame.dX and f.x stays 0. Only at the end is
// the whole offset folded into f.x.
TEST_F(MotionProgramTest, A99MsMoveSettlesExactlyAndNeverCountsAFrameTwice) {
  SpriteRecord* r = Record();
  // The three wait 1 ops end inside one 10 ms frame; the running move must still be counted once
  // per frame.
  ASSERT_EQ(Load(r, "auto\n move 100, 0, 99\n scale 50, 99\n wait 1\n wait 1\n wait 1\n wait 100000\n"), 1);
  EXPECT_EQ(r->t.frame.dX, 0);
  int lastX = 0;
  for (int t = 10; t < 100; t += 10) {
    Frame(10);
    // Linear from the first ms on; several stops a frame add it once.
    EXPECT_NEAR(r->t.frame.dX, t, 1) << t;
    EXPECT_NEAR(r->t.frame.cScale, 0.5f * t / 100.0f, 1e-5) << t;
    EXPECT_GE(r->t.frame.dX, lastX);
    lastX = r->t.frame.dX;
    EXPECT_EQ(r->t.f.x, 0);
  }
  // Frame 10 reaches 100 ms, past the 99 ms length. The offset moves to f.x, scale 50 becomes 0.5,
  // and the frame delta and the move's active flag are cleared.
  Frame(10);  // 100 ms
  EXPECT_EQ(r->t.f.x, 100);
  EXPECT_FLOAT_EQ(r->t.f.scale, 0.5f);
  EXPECT_EQ(r->t.frame.dX, 0);
  EXPECT_FALSE(M(r).move.active);
}

// notYet is the time at which the hold must still block the shift. done is the time by which the
// shift has run.
TEST_F(MotionProgramTest, WaitsAndPausesHoldTheProgram) {
  const struct {
    const char* hold;
    int notYet, done;  // ms after load: still held, and gone on
  } cases[] = {
      {"wait 30", 30, 40}, {"pause 30", 30, 40}, {"wait_random 5, 5", 5, 10}, {"wait_random 10, 20", 10, 40},
      {"pause 0", 0, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hold);
    SpriteRecord* r = Record();
    ASSERT_EQ(Load(r, std::string("auto\n ") + c.hold + "\n shift 1, 0\n wait 100000\n"), 1);
    EXPECT_EQ(r->t.f.x, 0);
    // pause 0 has notYet 0, so no frame is taken here. Even a zero pause keeps the shift from
    // running during the load itself.
    if (c.notYet) Frame(static_cast<uint32_t>(c.notYet));
    EXPECT_EQ(r->t.f.x, 0);
    Frame(static_cast<uint32_t>(c.done - c.notYet));
    EXPECT_EQ(r->t.f.x, 1);
    // Releasing the record ends its motion, so each case starts from a fresh record.
    sprite_record_release(ctx, r);
  }
}

// One loop pass runs at load and one per 50 ms frame, because wait 49 ends inside each frame. Ten
// frames give 11 passes: x = 110, rotation 11×30 = 330, alpha 255 − 11×20 = 35.
TEST_F(MotionProgramTest, ALoopWithAWaitRunsUntilFreedAndRevertsUnlessKept) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    SpriteRecord* r = Record();
    const std::string source = std::string(".entry go\ngo: auto\n") + (keep ? " keep\n" : "") +
                               "top: shift 10, 0\n rotate 0, 0, 30, 0\n alpha -20, 0\n wait 49\n jump top\n";
    ASSERT_EQ(Load(r, source), 1);
    for (int i = 0; i < 10; ++i) Frame(50);
    EXPECT_EQ(r->t.f.x, 110);
    EXPECT_GT(r->motionSlot, 0);
    // With keep, freeing moves the accumulated values into the base terms. Without it, they
    // revert. In both cases f.x goes back to 0.
    motion_free(ctx, r->motionSlot);
    EXPECT_EQ(r->motionSlot, 0);
    EXPECT_EQ(r->t.f.x, 0);
    EXPECT_EQ(r->t.bX, keep ? 110 : 0);
    EXPECT_EQ(r->t.bRot[2], keep ? 330 : 0);
    EXPECT_EQ(r->t.colour >> 24, keep ? 35u : 255u);
    // The freed motion returns every allocation it made.
    EXPECT_EQ(KivMemoryLive(), live0);
    sprite_record_release(ctx, r);
  }
}

TEST_F(MotionProgramTest, ChildrenRunBesideTheirParentAndEndWithIt) {
  SpriteRecord* r = Record();
  ASSERT_EQ(Load(r, R"(
.entry go
go: auto
    child 0, sway
    child 0, sway      ; a busy slot: the old child goes first
    child 9, sway      ; no such slot: ignored
    child 1, drift
    move_log55 0, -40, 400
    wait 1000000
sway: move 0, 5, 0
    wait 99
    move 0, -5, 0
    wait 99
    jump sway
drift: move 30, 0, 200
    wait 200
    end
)"),
            1);
  // The parent plus two children. The second child 0 replaced the first, and slot 9 was refused
  // with a log line, so three motions are live.
  EXPECT_EQ(motion_live_count(ctx), 3);
  EXPECT_TRUE(log.Has(kDebugWindowError, "motion child slot"));
  // At 250 ms, drift's 200 ms move and 200 ms wait are over and its end frees it. Its settled move
  // leaves x at 30.
  for (int i = 0; i < 5; ++i) Frame(50);
  EXPECT_EQ(motion_live_count(ctx), 2) << "the drift child ended and was freed";
  EXPECT_EQ(r->t.f.x, 30);
  // At 300 ms the parent's 400 ms log55 move is under way upward, so the frame delta is negative.
  Frame(50);  // in the middle of the parent's move
  EXPECT_LT(r->t.frame.dY, 0);
  // Freeing the parent frees its remaining child too.
  motion_free(ctx, r->motionSlot);
  EXPECT_EQ(motion_live_count(ctx), 0);
  EXPECT_EQ(KivMemoryLive(), live0);
}

// A child that ends with a move still running drops it: the sprite does not
// jump to the move's end. Freeing the parent settles a running child's move.
TEST_F(MotionProgramTest, AChildEndingByItselfDropsItsRunningChanges) {
  SpriteRecord* r = Record();
  ASSERT_EQ(Load(r, R"(
.entry go
go: auto
    child 0, quick
    child 1, slow
    wait 1000000
quick: move 30, 0, 1000
    end
slow: move 0, 40, 1000
    wait 1000000
)"),
            1);
  // At 200 ms, quick has ended and been freed; slow is still within its 1000 ms move.
  for (int i = 0; i < 4; ++i) Frame(50);
  EXPECT_EQ(motion_live_count(ctx), 2) << "the quick child ended and was freed";
  EXPECT_EQ(r->t.f.x, 0) << "its move was dropped, not settled";
  EXPECT_EQ(r->t.frame.dX, 0);
  // f.y stays 0 because slow's move has not reached its end.
  EXPECT_EQ(r->t.f.y, 0);
  motion_free(ctx, r->motionSlot);
  EXPECT_EQ(motion_live_count(ctx), 0);
  EXPECT_EQ(KivMemoryLive(), live0);
}

// At 500 ms the 1000 ms moves are half done. Freeing a kept motion applies each move's full amount
// to the base terms.
TEST_F(MotionProgramTest, FreeingMidMoveSettlesTheWholeMoveFirst) {
  SpriteRecord* r = Record();
  ASSERT_EQ(Load(r, "auto\n keep\n move_sine 100, 50, 1000\n alpha -300, 1000\n wait 100000\n"), 1);
  Frame(500);
  EXPECT_GT(r->t.frame.dX, 0);
  motion_free(ctx, r->motionSlot);
  EXPECT_EQ(r->t.bX, 100);
  EXPECT_EQ(r->t.bY, 50);
  // 255 − 300 would be negative; the alpha stops at 0.
  EXPECT_EQ(r->t.colour >> 24, 0u) << "alpha clamped at 0";
  EXPECT_EQ(r->t.frame.dX, 0);
}

// frames is the line's length rounded up: 5 for (3,4), 8 for (−7,2). It bounds how many 10 ms
// frames the line may take.
TEST_F(MotionProgramTest, LineMovesEndAtExactlyTheirOffset) {
  const struct {
    int dx, dy, frames;
  } cases[] = {{3, 4, 5}, {0, 0, 0}, {-7, 2, 8}, {1000, 1, 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.dx) + "," + std::to_string(c.dy));
    SpriteRecord* r = Record();
    ASSERT_EQ(Load(r, "auto\n line " + std::to_string(c.dx) + ", " + std::to_string(c.dy) +
                          ", 10\n shift 0, 1000\n wait 100000\n"),
              1);
    int f = 0;
    // The cap of 2000 frames keeps a line that never ends from hanging the test.
    while (M(r).line.active && f < 2000) {
      Frame(10);
      ++f;
    }
    EXPECT_LE(f, c.frames + 1);
    // One more frame lets the program pass the line and run the shift of 1000 in y.
    Frame(10);
    EXPECT_EQ(r->t.f.x, c.dx);
    EXPECT_EQ(r->t.f.y, c.dy + 1000) << "the program went on after the line move";
    sprite_record_release(ctx, r);
  }
}

// Each program loops with no wait. The op cap ends it within two frames and frees its record.
TEST_F(MotionProgramTest, ProgramsThatNeverWaitAreEndedByTheOpCap) {
  for (const char* source : {"auto\ntop: nop\n jump top\n", "auto\ntop: cell 0, 0\n jump top\n",
                             "auto\ntop: keep\n jump top\n"}) {
    SCOPED_TRACE(source);
    SpriteRecord* r = Record();
    Load(r, source);
    Frame(10);
    Frame(10);
    EXPECT_EQ(r->motionSlot, 0) << "ended and freed";
    EXPECT_EQ(motion_live_count(ctx), 0);
  }
  EXPECT_TRUE(log.Has(kDebugWindowError, "ops without waiting"));
}

// Hand-built images. loaded is motion_load_image's result; runs says whether the motion survives
// its first frame.
TEST_F(MotionProgramTest, BadProgramsEndAndBadFilesAreRefused) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int loaded;
    bool runs;  // still alive after a frame
  };
  // Builds the image tail: label words in reverse order, then a zero word and the entry offset.
  // Each word is four bytes, low byte first.
  auto withTail = [](std::vector<uint8_t> code, uint32_t entry, std::vector<uint32_t> labels = {}) {
    for (size_t n = labels.size(); n-- > 0;)
      for (int i = 0; i < 4; ++i) code.push_back(static_cast<uint8_t>(labels[n] >> (8 * i)));
    for (uint32_t w : {0u, entry})
      for (int i = 0; i < 4; ++i) code.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return code;
  };
  // Seven bytes cannot hold the two final words, and an entry of 500 lies past a one-byte code.
  // Both are refused at load. The others load but end on their first frame, except the last.
  const Case cases[] = {
      {"seven bytes", {0xFC, 0, 0, 0, 0, 0, 0}, 0, false},
      {"entry outside", withTail({0xFC}, 500), 0, false},
      {"jump to a missing label", withTail({0xFC, 10, 3, 0, 0, 0}, 0), 1, false},
      {"label offset outside", withTail({0xFC, 10, 0, 0, 0, 0}, 0, {9999}), 1, false},
      {"op cut off by the end", withTail({0xFC, 1}, 0), 1, false},  // op 1's operand runs into the tail
      {"op 5 ends", withTail({0xFC, 5}, 0), 1, false},
      {"op 8 with high = low waits", withTail({0xFC, 8, 5, 0, 0, 0, 5, 0, 0, 0, 1, 0x10, 0x27, 0, 0}, 0), 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpriteRecord* r = Record();
    EXPECT_EQ(motion_load_image(ctx, r, c.bytes, "bad"), c.loaded);
    Frame(10);
    EXPECT_EQ(r->motionSlot != 0, c.runs);
    sprite_record_release(ctx, r);
  }
  // Every case's motion is gone and its memory returned.
  EXPECT_EQ(motion_live_count(ctx), 0);
  EXPECT_EQ(KivMemoryLive(), live0);
}

// The lowercase name float finds FLOAT.ani. The offset of −10 from its zero-length move shows the
// loaded program ran.
TEST_F(MotionProgramTest, FilesLoadByNameAndAllRecordsBusyFailsTheLoad) {
  WriteMotion("FLOAT.ani", ".entry go\ngo: auto\n move 0, -10, 0\n wait 100000\n");
  SpriteRecord* r = Record();
  EXPECT_EQ(motion_load(ctx, r, "float"), 1);
  EXPECT_EQ(r->t.f.y, -10);
  EXPECT_EQ(motion_load(ctx, r, "nosuch"), 0);
  EXPECT_TRUE(log.Has(kDebugWindowError, "[nosuch] の読み込みに失敗"));
  sprite_record_release(ctx, r);
  EXPECT_EQ(motion_live_count(ctx), 0);

  // Fills every motion record, one per layer record, so the next load has no record to take.
  for (int i = 0; i < kMotionCount; ++i)
    ASSERT_EQ(motion_load(ctx, sprite_record_init(ctx, kSpriteKindLayer, i), "float"), 1) << i;
  SpriteRecord* extra = sprite_record_init(ctx, kSpriteKindGame, 0);
  EXPECT_EQ(motion_load(ctx, extra, "float"), 0);
  EXPECT_EQ(extra->motionSlot, 0);
  EXPECT_TRUE(log.Has(kDebugWindowError, "no free motion record"));
  // motion_reset frees every motion and empties the live list.
  motion_reset(ctx);
  EXPECT_EQ(motion_live_count(ctx), 0);
  EXPECT_EQ(ctx->motions.live, nullptr);
  EXPECT_EQ(KivMemoryLive(), live0);
}

// Out-of-range and unused numbers given to start, show and free leave a's motion as it was.
TEST_F(MotionProgramTest, NumbersFromOutsideAreChecked) {
  SpriteRecord* a = Record(3);
  SpriteRecord* b = Record(4);
  ASSERT_EQ(Load(a, "move 10, 0, 0\n wait 100000\n"), 1);
  const int n = a->motionSlot;
  for (int bad : {-1, 129, 100000, 77}) {
    motion_start(ctx, bad);
    motion_show(ctx, bad);
    motion_free(ctx, bad);
  }
  EXPECT_EQ(M(a).state, kMotionWaitingStart);
  // A record that wrongly holds another's number cannot free it.
  b->motionSlot = n;
  // While a still names n, motion_get returns the record even though b also claims n.
  EXPECT_EQ(motion_get(ctx, n), &ctx->motions.records[n]);
  a->motionSlot = 0;
  // Once a no longer names n, the lookup fails. This is why the free below leaves the record in
  // use.
  EXPECT_EQ(motion_get(ctx, n), nullptr);
  motion_free(ctx, n);
  EXPECT_TRUE(ctx->motions.records[n].inUse);
  a->motionSlot = n;
  b->motionSlot = 0;
  // With the owner restored, motion_show runs the waiting program, and its zero-length move sets x
  // to 10.
  motion_show(ctx, n);
  EXPECT_EQ(a->t.f.x, 10);
  motion_free(ctx, n);
  EXPECT_FALSE(ctx->motions.records[n].inUse);
}

}  // namespace

// ---------------------------------------------------------------- golden frames

namespace {

// Writes a sky and two figure pictures; ExpectGolden compares the software back buffer with a
// stored PNG.
class MotionGoldenTest : public MotionTest {
 protected:
  void SetUp() override {
    MotionTest::SetUp();
    WriteImage("SKY.PGD", motiontest::Sky());
    WriteImage("BEN.PGD", motiontest::Figure(0x3060C0));
    WriteImage("AOI.PGD", motiontest::Figure(0xE07090));
  }
  void ExpectGolden(const char* name) {
    expect_golden_frame(name, g_kiv->soft->backBuffer);
  }
};

// Ben comes in from the right in three hops (the demo's action): part way
// through the first hop, between hops, and at his place.
TEST_F(MotionGoldenTest, TheHopAtThreeTimes) {
  Start(R"(
.file "UNUSED"
    call sp_set_ex file"SKY", 0, 0, 0
    call sp_set_ex file"BEN", 11, 1060, 300
    call run 0, 0, 0
    call action_move_curve1 0, 11, -440, 0, 900
    call action_move_curve3 1, 11, 0, -90, 150
    call action_move_curve2 1, 11, 0, 90, 150
    call action_move_curve3 1, 11, 0, -70, 150
    call action_move_curve2 1, 11, 0, 70, 150
    call action_move_curve3 1, 11, 0, -50, 150
    call action_move_curve2 1, 11, 0, 50, 150
    call action_rotate_curve 2, 11, 3, 0, 0, -10, 450
    call action_rotate_curve 2, 11, 2, 0, 0, 10, 450
    call action_sync_run 0, 1000
)");
  // Timing: Frame(16) starts the action, then 16 ms steps reach 128 ms, 448 ms and finally 1008
  // ms, past the 1000 ms sync.
  Frame(0);  // the pictures
  Frame(16);  // the action starts
  for (int t = 0; t < 128; t += 16) Frame(16);
  ExpectGolden("motion_hop_1.png");
  for (int t = 128; t < 448; t += 16) Frame(16);
  ExpectGolden("motion_hop_2.png");
  for (int t = 448; t < 1008; t += 16) Frame(16);
  EXPECT_EQ(action_sync_running(ctx), 0);
  // 1060 − 440 = 620: the curve1 move has fully settled.
  EXPECT_EQ(Rec(11).t.aX, 620);
  ExpectGolden("motion_hop_3.png");
}

// A kept motion's end: Aoi moved, turned, grown and faded by a motion that
// made its result permanent, after the motion is gone.
TEST_F(MotionGoldenTest, AKeptMotionsEnd) {
  // The moves last 300 ms and the wait 320 ms. Thirty 16 ms frames (480 ms) pass the end, so keep
  // has applied the results.
  WriteMotion("AOI_TURN.ani", R"(
.entry go
go: auto
    keep
    move_log55 -300, -60, 300
    rotate 0, 0, 20, 300
    scale 40, 300
    alpha -90, 300
    wait 320
    end
)");
  Start(R"(
.graphic "AOI_TURN" file="AOI" motion="AOI_TURN"
.file "UNUSED"
    call sp_set_ex file"SKY", 0, 0, 0
    call sp_set_ex file"AOI_TURN", 10, 700, 300
    call run 0, 0, 0
)");
  Frame(0);
  ASSERT_NE(Rec(10).motionSlot, 0) << log.All();
  for (int i = 0; i < 30; ++i) Frame(16);
  EXPECT_EQ(Rec(10).motionSlot, 0) << "ended and freed";
  EXPECT_EQ(Rec(10).t.bX, -300);
  EXPECT_EQ(Rec(10).t.bRot[2], 20);
  EXPECT_NEAR(Rec(10).t.bScale, 0.4f, 1e-5);
  // Alpha 255 − 90 = 165; scale 40 becomes 0.4.
  EXPECT_EQ(Rec(10).t.colour >> 24, 165u);
  ExpectGolden("motion_kept_end.png");
}

}  // namespace

// ---------------------------------------------------------------- numbers, threads, records, saves

namespace {

// Cases cover each kind's first and last valid index and the first value past them. Kind 0 maps to
// 16..143 and kind 1 to 0..15; kind 3 and above give −1.
TEST(ImageNumbers, EachKindKeepsToItsOwnRecords) {
  const struct {
    uint32_t number;
    int32_t record;
  } cases[] = {
      {0x00000000u, 16},  {0x0000007Fu, 143}, {0x00000080u, -1},  {0x01000000u, 0},  {0x0100000Fu, 15},
      {0x01000010u, -1},  {0x02000000u, 144}, {0x0270007Fu, 1167}, {0x02800000u, -1}, {0x02000080u, -1},
      {0x03000000u, -1},  {0xFFFFFFFFu, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(image_no_to_index(c.number), c.record) << std::hex << c.number;
}

// A load from a second thread returns 0, takes no slot and logs. The same call on the test thread
// succeeds.
TEST_F(MotionProgramTest, LoadsFromAnotherThreadAreRefused) {
  SpriteRecord* r = Record();
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(kani::Assemble("auto\n move 5, 0, 0\n wait 1000\n", "t", &bytes, &error));
  int got = -1;
  std::thread([&] { got = motion_load_image(ctx, r, bytes, "t"); }).join();
  EXPECT_EQ(got, 0);
  EXPECT_EQ(r->motionSlot, 0);
  EXPECT_TRUE(log.Has(kDebugWindowError, "motions belong to the game thread"));
  EXPECT_EQ(motion_load_image(ctx, r, bytes, "t"), 1);
}

TEST_F(MotionProgramTest, ARecordMadeAgainLetsItsMotionGo) {
  SpriteRecord* r = Record();
  ASSERT_EQ(Load(r, "auto\n keep\n move 5, 0, 0\n wait 1000\n"), 1);
  // Initialising the same layer again frees its motion. The offset does not survive, even though
  // the program has keep.
  Record();  // the same record, made again without a release
  EXPECT_EQ(motion_live_count(ctx), 0);
  EXPECT_EQ(r->t.f.x, 0);
  // An orphan (its record wiped behind its back) goes on the next frame
  // without writing into the record.
  ASSERT_EQ(Load(r, "auto\n move 5, 0, 100\n wait 1000\n"), 1);
  // The record forgets its slot while the motion still points at it.
  r->motionSlot = 0;
  Frame(10);
  EXPECT_EQ(motion_live_count(ctx), 0);
  EXPECT_EQ(r->t.frame.dX, 0);
  EXPECT_EQ(KivMemoryLive(), live0);
}

TEST_F(MotionGoldenTest, ALayerRestoreLoadsMotionsAfreshAndIgnoresSavedNumbers) {
  WriteMotion("BOB.ani", ".entry go\ngo: auto\ntop: move 0, -10, 100\n wait 200\n jump top\n");
  Start(R"(
.graphic "AOI_BOB" file="AOI" motion="BOB"
.file "UNUSED"
    call sp_set_ex file"AOI_BOB", 10, 100, 100
    call sp_set_ex file"SKY", 11, 0, 0
    call run 0, 0, 0
)");
  Frame(0);
  ASSERT_NE(Rec(10).motionSlot, 0);
  // A save that lies: layer 11 names layer 10's motion.
  Rec(11).motionSlot = Rec(10).motionSlot;
  std::vector<uint8_t> buf(0x100000);
  uint32_t used = 0;
  ASSERT_TRUE(layer_save(ctx, buf, &used));
  // Cleared before the restore so that any nonzero value afterwards could only come from the saved
  // data.
  Rec(11).motionSlot = 0;
  uint32_t cursor = 0;
  ASSERT_TRUE(layer_restore(ctx, buf, &cursor)) << log.All();
  EXPECT_EQ(Rec(11).motionSlot, 0);
  // Layer 10 gets a newly loaded motion. One live motion means the old one did not stay alongside
  // it.
  ASSERT_NE(Rec(10).motionSlot, 0);
  EXPECT_NE(motion_get(ctx, Rec(10).motionSlot), nullptr);
  EXPECT_EQ(motion_live_count(ctx), 1);
  // 250 ms covers a 100 ms upward move of the loop, so y is below 0.
  for (int i = 0; i < 5; ++i) Frame(50);
  EXPECT_LT(Rec(10).t.f.y, 0) << "the restored motion runs";
}

}  // namespace
