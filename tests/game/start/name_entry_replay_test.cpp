// The demo's name entry played by the real program, headless, from an input
// script: "Alexander" typed as a keyboard without an input method sends it
// (one commit of half-width letters) comes in as its full-width form and is
// taken by the tick without a beep; the field is the 140 x 30 one at (414,
// 291), scrolled so that the caret stays in sight; the tick shows its
// hovered and pressed cell rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/core/text_encoding.h"
#include "platform/window/png_capture.h"
#include "support/game_process.h"

namespace {

using testgame::GameFolder;
using testgame::ReadFile;

std::vector<uint32_t> Pixels(const std::string& dir, int frame) {
  char name[32];
  std::snprintf(name, sizeof name, "/frame-%06d.png", frame);
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  if (!plat::ReadPng(dir + name, &px, &w, &h) || w != 1280 || h != 720) px.clear();
  return px;
}

int Luma(const std::vector<uint32_t>& px, int x, int y) {
  const uint32_t p = px[static_cast<size_t>(y) * 1280 + x];
  return static_cast<int>((p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF)) / 3;
}

// Shift-JIS text as the state dump writes it.
std::string Dumped(const std::string& sjis) {
  std::string out;
  for (unsigned char c : sjis) {
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
      out += static_cast<char>(c);
    } else {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      out += b;
    }
  }
  return out;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(NameEntryReplay, AlexanderTypedWithoutAnInputMethodIsTakenFullWidth) {
  GameFolder g(DEMO_GAME_DIR);
  ASSERT_FALSE(g.dir().empty());
  constexpr int kOpen = 503, kHovered = 508, kTyped = 545, kPressed = 560, kSaid = 620, kRunFrames = 640;
  const std::string script = g.dir() + "/alexander.txt";
  {
    std::FILE* f = std::fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("20   press Escape\n"             // the opening movie, where it plays
               "90   click left 640 330\n"       // title: はじめから
               "500  press Space\n"              // the name entry opens
               "505  mouse move 484 355\n"       // over the tick
               "512  mouse move 1200 100\n"      // and away
               "520  press Backspace\n+2   press Backspace\n+2   press Backspace\n"  // "ユウキ" cleared
               "+2   type Alexander\n"           // one commit of half-width letters
               "560  click left 484 355\n"       // the tick
               "+2   mouse move 1200 100\n",
               f);
    std::fclose(f);
  }
  const std::string dir = g.dir() + "/shots";
  char frames[96];
  std::snprintf(frames, sizeof frames, "%d,%d,%d,%d,%d", kOpen, kHovered, kTyped, kPressed, kSaid);
  const testgame::RunResult r =
      g.Run({"KIV_HEADLESS_CLOCK=virtual", "KIV_INPUT_SCRIPT=" + script, "KIV_RUN_FRAMES=" + std::to_string(kRunFrames),
             "KIV_CAPTURE_FRAMES=" + std::string(frames), "KIV_CAPTURE_DIR=" + dir,
             "KIV_STATE_DUMP_FRAMES=" + std::to_string(kSaid), "KIV_DEBUG_OUTPUT=1", "TZ=UTC"},
            200);
  ASSERT_EQ(r.exit_code, 0) << r.err;

  // Taken whole, as typed, in full-width letters: nothing refused, no beep.
  const std::string dump = ReadFile(dir + "/state-000620.txt");
  const std::string name = plat::Utf8ToCp932("Ａｌｅｘａｎｄｅｒ");
  EXPECT_NE(dump.find("length=18 changed=1 fieldRequested=0 text=\"" + Dumped(name) + "\""), std::string::npos)
      << dump.substr(dump.find("[player name]"), 300);
  EXPECT_EQ(Count(r.err, "beep"), 0) << r.err;

  // The tick's cell rows: idle, lighter under the mouse, darker once pressed
  // (a point of its face away from the icon).
  const std::vector<uint32_t> open = Pixels(dir, kOpen), hovered = Pixels(dir, kHovered), pressed = Pixels(dir, kPressed);
  ASSERT_FALSE(open.empty());
  ASSERT_FALSE(hovered.empty());
  ASSERT_FALSE(pressed.empty());
  EXPECT_GT(Luma(hovered, 462, 343), Luma(open, 462, 343) + 20) << "hovered";
  EXPECT_LT(Luma(pressed, 462, 343), Luma(open, 462, 343) - 20) << "pressed";
  EXPECT_EQ(open[343 * 1280 + 407], hovered[343 * 1280 + 407]) << "the restore button stays idle";

  // The field: white from x 414 to 553, the panel right after it; the name
  // is wider than the field, so its end stands there with the caret after
  // it, 2 pixels inside the right edge, and the last four letters, 31
  // pixels each, before the caret.
  const std::vector<uint32_t> typed = Pixels(dir, kTyped);
  ASSERT_FALSE(typed.empty());
  EXPECT_GT(Luma(typed, 415, 293), 240);
  EXPECT_GT(Luma(typed, 552, 293), 240);
  EXPECT_LT(Luma(typed, 556, 293), 120) << "the field ends at 554";
  int caret_x = -1, caret_rows = 0;
  for (int x = 540; x < 553; ++x) {
    int rows = 0;
    for (int y = 293; y < 319; ++y) rows += Luma(typed, x, y) < 80;
    if (rows > caret_rows) caret_rows = rows, caret_x = x;
  }
  EXPECT_GE(caret_rows, 20) << "the caret in sight";
  EXPECT_GE(caret_x, 548) << "at the field's right end";
  for (int c = 1; c <= 4; ++c) {
    int ink = 0;
    for (int y = 293; y < 319; ++y)
      for (int x = caret_x - 31 * c; x < caret_x - 31 * (c - 1) - 1; ++x) ink += Luma(typed, x, y) < 80;
    EXPECT_GT(ink, 10) << "letter " << 10 - c << " stands before the caret";
  }
}

}  // namespace
