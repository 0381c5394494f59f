// Frames drawn in part: when only some sprites change, each renderer draws
// and presents only the rectangle they covered before and cover now. What
// the player sees must be what a whole redraw shows, pixel for pixel: a
// scene of plain, added, multiplied, copied, turned, scaled and tilted
// sprites, a cell sheet and a picture written by hand goes through random
// changes (moves on and off the screen, colours, cells, turns, sprites
// hidden, released and made anew, pixels rewritten), several frames in a
// row drawn in part, then compared with the same scene drawn whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "image_encoder.h"
#include "render/gpu_context.h"
#include "render/soft_screen.h"
#include "sprite/sprite.h"
#include "support/gpu_fixture.h"
#include "task/render_list.h"

namespace {

using kivtools::Image;

// A picture whose pixels all differ, with a band of alphas across it.
Image Pattern(int w, int h, uint32_t seed, bool alphas) {
  Image img{w, h, std::vector<uint32_t>(static_cast<size_t>(w) * h)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t a = alphas ? static_cast<uint32_t>((x * 255) / std::max(1, w - 1)) : 0xFFu;
      img.pixels[static_cast<size_t>(y) * w + x] =
          a << 24 | ((x * 7 + y * 3 + seed) & 0xFF) << 16 | ((y * 11 + seed * 5) & 0xFF) << 8 | ((x * 5 + seed) & 0xFF);
    }
  return img;
}

// Which renderer, and whether the window shows the screen scaled (a client
// area half as large again, every window pixel drawn from the screen's).
struct Side {
  bool gpu, scaled;
};

class PartialFrameTest : public kivtest::GpuEngineTest, public ::testing::WithParamInterface<Side> {
 protected:
  bool Gpu() const { return GetParam().gpu; }
  void StartSide() {
    if (!Gpu()) params.mode &= ~KIV_MODE_GPU;
    if (GetParam().scaled) {
      params.clientWidth = 480;
      params.clientHeight = 270;
    }
    ASSERT_TRUE(Start());
    ASSERT_EQ(Kiv3DIs() != 0, Gpu());
  }
  KivSprite* Sprite(const Image& img, int priority) { return Load(kivtools::EncodeTga(img, 32), priority); }
  int PartsDrawn() { return Gpu() ? Ctx()->partsDrawn : g_kiv->soft->partsDrawn; }
  int Presents() { return static_cast<plat::Window*>(g_kiv->window)->backend()->PresentCount(); }
  // The last frame as a capture reads it (the back buffer; the GPU's
  // render target read back into it).
  std::vector<uint32_t> BackBuffer() {
    KivSoftScreen* store = Gpu() ? Ctx()->store : g_kiv->soft;
    if (Gpu()) {
      EXPECT_TRUE(Kiv3DResolveBackBuffer(Ctx()));
    }
    return std::vector<uint32_t>(store->backBuffer, store->backBuffer + static_cast<size_t>(store->width) * store->height);
  }
  // The frame as drawn now, on the screen and in the back buffer, and the
  // same scene drawn whole.
  void ExpectSameAsWhole(int step) {
    const plat::Frame part = Shown();
    const std::vector<uint32_t> partBack = BackBuffer();
    KivFrameChangeReset();
    ASSERT_EQ(KivRenderFrameIfChanged(), 1);
    const plat::Frame whole = Shown();
    const std::vector<uint32_t> wholeBack = BackBuffer();
    ASSERT_EQ(part.width, whole.width);
    ASSERT_EQ(part.pixels.size(), whole.pixels.size());
    for (size_t i = 0; i < part.pixels.size(); ++i)
      ASSERT_EQ(part.pixels[i], whole.pixels[i])
          << "shown, step " << step << " at (" << i % whole.width << ", " << i / whole.width << ")";
    ASSERT_EQ(partBack.size(), wholeBack.size());
    for (size_t i = 0; i < partBack.size(); ++i)
      ASSERT_EQ(partBack[i], wholeBack[i]) << "back buffer, step " << step << " at " << i;
  }
};

TEST_P(PartialFrameTest, SpritesChangedInPartShowWhatAWholeRedrawShows) {
  StartSide();
  std::vector<KivSprite*> sprites;
  ASSERT_NE(Sprite(Pattern(320, 180, 1, false), 1000), nullptr);  // the background
  struct Kind {
    int w, h, mode, rot, rotX, rotY;
    float scale;
  };
  const Kind kinds[] = {{40, 30, 1, 0, 0, 0, 1.0f},   {24, 24, 2, 0, 0, 0, 1.0f},  {30, 20, 3, 0, 0, 0, 1.0f},
                        {32, 32, 1, 37, 0, 0, 1.0f},  {20, 20, 1, 0, 0, 0, 1.7f},  {30, 30, 1, 0, 40, 60, 1.0f},
                        {16, 16, 0, 0, 0, 0, 1.0f},   {28, 18, 1, 100, 0, 0, 0.6f}};
  auto make = [&](size_t i) {
    const Kind& k = kinds[i];
    KivSprite* s = Sprite(Pattern(k.w, k.h, static_cast<uint32_t>(i * 40), true), static_cast<int>(10 + i));
    if (!s) return s;
    KivSpriteSetRenderMode(s, k.mode);
    KivSpriteSetRotateEx(s, k.rotX, k.rotY, k.rot);
    KivSpriteSetScale(s, k.scale);
    KivSpriteSetPos(s, static_cast<float>(20 + 35 * i), static_cast<float>(15 + 17 * i));
    return s;
  };
  for (size_t i = 0; i < std::size(kinds); ++i) {
    sprites.push_back(make(i));
    ASSERT_NE(sprites.back(), nullptr);
  }
  // A cell sheet, as the click-wait icon blinks through its cells.
  KivSprite* icon = Sprite(Pattern(64, 16, 200, true), 5);
  ASSERT_NE(icon, nullptr);
  ASSERT_EQ(KivSpriteSetOffsetRect(icon, 16, 16), 1);
  KivSpritePaint(icon, 0);
  KivSpriteSetPos(icon, 290.0f, 150.0f);
  g_kiv->frameTime = 1000;
  ASSERT_EQ(KivRenderFrameIfChanged(), 1);

  std::mt19937 rng(Gpu() ? 7 : 11);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  for (int step = 1; step <= 80; ++step) {
    for (int changes = 1 + pick(2); changes > 0; --changes) {
      const size_t i = static_cast<size_t>(pick(static_cast<int>(sprites.size())));
      KivSprite*& s = sprites[i];
      switch (pick(9)) {
        case 0: KivSpriteSetPos(s, static_cast<float>(pick(380) - 30), static_cast<float>(pick(240) - 30)); break;
        case 1: KivSpriteSetPos(s, s->x + 0.5f * static_cast<float>(pick(7) - 3), s->y + 1.0f); break;
        case 2: KivSpriteSetColor(s, 0xFF000000u - (static_cast<uint32_t>(pick(200)) << 24) + 0xC0FF80u); break;
        case 3: KivSpriteViewCtrl(s, s->visible ? 0 : 1); break;
        case 4: KivSpriteSetRotateEx(s, kinds[i].rotX, kinds[i].rotY, pick(512)); break;
        case 5: KivSpriteSetScale(s, 0.5f + 0.25f * static_cast<float>(pick(6))); break;
        case 6:  // released, and a new one made in its place
          ASSERT_EQ(KivSpriteRelease(list, s), 1);
          s = make(i);
          ASSERT_NE(s, nullptr);
          break;
        case 7: {  // pixels written by hand
          int w = 0, h = 0;
          uint32_t* px = KivSpriteLock(s, &w, &h);
          ASSERT_NE(px, nullptr);
          for (int k = 0; k < w; ++k) px[static_cast<size_t>(pick(h)) * w + k] = 0xFF00FF00u | static_cast<uint32_t>(step);
          KivSpriteUnlock(s);
          break;
        }
        default: KivSpriteRectSetPos(icon, static_cast<unsigned>(step % 4), 0); break;
      }
    }
    g_kiv->frameTime += 16;
    const int drawn = KivRenderFrameIfChanged();
    ASSERT_TRUE(drawn == 1 || drawn == 2) << step;
    if (step % 4 == 0) ExpectSameAsWhole(step);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(PartsDrawn(), 30) << "the changes were drawn in part";

  // Input alone changes no pixel: nothing is drawn or presented.
  const int presents = Presents();
  g_kiv->input.mouseX.store(g_kiv->input.mouseX.load() + 5);
  g_kiv->frameTime += 16;
  EXPECT_EQ(KivRenderFrameIfChanged(), 2);
  EXPECT_EQ(Presents(), presents);
  // A sprite moved wholly off the screen and back: nothing, then its part.
  KivSpriteSetPos(icon, 400.0f, 300.0f);
  ASSERT_EQ(KivRenderFrameIfChanged(), 1) << "its old place is drawn";
  KivSpriteSetPos(icon, 500.0f, 300.0f);
  EXPECT_EQ(KivRenderFrameIfChanged(), 2) << "off the screen before and after";
  KivSpriteSetPos(icon, 10.0f, 10.0f);
  const int parts = PartsDrawn();
  ASSERT_EQ(KivRenderFrameIfChanged(), 1);
  EXPECT_EQ(PartsDrawn(), parts + 1);
  ExpectSameAsWhole(0);
}

INSTANTIATE_TEST_SUITE_P(Renderers, PartialFrameTest,
                         ::testing::Values(Side{false, false}, Side{true, false}, Side{false, true}, Side{true, true}),
                         [](const ::testing::TestParamInfo<Side>& i) {
                           return std::string(i.param.gpu ? "Gpu" : "Software") + (i.param.scaled ? "Scaled" : "");
                         });

}  // namespace
