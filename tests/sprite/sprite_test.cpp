// Sprites: creation from every image format our encoder writes, the
// documented defaults, setters and the info record, cells, hit tests and the
// front-most sprite, the size tag, difference images, the cross-fade on the
// virtual clock, locked sprites, release while a frame is drawn, and bad
// input that must give NULL without leaking anything.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/blend_reference.h"
#include "support/engine_fixture.h"
#include "support/sprite_scene.h"
#include "image/image_decode.h"
#include "image_encoder.h"
#include "platform/window/display.h"
#include "platform/core/error.h"
#include "task/render_list.h"
#include "render/soft_screen.h"
#include "sprite/sprite.h"

using namespace kivtest;
using kivtools::Image;
using Bytes = std::vector<uint8_t>;

namespace {



// Builds a w by h image filled with one pixel value. The product is taken in size_t, so the count
// is not computed in int.
Image Solid(int w, int h, uint32_t px) { return Image{w, h, std::vector<uint32_t>(static_cast<size_t>(w) * h, px)}; }

// Makes a deterministic picture whose channels all vary with x and y, so a decoder that swaps
// rows, channels or byte order gives different pixels. With alpha false every pixel is opaque,
// which lets 24-bit formats round-trip exactly. Example at x=1, y=2: alpha (29+26)&0xFF = 55, red
// 9, green 10, blue 7, giving 0x37090A07.
Image Pattern(int w, int h, bool alpha = true) {
  Image img{w, h, std::vector<uint32_t>(static_cast<size_t>(w) * h)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Alpha is masked to 8 bits, so it sweeps the full 0..255 range, including 0 and the low
      // values the hit tests care about.
      const uint32_t a = alpha ? static_cast<uint32_t>((x * 29 + y * 13) & 0xFF) : 0xFFu;
      // Packs as alpha, red, green, blue from the high byte down. Each channel is masked to 0..255
      // first, so no value spills into its neighbour.
      img.pixels[static_cast<size_t>(y) * w + x] = a << 24 | static_cast<uint32_t>((x * 7 + y) & 0xFF) << 16 |
                                                   static_cast<uint32_t>((y * 5) & 0xFF) << 8 |
                                                   static_cast<uint32_t>((x + 3 * y) & 0xFF);
    }
  // Rows are stored top to bottom, y * w + x, which is the layout every expected vector in this
  // file uses.
  return img;
}

// Collects everything written to the debug sink while it lives. The lambda captures this, so the
// object must stay where it was made. The destructor clears the sink rather than restoring an
// earlier one, so only one capture should be alive at a time.
struct DebugCapture {
  std::string text;
  DebugCapture() {
    plat::SetDebugOutputSink([this](std::string_view s) { text.append(s); });
  }
  ~DebugCapture() { plat::SetDebugOutputSink(nullptr); }
};

// Fixture for sprite tests. list, folder, screen and live come from the base fixture; the helpers
// here wrap encoding, loading, pixel read-back and frame rendering.
class SpriteTest : public SpriteSceneTest {
 protected:
  // An empty buffer is refused here, so an encoder failure shows up at this point rather than as a
  // puzzling load failure. As with any gtest ASSERT in a void helper, a failure returns from the
  // helper only, not from the test.
  void Write(const std::string& name, const Bytes& data) {
    ASSERT_FALSE(data.empty()) << name;
    ASSERT_TRUE(kivtools::WriteFileBytes(folder + "/" + name, data));
  }
  // Encodes the image as GE in memory (method 1 unless told otherwise) and loads it under the name
  // "mem". The byte count is narrowed to int for the load call.
  KivSprite* FromGe(const Image& img, int priority = 0, int method = 1) {
    kivtools::GeOptions o;
    o.method = method;
    Bytes ge = kivtools::EncodeGe(img, o);
    return KivSpriteLoadMemory(list, "mem", ge.data(), static_cast<int>(ge.size()), priority);
  }
  // Copies the sprite's pixels out between lock and unlock. Unlock is called even when the lock
  // gave no pointer. On failure the result is empty, so a comparison against an expected vector
  // fails visibly.
  std::vector<uint32_t> PixelsOf(KivSprite* s) {
    int w = 0, h = 0;
    uint32_t* px = KivSpriteLock(s, &w, &h);
    std::vector<uint32_t> out;
    if (px) out.assign(px, px + static_cast<size_t>(w) * h);
    KivSpriteUnlock(s);
    return out;
  }
  // Renders one frame and fails the current test unless the renderer reports 1. Tests that read
  // the back buffer call this first.
  void Frame() { ASSERT_EQ(KivRenderFrame(), 1); }
  // Reads the soft screen's back buffer row-major, using the screen width as the stride. There is
  // no bounds check, so callers keep x and y on screen.
  uint32_t At(int x, int y) const { return screen->backBuffer[static_cast<size_t>(y) * screen->width + x]; }
  // The live-allocation count once everything made since set-up is gone.
  void ExpectNothingLeft() { EXPECT_EQ(KivMemoryLive(), live); }

};

// ---------------------------------------------------------------- creation

TEST_F(SpriteTest, BlankSpriteHasTheDocumentedDefaults) {
  // Priority 7 is both stored in the info record and copied to the list node, as checked below.
  KivSprite* s = KivSpriteCreate(list, 30, 20, 7);
  ASSERT_NE(s, nullptr);
  KivSpriteInfo info;
  ASSERT_EQ(KivSpriteGetInfo(s, &info), 1);
  EXPECT_EQ(info.visible, 1);
  EXPECT_EQ(info.colour, 0xFFFFFFFFu);
  EXPECT_EQ(info.x, 0.0f);
  EXPECT_EQ(info.width, 30);
  EXPECT_EQ(info.height, 20);
  EXPECT_EQ(info.cellWidth, 30);
  EXPECT_EQ(info.cellHeight, 20);
  EXPECT_EQ(info.priority, 7);
  EXPECT_EQ(info.scale, 1.0f);
  EXPECT_EQ(info.rotationZ, 0.0f);
  EXPECT_EQ(info.renderMode, 1);
  EXPECT_EQ(info.offsetX, 0);
  EXPECT_EQ(info.centreX, 0);
  // Pins the record at 18 four-byte fields with no padding, so the memcmp round trip in the setter
  // test covers every byte.
  static_assert(sizeof(KivSpriteInfo) == 18 * 4);
  KivRect r;
  ASSERT_EQ(KivSpriteGetRect(s, &r), 1);
  EXPECT_EQ(r.right, 30);
  EXPECT_EQ(r.bottom, 20);
  // A new 30 by 20 sprite holds 600 pixels, all zero.
  EXPECT_EQ(PixelsOf(s), std::vector<uint32_t>(600, 0u));
  // The only sprite in the list is the first node after the head.
  EXPECT_EQ(list->head.next->object, s);
  EXPECT_EQ(list->head.next->priority, 7);
  // The last error is cleared first, so the next check sees only what the null-list create sets.
  plat::SetLastError(0);
  EXPECT_EQ(KivSpriteCreate(nullptr, 4, 4, 0), nullptr);
  EXPECT_EQ(plat::GetLastError(), plat::kErrorInvalidHandle);
  EXPECT_EQ(KivSpriteCreate(list, -1, 4, 0), nullptr);
  EXPECT_EQ(KivSpriteRelease(list, s), 1);
  // Holds only if the failed create with width -1 and the successful release together leave the
  // last error at 0.
  EXPECT_EQ(plat::GetLastError(), 0u);
  EXPECT_EQ(list->head.next, nullptr);
  // Every allocation made by this test has been returned by now.
  ExpectNothingLeft();
}

TEST_F(SpriteTest, LoadsEveryFormatFromFilesExactly) {
  // 24-bit formats cannot carry alpha, so those cases compare against the opaque pattern instead.
  const Image img = Pattern(37, 23);
  const Image opaque = Pattern(37, 23, false);
  struct Case {
    const char* name;
    Bytes file;
    const Image* expect;
  };
  auto ge = [](const Image& i, int method, int bpp) {
    kivtools::GeOptions o;
    o.method = method;
    o.bpp = bpp;
    return kivtools::EncodeGe(i, o);
  };
  // GE methods 1, 3 (at 32 and 24 bits) and 0, BMP at 32 and 24 bits plus a top-down 32-bit one,
  // and TGA at 32 and 24 bits. A width of 37 makes 24-bit BMP rows 111 bytes, which need one
  // padding byte to reach 112.
  std::vector<Case> cases = {
      {"planar.ge", ge(img, 1, 32), &img},      {"line32.ge", ge(img, 3, 32), &img},
      {"line24.ge", ge(opaque, 3, 24), &opaque}, {"raw.ge", ge(img, 0, 32), &img},
      {"alpha.bmp", kivtools::EncodeBmp(img, 32), &img}, {"flat.bmp", kivtools::EncodeBmp(opaque, 24), &opaque},
      {"top.bmp", kivtools::EncodeBmp(img, 32, true), &img}, {"alpha.tga", kivtools::EncodeTga(img, 32), &img},
      {"flat.tga", kivtools::EncodeTga(opaque, 24), &opaque},
  };
  for (const Case& c : cases) {
    Write(c.name, c.file);
    // Loads by file name with priority 3. Each case is released at the end of the loop, so sprites
    // do not pile up in the list.
    KivSprite* s = KivSpriteLoad(list, c.name, 3);
    ASSERT_NE(s, nullptr) << c.name;
    EXPECT_EQ(PixelsOf(s), c.expect->pixels) << c.name;
    KivSpriteInfo info;
    KivSpriteGetInfo(s, &info);
    EXPECT_EQ(info.width, 37) << c.name;
    EXPECT_EQ(info.cellHeight, 23) << c.name;
    EXPECT_EQ(KivSpriteRelease(list, s), 1);
  }
  // The lossy method decodes to what the decoder makes of the same file.
  Bytes ycc = ge(opaque, 2, 32);
  Write("ycc.ge", ycc);
  // The file was written as "ycc.ge" but is loaded as "YCC.GE", so this expects name lookup to
  // ignore case.
  KivSprite* s = KivSpriteLoad(list, "YCC.GE", 0);
  ASSERT_NE(s, nullptr);
  // The expected pixels come from KivGeDecode with a work buffer of kKivGeWorkSize bytes, not from
  // the source image, because method 2 does not reproduce the source exactly.
  std::vector<uint32_t> want(37 * 23, 0);
  std::vector<uint8_t> work(kKivGeWorkSize);
  ASSERT_EQ(KivGeDecode(ycc, want, 37, work), 1);
  EXPECT_EQ(PixelsOf(s), want);
  KivSpriteRelease(list, s);
  ExpectNothingLeft();
}

TEST_F(SpriteTest, GeHeadGivesPositionAndCells) {
  kivtools::GeOptions o;
  o.method = 1;
  o.x = 12;
  o.y = -5;
  o.cellWidth = 8;
  o.cellHeight = 4;
  // A 32 by 8 image cut into 8 by 4 cells gives 4 columns and 2 rows. The header also carries a
  // negative y.
  Bytes ge = kivtools::EncodeGe(Pattern(32, 8), o);
  KivSprite* s = KivSpriteLoadMemory(list, "cells", ge.data(), static_cast<int>(ge.size()), 0);
  ASSERT_NE(s, nullptr);
  KivSpriteInfo info;
  KivSpriteGetInfo(s, &info);
  EXPECT_EQ(info.x, 12.0f);
  EXPECT_EQ(info.y, -5.0f);
  EXPECT_EQ(info.cellWidth, 8);
  EXPECT_EQ(info.cellHeight, 4);
  KivRect r;
  KivSpriteGetRect(s, &r);
  // The starting rectangle is the first cell, 0..8 by 0..4, not the whole image.
  EXPECT_EQ(r.right, 8);
  EXPECT_EQ(r.bottom, 4);
  // The surface entry keeps the name passed to LoadMemory.
  EXPECT_STREQ(static_cast<KivSoftSurface*>(s->surface)->entry->name, "cells");
  // BMP: position 0, cells the whole image.
  Bytes bmp = kivtools::EncodeBmp(Pattern(10, 6), 32);
  KivSprite* b = KivSpriteLoadMemory(list, "b", bmp.data(), static_cast<int>(bmp.size()), 0);
  ASSERT_NE(b, nullptr);
  KivSpriteGetInfo(b, &info);
  EXPECT_EQ(info.x, 0.0f);
  EXPECT_EQ(info.cellWidth, 10);
  EXPECT_EQ(info.cellHeight, 6);
}

// ---------------------------------------------------------------- setters

TEST_F(SpriteTest, SettersWriteTheirFieldsAndNullHandlesFail) {
  KivSprite* s = KivSpriteCreate(list, 40, 30, 0);
  ASSERT_NE(s, nullptr);
  // Move adds to Set: x is 1.5 + 1.0 = 2.5 and y is 2.5 - 1.0 = 1.5.
  KivSpriteSetPos(s, 1.5f, 2.5f);
  KivSpriteMovePos(s, 1.0f, -1.0f);
  // The offsets accumulate the same way: (3, 4) plus (1, 1) is (4, 5).
  KivSpriteSetOffsetPos(s, 3, 4);
  KivSpriteMoveOffsetPos(s, 1, 1);
  KivSpriteSetScale(s, 0.5f);
  KivSpriteSetRotateEx(s, 1, 2, 3);
  KivSpriteSetCenterOffset(s, 9, 8);
  KivSpriteSetColor(s, 0x80112233u);
  KivSpriteSetRenderMode(s, 2);
  // Visibility 0 hides the sprite, which KivSpriteViewIs then reports.
  KivSpriteViewCtrl(s, 0);
  KivSpriteInfo info;
  KivSpriteGetInfo(s, &info);
  EXPECT_EQ(info.x, 2.5f);
  EXPECT_EQ(info.y, 1.5f);
  EXPECT_EQ(info.offsetX, 4);
  EXPECT_EQ(info.offsetY, 5);
  EXPECT_EQ(info.scale, 0.5f);
  EXPECT_EQ(info.rotationX, 1.0f);
  EXPECT_EQ(info.rotationY, 2.0f);
  EXPECT_EQ(info.rotationZ, 3.0f);
  EXPECT_EQ(info.centreX, 9);
  EXPECT_EQ(info.centreY, 8);
  EXPECT_EQ(info.colour, 0x80112233u);
  EXPECT_EQ(info.renderMode, 2);
  EXPECT_EQ(KivSpriteViewIs(s), 0);
  // The single-angle form writes rotationZ.
  KivSpriteSetRotate(s, 100);
  KivSpriteGetInfo(s, &info);
  EXPECT_EQ(info.rotationZ, 100.0f);
  // The fields are left, top, right, bottom, as the reads of left 1 and bottom 4 confirm.
  KivRect r{1, 2, 3, 4};
  KivSpriteSetRect(s, &r);
  KivRect got;
  KivSpriteGetRect(s, &got);
  EXPECT_EQ(got.left, 1);
  EXPECT_EQ(got.bottom, 4);
  // A null rectangle resets the source rectangle to the whole 40 by 30 image.
  KivSpriteSetRect(s, nullptr);
  KivSpriteGetRect(s, &got);
  EXPECT_EQ(got.right, 40);
  EXPECT_EQ(got.bottom, 30);

  // The info record round trip; the size reaches the surface's record only.
  info.width = 4000;
  info.height = 3000;
  info.priority = -3;
  // SetInfo copies the whole record back. Its width reaches the surface record, but the list
  // node's priority and the pixel buffer stay as they were.
  ASSERT_EQ(KivSpriteSetInfo(s, &info), 1);
  KivSpriteInfo back;
  KivSpriteGetInfo(s, &back);
  EXPECT_EQ(std::memcmp(&back, &info, sizeof info), 0);
  EXPECT_EQ(static_cast<KivSoftSurface*>(s->surface)->width, 4000);
  EXPECT_EQ(list->head.next->priority, 0) << "the node keeps its place";
  // Paint fills every one of the 40 * 30 = 1200 pixels with one value.
  ASSERT_EQ(KivSpritePaint(s, 0x12345678u), 1);
  int w = 0, h = 0;
  KivSpriteLock(s, &w, &h);
  KivSpriteUnlock(s);
  // The lock still reports 40, though the surface record now says 4000.
  EXPECT_EQ(w, 40) << "the pixels keep the size they were made with";
  EXPECT_EQ(PixelsOf(s), std::vector<uint32_t>(1200, 0x12345678u));

  plat::SetLastError(0);
  // Each entry point rejects a null handle by returning 0; the first also shows the last error set
  // to invalid handle.
  EXPECT_EQ(KivSpriteSetPos(nullptr, 0, 0), 0);
  EXPECT_EQ(plat::GetLastError(), plat::kErrorInvalidHandle);
  EXPECT_EQ(KivSpriteMovePos(nullptr, 0, 0), 0);
  EXPECT_EQ(KivSpriteSetColor(nullptr, 0), 0);
  EXPECT_EQ(KivSpriteViewIs(nullptr), 0);
  EXPECT_EQ(KivSpriteGetRect(s, nullptr), 0);
  EXPECT_EQ(KivSpriteGetInfo(nullptr, &info), 0);
  EXPECT_EQ(KivSpriteSetInfo(s, nullptr), 0);
  EXPECT_EQ(KivSpritePaint(nullptr, 0), 0);
  EXPECT_EQ(KivSpriteLock(nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(KivSpriteUnlock(nullptr), 0);
  EXPECT_EQ(KivSpriteRelease(list, nullptr), 0);
  // No return value to check here: the call just must not touch memory.
  KivSpriteSetCenterOffset(nullptr, 1, 1);  // ignored
  EXPECT_EQ(KivSpriteDraw(g_kiv->soft, nullptr), 0);
}

TEST_F(SpriteTest, CellsAreTakenOnlyWhenTheyDivideTheImage) {
  // The image is 250 by 40, so a cell size is taken only when 250 is a multiple of its width and
  // 40 of its height.
  KivSprite* s = KivSpriteCreate(list, 250, 40, 0);
  ASSERT_NE(s, nullptr);
  // 100 leaves a remainder of 50 on 250 and is larger than 40, so the cells stay as they were; the
  // call still returns 1.
  EXPECT_EQ(KivSpriteSetOffsetRect(s, 100, 100), 1);
  KivSpriteInfo info;
  KivSpriteGetInfo(s, &info);
  EXPECT_EQ(info.cellWidth, 250) << "unchanged, yet 1";
  // A zero width is not taken either.
  EXPECT_EQ(KivSpriteSetOffsetRect(s, 0, 20), 1);
  KivSpriteGetInfo(s, &info);
  EXPECT_EQ(info.cellWidth, 250);
  // 50 by 20 divides 250 by 40 into 5 columns and 2 rows.
  EXPECT_EQ(KivSpriteSetOffsetRect(s, 50, 20), 1);
  KivSpriteGetInfo(s, &info);
  EXPECT_EQ(info.cellWidth, 50);
  EXPECT_EQ(info.cellHeight, 20);
  KivRect r;
  // Column 2, row 1 gives left 2 * 50 = 100, top 1 * 20 = 20, right 150 and bottom 40.
  KivSpriteRectSetPos(s, 2, 1);
  KivSpriteGetRect(s, &r);
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.top, 20);
  EXPECT_EQ(r.right, 150);
  EXPECT_EQ(r.bottom, 40);
  // Column 9 is clamped to the last column, 4, giving left 200. Row 5 is clamped to row 1, giving
  // top 20.
  KivSpriteRectSetPos(s, 9, 5);  // past the last cell: the last one
  KivSpriteGetRect(s, &r);
  EXPECT_EQ(r.left, 200);
  EXPECT_EQ(r.top, 20);
  EXPECT_EQ(r.right, 250);
  // The all-ones column lands on the same last column, left 200.
  KivSpriteRectSetPos(s, 0xFFFFFFFFu, 0);  // wraps in unsigned arithmetic
  KivSpriteGetRect(s, &r);
  EXPECT_EQ(r.left, 200);
  EXPECT_EQ(KivSpriteSetOffsetRect(nullptr, 1, 1), 0);
}

// ---------------------------------------------------------------- hit tests

TEST_F(SpriteTest, HitTestsUseTheRectangleOffsetsAndAlpha) {
  // A 20 by 10 opaque grey image with two altered pixels, both in row 3.
  Image img = Solid(20, 10, 0xFF808080u);
  img.pixels[3 * 20 + 4] = 0x00808080u;  // one transparent pixel
  img.pixels[3 * 20 + 5] = 0x01000000u;  // the least alpha that hits
  KivSprite* s = FromGe(img);
  ASSERT_NE(s, nullptr);
  // Fractions are dropped: 10.7 gives 10, and the +2 offset makes 12; 20.2 gives 20, and the -1
  // offset makes 19. Rounding instead would move the left edge to 13.
  KivSpriteSetPos(s, 10.7f, 20.2f);
  KivSpriteSetOffsetPos(s, 2, -1);
  // The sprite covers x 12..31, y 19..28.
  EXPECT_EQ(KivSpriteHit(s, 12, 19, 0), 1);
  EXPECT_EQ(KivSpriteHit(s, 31, 28, 1), 1);
  EXPECT_EQ(KivSpriteHit(s, 11, 19, 0), 0);
  EXPECT_EQ(KivSpriteHit(s, 32, 19, 0), 0);
  EXPECT_EQ(KivSpriteHit(s, 12, 29, 0), 0);
  // Screen (16, 22) is image pixel (4, 3), the transparent one. Mode 0 still hits because it
  // ignores alpha.
  EXPECT_EQ(KivSpriteHit(s, 16, 22, 0), 1);
  EXPECT_EQ(KivSpriteHit(s, 16, 22, 1), 0) << "transparent pixel";
  // Screen (17, 22) is image pixel (5, 3), whose alpha of 1 is enough for mode 1.
  EXPECT_EQ(KivSpriteHit(s, 17, 22, 1), 1);
  // A source rectangle reaching past the pixels: inside the rectangle, outside
  // the picture, no pixel to hit.
  KivRect wide{10, 0, 30, 10};
  // Source x 10..29 now maps to screen x 12..31. Screen x 27 is source x 25, past the 20-pixel
  // image width.
  KivSpriteSetRect(s, &wide);
  EXPECT_EQ(KivSpriteHit(s, 12 + 15, 19, 0), 1);
  EXPECT_EQ(KivSpriteHit(s, 12 + 15, 19, 1), 0);
  // A hidden sprite never hits, whatever the position.
  KivSpriteViewCtrl(s, 0);
  EXPECT_EQ(KivSpriteHit(s, 12, 19, 0), 0);
  plat::SetLastError(0);
  EXPECT_EQ(KivSpriteHit(nullptr, 0, 0, 0), 0);
  EXPECT_EQ(plat::GetLastError(), plat::kErrorInvalidHandle);
}

TEST_F(SpriteTest, ForegroundIsTheLowestPriorityAndTheLaterOfEquals) {
  // Priorities 10, 5, 5 and 1. The lowest number is in front, and among equals the later-created
  // sprite wins.
  KivSprite* back = KivSpriteCreate(list, 50, 50, 10);
  KivSprite* a = KivSpriteCreate(list, 50, 50, 5);
  KivSprite* b = KivSpriteCreate(list, 50, 50, 5);
  KivSprite* front = KivSpriteCreate(list, 10, 10, 1);
  ASSERT_TRUE(back && a && b && front);
  // front covers 40..49 on both axes, overlapping the 50 by 50 sprites only in their corner.
  KivSpriteSetPos(front, 40.0f, 40.0f);
  EXPECT_EQ(KivSpriteGetForeground(5, 5, 0), b) << "equal priorities: the later in the list";
  EXPECT_EQ(KivSpriteGetForeground(45, 45, 0), front);
  // Blank sprites hold only zero pixels, so the alpha test fails everywhere.
  EXPECT_EQ(KivSpriteGetForeground(5, 5, 1), nullptr) << "blank pixels have no alpha";
  KivSpriteViewCtrl(b, 0);
  EXPECT_EQ(KivSpriteGetForeground(5, 5, 0), a);
  EXPECT_EQ(KivSpriteGetForeground(60, 60, 0), nullptr);
  // Other drawables in the list are not hit-tested.
  KivTransition* t = KivSpriteCreateTransitionHandle();
  ASSERT_EQ(KivSpriteSetTransition(list, a, nullptr, 2, 0, 100, t), 1);
  EXPECT_EQ(KivSpriteGetForeground(5, 5, 0), a);
  KivSpriteReleaseTransitionHandle(t);
  // With no active list nothing is found. The list is restored so the rest of the test run uses
  // it.
  KivRenderSetActive(nullptr);
  EXPECT_EQ(KivSpriteGetForeground(5, 5, 0), nullptr);
  KivRenderSetActive(list);
}

// ---------------------------------------------------------------- text

TEST_F(SpriteTest, SizeTagSetsTheFontSizeAndRefusesBadTags) {
  // Each case restarts at size 24. A failed tag may still have changed the size, as the <s12> and
  // <s1 2> rows show: 12 or 1 is applied before the failure. <s> with no digits gives 0, and two
  // tags in one bracket leave the last, 40.
  struct Case {
    const char* text;
    int ok;
    int size;  // font size afterwards (starts at 24)
    const char* body;
  } cases[] = {
      {"plain", 1, 24, "plain"},     {"<s30>text", 1, 30, "text"},   {"<s>text", 1, 0, "text"},
      {"<s12s40>t", 1, 40, "t"},     {"<x12>text", 0, 24, nullptr},  {"<s12>", 0, 12, nullptr},
      {"<s12", 0, 12, nullptr},      {"<s1 2>t", 0, 1, nullptr},     {"<>t", 1, 24, "t"},
      {"", 1, 24, ""},
  };
  for (const Case& c : cases) {
    // The size is reset each time because earlier cases, failed ones included, leave it changed.
    g_kiv->font.size = 24;
    const char* body = nullptr;
    EXPECT_EQ(KivSpriteSizeTag(c.text, &body), c.ok) << c.text;
    EXPECT_EQ(g_kiv->font.size, c.size) << c.text;
    // body is compared only on success, because a failed parse need not have set it.
    if (c.ok) {
      EXPECT_STREQ(body, c.body) << c.text;
    }
  }
  // Text sprites take the tag's size; the surface holds the measured size
  // plus 2, raised to powers of two (the GPU renderer's sizes, on either
  // renderer), the cell is the measured size; a bad tag or a missing list
  // fails.
  g_kiv->font.size = 24;
  // The tag is parsed before rendering, so the global font size is left at 18 afterwards.
  KivSprite* t = KivSpriteCreateText(list, "<s18>hello", 0, 0xFFFFFFFFu);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(g_kiv->font.size, 18);
  KivSize measured{};
  KivFontGetSize("hello", &measured);
  KivSpriteInfo info{};
  KivSpriteGetInfo(t, &info);
  // KivFontGetSize measures at the font size now in effect, 18, which is the size the sprite was
  // drawn with.
  EXPECT_EQ(info.width, KivPowerOfTwo(measured.cx + 2));
  EXPECT_EQ(info.height, KivPowerOfTwo(measured.cy + 2));
  EXPECT_EQ(info.cellWidth, measured.cx);
  EXPECT_EQ(info.cellHeight, measured.cy);
  KivSpriteRelease(list, t);
  EXPECT_EQ(KivSpriteCreateText(list, "<q>hello", 0, 0xFFFFFFFFu), nullptr);
  EXPECT_EQ(KivSpriteCreateText(nullptr, "x", 0, 0), nullptr);
  KivSprite* s = KivSpriteCreate(list, 8, 8, 0);
  // The Ex form renders text into an existing sprite, parsing the tag the same way, and returns 1
  // or 0 instead of a pointer.
  EXPECT_EQ(KivSpriteCreateTextEx(s, "<s9>x", 0, 0, 0xFF000000u), 1);
  EXPECT_EQ(KivSpriteCreateTextEx(s, "<q>x", 0, 0, 0xFF000000u), 0);
  EXPECT_EQ(KivSpriteCreateTextEx(nullptr, "x", 0, 0, 0), 0);
  KivSpriteRelease(list, s);
  ExpectNothingLeft();
}

// ---------------------------------------------------------------- release

TEST_F(SpriteTest, ReleaseArraySkipsNullEntriesAndClearsThemAll) {
  KivSprite* a = KivSpriteCreate(list, 4, 4, 0);
  KivSprite* b = KivSpriteCreate(list, 4, 4, 0);
  // The null entry in the middle sets the invalid-handle error, but the call still returns 1 and
  // releases the sprites on both sides.
  KivSprite* arr[3] = {a, nullptr, b};
  plat::SetLastError(0);
  EXPECT_EQ(KivSpriteReleaseArray(list, arr, 3), 1);
  EXPECT_EQ(plat::GetLastError(), plat::kErrorInvalidHandle);
  // Released entries are cleared in the caller's array.
  EXPECT_EQ(arr[0], nullptr);
  EXPECT_EQ(arr[2], nullptr);
  EXPECT_EQ(list->head.next, nullptr);
  ExpectNothingLeft();
  KivSprite* c = KivSpriteCreate(list, 4, 4, 0);
  KivSprite* two[1] = {c};
  // The result for this one-entry array is 0, yet c is freed, as the live count below shows.
  EXPECT_EQ(KivSpriteReleaseArray(list, two, 1), 0);
  EXPECT_EQ(KivSpriteReleaseArray(list, nullptr, 1), 0);
  ExpectNothingLeft();
}

// ---------------------------------------------------------------- difference images

TEST_F(SpriteTest, DifferenceImagesApplyToTheirBaseAtEveryDepth) {
  const Image base = Pattern(40, 30, false);
  Image changed = base;
  // XOR flips colour bits only in x 8..29, y 5..11 and leaves alpha untouched, so the difference
  // covers exactly that rectangle.
  for (int y = 5; y < 12; ++y)
    for (int x = 8; x < 30; ++x) changed.pixels[y * 40 + x] ^= 0x00A5C3E1u;
  kivtools::GeOptions o;
  o.method = 1;
  Write("base.ge", kivtools::EncodeGe(base, o));
  // Versions 2 and 3, each at 24 and 32 bits: four encodings of the same change.
  for (int version : {2, 3}) {
    for (int bpp : {24, 32}) {
      kivtools::PgdOptions po;
      po.version = version;
      po.bpp = bpp;
      // The base is named in upper case though it was written in lower case, so the base lookup
      // must ignore case too.
      po.baseName = "BASE.GE";
      Bytes pgd;
      std::string error;
      ASSERT_TRUE(kivtools::EncodePgd(base, changed, po, &pgd, &error)) << error;
      Write("diff.pgd", pgd);
      KivSprite* s = KivSpriteLoad(list, "diff.pgd", 0);
      ASSERT_NE(s, nullptr) << version << "/" << bpp;
      EXPECT_EQ(PixelsOf(s), changed.pixels) << version << "/" << bpp;
      // Loading must leave no lock held; a locked sprite makes the next frame wait for an unlock.
      EXPECT_EQ(s->locked.load(), 0);
      KivSpriteRelease(list, s);
    }
  }
  // A base image that is not there gives NULL.
  kivtools::PgdOptions po;
  po.baseName = "MISSING.GE";
  Bytes pgd;
  std::string error;
  ASSERT_TRUE(kivtools::EncodePgd(base, changed, po, &pgd, &error)) << error;
  Write("orphan.pgd", pgd);
  EXPECT_EQ(KivSpriteLoad(list, "orphan.pgd", 0), nullptr);
  // A truncated one too.
  Write("short.pgd", Bytes(pgd.begin(), pgd.begin() + 60));
  EXPECT_EQ(KivSpriteLoad(list, "short.pgd", 0), nullptr);
  ExpectNothingLeft();
}

TEST_F(SpriteTest, DifferenceImageLargerThanItsBaseIsClippedToIt) {
  // The difference was made against a 40x30 picture, but the base it names
  // is 12x9: its rectangle (8..30, 5..12) runs past the base's right and
  // bottom edges. The part inside (8..12, 5..9) is applied, the rest dropped.
  const Image big = Pattern(40, 30, false);
  Image changed = big;
  for (int y = 5; y < 12; ++y)
    for (int x = 8; x < 30; ++x) changed.pixels[y * 40 + x] ^= 0x00102030u;
  const Image small = Pattern(12, 9, false);
  kivtools::GeOptions o;
  o.method = 1;
  Write("small.ge", kivtools::EncodeGe(small, o));
  for (int bpp : {24, 32}) {
    kivtools::PgdOptions po;
    po.bpp = bpp;
    po.baseName = "SMALL.GE";
    Bytes pgd;
    std::string error;
    ASSERT_TRUE(kivtools::EncodePgd(big, changed, po, &pgd, &error)) << error;
    Write("wide.pgd", pgd);
    // A fresh capture on each pass. Its destructor clears the sink when the pass ends.
    DebugCapture cap;
    KivSprite* s = KivSpriteLoad(list, "wide.pgd", 0);
    ASSERT_NE(s, nullptr) << bpp;
    EXPECT_NE(cap.text.find("runs past its base"), std::string::npos) << cap.text;
    Image want = small;
    // The expected picture applies the same XOR, clipped to the base: x 8..11 of 12, y 5..8 of 9.
    for (int y = 5; y < 9; ++y)
      for (int x = 8; x < 12; ++x) want.pixels[y * 12 + x] ^= 0x00102030u;
    EXPECT_EQ(PixelsOf(s), want.pixels) << bpp;
    EXPECT_EQ(s->locked.load(), 0);
    KivSpriteRelease(list, s);
    // Checked on each pass, so a leak is tied to the depth that caused it.
    ExpectNothingLeft();
  }
}

// ---------------------------------------------------------------- bad input

TEST_F(SpriteTest, BadImagesGiveNullAndLeakNothing) {
  kivtools::GeOptions o;
  o.method = 1;
  const Bytes good = kivtools::EncodeGe(Pattern(30, 20), o);
  Bytes lying = kivtools::EncodeBmp(Pattern(30, 20), 32);
  lying[18] = 0x10;  // width 16 + ... far more than the file holds
  lying[19] = 0x27;
  // In order: the two magic bytes alone, the first half of a valid GE file, 100 bytes of 0xFF, the
  // BMP whose header claims more than its data, and a BMP magic with nothing after it.
  std::vector<Bytes> bad = {
      Bytes{'G', 'E'},
      Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2)),
      Bytes(100, 0xFF),
      lying,
      Bytes{'B', 'M', 0, 0},
  };
  Bytes ge = good;
  // The width bytes of a valid GE file are overwritten, so the header no longer matches its data.
  ge[12] = 0xFF;  // width
  ge[13] = 0xFF;
  bad.push_back(ge);
  // Failed loads must give back any surface slot they took, not only their memory.
  const int used = screen->surfacesUsed;
  for (size_t i = 0; i < bad.size(); ++i) {
    DebugCapture cap;
    EXPECT_EQ(KivSpriteLoadMemory(list, "bad", bad[i].data(), static_cast<int>(bad[i].size()), 0), nullptr) << i;
    // Each failed memory load logs this exact line.
    EXPECT_NE(cap.text.find("error LoadMemory \n"), std::string::npos) << i;
    EXPECT_EQ(screen->surfacesUsed, used) << i;
    EXPECT_EQ(KivMemoryLive(), live) << i;
    // The same bytes through the file path must fail just as cleanly.
    Write("bad.img", bad[i]);
    EXPECT_EQ(KivSpriteLoad(list, "bad.img", 0), nullptr) << i;
    EXPECT_EQ(KivMemoryLive(), live) << i;
  }
  // A zero size, null data and a null list are each refused before anything is allocated.
  EXPECT_EQ(KivSpriteLoadMemory(list, "x", good.data(), 0, 0), nullptr);
  EXPECT_EQ(KivSpriteLoadMemory(list, "x", nullptr, 10, 0), nullptr);
  EXPECT_EQ(KivSpriteLoadMemory(nullptr, "x", good.data(), static_cast<int>(good.size()), 0), nullptr);
  EXPECT_EQ(KivSpriteLoad(list, "nothing.ge", 0), nullptr);
  EXPECT_EQ(KivSpriteLoad(nullptr, "nothing.ge", 0), nullptr);
  // No failed load left a node behind.
  EXPECT_EQ(list->head.next, nullptr);
  ExpectNothingLeft();
}

