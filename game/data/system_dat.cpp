/*
 * Keeps the player's system data in system.dat: the system words, the system variables and two
 * flag blocks, one read bit per text word and two bits per File.dat record. Loading reads the
 * whole file, parses it into locals and only then swaps it into the game record, so a bad file
 * leaves the record as it was. Creating builds default words and sizes the flag blocks from the
 * Script.src stamp and the counts in Text.dat and File.dat, then saves. The stored stamp is later
 * compared with Script.src to find a system.dat left by another build. The flag helpers check
 * every index against the block sizes.
 */
#include "data/system_dat.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "kiv.h"
#include "platform/core/byte_io.h"
#include "platform/core/file.h"
#include "platform/window/message_box.h"
#include "platform/window/messages.h"
#include "platform/core/text_encoding.h"
#include "data/save_folder.h"
#include "save/save_state.h"

namespace {

// The u32 at `offset` of a data file found through the search paths.
bool ReadDataWord(const char* name, uint32_t offset, uint32_t* out) {
  // The offset is counted from info.start, where KivFileCreate reports the file's bytes begin, and
  // the word is read little-endian; offset 12 needs a file of at least 16 bytes.
  KivFileInfo info;
  intptr_t f = KivFileCreate(name, &info);
  if (f == KIV_INVALID_FILE) return false;
  uint8_t b[4];
  bool ok = offset + 4u <= info.size && plat::FileReadAt(f, uint64_t(info.start) + offset, b, 4);
  plat::FileClose(f);
  if (ok) *out = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return ok;
}

// Channel numbers: voice 1, BGM 2, SE1 3, SE0 4, SE2 5, the same ones system_dat_create uses.
void ApplyVolumesAndModes(const GameRecord& g) {
  const int32_t* w = g.system.word;
  KivSoundSetVolume(w[kSysBgmVolume], 2);
  KivSoundSetVolume(w[kSysVoiceVolume], 1);
  KivSoundSetVolume(w[kSysSe1Volume], 3);
  KivSoundSetVolume(w[kSysSe2Volume], 5);
  KivSoundSetVolume(w[kSysSe0Volume], 4);
}

void Warn(const char* utf8) {
  plat::MessageBox(nullptr, plat::Sjis(utf8), plat::Sjis("警告"), plat::kMbOk | plat::kMbIconWarning);
}

}  // namespace

// Returns how many of the three words it changed and logs each one with its old and new value; a
// newest slot below -1 or at kSaveSlotCount or more becomes -1, meaning no slot.
int system_data_ranges_apply(SystemData* system) {
  int32_t* w = system->word;
  const int32_t before[] = {w[kSysAutoTime], w[kSysTextSpeed], w[kSysNewestSlot]};
  w[kSysAutoTime] = system_percent_word(static_cast<uint32_t>(w[kSysAutoTime]));
  w[kSysTextSpeed] = system_percent_word(static_cast<uint32_t>(w[kSysTextSpeed]));
  if (w[kSysNewestSlot] < -1 || w[kSysNewestSlot] >= kSaveSlotCount) w[kSysNewestSlot] = -1;
  const int32_t after[] = {w[kSysAutoTime], w[kSysTextSpeed], w[kSysNewestSlot]};
  const int words[] = {kSysAutoTime, kSysTextSpeed, kSysNewestSlot};
  int changed = 0;
  for (int i = 0; i < 3; ++i) {
    if (before[i] == after[i]) continue;
    ++changed;
    KivErrorLogPrintf("system.dat: word %d out of its range (%d), now %d", words[i], before[i], after[i]);
  }
  return changed;
}

// Layout: u16 version, every system word, then every system variable as i32, then a u32 size
// before each flag block. The first system word therefore lies at bytes 2-5, which is where
// system_dat_is_current reads the stamp.
std::vector<uint8_t> system_dat_bytes(const GameRecord& g) {
  plat::ByteWriter w;
  w.U16(kSystemDatVersion);
  for (int32_t v : g.system.word) w.I32(v);
  for (int32_t v : g.systemVariables) w.I32(v);
  w.U32(g.textReadFlagsSize);
  if (g.textReadFlagsSize) w.Bytes(g.textReadFlags, g.textReadFlagsSize);
  w.U32(g.imageSeenFlagsSize);
  if (g.imageSeenFlagsSize) w.Bytes(g.imageSeenFlags, g.imageSeenFlagsSize);
  return std::move(w.bytes());
}

