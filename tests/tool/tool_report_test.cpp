// The system report: an injected machine saved and compared byte for byte
// with a reviewed file (tests/golden/senfar_report.txt; KIV_UPDATE_GOLDEN=1
// writes it anew), the save dialog's rules, closing mid-report, and the real
// backend on this machine.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

#include "Tool/tool_app.h"
#include "Tool/tool_report.h"
#include "Tool/tool_text_columns.h"
#include "platform/audio/audio.h"
#include "platform/core/backend.h"
#include "platform/core/text_encoding.h"
#include "platform/machine/machine_info.h"
#include "platform/window/message_box.h"
#include "platform/window/messages.h"

namespace {

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string, so the
// golden test asserts its golden text is not empty before comparing.
std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Builds the machine every report test starts from: the default headless machine with its OS,
// disk, memory, CPU, displays, renderers and sound outputs replaced. It reads renderers[0] and
// sound_devices[0] of the defaults, so those lists must not be empty. Fields not set here keep the
// default machine's values, and the expected rows for them come from there. Examples are the
// renderer's texture size (8192) and video memory (2048 M).
plat::HeadlessMachine InjectedMachine() {
  plat::HeadlessMachine m = plat::DefaultHeadlessMachine();
  m.os = plat::OsInfo{true, "Example Linux 12 (fixture)", "Linux", "6.1.0-test", "x86_64"};
  m.disk = plat::DiskInfo{};  // the disk query fails
  // Both values are MiB shifted into bytes: 16384 << 20 is 16 GiB. The report's "Memory 12288 /
  // 16384 MB" row is 16384 less 4096, over the total.
  m.memory = plat::MemoryInfo{true, uint64_t(16384) << 20, uint64_t(4096) << 20};
  m.cpu = plat::CpuInfo{"Example CPU @ 3.00GHz", 8, true, true, true, true, false};
  // There are two outputs. DP-1 has a current mode of 2560x1440 at 144 Hz, a format and a
  // two-entry mode list. HDMI-1 has no format and no modes. The diagnostics window lists DP-1's
  // modes, for example "1920 x 1080, 60 Hz".
  m.displays = {{"DP-1", 2560, 1440, 144, "RGB888", {{2560, 1440, 144}, {1920, 1080, 60}}}, {"HDMI-1", 1920, 1080, 60, "", {}}};
  // Starts from a copy of the default renderer, so every field other than the strings and GL
  // version set below keeps its default value.
  plat::RendererInfo r = m.renderers[0];
  r.vendor = "Mesa";
  r.renderer = "llvmpipe (LLVM 15.0.6, 256 bits)";
  r.version = "4.5 (Compatibility Profile) Mesa 22.3.6";
  r.glsl_version = "4.50";
  r.gl_major = 4;
  r.gl_minor = 5;
  // Renderers pair with displays index for index. The default-constructed second one has no
  // context, so adapter 01 takes the "Deviceの作成に失敗" path in the report. The diagnostics window
  // shows HDMI-1 with "GL コンテキストを作成できませんでした".
  m.renderers = {r, plat::RendererInfo{}};  // the second display: no context
  // The second output gets only a name and a driver. The report shows it as a single
  // "DirectSoundObjectの作成に失敗" row without its description. The diagnostics window shows it as
  // "開けませんでした".
  plat::SoundDeviceInfo failing;
  failing.name = "Broken output";
  failing.driver = "pulseaudio";
  m.sound_devices = {m.sound_devices[0], failing};
  return m;
}

// The report paths sit in a non-ASCII folder, so the saved text carries multibyte characters. The
// rows print the paths as given, for example "AppPath\t\t\t/opt/ゲーム".
ReportContext FixedContext() {
  ReportContext ctx;
  ctx.tool_folder = "/opt/ゲーム";
  ctx.save_folder = "/opt/ゲーム/save";
  ctx.tool_file = "/opt/ゲーム/Senfar";
  ctx.game_file = "/opt/ゲーム/Orvane";
  return ctx;
}

// Runs the report builder with a sink that appends each row and returns true every time. Returns
// the rows in the order the builder produced them.
std::vector<std::string> Build(const ReportContext& ctx) {
  std::vector<std::string> rows;
  report_build(ctx, [&](const std::string& row) {
    rows.push_back(row);
    return true;
  });
  return rows;
}

// Every test in this class runs on the headless backends, with the injected machine and an emptied
// message-box log. Each test gets its own directory from mkdtemp, which TearDown removes.
class ToolReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::UseHeadless(true);
    plat::SetMachineHeadless(true);
    plat::HeadlessBoxReset();
    plat::SetHeadlessMachine(InjectedMachine());
    char tmpl[] = "/tmp/senfarreportXXXXXX";
    // mkdtemp rewrites the XXXXXX in tmpl in place. The result is copied into root before tmpl
    // goes out of scope.
    root = mkdtemp(tmpl);
  }
  void TearDown() override {
    // The closing test installs a hook whose lambda refers to locals of that test. Clearing the
    // hook here keeps later tests from calling into it. The default machine and an empty box log
    // are then put back for whatever runs next.
    plat::SetHeadlessMachineHook(nullptr);
    plat::SetHeadlessMachine(plat::DefaultHeadlessMachine());
    plat::HeadlessBoxReset();
    ASSERT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);
  }
  std::string root;
};

// The rows are saved to a file, and that file's bytes must equal the golden file, line endings and
// encoding included. With KIV_UPDATE_GOLDEN set, the golden file is first written from the same
// rows. That run passes by construction, and later runs compare against the new file.
TEST_F(ToolReportTest, InjectedMachineMatchesTheReviewedFile) {
  std::vector<std::string> rows = Build(FixedContext());
  std::string out = root + "/report.txt";
  ASSERT_TRUE(report_save_text(out, rows));
  std::string golden_path = std::string(KIV_GOLDEN_DIR) + "/senfar_report.txt";
  if (std::getenv("KIV_UPDATE_GOLDEN")) {
    ASSERT_TRUE(report_save_text(golden_path, rows));
  }
  std::string golden = ReadText(golden_path);
  // An unreadable golden file reads as empty. Failing here names its path instead of reporting a
  // content mismatch.
  ASSERT_FALSE(golden.empty()) << golden_path;
  EXPECT_EQ(ReadText(out), golden);
}