// ---------------------------------------------------------------- copy, lock

TEST_F(SpriteTest, CopyTakesARectangleAtItsOwnOrAScaledSize) {
  const Image img = Pattern(40, 20);
  KivSprite* src = FromGe(img);
  ASSERT_NE(src, nullptr);
  KivSpriteSetPos(src, 7.0f, 9.0f);
  // Source cells of 20 by 10. The copy made 1:1 reports a cell width of 20 as well.
  KivSpriteSetOffsetRect(src, 20, 10);
  KivRect part{10, 5, 30, 15};
  // The same 20 by 10 rectangle on both sides makes a 1:1 copy of x 10..29, y 5..14.
  KivSprite* same = KivSpriteCopy(list, src, &part, &part, 0);
  ASSERT_NE(same, nullptr);
  std::vector<uint32_t> want;
  for (int y = 5; y < 15; ++y)
    for (int x = 10; x < 30; ++x) want.push_back(img.pixels[y * 40 + x]);
  EXPECT_EQ(PixelsOf(same), want);
  KivSpriteInfo info;
  KivSpriteGetInfo(same, &info);
  // The copy takes the source sprite's position.
  EXPECT_EQ(info.x, 7.0f);
  EXPECT_EQ(info.width, 20);
  EXPECT_EQ(info.cellWidth, 20);
  // Twice the size: every pixel twice in each direction.
  KivRect big{0, 0, 40, 20};
  // A 20 by 10 part into a 40 by 20 target. Each target pixel (x, y) reads source (x / 2, y / 2);
  // for example (3, 5) reads want[2 * 20 + 1].
  KivSprite* twice = KivSpriteCopy(list, src, &part, &big, 0);
  ASSERT_NE(twice, nullptr);
  std::vector<uint32_t> got = PixelsOf(twice);
  // 40 * 20 = 800 pixels.
  ASSERT_EQ(got.size(), 800u);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(got[y * 40 + x], want[(y / 2) * 20 + x / 2]) << x << "," << y;
  KivSpriteGetInfo(twice, &info);
  EXPECT_EQ(info.cellWidth, 40);
  EXPECT_EQ(info.cellHeight, 20);
  // left equals right, a zero-width rectangle, so no copy is made.
  KivRect empty{3, 3, 3, 9};
  EXPECT_EQ(KivSpriteCopy(list, src, &empty, &big, 0), nullptr);
  EXPECT_EQ(KivSpriteCopy(list, nullptr, &part, &big, 0), nullptr);
  EXPECT_EQ(KivSpriteCopy(nullptr, src, &part, &big, 0), nullptr);
}

