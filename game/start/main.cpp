// The game program's start-up: main, the engine binding, identity, the command
// line and the game task. The game reaches the engine only through kiv.h
// and never includes SDL, GL, FFmpeg or FreeType headers.
//
// Orvane: the game program. Loads the engine from dll/, reads its identity,
// refuses to run twice, starts the engine and runs the game task until the
// game ends. Exit codes: 0 a normal end (also when the player declined to
// delete outdated data), 1 a start that could not go on, 2 a scripted run
// that could not write what it was asked to, 3 an end that could not write
// a file of the player's (system.dat, config.dat, continue.dat).
#include <cstdint>
#include <cstdio>
#include <string>

#include "data/archive_list.h"
#include "start/command_line.h"
#include "data/config_dat.h"
#include "start/debug_windows.h"
#include "start/engine_library.h"
#include "start/game_task.h"
#include "kiv.h"
#include "platform/core/close_signal.h"
#include "platform/core/file.h"
#include "platform/core/instance_lock.h"
#include "platform/window/display.h"
#include "platform/window/display_connection.h"
#include "platform/window/message_box.h"
#include "platform/window/messages.h"
#include "platform/core/module.h"
#include "platform/core/scripted_run.h"
#include "platform/core/text_encoding.h"
#include "platform/gpu/gpu_device.h"
#include "start/program_identity.h"
#include "data/save_folder.h"
#include "data/script_tables.h"
#include "data/system_dat.h"

namespace {

// A start that cannot go on: on the terminal, and in a box for a player
// who started the game from the desktop (shown where any box can be).
void StartError(const std::string& stderr_line, const char* box_text_utf8, const std::string& detail = {}) {
  std::fprintf(stderr, "Orvane: %s\n", stderr_line.c_str());
  std::fflush(stderr);
  std::string text = plat::Sjis(box_text_utf8);
  if (!detail.empty()) text += "\n" + plat::NativeToCp932(detail);  // it may name a file
  plat::MessageBox(nullptr, text.c_str(), plat::Sjis("起動エラー"), plat::kMbOk | plat::kMbIconWarning);
}

// The game from start to end; main's exit code.
int RunGame(int argc, char** argv);

}  // namespace

int main(int argc, char** argv) {
  const int code = RunGame(argc, argv);
  // Ended after the display went away (the game, or a box of its start-up,
  // gave way): nothing more of the window system is to be touched, its
  // exit-time work included, which would wait on the dead connection.
  if (plat::DisplayLost()) plat::ExitAfterDisplayLost(code);
  return code;
}

