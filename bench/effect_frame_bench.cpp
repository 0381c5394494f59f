// A 1280 x 720 software frame under the game's screen effects: an opaque
// background, 255 snow flakes (16 x 16 cells of a patterned sheet), 127
// sakura petals (24 x 24 cells of a patterned sheet, copied once at 1/2,
// 3/4 and full size) and, with the argument 1, a screen raster wave. Each
// frame the flakes and petals are stepped by effect_frame and the frame is
// composed by the software renderer on one core.
//
// Beside it, the same work as a pixman user writes it: the same sheets
// (premultiplied, the petals' scaled once before the loop), 382 particles
// stepped each frame (a fall with a sine drift, the petals' cells turning),
// the background and every sprite composited OVER from its cell, and with
// the wave every row moved by its own shift into the target (one copy of
// the row's pixels that stay on screen, what it pulls in from outside
// cleared by a fill). Both loops run on a clean thread (clean_thread.h).
// The ratio of each pair (wave:0, wave:1) is the fair one.
//
//   build/bench/effect_frame_bench
#include <benchmark/benchmark.h>
#include <pixman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "clean_thread.h"
#include "component_entries.h"
#include "data/script_tables.h"
#include "effect/screen_effects.h"
#include "image_encoder.h"
#include "platform/core/backend.h"
#include "platform/core/clock.h"
#include "render/renderer.h"
#include "render/soft_screen.h"
#include "start/game_record.h"
#include "task/render_list.h"
#include "vm/vm.h"

