/*
 * Builds the diagnostics text from the platform's machine queries: a section each for displays,
 * the renderer on each display, sound outputs and input devices, one report line per entry in
 * DiagnosticsReport::lines. Values that are unknown (a negative number, an empty string) print as
 * kReportUnavailable, and labelled rows share one colon column. It also finds glxinfo and eglinfo
 * on PATH; only their names go into the report, for the window to offer as buttons.
 */
#include "Tool/tool_diagnostics.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "platform/machine/machine_info.h"
#include "Tool/tool_report.h"
#include "Tool/tool_text_columns.h"

namespace {

// A negative value means the query had no answer.
std::string Num(int64_t v) { return v >= 0 ? std::to_string(v) : std::string(kReportUnavailable); }
std::string Text(const std::string& v) { return v.empty() ? std::string(kReportUnavailable) : v; }

// "  label : value", the colons of every such row in one column (counted in
// cells, as the window's fixed-pitch face draws them; the longest label,
// 空きテクスチャメモリ, is 20 cells).
constexpr int kLabelCells = 21;
// tool_text_pad brings the label to kLabelCells cells, so even the 20-cell longest label keeps one
// space before the colon.
std::string Field(const std::string& label, const std::string& value) {
  return "  " + tool_text_pad(label, kLabelCells) + ": " + value;
}

void Renderer(std::vector<std::string>& out, const plat::RendererInfo& r) {
  // Without a context the section is this one line; none of the fields below would have values.
  if (!r.has_context) {
    out.push_back("  GL コンテキストを作成できませんでした");
    return;
  }
  out.push_back(Field("GL_VENDOR", Text(r.vendor)));
  out.push_back(Field("GL_RENDERER", Text(r.renderer)));
  out.push_back(Field("GL_VERSION", Text(r.version)));
  out.push_back(Field("GLSL", Text(r.glsl_version)));
  out.push_back(Field("EGL", Text(r.egl_version) + " (" + Text(r.egl_vendor) + ")"));
  out.push_back(Field("ドライバ", Text(r.driver_name)));
  // Only the first part is checked: when it is negative the whole version prints as unavailable.
  std::string version = r.driver_version[0] >= 0 ? std::to_string(r.driver_version[0]) + "." +
                                                       std::to_string(r.driver_version[1]) + "." +
                                                       std::to_string(r.driver_version[2])
                                                 : std::string(kReportUnavailable);
  out.push_back(Field("ドライバの版", version));
  // accelerated has three states: 1 hardware, 0 software, anything else unknown.
  out.push_back(Field("種類", r.accelerated == 1   ? "ハードウェア"
                              : r.accelerated == 0 ? "ソフトウェア"
                                                   : kReportUnavailable));
  // " MB" is added only to a known size; Num(-1) prints the unavailable text.
  out.push_back(Field("ビデオメモリ", r.video_memory_mb >= 0 ? Num(r.video_memory_mb) + " MB" : Num(-1)));
  out.push_back(Field("空きテクスチャメモリ",
                      r.free_texture_memory_mb >= 0 ? Num(r.free_texture_memory_mb) + " MB" : Num(-1)));
  // The maximum texture size is printed as it is, without the unknown check.
  out.push_back(Field("最大テクスチャ", std::to_string(r.max_texture_size)));
  out.push_back("  GL 拡張 (" + std::to_string(r.extensions.size()) + ")");
  for (const std::string& e : r.extensions) out.push_back("    " + e);
  out.push_back("  EGL 拡張 (" + std::to_string(r.egl_extensions.size()) + ")");
  for (const std::string& e : r.egl_extensions) out.push_back("    " + e);
}

}  // namespace

