// The software and the GPU renderer show one picture: each place where the
// two once drew a scene differently, drawn on both and measured in the
// captured frames (sprite copies out of a sheet, sub-pixel positions, the
// two-sprite cross-fade, text sprite sizes, filters on a padded picture,
// the capture after a full-window movie, the raster wave on a sprite and on
// the screen, a sprite with a centre).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "image_encoder.h"
#include "platform/window/display.h"
#include "platform/window/png_capture.h"
#include "effect/effect.h"
#include "render/gpu_context.h"
#include "render/soft_screen.h"
#include "render/pixel_routines.h"
#include "sprite/sprite.h"
#include "support/frame_parity.h"
#include "support/gpu_fixture.h"
#include "task/render_list.h"

namespace {

using kivtools::Image;

enum class Side { kSoft, kGpuShader, kGpuGrid };
const char* Name(Side s) { return s == Side::kSoft ? "soft" : s == Side::kGpuShader ? "gpu-shader" : "gpu-grid"; }

Image Solid(int w, int h, uint32_t argb) { return Image{w, h, std::vector<uint32_t>(static_cast<size_t>(w) * h, argb)}; }

uint32_t Px(const plat::Frame& f, int x, int y) { return f.pixels[static_cast<size_t>(y) * f.width + x] & 0xFFFFFFu; }

int Channel(uint32_t p, int sh) { return static_cast<int>((p >> sh) & 0xFF); }

int WorstChannel(uint32_t a, uint32_t b) {
  int w = 0;
  for (int sh = 0; sh < 24; sh += 8) w = std::max(w, std::abs(Channel(a, sh) - Channel(b, sh)));
  return w;
}

class RendererParityTest : public kivtest::GpuEngineTest {
 protected:
  // One frame of the scene that build() makes, drawn at frame time t on the
  // given side (the sprites go with the engine afterwards).
  plat::Frame Draw(Side side, const std::function<void()>& build, uint32_t t = 1000,
                   const std::function<void()>& before = nullptr, const std::function<void()>& after = nullptr) {
    if (side == Side::kSoft) params.mode &= ~KIV_MODE_GPU;
    else params.mode |= KIV_MODE_GPU;
    if (side == Side::kGpuGrid) params.mode &= ~KIV_MODE_SHADER;
    else params.mode |= KIV_MODE_SHADER;
    plat::Frame f;
    EXPECT_TRUE(Start());
    if (!g_kiv) return f;
    EXPECT_EQ(Kiv3DIs() != 0, side != Side::kSoft);
    if (side != Side::kSoft) {
      EXPECT_EQ((Ctx()->fx.available & kKiv3DFxRaster) != 0, side == Side::kGpuShader);
    }
    build();
    if (before) {
      g_kiv->frameTime = t - 100;
      before();
    }
    g_kiv->frameTime = t;
    EXPECT_EQ(KivRenderFrame(), 1);
    f = Shown();
    if (after) after();
    Release();
    KivUninit();
    return f;
  }
  KivSprite* Sprite(const Image& img, int priority = 0) { return Load(kivtools::EncodeTga(img, 32), priority); }
  // Writes both frames and a difference image when the test failed.
  void DumpOnFailure(const std::string& name, const plat::Frame& a, const plat::Frame& b) {
    if (!HasFailure() && !std::getenv("KIV_PARITY_DUMP")) return;
    const std::string dir = std::getenv("KIV_PARITY_DUMP") ? std::getenv("KIV_PARITY_DUMP") : "/tmp";
    std::vector<uint32_t> diff(a.pixels.size());
    for (size_t i = 0; i < diff.size() && i < b.pixels.size(); ++i) {
      const uint32_t d = static_cast<uint32_t>(std::min(255, WorstChannel(a.pixels[i], b.pixels[i]) * 8));
      diff[i] = 0xFF000000u | d << 16 | d << 8 | d;
    }
    plat::CapturePng(dir + "/" + name + "_a.png", a.pixels.data(), a.width, a.height, a.width);
    plat::CapturePng(dir + "/" + name + "_b.png", b.pixels.data(), b.width, b.height, b.width);
    plat::CapturePng(dir + "/" + name + "_diff.png", diff.data(), a.width, a.height, a.width);
  }
};

// A petal strip copied out of a sheet (as the sakura does, scaled and not)
// holds the sheet's pixels on both renderers: on a power-of-two surface the
// copy's rows lie the surface's width apart.
TEST_F(RendererParityTest, SpriteCopiesHoldTheSheetsPixelsOnBothRenderers) {
  // 8 cells of 24 x 24 in two rows, each cell its own colour, a diagonal in it.
  Image sheet{192, 48, std::vector<uint32_t>(192 * 48)};
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 192; ++x) {
      const uint32_t cell = static_cast<uint32_t>(x / 24 + 8 * (y / 24));
      const bool line = (x % 24) == (y % 24);
      sheet.pixels[static_cast<size_t>(y) * 192 + x] =
          line ? 0xFFFFFFFFu : 0xFF000000u | (cell * 30 % 256) << 16 | (200 - cell * 11) << 8 | 60;
    }
  plat::Frame frames[2];
  int side = 0;
  for (Side s : {Side::kSoft, Side::kGpuShader}) {
    SCOPED_TRACE(Name(s));
    frames[side++] = Draw(s, [&] {
      KivSprite* src = Sprite(sheet, 10);
      ASSERT_NE(src, nullptr);
      KivSpriteSetOffsetRect(src, 24, 24);
      KivSpriteViewCtrl(src, 0);
      const KivRect strip{0, 24, 192, 48};
      const KivRect same{0, 0, 192, 24}, half{0, 0, 96, 12};
      KivSprite* whole = KivSpriteCopy(list, src, &strip, &same, 5);
      KivSprite* small = KivSpriteCopy(list, src, &strip, &half, 5);
      ASSERT_TRUE(whole && small);
      KivSpriteInfo info{};
      KivSpriteGetInfo(small, &info);
      EXPECT_EQ(info.cellWidth, 12) << "the sheet's cells scale with the copy";
      EXPECT_EQ(info.cellHeight, 12);
      KivSpriteSetRect(whole, nullptr);
      KivSpriteSetRect(small, nullptr);
      KivSpriteSetPos(whole, 10, 20);
      KivSpriteSetPos(small, 10, 100);
    });
  }
  for (const plat::Frame& f : frames) {
    ASSERT_EQ(f.width, 320);
    int wrong = 0;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 192; ++x)
        wrong += WorstChannel(Px(f, 10 + x, 20 + y), sheet.pixels[static_cast<size_t>(24 + y) * 192 + x]) > 4;
    // (The software blend of an opaque white-coloured sprite loses up to 3 levels.)
    EXPECT_EQ(wrong, 0) << "the unscaled copy is the strip itself";
    // The half-size copy: every second pixel of the strip, within the scale copy's rounding.
    int far = 0;
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 96; ++x) {
        const uint32_t want = sheet.pixels[static_cast<size_t>(24 + 2 * y) * 192 + 2 * x] & 0xFFFFFFu;
        const bool line = want == 0xFFFFFFu;
        if (!line && WorstChannel(Px(f, 10 + x, 100 + y), want) > 40) ++far;
      }
    EXPECT_EQ(far, 0) << "the scaled copy shows the strip's cells in order";
  }
  int differ = 0;
  for (size_t i = 0; i < frames[0].pixels.size(); ++i) differ += WorstChannel(frames[0].pixels[i], frames[1].pixels[i]) > 8;
  EXPECT_EQ(differ, 0);
  DumpOnFailure("parity_copy", frames[0], frames[1]);
}

