// The software renderer's frames at 1280 x 720, each beside what it is
// measured against, on one core:
//
// - The typical frame (an opaque background, three alpha characters of
//   about 600 x 700 and a 1280 x 240 message panel with alpha) drawn through
//   the sprites' own draw callbacks into the back buffer; beside it the
//   memory-bandwidth floor (the same layers' bytes copied plainly into the
//   frame, nothing blended; and for reference a single frame's bytes
//   copied) and pixman composing the same layers as its
//   users write it: the background copied in (SRC), the rest OVER it, on
//   premultiplied copies.
// - A few sprites over one opaque layer, the same two ways.
// - The screen's raster wave over a drawn frame: horizontal only (as the
//   demo waves) and with a vertical amplitude too; and right after a blend
//   on the same thread; beside it pixman moving each row by its shift.
// - One character turned about x and y (and within the screen), point
//   sampled and scaled with linear sampling; beside it pixman's affine
//   transform of the same picture through the same map, OVER the frame.
// - The frame scaled to 1920 x 1080 by the full-screen filter (linear,
//   bicubic); beside it pixman's bilinear and cubic-convolution scaling.
// - A cross-fade frame: two full-screen pictures halfway through the
//   sprites' own cross-fade; beside it pixman doing the same blend (the
//   outgoing picture copied in, the incoming one OVER it through a
//   half-alpha mask).
//
// Every timed loop runs on a thread of its own whose vector state starts
// clean (bench/clean_thread.h), so no peer pays for state our code left.
//
//   build/bench/soft_render_bench
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "clean_thread.h"
#include "frame_scene.h"
#include "image_encoder.h"
#include "platform/core/backend.h"
#include "render/pixel_routines.h"
#include "render/renderer.h"
#include "render/soft_screen.h"
#include "sprite/sprite.h"
#include "task/render_list.h"

namespace {

using bench_thread::OnCleanThread;
using frame_scene::kH;
using frame_scene::kW;
using frame_scene::Layer;
using frame_scene::MakeLayers;

int Start() { return 1; }
void End(void*) {}

// The engine on the software renderer, headless, with a render list of the
// given layers (the typical frame's by default).
struct Engine {
  KivRenderList* list = nullptr;
  std::vector<KivSprite*> sprites;