// Everything is read into locals first, so on any failure g keeps its old words and blocks. A
// block size is refused when it is larger than what is left of the file, so a cut or lying file
// cannot ask for a huge allocation.
bool system_dat_parse(const std::vector<uint8_t>& bytes, GameRecord* g) {
  plat::ByteReader r(bytes);
  SystemData system;
  int32_t vars[kSystemVariableWords];
  r.Skip(2);  // version: not read back
  for (int32_t& v : system.word) v = r.I32();
  for (int32_t& v : vars) v = r.I32();
  // Each block may be no larger than what the file still holds.
  uint32_t n = r.U32();
  if (!r.ok() || n > r.left()) return false;
  auto* text = static_cast<uint8_t*>(KivMemoryAlloc(static_cast<int>(n), 1));
  // A zero-byte block may come back null without being an error, so only a null for a nonzero size
  // fails.
  if (!text && n) {
    KivErrorLogPrintf("%s", plat::Sjis("システムファイルの読み込みに失敗。[memory allocate error : 0x00]"));
    return false;
  }
  r.Bytes(text, n);
  uint32_t m = r.U32();
  if (!r.ok() || m > r.left()) {
    KivMemoryFree(text);
    return false;
  }
  auto* seen = static_cast<uint8_t*>(KivMemoryAlloc(static_cast<int>(m), 1));
  if (!seen && m) {
    KivMemoryFree(text);
    KivErrorLogPrintf("%s", plat::Sjis("システムファイルの読み込みに失敗。[memory allocate error : 0x01]"));
    return false;
  }
  r.Bytes(seen, m);
  // One check covers the last block's bytes: a reader that ran past the end leaves ok() false.
  if (!r.ok()) {
    KivMemoryFree(text);
    KivMemoryFree(seen);
    return false;
  }
  system_data_ranges_apply(&system);
  // The old blocks are freed before the new pointers replace them; otherwise they would leak.
  system_dat_release(g);
  g->system = system;
  std::memcpy(g->systemVariables, vars, sizeof vars);
  g->textReadFlags = text;
  g->textReadFlagsSize = n;
  g->imageSeenFlags = seen;
  g->imageSeenFlagsSize = m;
  return true;
}

// The file is read whole, up to 64 MiB. Once it parses, its volumes, effects switch and window
// mode are pushed to the engine.
int system_dat_load(GameRecord* g) {
  std::vector<uint8_t> bytes;
  if (!plat::ReadWholeFile(save_path("system.dat"), &bytes, size_t(64) << 20)) {
    KivErrorLogPrintf("%s", plat::Sjis("システムファイルの読み込みに失敗。[file open error]"));
    return 0;
  }
  if (!system_dat_parse(bytes, g)) {
    KivErrorLogPrintf("%s", plat::Sjis("システムファイルの読み込みに失敗。[file open error]"));
    return 0;
  }
  ApplyVolumesAndModes(*g);
  KivEffectEnable(g->system.word[kSysEffectsOn]);
  KivWindowChangeMode(g->system.word[kSysWindowMode]);
  return 1;
}