// A sprite at a fractional place shows on the nearest pixel on both
// renderers (a sub-pixel motion steps where the GPU's pixel centres step).
TEST_F(RendererParityTest, FractionalPlacesLandOnTheNearestPixelOnBothRenderers) {
  struct Case {
    float x, y;
    int offset;
    int left, top;
  } cases[] = {{40.0f, 30.0f, 0, 40, 30}, {40.3f, 30.2f, 0, 40, 30}, {40.7f, 30.8f, 0, 41, 31},
               {-0.7f, 60.6f, 5, 4, 61}, {100.45f, 20.55f, -3, 97, 21}};
  for (Side s : {Side::kSoft, Side::kGpuShader}) {
    SCOPED_TRACE(Name(s));
    const plat::Frame f = Draw(s, [&] {
      ASSERT_NE(Sprite(Solid(320, 180, 0xFF000000u), 100), nullptr);
      int i = 0;
      for (const Case& c : cases) {
        KivSprite* m = Sprite(Solid(6, 4, 0xFF00FF00u | static_cast<uint32_t>(40 * i) << 16), 10);
        ASSERT_NE(m, nullptr);
        KivSpriteSetPos(m, c.x, c.y);
        KivSpriteSetOffsetPos(m, c.offset, 0);
        // Each case on a row of its own.
        KivSpriteMovePos(m, 0, static_cast<float>(i++ * 20));
      }
    });
    ASSERT_EQ(f.width, 320);
    int i = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(i);
      const int rowTop = c.top + i * 20;
      ++i;
      int left = -1, top = -1;
      for (int y = std::max(0, rowTop - 3); y < rowTop + 4 && top < 0; ++y)
        for (int x = 0; x < 320; ++x)
          if (Px(f, x, y) & 0x00FF00u) {
            top = y;
            break;
          }
      for (int x = 0; x < 320 && left < 0; ++x)
        if (Px(f, x, rowTop + 1) & 0x00FF00u) left = x;
      EXPECT_EQ(left, c.left);
      EXPECT_EQ(top, rowTop);
    }
  }
}

// The cross-fade centres the outgoing picture on the incoming one on both
// renderers, also when the two differ in height.
TEST_F(RendererParityTest, CrossFadeCentresTheOutgoingPictureOnBothRenderers) {
  plat::Frame frames[2];
  int n = 0;
  for (Side s : {Side::kSoft, Side::kGpuShader}) {
    SCOPED_TRACE(Name(s));
    KivTransition* t = nullptr;
    frames[n++] = Draw(
        s,
        [&] {
          ASSERT_NE(Sprite(Solid(320, 180, 0xFF000000u), 100), nullptr);
          KivSprite* in = Sprite(Solid(80, 60, 0xFF0000FFu), 10);
          KivSprite* out = Sprite(Solid(30, 20, 0xFFFF0000u), 10);
          ASSERT_TRUE(in && out);
          KivSpriteSetPos(in, 100, 50);
          KivSpriteSetPos(out, 250, 140);  // its own place is not where it is drawn
          t = KivSpriteCreateTransitionHandle();
          ASSERT_EQ(KivSpriteSetTransition(list, in, out, 1, 1000, 1000, t), 1);
        },
        1500, nullptr, [&] { KivSpriteReleaseTransitionHandle(t); });
  }
  for (const plat::Frame& f : frames) {
    ASSERT_EQ(f.width, 320);
    // The outgoing red half-way, inside the incoming block at (125, 70)-(155, 90).
    EXPECT_GT(Channel(Px(f, 140, 80), 16), 90) << std::hex << Px(f, 140, 80);
    EXPECT_GT(Channel(Px(f, 140, 80), 0), 90);
    EXPECT_GT(Channel(Px(f, 126, 71), 16), 90);
    EXPECT_LT(Channel(Px(f, 123, 80), 16), 10) << "left of the centred picture";
    EXPECT_LT(Channel(Px(f, 140, 68), 16), 10) << "above the centred picture";
    EXPECT_EQ(Px(f, 260, 150), 0u) << "nothing at the outgoing sprite's own place";
    // Where the incoming picture stands alone the composite lays it over the
    // frame twice by its alpha: a quarter of its colour half-way.
    EXPECT_NEAR(Channel(Px(f, 110, 60), 0), 64, 6) << "the incoming picture fades in";
  }
  int differ = 0;
  for (size_t i = 0; i < frames[0].pixels.size(); ++i) differ += WorstChannel(frames[0].pixels[i], frames[1].pixels[i]) > 8;
  EXPECT_EQ(differ, 0);
  DumpOnFailure("parity_crossfade", frames[0], frames[1]);
}

