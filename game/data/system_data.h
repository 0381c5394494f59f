// The system data record: the first 1896 bytes of the game record (474
// words), stored whole in system.dat.
#pragma once
#include <cstdint>

constexpr int kSystemDataWords = 474;
constexpr int kSystemVariableWords = 512;

struct SystemData {
  int32_t word[kSystemDataWords];
};
static_assert(sizeof(SystemData) == 1896);

// Word numbers with a meaning of their own.
enum SystemWord : int {
  kSysScriptStamp = 0,
  kSysAllMosaicThumbnails = 1,
  kSysWindowMode = 2,
  kSysSkipUnread = 3,
  kSysEffectsOn = 4,
  kSysAutosave = 5,
  kSysAspectPosition = 6,
  kSysNewestSlot = 7,
  kSysBgmVolume = 8,
  kSysVoiceVolume = 9,
  kSysSe0Volume = 10,
  kSysSe1Volume = 11,
  kSysSe2Volume = 12,
  kSysAutoTime = 13,
  kSysTextSpeed = 14,
  kSysWindowImage = 15,
  kSysWindowAlpha = 16,
};

// The auto-mode time and the text speed run from 0 to 100: their setters
// compare unsigned, so a larger or a negative value is 100. A loaded
// system.dat is held to the same rule.
inline int32_t system_percent_word(uint32_t value) { return static_cast<int32_t>(value > 100 ? 100 : value); }

// Holds every word whose setter checks its range to that range, as the
// setter would have left it: the auto-mode time and text speed (above), and
// the newest save slot (-1 or a slot 0..999; anything else is -1). Returns
// how many words were changed.
int system_data_ranges_apply(SystemData* system);