// With gpu_section off, neither the adapter header nor the adapter's Caps block may appear. The
// sound section header still must, so only the graphics part is dropped.
TEST_F(ToolReportTest, NoRendererSectionWhenString5IsZero) {
  ReportContext ctx = FixedContext();
  ctx.gpu_section = false;
  std::string text = report_text(Build(ctx));
  EXPECT_EQ(text.find("グラフィックアダプタ"), std::string::npos);
  EXPECT_EQ(text.find("[ Caps ]\r\nVertexShaderVersion"), std::string::npos);
  EXPECT_NE(text.find("---------- サウンドアダプタ ----------\r\n"), std::string::npos);
}

// A 300-character display name must come out whole and end in CRLF, so rows are not cut at a fixed
// length on the way to the file.
TEST_F(ToolReportTest, LongRowsAreSavedWhole) {
  plat::HeadlessMachine m = InjectedMachine();
  m.displays[0].name = std::string(300, 'D');
  plat::SetHeadlessMachine(m);
  std::string out = root + "/long.txt";
  ASSERT_TRUE(report_save_text(out, Build(FixedContext())));
  EXPECT_NE(ReadText(out).find("DeviceName\t: " + std::string(300, 'D') + "\r\n"), std::string::npos);
}

// A window for the tool that a test drives: posts queue until drained.
class TestUi : public ToolUiHooks {
 public:
  // Called from the report's thread as well as the test's, so the queue is guarded by the mutex.
  // posted counts every post ever made. It is atomic so the closing test can read it without the
  // lock.
  void Post(std::function<void()> fn) override {
    std::lock_guard lock(mutex);
    queue.push_back(std::move(fn));
    ++posted;
  }
  void Refresh() override {}
  // Shows no dialog: it returns save_as with *confirmed false. In the saving test, the question
  // about replacing a file therefore comes from the tool's own yes/no box, which the test scripts.
  std::string AskSavePath(bool* confirmed) override {
    *confirmed = false;
    return save_as;
  }
  void Close() override { closed = true; }
  void Beep() override { ++beeps; }
  // Records the report it is handed. Returning show_works false makes the tool raise its
  // launch-failure warning box, as the diagnostics test checks.
  bool ShowDiagnostics(const DiagnosticsReport& r) override {
    shown = r;
    return show_works;
  }
  // Swaps the queue out under the lock and runs the batch outside it. A posted function may
  // therefore post again without deadlocking; those new posts wait for the next Drain. Returns how
  // many functions ran.
  int Drain() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex);
      batch.swap(queue);
    }
    for (auto& fn : batch) fn();
    return static_cast<int>(batch.size());
  }
  std::mutex mutex;
  std::deque<std::function<void()>> queue;
  std::atomic<int> posted{0};
  std::string save_as;
  bool closed = false;
  int beeps = 0;
  DiagnosticsReport shown;
  bool show_works = true;
};

// A function-local static: every call returns the same ToolState and resets only the fields below.
// Any other field a test changes carries into later tests. ToolApp is handed a reference to this
// one object. save_folder is stored in CP932, converted from the UTF-8 root.
ToolState& StateIn(const std::string& root) {
  static ToolState state;
  state.tool_folder = root;
  state.tool_file = root + "/Senfar";
  state.save_folder = plat::NativeToCp932(root);
  state.strings.program = "Orvane";
  state.save_available = true;
  return state;
}