// Shared pixels live as long as their last sprite, whichever of them is
// released first; a change through one shows in the other.
TEST_F(SpriteTest, ASharedSurfaceIsFreedOnceWithItsLastSprite) {
  const Image img = Pattern(40, 20);
  // The count of used surfaces before any sprite is made; both passes must return to it.
  const int used = screen->surfacesUsed;
  // The same checks run for both release orders.
  for (const bool sourceFirst : {true, false}) {
    SCOPED_TRACE(sourceFirst ? "source released first" : "share released first");
    KivSprite* src = FromGe(img, 3);
    ASSERT_NE(src, nullptr);
    KivSpriteSetPos(src, 7.0f, 9.0f);
    KivSpriteSetOffsetRect(src, 20, 10);
    KivSpriteSetColor(src, 0x80FFFFFFu);
    // The share gets priority 5, while the source keeps 3.
    KivSprite* share = KivSpriteShare(list, src, 5);
    ASSERT_NE(share, nullptr);
    EXPECT_EQ(screen->surfacesUsed, used + 1) << "one entry for both";
    KivSpriteInfo a{}, b{};
    KivSpriteGetInfo(src, &a);
    KivSpriteGetInfo(share, &b);
    EXPECT_EQ(b.x, 7.0f);
    EXPECT_EQ(b.y, 9.0f);
    EXPECT_EQ(b.width, a.width);
    EXPECT_EQ(b.cellWidth, 20);
    EXPECT_EQ(b.cellHeight, 10);
    EXPECT_EQ(b.colour, 0xFFFFFFFFu) << "the colour starts as in a new sprite";
    EXPECT_EQ(PixelsOf(share), img.pixels);
    // Painting through the source shows in the share at once.
    KivSpritePaint(src, 0xFF102030u);
    EXPECT_EQ(PixelsOf(share)[0], 0xFF102030u) << "the same pixels, not a copy";
    // After the first release one surface entry is still in use, and the remaining sprite still
    // reads the painted pixels.
    KivSpriteRelease(list, sourceFirst ? src : share);
    EXPECT_EQ(screen->surfacesUsed, used + 1) << "the other sprite still draws them";
    EXPECT_EQ(PixelsOf(sourceFirst ? share : src)[0], 0xFF102030u);
    KivSpriteRelease(list, sourceFirst ? share : src);
    // The entry is freed only with the last sprite that uses it.
    EXPECT_EQ(screen->surfacesUsed, used);
  }
  EXPECT_EQ(KivSpriteShare(list, nullptr, 0), nullptr);
  KivSprite* one = KivSpriteCreate(list, 4, 4, 0);
  EXPECT_EQ(KivSpriteShare(nullptr, one, 0), nullptr);
  KivSpriteRelease(list, one);
  EXPECT_EQ(list->head.next, nullptr);
  ExpectNothingLeft();
}

