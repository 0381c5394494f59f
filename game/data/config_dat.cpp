#include "data/config_dat.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/core/file.h"
#include "platform/window/message_box.h"
#include "platform/window/messages.h"
#include "platform/core/text_encoding.h"
#include "data/save_folder.h"

namespace {

bool InRange(int v, int lo, int hi) { return v >= lo && v <= hi; }

}  // namespace

void config_apply(const uint8_t* bytes, size_t size, KivSystemParameters* p) {
  int32_t words[kConfigWords];
  int n = config_words_read(bytes, size, words);
  for (int word = 0; word < n; ++word) {
    int32_t v = words[word];
    switch (word) {
      case 0: p->x = v; break;  // an off-screen position is re-centred by KivInit
      case 1: p->y = v; break;
      case 2: if (InRange(v, 1, 16384)) p->clientWidth = v; break;
      case 3: if (InRange(v, 1, 16384)) p->clientHeight = v; break;
      case 4: p->mode = static_cast<uint32_t>(v); break;
      case 5: if (InRange(v, 0, 63)) p->adapter = v; break;
      case 6: if (InRange(v, 0, 3)) p->aspect = v; break;
      case 7: if (InRange(v, 0, 2)) p->pacing = v; break;
    }
  }
}

void config_bytes(const KivSystemParameters& p, uint8_t out[32]) {
  int32_t words[kConfigWords] = {p.x, p.y, p.clientWidth, p.clientHeight, static_cast<int32_t>(p.mode),
                                 p.adapter, p.aspect, p.pacing};
  config_words_bytes(words, out);
}

namespace {

// A config.dat found at start that the game may not replace: one it cannot
// read (it may hold the player's settings all the same) or one marked
// read-only. It stays as it is, byte for byte, at the end too.
bool g_configKept = false;

}  // namespace

int config_load(KivSystemParameters* params) {
  const std::string path = save_path("config.dat");
  g_configKept = false;
  uint8_t bytes[kConfigBytes];
  size_t got = 0;
  switch (config_file_read(path.c_str(), bytes, &got)) {
    case ConfigFileRead::kRead:
      // Only the record is read: whatever follows it is not the game's.
      config_apply(bytes, got, params);
      // A read-only record holds the settings the player wants kept.
      g_configKept = !config_file_replaceable(path.c_str());
      return 1;
    case ConfigFileRead::kUnreadable: {
      // Never replaced by the defaults the game runs with instead: the
      // player is told once, here.
      g_configKept = true;
      const std::string why = std::strerror(errno);
      const std::string text = std::string(plat::Sjis("環境設定データを読み込めませんでした。\n")) + plat::ShownPath(path) +
                               "\n" + plat::NativeToCp932(why) +
                               plat::Sjis("\n標準の設定で起動します。このファイルは変更しません。");
      plat::MessageBox(nullptr, text.c_str(), plat::Sjis("警告"), plat::kMbOk | plat::kMbIconWarning);
      return 1;
    }
    case ConfigFileRead::kMissing:
      break;
  }
  // No file yet: it is made from the parameters as they stand. A file that
  // cannot be made is skipped; the game runs on its own values.
  uint8_t out[32];
  config_bytes(*params, out);
  plat::WriteFileAtomic(path, out, sizeof out);
  return 1;
}

int config_save() {
  KivSystemParameters p;
  KivGetSystemParameters(&p);
  p.mode |= KIV_MODE_GPU;
  uint8_t out[32];
  config_bytes(p, out);
  std::string path = save_path("config.dat");
  // A record kept at start, or marked read-only since, is not replaced:
  // a file that may not be written is skipped as one that cannot be made.
  if (g_configKept || !config_file_replaceable(path.c_str())) return 1;
  if (plat::WriteFileAtomic(path, out, sizeof out)) return 1;
  // The path, and the reason the system gave.
  std::string text = std::string(plat::Sjis("コンフィグ情報の保存に失敗しました。\n")) + plat::ShownPath(path) +
                     "\n" + plat::NativeToCp932(std::strerror(errno));
  plat::MessageBox(nullptr, text.c_str(), plat::Sjis("エラー報告"), plat::kMbOk | plat::kMbIconWarning);
  return 0;
}
