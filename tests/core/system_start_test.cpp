// Start-up: the renderer set-up record, each start-up step failing in turn,
// the GPU fallback, and the window's placement.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/engine_fixture.h"
#include "platform/window/display.h"
#include "platform/window/messages.h"
#include "platform/window/png_capture.h"
#include "platform/window/window.h"
#include "platform/core/file.h"
#include "platform/core/module.h"
#include "platform/gpu/gpu_device.h"
#include "render/gpu_context.h"

using namespace kivtest;

// KivRendererSetupFrom maps a parameter record to a renderer set-up record with no engine running.
// Each case checks the options word and both filter values, while aspect and adapter must come
// through unchanged. For example, mode 0x441B gives options 0x1|0x4 under pacing 2 but 0x1|0x2|0x4
// under pacing 1, so pacing 1 alone adds 0x2.
TEST(RendererSetup, ModeBitsMapToOptionsAndFilters) {
  struct Case {
    uint32_t mode;
    int pacing;
    uint32_t options;
    int fullScreenFilter;
    int textureFilter;
  } cases[] = {
      {0x441B, 2, 0x1 | 0x4, 2, 2},
      {0x441B, 1, 0x1 | 0x2 | 0x4, 2, 2},
      {0x2, 2, 0x1, 2, 2},
      {0x800 | 0x200, 2, 0, 3, 0},
      {0x6000, 2, 0, 0, 2},
      {0x2000, 2, 0, 0, 1},
      {0x100 | 0x1000 | 0x2, 2, 0x1, 2, 2},
      {0, 2, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Value-initialised, so every field the loop does not set is zero and only mode, pacing,
    // aspect and adapter can steer the result.
    KivSystemParameters p{};
    p.mode = c.mode;
    p.pacing = c.pacing;
    p.aspect = 3;
    p.adapter = 1;
    KivRendererSetup r = KivRendererSetupFrom(p, nullptr);
    EXPECT_EQ(r.options, c.options) << std::hex << c.mode;
    EXPECT_EQ(r.fullScreenFilter, c.fullScreenFilter) << std::hex << c.mode;
    EXPECT_EQ(r.textureFilter, c.textureFilter) << std::hex << c.mode;
    EXPECT_EQ(r.aspect, 3);
    EXPECT_EQ(r.adapter, 1);
  }
}

// The default position depends on the monitor, so the headless window and a single 1920x1080
// monitor are set before KivDefaultCreate runs.
TEST(DefaultParameters, MatchTheDocumentedDefaults) {
  plat::UseHeadless(true);
  plat::SetHeadlessMonitors({plat::Rect{0, 0, 1920, 1080}});
  KivSystemParameters p;
  KivDefaultCreate(&p);
  EXPECT_STREQ(p.title, "WindowTitle");
  EXPECT_STREQ(p.className, "CLASS");
  EXPECT_EQ(p.style, 0x02CB0000u);
  EXPECT_EQ(p.frameRate, 60u);
  // The 960x600 client area is centred on that monitor: (1920 - 960) >> 1 = 480 and (1080 - 600)
  // >> 1 = 240.
  EXPECT_EQ(p.x, (1920 - 960) >> 1);
  EXPECT_EQ(p.y, (1080 - 600) >> 1);
  EXPECT_EQ(p.clientWidth, 960);
  EXPECT_EQ(p.clientHeight, 600);
  EXPECT_EQ(p.surfaceCapacity, 200);
  EXPECT_EQ(p.reserved, 500);
  EXPECT_EQ(p.randomTableSize, 2000);
  EXPECT_EQ(p.mode, 0x441Bu);
  EXPECT_EQ(p.pacing, 2);
  EXPECT_EQ(p.aspect, 1);
  EXPECT_EQ(p.startCallback, nullptr);
}

class StartUpTest : public EngineTest {};

// Each case arms one start-up fault, then expects KivInit to return 0, g_kiv to stay null, and at
// most one box with the exact text and caption. The kRecord fault fails silently.
TEST_F(StartUpTest, EachFailingStepShowsItsBoxAndFails) {
  struct Case {
    KivFault fault;
    uint32_t mode;
    const char* text;  // nullptr: no box
    const char* caption;
  } cases[] = {
      {KivFault::kWindow, 0, "システムの初期化時に問題が生じました。", "警告"},
      {KivFault::kRecord, 0, nullptr, nullptr},
      {KivFault::kLoadBuffer, 0, "メモリ確保に失敗。\n0x00", "initialize error"},
      {KivFault::kSoftScreen, KIV_MODE_GPU, "システムの初期化に失敗。\n0x01", "initialize error"},
      {KivFault::kSoftScreen, 0, "システムの初期化に失敗。\n0x02", "initialize error"},
      {KivFault::kSoftSurfaces, 0, "システムの初期化に失敗。\n0x05", "initialize error"},
      {KivFault::kEffects, 0, "エフェクトの初期化に失敗。\n0x07", "initialize error"},
      {KivFault::kInput, 0, "入力処理の初期化に失敗。\n0x03", "initialize error"},
      {KivFault::kTaskPool, 0, "システムの初期化に失敗。\n0x06", "initialize error"},
      {KivFault::kSound, 0, "サウンドの初期化に失敗\nスピーカー等の再生環境を確認してください。\n0x09",
       "initialize error"},
      {KivFault::kRandom, 0, "システムの初期化に失敗。\n0x0A", "initialize error"},
  };
  for (const Case& c : cases) {
    // The box log is cleared per case, so the size check of 1 counts only this attempt's boxes.
    plat::HeadlessBoxReset();
    KivFaultSet(static_cast<uint32_t>(c.fault));
    KivSystemParameters p = params;
    // The fixture's GPU bit is cleared and only the case's own bit is added. The kSoftScreen fault
    // therefore reports code 0x01 with KIV_MODE_GPU and 0x02 without it.
    p.mode = (p.mode & ~KIV_MODE_GPU) | c.mode;
    EXPECT_EQ(KivInit(&p), 0) << c.text;
    EXPECT_EQ(g_kiv, nullptr) << "a failed start-up leaves no engine behind";
    auto boxes = plat::HeadlessBoxLog();
    if (!c.text) {
      EXPECT_TRUE(boxes.empty());
      continue;
    }
    ASSERT_EQ(boxes.size(), 1u) << c.text;
    EXPECT_EQ(boxes[0].text, Sj(c.text));
    EXPECT_EQ(boxes[0].caption, Sj(c.caption));
  }
  // After all of that, a clean start still works.
  KivFaultSet(0);
  // After the loop the fault word is back to 0. A normal start and stop succeeding here shows that
  // none of the failed starts left state that blocks a later one.
  ASSERT_EQ(KivInit(&params), 1);
  EXPECT_EQ(KivUninit(), 1);
}

TEST_F(StartUpTest, MissingStartCallbackIsRefused) {
  params.startCallback = nullptr;
  // With no start callback, KivInit refuses with a plain ASCII box. A null record is refused too,
  // but the box log is not checked after that call.
  EXPECT_EQ(KivInit(&params), 0);
  auto boxes = plat::HeadlessBoxLog();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "first func error");
  EXPECT_EQ(boxes[0].caption, "initialize error");
  EXPECT_EQ(KivInit(nullptr), 0);
}

