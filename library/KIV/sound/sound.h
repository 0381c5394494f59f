// The engine's sound records and the calls its sound components share.
// Engine-private.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kiv.h"

namespace plat {
class AudioBuffer;
class AudioDevice;
}  // namespace plat
struct KivOggSource;
struct KivSoundConverter;

// Stream buffers: two seconds of 44,100 Hz stereo S16 in two halves.
constexpr uint32_t kKivStreamBytes = 352800;
constexpr uint32_t kKivStreamHalf = kKivStreamBytes / 2;

// Channel states (the step's table); requests are queued, not written here.
enum KivSoundStateWord : int {
  kSndIdle = 0, kSndPlay = 2, kSndStop = 3, kSndRelease = 4, kSndStopped = 5, kSndPlayFade = 6,
  kSndFadeOut = 7, kSndPlaying = 8, kSndPause = 9, kSndResume = 10,
};

struct KivSoundRequest {
  int code;      // kSndPlayFade, kSndStop, kSndRelease, kSndFadeOut, kSndPause, kSndResume
  int loop;
  int fadeLength;
  uint64_t seq;
};

// One channel. Every field is guarded by `lock`; the sound thread takes it
// per channel, the exports for their short reads and writes.
struct KivSoundChannel {
  plat::AudioBuffer* buffer = nullptr;  // stream channels keep theirs for life
  intptr_t file = -1;                   // WAV or raw PCM source, -1 none
  KivOggSource* ogg_source = nullptr;   // Ogg source
  int playing = 0;
  int loop = 0;
  int loaded = 0;
  int ogg = 0;
  int ended = 0;
  int paused = 0;
  int64_t dataStart = 0;
  int64_t loopStart = 0;
  int64_t end = 0;
  int64_t position = 0;
  uint32_t bufferSize = 0;
  int state = kSndIdle;
  int type = 0;
  int fade = 0;
  uint32_t fadeStart = 0;
  uint32_t fadeLength = 0;
  int volume = 10000;
  // Bounds of the source's sample data, in position units: ranges and
  // loop points must lie inside them.
  int64_t dataFloor = 0;
  int64_t dataCeil = 0;
  // After a non-looping stream's last piece: 1 once the half after it has
  // been silenced; the next notification means the last piece has played.
  int drain = 0;
  // Sources not in the stream format are converted as they are read; null
  // for stream-format sources. srcBlock: bytes per source frame.
  KivSoundConverter* convert = nullptr;
  int srcBlock = 4;
  bool claimed = false;  // a load in progress owns the channel
  std::deque<KivSoundRequest> requests;
  uint64_t issued = 0, done = 0;
  std::mutex lock;
};

// ---- Ids and groups ----
constexpr int kKivSoundGroups = 6;
constexpr int kKivSoundChannels = 76;
// Channels of the group with tag 1..6.
int KivSoundGroupSize(int tag);
// The tag a load type goes to (KivSoundLoad: 2->2, 3->4, 4->5, 5->6, else 3).
int KivSoundTagForType(int type);
// The channel an id names, or null (tag outside 1-6, slot out of range).
KivSoundChannel* KivSoundChannelFromId(KivSoundId id);
KivSoundChannel* KivSoundChannelAt(int tag, int slot);
KivSoundId KivSoundMakeId(int tag, int slot);

// ---- Volumes ----
int KivVolumeToDecibels(int volume);
int KivSoundGroupVolume(int type);
// Group volume of the channel's type x its own volume, clamped to 0..10000.
int KivSoundEffectiveVolume(const KivSoundChannel& ch);

