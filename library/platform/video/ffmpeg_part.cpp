// The entry point of libkivplatform_ffmpeg.so, and the FFmpeg halves of the
// frame scaler (threaded_movie.cpp) and the sample-rate converter
// (resampler.cpp).
extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <vector>

#include "platform/video/ffmpeg_part.h"

namespace plat {
namespace {

// Kept across calls in the caller's state slot: created by the first Scale and freed by
// FreeScaler.
struct Scaler {
  SwsContext* sws = nullptr;
  std::vector<uint32_t> scratch;
};

bool Scale(void** state, const uint32_t* src, int src_w, int src_h, uint32_t* dst, int w, int h, int pitch_words) {
  auto* s = static_cast<Scaler*>(*state);
  if (!s) *state = s = new Scaler;
  // The cached context is reused while the sizes stay the same and replaced when they change; it
  // scales BGRA to BGRA bilinearly.
  s->sws = sws_getCachedContext(s->sws, src_w, src_h, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr,
                                nullptr, nullptr);
  if (!s->sws) return false;
  const uint8_t* in[4] = {reinterpret_cast<const uint8_t*>(src), nullptr, nullptr, nullptr};
  const int in_lines[4] = {src_w * 4, 0, 0, 0};
  // Rows padded for libswscale's vector code, which may write past a row's end.
  const int padded = (w + 31) / 32 * 32 + 32;
  s->scratch.resize(static_cast<size_t>(padded) * (h + 1));
  uint8_t* planes[4] = {reinterpret_cast<uint8_t*>(s->scratch.data()), nullptr, nullptr, nullptr};
  const int lines[4] = {padded * 4, 0, 0, 0};
  // sws_scale answers the output height, and any other count is a failure. Only w pixels of each
  // row are copied to dst at the caller's pitch.
  if (sws_scale(s->sws, in, in_lines, 0, src_h, planes, lines) != h) return false;
  for (int y = 0; y < h; ++y)
    std::memcpy(dst + static_cast<size_t>(y) * pitch_words, s->scratch.data() + static_cast<size_t>(y) * padded,
                static_cast<size_t>(w) * 4);
  return true;
}

void FreeScaler(void* state) {
  auto* s = static_cast<Scaler*>(state);
  if (!s) return;
  sws_freeContext(s->sws);
  delete s;
}

// Converts interleaved float samples with the same default channel layout in and out, changing
// only the rate. A failure at any step frees the context and gives NULL.
void* NewConverter(int in_rate, int out_rate, int channels, int filter_size, double cutoff, double beta) {
  AVChannelLayout layout;
  av_channel_layout_default(&layout, channels);
  SwrContext* swr = nullptr;
  if (swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_FLT, out_rate, &layout, AV_SAMPLE_FMT_FLT, in_rate, 0,
                          nullptr) < 0 ||
      av_opt_set_int(swr, "filter_size", filter_size, 0) < 0 || av_opt_set_double(swr, "cutoff", cutoff, 0) < 0 ||
      av_opt_set_double(swr, "kaiser_beta", beta, 0) < 0 || av_opt_set_int(swr, "exact_rational", 1, 0) < 0 ||
      swr_init(swr) < 0) {
    swr_free(&swr);
    return nullptr;
  }
  return swr;
}

// Re-initializes with the options set at creation; true on success.
bool RestartConverter(void* c) { return swr_init(static_cast<SwrContext*>(c)) >= 0; }

// An upper bound on output frames for frames more input frames, buffered ones included.
int ConverterRoom(void* c, int frames) { return swr_get_out_samples(static_cast<SwrContext*>(c), frames); }

int Convert(void* c, float* out, int most, const float* in, int frames) {
  auto* dst = reinterpret_cast<uint8_t*>(out);
  const auto* src = reinterpret_cast<const uint8_t*>(in);
  // A NULL in passes no input, which drains the samples still buffered. The answer is frames
  // written per channel, or negative on error.
  return swr_convert(static_cast<SwrContext*>(c), &dst, most, in ? &src : nullptr, in ? frames : 0);
}

void FreeConverter(void* c) {
  auto* swr = static_cast<SwrContext*>(c);
  swr_free(&swr);
}

// The table is filled in the order FfmpegPart declares its fields.
const FfmpegPart kPart{&OpenFfmpegMovie, &Scale,         &FreeScaler, &NewConverter,
                       &RestartConverter, &ConverterRoom, &Convert,    &FreeConverter};

}  // namespace
}  // namespace plat

// C linkage and default visibility keep the name unmangled and exported from the shared object.
extern "C" __attribute__((visibility("default"))) const void* kiv_platform_part() { return &plat::kPart; }