// A text sprite has the GPU renderer's sizes on both renderers: width and
// height the power of two of the measured size + 2, cells the measured size;
// its pixels are drawn alike.
TEST_F(RendererParityTest, TextSpritesHaveOneSizeOnBothRenderers) {
  const char* texts[] = {"A", "<s20>Parity", "<s32>WWWWWWWWWWWW"};
  plat::Frame frames[2];
  std::vector<KivSpriteInfo> infos[2];
  int n = 0;
  for (Side s : {Side::kSoft, Side::kGpuShader}) {
    SCOPED_TRACE(Name(s));
    std::vector<KivSpriteInfo>& got = infos[n];
    frames[n++] = Draw(s, [&] {
      ASSERT_NE(Sprite(Solid(320, 180, 0xFF203040u), 100), nullptr);
      int y = 5;
      for (const char* text : texts) {
        KivSprite* sp = KivSpriteCreateText(list, text, 10, 0xFFFFFFFFu);
        ASSERT_NE(sp, nullptr) << text;
        const char* body = text;
        if (text[0] == '<') body = std::strchr(text, '>') + 1;
        KivSize m{};
        KivFontGetSize(body, &m);
        KivSpriteInfo info{};
        KivSpriteGetInfo(sp, &info);
        EXPECT_EQ(info.width, KivPowerOfTwo(m.cx + 2)) << text;
        EXPECT_EQ(info.height, KivPowerOfTwo(m.cy + 2)) << text;
        EXPECT_EQ(info.cellWidth, m.cx) << text;
        EXPECT_EQ(info.cellHeight, m.cy) << text;
        KivRect r{};
        KivSpriteGetRect(sp, &r);
        EXPECT_EQ(r.right, info.width);
        EXPECT_EQ(r.bottom, info.height);
        got.push_back(info);
        KivSpriteSetPos(sp, 4, static_cast<float>(y));
        y += m.cy + 8;
      }
    });
  }
  ASSERT_EQ(infos[0].size(), infos[1].size());
  for (size_t i = 0; i < infos[0].size(); ++i) {
    EXPECT_EQ(infos[0][i].width, infos[1][i].width);
    EXPECT_EQ(infos[0][i].cellWidth, infos[1][i].cellWidth);
  }
  int differ = 0;
  for (size_t i = 0; i < frames[0].pixels.size(); ++i) differ += WorstChannel(frames[0].pixels[i], frames[1].pixels[i]) > 8;
  EXPECT_EQ(differ, 0);
  DumpOnFailure("parity_text", frames[0], frames[1]);
}

// A filter on a picture that does not fill its GPU texture (200 x 100 in a
// 256 x 128 one) works on the picture alone: the blurred and softened
// edges are the software renderer's, not darkened by the texture's padding.
TEST_F(RendererParityTest, FiltersStopAtThePicturesEdgeOnBothRenderers) {
  // Two colours in bands, so a blur has something to mix.
  Image picture{200, 100, std::vector<uint32_t>(200 * 100)};
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x)
      picture.pixels[static_cast<size_t>(y) * 200 + x] = (x / 10 + y / 10) % 2 ? 0xFFE0B070u : 0xFF406080u;
  for (unsigned option : {3u, 5u | 4u << 8, 5u | 8u << 8}) {
    SCOPED_TRACE(option);
    plat::Frame frames[2];
    int n = 0;
    for (Side s : {Side::kSoft, Side::kGpuShader}) {
      SCOPED_TRACE(Name(s));
      frames[n++] = Draw(s, [&] {
        ASSERT_NE(Sprite(Solid(320, 180, 0xFF000000u), 100), nullptr);
        KivSprite* sp = Sprite(picture, 10);
        ASSERT_NE(sp, nullptr);
        ASSERT_EQ(KivSpriteSetOption(sp, option), 1);
        KivSpriteSetPos(sp, 20, 30);
      });
    }
    ASSERT_EQ(frames[0].width, frames[1].width);
    int differ = 0;
    for (size_t i = 0; i < frames[0].pixels.size(); ++i)
      differ += WorstChannel(frames[0].pixels[i], frames[1].pixels[i]) > 8;
    EXPECT_EQ(differ, 0);
    DumpOnFailure("parity_filter", frames[0], frames[1]);
  }
}