// Presses Get, then pumps posted work until the report ends. Rows and the end of the run reach the
// model only when Drain runs them, so nothing would finish without this loop. 2000 rounds of a 1
// ms sleep allow roughly two seconds. Exactly one beep is added per completed report. Because this
// is a void helper, a failed ASSERT here returns only from RunReport.
void RunReport(ToolApp& app, TestUi& ui) {
  ASSERT_TRUE(app.Press(ToolPage::kInfo, info_ctl::kGet));
  EXPECT_FALSE(app.model().get_enabled);
  EXPECT_TRUE(app.model().save_enabled) << "情報を保存 stays enabled while a report runs";
  const int beeps = ui.beeps;
  for (int i = 0; i < 2000 && app.report_running(); ++i) {
    ui.Drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(app.report_running());
  EXPECT_TRUE(app.model().get_enabled);
  EXPECT_TRUE(app.model().save_enabled);
  EXPECT_EQ(ui.beeps, beeps + 1) << "the beep when the report completes";
}

// "セーブフォルダ" opens the save folder; when it cannot be opened the
// player gets a box naming the folder, not a silent button.
TEST_F(ToolReportTest, TheSaveFolderButtonSaysWhenTheFolderCannotBeOpened) {
  struct Case {
    const char* what;
    bool present;
  } cases[] = {{"the folder is there", true}, {"the folder is gone", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = root + "/セーブ";
    // Removes whatever the previous case left, so the "gone" case really has no folder.
    ASSERT_EQ(std::system(("rm -rf '" + folder + "'").c_str()), 0);
    if (c.present) {
      ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    }
    TestUi ui;
    ToolState& state = StateIn(root);
    // The state holds the folder in CP932; the logged box text is converted back to UTF-8 before
    // comparing.
    state.save_folder = plat::Utf8ToCp932(folder);
    ToolApp app(state, &ui);
    app.Init();
    // Resetting after Init counts only the boxes raised by the button press.
    plat::HeadlessBoxReset();
    ASSERT_TRUE(app.Press(ToolPage::kMain, main_ctl::kSaveFolder));
    const std::vector<plat::LoggedBox> boxes = plat::HeadlessBoxLog();
    if (c.present) {
      EXPECT_TRUE(boxes.empty());
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      // The box names the folder on a second line, in the same characters it was given.
      EXPECT_EQ(plat::Cp932ToUtf8(boxes[0].text), "セーブフォルダを開けませんでした。\n" + folder);
      EXPECT_EQ(plat::Cp932ToUtf8(boxes[0].caption), "エラー");
      EXPECT_FALSE(ui.closed) << "the tool stays open";
    }
  }
  // Puts the shared state's save_folder back to the root-based value, since the loop left it
  // pointing at the セーブ folder.
  StateIn(root);
}

TEST_F(ToolReportTest, SavingAddsTxtAsksBeforeReplacingAndReportsFailure) {
  TestUi ui;
  ToolApp app(StateIn(root), &ui);
  app.Init();
  RunReport(app, ui);
  // More than 20 rows shows the report actually ran before anything is saved.
  ASSERT_GT(app.model().rows.size(), 20u);

  // A name without an extension gets ".txt" added, which is why the file is read back as
  // report.txt.
  ui.save_as = root + "/report";  // a new name without extension
  ASSERT_TRUE(app.Press(ToolPage::kInfo, info_ctl::kSave));
  std::string saved = ReadText(root + "/report.txt");
  // The file holds exactly report_text of the model's rows, with the same bytes and line endings.
  EXPECT_EQ(saved, report_text(app.model().rows));
  ASSERT_EQ(plat::HeadlessBoxLog().size(), 1u);
  // Logged captions are in Shift_JIS, so the expected caption goes through Sjis before comparing.
  EXPECT_EQ(plat::HeadlessBoxLog()[0].caption, plat::Sjis("完了"));

  // Replacing is asked; "no" keeps the old file.
  std::ofstream(root + "/old.txt") << "keep";
  ui.save_as = root + "/old.txt";
  plat::HeadlessBoxReset();
  // The scripted No answers the replace question, so old.txt must still read "keep".
  plat::HeadlessBoxScript({plat::kIdNo});
  ASSERT_TRUE(app.Press(ToolPage::kInfo, info_ctl::kSave));
  EXPECT_EQ(ReadText(root + "/old.txt"), "keep");
  ASSERT_EQ(plat::HeadlessBoxLog().size(), 1u);
  // The low four bits of the box type hold its button set, which must be yes/no.
  EXPECT_EQ(plat::HeadlessBoxLog()[0].type & 0xF, plat::kMbYesNo);
  plat::HeadlessBoxReset();
  // Answering Yes replaces old.txt with the same report text that was saved earlier.
  plat::HeadlessBoxScript({plat::kIdYes});
  ASSERT_TRUE(app.Press(ToolPage::kInfo, info_ctl::kSave));
  EXPECT_EQ(ReadText(root + "/old.txt"), saved);

  // A folder that does not exist: an error box naming the file.
  plat::HeadlessBoxReset();
  // The "missing" folder does not exist, so the save fails. The error box's text, converted back
  // to UTF-8, must contain the full path.
  ui.save_as = root + "/missing/report.txt";
  ASSERT_TRUE(app.Press(ToolPage::kInfo, info_ctl::kSave));
  ASSERT_EQ(plat::HeadlessBoxLog().size(), 1u);
  EXPECT_EQ(plat::HeadlessBoxLog()[0].caption, plat::Sjis("エラー"));
  EXPECT_NE(plat::Cp932ToUtf8(plat::HeadlessBoxLog()[0].text).find(ui.save_as), std::string::npos);
}

// FailNextStart makes the next report thread fail to start. The press still returns true, raises
// one box, leaves Get enabled and leaves nothing running. The failure is one-shot: the RunReport
// afterwards completes a full report.
TEST_F(ToolReportTest, AFailedThreadStartLeavesTheButtonEnabled) {
  TestUi ui;
  ToolApp app(StateIn(root), &ui);
  app.Init();
  ReportRunner::FailNextStart();
  ASSERT_TRUE(app.Press(ToolPage::kInfo, info_ctl::kGet));
  ASSERT_EQ(plat::HeadlessBoxLog().size(), 1u);
  EXPECT_EQ(plat::HeadlessBoxLog()[0].text, plat::Sjis("処理を開始出来ませんでした。"));
  EXPECT_TRUE(app.model().get_enabled);
  EXPECT_FALSE(app.report_running());
  RunReport(app, ui);  // and it works when pressed again
}

TEST_F(ToolReportTest, ClosingMidReportStopsItAndDropsQueuedRows) {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, released = false;
  // The hook is called with the name of each probe. On "memory" it signals entered, then blocks
  // the report thread until released, which holds the report mid-way.
  plat::SetHeadlessMachineHook([&](const char* what) {
    if (std::string(what) != "memory") return;
    std::unique_lock lock(m);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
  });
  TestUi ui;
  ToolApp app(StateIn(root), &ui);
  app.Init();
  ASSERT_TRUE(app.Press(ToolPage::kInfo, info_ctl::kGet));
  {
    std::unique_lock lock(m);
    // Waits at most ten seconds for the thread to reach the memory probe, so a report that never
    // gets there fails instead of hanging.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
  }
  // Rows posted before the memory probe reach the model here: more than three, starting with
  // "[環境]".
  ui.Drain();
  size_t rows_before = app.model().rows.size();
  EXPECT_GT(rows_before, 3u);
  EXPECT_EQ(app.model().rows[0], "[環境]");

  // The window closes while the probe is held: the close waits for the
  // thread, which stops at its next row once the probe returns.
  std::thread closer([&] { app.Close(); });
  // Close runs on its own thread because it waits for the report thread, which cannot go on until
  // released. The 20 ms pause lets Close start waiting first.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  {
    // released is set under the lock before notifying, so the waiting predicate sees it and the
    // wake-up is not lost.
    std::lock_guard lock(m);
    released = true;
  }
  cv.notify_all();
  closer.join();
  EXPECT_TRUE(ui.closed);
  EXPECT_FALSE(app.report_running());
  // A snapshot of posts taken before draining. Work queued before the close must add no rows when
  // drained, and no post may arrive after it.
  int posted = ui.posted.load();
  ui.Drain();
  EXPECT_EQ(app.model().rows.size(), rows_before) << "no rows after the close";
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ui.posted.load(), posted) << "the thread has ended";
  // Once closed, the tool refuses a press.
  EXPECT_FALSE(app.Press(ToolPage::kInfo, info_ctl::kGet));
}