namespace {

int RunGame(int argc, char** argv) {
  // A termination signal from here on waits for the engine, which ends the
  // game in order, instead of killing it half way.
  plat::BlockTerminationSignals();
  // Printing to a closed pipe, or a save past a file-size limit, fails like
  // any write: the game goes on and ends in order.
  plat::KeepRunningWhenWritesAreRefused();
  // The renderer probe loads the OpenGL driver in a child, which takes
  // longer than everything the start does before its window: it starts
  // now, before the settings say whether the GPU renderer is wanted (the
  // engine drops it where not), and one the engine never took ends with
  // the start.
  plat::gpu::ProbeRendererStartAhead();
  struct ProbeEnd {
    ~ProbeEnd() { plat::gpu::ProbeRendererDropAhead(); }
  } probe_end;
  std::string folder = plat::FolderOf(plat::ModuleFileName(nullptr));
  if (!engine_library_load(folder)) {
    StartError("cannot load " + folder + "/dll/libkiv.so", "ゲームエンジンを読み込めませんでした。",
               folder + "/dll/libkiv.so");
    return 1;
  }
  if (!version_identity_load()) return 1;
  const ProgramIdentity& id = program_identity();

  // Without a display there can be no window: say so before taking the
  // lock, so the game neither runs unseen nor keeps a later start out.
  if (std::string why; !plat::DisplayReachable(&why)) {
    StartError("no display can be reached (" + why + "); the game needs one to open its window",
               "画面（ディスプレイ）に接続できないため、起動できません。", why);
    return 1;
  }

  // One program at a time on the save folder: the game and its
  // configuration tool never work on the same files at once.
  plat::InstanceLock lock;
  std::string lock_why;
  const std::string save_folder = plat::ResolveExisting(id.saveFolder);
  switch (lock.TryAcquire(save_folder, &lock_why)) {
    case plat::InstanceLock::Result::kAcquired:
      break;
    case plat::InstanceLock::Result::kHeld:
      StartError(plat::Cp932ToUtf8(id.productName) + " is already running (the game or its configuration tool)",
                 "既に起動しています。\nゲームと設定ツールは同時に起動できません。");
      return 1;
    case plat::InstanceLock::Result::kUnsupported:
      // A file system without locks: the game runs, unguarded.
      std::fprintf(stderr, "Orvane: the save folder cannot be locked against a second start: %s\n", lock_why.c_str());
      break;
    case plat::InstanceLock::Result::kError:
      StartError("the single-instance lock cannot be taken: " + lock_why,
                 "起動の確認に必要なセーブフォルダを開けませんでした。", lock_why);
      return 1;
  }
  // Temporary files a killed run left in the save folder: no one else
  // writes there now.
  plat::RemoveStaleTemporaries(id.saveFolder);

  std::string command_line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) command_line += ' ';
    command_line += argv[i];
  }

  KivSystemParameters p;
  KivDefaultCreate(&p);
  p.instance = nullptr;  // the program itself: its folder is the base folder
  p.fullScreen = 0;
  p.debug = 0;
  p.title = id.productName.c_str();
  p.className = id.productName.c_str();
  p.icon = reinterpret_cast<const char*>(uintptr_t{103});  // the program's icon: icon.png beside it
  p.cmdLine = command_line.c_str();
  p.clientWidth = p.screenWidth = 1280;
  p.clientHeight = p.screenHeight = 720;
  // The defaults centre a 960 x 600 window; a first start (no config.dat
  // yet) centres this one on the desktop it opens on.
  int centre[2];
  if (KivWindowGetPosCenter(centre, p.clientWidth, p.clientHeight)) {
    p.x = centre[0];
    p.y = centre[1];
  }
  p.frameRate = 60;
  p.surfaceCapacity = 1535;
  p.reserved = 1535;
  p.startCallback = start_func_create;
  p.endCallback = continue_save_on_exit;
  config_load(&p);
  command_line_parse(command_line.c_str(), &p);

  if (!KivInit(&p)) {
    std::fprintf(stderr, "Orvane: the engine could not start\n");
    return 1;
  }
  archive_list_load(0);

  // The script and its tables are checked whole first: data the game cannot
  // run on is never a reason to touch the saves.
  if (std::string why; !script_data_check(&why)) {
    StartError("the script or one of its tables cannot be used" + (why.empty() ? "" : ":\n" + why),
               "スクリプトまたはデータファイルが壊れているため、起動できません。", why);
    KivUninit();
    return 1;
  }

  switch (system_dat_is_current()) {
    case StampCheck::kCurrent:
      break;
    case StampCheck::kNoScript:
      // Without the script there is nothing to check the saves against, and
      // nothing to play: never offer to delete them for that.
      StartError("Script.src was not found in the data folders", "スクリプトファイルが見つかりません。", "Script.src");
      KivUninit();
      return 1;
    case StampCheck::kDamaged:
      // It tells nothing of the saves: kept under another name, and the
      // first frame makes a fresh one.
      if (!system_dat_set_aside_and_tell()) {
        std::fprintf(stderr, "Orvane: the damaged system data could not be set aside\n");
        KivUninit();
        return 1;
      }
      break;
    case StampCheck::kStale: {
      int answer = plat::MessageBox(
          nullptr, plat::Sjis("スクリプトファイルが更新されています。\nシステムデータ/セーブデータを削除しますか？"),
          plat::Sjis("検証結果"), plat::kMbYesNo | plat::kMbIconQuestion,
          plat::kIdNo);  // a box nobody saw deletes nothing
      if (answer != plat::kIdYes) {
        KivUninit();
        return 0;
      }
      if (!folder_files_delete()) {
        plat::MessageBox(nullptr, plat::Sjis("データの削除に失敗しました。\n手動で削除してください。"),
                         plat::Sjis("予期せぬエラー"), plat::kMbOk | plat::kMbIconQuestion);
        std::fprintf(stderr, "Orvane: the old save data could not be deleted\n");
        KivUninit();
        return 1;
      }
      break;
    }
  }

  if (KivDebugIs()) debug_windows_create();
  KivRun();
  // A start ended for its data writes nothing of the player's.
  if (!game_ended_for_data_error() && !config_save()) game_end_write_failed();
  KivUninit();
  // A scripted run that could not write what it was asked to has failed.
  return plat::ScriptedRunFailed() ? 2 : game_exit_code();
}

}  // namespace