// A full-window movie shows its frames from the CPU screen; the transition
// that follows it starts from the movie's last frame on both renderers (on
// the GPU one the render target still holds the scene from before).
TEST_F(RendererParityTest, ATransitionAfterAFullWindowMovieStartsFromItsLastFrame) {
  for (Side s : {Side::kSoft, Side::kGpuShader}) {
    SCOPED_TRACE(Name(s));
    Draw(
        s, [&] { ASSERT_NE(Sprite(Solid(320, 180, 0xFF0000FFu), 100), nullptr); }, 1000, nullptr,
        [&] {
          // The movie's frame, as the player's step lays it into the screen and shows it.
          KivSoftScreen* screen = g_kiv->soft;
          ASSERT_TRUE(screen && screen->backBuffer);
          for (int y = 0; y < screen->height; ++y)
            for (int x = 0; x < screen->width; ++x)
              screen->backBuffer[static_cast<size_t>(y) * screen->width + x] =
                  0xFF000000u | static_cast<uint32_t>(x % 256) << 16 | static_cast<uint32_t>(y % 256) << 8;
          KivSoftPresent(screen);
          ASSERT_TRUE(KivEffectCapture(&g_kivEffect));
          int w = 0, h = 0, pitch = 0;
          const uint32_t* px = KivEffectOps()->lockSurface(KivGetCore(), g_kivEffect.capture, &w, &h, &pitch);
          ASSERT_NE(px, nullptr);
          ASSERT_GE(w, 320);
          ASSERT_GE(h, 180);
          int wrong = 0;
          for (int y = 0; y < 180; ++y)
            for (int x = 0; x < 320; ++x)
              wrong += (px[static_cast<size_t>(y) * pitch + x] & 0xFFFFFFu) !=
                       (static_cast<uint32_t>(x % 256) << 16 | static_cast<uint32_t>(y % 256) << 8);
          KivEffectOps()->unlockSurface(KivGetCore(), g_kivEffect.capture);
          EXPECT_EQ(wrong, 0) << "the capture is the movie's last frame";
        });
  }
}

// ---- The raster wave ----

// The wave's sideways shift at screen row y, in pixels, as the GPU
// renderer's vertex grid gives it: rows of vertices 16 pixels apart over the
// render target (the screen in its middle), each shifted by its angle's sine
// times the amplitude in tenths of half the target, linear between rows.
double GridShiftX(int screenH, int rtW, int rtH, float phase, float ampX, int y) {
  int cols = 0, rows = 0;
  KivRasterGridSize(rtW, rtH, &cols, &rows);
  const int rowStep = 511 / rows, e0 = static_cast<int>(phase * 511.0f);
  const double v = (y + (rtH - screenH) / 2 + 0.5) / rtH * (rows - 1);
  const int j = std::min(static_cast<int>(v), rows - 2);
  const double f = v - j;
  auto at = [&](int row) { return ampX * 0.1 * 0.5 * rtW * std::sin(2 * M_PI * ((e0 + (row + 1) * rowStep) & 511) / 512); };
  return at(j) * (1 - f) + at(j + 1) * f;
}

// The column of the bright line in row y, or -1.
int LineAt(const plat::Frame& f, int y, int from, int to) {
  int best = -1, bestV = 128;
  for (int x = std::max(0, from); x < std::min(f.width, to); ++x)
    if (Channel(Px(f, x, y), 8) > bestV) {
      bestV = Channel(Px(f, x, y), 8);
      best = x;
    }
  return best;
}

// Two sprites of different widths (64 and 256 texels once made powers of
// two) under one wave move by the same pixels, by the amplitude of the
// render target, on the software renderer, the RASTER effect and the grid.
TEST_F(RendererParityTest, ASpriteWavesByTheRenderTargetsAmplitudeOnEveryPath) {
  const float ampX = 0.5f;
  auto lined = [](int w, int h, int at) {
    Image img = Solid(w, h, 0xFF400000u);
    for (int y = 0; y < h; ++y) img.pixels[static_cast<size_t>(y) * w + at] = 0xFF40FF40u;
    return img;
  };
  std::vector<plat::Frame> frames;
  float phase = -1;
  for (Side s : {Side::kSoft, Side::kGpuShader, Side::kGpuGrid}) {
    SCOPED_TRACE(Name(s));
    KivSprite* a = nullptr;
    KivSprite* b = nullptr;
    float p = -2;
    frames.push_back(Draw(
        s,
        [&] {
          ASSERT_NE(Sprite(Solid(320, 180, 0xFF000000u), 100), nullptr);
          a = Sprite(lined(60, 160, 30), 10);
          b = Sprite(lined(200, 160, 100), 10);
          ASSERT_TRUE(a && b);
          KivSpriteSetPos(a, 20, 10);
          KivSpriteSetPos(b, 110, 10);
          const KivFxRaster wave{1000, ampX, 0.0f};
          ASSERT_EQ(KivSetFxEffect(a, 0, 1, 0, &wave), 1);
          ASSERT_EQ(KivSetFxEffect(b, 0, 1, 0, &wave), 1);
        },
        1250,
        [&] {
          // One frame first starts the phase clock; the measured frame is 100 ms on.
          ASSERT_EQ(KivRenderFrame(), 1);
        },
        [&] { p = static_cast<const float*>(static_cast<KivFxEffect*>(a->fx)->work)[0]; }));
    if (phase < 0) phase = p;
    EXPECT_FLOAT_EQ(p, phase) << "one phase on every path";
  }
  const int rtW = KivPowerOfTwo(320), rtH = KivPowerOfTwo(180);
  double largest = 0;
  for (size_t k = 0; k < frames.size(); ++k) {
    const Side s = k == 0 ? Side::kSoft : k == 1 ? Side::kGpuShader : Side::kGpuGrid;
    SCOPED_TRACE(Name(s));
    ASSERT_EQ(frames[k].width, 320);
    int off = 0;
    for (int y = 20; y < 160; y += 7) {
      const double want = GridShiftX(180, rtW, rtH, phase, ampX, y);
      largest = std::max(largest, std::fabs(want));
      const int la = LineAt(frames[k], y, 0, 105), lb = LineAt(frames[k], y, 105, 320);
      // The grid moves its vertices, the others look back from each pixel:
      // within a pixel and a half of the grid's shift.
      if (std::fabs(la - (50 + want)) > 1.5) ++off;
      if (std::fabs(lb - (210 + want)) > 1.5) ++off;
      if (off && off < 3) ADD_FAILURE() << "row " << y << " want " << want << " lines " << la << ", " << lb;
    }
    EXPECT_EQ(off, 0);
  }
  EXPECT_GT(largest, 6.0) << "the wave moved the sprites";
  DumpOnFailure("parity_wave_soft_shader", frames[0], frames[1]);
  DumpOnFailure("parity_wave_soft_grid", frames[0], frames[2]);
}