// ---- Sources (sound_source.cpp) ----
struct KivWavInfo {
  int formatTag = 0, channels = 0, rate = 0, bits = 0, blockAlign = 0;
  int subFormat = 0;  // WAVE_FORMAT_EXTENSIBLE: the format code of its sub-format GUID
  uint64_t dataOffset = 0;  // from the start of the file (member)
  uint64_t dataSize = 0;     // what the file holds of the data chunk
  uint64_t claimedSize = 0;  // what the chunk says it holds (more when cut)
};
// Reads `n` bytes at `offset` of the file (member); false when short.
using KivByteSource = std::function<bool(uint64_t offset, void* out, size_t n)>;
// Walks the RIFF chunks of a file of `size` bytes; false (with a reason) for
// anything that is not a WAV file with a "fmt " chunk inside it and a
// "data" chunk after it. A data chunk that runs past the end of the file
// holds what is there (dataSize < claimedSize).
bool KivWavParse(const KivByteSource& read, uint64_t size, KivWavInfo* out, const char** why);
struct KivRawPcmInfo {
  uint64_t dataOffset = 0;  // from the start of the file (member)
  uint64_t dataSize = 0;     // what the file holds of the data
  uint64_t claimedSize = 0;  // the byte count the file gives
  uint64_t loopStart = 0, loopEnd = 0;  // byte offsets from dataOffset
  bool loopEndClamped = false;           // the file's loop end lay past its data
};
bool KivRawPcmParse(const KivByteSource& read, uint64_t size, KivRawPcmInfo* out, const char** why);

// ---- Sample formats and conversion (sound_convert.cpp) ----
// What a source's samples are: integer PCM of 8 (unsigned), 16, 24 or 32
// bits, or 32-bit float; one or two channels; 8,000..96,000 Hz (wider
// rates are taken too: 4,000..192,000).
struct KivPcmFormat {
  bool isFloat = false;
  int channels = 2, rate = 44100, bits = 16;
  int BlockAlign() const { return channels * bits / 8; }
  // Already the stream format: 44,100 Hz stereo S16.
  bool IsStreamFormat() const { return !isFloat && channels == 2 && rate == 44100 && bits == 16; }
  // The mixer plays it as it is (integer 8 or 16 bits at the mix rate).
  bool Mixable() const { return !isFloat && (bits == 8 || bits == 16) && rate == 44100; }
};
// The playable format of a WAV file's header, or false with the reason.
bool KivSoundPcmFormat(const KivWavInfo& w, KivPcmFormat* out, const char** why);
// Source samples to S16 at 44,100 Hz with `outChannels` channels (a mono
// source is spread to both sides of a stereo output), resampled by the
// platform's band-limited resampler when the rate differs.
struct KivSoundConverter;
KivSoundConverter* KivSoundConverterNew(const KivPcmFormat& from, int outChannels);
void KivSoundConverterFree(KivSoundConverter* c);
// Feeds whole source frames (a partial frame at the end is dropped).
void KivSoundConverterPush(KivSoundConverter* c, const uint8_t* src, size_t bytes);
// Ends the input: the resampler's tail becomes output.
void KivSoundConverterFlush(KivSoundConverter* c);
// Moves up to `bytes` of converted output (whole frames) to out.
size_t KivSoundConverterTake(KivSoundConverter* c, uint8_t* out, size_t bytes);
size_t KivSoundConverterPending(const KivSoundConverter* c);
bool KivSoundConverterFlushed(const KivSoundConverter* c);
void KivSoundConverterReset(KivSoundConverter* c);
// A whole sound converted at once (static buffers).
std::vector<int16_t> KivSoundConvertWhole(const KivPcmFormat& from, const uint8_t* src, size_t bytes, int outChannels);
// A sound that cannot be played: the file and the reason, in the error log
// and on the debugger output.
void KivSoundRefuse(const char* file, const char* why);
// A sound played otherwise than its file asks (cut short, points rounded):
// the file and what was done, in the same two places.
void KivSoundNote(const char* file, const std::string& what);