// For each of glxinfo and eglinfo, the first PATH folder, in PATH order, holding an executable of
// that name gives a (name, full path) pair; a name found nowhere gives nothing. Empty PATH entries
// are skipped rather than read as the current folder.
std::vector<std::pair<std::string, std::string>> diagnostics_programs_found() {
  std::vector<std::pair<std::string, std::string>> found;
  const char* path = std::getenv("PATH");
  std::string all = path ? path : "";
  for (const char* name : {"glxinfo", "eglinfo"}) {
    size_t at = 0;
    // The `<=` lets the segment after a final colon be read. PATH "/usr/bin::/bin" gives
    // "/usr/bin", "" (skipped) and "/bin"; an unset PATH gives one empty segment and finds
    // nothing.
    while (at <= all.size()) {
      size_t end = all.find(':', at);
      if (end == std::string::npos) end = all.size();
      std::string dir = all.substr(at, end - at);
      at = end + 1;
      if (dir.empty()) continue;
      std::string file = dir + "/" + name;
      if (::access(file.c_str(), X_OK) == 0) {
        found.emplace_back(name, file);
        break;
      }
    }
  }
  return found;
}

DiagnosticsReport diagnostics_build() {
  DiagnosticsReport d;
  std::vector<std::string>& out = d.lines;
  std::vector<plat::DisplayInfo> displays = plat::MachineDisplays();
  out.push_back("[ ディスプレイ ]");
  if (displays.empty()) out.push_back("  ディスプレイが見つかりません");
  for (size_t i = 0; i < displays.size(); ++i) {
    const plat::DisplayInfo& s = displays[i];
    char line[160];
    // Displays are numbered from 00; the graphics section below uses the same numbers, so a
    // renderer lines up with its display.
    std::snprintf(line, sizeof line, "%02d: ", static_cast<int>(i));
    out.push_back(line + Text(s.name));
    std::snprintf(line, sizeof line, "%d x %d, %d Hz", s.width, s.height, s.refresh);
    out.push_back(Field("現在のモード", line));
    out.push_back(Field("ピクセル形式", Text(s.format)));
    out.push_back("  モード (" + std::to_string(s.modes.size()) + ")");
    for (const plat::DisplayMode& m : s.modes) {
      std::snprintf(line, sizeof line, "    %d x %d, %d Hz", m.width, m.height, m.refresh);
      out.push_back(line);
    }
  }
  out.push_back("");
  out.push_back("[ グラフィック ]");
  // The renderer that draws on each display (without a display: the one
  // the game would use all the same).
  size_t renderers = displays.empty() ? 1 : displays.size();
  for (size_t i = 0; i < renderers; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "%02d: ", static_cast<int>(i));
    // An index past the display list gets the no-display label in place of a name.
    out.push_back(line + (i < displays.size() ? Text(displays[i].name) : std::string("(ディスプレイなし)")));
    Renderer(out, plat::MachineRenderer(static_cast<int>(i)));
  }
  out.push_back("");
  out.push_back("[ サウンド出力 ]");
  std::vector<plat::SoundDeviceInfo> sounds = plat::MachineSoundDevices();
  if (sounds.empty()) out.push_back("  サウンド出力が見つかりません");
  for (const plat::SoundDeviceInfo& s : sounds) {
    out.push_back(Text(s.name) + " (" + Text(s.driver) + ")");
    // A device that could not be opened gets only its name line and this note.
    if (!s.opened) {
      out.push_back("  開けませんでした");
      continue;
    }
    char line[160];
    // The sample format is shown as four hex digits, as the device reports it.
    std::snprintf(line, sizeof line, "  %d Hz, %d ch, 形式 0x%04X, %d サンプル", s.frequency, s.channels, s.format,
                  s.samples);
    out.push_back(line);
  }
  out.push_back("");
  out.push_back("[ 入力デバイス ]");
  std::vector<plat::InputDeviceInfo> inputs = plat::MachineInputDevices();
  if (inputs.empty()) out.push_back("  入力デバイスが見つかりません");
  for (const plat::InputDeviceInfo& in : inputs) out.push_back(Text(in.name) + " (" + Text(in.kind) + ")");
  // Only names are kept; the window looks the path up again when its button is pressed.
  for (auto& [name, file] : diagnostics_programs_found()) d.programs.push_back(name);
  return d;
}