// The old blocks are released before the memset, because the memset zeroes the whole record,
// pointers included.
int system_dat_create(GameRecord* g) {
  system_dat_release(g);
  std::memset(static_cast<void*>(g), 0, sizeof *g);
  int32_t* w = g->system.word;
  w[kSysEffectsOn] = 1;
  w[kSysAspectPosition] = 1;
  w[kSysNewestSlot] = -1;
  w[kSysBgmVolume] = w[kSysVoiceVolume] = w[kSysSe0Volume] = w[kSysSe1Volume] = w[kSysSe2Volume] = 5000;
  w[kSysAutoTime] = 50;
  w[kSysTextSpeed] = 50;
  w[kSysWindowImage] = -1;
  w[kSysWindowAlpha] = -1;
  // The voice channel gets 5000 directly, the same value just stored in its word.
  KivSoundSetVolume(5000, 1);
  KivSoundSetVolume(w[kSysBgmVolume], 2);
  KivSoundSetVolume(w[kSysSe0Volume], 4);
  KivSoundSetVolume(w[kSysSe1Volume], 3);
  KivSoundSetVolume(w[kSysSe2Volume], 5);

  uint32_t stamp;
  if (!ReadDataWord("Script.src", 4, &stamp)) {
    KivErrorLogPrintf("%s", plat::Sjis("システムファイルの作成に失敗。[Script.rc]"));
    return 0;
  }
  w[kSysScriptStamp] = static_cast<int32_t>(stamp);
  uint32_t words;
  if (!ReadDataWord("Text.dat", 12, &words)) {
    KivErrorLogPrintf("%s", plat::Sjis("システムファイルの作成に失敗。[Text.dat]"));
    return 0;
  }
  if (words > 200000) Warn("テキストワード数が基準値をオーバーしました。\n管理者に報告してください。");
  // The blocks are at least their usual size, and large enough for every
  // word and record the data holds, so no flag ever falls outside them.
  uint32_t text_size = std::max(kTextReadFlagsCreated, words / 8 + 1);
  g->textReadFlags = static_cast<uint8_t*>(KivMemoryAlloc(static_cast<int>(text_size), 1));
  if (!g->textReadFlags) {
    KivErrorLogPrintf("%s", plat::Sjis("システムファイルの作成に失敗。[メモリ不足 : 0x00]"));
    return 0;
  }
  g->textReadFlagsSize = text_size;
  uint32_t records;
  if (!ReadDataWord("File.dat", 12, &records)) {
    KivErrorLogPrintf("%s", plat::Sjis("システムファイルの作成に失敗。[File.dat]"));
    return 0;
  }
  if (records >= 65536) Warn("画像ファイル数が基準値をオーバーしました。\n管理者に報告してください。");
  // Four records share a byte, so 1000 records need 1000/4+1 = 251 bytes at least.
  uint32_t seen_size = std::max(kImageSeenFlagsCreated, records / 4 + 1);
  g->imageSeenFlags = static_cast<uint8_t*>(KivMemoryAlloc(static_cast<int>(seen_size), 1));
  if (!g->imageSeenFlags) {
    KivErrorLogPrintf("%s", plat::Sjis("システムファイルの作成に失敗。[メモリ不足 : 0x01]"));
    return 0;
  }
  g->imageSeenFlagsSize = seen_size;
  system_dat_save(g);
  KivErrorLogPrintf("%s", plat::Sjis("システムファイルを作成。"));
  return 1;
}

int system_dat_save(GameRecord* g) {
  // The window mode is taken from the engine now, so the file holds the mode in use at the moment
  // of saving.
  g->system.word[kSysWindowMode] = KivCheckWindowMode();
  std::vector<uint8_t> bytes = system_dat_bytes(*g);
  const std::string path = save_path("system.dat");
  if (!plat::WriteFileAtomic(path, bytes.data(), bytes.size())) {
    // errno is copied at once, before the logging and text calls can change it.
    const std::string why = std::strerror(errno);
    // The error log's line is the one every build of the game writes there
    // (its words say "read" though the file is being written); the box
    // below says what happened in plain words.
    KivErrorLogPrintf("%s", plat::Sjis("システムファイルの読み込みに失敗 [file open error]"));
    // The player's settings and read marks are not kept: say so, with the
    // file and the reason the system gave.
    std::string text = std::string(plat::Sjis("システムデータの保存に失敗しました。\n")) + plat::ShownPath(path) +
                       "\n" + plat::NativeToCp932(why);
    plat::MessageBox(nullptr, text.c_str(), plat::Sjis("エラー報告"), plat::kMbOk | plat::kMbIconWarning);
    return 0;
  }
  return 1;
}

bool system_dat_readable(const std::vector<uint8_t>& bytes) {
  // The parse runs on a scratch record on the heap, and its blocks are freed, so the game's own
  // record is never touched.
  std::unique_ptr<GameRecord> g(new GameRecord{});
  const bool ok = system_dat_parse(bytes, g.get());
  system_dat_release(g.get());
  return ok;
}

bool system_dat_set_aside_and_tell() {
  const std::string path = save_path("system.dat");
  std::string kept;
  // On success kept holds the name the damaged file now has, and the caller may create a new
  // system.dat.
  if (!plat::FileSetAside(path, ".damaged", &kept)) {
    std::string text = std::string(plat::Sjis("システムデータが壊れていますが、別の名前で退避できませんでした。\n")) +
                       plat::ShownPath(path) + "\n" + plat::NativeToCp932(std::strerror(errno));
    plat::MessageBox(nullptr, text.c_str(), plat::Sjis("起動エラー"), plat::kMbOk | plat::kMbIconWarning);
    return false;
  }
  std::string text =
      std::string(plat::Sjis("システムデータが壊れていたため、新しく作り直します。\n壊れたファイルは次の名前で残してあります。\n")) +
      plat::NativeToCp932(kept);
  plat::MessageBox(nullptr, text.c_str(), plat::Sjis("警告"), plat::kMbOk | plat::kMbIconWarning);
  return true;
}

