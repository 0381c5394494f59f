// Sample formats: which WAV headers can be played, and the conversion of
// any playable source (8/16/24/32-bit integer or 32-bit float, mono or
// stereo, any rate) to the 44,100 Hz 16-bit samples the stream buffers and
// the mixer's fast path hold. Rates are changed by the platform's
// band-limited resampler, whose history runs on across pieces and loop
// wraps, so a converted stream has no seams.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/system_state.h"
#include "platform/audio/audio.h"
#include "platform/audio/resampler.h"
#include "platform/core/error.h"
#include "sound/sound.h"

namespace {
// WAV format codes compared against the header's tag; the extensible code is never accepted itself
// but is replaced by its sub-format before the other tests.
constexpr int kFormatPcm = 1, kFormatFloat = 3, kFormatExtensible = 0xFFFE;
constexpr int kFormatAdpcm = 2, kFormatImaAdpcm = 0x11;
}  // namespace

// Tests run in a fixed order and the first failure wins: its reason goes to why when why is
// non-null, and out is written only on success.
bool KivSoundPcmFormat(const KivWavInfo& w, KivPcmFormat* out, const char** why) {
  auto no = [why](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  int tag = w.formatTag;
  if (tag == kFormatExtensible) {
    if (w.subFormat == 0) return no("extensible format without its sub-format");
    tag = w.subFormat;
  }
  // ADPCM is matched before the general PCM/float test so the refusal names it rather than giving
  // the generic compressed-samples reason.
  if (tag == kFormatAdpcm || tag == kFormatImaAdpcm) return no("ADPCM samples are not supported");
  if (tag != kFormatPcm && tag != kFormatFloat) return no("compressed samples are not supported");
  if (w.channels < 1) return no("no channels");
  if (w.channels > 2) return no("more than two channels are not supported");
  if (w.rate < 4000 || w.rate > 192000) return no("sample rate outside 4000..192000 Hz");
  KivPcmFormat f;
  f.isFloat = tag == kFormatFloat;
  f.channels = w.channels;
  f.rate = w.rate;
  f.bits = w.bits;
  // Float sources must be 32-bit; integer sources may be 8, 16, 24 or 32 bits, and a 12-bit
  // integer header is refused here.
  if (f.isFloat ? f.bits != 32 : (f.bits != 8 && f.bits != 16 && f.bits != 24 && f.bits != 32))
    return no(f.isFloat ? "float samples other than 32-bit are not supported"
                        : "integer samples other than 8, 16, 24 or 32 bits are not supported");
  // The header's block align must equal what BlockAlign() derives from the accepted channels and
  // bits, so a header with inconsistent fields is refused before any conversion.
  if (w.blockAlign != f.BlockAlign()) return no("block align does not match channels and bits");
  *out = f;
  return true;
}

void KivSoundRefuse(const char* file, const char* why) { KivSoundNote(file, why ? why : "cannot be played"); }

// Each note goes both to the debug output, newline-terminated, and to the error log as one line
// prefixed by the file name, or "?" when the name is null.
void KivSoundNote(const char* file, const std::string& what) {
  const std::string line = std::string(file ? file : "?") + " : " + what;
  plat::DebugOutput(line + "\n");
  KivErrorLogPrintfBasic("%s", line.c_str());
}

// pending holds converted S16 samples, interleaved by output channel; taken counts samples of
// pending already handed out; flushed makes Flush run at most once until Reset.
struct KivSoundConverter {
  KivPcmFormat from;
  int outChannels = 2;
  std::unique_ptr<plat::Resampler> resampler;  // null at 44,100 Hz
  std::vector<float> in, out;                  // scratch
  std::vector<int16_t> pending;
  size_t taken = 0;
  bool flushed = false;
};

namespace {

// Reads one little-endian sample and scales it to roughly -1..1; non-finite floats become silence.
float SampleAt(const KivPcmFormat& f, const uint8_t* p) {
  if (f.isFloat) {
    float v;
    std::memcpy(&v, p, 4);
    return std::isfinite(v) ? v : 0.0f;
  }
  switch (f.bits) {
    // 8-bit samples are unsigned around 128: byte 0 gives -1.0 and 255 gives 127/128.
    case 8: return (static_cast<int>(p[0]) - 128) * (1.0f / 128);
    case 16: return static_cast<int16_t>(p[0] | p[1] << 8) * (1.0f / 32768);
    case 24: {
      // The three bytes go into the top of a 32-bit word and the arithmetic shift by 8
      // sign-extends them: bytes 00 00 80 give 0x80000000 >> 8 = -8388608, i.e. -1.0.
      const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
                                             static_cast<uint32_t>(p[2]) << 24) >> 8;
      return static_cast<float>(v) * (1.0f / 8388608);
    }
    default: {
      const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                             static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
      return static_cast<float>(static_cast<double>(v) * (1.0 / 2147483648.0));
    }
  }
}

// Clamps before rounding, so 1.0 (32768) becomes 32767 and anything at or below -1.0 becomes
// -32768.
int16_t ToS16(float v) {
  const float s = v * 32768.0f;
  if (s >= 32767.0f) return 32767;
  if (s <= -32768.0f) return -32768;
  return static_cast<int16_t>(std::lrintf(s));
}

// Frames of `src` channels in `v` to the output's channels, as S16.
void Emit(KivSoundConverter* c, const std::vector<float>& v) {
  // With one or two source and output channels, the three branches cover every pairing: same count
  // copies, mono is duplicated to stereo, and stereo is averaged to mono.
  const int sc = c->from.channels;
  const size_t frames = v.size() / sc;
  const size_t at = c->pending.size();
  c->pending.resize(at + frames * c->outChannels);
  int16_t* o = c->pending.data() + at;
  for (size_t i = 0; i < frames; ++i) {
    if (c->outChannels == sc) {
      for (int ch = 0; ch < sc; ++ch) *o++ = ToS16(v[i * sc + ch]);
    } else if (sc == 1) {
      const int16_t s = ToS16(v[i]);
      *o++ = s;
      *o++ = s;
    } else {
      *o++ = ToS16(0.5f * (v[2 * i] + v[2 * i + 1]));
    }
  }
}

}  // namespace