// A sprite with a centre lands in one place on both renderers: moved by
// half its centre, scaled and turned with it (also when the centre is odd
// and the move falls on a half pixel), alone and as the incoming half of a
// cross-fade. Measured: how far the centre moves the picture on each
// renderer, where its pixels lie, and the pixels themselves away from its
// outline.
TEST_F(RendererParityTest, ACentredTurnedSpriteLandsAlikeOnBothRenderers) {
  // Gentle steps (at most 2 a texel): a sample a texel off stays within 4.
  Image gentle{60, 40, std::vector<uint32_t>(60 * 40)};
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x)
      gentle.pixels[static_cast<size_t>(y) * 60 + x] = 0xFF000000u | static_cast<uint32_t>(60 + x * 100 / 60) << 16 |
                                                       static_cast<uint32_t>(180 - y * 60 / 40) << 8 |
                                                       static_cast<uint32_t>(100 + (x + y) / 2);
  const struct {
    const char* name;
    int cx, cy, angle;
    float scale;
    bool crossFade;
  } cases[] = {{"moved only", 30, 16, 0, 1.0f, false},        {"odd centre", 9, 7, 0, 1.0f, false},
               {"turned", 30, 16, 96, 1.0f, false},           {"turned back, scaled", -24, 10, -40, 1.5f, false},
               {"quarter turn, halved", 40, -20, 128, 0.5f, false}, {"in a cross-fade", 30, 16, 96, 1.0f, true}};
  const float px = 110.0f, py = 60.0f;
  auto frame = [&](Side side, const auto& c, bool centred) {
    KivTransition* t = nullptr;
    return Draw(
        side,
        [&] {
          ASSERT_NE(Sprite(Solid(320, 180, 0xFF000000u), 100), nullptr);
          KivSprite* s = Sprite(gentle, 10);
          ASSERT_NE(s, nullptr);
          KivSpriteSetPos(s, px, py);
          if (centred) KivSpriteSetCenterOffset(s, c.cx, c.cy);
          KivSpriteSetRotate(s, c.angle);
          KivSpriteSetScale(s, c.scale);
          if (c.crossFade) {
            // Finished: the incoming picture alone, drawn by the transition.
            t = KivSpriteCreateTransitionHandle();
            ASSERT_EQ(KivSpriteSetTransition(list, s, nullptr, 1, 0, 500, t), 1);
          }
        },
        1000, nullptr, [&] {
          if (t) KivSpriteReleaseTransitionHandle(t);
        });
  };
  // The middle of the picture's pixels.
  auto middle = [](const plat::Frame& f, double* x, double* y) {
    double sx = 0, sy = 0, count = 0;
    for (int j = 0; j < f.height; ++j)
      for (int i = 0; i < f.width; ++i)
        if (Px(f, i, j)) sx += i + 0.5, sy += j + 0.5, ++count;
    *x = count ? sx / count : -1;
    *y = count ? sy / count : -1;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // How the GPU's world matrix moves the picture: half the centre, scaled
    // and turned (y down).
    const double a = (c.angle & 511) * 2 * M_PI / 512;
    const double hx = c.cx / 2.0, hy = c.cy / 2.0;
    const double dx = c.scale * (hx * std::cos(a) + hy * std::sin(a));
    const double dy = c.scale * (hy * std::cos(a) - hx * std::sin(a));
    plat::Frame frames[2];
    int n = 0;
    for (Side side : {Side::kSoft, Side::kGpuShader}) {
      SCOPED_TRACE(Name(side));
      const plat::Frame plain = frame(side, c, false);
      frames[n++] = frame(side, c, true);
      double x0, y0, x1, y1;
      middle(plain, &x0, &y0);
      middle(frames[n - 1], &x1, &y1);
      EXPECT_NEAR(x1 - x0, dx, 0.75) << "moved across by the centre";
      EXPECT_NEAR(y1 - y0, dy, 0.75) << "moved down by the centre";
      // Turned alone (no scale) the picture's middle is where the GPU puts it.
      if (c.scale == 1.0f) {
        EXPECT_NEAR(x1, px + 30 + dx, 0.75);
        EXPECT_NEAR(y1, py + 20 + dy, 0.75);
      }
    }
    // (The software renderer's scaled turn places its box by whole pixels
    // of its own: scaled pictures are compared by the move alone.)
    if (c.scale != 1.0f) continue;
    // Pixel for pixel, but for a band along the outline where an edge may
    // fall a pixel apart.
    const double mx = px + 30 + dx, my = py + 20 + dy;
    int bad = 0;
    for (int y = 0; y < 180; ++y)
      for (int x = 0; x < 320; ++x) {
        const double ex = x + 0.5 - mx, ey = y + 0.5 - my;
        const double u = ex * std::cos(a) - ey * std::sin(a), v = ex * std::sin(a) + ey * std::cos(a);
        const bool nearEdge = (std::fabs(std::fabs(u) - 30) < 2.0 && std::fabs(v) < 22) ||
                              (std::fabs(std::fabs(v) - 20) < 2.0 && std::fabs(u) < 32);
        if (nearEdge) continue;
        if (WorstChannel(Px(frames[0], x, y), Px(frames[1], x, y)) > 4 && ++bad < 5)
          ADD_FAILURE() << "pixel " << x << "," << y << " soft " << std::hex << Px(frames[0], x, y) << " gpu "
                        << Px(frames[1], x, y);
      }
    EXPECT_EQ(bad, 0);
    DumpOnFailure(std::string("parity_centre_") + std::to_string(&c - cases), frames[0], frames[1]);
  }
}