TEST_F(SpriteTest, ALockedSpriteIsDrawnOnlyOnceItsWriterUnlocks) {
  KivSprite* s = KivSpriteCreate(list, 16, 16, 0);
  ASSERT_NE(s, nullptr);
  int w = 0, h = 0;
  // The main thread takes the lock. The writer fills the pixels after 30 ms and only then unlocks.
  uint32_t* px = KivSpriteLock(s, &w, &h);
  ASSERT_NE(px, nullptr);
  ASSERT_EQ(w, 16);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    for (int i = 0; i < w * h; ++i) px[i] = 0xFF00FF00u;
    KivSpriteUnlock(s);
  });
  // If the frame did not wait, it would draw the still-blank pixels and the green checks below
  // would fail.
  Frame();  // waits for the writer
  writer.join();
  // RefBlend is given the black background, the sprite pixel and a full white colour.
  EXPECT_EQ(At(0, 0), RefBlend(0xFF000000u, 0xFF00FF00u, ~0u));
  EXPECT_EQ(At(15, 15), RefBlend(0xFF000000u, 0xFF00FF00u, ~0u));
}

TEST_F(SpriteTest, ReleaseFromAnotherThreadWaitsForTheFrameBeingDrawn) {
  // a has priority 10 and b priority 5, and b is moved to x 20 so the two do not overlap.
  KivSprite* a = FromGe(Solid(8, 8, 0xFFFF0000u), 10);
  KivSprite* b = FromGe(Solid(8, 8, 0xFF0000FFu), 5);
  ASSERT_TRUE(a && b);
  KivSpriteSetPos(b, 20.0f, 0.0f);
  // Holding a's lock makes the frame block when it reaches a.
  ASSERT_NE(KivSpriteLock(a, nullptr, nullptr), nullptr);  // holds the frame at a
  std::thread other([&] {
    while (list->lockFlag.load() == 0) std::this_thread::yield();  // the frame has begun
    KivSpriteUnlock(a);
    // Unlocking a lets the frame go on. The render lock then keeps b alive until the frame is
    // done, so the release cannot happen in the middle of drawing.
    KivRenderLock();  // waits for the frame to end
    KivSpriteRelease(list, b);
    KivRenderUnlock();
  });
  Frame();
  EXPECT_EQ(At(20, 0), RefBlend(0xFF000000u, 0xFF0000FFu, ~0u)) << "b was still drawn in that frame";
  other.join();
  Frame();
  // After the release only the black background is left where b was, while a still draws at (0,
  // 0).
  EXPECT_EQ(At(20, 0), 0xFF000000u);
  EXPECT_EQ(At(0, 0), RefBlend(0xFF000000u, 0xFFFF0000u, ~0u));
  KivSpriteRelease(list, a);
  ExpectNothingLeft();
}