namespace {

constexpr int kW = 1280, kH = 720;

kivtools::Image Sheet(int w, int h, uint32_t argb) {
  kivtools::Image img{w, h, std::vector<uint32_t>(static_cast<size_t>(w) * h)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int cx = x % 16 - 8, cy = y % 16 - 8;
      img.pixels[static_cast<size_t>(y) * w + x] = cx * cx + cy * cy < 40 ? argb : (argb & 0x00FFFFFFu) | 0x40000000u;
    }
  return img;
}

void Write(const std::string& path, const kivtools::Image& img, int cw, int ch) {
  kivtools::GeOptions o;
  o.method = 1;
  o.cellWidth = cw;
  o.cellHeight = ch;
  kivtools::WriteFileBytes(path, kivtools::EncodeGe(img, o));
}

int Start() { return 1; }
void End(void*) {}

void BM_EffectFrameSoftware(benchmark::State& state) {
  char tmpl[] = "/tmp/kiveffectbenchXXXXXX";
  const std::string dir = mkdtemp(tmpl);
  kivtools::Image bg = kivtools::MakeTestPicture(kW, kH, 1);
  for (auto& p : bg.pixels) p |= 0xFF000000u;
  Write(dir + "/BG.PGD", bg, 0, 0);
  Write(dir + "/FLAKE.PGD", Sheet(48, 16, 0xF0FFFFFFu), 16, 16);
  Write(dir + "/PETAL.PGD", Sheet(192, 48, 0xFFFFC0D0u), 24, 24);
  plat::UseHeadless(true);
  plat::UseVirtualClock(true, 1000);
  KivSystemParameters p;
  KivDefaultCreate(&p);
  p.clientWidth = p.screenWidth = kW;
  p.clientHeight = p.screenHeight = kH;
  p.mode &= ~KIV_MODE_GPU;
  p.flags |= KIV_FLAG_HIDDEN;
  p.surfaceCapacity = 1535;
  p.startCallback = Start;
  p.endCallback = End;
  if (!KivInit(&p)) {
    state.SkipWithError("engine did not start");
    return;
  }
  KivSystemPathSet(dir.c_str());
  KivRenderList* list = KivRenderInit();
  KivRenderSetActive(list);
  auto record = std::make_unique<GameRecord>();
  VmContext* ctx = &record->ctx;
  ctx->renderList = list;
  KivSprite* background = KivSpriteLoad(list, "BG.PGD", 9000);
  std::strcpy(ctx->stringVariables[0], "FLAKE");
  std::strcpy(ctx->stringVariables[1], "PETAL");
  const bool wave = state.range(0) != 0;
  const bool ok = effect_snow_start(ctx, 255, 40, 0, kStringVariableBit | 0) &&
                  effect_sakura_start(ctx, 127, -40, 0, kStringVariableBit | 1) &&
                  (!wave || effect_raster_start(ctx, 2000, 0, 300, 0)) && background;
  if (!ok) state.SkipWithError("the effects did not start");
  void* core = KivGetCore();
  if (ok) bench_thread::OnCleanThread(state, [&](benchmark::State& st) {
    for (auto _ : st) {
      plat::AdvanceVirtualClock(16);
      KivUpdateTime();
      effect_frame(ctx);
      kKivSoftRenderer.beginFrame(core, 0xFF000000u);
      for (KivRenderNode* n = list->head.next; n; n = n->next) n->draw(core, n->object);
      benchmark::DoNotOptimize(g_kiv->soft->backBuffer[kW * kH / 2]);
      benchmark::ClobberMemory();
    }
  });
  state.SetItemsProcessed(state.iterations());
  effect_release(ctx);
  KivSpriteRelease(list, background);
  KivRenderSetActive(nullptr);
  KivRenderUninit(list);
  KivUninit();
  plat::UseVirtualClock(false);
  std::system(("rm -rf '" + dir + "'").c_str());
}
BENCHMARK(BM_EffectFrameSoftware)->ArgName("wave")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A sheet as pixman takes it: premultiplied ARGB.
std::vector<uint32_t> Premultiplied(const kivtools::Image& img) {
  std::vector<uint32_t> px(img.pixels.size());
  for (size_t i = 0; i < px.size(); ++i) {
    const uint32_t p = img.pixels[i], a = p >> 24;
    auto c = [&](int shift) { return ((p >> shift & 0xFFu) * a + 127) / 255 << shift; };
    px[i] = a << 24 | c(16) | c(8) | c(0);
  }
  return px;
}

// One falling sprite: where it starts and ends, its fall time and drift.
struct Particle {
  int baseX, x, y, bottom, layer, row;
  uint32_t start, fallTime, angle, cell, cellPeriod, cellTime;
};

void BM_PixmanEffectFrame(benchmark::State& state) {
  const bool wave = state.range(0) != 0;
  kivtools::Image bg = kivtools::MakeTestPicture(kW, kH, 1);
  std::vector<uint32_t> bgPx(bg.pixels);
  for (auto& px : bgPx) px |= 0xFF000000u;
  std::vector<uint32_t> flakePx = Premultiplied(Sheet(48, 16, 0xF0FFFFFFu));
  std::vector<uint32_t> petalPx = Premultiplied(Sheet(192, 48, 0xFFFFC0D0u));
  pixman_image_t* bgImg = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, bgPx.data(), kW * 4);
  pixman_image_t* flakeImg = pixman_image_create_bits(PIXMAN_a8r8g8b8, 48, 16, flakePx.data(), 48 * 4);
  pixman_image_t* petalSheet = pixman_image_create_bits(PIXMAN_a8r8g8b8, 192, 48, petalPx.data(), 192 * 4);
  // The petal sheet at 1/2, 3/4 and full size, scaled once.
  pixman_image_t* petalImg[3];
  for (int layer = 0; layer < 3; ++layer) {
    const double s = 1.0 - (2 - layer) * 0.25;
    const int w = static_cast<int>(192 * s), h = static_cast<int>(48 * s);
    petalImg[layer] = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, nullptr, 0);
    pixman_transform_t t;
    pixman_transform_init_scale(&t, pixman_double_to_fixed(1 / s), pixman_double_to_fixed(1 / s));
    pixman_image_set_transform(petalSheet, &t);
    pixman_image_set_filter(petalSheet, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    pixman_image_composite32(PIXMAN_OP_SRC, petalSheet, nullptr, petalImg[layer], 0, 0, 0, 0, 0, 0, w, h);
    pixman_image_set_transform(petalSheet, nullptr);
  }
  std::vector<uint32_t> scenePx(static_cast<size_t>(kW) * kH), target(static_cast<size_t>(kW) * kH);
  pixman_image_t* scene = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, scenePx.data(), kW * 4);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, target.data(), kW * 4);
  uint32_t seed = 1;
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  std::vector<Particle> parts(382);
  uint32_t now = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    Particle& p = parts[i];
    const bool petal = i >= 255;
    const int side = petal ? 24 : 16;
    p.layer = static_cast<int>(i % 3);
    p.row = petal ? static_cast<int>(next() % 2) : 0;
    p.baseX = static_cast<int>(next() % 1920) - 320;
    p.x = p.baseX - 40;
    p.y = -static_cast<int>(next() % 1440 + side);
    p.bottom = side + kH;
    p.fallTime = static_cast<uint32_t>((p.bottom - p.y) * (petal ? 10 : 3));
    p.angle = next() & 511;
    p.cell = petal ? 0 : static_cast<uint32_t>(p.layer);
    p.cellPeriod = next() % 50 + 50;
    p.start = p.cellTime = 0;
  }
  pixman_image_t* into = wave ? scene : dst;
  bench_thread::OnCleanThread(state, [&](benchmark::State& st) {
    for (auto _ : st) {
      now += 16;
      pixman_image_composite32(PIXMAN_OP_SRC, bgImg, nullptr, into, 0, 0, 0, 0, 0, 0, kW, kH);
      for (size_t i = 0; i < parts.size(); ++i) {
        Particle& p = parts[i];
        const bool petal = i >= 255;
        const uint32_t elapsed = std::min(now - p.start, p.fallTime);
        const double t = static_cast<double>(elapsed) / p.fallTime;
        const int ox = static_cast<int>((p.baseX - p.x) * t + 50.0 * std::sin(p.angle * (2 * M_PI / 512)));
        const int oy = static_cast<int>(t * (p.bottom - p.y));
        ++p.angle;
        if (now - p.start >= p.fallTime) p.start = now;
        if (petal && now - p.cellTime >= p.cellPeriod) p.cell = (p.cell + 1) & 7, p.cellTime = now;
        const int side = petal ? (24 * (2 + p.layer)) / 4 : 16;
        pixman_image_t* src = petal ? petalImg[p.layer] : flakeImg;
        pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, into, static_cast<int>(p.cell) * side, p.row * side, 0,
                                 0, p.x + ox, p.y + oy, side, side);
      }
      if (wave) {
        // Each row moved by its shift; what comes in from outside is clear.
        const double phase = (now % 2000) / 2000.0;
        for (int y = 0; y < kH; ++y) {
          const int dx = static_cast<int>(std::lround(3.0 * std::sin(2 * M_PI * (phase + y / 720.0))));
          const int w = kW - std::abs(dx);
          pixman_image_composite32(PIXMAN_OP_SRC, scene, nullptr, dst, std::max(-dx, 0), y, 0, 0, std::max(dx, 0), y, w,
                                   1);
          if (dx != 0)
            pixman_fill(target.data(), kW, 32, dx > 0 ? 0 : w, y, std::abs(dx), 1, 0);
        }
      }
      benchmark::DoNotOptimize(target[kW * kH / 2]);
      benchmark::ClobberMemory();
    }
  });
  state.SetItemsProcessed(state.iterations());
  for (auto* i : {bgImg, flakeImg, petalSheet, petalImg[0], petalImg[1], petalImg[2], scene, dst}) pixman_image_unref(i);
}
BENCHMARK(BM_PixmanEffectFrame)->ArgName("wave")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