// Every row the report has always had, in its order: the name each line
// starts with (a value row may carry the GL limit it now shows in
// parentheses after the name), per renderer member its flag rows.
std::vector<std::string> ExpectedAdapterRows() {
  // The adapter block, written as prefixes. "*" matches any one row and "" only an empty row. Each
  // member below becomes its name with a trailing space, followed by as many "\t" rows as it has
  // flags. For example {"Caps2", 5} gives "Caps2 " and then five "\t" rows; a count of 0 means a
  // value row only. A final "" ends the block.
  std::vector<std::string> rows = {"---------- グラフィックアダプタ 00 ----------", "Descprition\t: ", "Driver\t\t: ",
                                   "DeviceName\t: ", "Product\t\t: ", "Version\t\t: ", "SubVersion\t: ", "Build\t\t: ",
                                   "", "*", "", "[ Display Mode ]", "Width = ", "Height = ", "RefreshRate = ", "Format",
                                   "", "[ Caps ]", "DeviceType", "AdapterOrdinal = "};
  const std::vector<std::pair<std::string, int>> members = {
      {"Caps", 1}, {"Caps2", 5}, {"Caps3", 4}, {"PresentationIntervals", 5}, {"CursorCaps", 2}, {"DevCaps", 20},
      {"PrimitiveMiscCaps", 17}, {"RasterCaps", 16}, {"ZCmpCaps", 8}, {"SrcBlendCaps", 14}, {"DestBlendCaps", 14},
      {"AlphaCmpCaps", 8}, {"ShadeCaps", 4}, {"TextureCaps", 16}, {"TextureFilterCaps", 12},
      {"CubeTextureFilterCaps", 12}, {"VolumeTextureFilterCaps", 12}, {"TextureAddressCaps", 6},
      {"VolumeTextureAddressCaps", 6}, {"LineCaps", 6}, {"MaxTextureWidth", 0}, {"MaxTextureHeight", 0},
      {"MaxVolumeExtent", 0}, {"MaxTextureRepeat", 0}, {"MaxTextureAspectRatio", 0}, {"MaxAnisotropy", 0},
      {"MaxVertexW", 0}, {"GuardBandLeft", 0}, {"GuardBandTop", 0}, {"GuardBandRight", 0}, {"GuardBandBottom", 0},
      {"ExtentsAdjust", 0}, {"StencilCaps", 9}, {"FVFCaps", 3}, {"TextureOpCaps", 26}, {"MaxTextureBlendStages", 0},
      {"MaxSimultaneousTextures", 0}, {"VertexProcessingCaps", 8}, {"MaxActiveLights", 0}, {"MaxUserClipPlanes", 0},
      {"MaxVertexBlendMatrices", 0}, {"MaxVertexBlendMatrixIndex", 0}, {"MaxPointSize", 0},
      {"MaxPrimitiveCount", 0}, {"MaxVertexIndex", 0}, {"MaxStreams", 0}, {"MaxStreamStride", 0},
      {"VertexShaderVersion", 0}, {"MaxVertexShaderConst", 0}, {"PixelShaderVersion", 0},
      {"PixelShader1xMaxValue", 0}, {"DevCaps2", 7}, {"MasterAdapterOrdinal", 0}, {"AdapterOrdinalInGroup", 0},
      {"NumberOfAdaptersInGroup", 0}, {"DeclTypes", 10}, {"NumSimultaneousRTs", 0}, {"StretchRectFilterCaps", 4},
      {"VS20Caps", 0}, {"PS20Caps", 0}, {"VertexTextureFilterCaps", 12}, {"MaxVShaderInstructionsExecuted", 0},
      {"MaxPShaderInstructionsExecuted", 0}, {"MaxVertexShader30InstructionSlots", 0},
      {"MaxPixelShader30InstructionSlots", 0}};
  for (auto& [name, flags] : members) {
    rows.push_back(name + " ");
    for (int i = 0; i < flags; ++i) rows.push_back("\t");
  }
  rows.push_back("");
  return rows;
}

// The sound device block, written as prefixes with the tab padding included so the alignment is
// checked. It holds four header rows, eleven DSCAPS flag rows and twenty value rows.
std::vector<std::string> ExpectedSoundRows() {
  std::vector<std::string> rows = {"Description\t\t\t\t\t\t= ", "Module\t\t\t\t\t\t\t= ", "[ Caps ]",
                                   "dwFlags\t\t\t\t\t\t\t= "};
  for (const char* f : {"\tDSCAPS_CERTIFIED\t\t\t: ", "\tDSCAPS_CONTINUOUSRATE\t\t: ", "\tDSCAPS_EMULDRIVER\t\t\t: ",
                        "\tDSCAPS_PRIMARY16BIT\t\t\t: ", "\tDSCAPS_PRIMARY8BIT\t\t\t: ", "\tDSCAPS_PRIMARYMONO\t\t\t: ",
                        "\tDSCAPS_PRIMARYSTEREO\t\t: ", "\tDSCAPS_SECONDARY16BIT\t\t: ", "\tDSCAPS_SECONDARY8BIT\t\t: ",
                        "\tDSCAPS_SECONDARYMONO\t\t: ", "\tDSCAPS_SECONDARYSTEREO\t\t: "})
    rows.push_back(f);
  for (const char* c :
       {"dwMinSecondarySampleRate\t\t= ", "dwMaxSecondarySampleRate\t\t= ", "dwPrimaryBuffers\t\t\t\t= ",
        "dwMaxHwMixingAllBuffers\t\t\t= ", "dwMaxHwMixingStaticBuffers\t\t= ", "dwMaxHwMixingStreamingBuffers\t= ",
        "dwFreeHwMixingAllBuffers\t\t= ", "dwFreeHwMixingStaticBuffers\t\t= ", "dwFreeHwMixingStreamingBuffers\t= ",
        "dwMaxHw3DAllBuffers\t\t\t\t= ", "dwMaxHw3DStaticBuffers\t\t\t= ", "dwMaxHw3DStreamingBuffers\t\t= ",
        "dwFreeHw3DAllBuffers\t\t\t= ", "dwFreeHw3DStaticBuffers\t\t\t= ", "dwFreeHw3DStreamingBuffers\t\t= ",
        "dwTotalHwMemBytes\t\t\t\t= ", "dwFreeHwMemBytes\t\t\t\t= ", "dwMaxContigFreeHwMemBytes\t\t= ",
        "dwUnlockTransferRateHwBuffers\t= ", "dwPlayCpuOverheadSwBuffers\t\t= "})
    rows.push_back(c);
  return rows;
}

// `rows` from `at` holds each expected prefix in order, one row each, with
// only rows of its own in between; returns the index after the last match,
// or -1 with the first missing prefix in *missing.
long MatchInOrder(const std::vector<std::string>& rows, size_t at, const std::vector<std::string>& expected,
                  std::string* missing) {
  // For each expected prefix, skips rows until one matches and consumes that row, so the same
  // prefix twice needs two rows. An empty prefix matches only an empty row. The empty check comes
  // first, so e.back() is never read on an empty string. Running off the end returns -1 with that
  // prefix in *missing.
  for (const std::string& e : expected) {
    bool empty = e.empty();
    while (at < rows.size() && !(empty ? rows[at].empty() : rows[at].rfind(e, 0) == 0 ||
                                             (e.back() == ' ' && rows[at].rfind(e.substr(0, e.size() - 1) + " (", 0) == 0)))
      ++at;
    if (at == rows.size()) {
      *missing = e;
      return -1;
    }
    ++at;
  }
  return static_cast<long>(at);
}