// ---------------------------------------------------------------- transitions

class TransitionTest : public SpriteTest {
 protected:
  // Moves the virtual clock to start + ms. It advances by ms minus the time already elapsed, then
  // calls KivUpdateTime again so frames see the new time. For example, with start 1000 and now
  // 1250, At(500) advances by 250. It hides SpriteTest::At, which is why pixel reads below name
  // SpriteTest::At.
  void At(uint32_t ms) {
    plat::AdvanceVirtualClock(ms - (KivUpdateTime() - start));
    KivUpdateTime();
  }
  // Each test sets this from KivUpdateTime just before starting a transition.
  uint32_t start = 0;
};

TEST_F(TransitionTest, CrossFadeRunsOnTheFrameClockAndCancelReleasesTheOutgoing) {
  KivSprite* in = FromGe(Solid(8, 8, 0xFFFF0000u), 4);
  KivSprite* out = FromGe(Solid(8, 8, 0xFF0000FFu), 4);
  ASSERT_TRUE(in && out);
  KivTransition* t = KivSpriteCreateTransitionHandle();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(KivSpriteGetTransitionState(t), 0);
  start = KivUpdateTime();
  // Code 1 over 1000 ms from start.
  ASSERT_EQ(KivSpriteSetTransition(list, in, out, 1, start, 1000, t), 1);
  // Both sprites carry the transition code while it runs.
  EXPECT_EQ(in->transitionCode, 1);
  EXPECT_EQ(out->transitionCode, 1);
  for (uint32_t ms : {0u, 250u, 500u, 999u}) {
    At(ms);
    Frame();
    // Progress p is elapsed / duration. Incoming alpha is trunc(p * 255) and outgoing is 255 minus
    // that: at 250 ms, 63.75 gives 63 and 192.
    const float p = static_cast<float>(ms) / 1000.0f;
    const uint32_t ai = static_cast<uint32_t>(p * 255.0f), ao = 255 - ai;
    const uint32_t c = RefCombine(0xFFFF0000u, 0xFF0000FFu, ai, ao);
    EXPECT_EQ(SpriteTest::At(3, 3), RefBlend(0xFF000000u, c, 0xFFFFFFFFu)) << ms;
    EXPECT_EQ(KivSpriteGetTransitionState(t), 1) << ms;
  }
  // Past the duration the state becomes 2, finished.
  At(1500);
  Frame();
  EXPECT_EQ(KivSpriteGetTransitionState(t), 2);
  // Full progress: the incoming picture with the outgoing at alpha 0.
  EXPECT_EQ(SpriteTest::At(3, 3), RefBlend(0xFF000000u, RefCombine(0xFFFF0000u, 0xFF0000FFu, 255, 0), ~0u));
  // Hidden: nothing at all.
  KivSpriteViewCtrl(out, 0);
  Frame();
  EXPECT_EQ(SpriteTest::At(3, 3), 0xFF000000u);
  KivSpriteViewCtrl(out, 1);
  // The count is taken before the cancel, so a drop shows that the cancel freed something.
  const int before = KivMemoryLive();
  ASSERT_EQ(KivSpriteCancelTransition(t), 1);
  // After a cancel the handle is idle again, and the incoming sprite loses its code.
  EXPECT_EQ(KivSpriteGetTransitionState(t), 0);
  EXPECT_EQ(in->transitionCode, 0);
  EXPECT_LT(KivMemoryLive(), before) << "the outgoing sprite and the node are gone";
  Frame();
  EXPECT_EQ(SpriteTest::At(3, 3), RefBlend(0xFF000000u, 0xFFFF0000u, ~0u)) << "the incoming sprite draws itself";
  EXPECT_EQ(KivSpriteReleaseTransitionHandle(t), 1);
  KivSpriteRelease(list, in);
  ExpectNothingLeft();
}