// The thread faults are armed only after KivInit succeeds, so they hit KivRun, which returns -1
// after one box. KivUninit must still return 1, and the end count must stay 0.
TEST_F(StartUpTest, ThreadCreationFailureEndsRunWithItsBox) {
  struct Case {
    KivFault fault;
    const char* text;
  } cases[] = {
      {KivFault::kWorkerThread, "スレッドの作成に失敗しました。[0x0A]"},
      {KivFault::kGameThread, "スレッドの作成に失敗しました。[0x0B]"},
  };
  for (const Case& c : cases) {
    plat::HeadlessBoxReset();
    ASSERT_EQ(KivInit(&params), 1);
    KivFaultSet(static_cast<uint32_t>(c.fault));
    EXPECT_EQ(KivRun(), -1);
    KivFaultSet(0);
    auto boxes = plat::HeadlessBoxLog();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, Sj(c.text));
    EXPECT_EQ(boxes[0].caption, Sj("実行エラー"));
    EXPECT_EQ(KivUninit(), 1);  // stops the worker that did start
    EXPECT_EQ(g_end_calls.load(), 0);
  }
}

// The GPU renderer asked for: with a headless window the software renderer
// is the default and nothing has failed (no box); where a GPU context is
// tried and cannot be made, the software renderer draws after a warning.
TEST_F(StartUpTest, NoGpuFallsBackToSoftware) {
  struct Case {
    const char* what;
    bool try_gpu;  // the headless GPU asked for, and made to fail
    size_t boxes;
  } cases[] = {{"headless default", false, 0}, {"no GPU context", true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plat::HeadlessBoxReset();
    // Both switches are set before KivInit and cleared right after it, so the next case and later
    // tests start without them.
    Kiv3DAllowHeadless(c.try_gpu);
    plat::gpu::SetFaults(c.try_gpu ? static_cast<uint32_t>(plat::gpu::kGpuCreate) : 0u);
    params.mode = 0x441B;
    ASSERT_EQ(KivInit(&params), 1);
    Kiv3DAllowHeadless(false);
    plat::gpu::SetFaults(0);
    EXPECT_EQ(Kiv3DIs(), 0);
    KivSystemParameters copy;
    KivGetSystemParameters(&copy);
    // In both cases the engine's copy loses KIV_MODE_GPU and Kiv3DIs reports 0. Only the second
    // case shows a warning box, of type OK with the warning icon.
    EXPECT_EQ(copy.mode, 0x441Bu & ~KIV_MODE_GPU);
    EXPECT_EQ(params.mode, 0x441Bu) << "the host's own record keeps the bit";
    EXPECT_NE(KivGetCore(), nullptr);
    auto boxes = plat::HeadlessBoxLog();
    ASSERT_EQ(boxes.size(), c.boxes);
    if (c.boxes) {
      EXPECT_EQ(boxes[0].caption, Sj("警告"));
      EXPECT_NE(boxes[0].text.find(Sj("DIB モードで起動")), std::string::npos);
      EXPECT_EQ(boxes[0].type, plat::kMbOk | plat::kMbIconWarning);
    }
    EXPECT_EQ(KivUninit(), 1);
  }
}

TEST_F(StartUpTest, HiddenFlagLeavesWindowHidden) {
  params.flags = KIV_FLAG_HIDDEN;
  ASSERT_EQ(KivInit(&params), 1);
  auto* w = static_cast<plat::Window*>(KivGetWindowHandle());
  EXPECT_FALSE(w->backend()->Visible());
  KivUninit();
  // With flags back to 0, the second start shows its window, so visibility follows KIV_FLAG_HIDDEN
  // alone.
  params.flags = 0;
  ASSERT_EQ(KivInit(&params), 1);
  w = static_cast<plat::Window*>(KivGetWindowHandle());
  EXPECT_TRUE(w->backend()->Visible());
}

// The window as the window system gets it: its frame from the style bits,
// the screen saver from mode bit 0x4, and the icon picture from the
// program's folder (the one named, or icon.png for a numbered icon).
TEST_F(StartUpTest, StyleScreenSaverAndIconReachTheWindow) {
  const std::string folder = plat::FolderOf(plat::ModuleFileName(nullptr));
  // The process id keeps parallel runs from writing the same icon file in the shared program
  // folder.
  const std::string name = "icon_test_" + std::to_string(::getpid()) + ".png";
  std::vector<uint32_t> icon(24 * 16);
  // Alpha is forced to 0xFF, so the pixels can be compared exactly after the PNG round trip.
  for (size_t i = 0; i < icon.size(); ++i) icon[i] = 0xFF000000u | static_cast<uint32_t>(i * 977);
  // The 24x16 picture is written with a row length of 24 pixels.
  ASSERT_TRUE(plat::CapturePng(folder + "/" + name, icon.data(), 24, 16, 24));
  const struct {
    uint32_t style, mode;
    const char* icon;
    bool decorated, resizable, screenSaver, hasIcon;
  } kCases[] = {
      {0x02CB0000u, 0x441B, name.c_str(), true, false, false, true},   // the default: caption, fixed size
      {0x02CF0000u, 0x441F, name.c_str(), true, true, true, true},     // a sizing frame; screen saver allowed
      {0x80000000u, 0x0004, nullptr, false, false, true, false},       // a bare pop-up, no icon
      {0x80C00000u, 0x0000, "missing.png", true, false, false, false}, // a pop-up with a caption
      {0x00000000u, 0x0000, "", true, false, false, false},            // overlapped: always a caption
  };
  // Decoration follows the style word: 0x80000000 has none, 0x80C00000 has a caption, and 0 always
  // has one. The screen saver follows mode bit 0x4: 0x441F & 0x4 is set, 0x441B & 0x4 is not. A
  // null, empty or missing icon name yields empty pixels.
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.style << " " << c.mode);
    params.style = c.style;
    params.mode = c.mode;
    params.icon = c.icon;
    ASSERT_EQ(KivInit(&params), 1);
    plat::WindowBackend* b = static_cast<plat::Window*>(KivGetWindowHandle())->backend();
    EXPECT_EQ(b->Decorated(), c.decorated);
    EXPECT_EQ(b->Resizable(), c.resizable);
    EXPECT_EQ(b->ScreenSaverAllowed(), c.screenSaver);
    const plat::Frame f = b->Icon();
    if (c.hasIcon) {
      EXPECT_EQ(f.width, 24);
      EXPECT_EQ(f.height, 16);
      EXPECT_EQ(f.pixels, icon);
    } else {
      EXPECT_TRUE(f.pixels.empty());
    }
    KivUninit();
  }
  ::unlink((folder + "/" + name).c_str());
}