// The screen wave: the frame drawn so far shifts alike on both renderers.
TEST_F(RendererParityTest, TheScreenWavesAlikeOnBothRenderers) {
  Image bars = Solid(320, 180, 0xFF000000u);
  for (int y = 0; y < 180; ++y)
    for (int x = 40; x < 320; x += 60) bars.pixels[static_cast<size_t>(y) * 320 + x] = 0xFF40FF40u;
  std::vector<plat::Frame> frames;
  for (Side s : {Side::kSoft, Side::kGpuShader, Side::kGpuGrid}) {
    SCOPED_TRACE(Name(s));
    frames.push_back(Draw(
        s,
        [&] {
          ASSERT_NE(Sprite(bars, 100), nullptr);
          int priority = 50;
          const KivFxRaster wave{1000, 0.4f, 0.0f};
          ASSERT_EQ(KivSetFxEffect(&priority, KIV_FX_SCREEN, 1, 0, &wave), 1);
        },
        1300, [&] { ASSERT_EQ(KivRenderFrame(), 1); }, [] { KivReleaseFxEffect(nullptr, KIV_FX_SCREEN); }));
  }
  int off = 0;
  for (size_t k = 1; k < frames.size(); ++k)
    for (int y = 10; y < 170; y += 5) {
      const int a = LineAt(frames[0], y, 60, 130), b = LineAt(frames[k], y, 60, 130);
      if (a < 0 || b < 0 || std::abs(a - b) > 1) ++off;
    }
  EXPECT_EQ(off, 0);
  int moved = 0;
  for (int y = 10; y < 170; y += 5) moved += LineAt(frames[0], y, 60, 130) != 100;
  EXPECT_GT(moved, 10) << "the wave moved the frame";
  DumpOnFailure("parity_screen_wave", frames[0], frames[1]);
}

}  // namespace