TEST_F(TransitionTest, DurationZeroCodeTwoAndSingleSprites) {
  KivSprite* in = FromGe(Solid(8, 8, 0xFFFF0000u), 4);
  KivSprite* out = FromGe(Solid(8, 8, 0xFF0000FFu), 4);
  KivTransition* t = KivSpriteCreateTransitionHandle();
  start = KivUpdateTime();
  // Duration 0: the incoming sprite alone at full alpha, finished at once.
  ASSERT_EQ(KivSpriteSetTransition(list, in, out, 1, start, 0, t), 1);
  Frame();
  EXPECT_EQ(KivSpriteGetTransitionState(t), 2);
  EXPECT_EQ(SpriteTest::At(3, 3), RefBlend(0xFF000000u, 0xFFFF0000u, ~0u));
  // A new start cancels the running one first (releasing its outgoing sprite).
  KivSprite* other = FromGe(Solid(8, 8, 0xFF00FF00u), 4);
  // The handle already holds a finished transition, which is cancelled before this one starts.
  ASSERT_EQ(KivSpriteSetTransition(list, in, other, 2, start, 100, t), 1);
  for (int i = 0; i < 3; ++i) {
    // Times 0, 80 and 160 ms. The last is past the 100 ms duration.
    At(static_cast<uint32_t>(i * 80));
    Frame();
    EXPECT_EQ(SpriteTest::At(3, 3), 0xFF000000u) << "code 2 hides both sprites";
  }
  EXPECT_EQ(KivSpriteGetTransitionState(t), 2) << "code 2 finishes on time too";
  ASSERT_EQ(KivSpriteCancelTransition(t), 1);
  // The incoming sprite alone fades in with trunc(p * A).
  KivSpriteSetColor(in, 0xC0FFFFFFu);
  start = KivUpdateTime();
  ASSERT_EQ(KivSpriteSetTransition(list, in, nullptr, 1, start, 200, t), 1);
  At(100);
  Frame();
  EXPECT_EQ(SpriteTest::At(3, 3), RefBlend(0xFF000000u, 0xFFFF0000u, 0x60FFFFFFu));  // trunc(0.5 * 192) = 96
  KivSpriteCancelTransition(t);
  // The outgoing sprite alone fades out with trunc((1 - p) * its alpha).
  KivSprite* leaving = FromGe(Solid(8, 8, 0xFF0000FFu), 4);
  // in is moved to x 100, away from pixel (3, 3), so only the leaving sprite shows there.
  KivSpriteSetPos(in, 100.0f, 0.0f);
  start = KivUpdateTime();
  ASSERT_EQ(KivSpriteSetTransition(list, nullptr, leaving, 1, start, 400, t), 1);
  At(100);
  Frame();
  EXPECT_EQ(SpriteTest::At(3, 3), RefBlend(0xFF000000u, 0xFF0000FFu, 0xBFFFFFFFu));  // trunc(0.75 * 255) = 191
  EXPECT_EQ(KivSpriteReleaseTransitionHandle(t), 1) << "a running handle is cancelled first";
  // A null handle reports state 3.
  EXPECT_EQ(KivSpriteGetTransitionState(nullptr), 3);
  plat::SetLastError(0);
  KivTransition* u = KivSpriteCreateTransitionHandle();
  // A transition with neither sprite is refused with last error 1, and the handle stays idle.
  EXPECT_EQ(KivSpriteSetTransition(list, nullptr, nullptr, 1, 0, 10, u), 0);
  EXPECT_EQ(plat::GetLastError(), 1u);
  EXPECT_EQ(KivSpriteGetTransitionState(u), 0);
  // A null handle is refused too.
  EXPECT_EQ(KivSpriteSetTransition(list, in, nullptr, 1, 0, 10, nullptr), 0);
  EXPECT_EQ(KivSpriteCancelTransition(u), 0) << "an idle handle has no list";
  EXPECT_EQ(KivSpriteReleaseTransitionHandle(nullptr), 0);
  KivSpriteReleaseTransitionHandle(u);
  KivSpriteRelease(list, in);
  // Drawing a null transition returns 0.
  EXPECT_EQ(KivSpriteTransitionDraw(g_kiv->soft, nullptr), 0);
  ExpectNothingLeft();
}

