// The player-name entry on the headless engine: the script's set_playername
// opens the screen, the text field takes the input method's composition and
// commits (posted to the window as the SDL backend posts them), the buttons
// are pressed, and what the player sees is compared with reviewed frames.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "component_entries.h"
#include "debug/debug_window.h"
#include "platform/core/backend.h"
#include "platform/core/shell_open.h"
#include "image_encoder.h"
#include "platform/window/message_box.h"
#include "platform/window/png_capture.h"
#include "platform/window/window.h"
#include "save/save.h"
#include "strings/strings.h"
#include "support/sprite_scene.h"
#include "support/vm_harness.h"
#include "text/text_layout.h"
#include "ui/text_field.h"
#include "sound/sound.h"
#include "platform/audio/audio.h"

namespace {

using kivtest::Sj;

class NameEntryTest : public kivtest::SpriteSceneTest {
 protected:
  void AdjustParams() override {
    params.clientWidth = params.screenWidth = 640;
    params.clientHeight = params.screenHeight = 400;
  }
  void SetUp() override {
    SpriteSceneTest::SetUp();
    Write("name_base.pgd", Solid(640, 400, 0xFF304060u));
    Write("name_bt00.pgd", Solid(60, 30, 0xFF808080u));
    Write("name_bt01.pgd", Solid(60, 30, 0xFF40A040u));
    Write("name_bt02.pgd", Solid(60, 30, 0xFFA04040u));
  }
  static kivtools::Image Solid(int w, int h, uint32_t argb) {
    kivtools::Image img;
    img.width = w;
    img.height = h;
    img.pixels.assign(static_cast<size_t>(w) * h, argb);
    return img;
  }
  void Write(const std::string& name, const kivtools::Image& img) {
    kivtools::GeOptions o;
    o.method = 1;
    std::vector<uint8_t> ge = kivtools::EncodeGe(img, o);
    std::ofstream(folder + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(ge.data()), ge.size());
  }
  // One frame: the script, then the window's messages, then the picture.
  void Frame(vmtest::Machine& m) {
    m.Run();
    Pump();
    KivRenderFrame();
  }
  static void Pump() {
    plat::Msg msg;
    while (plat::PeekMessage(&msg, true)) plat::DispatchMessage(msg);
  }
  void Post(uint32_t message, const std::string& utf8, int cursor = 0) {
    g_kiv->window->Post(message, 0, reinterpret_cast<intptr_t>(new plat::TextInputEvent{utf8, cursor}));
    Pump();
  }
  void Press(vmtest::Machine& m, int button) {
    PlayerNameState& p = m.ctx->playerName;
    ASSERT_NE(p.button, nullptr);
    KivButtonSetReaction(p.button, p.sprites[1 + button]);
  }
  std::string FieldText() { return kivfield::View().text; }
  void ExpectGolden(const char* name) {
    KivRenderFrame();
    plat::Frame f = g_kiv->window->backend()->LastFrame();
    ASSERT_GT(f.width, 0);
    const std::string golden = std::string(KIV_GOLDEN_DIR) + "/" + name;
    if (const char* u = std::getenv("KIV_UPDATE_GOLDEN"); u && std::string(u) == "1") {
      ASSERT_TRUE(plat::CapturePng(golden, f.pixels.data(), f.width, f.height, f.width));
    }
    std::vector<uint32_t> want;
    int w = 0, h = 0;
    ASSERT_TRUE(plat::ReadPng(golden, &want, &w, &h)) << golden << " (KIV_UPDATE_GOLDEN=1 writes it)";
    ASSERT_EQ(w, f.width);
    ASSERT_EQ(h, f.height);
    int differ = 0;
    for (size_t i = 0; i < want.size(); ++i) differ += (want[i] & 0xFFFFFFu) != (f.pixels[i] & 0xFFFFFFu);
    EXPECT_EQ(differ, 0) << name;
  }
};

constexpr const char* kScript = "main:\n    call set_playername \"ユウ\", 4 -> r1\n    mov r2, 1\n";

TEST_F(NameEntryTest, ComposingAndCommittingShowInTheField) {
  vmtest::Machine m(kScript);
  m.ctx->renderList = list;
  Frame(m);
  Frame(m);
  ASSERT_TRUE(kivfield::View().exists);
  EXPECT_EQ(FieldText(), Sj("ユウ"));
  Post(plat::kMsgTextComposition, "き", 1);
  ExpectGolden("name_entry_composing.png");
  Post(plat::kMsgTextCommit, "キ");
  EXPECT_EQ(FieldText(), Sj("ユウキ"));
  ExpectGolden("name_entry_committed.png");
}

TEST_F(NameEntryTest, AcceptRefuseAndCancel) {
  struct Case {
    const char* typed;  // replaces the field's text ("" keeps it)
    bool put;            // put into the field as it stands, not typed
    int button;
    int state;           // after the next frame: 1 still entering, else finished
    int result;          // r1 once finished
    const char* name;    // the player name afterwards
    int beeps;
  } cases[] = {
      {"abc", true, 1, 1, 0, "ユウ", 1},        // half-width in the field: beep, the name comes back
      {"abc", false, 1, 0, 1, "ａｂｃ", 0},     // typed half-width: taken full-width
      {"　", false, 1, 1, 0, "ユウ", 1},        // only full-width spaces
      {" ", false, 1, 1, 0, "ユウ", 1},         // a typed space is one of them
      {"ユウキ", false, 1, 0, 1, "ユウキ", 0},  // accepted
      {"ユウキ", false, 2, 0, 0, "ユウ", 0},    // cancelled
      {"", false, 0, 1, 0, "ユウ", 0},          // button 0 restores the shown name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + (c.put ? " (put)" : ""));
    vmtest::Machine m(kScript);
    m.ctx->renderList = list;
    player_name_set_direct(m.ctx, Sj("前").c_str());
    Frame(m);
    Frame(m);
    const intptr_t field = m.ctx->playerName.field;
    ASSERT_NE(field, 0);
    if (*c.typed) {
      KivTextFieldSetText(field, c.put ? c.typed : "");
      if (!c.put) Post(plat::kMsgTextCommit, c.typed);
    }
    const int before = kivfield::BeepCount();
    Press(m, c.button);
    Frame(m);
    Frame(m);
    Frame(m);
    if (!c.state) {
      EXPECT_EQ(m.ctx->playerName.state, 0);
      EXPECT_EQ(m.Reg(2), 0) << "the run that ends the entry yields: the script goes on next frame";
    }
    Frame(m);
    EXPECT_EQ(kivfield::BeepCount() - before, c.beeps);
    EXPECT_EQ(m.ctx->playerName.state != 0 ? 1 : 0, c.state);
    if (!c.state) {
      EXPECT_EQ(m.Reg(1), c.result);
      EXPECT_EQ(m.Reg(2), 1) << "the script went on";
      EXPECT_FALSE(kivfield::View().exists) << "the field is gone";
      EXPECT_EQ(m.ctx->playerName.sprites[0], nullptr);
      EXPECT_EQ(m.ctx->playerName.changed, c.result);
    } else if (c.button != 0 || *c.typed == 0) {
      EXPECT_EQ(FieldText(), Sj("ユウ")) << "the shown name is back in the field";
    }
    EXPECT_EQ(std::string(m.ctx->playerName.name), Sj(c.name));
  }
}

// A field the window thread cannot make (one is already there): its box
// tells the player, and the buttons still work: accept beeps over the empty
// field, cancel ends the entry.
TEST_F(NameEntryTest, WithoutItsFieldTheEntryStillEndsByCancel) {
  plat::UseHeadless(true);
  plat::HeadlessBoxReset();
  const intptr_t other = KivTextFieldCreate(0, 0, 10, 10, 12, 4);
  ASSERT_NE(other, 0);
  vmtest::Machine m(kScript);
  m.ctx->renderList = list;
  Frame(m);
  Frame(m);
  EXPECT_EQ(m.ctx->playerName.field, 0);
  ASSERT_FALSE(plat::HeadlessBoxLog().empty());
  EXPECT_EQ(plat::HeadlessBoxLog().back().text, Sj("名前変更に失敗"));
  ASSERT_NE(KivGetWindowHandle(), nullptr);
  EXPECT_EQ(plat::HeadlessBoxLog().back().owner, KivGetWindowHandle()) << "the box belongs to the game window";
  const int before = kivfield::BeepCount();
  Press(m, 1);
  for (int i = 0; i < 3; ++i) Frame(m);
  EXPECT_EQ(kivfield::BeepCount() - before, 1) << "accepting an empty field beeps";
  EXPECT_EQ(m.ctx->playerName.state, 1);
  Press(m, 2);
  for (int i = 0; i < 4; ++i) Frame(m);
  EXPECT_EQ(m.ctx->playerName.state, 0);
  EXPECT_EQ(m.Reg(1), 0) << "cancelled";
  EXPECT_EQ(m.Reg(2), 1) << "the script went on";
  EXPECT_EQ(m.ctx->playerName.sprites[0], nullptr);
  KivTextFieldDestroy(other);
}

// The boxes the script's commands open belong to the game window, so that
// in full screen they come up over it: set_playername's box for a default
// over 32 bytes, and messagebox.
TEST_F(NameEntryTest, TheCommandsBoxesBelongToTheGameWindow) {
  struct Case {
    std::string script;
    const char* text;
    const char* caption;
  } cases[] = {
      {"main:\n    call set_playername \"" + std::string(33, 'a') + "\", 3 -> r1\n", "バッファオーバー", "set_playername"},
      {"main:\n    call messagebox \"セーブしました\"\n", "セーブしました", "messagebox"},
  };
  plat::UseHeadless(true);
  ASSERT_NE(KivGetWindowHandle(), nullptr);
  for (const Case& c : cases) {
    plat::HeadlessBoxReset();
    vmtest::Machine m(c.script);
    m.ctx->renderList = list;
    m.RunToEnd();
    const std::vector<plat::LoggedBox> boxes = plat::HeadlessBoxLog();
    ASSERT_EQ(boxes.size(), 1u) << c.caption;
    EXPECT_EQ(boxes[0].text, Sj(c.text));
    EXPECT_EQ(boxes[0].caption, Sj(c.caption));
    EXPECT_EQ(boxes[0].owner, KivGetWindowHandle()) << c.caption;
  }
}

TEST_F(NameEntryTest, CountStopsAtThreeCharactersAndSaveKeepsTheName) {
  vmtest::Machine m("main:\n    call set_playername \"ユ\", 3 -> r1\n    mov r2, 1\n");
  m.ctx->renderList = list;
  Frame(m);
  Frame(m);
  const int before = kivfield::BeepCount();
  plat::AudioDevice* device = KivSoundDevice();
  ASSERT_NE(device, nullptr);
  const int buffers = device->mixer().BufferCount();
  Post(plat::kMsgTextCommit, "ウキアイ");
  EXPECT_EQ(FieldText(), Sj("ユウキ")) << "n = 3 whole characters";
  EXPECT_EQ(kivfield::BeepCount() - before, 1);
  EXPECT_EQ(device->mixer().BufferCount(), buffers + 1) << "the beep is a tone in the mixer";
  // An unconvertible character is refused whole with a beep.
  Post(plat::kMsgTextCommit, "\xF0\x9F\x98\x80");
  EXPECT_EQ(FieldText(), Sj("ユウキ"));
  EXPECT_EQ(kivfield::BeepCount() - before, 2);
  EXPECT_EQ(device->mixer().BufferCount(), buffers + 1) << "one tone buffer, played again";
  Press(m, 1);
  Frame(m);
  Frame(m);
  Frame(m);
  EXPECT_EQ(m.Reg(1), 1);
  EXPECT_EQ(std::string(player_name_get(m.ctx)), Sj("ユウキ"));
  char shown[kTextBufferBytes];
  text_convert(m.ctx, shown, "/n");
  EXPECT_EQ(std::string(shown), Sj("ユウキ")) << "the message window says the name";

  std::vector<uint8_t> block(64);
  uint32_t used = 0;
  ASSERT_TRUE(player_name_save(m.ctx, block, &used));
  player_name_set_direct(m.ctx, "x");
  uint32_t cursor = 0;
  ASSERT_TRUE(player_name_restore(m.ctx, block, &cursor));
  EXPECT_EQ(std::string(player_name_get(m.ctx)), Sj("ユウキ"));
  EXPECT_EQ(m.ctx->playerName.changed, 1);
}

// Text committed in half-width forms is taken in full-width ones, as the
// input method gives them in its full-width mode: every printable ASCII
// character has one in the code page, so none is refused; half-width kana
// take a following voiced or semi-voiced mark into one character where
// there is one.
TEST(TextFieldFullWidth, HalfWidthCommitsAreTakenInTheirFullWidthForms) {
  struct Case {
    const char* typed;
    const char* taken;
  } cases[] = {
      {"Alexander", "Ａｌｅｘａｎｄｅｒ"},
      {"Mary Ann", "Ｍａｒｙ　Ａｎｎ"},
      {"~\\'\"`", "～＼＇＂｀"},
      {"ｶﾞｷﾞﾊﾟﾎﾟｳﾞ", "ガギパポヴ"},
      {"ｱﾞｰﾟ", "ア゛ー゜"},      // no such joined kana: the mark stands alone
      {"ｶ", "カ"},                // a kana at the end
      {"ﾊｲ｡", "ハイ。"},
      {"ユウキ漢字ａ", "ユウキ漢字ａ"},  // full-width text as it is
  };
  for (const Case& c : cases) EXPECT_EQ(kivfield::FullWidth(c.typed), c.taken) << c.typed;

  plat::UseHeadless(true);
  const intptr_t f = KivTextFieldCreate(0, 0, 140, 30, 31, 0);
  ASSERT_NE(f, 0);
  std::string ascii;
  for (char ch = 0x20; ch < 0x7F; ++ch) ascii += ch;
  const int before = kivfield::BeepCount();
  EXPECT_TRUE(kivfield::Commit(ascii));
  EXPECT_EQ(kivfield::BeepCount(), before) << "every printable character has its full-width form";
  const std::string text = kivfield::View().text;
  EXPECT_EQ(text.size(), 2 * ascii.size()) << "each one a double-byte character";
  EXPECT_EQ(text, plat::Utf8ToCp932(kivfield::FullWidth(ascii)));
  KivTextFieldDestroy(f);
}

// The default name is the first 2n bytes of the text, cut on a whole
// character; the field is the 140 x 30 one at (414, 291) whatever n is, and
// takes n characters (at most the 16 a name keeps).
TEST_F(NameEntryTest, DefaultNameIsItsFirst2nBytesAndTheFieldIs140By30) {
  struct Case {
    const char* text;
    int n;
    const char* name;
  } cases[] = {
      {"ユウキ", 2, "ユウ"},   {"ユウキ", 10, "ユウキ"}, {"abcdef", 2, "abcd"},
      {"aユウ", 1, "a"},        {"aユウ", 2, "aユ"},     {"ユウキ", 0, ""},
      {"ユウキ", 40, "ユウキ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.n));
    vmtest::Machine m("main:\n    call set_playername \"" + std::string(c.text) + "\", " + std::to_string(c.n) +
                      " -> r1\n");
    m.ctx->renderList = list;
    Frame(m);
    Frame(m);
    EXPECT_EQ(std::string(m.ctx->playerName.name), Sj(c.name));
    EXPECT_EQ(m.ctx->playerName.maximum, 2 * c.n);
    const kivfield::FieldView v = kivfield::View();
    ASSERT_TRUE(v.exists);
    EXPECT_EQ(v.x, 414);
    EXPECT_EQ(v.y, 291);
    EXPECT_EQ(v.w, 140);
    EXPECT_EQ(v.h, 30);
    EXPECT_EQ(v.text, Sj(c.name));
    // Filled to its limit, one more character is refused with a beep.
    KivTextFieldSetText(m.ctx->playerName.field, "");
    const int chars = std::min(c.n, 16);
    if (chars > 0) {
      const int before = kivfield::BeepCount();
      std::string many;
      for (int i = 0; i <= chars; ++i) many += "ア";
      Post(plat::kMsgTextCommit, many);
      EXPECT_EQ(kivfield::View().text.size(), 2u * static_cast<size_t>(chars));
      EXPECT_EQ(kivfield::BeepCount() - before, 1);
    }
    Press(m, 2);
    for (int i = 0; i < 4; ++i) Frame(m);
    EXPECT_EQ(m.ctx->playerName.state, 0);
  }
}

TEST_F(NameEntryTest, EditingKeysAndAResetMidEntryTearsItDown) {
  vmtest::Machine m(kScript);
  m.ctx->renderList = list;
  Frame(m);
  Frame(m);
  Post(plat::kMsgTextCommit, "キ");
  auto key = [&](uintptr_t vk) {
    g_kiv->window->Post(plat::kMsgKeyDown, vk, 0);
    Pump();
  };
  key(0x24);  // Home
  key(0x2E);  // Delete
  EXPECT_EQ(FieldText(), Sj("ウキ"));
  key(0x23);  // End
  key(0x08);  // Backspace
  EXPECT_EQ(FieldText(), Sj("ウ"));
  key(0x25);  // Left
  Post(plat::kMsgTextCommit, "ユ");
  EXPECT_EQ(FieldText(), Sj("ユウ"));
  const int live = KivMemoryLive();
  // A load resets the game: the screen goes with it.
  game_reset(m.ctx);
  EXPECT_FALSE(kivfield::View().exists);
  EXPECT_EQ(m.ctx->playerName.state, 0);
  EXPECT_EQ(m.ctx->playerName.button, nullptr);
  EXPECT_LT(KivMemoryLive(), live) << "sprites and buttons freed";
}

}  // namespace

namespace {

// The debug and odd-job commands with the engine in debug mode: the
// script's text printed as a line (never a format), debug_output expanded
// into window 16, the debug windows' state, window titles through the
// window thread, and app_exec resolved against the base folder.
class DebugCommandTest : public kivtest::SpriteSceneTest {
 protected:
  void AdjustParams() override { params.debug = 1; }
  static void Pump() {
    plat::Msg msg;
    while (plat::PeekMessage(&msg, true)) plat::DispatchMessage(msg);
  }
};

std::vector<std::string> g_opened;
bool RecordOpen(const std::string& path) {
  g_opened.push_back(path);
  return true;
}

TEST_F(DebugCommandTest, DebugLinesStatesTitleAndOpen) {
  ASSERT_EQ(KivDebugWindowCreate(16, "output", 1), 1);
  std::snprintf(g_kiv->baseFolder, sizeof g_kiv->baseFolder, "%s", folder.c_str());
  vmtest::Machine m(R"(main:
    call debug_print "%d%n%s"
    call debug_output "v=%d h=%x t=%t q=%q", 7, 255, str0, 0, 0, 0, 0
    call debug_window_set_state 1
    call debug_print "silenced"
    call debug_window_get_state -> r1
    call debug_window_set_state 0
    call is_debug -> r2
    call app_exec file"manual.html"
    call set_window_title "Title"
    mov r3, 1
)");
  std::memcpy(m.ctx->stringVariables[0], "txt", 4);
  std::ofstream(folder + "/manual.html") << "<p>manual</p>";
  plat::SetShellOpenHandler(RecordOpen);
  g_opened.clear();
  m.Run();
  EXPECT_EQ(m.Reg(3), 0) << "set_window_title yields";
  m.Run();
  plat::SetShellOpenHandler(nullptr);
  EXPECT_EQ(m.Reg(1), 1);
  EXPECT_EQ(m.Reg(2), 1);
  std::vector<std::string> lines;
  for (const auto& w : kivdebug::Snapshot())
    if (w.key == 16)
      for (const auto& r : w.rows) lines.push_back(r.text);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "%d%n%s") << "the script's text is a line, not a format";
  EXPECT_EQ(lines[1], "v=7 h=000000FF t=txt q=");
  for (const auto& l : lines) EXPECT_NE(l, "silenced");
  ASSERT_EQ(g_opened.size(), 1u);
  EXPECT_EQ(g_opened[0], folder + "/manual.html") << "found in the base folder";
  Pump();  // the title reaches the window on its own thread
}

// app_exec hands the desktop opener a file of the game folder, found
// without regard to letter case as data files are, or an address as the
// script wrote it; a file that is not there opens nothing and is logged.
TEST_F(DebugCommandTest, AppExecOpensGameFilesAndAddresses) {
  ASSERT_EQ(mkdir((folder + "/Docs").c_str(), 0755), 0);
  std::ofstream(folder + "/manual.html") << "<p>manual</p>";
  std::ofstream(folder + "/Docs/Guide.HTML") << "<p>guide</p>";
  std::snprintf(g_kiv->baseFolder, sizeof g_kiv->baseFolder, "%s", folder.c_str());
  struct Case {
    const char* operand;   // as the script writes it
    const char* variable;  // the text of str0, when the operand is str0
    std::string opened;    // "" when nothing opens
  } cases[] = {
      {"file\"manual.html\"", nullptr, folder + "/manual.html"},
      {"file\"docs\\\\guide.html\"", nullptr, folder + "/Docs/Guide.HTML"},
      {"str0", "https://example.com/Support/Orvane?id=7", "https://example.com/Support/Orvane?id=7"},
      {"str0", "mailto:team@example.com", "mailto:team@example.com"},
      {"str0", "docs/GUIDE.html", folder + "/Docs/Guide.HTML"},
      {"file\"missing.html\"", nullptr, ""},
  };
  plat::SetShellOpenHandler(RecordOpen);
  for (const Case& c : cases) {
    vmtest::LogCapture log;
    vmtest::Machine m(std::string("main:\n    call app_exec ") + c.operand + "\n");
    if (c.variable) std::snprintf(m.ctx->stringVariables[0], kStringVariableBytes, "%s", c.variable);
    g_opened.clear();
    m.RunToEnd();
    if (c.opened.empty()) {
      EXPECT_TRUE(g_opened.empty()) << c.operand;
      EXPECT_TRUE(log.HasAny("app_exec : no file [MISSING.HTML]")) << log.All();
    } else {
      ASSERT_EQ(g_opened.size(), 1u) << c.operand;
      EXPECT_EQ(g_opened[0], c.opened) << c.operand;
    }
  }
  plat::SetShellOpenHandler(nullptr);
}

// app_exec through the desktop's own handler, the one the tool opens its
// save folder with (GIO's default for a type or scheme, no xdg-open): a
// desktop of the test's own (XDG folders holding one handler program for
// the test's scheme and for plain files) takes a game file and an address;
// an address no program takes is logged with the desktop's reason.
TEST_F(DebugCommandTest, AppExecGoesToTheDesktopsHandlerAndLogsWhatNothingOpens) {
  const std::string desk = folder + "/desktop";
  for (const char* d : {"", "/data", "/data/applications", "/config"})
    ASSERT_EQ(mkdir((desk + d).c_str(), 0755), 0) << d;
  const std::string opened = desk + "/opened.txt";
  std::ofstream(desk + "/handler.sh") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened << "'\n";
  ASSERT_EQ(chmod((desk + "/handler.sh").c_str(), 0755), 0);
  std::ofstream(desk + "/data/applications/orvane-test-opener.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test opener\nExec=" << desk << "/handler.sh %u\n"
      << "MimeType=x-scheme-handler/x-orvane-test;application/octet-stream;text/plain;\nNoDisplay=true\n";
  std::ofstream(desk + "/config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/x-orvane-test=orvane-test-opener.desktop\n"
      << "application/octet-stream=orvane-test-opener.desktop\ntext/plain=orvane-test-opener.desktop\n";
  // The desktop's folders for this test only; the process's own come back.
  struct Saved {
    const char* name;
    std::string value;
    bool set;
  } saved[] = {{"XDG_DATA_HOME", "", false}, {"XDG_DATA_DIRS", "", false}, {"XDG_CONFIG_HOME", "", false},
               {"XDG_CONFIG_DIRS", "", false}, {"KIV_HEADLESS_OPEN", "", false}};
  for (Saved& v : saved)
    if (const char* now = std::getenv(v.name)) v.value = now, v.set = true;
  setenv("XDG_DATA_HOME", (desk + "/data").c_str(), 1);
  setenv("XDG_DATA_DIRS", (desk + "/none").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (desk + "/config").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (desk + "/none").c_str(), 1);
  unsetenv("KIV_HEADLESS_OPEN");
  std::ofstream(folder + "/manual.bin", std::ios::binary) << std::string("\0\1\2", 3);
  std::snprintf(g_kiv->baseFolder, sizeof g_kiv->baseFolder, "%s", folder.c_str());
  plat::SetMessageBoxBackendKind(plat::Backend::kReal);  // a desktop to hand things to

  struct Case {
    const char* operand;
    const char* variable;  // the text of str0
    std::string handed;    // what the handler receives; "" for nothing
    const char* logged;    // the failure's line, or null
  } cases[] = {
      {"file\"MANUAL.BIN\"", nullptr, folder + "/manual.bin", nullptr},
      {"str0", "x-orvane-test:page?id=7", "x-orvane-test:page?id=7", nullptr},
      {"str0", "x-nobody-opens:abc", "", "app_exec : open error [x-nobody-opens:abc] "},
  };
  std::vector<std::string> want;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operand);
    vmtest::LogCapture log;
    vmtest::Machine m(std::string("main:\n    call app_exec ") + c.operand + "\n");
    if (c.variable) std::snprintf(m.ctx->stringVariables[0], kStringVariableBytes, "%s", c.variable);
    m.RunToEnd();
    if (c.logged) {
      EXPECT_TRUE(log.Has(kDebugWindowError, c.logged)) << log.All();
    } else {
      EXPECT_FALSE(log.HasAny("open error")) << log.All();
    }
    if (!c.handed.empty()) {
      want.push_back(c.handed);
      // The handler runs on its own: wait for its line.
      std::string got;
      for (int i = 0; i < 500 && std::count(got.begin(), got.end(), '\n') < static_cast<long>(want.size()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream f(opened);
        got.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
      }
      std::string all;
      for (const std::string& w : want) all += w + "\n";
      EXPECT_EQ(got, all);
    }
  }
  plat::SetMessageBoxBackendKind(plat::Backend::kHeadless);
  for (const Saved& v : saved) {
    if (v.set) {
      setenv(v.name, v.value.c_str(), 1);
    } else {
      unsetenv(v.name);
    }
  }
}

}  // namespace