// `rows` from `at` holds each expected prefix in order, row after row with
// nothing in between; the index after the last, or -1 with the first row
// that is not where it belongs in *missing.
long MatchExactly(const std::vector<std::string>& rows, size_t at, const std::vector<std::string>& expected,
                  std::string* missing) {
  // Each expected entry must match the very next row: "*" accepts any row, "" only an empty one,
  // and anything else as a prefix. On a mismatch, *missing also shows the row found there, or "the
  // end".
  for (const std::string& e : expected) {
    const bool ok = at < rows.size() &&
                    (e == "*"     ? true
                     : e.empty() ? rows[at].empty()
                               : rows[at].rfind(e, 0) == 0 ||
                                     (e.back() == ' ' && rows[at].rfind(e.substr(0, e.size() - 1) + " (", 0) == 0));
    if (!ok) {
      *missing = e + " (found: " + (at < rows.size() ? rows[at] : std::string("the end")) + ")";
      return -1;
    }
    ++at;
  }
  return static_cast<long>(at);
}

// One display and one renderer, so exactly one adapter block sits between the environment rows and
// the sound section. Each MatchExactly call starts where the previous one ended, pinning every row
// to its place.
TEST_F(ToolReportTest, EveryRowOfTheReportIsPresentInOrder) {
  plat::HeadlessMachine m = InjectedMachine();
  m.displays.resize(1);
  m.renderers.resize(1);
  plat::SetHeadlessMachine(m);
  std::vector<std::string> rows = Build(FixedContext());
  std::string missing;
  // Every row at its own place: what this platform adds comes after them all.
  long at = MatchExactly(rows, 0,
                         {"[環境]", "AppPath\t\t\t/opt/ゲーム", "SaveFoldPath\t/opt/ゲーム/save", "", "Example Linux 12",
                          "OpenGL 4.5 ( 4.5 (Compatibility Profile) Mesa 22.3.6 )", "HDD ", "Memory 12288 / 16384 MB",
                          "MMX\t\t: 1", "SSE\t\t: 1", "SSE2\t: 1", ""},
                         &missing);
  // Among the environment rows is "Memory 12288 / 16384 MB": the injected 16384 MiB total less its
  // 4096 MiB figure.
  ASSERT_GE(at, 0) << "environment: " << missing;
  at = MatchExactly(rows, static_cast<size_t>(at), ExpectedAdapterRows(), &missing);
  ASSERT_GE(at, 0) << "renderer: " << missing;
  at = MatchExactly(rows, static_cast<size_t>(at), {"---------- サウンドアダプタ ----------"}, &missing);
  ASSERT_GE(at, 0) << missing;
  std::vector<std::string> device = ExpectedSoundRows();
  device.push_back("");
  // The device's block ends with an empty row, appended here because ExpectedSoundRows leaves it
  // out.
  at = MatchExactly(rows, static_cast<size_t>(at), device, &missing);
  ASSERT_GE(at, 0) << "sound: " << missing;
  // The injected machine's second output cannot be opened: its one row.
  at = MatchExactly(rows, static_cast<size_t>(at), {"DirectSoundObjectの作成に失敗"}, &missing);
  ASSERT_GE(at, 0) << "sound: " << missing;
  // After the standard sections come the rows this platform adds, from the "Linux" header on. Only
  // their prefixes are checked.
  at = MatchExactly(rows, static_cast<size_t>(at),
                    {"---------- Linux ----------", "CPU\t\t: ", "Cores\t: ", "AVX\t\t: ", "AVX2\t: ", "Renderer 00\t: ",
                     "Output", "Frequency", "Channels", "Format", "Samples"},
                    &missing);
  ASSERT_GE(at, 0) << "this platform's rows: " << missing;
  // Each flag word has exactly its flag rows, and what this platform lacks
  // says so.
  auto find = [&](const std::string& row) { return std::find(rows.begin(), rows.end(), row) - rows.begin(); };
  // The find lambda returns rows.size() for an absent row, so the ASSERT below keeps the indexing
  // that follows in range.
  long caps2 = find(std::string("Caps2 = ") + kReportUnavailable);
  ASSERT_LT(caps2, static_cast<long>(rows.size()));
  // Caps2 has five flag rows, matching its count in ExpectedAdapterRows, each a D3DCAPS2_ flag.
  // The row right after them must be Caps3.
  for (long i = 1; i <= 5; ++i) EXPECT_EQ(rows[caps2 + i].substr(0, 10), "\tD3DCAPS2_") << rows[caps2 + i];
  EXPECT_EQ(rows[caps2 + 6].rfind("Caps3 = ", 0), 0u);
  // The GL limits stand in the Direct3D rows, named.
  EXPECT_NE(find("MaxTextureWidth (GL_MAX_TEXTURE_SIZE) = 8192"), static_cast<long>(rows.size()));
  EXPECT_NE(find("MaxPointSize (GL_ALIASED_POINT_SIZE_RANGE) = 255.000000"), static_cast<long>(rows.size()));
  EXPECT_NE(find(std::string("GuardBandLeft = ") + kReportUnavailable), static_cast<long>(rows.size()));
  EXPECT_NE(find("VertexShaderVersion = 4.0"), static_cast<long>(rows.size()));
  EXPECT_NE(find("PixelShaderVersion = 5.0"), static_cast<long>(rows.size()));
  EXPECT_NE(find("ビデオメモリ (GLX_RENDERER_VIDEO_MEMORY_MESA) : 2048 M"), static_cast<long>(rows.size()));
  // Flag rows for the first, working output: primary 16-bit and stereo read 1, mono reads 0.
  EXPECT_NE(find("\tDSCAPS_PRIMARY16BIT\t\t\t: 1"), static_cast<long>(rows.size()));
  EXPECT_NE(find("\tDSCAPS_PRIMARYSTEREO\t\t: 1"), static_cast<long>(rows.size()));
  EXPECT_NE(find("\tDSCAPS_PRIMARYMONO\t\t\t: 0"), static_cast<long>(rows.size()));
}