namespace {

// ---- Turns about x and y, the sprite filter and the full-screen filter ----

// A picture with soft features (a texel off changes little) and an edge of
// its own colour all round, so both its outline and its inside are
// compared: bands of colour crossing, a darker frame.
Image Soft(int w, int h) {
  Image img{w, h, std::vector<uint32_t>(static_cast<size_t>(w) * h)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool frame = x < 4 || y < 4 || x >= w - 4 || y >= h - 4;
      const uint32_t r = static_cast<uint32_t>(60 + 150 * x / w), g = static_cast<uint32_t>(40 + 160 * y / h);
      const uint32_t b = static_cast<uint32_t>(128 + 100 * std::sin((x + y) * 0.08));
      img.pixels[static_cast<size_t>(y) * w + x] =
          frame ? 0xFF302010u : 0xFF000000u | r << 16 | g << 8 | std::min<uint32_t>(255, b);
    }
  return img;
}

class TurnAndFilterParityTest : public RendererParityTest {
 protected:
  // Which sprite filter both renderers use (1 point, 2 linear when scaled).
  void SpriteFilter(int filter) {
    params.mode &= ~(KIV_MODE_TEX_FILTER_NONE | KIV_MODE_TEX_FILTER_NEAREST | KIV_MODE_TEX_FILTER_BILINEAR);
    params.mode |= filter == 2 ? KIV_MODE_TEX_FILTER_BILINEAR : KIV_MODE_TEX_FILTER_NEAREST;
  }
  // Soft against GPU within the parity tolerance.
  void ExpectParity(const plat::Frame& soft, const plat::Frame& gpu, const std::string& name) {
    ASSERT_EQ(soft.width, gpu.width);
    ASSERT_EQ(soft.height, gpu.height);
    const kivtest::FrameParity p = kivtest::CompareFrames(soft.pixels, gpu.pixels, soft.width, soft.height,
                                                          ::testing::TempDir() + "/" + name);
    EXPECT_TRUE(p.ok) << p.Describe();
  }
  // How many pixels are not the black background.
  static int64_t Drawn(const plat::Frame& f) {
    int64_t n = 0;
    for (uint32_t p : f.pixels) n += (p & 0xFFFFFFu) != 0;
    return n;
  }
};

// A sprite turned about x, about y, about both, mirrored, with a turn in
// the screen, scaled and with a centre: the software renderer draws each
// as the GPU renderer's orthographic projection shows it.
TEST_F(TurnAndFilterParityTest, SpritesTurnedAboutXAndYMatchTheGpu) {
  const struct {
    const char* name;
    int x, y, z;
    float scale;
    int cx, cy;
    int filter;
  } cases[] = {
      {"about x", 100, 0, 0, 1.0f, 0, 0, 1},         {"about y", 0, 80, 0, 1.0f, 0, 0, 1},
      {"about both", 100, 80, 0, 1.0f, 0, 0, 1},     {"mirrored about y", 0, 300, 0, 1.0f, 0, 0, 1},
      {"both and in the screen", 60, 90, 40, 1.0f, 0, 0, 1},
      {"about x, scaled", 100, 0, 0, 1.5f, 0, 0, 1}, {"about both, halved", 100, 80, 20, 0.5f, 0, 0, 1},
      {"about y with a centre", 0, 80, 0, 1.0f, 40, -20, 1},
      {"about both, scaled, linear", 100, 80, 0, 1.25f, 0, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpriteFilter(c.filter);
    plat::Frame frames[2];
    int n = 0;
    for (Side side : {Side::kSoft, Side::kGpuShader}) {
      SCOPED_TRACE(Name(side));
      frames[n++] = Draw(side, [&] {
        ASSERT_NE(Sprite(Solid(320, 180, 0xFF000000u), 100), nullptr);
        KivSprite* s = Sprite(Soft(120, 90), 10);
        ASSERT_NE(s, nullptr);
        KivSpriteSetPos(s, 100, 45);
        KivSpriteSetRotateEx(s, c.x, c.y, c.z);
        KivSpriteSetScale(s, c.scale);
        KivSpriteSetCenterOffset(s, c.cx, c.cy);
      });
    }
    // The turn shows: fewer pixels than the flat picture's (x and y turns
    // shorten it), and none at all is not a match.
    const int64_t flat = static_cast<int64_t>(120 * 90 * c.scale * c.scale);
    EXPECT_GT(Drawn(frames[1]), flat / 10);
    if (c.z == 0) {
      EXPECT_LT(Drawn(frames[1]), flat * 9 / 10);
    }
    ExpectParity(frames[0], frames[1], std::string("parity_turn_") + std::to_string(&c - cases));
  }
}

// An edge-on sprite (a quarter turn about x or y) draws nothing on either.
TEST_F(TurnAndFilterParityTest, AnEdgeOnSpriteDrawsNothing) {
  for (int about : {0, 1}) {
    for (Side side : {Side::kSoft, Side::kGpuShader}) {
      SCOPED_TRACE(Name(side));
      const plat::Frame f = Draw(side, [&] {
        KivSprite* s = Sprite(Soft(120, 90), 10);
        ASSERT_NE(s, nullptr);
        KivSpriteSetPos(s, 100, 45);
        KivSpriteSetRotateEx(s, about ? 0 : 128, about ? 384 : 0, 0);
      });
      EXPECT_LE(Drawn(f), 120) << "at most a line of pixels";
    }
  }
}

// The sprite filter 2 samples a scaled sprite linearly on both renderers
// (enlarged and shrunk); filter 1 keeps the nearest texel.
TEST_F(TurnAndFilterParityTest, TheSpriteFilterSamplesScaledSpritesAlike) {
  // A checker of 2 x 2 texel squares: nearest keeps its two colours,
  // linear mixes them.
  Image checker{64, 48, std::vector<uint32_t>(64 * 48)};
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      checker.pixels[static_cast<size_t>(y) * 64 + x] = ((x / 2 + y / 2) % 2) ? 0xFFE0C040u : 0xFF2040A0u;
  for (int filter : {1, 2}) {
    // (Scales that put no pixel centre exactly on a texel's edge: there
    // the GPU's interpolated coordinate may fall either side.)
    for (float scale : {1.7f, 0.6f}) {
      SCOPED_TRACE(::testing::Message() << "filter " << filter << " scale " << scale);
      SpriteFilter(filter);
      plat::Frame frames[2];
      int n = 0;
      for (Side side : {Side::kSoft, Side::kGpuShader}) {
        SCOPED_TRACE(Name(side));
        frames[n++] = Draw(side, [&] {
          ASSERT_NE(Sprite(Solid(320, 180, 0xFF000000u), 100), nullptr);
          KivSprite* s = Sprite(Soft(120, 90), 10);
          KivSprite* t = Sprite(checker, 10);
          ASSERT_TRUE(s && t);
          KivSpriteSetPos(s, 30, 45);
          KivSpriteSetScale(s, scale);
          KivSpriteSetPos(t, 200, 60);
          KivSpriteSetScale(t, scale);
        });
      }
      // Mixed colours inside the checker only where the filter is linear.
      int mixed = 0;
      const plat::Frame& soft = frames[0];
      for (int y = 75; y < 94; ++y)
        for (int x = 220; x < 245; ++x) {
          const uint32_t p = Px(soft, x, y);
          mixed += p != 0xE0C040u && p != 0x2040A0u;
        }
      if (filter == 2) EXPECT_GT(mixed, 50);
      else EXPECT_EQ(mixed, 0);
      ExpectParity(frames[0], frames[1], "parity_sprite_filter");
    }
  }
}

// Full screen, each full-screen filter scales the frame into the aspect
// rectangle alike on both renderers: point, linear and bicubic.
TEST_F(TurnAndFilterParityTest, EachFullScreenFilterScalesTheFrameAlike) {
  auto fullScreen = [&](Side side, int filter) {
    plat::Frame f;
    params.mode = side == Side::kSoft ? (params.mode & ~KIV_MODE_GPU) : (params.mode | KIV_MODE_GPU);
    params.mode |= KIV_MODE_SHADER;
    plat::SetHeadlessMonitors({{0, 0, 704, 480}});
    EXPECT_TRUE(Start());
    if (!g_kiv) return f;
    // The picture inside a black margin: the GPU's linear filter reads the
    // render target around the screen, which the software one repeats.
    EXPECT_NE(Sprite(Soft(300, 160), 10), nullptr);
    KivSprite* s = static_cast<KivSprite*>(list->head.next->object);
    KivSpriteSetPos(s, 10, 10);
    EXPECT_EQ(KivPlaceFullScreenWindow(g_kiv->soft, 1), 1);
    g_kiv->params.fullScreen = 1;
    g_kiv->soft->aspect = 1;
    KivSoftSetAspectRect(g_kiv->soft, 1);
    g_kiv->soft->setup.fullScreenFilter = filter;
    if (side != Side::kSoft) {
      Kiv3DContext* c = Ctx();
      EXPECT_TRUE(Kiv3DCurrent(c));
      c->fullScreenFilter = filter;
      EXPECT_EQ(Kiv3DLoadBicubic(c), 1);
      Kiv3DSetAspectRect(c);
    }
    g_kiv->frameTime = 1000;
    EXPECT_EQ(KivRenderFrame(), 1);
    f = Shown();
    Release();
    KivUninit();
    plat::SetHeadlessMonitors({{0, 0, 1920, 1080}});
    return f;
  };
  plat::Frame point;
  for (int filter : {1, 2, 3}) {
    SCOPED_TRACE(filter);
    const plat::Frame soft = fullScreen(Side::kSoft, filter), gpu = fullScreen(Side::kGpuShader, filter);
    ASSERT_EQ(soft.width, 704);
    ASSERT_EQ(soft.height, 480);
    // 320 x 180 into 704 x 396 (aspect kept), bars above and below.
    EXPECT_EQ(Px(soft, 352, 41), 0u) << "bar above";
    EXPECT_EQ(Px(soft, 352, 438), 0u) << "bar below";
    EXPECT_NE(Px(soft, 352, 100), 0u);
    ExpectParity(soft, gpu, std::string("parity_full_screen_") + std::to_string(filter));
    if (filter == 1) {
      point = soft;
      continue;
    }
    // The smooth filters do not take the nearest pixel: the frame differs
    // from the point-sampled one across the picture.
    int differ = 0;
    for (size_t i = 0; i < soft.pixels.size(); ++i) differ += WorstChannel(soft.pixels[i], point.pixels[i]) > 2;
    EXPECT_GT(differ, 5000);
  }
}

}  // namespace

namespace {

// A difference image whose rectangle runs past its base is clipped to the
// base on both renderers: the part inside is applied, nothing lands in the
// GPU texture's padding past the picture, and the two draw the same.
TEST_F(RendererParityTest, ADifferenceImagePastItsBaseIsClippedOnBothRenderers) {
  // Made against a 40 x 30 picture; the base it names is 12 x 9 (a 16 x 16
  // texture on the GPU renderer).
  auto pattern = [](int w, int h) {
    Image img{w, h, std::vector<uint32_t>(static_cast<size_t>(w) * h)};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        img.pixels[static_cast<size_t>(y) * w + x] =
            0xFF000000u | static_cast<uint32_t>(x * 20) << 16 | static_cast<uint32_t>(y * 25) << 8 | 0x40u;
    return img;
  };
  const Image big = pattern(40, 30), small = pattern(12, 9);
  Image changed = big;
  for (int y = 5; y < 12; ++y)
    for (int x = 8; x < 30; ++x) changed.pixels[static_cast<size_t>(y) * 40 + x] ^= 0x00102030u;
  Image want = small;
  for (int y = 5; y < 9; ++y)
    for (int x = 8; x < 12; ++x) want.pixels[static_cast<size_t>(y) * 12 + x] ^= 0x00102030u;
  char tmpl[] = "/tmp/kivpgdXXXXXX";
  const std::string folder = mkdtemp(tmpl);
  kivtools::GeOptions o;
  o.method = 1;
  ASSERT_TRUE(kivtools::WriteFileBytes(folder + "/SMALL.GE", kivtools::EncodeGe(small, o)));
  kivtools::PgdOptions po;
  po.baseName = "SMALL.GE";
  std::vector<uint8_t> pgd;
  std::string error;
  ASSERT_TRUE(kivtools::EncodePgd(big, changed, po, &pgd, &error)) << error;
  ASSERT_TRUE(kivtools::WriteFileBytes(folder + "/WIDE.PGD", pgd));
  plat::Frame frames[2];
  int n = 0;
  for (Side side : {Side::kSoft, Side::kGpuShader}) {
    SCOPED_TRACE(Name(side));
    frames[n++] = Draw(side, [&] {
      ASSERT_EQ(KivSystemPathSet(folder.c_str()), 1);
      KivSprite* s = KivSpriteLoad(list, "WIDE.PGD", 10);
      ASSERT_NE(s, nullptr);
      KivSpriteSetPos(s, 20, 10);
      int w = 0, h = 0;
      const uint32_t* px = KivSpriteLock(s, &w, &h);
      ASSERT_NE(px, nullptr);
      int wrong = 0, padding = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const uint32_t p = px[static_cast<size_t>(y) * w + x];
          if (x < 12 && y < 9) wrong += p != want.pixels[static_cast<size_t>(y) * 12 + x];
          else padding += p != 0;
        }
      KivSpriteUnlock(s);
      EXPECT_EQ(wrong, 0) << "the part inside the base is applied";
      EXPECT_EQ(padding, 0) << "nothing past the picture";
    });
  }
  for (const plat::Frame& f : frames) {
    ASSERT_EQ(f.width, 320);
    EXPECT_EQ(Px(f, 20 + 9, 10 + 6), want.pixels[6 * 12 + 9] & 0xFFFFFFu);
    EXPECT_EQ(Px(f, 20 + 12, 10 + 6), 0u) << "nothing drawn past the base";
  }
  int differ = 0;
  for (size_t i = 0; i < frames[0].pixels.size(); ++i)
    differ += WorstChannel(frames[0].pixels[i], frames[1].pixels[i]) > 0;
  EXPECT_EQ(differ, 0);
  std::system(("rm -rf '" + folder + "'").c_str());
}

}  // namespace
