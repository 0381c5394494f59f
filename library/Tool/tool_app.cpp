/*
 * ToolApp sits between the page model and a UI that implements ToolUiHooks: the UI passes widget
 * presses to Press and SelectAdapter, which change model_ or run an action and then ask the UI to
 * Refresh from the model. Init must run before the UI reads the model, since it fills model_ from
 * the settings record in state_. Saving copies the model back into the record and writes
 * config.dat, and the machine report runs through report_, whose rows come back through ui_->Post.
 * Once closed_ is set, every later press is refused.
 */
#include "Tool/tool_app.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/core/file.h"
#include "platform/core/text_encoding.h"
#include "platform/window/message_box.h"
#include "platform/window/messages.h"
#include "shared/save_paths.h"

namespace {

// The text may name a file: converted without loss.
void Box(const std::string& utf8_text, const char* utf8_caption, uint32_t type) {
  std::string text = plat::NativeToCp932(utf8_text);
  plat::MessageBox(nullptr, text.c_str(), plat::Sjis(utf8_caption), type);
}

// The default extension: a name without one gets ".txt".
std::string WithTxt(const std::string& path) {
  // Only the last path part is checked. "/tmp/report" becomes "/tmp/report.txt", "/tmp/a." becomes
  // "/tmp/a.txt" and "/tmp/a.log" stays as it is; a dot in a folder name, as in
  // "/home/x.y/report", does not count.
  size_t slash = path.find_last_of('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return base.find('.') == std::string::npos || base.back() == '.' ? path + (base.back() == '.' ? "txt" : ".txt")
                                                                   : path;
}

}  // namespace

// model_ starts out empty from pages_create; Init fills it.
ToolApp::ToolApp(ToolState& state, ToolUiHooks* ui) : state_(state), ui_(ui), model_(pages_create()) {}

ToolApp::~ToolApp() { report_.Stop(); }

void ToolApp::Init() {
  // Loads the record and the adapter list into the pages. The window's builders read texts and
  // adapter entries from model_, so this comes first.
  pages_init(&model_, state_.words, tool_adapter_list());
  model_.save_folder_enabled = state_.save_available;
}

ReportContext ToolApp::report_context() const {
  ReportContext ctx;
  ctx.tool_folder = state_.tool_folder;
  // save_folder is held in Shift-JIS with '\' separators; the report needs a native path.
  ctx.save_folder = plat::NativePath(state_.save_folder);
  ctx.tool_file = state_.tool_file;
  // The program name is stored in Shift-JIS, so it is converted before it is joined to the native
  // tool folder.
  ctx.game_file = state_.tool_folder + "/" + plat::Cp932ToNative(state_.strings.program);
  // String 5 as a number: "0", or text that atoi reads as 0, leaves out the renderer section.
  ctx.gpu_section = std::atoi(state_.strings.report_gpu.c_str()) != 0;
  return ctx;
}

bool ToolApp::Press(ToolPage page, int id) {
  // After Close nothing reaches the model, so a signal from a widget being torn down changes
  // nothing.
  if (closed_) return false;
  switch (page) {
    case ToolPage::kSystem:
    case ToolPage::kGraphics:
      // A refused press returns false so the caller can put the widget back to the model's state.
      if (!page_press(&model_, page, id)) return false;
      ui_->Refresh();
      return true;
    case ToolPage::kMain:
      if (id == main_ctl::kSaveExit) {
        SaveAndExit();
        return true;
      }
      if (id == main_ctl::kExit) {
        Close();  // writes nothing
        return true;
      }
      // While the save folder is unavailable the button is ignored and the press counts as
      // refused.
      if (id == main_ctl::kSaveFolder && model_.save_folder_enabled) {
        // Without a file manager (or with the folder gone) nothing would
        // open: the player is told which folder it was.
        if (!tool_save_folder_open(state_))
          Box("セーブフォルダを開けませんでした。\n" + plat::NativePath(state_.save_folder), "エラー",
              plat::kMbOk | plat::kMbIconWarning);
        return true;
      }
      if (id == main_ctl::kDxdiag) {
        tool_dxdiag_run();
        return true;
      }
      return false;
    case ToolPage::kInfo:
      if (id == info_ctl::kGet && model_.get_enabled) {
        StartReport();
        return true;
      }
      if (id == info_ctl::kSave && model_.save_enabled) {
        SaveReport();
        return true;
      }
      return false;
  }
  return false;
}

bool ToolApp::SelectAdapter(int index) {
  if (closed_ || !page_select_adapter(&model_, index)) return false;
  ui_->Refresh();
  return true;
}

void ToolApp::SaveAndExit() {
  ToolState& s = state_;
  // The record is snapshotted so that, if writing fails, the in-memory settings go back to what
  // config.dat still holds.
  int32_t before[kConfigWords];
  std::copy(s.words, s.words + kConfigWords, before);
  pages_store(model_, s.words);
  std::string why;
  if (tool_config_store(s, &why)) {
    Close();
    return;
  }
  // Restores the snapshot, so a later save starts from the file's values.
  std::copy(before, before + kConfigWords, s.words);
  // The window stays, so the player can try again or leave with "終了".
  std::string text = std::string(plat::Sjis("コンフィグ情報の保存に失敗しました。\n")) + plat::ShownPath(why);
  plat::MessageBox(nullptr, text.c_str(), plat::Sjis("エラー報告"), plat::kMbOk | plat::kMbIconWarning);
}

void ToolApp::tool_dxdiag_run() {
  diagnostics_ = diagnostics_build();
  if (!ui_->ShowDiagnostics(diagnostics_))
    Box("DirectX診断ツールの起動に失敗しました。", "エラー", plat::kMbOk | plat::kMbIconWarning);
}

bool ToolApp::SaveDiagnostics(const std::string& native_path) {
  return report_save_text(native_path, diagnostics_.lines);
}

void ToolApp::StartReport() {
  // "情報を保存" stays as it is: it saves the rows shown so far.
  model_.rows.clear();
  // The flags change and the UI refreshes before Start, so the cleared list and the disabled
  // "情報の取得" show while rows arrive.
  model_.get_enabled = false;
  running_ = true;
  ui_->Refresh();
  // Row and end callbacks are handed to ui_->Post, so they run on the UI's loop. The end callback
  // enables "情報の取得" again and beeps.
  bool started = report_.Start(
      report_context(), [this](std::function<void()> fn) { ui_->Post(std::move(fn)); },
      [this](const std::string& row) {
        model_.rows.push_back(row);
        ui_->Refresh();
      },
      [this] {
        running_ = false;
        model_.get_enabled = true;
        ui_->Refresh();
        ui_->Beep();
      });
  // A report that never started leaves nothing pending, so the flags are undone at once.
  if (!started) {
    running_ = false;
    model_.get_enabled = true;
    ui_->Refresh();
    Box("処理を開始出来ませんでした。", "エラー", plat::kMbOk | plat::kMbIconWarning);
  }
}

void ToolApp::SaveReport() {
  bool confirmed = false;
  std::string chosen = ui_->AskSavePath(&confirmed);
  if (chosen.empty()) return;
  std::string path = WithTxt(chosen);
  // The dialog's overwrite check held only for the name it returned; with ".txt" added this is
  // another file, which must be checked here.
  if (path != chosen) confirmed = false;
  if (!confirmed && ::access(path.c_str(), F_OK) == 0) {
    std::string q = path + " は既に存在します。\n上書きしますか？";
    std::string text = plat::NativeToCp932(q);
    if (plat::MessageBox(nullptr, text.c_str(), plat::Sjis("確認"), plat::kMbYesNo | plat::kMbIconQuestion) !=
        plat::kIdYes)
      return;
  }
  if (!report_save_text(path, model_.rows)) {
    Box("保存に失敗しました。\n" + path, "エラー", plat::kMbOk | plat::kMbIconWarning);
    return;
  }
  Box("保存しました", "完了", plat::kMbOk);
}

void ToolApp::Close() {
  if (closed_) return;
  // Close runs only once; closed_ is set before ui_->Close so presses arriving during teardown are
  // refused.
  report_.Stop();  // rows it posted are dropped
  running_ = false;
  closed_ = true;
  ui_->Close();
}