// The rows a GL context answers for: with a desktop GL 3.3 context the
// flags that version guarantees read their digit and name the GL feature;
// later features need their version, anisotropic filtering the context's
// word; an older or an OpenGL ES context answers for none of them.
TEST_F(ToolReportTest, FlagRowsReadWhatTheGlVersionGuarantees) {
  // Each case changes only the first renderer's GL version, version string and maximum anisotropy.
  // rows lists exact rows that must appear; absent lists exact rows that must not.
  struct Case {
    const char* what;
    int major, minor;
    const char* version;
    float anisotropy;
    std::vector<std::string> rows;    // present
    std::vector<std::string> absent;  // not present
  };
  const std::string na = kReportUnavailable;
  // GL 3.3 shows LEQUAL, separate stencil and border clamp but leaves MIRRORONCE unavailable.
  // MIRRORONCE reads 1 only in the 4.5 case. An anisotropy of 0 makes the anisotropic rows
  // unavailable even at 4.5. The GL 3.0 and ES 3.2 cases get the unavailable form where 3.3 shows
  // a value.
  const std::vector<Case> cases = {
      {"desktop GL 3.3", 3, 3, "3.3 (Core Profile) Mesa 22.3.6", 16,
       {"\tD3DPCMPCAPS_LESSEQUAL (GL_LEQUAL) : 1", "\tD3DPBLENDCAPS_INVSRCALPHA (GL_ONE_MINUS_SRC_ALPHA) : 1",
        "\tD3DPBLENDCAPS_BOTHSRCALPHA : " + na, "\tD3DSTENCILCAPS_TWOSIDED (glStencilOpSeparate) : 1",
        "\tD3DSTENCILCAPS_INCR (GL_INCR_WRAP) : 1", "\tD3DPTADDRESSCAPS_BORDER (GL_CLAMP_TO_BORDER) : 1",
        "\tD3DPTADDRESSCAPS_MIRRORONCE : " + na, "\tD3DPTFILTERCAPS_MIPFLINEAR (GL_LINEAR_MIPMAP_LINEAR) : 1",
        "\tD3DPTFILTERCAPS_MINFANISOTROPIC (GL_TEXTURE_MAX_ANISOTROPY) : 1",
        "\tD3DPTEXTURECAPS_POW2 (non-power-of-two textures) : 0", "\tD3DPTEXTURECAPS_CUBEMAP (GL_TEXTURE_CUBE_MAP) : 1",
        "\tD3DPTEXTURECAPS_VOLUMEMAP (GL_TEXTURE_3D) : 1", "\tD3DDTCAPS_FLOAT16_4 (GL_HALF_FLOAT) : 1",
        "\tD3DTEXOPCAPS_MODULATE : " + na},
       {}},
      {"desktop GL 4.5 without anisotropic filtering", 4, 5, "4.5 (Core Profile) Mesa 22.3.6", 0,
       {"\tD3DPTADDRESSCAPS_MIRRORONCE (GL_MIRROR_CLAMP_TO_EDGE) : 1", "\tD3DPTFILTERCAPS_MINFANISOTROPIC : " + na,
        "\tD3DPRASTERCAPS_ANISOTROPY : " + na},
       {}},
      {"desktop GL 3.0", 3, 0, "3.0 Mesa 22.3.6", 16,
       {"\tD3DPCMPCAPS_LESSEQUAL : " + na, "\tD3DPTEXTURECAPS_POW2 : " + na},
       {"\tD3DPCMPCAPS_LESSEQUAL (GL_LEQUAL) : 1"}},
      {"OpenGL ES 3.2", 3, 2, "OpenGL ES 3.2 Mesa 22.3.6", 16,
       {"\tD3DPCMPCAPS_LESSEQUAL : " + na, "\tD3DSTENCILCAPS_TWOSIDED : " + na},
       {"\tD3DSTENCILCAPS_TWOSIDED (glStencilOpSeparate) : 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plat::HeadlessMachine m = InjectedMachine();
    m.displays.resize(1);
    m.renderers.resize(1);
    m.renderers[0].gl_major = c.major;
    m.renderers[0].gl_minor = c.minor;
    m.renderers[0].version = c.version;
    m.renderers[0].max_anisotropy = c.anisotropy;
    plat::SetHeadlessMachine(m);
    std::vector<std::string> rows = Build(FixedContext());
    for (const std::string& r : c.rows) EXPECT_NE(std::find(rows.begin(), rows.end(), r), rows.end()) << r;
    for (const std::string& r : c.absent) EXPECT_EQ(std::find(rows.begin(), rows.end(), r), rows.end()) << r;
    // Every flag row keeps its member's count and its tab and name.
    for (const std::string& member : report_cap_member_names()) {
      auto at = std::find_if(rows.begin(), rows.end(), [&](const std::string& r) { return r.rfind(member + " ", 0) == 0; });
      ASSERT_NE(at, rows.end()) << member;
      for (size_t i = 1; i <= report_cap_flag_count(member); ++i) EXPECT_EQ((at + i)->substr(0, 4), "\tD3D") << member;
    }
  }
}

// What the sound rows say of secondary buffers is what the game's mixer
// takes: 8- and 16-bit, mono and stereo, at every rate of the range given,
// and nothing outside it.
TEST_F(ToolReportTest, SecondaryBufferRowsAreWhatTheMixerTakes) {
  std::vector<std::string> rows = Build(FixedContext());
  // A missing row reads "missing", which atoi turns into 0, so the first ASSERT below rejects it.
  auto value = [&](const std::string& prefix) {
    auto at = std::find_if(rows.begin(), rows.end(), [&](const std::string& r) { return r.rfind(prefix, 0) == 0; });
    return at == rows.end() ? std::string("missing") : at->substr(prefix.size());
  };
  const int low = std::atoi(value("dwMinSecondarySampleRate\t\t= ").c_str());
  const int high = std::atoi(value("dwMaxSecondarySampleRate\t\t= ").c_str());
  ASSERT_GT(low, 0);
  ASSERT_GT(high, low);
  EXPECT_EQ(value("\tDSCAPS_CONTINUOUSRATE\t\t: "), "1");
  // Each flag row is tied to a format the mixer must accept: 8 or 16 bits, with one or two
  // channels.
  struct Case {
    const char* row;
    int bits, channels;
  } cases[] = {{"\tDSCAPS_SECONDARY16BIT\t\t: ", 16, 2},
               {"\tDSCAPS_SECONDARY8BIT\t\t: ", 8, 2},
               {"\tDSCAPS_SECONDARYMONO\t\t: ", 16, 1},
               {"\tDSCAPS_SECONDARYSTEREO\t\t: ", 8, 2}};
  plat::AudioMixer mixer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(value(c.row), "1");
    // Both ends of the reported rate range and 22050 must create a buffer; one hertz outside
    // either end must not. Each buffer holds 64 frames, so 16-bit stereo is 64 × 2 × 16 / 8 = 256
    // bytes.
    for (int rate : {low, 22050, high}) {
      plat::AudioBuffer* b = mixer.CreateBuffer({c.channels, rate, c.bits}, 64 * c.channels * c.bits / 8, 0);
      ASSERT_NE(b, nullptr) << rate;
      // Accepted buffers are released; rejected ones come back null and need nothing.
      b->Release();
    }
    for (int rate : {low - 1, high + 1})
      EXPECT_EQ(mixer.CreateBuffer({c.channels, rate, c.bits}, 64 * c.channels * c.bits / 8, 0), nullptr) << rate;
  }
}

// The failure rows, worded as they always were.
TEST_F(ToolReportTest, FailureRows) {
  struct Case {
    const char* what;
    std::function<void(plat::HeadlessMachine&)> change;
    std::vector<std::string> rows;  // in this order, in the report
    std::vector<std::string> absent;
  };
  // The case "an output that cannot be opened" changes nothing, because the injected machine's
  // second output already fails; its description row must be missing. A max texture size of 0
  // makes a renderer that gives no limits. That case yields "DeviceCapsの取得に失敗" and no
  // AdapterOrdinal row for either adapter.
  const std::vector<Case> cases = {
      {"nothing to draw with", [](plat::HeadlessMachine& m) { m.displays.clear(); m.renderers.clear(); },
       {"DirectX9非対応", "---------- サウンドアダプタ ----------"}, {"---------- グラフィックアダプタ 00 ----------"}},
      {"a display without a renderer",
       [](plat::HeadlessMachine& m) { m.renderers = {plat::RendererInfo{}, plat::RendererInfo{}}; },
       {"---------- グラフィックアダプタ 00 ----------", "DeviceName\t: DP-1", "Deviceの作成に失敗",
        "---------- グラフィックアダプタ 01 ----------", "Deviceの作成に失敗"},
       {"AdapterOrdinal = 0", "AdapterOrdinal = 1"}},
      {"a renderer that tells no limits",
       [](plat::HeadlessMachine& m) { m.renderers[0].max_texture_size = 0; },
       {"---------- グラフィックアダプタ 00 ----------", "DeviceCapsの取得に失敗",
        "---------- グラフィックアダプタ 01 ----------"},
       {"AdapterOrdinal = 0", "AdapterOrdinal = 1"}},
      {"an output that cannot be opened", [](plat::HeadlessMachine& m) {},
       {"Description\t\t\t\t\t\t= Headless output", "DirectSoundObjectの作成に失敗"},
       {"Description\t\t\t\t\t\t= Broken output"}},
      {"an output that tells nothing",
       [](plat::HeadlessMachine& m) { m.sound_devices[0].frequency = 0; },
       {"Module\t\t\t\t\t\t\t= headless", "DirectSoundCapsの取得に失敗"}, {"dwFlags\t\t\t\t\t\t\t= " + std::string(kReportUnavailable)}},
      {"no sound output", [](plat::HeadlessMachine& m) { m.sound_devices.clear(); },
       {"---------- サウンドアダプタ ----------", "サウンド出力が見つかりません"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plat::HeadlessMachine m = InjectedMachine();
    c.change(m);
    plat::SetHeadlessMachine(m);
    std::vector<std::string> rows = Build(FixedContext());
    std::string missing;
    // The listed rows must appear in this order, with any rows between them. Each absent row must
    // not appear at all.
    EXPECT_GE(MatchInOrder(rows, 0, c.rows, &missing), 0) << missing;
    for (const std::string& a : c.absent) EXPECT_EQ(std::find(rows.begin(), rows.end(), a), rows.end()) << a;
    // In the no-output case, the failure row must also be the report's last row.
    if (c.rows.back() == "サウンド出力が見つかりません") {
      EXPECT_EQ(rows.back(), c.rows.back()) << "the report's last line";
    }
  }
}

// The diagnostics window's model over an injected machine: what it shows,
// the programs it offers to start, saving it, and the box when no window
// can be opened.
TEST_F(ToolReportTest, DiagnosticsWindowModel) {
  // A fake glxinfo is the only program on PATH during the press. PATH is restored right after, so
  // the offered program list is taken during the press.
  std::string bin = root + "/bin";
  ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
  std::ofstream(bin + "/glxinfo") << "#!/bin/sh\necho fake\n";
  ASSERT_EQ(::chmod((bin + "/glxinfo").c_str(), 0755), 0);
  const char* old_path = std::getenv("PATH");
  std::string saved_path = old_path ? old_path : "";
  ::setenv("PATH", (bin + ":/nonexistent").c_str(), 1);
  plat::HeadlessMachine m = InjectedMachine();
  // Extensions and input devices are set so their sections in the diagnostics text have content to
  // check.
  m.renderers[0].extensions = {"GL_ARB_one", "GL_EXT_two"};
  m.input_devices = {{"AT Keyboard", "keyboard"}, {"Pad", "joystick"}};
  plat::SetHeadlessMachine(m);
  TestUi ui;
  ToolApp app(StateIn(root), &ui);
  app.Init();
  ASSERT_TRUE(app.Press(ToolPage::kMain, main_ctl::kDxdiag));
  ::setenv("PATH", saved_path.c_str(), 1);
  // The lines are joined with CRLF, the form compared below and the form SaveDiagnostics writes.
  std::string text = report_text(ui.shown.lines);
  for (const char* want : {"[ ディスプレイ ]\r\n00: DP-1\r\n  現在のモード         : 2560 x 1440, 144 Hz\r\n",
                           "    1920 x 1080, 60 Hz\r\n", "  GL_RENDERER          : llvmpipe (LLVM 15.0.6, 256 bits)\r\n",
                           "  GL_VENDOR            : Mesa\r\n", "  GL_VERSION           : 4.5 (Compatibility Profile) Mesa 22.3.6\r\n",
                           "  ビデオメモリ         : 2048 MB\r\n", "  GL 拡張 (2)\r\n    GL_ARB_one\r\n    GL_EXT_two\r\n",
                           "01: HDMI-1\r\n  GL コンテキストを作成できませんでした\r\n",
                           "[ サウンド出力 ]\r\nHeadless output (headless)\r\n  48000 Hz, 2 ch",
                           "Broken output (pulseaudio)\r\n  開けませんでした\r\n",
                           "[ 入力デバイス ]\r\nAT Keyboard (keyboard)\r\nPad (joystick)\r\n"})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  // Every "label : value" row has its colon in one column, counted in the
  // cells of the window's fixed-pitch face (a full-width character is two).
  int rows = 0;
  // Label rows are lines indented two spaces that contain " : ". The text before the colon, its
  // space included, must fill 23 cells. For example, "  ビデオメモリ         : " is 2 + 6×2 + 9 spaces =
  // 23 cells, so the colon sits in cell 24.
  for (const std::string& line : ui.shown.lines) {
    const size_t colon = line.find(" : ");
    if (line.rfind("  ", 0) != 0 || colon == std::string::npos) continue;
    ++rows;
    EXPECT_EQ(tool_text_cells(line.substr(0, colon + 1)), 23) << "the colon in cell 24: " << line;
  }
  EXPECT_GE(rows, 14) << "the display's two rows and the renderer's twelve";
  EXPECT_EQ(ui.shown.programs, std::vector<std::string>{"glxinfo"});
  // Saving writes the same CRLF text the window shows, and raises no box.
  ASSERT_TRUE(app.SaveDiagnostics(root + "/diag.txt"));
  EXPECT_EQ(ReadText(root + "/diag.txt"), text);
  EXPECT_TRUE(plat::HeadlessBoxLog().empty());

  // With ShowDiagnostics failing, the same press raises a single OK warning box instead.
  ui.show_works = false;
  ASSERT_TRUE(app.Press(ToolPage::kMain, main_ctl::kDxdiag));
  ASSERT_EQ(plat::HeadlessBoxLog().size(), 1u);
  EXPECT_EQ(plat::HeadlessBoxLog()[0].text, plat::Sjis("DirectX診断ツールの起動に失敗しました。"));
  EXPECT_EQ(plat::HeadlessBoxLog()[0].caption, plat::Sjis("エラー"));
  EXPECT_EQ(plat::HeadlessBoxLog()[0].type, plat::kMbOk | plat::kMbIconWarning);
}

// Rows in columns as the windows show them: cells counted with full-width
// characters as two, tabs set out to stops every four cells (where the
// report's tab runs line up), labels padded in cells.
TEST(ToolTextColumns, CellsTabsAndPadding) {
  struct Case {
    const char* text;
    int cells;
    const char* expanded;
  } cases[] = {
      {"", 0, ""},
      {"GL_VENDOR", 9, "GL_VENDOR"},
      {"ドライバ", 8, "ドライバ"},
      {"ｶﾅ", 2, "ｶﾅ"},  // half-width forms
      {"é±", 2, "é±"},
      {"AppPath\t\t\t/x", 18, "AppPath         /x"},
      {"SaveFoldPath\t/x", 18, "SaveFoldPath    /x"},
      {"CPU\t\t: c", 11, "CPU     : c"},
      {"Cores\t: 4", 11, "Cores   : 4"},
      {"dwPrimaryBuffers\t\t\t\t= 1", 35, "dwPrimaryBuffers                = 1"},
      {"dwMaxHwMixingStreamingBuffers\t= 1", 35, "dwMaxHwMixingStreamingBuffers   = 1"},
      {"\tDSCAPS_CERTIFIED\t\t\t: 1", 35, "    DSCAPS_CERTIFIED            : 1"},
      {"ドライバ\t: x", 15, "ドライバ    : x"},
      {"[環境]\t1", 9, "[環境]  1"},
  };
  // Each case expands tabs to stops every four cells and counts the cells of the result.
  // "AppPath\t\t\t/x" is 7 cells; its tabs go to 8, 12 and 16, and "/x" makes 18. "[環境]\t1" is 1 +
  // 4 + 1 = 6 cells; its tab goes to 8, and the "1" makes 9.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string out = tool_text_expand_tabs(c.text);
    EXPECT_EQ(out, c.expanded);
    EXPECT_EQ(tool_text_cells(out), c.cells);
    EXPECT_EQ(out.find('\t'), std::string::npos);
  }
  // Padding fills to the width in cells with at least one space. "ドライバ" is 8 cells, so it gets 4
  // spaces. "空きテクスチャメモリ" is 20 cells, already past 12, so it gets one.
  EXPECT_EQ(tool_text_pad("GL_VENDOR", 12), "GL_VENDOR   ");
  EXPECT_EQ(tool_text_pad("ドライバ", 12), "ドライバ    ");
  EXPECT_EQ(tool_text_pad("空きテクスチャメモリ", 12), "空きテクスチャメモリ ") << "one space at least";
  // Both come out at 21 cells: 12 cells plus 9 spaces, and 3 cells plus 18.
  EXPECT_EQ(tool_text_cells(tool_text_pad("ピクセル形式", 21)), tool_text_cells(tool_text_pad("EGL", 21)));
}

// The real backend on this machine.
TEST(ToolReportReal, ReadsThisMachine) {
  // Switches to the real machine backend; the end of the test switches back to headless.
  plat::SetMachineHeadless(false);
  plat::OsInfo os = plat::MachineOs();
  // os-release is looked for in /etc first, then /usr/lib. The pretty-name checks run only when a
  // PRETTY_NAME line is there.
  std::string release = ReadText("/etc/os-release");
  if (release.empty()) release = ReadText("/usr/lib/os-release");
  if (release.find("PRETTY_NAME=") != std::string::npos) {
    EXPECT_FALSE(os.pretty_name.empty());
    EXPECT_NE(release.find(os.pretty_name), std::string::npos) << os.pretty_name;
    EXPECT_NE(report_os_name(os).find(os.pretty_name + " ( Linux "), std::string::npos);
  }
  plat::MemoryInfo mem = plat::MachineMemory();
  std::istringstream meminfo(ReadText("/proc/meminfo"));
  std::string key;
  uint64_t kb = 0;
  // The first line of /proc/meminfo is "MemTotal: N kB", so total_bytes must be N × 1024.
  meminfo >> key >> kb;
  ASSERT_EQ(key, "MemTotal:");
  EXPECT_TRUE(mem.ok);
  EXPECT_EQ(mem.total_bytes, kb * 1024);
  plat::DiskInfo disk = plat::MachineDisk("/");
  EXPECT_TRUE(disk.ok);
  EXPECT_GT(disk.total_bytes, 0u);
  plat::RendererInfo r = plat::MachineRenderer(0);
  // Needs a GL context through EGL. It expects Mesa's llvmpipe software renderer, at GL 2 or
  // later, with a positive texture size.
  ASSERT_TRUE(r.has_context) << "no GL context through EGL";
  EXPECT_NE(r.renderer.find("llvmpipe"), std::string::npos) << r.renderer;
  EXPECT_GE(r.gl_major, 2);
  EXPECT_GT(r.max_texture_size, 0);
  plat::SetMachineHeadless(true);
}

}  // namespace