// A missing Script.src is reported first. No system.dat at all counts as current, since there is
// no other build to differ from. Only a file that parses is compared by its stamp.
StampCheck system_dat_is_current() {
  uint32_t script_stamp;
  if (!ReadDataWord("Script.src", 4, &script_stamp)) return StampCheck::kNoScript;
  const std::string path = save_path("system.dat");
  if (!plat::PathExists(path)) return StampCheck::kCurrent;
  // Only a file that reads whole tells of another build: one that cannot be
  // read, or is cut or lies about its sizes, says nothing about the saves.
  std::vector<uint8_t> bytes;
  if (!plat::ReadWholeFile(path, &bytes, size_t(64) << 20) || !system_dat_readable(bytes)) return StampCheck::kDamaged;
  // These bytes exist because the parse has just read them as the first system word.
  const uint32_t kept = uint32_t(bytes[2]) | uint32_t(bytes[3]) << 8 | uint32_t(bytes[4]) << 16 | uint32_t(bytes[5]) << 24;
  return kept == script_stamp ? StampCheck::kCurrent : StampCheck::kStale;
}

namespace {

// The flag byte of record n (four records a byte); null outside the flags.
uint8_t* SeenByte(const GameRecord* g, uint32_t n) {
  // Example: record 9 lies in byte 2; bits 2 and 3 of that byte belong to it.
  return g->imageSeenFlags && n / 4 < g->imageSeenFlagsSize ? g->imageSeenFlags + n / 4 : nullptr;
}

}  // namespace

void set_image_seen(GameRecord* g, uint32_t n) {
  uint8_t* b = SeenByte(g, n);
  if (!b) return;
  // The low bit of the pair marks the record as seen. The high bit is set only on the first
  // sighting and marks it as new until image_seen_clear_new clears it. Example: record 6 uses byte
  // 1 with s = 4, so bit 4 means seen and bit 5 means new.
  unsigned s = 2 * (n % 4);
  if (!(*b & (1u << s))) *b |= static_cast<uint8_t>(1u << (s + 1));
  *b |= static_cast<uint8_t>(1u << s);
}

bool image_seen(const GameRecord* g, uint32_t n) { return image_seen_bits(g, n) & 1; }

// Returns 0 to 3: bit 0 is seen and bit 1 is new. A record outside the flags gives 0.
int image_seen_bits(const GameRecord* g, uint32_t n) {
  const uint8_t* b = SeenByte(g, n);
  return b ? *b >> (2 * (n % 4)) & 3 : 0;
}

void image_seen_clear_new(GameRecord* g, uint32_t n) {
  if (uint8_t* b = SeenByte(g, n)) *b &= static_cast<uint8_t>(~(2u << (2 * (n % 4))));
}

// Every record becomes both seen and new.
void image_seen_fill_all(GameRecord* g) {
  if (g->imageSeenFlags) std::memset(g->imageSeenFlags, 0xFF, g->imageSeenFlagsSize);
}

// Example: text word 13 is bit 5 of byte 1. Words past the block are ignored.
void text_read_set(GameRecord* g, uint32_t w) {
  if (g->textReadFlags && w / 8 < g->textReadFlagsSize) g->textReadFlags[w / 8] |= static_cast<uint8_t>(1u << (w % 8));
}

bool text_read_get(const GameRecord* g, uint32_t w) {
  return g->textReadFlags && w / 8 < g->textReadFlagsSize && (g->textReadFlags[w / 8] >> (w % 8) & 1);
}

// The sizes are set to zero together with the pointers, so the flag helpers see no block after a
// release.
void system_dat_release(GameRecord* g) {
  KivMemoryFree(g->textReadFlags);
  KivMemoryFree(g->imageSeenFlags);
  g->textReadFlags = g->imageSeenFlags = nullptr;
  g->textReadFlagsSize = g->imageSeenFlagsSize = 0;
}

void set_image_seen(VmContext* ctx, uint32_t record) {
  // The GameRecord is found from its ctx member by offsetof. This holds only for a context that
  // lies inside a GameRecord, as the game's own context does.
  auto* g = reinterpret_cast<GameRecord*>(reinterpret_cast<char*>(ctx) - offsetof(GameRecord, ctx));
  set_image_seen(g, record);
}
