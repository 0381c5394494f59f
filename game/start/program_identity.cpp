/*
 * Fills the one shared identity record from the program file's version block and makes sure the
 * save folder exists. The load sets the save folder first, reads the block, and builds the
 * string-table prefix from the first translation entry. It then reads three names through
 * QueryName. Each failure shows a start-up box and returns 0.
 */
#include "start/program_identity.h"

#include <cstdio>
#include <new>
#include <vector>

#include "kiv.h"
#include "platform/window/message_box.h"
#include "platform/window/messages.h"
#include "platform/core/file.h"
#include "platform/core/module.h"
#include "platform/core/text_encoding.h"
#include "platform/core/version_info.h"
#include "data/save_folder.h"

namespace {

// Returns 0 so that each caller can return its result directly.
int Fail(const char* utf8) {
  plat::MessageBox(nullptr, plat::Sjis(utf8), plat::Sjis("起動エラー"), plat::kMbOk | plat::kMbIconQuestion);
  return 0;
}

// A string value that is present and not empty, cut to 259 bytes.
bool QueryName(const std::vector<char>& block, const std::string& key, std::string* out) {
  std::vector<char> v;
  if (!plat::VersionQueryValue(block, key, &v) || v.empty() || v[0] == '\0') return false;
  std::string s(v.data());
  *out = s.substr(0, 259);
  return true;
}

}  // namespace

ProgramIdentity& program_identity() {
  static ProgramIdentity identity;
  return identity;
}

int version_identity_load() {
  ProgramIdentity& id = program_identity();
  std::string program = plat::ModuleFileName(nullptr);
  // Set before any check, so it holds even when a later step fails.
  id.saveFolder = plat::NativeToCp932(plat::FolderOf(program)) + "\\save";

  uint32_t size = plat::VersionInfoSize(program);
  if (size == 0) return Fail("ファイル情報が見つかりませんでした。[0x0001]");
  std::vector<char> block;
  // reserve can throw for a very large size; catching it gives a box instead of ending the
  // program.
  try {
    block.reserve(size);
  } catch (const std::bad_alloc&) {
    return Fail("メモリが不足しています。");
  }
  if (!plat::VersionInfoGet(program, size, &block)) return Fail("ファイル情報が見つかりませんでした。[0x0002]");
  std::vector<char> translation;
  if (!plat::VersionQueryValue(block, "\\VarFileInfo\\Translation", &translation) || translation.size() < 4)
    return Fail("ファイル情報が見つかりませんでした。[0x0003]");
  // Each translation entry is two little-endian 16-bit words, and only the first entry is read:
  // bytes 01 02 03 04 give lang 0x0201, cp 0x0403 and the prefix "\StringFileInfo\02010403\".
  unsigned lang = static_cast<unsigned char>(translation[0]) | static_cast<unsigned char>(translation[1]) << 8;
  unsigned cp = static_cast<unsigned char>(translation[2]) | static_cast<unsigned char>(translation[3]) << 8;
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "\\StringFileInfo\\%04x%04x\\", lang, cp);
  if (!QueryName(block, std::string(prefix) + "CompanyName", &id.companyName))
    return Fail("ファイル情報に会社名が見つかりませんでした。[0x0004]");
  if (!QueryName(block, std::string(prefix) + "ProductName", &id.productName))
    return Fail("ファイル情報に製品名が見つかりませんでした。[0x0006]");
  if (!QueryName(block, std::string(prefix) + "OriginalFilename", &id.originalFilename))
    return Fail("ファイル情報に実行ファイル名が見つかりませんでした。[0x0007]");

  if (file_exists(id.saveFolder) != 2 && !folder_path_create(id.saveFolder)) {
    // The box adds the folder path to its message so the player can check where the save folder
    // was meant to be.
    std::string text = std::string(plat::Sjis("セーブフォルダの作成に失敗しました。\nフォルダの指定先を確認してください。\n")) +
                       plat::ShownPath(id.saveFolder);
    plat::MessageBox(nullptr, text.c_str(), plat::Sjis("起動エラー"), plat::kMbOk | plat::kMbIconWarning);
    return 0;
  }
  return 1;
}