KivSoundConverter* KivSoundConverterNew(const KivPcmFormat& from, int outChannels) {
  auto* c = new KivSoundConverter();
  c->from = from;
  // Any value other than 1 means stereo.
  c->outChannels = outChannels == 1 ? 1 : 2;
  // The resampler works on the source's channel count; mapping to the output channels happens
  // afterwards in Emit.
  if (from.rate != plat::kMixRate) c->resampler = std::make_unique<plat::Resampler>(from.rate, plat::kMixRate, from.channels);
  return c;
}

void KivSoundConverterFree(KivSoundConverter* c) { delete c; }

void KivSoundConverterPush(KivSoundConverter* c, const uint8_t* src, size_t bytes) {
  const int block = c->from.BlockAlign(), bps = c->from.bits / 8;
  // A trailing partial frame in bytes is not converted and is not kept for the next push.
  const size_t frames = bytes / block;
  c->in.resize(frames * c->from.channels);
  for (size_t i = 0; i < frames * c->from.channels; ++i) c->in[i] = SampleAt(c->from, src + i * bps);
  if (c->resampler) {
    c->out.clear();
    c->resampler->Push(c->in.data(), frames, &c->out);
    Emit(c, c->out);
  } else {
    Emit(c, c->in);
  }
}

void KivSoundConverterFlush(KivSoundConverter* c) {
  if (c->flushed) return;
  c->flushed = true;
  if (!c->resampler) return;
  c->out.clear();
  // Drains what the resampler still holds; without a resampler nothing is buffered, so the earlier
  // return loses nothing.
  c->resampler->Flush(&c->out);
  Emit(c, c->out);
}

size_t KivSoundConverterPending(const KivSoundConverter* c) { return (c->pending.size() - c->taken) * 2; }
bool KivSoundConverterFlushed(const KivSoundConverter* c) { return c->flushed; }

size_t KivSoundConverterTake(KivSoundConverter* c, uint8_t* out, size_t bytes) {
  const size_t frameBytes = static_cast<size_t>(2 * c->outChannels);
  // Rounded down to whole output frames: stereo has 4-byte frames, so asking for 10 bytes with 20
  // pending gives 8.
  const size_t n = std::min(bytes, KivSoundConverterPending(c)) / frameBytes * frameBytes;
  if (n == 0) return 0;
  std::memcpy(out, c->pending.data() + c->taken, n);
  // taken counts samples, hence n / 2; once everything is taken, pending is emptied so it does not
  // keep growing.
  c->taken += n / 2;
  if (c->taken == c->pending.size()) {
    c->pending.clear();
    c->taken = 0;
  }
  return n;
}

void KivSoundConverterReset(KivSoundConverter* c) {
  // Clears resampler history and buffered output, and clears flushed so Flush works again; the
  // format and channel choice are kept.
  if (c->resampler) c->resampler->Reset();
  c->pending.clear();
  c->taken = 0;
  c->flushed = false;
}

std::vector<int16_t> KivSoundConvertWhole(const KivPcmFormat& from, const uint8_t* src, size_t bytes, int outChannels) {
  KivSoundConverter* c = KivSoundConverterNew(from, outChannels);
  // In slices, so the float scratch stays small.
  const size_t slice = static_cast<size_t>(from.BlockAlign()) * 65536;
  for (size_t at = 0; at < bytes; at += slice) KivSoundConverterPush(c, src + at, std::min(slice, bytes - at));
  KivSoundConverterFlush(c);
  // Only samples not yet taken are returned.
  std::vector<int16_t> out(c->pending.begin() + static_cast<ptrdiff_t>(c->taken), c->pending.end());
  KivSoundConverterFree(c);
  return out;
}
