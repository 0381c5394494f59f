// config.dat: eight little-endian 32-bit words that the game program applies
// to the engine at start and the configuration tool edits: window x, y,
// client width, client height, mode flags, adapter, full-screen resolution
// handling (aspect) and sync (pacing).
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kConfigWords = 8;
constexpr size_t kConfigBytes = 32;

enum ConfigWord {
  kConfigX = 0,
  kConfigY = 1,
  kConfigWidth = 2,
  kConfigHeight = 3,
  kConfigMode = 4,
  kConfigAdapter = 5,
  kConfigAspect = 6,
  kConfigSync = 7,
};

// Mode flags (word 4).
constexpr uint32_t kCfgModeInactiveRun = 0x1;
constexpr uint32_t kCfgModeLegacySmooth = 0x2;
constexpr uint32_t kCfgModeScreenSaver = 0x4;
constexpr uint32_t kCfgModeGpu = 0x8;
constexpr uint32_t kCfgModeShader = 0x10;
constexpr uint32_t kCfgFullNone = 0x100, kCfgFullNearest = 0x200, kCfgFullBilinear = 0x400,
                   kCfgFullBicubic = 0x800, kCfgFullMask = 0xF00;
constexpr uint32_t kCfgTexNone = 0x1000, kCfgTexNearest = 0x2000, kCfgTexBilinear = 0x4000,
                   kCfgTexMask = 0x7000;

// Reads the whole words present in `bytes` (a short file holds fewer) into
// words[0..]; returns how many were read. The rest of `words` is untouched.
int config_words_read(const uint8_t* bytes, size_t size, int32_t words[kConfigWords]);
// The 32 bytes of a record.
void config_words_bytes(const int32_t words[kConfigWords], uint8_t out[kConfigBytes]);

// How a config.dat was found by config_file_read.
enum class ConfigFileRead {
  kRead,        // its first bytes are in the buffer
  kMissing,     // nothing under that name
  kUnreadable,  // something is there that cannot be read as the file (errno says why)
};
// Reads the first 32 bytes of the config.dat at `cp932_path` (a Shift-JIS
// path of the file layer) into out; *got says how many (a short file holds
// fewer). Whatever follows the record is never read. A folder, a device or
// a file this user may not read is kUnreadable: it is not the player's
// record, and it is never a reason to make one over it.
ConfigFileRead config_file_read(const char* cp932_path, uint8_t out[kConfigBytes], size_t* got);
// False for a config.dat that is there and may not be replaced: not a plain
// file, or without its owner's write permission (the player marked it
// read-only; root may write anything, so the bit itself is asked), or one
// this user may not write. True when nothing is there.
bool config_file_replaceable(const char* cp932_path);