// A position off every monitor is rewritten in the caller's own record to centre the 320x180
// client area: (1920 - 320) >> 1 = 800 and (1080 - 180) >> 1 = 450. An on-screen position is left
// as given.
TEST_F(StartUpTest, OffScreenPositionIsCentredInCallersRecord) {
  plat::SetHeadlessMonitors({plat::Rect{0, 0, 1920, 1080}});
  params.x = 5000;
  params.y = -3000;
  ASSERT_EQ(KivInit(&params), 1);
  EXPECT_EQ(params.x, (1920 - 320) >> 1);
  EXPECT_EQ(params.y, (1080 - 180) >> 1);
  KivUninit();
  params.x = 100;
  params.y = 50;
  ASSERT_EQ(KivInit(&params), 1);
  EXPECT_EQ(params.x, 100);
  EXPECT_EQ(params.y, 50);
}

// The base folder is the host module's folder, whatever its name holds: in
// the system's form without loss, so native paths built from it are that
// folder's. One too long for the system's form is refused with a box that
// names it, never cut short into another folder's name.
TEST_F(StartUpTest, TheBaseFolderKeepsTheHostFoldersBytes) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/kivbaseXXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::string tail;
  // Each é is two bytes in UTF-8, so each 70-character part takes 140 bytes. The second case nests
  // two such parts, which is too long to fit.
  for (int i = 0; i < 70; ++i) tail += "é";
  struct Case {
    std::string folder;
    bool fits;
  } cases[] = {{std::string(tmpl) + "/Größe é caf\xE9", true}, {std::string(tmpl) + "/" + tail + "/" + tail, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    plat::HeadlessBoxReset();
    fs::create_directories(c.folder);
    // The probe library is copied into the folder and loaded from there. The instance then points
    // at a symbol inside a module whose folder is the one under test.
    fs::copy_file(KIV_VERSION_PROBE, c.folder + "/probe.so");
    void* module = ::dlopen((c.folder + "/probe.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();
    params.instance = ::dlsym(module, "DllGetVersion");
    ASSERT_NE(params.instance, nullptr);
    if (c.fits) {
      ASSERT_EQ(KivInit(&params), 1);
      // KivGetFilePath hands out the CP932 form. NativePath must turn the backslash path built
      // from it back into the exact native file.
      EXPECT_EQ(KivGetFilePath(), plat::NativeToCp932(c.folder));
      EXPECT_EQ(plat::NativePath(std::string(KivGetFilePath()) + "\\probe.so"), c.folder + "/probe.so");
      EXPECT_EQ(KivUninit(), 1);
    } else {
      EXPECT_EQ(KivInit(&params), 0);
      auto boxes = plat::HeadlessBoxLog();
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].caption, "initialize error");
      // The refusal box names the whole folder, so a user can see which path was too long.
      EXPECT_EQ(plat::Cp932ToUtf8(boxes[0].text), "フォルダのパスが長すぎるため、使用できません。\n" + c.folder);
    }
    ::dlclose(module);
  }
  // Removes the temporary tree, including the copied probe libraries.
  fs::remove_all(tmpl);
}

// Each getter reads the engine's copy of the record, so values set in params before KivInit come
// back unchanged.
TEST_F(StartUpTest, GettersReflectTheEngineCopy) {
  params.cmdLine = "/DIB";
  params.debug = 0;
  params.aspect = 2;
  ASSERT_EQ(KivInit(&params), 1);
  EXPECT_STREQ(KivGetCmdLine(), "/DIB");
  EXPECT_EQ(KivDebugIs(), 0);
  EXPECT_EQ(KivCheckAspectMode(), 2);
  EXPECT_EQ(KivCheckWindowMode(), 0);
  EXPECT_EQ(IsMovie(), 0);
  EXPECT_NE(KivGetFilePath(), nullptr);
  EXPECT_GT(std::strlen(KivGetFilePath()), 0u);
  // The base folder is given without a trailing separator.
  EXPECT_NE(KivGetFilePath()[std::strlen(KivGetFilePath()) - 1], '/');
  EXPECT_EQ(KivUninit(), 1);
  // A second KivUninit finds no engine record and returns 0.
  EXPECT_EQ(KivUninit(), 0) << "no record left";
}