TEST_F(TransitionTest, ASpriteReleasedDuringATransitionLeavesIt) {
  KivSprite* in = FromGe(Solid(8, 8, 0xFFFF0000u), 4);
  KivSprite* out = FromGe(Solid(8, 8, 0xFF0000FFu), 4);
  KivTransition* t = KivSpriteCreateTransitionHandle();
  start = KivUpdateTime();
  ASSERT_EQ(KivSpriteSetTransition(list, in, out, 1, start, 400, t), 1);
  // At 100 of 400 ms, p is 0.25.
  At(100);
  Frame();
  // The outgoing sprite goes first: the incoming one fades in alone.
  ASSERT_EQ(KivSpriteRelease(list, out), 1);
  // Releasing a sprite clears its slot in the handle, and the transition goes on with the one
  // left.
  EXPECT_EQ(t->outgoing, nullptr);
  Frame();
  EXPECT_EQ(SpriteTest::At(3, 3), RefBlend(0xFF000000u, 0xFFFF0000u, 0x3FFFFFFFu));  // trunc(0.25 * 255) = 63
  KivSprite* arr[1] = {in};
  // The array release returns 0 here, yet it still clears the incoming slot.
  EXPECT_EQ(KivSpriteReleaseArray(list, arr, 1), 0);
  EXPECT_EQ(t->incoming, nullptr);
  Frame();
  // With both slots empty, the transition draws nothing.
  EXPECT_EQ(SpriteTest::At(3, 3), 0xFF000000u);
  EXPECT_EQ(KivSpriteReleaseTransitionHandle(t), 1);
  ExpectNothingLeft();
}