  explicit Engine(const std::vector<Layer>* layers = nullptr) {
    plat::UseHeadless(true);
    KivSystemParameters p;
    KivDefaultCreate(&p);
    p.clientWidth = p.screenWidth = kW;
    p.clientHeight = p.screenHeight = kH;
    p.mode &= ~KIV_MODE_GPU;
    p.flags |= KIV_FLAG_HIDDEN;
    p.startCallback = Start;
    p.endCallback = End;
    if (!KivInit(&p)) return;
    list = KivRenderInit();
    KivRenderSetActive(list);
    if (!layers) {
      sprites = frame_scene::LoadLayers(list);
      return;
    }
    int priority = 100;
    for (const Layer& l : *layers) {
      kivtools::GeOptions o;
      o.method = 1;
      std::vector<uint8_t> ge = kivtools::EncodeGe(l.image, o);
      KivSprite* s = KivSpriteLoadMemory(list, "layer", ge.data(), static_cast<int>(ge.size()), priority--);
      KivSpriteSetPos(s, static_cast<float>(l.x), static_cast<float>(l.y));
      sprites.push_back(s);
    }
  }
  ~Engine() {
    if (!g_kiv) return;
    for (KivSprite* s : sprites) KivSpriteRelease(list, s);
    KivRenderSetActive(nullptr);
    KivRenderUninit(list);
    KivUninit();
  }
  bool Up(size_t layers) const { return list && sprites.size() == layers; }
  // The render pass without the present: clear, then every node.
  void Compose() {
    void* core = KivGetCore();
    kKivSoftRenderer.beginFrame(core, 0xFF000000u);
    for (KivRenderNode* n = list->head.next; n; n = n->next) n->draw(core, n->object);
    KivSoftResolve(g_kiv->soft);
  }
};

// The layers for pixman: premultiplied copies, as its images hold them.
struct PixmanLayers {
  std::vector<std::vector<uint32_t>> pixels;
  std::vector<pixman_image_t*> images;
  explicit PixmanLayers(const std::vector<Layer>& layers) {
    for (const Layer& l : layers) {
      std::vector<uint32_t> px(l.image.pixels.size());
      for (size_t i = 0; i < px.size(); ++i) {
        const uint32_t p = l.image.pixels[i], a = p >> 24;
        px[i] = a << 24 | ((p >> 16 & 0xFF) * a / 255) << 16 | ((p >> 8 & 0xFF) * a / 255) << 8 | (p & 0xFF) * a / 255;
      }
      pixels.push_back(std::move(px));
      images.push_back(pixman_image_create_bits(PIXMAN_a8r8g8b8, l.image.width, l.image.height,
                                                pixels.back().data(), l.image.width * 4));
    }
  }
  ~PixmanLayers() {
    for (auto* i : images) pixman_image_unref(i);
  }
};

// A frame composed as pixman's users write it: the opaque background
// copied in (SRC), every other layer OVER it.
void PixmanCompose(benchmark::State& state, const std::vector<Layer>& layers) {
  PixmanLayers src(layers);
  std::vector<uint32_t> target(static_cast<size_t>(kW) * kH);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, target.data(), kW * 4);
  OnCleanThread(state, [&](benchmark::State& st) {
    for (auto _ : st) {
      for (size_t i = 0; i < layers.size(); ++i)
        pixman_image_composite32(i == 0 ? PIXMAN_OP_SRC : PIXMAN_OP_OVER, src.images[i], nullptr, dst, 0, 0, 0, 0,
                                 layers[i].x, layers[i].y, layers[i].image.width, layers[i].image.height);
      benchmark::DoNotOptimize(target[kW * kH / 2]);
      benchmark::ClobberMemory();
    }
  });
  state.SetItemsProcessed(state.iterations());
  pixman_image_unref(dst);
}

// ---------------------------------------------------------------- the typical frame