// ---- Ogg (ogg_source.cpp) ----
// Follows the pages of an Ogg stream as its bytes come in, to find where the
// stream ends. Whatever a file holds after its last page is no part of the
// stream: the decoder is never shown it, since it would search all of it,
// backwards, for a last page. Damage inside the stream (a broken page, a
// few stray bytes) is stepped over as the decoder does; kOggGapBytes
// without a page, more than any page spans, end the stream.
class KivOggPageWalk {
 public:
  static constexpr int64_t kOggGapBytes = 1 << 17;
  KivOggPageWalk();
  ~KivOggPageWalk();
  KivOggPageWalk(const KivOggPageWalk&) = delete;
  KivOggPageWalk& operator=(const KivOggPageWalk&) = delete;
  // Takes the next n bytes; false once the stream has ended.
  bool Feed(const uint8_t* bytes, size_t n);
  // The bytes up to the end of the last whole page seen.
  int64_t end() const { return end_; }

 private:
  struct Sync;
  Sync* sync_;
  int64_t at_ = 0;   // bytes the walk has passed (pages and damage)
  int64_t end_ = 0;  // the end of the last page
  bool ended_ = false;
};
// The end of the stream at the start of an image (KivOggPageWalk).
int64_t KivOggStreamEnd(const uint8_t* data, size_t size);

// Opens an Ogg Vorbis image (the source takes `data`, a KivMemoryAlloc
// block); the decoder sees the image up to the end of its stream.
// streamEnd: where the stream ends in data when the caller already walked
// its pages (-1: walked here).
KivOggSource* KivOggOpenMemory(uint8_t* data, size_t size, int64_t streamEnd = -1);
void KivOggFree(KivOggSource* s);
int KivOggChannels(KivOggSource* s);
int KivOggRate(KivOggSource* s);
int64_t KivOggTotalBytes(KivOggSource* s);
// Decodes up to n bytes of 16-bit PCM; a decoding error ends the piece.
size_t KivOggDecode(KivOggSource* s, uint8_t* out, size_t n);
bool KivOggSeekBytes(KivOggSource* s, int64_t byte_offset);
// The memory source's callbacks, exposed for tests: fseek semantics.
struct KivOggMemory {
  uint8_t* data = nullptr;
  int64_t size = 0;
  int64_t pos = 0;
  int64_t handedOut = 0;  // bytes the decoder has read, all told
};
// The bytes the decoder of a source has read so far.
int64_t KivOggBytesRead(const KivOggSource* s);
size_t KivOggRead(void* ptr, size_t size, size_t nmemb, void* source);
int KivOggSeek(void* source, int64_t offset, int whence);
long KivOggTell(void* source);

// ---- Channel work on the sound thread (sound_channel.cpp) ----
void KivSoundStreamFill(KivSoundChannel& ch, int half);
void KivSoundStreamFillAll(KivSoundChannel& ch);
void KivSoundChannelStep(KivSoundChannel& ch, uint32_t frameTime);
void KivSoundChannelClose(KivSoundChannel& ch);
void KivSoundChannelFree(KivSoundChannel& ch);  // the release transition
bool KivSoundApplyVolume(KivSoundChannel& ch);
extern std::atomic<int> g_kivSoundLastOp;

// ---- For tests: the sound thread's passes ----
// Waits until the sound thread has made one whole pass that started after
// this call (so it has rendered up to the clock's time on the headless
// device and handled what that raised). False when there is no thread.
bool KivSoundSync(void);
plat::AudioDevice* KivSoundDevice(void);
// Holds the sound thread's channel steps (requests wait) while on.
void KivSoundHoldSteps(bool on);
// The frame clock's lockstep (nothing without it): Drain waits until every
// pass asked for has run; Tick runs one pass (the mix rendered up to the
// clock, requests taken, fades stepped) and waits for it.
void KivSoundFrameDrain(void);
void KivSoundFrameTick(void);

// Group volume x channel volume / 10000 in single precision, truncated and
// clamped to 0..10000.
int KivSoundEffective(int group, int channel);
void KivSoundResetGroupVolumes();
// Re-applies the effective volume to the loaded channels of a pool that run
// no fade (the pool index is the load type: 0 tag 1, 1 tag 3, 2 tag 2, ...).
void KivSoundReapplyGroup(int pool);