// ---------------------------------------------------------------- aspect correction

TEST_F(SpriteTest, AspectCorrectionMovesPositionsForTheCutFullScreen) {
  // A single 1280 by 1024 monitor.
  plat::SetHeadlessMonitors({{0, 0, 1280, 1024}});
  KivSprite* s = KivSpriteCreate(list, 4, 4, 0);
  KivSpriteSetPos(s, 300.0f, 20.0f);
  // Not full screen, so no mode changes the position.
  KivSpriteConvertAspectPosition(s, 1);  // windowed: nothing
  KivSpriteInfo info;
  KivSpriteGetInfo(s, &info);
  EXPECT_EQ(info.x, 300.0f);
  g_kiv->params.fullScreen = 1;
  g_kiv->params.aspect = 3;
  g_kiv->params.x = g_kiv->params.y = 0;
  // The view is 1820 wide, so sx = 1280 / 1820. trunc(160 * sx) = trunc(112.5) = 112, giving dx =
  // 48.
  screen->view = plat::Rect{-270, 0, 1550, 1024};  // 320 x 180 fills 1280 x 1024 cut
  // sx = 1280 / 1820; dx = 160 - trunc(160 * sx) = 48; sy = 1, dy = 0.
  KivSpriteConvertAspectPosition(s, 2);
  KivSpriteGetInfo(s, &info);
  EXPECT_EQ(info.x, 252.0f);
  EXPECT_EQ(info.y, 20.0f);
  KivSpriteSetPos(s, 10.0f, 20.0f);
  // Mode 1 adds dx: 10 + 48 = 58.
  KivSpriteConvertAspectPosition(s, 1);
  KivSpriteGetInfo(s, &info);
  EXPECT_EQ(info.x, 58.0f);
  EXPECT_EQ(info.y, 20.0f);
  KivSpriteSetPos(s, 300.0f, 20.0f);
  // Mode 4 scales the distance from x 160 by sx, without truncating.
  KivSpriteConvertAspectPosition(s, 4);
  KivSpriteGetInfo(s, &info);
  const float sx = 1280.0f / 1820.0f;
  EXPECT_FLOAT_EQ(info.x, 160.0f + (300.0f - 160.0f) * sx);
  // Modes 0 and 9 leave the position as mode 4 set it.
  KivSpriteConvertAspectPosition(s, 0);
  KivSpriteConvertAspectPosition(s, 9);
  KivSpriteGetInfo(s, &info);
  EXPECT_FLOAT_EQ(info.x, 160.0f + (300.0f - 160.0f) * sx);
  // Aspect 1 with full screen still on: mode 1 no longer moves x.
  g_kiv->params.aspect = 1;
  KivSpriteSetPos(s, 300.0f, 20.0f);
  KivSpriteConvertAspectPosition(s, 1);
  KivSpriteGetInfo(s, &info);
  EXPECT_EQ(info.x, 300.0f);
  g_kiv->params.fullScreen = 0;
  KivSpriteConvertAspectPosition(nullptr, 1);
  // Puts back a 1920 by 1080 monitor for the tests that follow.
  plat::SetHeadlessMonitors({{0, 0, 1920, 1080}});
}

}  // namespace