void BM_SoftRendererFrame(benchmark::State& state) {
  Engine e;
  if (!e.Up(5)) {
    state.SkipWithError("engine did not start");
    return;
  }
  OnCleanThread(state, [&](benchmark::State& st) {
    for (auto _ : st) {
      e.Compose();
      benchmark::DoNotOptimize(g_kiv->soft->backBuffer[kW * kH / 2]);
      benchmark::ClobberMemory();
    }
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SoftRendererFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole render pass, with the present into the headless window's frame.
void BM_SoftRendererFrameWithPresent(benchmark::State& state) {
  Engine e;
  if (!e.Up(5)) {
    state.SkipWithError("engine did not start");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(KivRenderFrame());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SoftRendererFrameWithPresent)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor under any frame of these layers: their bytes copied into the
// frame at their places, row by row, nothing blended.
void BM_FrameCopyFloor(benchmark::State& state) {
  const std::vector<Layer> layers = MakeLayers();
  std::vector<uint32_t> target(static_cast<size_t>(kW) * kH);
  OnCleanThread(state, [&](benchmark::State& st) {
    for (auto _ : st) {
      for (const Layer& l : layers)
        for (int y = 0; y < l.image.height; ++y)
          std::memcpy(&target[static_cast<size_t>(l.y + y) * kW + l.x], &l.image.pixels[static_cast<size_t>(y) * l.image.width],
                      static_cast<size_t>(l.image.width) * 4);
      benchmark::DoNotOptimize(target[kW * kH / 2]);
      benchmark::ClobberMemory();
    }
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameCopyFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

// For reference: one frame's bytes copied, a floor only for a frame drawn
// from a single picture.
void BM_FrameSizeCopy(benchmark::State& state) {
  const std::vector<uint32_t> from = MakeLayers()[0].image.pixels;
  std::vector<uint32_t> target(from.size());
  OnCleanThread(state, [&](benchmark::State& st) {
    for (auto _ : st) {
      std::memcpy(target.data(), from.data(), from.size() * 4);
      benchmark::DoNotOptimize(target[kW * kH / 2]);
      benchmark::ClobberMemory();
    }
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameSizeCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PixmanFrame(benchmark::State& state) { PixmanCompose(state, MakeLayers()); }
BENCHMARK(BM_PixmanFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------- a few sprites

// A background with three 96 x 96 alpha icons. The background drawn over
// the clear colour again unchanged is a plain copy of its last result.
std::vector<Layer> FewLayers() {
  std::vector<Layer> all = MakeLayers(), few;
  few.push_back(all[0]);
  for (int i = 0; i < 3; ++i) few.push_back({kivtools::MakeTestPicture(96, 96, 30 + i), 200 + 300 * i, 300});
  return few;
}

void BM_SoftFewSpritesOverOpaque(benchmark::State& state) {
  const std::vector<Layer> layers = FewLayers();
  Engine e(&layers);
  if (!e.Up(layers.size())) {
    state.SkipWithError("engine did not start");
    return;
  }
  OnCleanThread(state, [&](benchmark::State& st) {
    for (auto _ : st) {
      e.Compose();
      benchmark::DoNotOptimize(g_kiv->soft->backBuffer[kW * kH / 2]);
      benchmark::ClobberMemory();
    }
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SoftFewSpritesOverOpaque)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PixmanFewSpritesOverOpaque(benchmark::State& state) { PixmanCompose(state, FewLayers()); }
BENCHMARK(BM_PixmanFewSpritesOverOpaque)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------- the screen wave

// The screen effect's wave over the drawn typical frame (phase, amplitude x,
// amplitude y: the demo's 3.0 across, and 3.0 across with 1.5 down).
void BM_SoftScreenWave(benchmark::State& state) {
  Engine e;
  if (!e.Up(5)) {
    state.SkipWithError("engine did not start");
    return;
  }
  e.Compose();
  const float work[3] = {0.3f, 3.0f, state.range(0) ? 1.5f : 0.0f};
  const KivFxRequest request{1, work};
  void* core = KivGetCore();
  OnCleanThread(state, [&](benchmark::State& st) {
    for (auto _ : st) {
      kKivSoftEffects.drawScreenFx(core, request);
      benchmark::DoNotOptimize(g_kiv->soft->backBuffer[kW * kH / 2]);
      benchmark::ClobberMemory();
    }
  });
  state.SetLabel(state.range(0) ? "across and down" : "across");
}
BENCHMARK(BM_SoftScreenWave)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer of the horizontal wave: what a pixman user writes to shift each
// row of the drawn frame sideways by its own amount (the same rows, the
// same shifts, worked out once a row from the sine): one SRC composite per
// row, from the frame into a second frame-sized image, each row's part that
// stays inside.
void BM_PixmanScreenWaveRows(benchmark::State& state) {
  Engine e;
  if (!e.Up(5)) {
    state.SkipWithError("engine did not start");
    return;
  }
  e.Compose();
  std::vector<uint32_t> out(static_cast<size_t>(kW) * kH);
  OnCleanThread(state, [&](benchmark::State& st) {
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, g_kiv->soft->backBuffer, kW * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, out.data(), kW * 4);
    const int rw = KivPowerOfTwo(kW), rh = KivPowerOfTwo(kH), top = (rh - kH) >> 1;
    const float* T = KivSineFloat();
    int cols = 0, rows = 0;
    KivRasterGridSize(rw, rh, &cols, &rows);
    for (auto _ : st) {
      const int e0 = static_cast<int>(0.3f * 511.0f), step = 511 / rows;
      for (int y = 0; y < kH; ++y) {
        const int j = (top + y) / 16;
        const int shift = static_cast<int>(3.0f * 0.05f * static_cast<float>(rw) * T[(e0 + (j + 1) * step) & 511]);
        const int sx = shift < 0 ? -shift : 0, dx = shift > 0 ? shift : 0, w = kW - (sx + dx);
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, sx, y, 0, 0, dx, y, w, 1);
      }
      benchmark::DoNotOptimize(out[kW * kH / 2]);
      benchmark::ClobberMemory();
    }
    pixman_image_unref(src);
    pixman_image_unref(dst);
  });
}
BENCHMARK(BM_PixmanScreenWaveRows)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same wave right after a small blend on the same thread, as in a frame
// (a sprite drawn, then the screen effect's node): blitters that left the
// upper halves of the vector registers in use would slow every SSE
// instruction of the wave after them.
void BM_SoftScreenWaveAfterBlend(benchmark::State& state) {
  Engine e;
  if (!e.Up(5)) {
    state.SkipWithError("engine did not start");
    return;
  }
  e.Compose();
  const float work[3] = {0.3f, 3.0f, 0.0f};
  const KivFxRequest request{1, work};
  void* core = KivGetCore();
  const std::vector<uint32_t> sprite(64 * 64, 0x80FFFFFFu);
  OnCleanThread(state, [&](benchmark::State& st) {
    for (auto _ : st) {
      KivSoftBlitRect(1, sprite.data(), 64, g_kiv->soft->backBuffer, kW, 64, 64, 0xFFFFFFFFu);
      kKivSoftEffects.drawScreenFx(core, request);
      benchmark::DoNotOptimize(g_kiv->soft->backBuffer[kW * kH / 2]);
      benchmark::ClobberMemory();
    }
  });
}
BENCHMARK(BM_SoftScreenWaveAfterBlend)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------- a turned sprite

// One 600 x 700 character turned 100/512 about x and 80/512 about y (and a
// little within the screen), drawn over the composed frame: at scale 1
// (point sampling) and at 0.8 (the sprite filter's linear sampling).
struct TurnCase {
  float scale;
  bool bilinear;
};
constexpr TurnCase kTurnCases[] = {{1.0f, false}, {0.8f, true}};
constexpr int kTurnX = 100, kTurnY = 80, kTurnZ = 12, kCharX = 340, kCharY = 10;

void BM_SoftTurnedSprite(benchmark::State& state) {
  const TurnCase& c = kTurnCases[state.range(0)];
  std::vector<Layer> layers = MakeLayers();
  layers.resize(2);
  layers[1].x = kCharX;
  layers[1].y = kCharY;
  Engine e(&layers);
  if (!e.Up(2)) {
    state.SkipWithError("engine did not start");
    return;
  }
  KivSprite* s = e.sprites[1];
  KivSpriteSetRotateEx(s, kTurnX, kTurnY, kTurnZ);
  KivSpriteSetScale(s, c.scale);
  e.Compose();
  void* core = KivGetCore();
  OnCleanThread(state, [&](benchmark::State& st) {
    for (auto _ : st) {
      KivSpriteDraw(core, s);
      benchmark::DoNotOptimize(g_kiv->soft->backBuffer[kW * kH / 2]);
      benchmark::ClobberMemory();
    }
  });
  state.SetLabel(c.bilinear ? "scaled, linear" : "point");
}
BENCHMARK(BM_SoftTurnedSprite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: what a pixman user writes for the same picture turned the same
// way: the inverse of the sprite's affine map (the GPU's world matrix under
// its orthographic projection) as the image's transform, nearest or
// bilinear filtering, no repeat, composited OVER the frame through the
// turned picture's bounding box.
void BM_PixmanAffineSprite(benchmark::State& state) {
  const TurnCase& c = kTurnCases[state.range(0)];
  std::vector<Layer> layers = MakeLayers();
  layers.resize(2);
  PixmanLayers src(layers);
  std::vector<uint32_t> target(static_cast<size_t>(kW) * kH);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, target.data(), kW * 4);
  pixman_image_composite32(PIXMAN_OP_SRC, src.images[0], nullptr, dst, 0, 0, 0, 0, 0, 0, kW, kH);
  const float* T = KivSineFloat();
  const double w = layers[1].image.width, h = layers[1].image.height;
  const double cx = T[(kTurnX + 128) & 511], cy = T[(kTurnY + 128) & 511];
  const double cs = T[(kTurnZ + 128) & 511], sn = T[kTurnZ];
  const double sx = c.scale * cy, sy = c.scale * cx;
  // Screen to picture: (u, v) = (w/2, h/2) + inv * (p - centre).
  const double inv[4] = {cs / sx, -sn / sx, sn / sy, cs / sy};
  const double mx = kCharX + w / 2, my = kCharY + h / 2;
  // The turned picture's bounding box on the screen.
  double x0 = mx, x1 = mx, y0 = my, y1 = my;
  for (int k = 0; k < 4; ++k) {
    const double px = (k & 1 ? 0.5 : -0.5) * w * sx, py = (k & 2 ? 0.5 : -0.5) * h * sy;
    const double qx = cs * px + sn * py + mx, qy = -sn * px + cs * py + my;
    x0 = std::min(x0, qx), x1 = std::max(x1, qx), y0 = std::min(y0, qy), y1 = std::max(y1, qy);
  }
  const int bx = std::max(0, static_cast<int>(x0)), by = std::max(0, static_cast<int>(y0));
  const int bw = std::min(kW, static_cast<int>(x1) + 1) - bx, bh = std::min(kH, static_cast<int>(y1) + 1) - by;
  // pixman maps the destination pixel's centre, relative to the composite's
  // origin (bx, by), through the transform.
  pixman_transform_t t;
  pixman_transform_init_identity(&t);
  t.matrix[0][0] = pixman_double_to_fixed(inv[0]);
  t.matrix[0][1] = pixman_double_to_fixed(inv[1]);
  t.matrix[0][2] = pixman_double_to_fixed(w / 2 + inv[0] * (bx - mx) + inv[1] * (by - my));
  t.matrix[1][0] = pixman_double_to_fixed(inv[2]);
  t.matrix[1][1] = pixman_double_to_fixed(inv[3]);
  t.matrix[1][2] = pixman_double_to_fixed(h / 2 + inv[2] * (bx - mx) + inv[3] * (by - my));
  pixman_image_set_transform(src.images[1], &t);
  pixman_image_set_filter(src.images[1], c.bilinear ? PIXMAN_FILTER_BILINEAR : PIXMAN_FILTER_NEAREST, nullptr, 0);
  pixman_image_set_repeat(src.images[1], PIXMAN_REPEAT_NONE);
  OnCleanThread(state, [&](benchmark::State& st) {
    for (auto _ : st) {
      pixman_image_composite32(PIXMAN_OP_OVER, src.images[1], nullptr, dst, 0, 0, 0, 0, bx, by, bw, bh);
      benchmark::DoNotOptimize(target[kW * kH / 2]);
      benchmark::ClobberMemory();
    }
  });
  pixman_image_unref(dst);
  state.SetLabel(c.bilinear ? "scaled, linear" : "point");
}
BENCHMARK(BM_PixmanAffineSprite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------- the full-screen filter

// The drawn frame scaled from 1280 x 720 to 1920 x 1080 as the software
// present does full screen with the linear (0) and the bicubic (1) filter;
// beside it pixman scaling the same frame with its bilinear filter (1) and
// its separable cubic convolution (1), as a user of it would.
void BM_SoftFullScreenFilter(benchmark::State& state) {
  const std::vector<Layer> layers = MakeLayers();
  const std::vector<uint32_t>& frame = layers[0].image.pixels;
  std::vector<uint32_t> out(1920u * 1080u);
  const KivResampleFilter f = state.range(0) ? KivResampleFilter::kBicubic : KivResampleFilter::kBilinear;
  OnCleanThread(state, [&](benchmark::State& st) {
    for (auto _ : st) {
      KivPixelResample(frame.data(), kW, kH, kW, out.data(), 1920, 1080, 1920, f);
      benchmark::DoNotOptimize(out[1920 * 540]);
      benchmark::ClobberMemory();
    }
  });
  state.SetLabel(state.range(0) ? "bicubic" : "linear");
}
BENCHMARK(BM_SoftFullScreenFilter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PixmanFullScreenFilter(benchmark::State& state) {
  const std::vector<Layer> layers = MakeLayers();
  std::vector<uint32_t> frame = layers[0].image.pixels;
  std::vector<uint32_t> out(1920u * 1080u);
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_x8r8g8b8, kW, kH, frame.data(), kW * 4);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, 1920, 1080, out.data(), 1920 * 4);
  pixman_transform_t t;
  pixman_transform_init_scale(&t, pixman_double_to_fixed(kW / 1920.0), pixman_double_to_fixed(kH / 1080.0));
  pixman_image_set_transform(src, &t);
  pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
  pixman_fixed_t* params = nullptr;
  int n = 0;
  if (state.range(0)) {
    params = pixman_filter_create_separable_convolution(&n, t.matrix[0][0], t.matrix[1][1], PIXMAN_KERNEL_IMPULSE,
                                                        PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_CUBIC, PIXMAN_KERNEL_CUBIC,
                                                        4, 4);
    pixman_image_set_filter(src, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n);
  } else {
    pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  }
  OnCleanThread(state, [&](benchmark::State& st) {
    for (auto _ : st) {
      pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, 1920, 1080);
      benchmark::DoNotOptimize(out[1920 * 540]);
      benchmark::ClobberMemory();
    }
  });
  free(params);
  pixman_image_unref(src);
  pixman_image_unref(dst);
  state.SetLabel(state.range(0) ? "cubic convolution" : "bilinear");
}
BENCHMARK(BM_PixmanFullScreenFilter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------- a cross-fade

// Two full-screen pictures, the day and the night, halfway through.
std::vector<Layer> FadeLayers() {
  std::vector<Layer> v;
  for (uint32_t seed : {1u, 2u}) {
    kivtools::Image img = kivtools::MakeTestPicture(kW, kH, seed);
    for (auto& p : img.pixels) p |= 0xFF000000u;
    v.push_back({img, 0, 0});
  }
  return v;
}

void BM_SoftCrossFadeFrame(benchmark::State& state) {
  const std::vector<Layer> layers = FadeLayers();
  Engine e(&layers);
  if (!e.Up(2)) {
    state.SkipWithError("engine did not start");
    return;
  }
  KivTransition* t = KivSpriteCreateTransitionHandle();
  const uint32_t now = g_kiv->frameTime.load();
  if (!KivSpriteSetTransition(e.list, e.sprites[1], e.sprites[0], 1, now - 500, 1000, t)) {
    state.SkipWithError("no transition");
    return;
  }
  OnCleanThread(state, [&](benchmark::State& st) {
    for (auto _ : st) {
      e.Compose();
      benchmark::DoNotOptimize(g_kiv->soft->backBuffer[kW * kH / 2]);
      benchmark::ClobberMemory();
    }
  });
  state.SetItemsProcessed(state.iterations());
  // Cancelled, the transition releases the outgoing picture itself.
  KivSpriteCancelTransition(t);
  KivSpriteReleaseTransitionHandle(t);
  e.sprites.erase(e.sprites.begin());
}
BENCHMARK(BM_SoftCrossFadeFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PixmanCrossFadeFrame(benchmark::State& state) {
  const std::vector<Layer> layers = FadeLayers();
  PixmanLayers src(layers);
  std::vector<uint32_t> target(static_cast<size_t>(kW) * kH);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, target.data(), kW * 4);
  const pixman_color_t half{0, 0, 0, 0x8000};
  pixman_image_t* mask = pixman_image_create_solid_fill(&half);
  OnCleanThread(state, [&](benchmark::State& st) {
    for (auto _ : st) {
      pixman_image_composite32(PIXMAN_OP_SRC, src.images[0], nullptr, dst, 0, 0, 0, 0, 0, 0, kW, kH);
      pixman_image_composite32(PIXMAN_OP_OVER, src.images[1], mask, dst, 0, 0, 0, 0, 0, 0, kW, kH);
      benchmark::DoNotOptimize(target[kW * kH / 2]);
      benchmark::ClobberMemory();
    }
  });
  state.SetItemsProcessed(state.iterations());
  pixman_image_unref(mask);
  pixman_image_unref(dst);
}
BENCHMARK(BM_PixmanCrossFadeFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
