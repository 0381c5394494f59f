// The resampler over libswresample (through the FFmpeg part, loaded with the
// first resampler): float samples in and out, interleaved, the filter
// chosen to the quality described in resampler.h.
#include "platform/audio/resampler.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/core/error.h"
#include "platform/video/ffmpeg_part.h"

namespace plat {

namespace {

// Taps at full band; the cut-off as a fraction of the lower Nyquist
// frequency; the Kaiser window's beta (about 90 dB of stop-band rejection).
constexpr int kFilterSize = 64;
constexpr double kCutoff = 0.92;
constexpr double kBeta = 9.0;

}  // namespace

struct Resampler::Converter {
  const FfmpegPart* part = nullptr;
  void* swr = nullptr;
  ~Converter() {
    if (swr) part->free_converter(swr);
  }
};

Resampler::Resampler(int in_rate, int out_rate, int channels)
    : in_rate_(std::clamp(in_rate, 1000, 384000)), out_rate_(std::clamp(out_rate, 1000, 384000)),
      channels_(channels == 1 ? 1 : 2) {
  // The library applies its cut-off to the output's Nyquist frequency when
  // downsampling and not at all when upsampling; scaled so that it sits at
  // kCutoff of the lower one either way.
  const double cutoff = kCutoff * std::min(1.0, static_cast<double>(in_rate_) / out_rate_);
  const double factor = std::min(1.0, out_rate_ * cutoff / in_rate_);
  taps_ = static_cast<int>(std::ceil(kFilterSize / factor));
  auto c = std::make_unique<Converter>();
  std::string why;
  c->part = LoadFfmpegPart(&why);
  if (c->part) c->swr = c->part->new_converter(in_rate_, out_rate_, channels_, kFilterSize, cutoff, kBeta);
  if (!c->swr) {
    DebugOutput("resampler: no converter from " + std::to_string(in_rate_) + " Hz; the sound stays silent" +
                (c->part ? std::string() : " (" + why + ")") + "\n");
    return;
  }
  converter_ = std::move(c);
}

Resampler::~Resampler() = default;

void Resampler::Reset() {
  pushed_ = emitted_ = 0;
  // Made again with the same settings: the history and any drained tail go.
  if (converter_ && !converter_->part->restart_converter(converter_->swr)) converter_.reset();
}

void Resampler::Push(const float* in, size_t frames, std::vector<float>* out) {
  pushed_ += static_cast<int64_t>(frames);
  if (!converter_) return;
  // In pieces the library's int counts hold.
  for (size_t done = 0; done < frames;) {
    const int n = static_cast<int>(std::min<size_t>(frames - done, 1 << 20));
    const int most = converter_->part->converter_room(converter_->swr, n);
    if (most < 0) return;
    const size_t at = out->size();
    out->resize(at + static_cast<size_t>(most) * channels_);
    const int got = converter_->part->convert(converter_->swr, out->data() + at, most, in + done * channels_, n);
    out->resize(at + static_cast<size_t>(std::max(got, 0)) * channels_);
    emitted_ += std::max(got, 0);
    done += static_cast<size_t>(n);
  }
}

void Resampler::Flush(std::vector<float>* out) {
  // Output frames that the input accounts for: ceil(pushed * out / in).
  const int64_t wanted = (pushed_ * out_rate_ + in_rate_ - 1) / in_rate_;
  if (converter_) {
    for (;;) {
      const int most = std::max(converter_->part->converter_room(converter_->swr, 0), 0) + 64;
      const size_t at = out->size();
      out->resize(at + static_cast<size_t>(most) * channels_);
      const int got = converter_->part->convert(converter_->swr, out->data() + at, most, nullptr, 0);
      out->resize(at + static_cast<size_t>(std::max(got, 0)) * channels_);
      emitted_ += std::max(got, 0);
      if (got <= 0) break;
    }
  }
  // Exactly the frames the input accounts for: the drained tail is cut
  // there, and a converter that gave fewer is made up with silence.
  if (emitted_ > wanted) {
    const int64_t extra = std::min<int64_t>(emitted_ - wanted, static_cast<int64_t>(out->size()) / channels_);
    out->resize(out->size() - static_cast<size_t>(extra) * channels_);
    emitted_ -= extra;
  }
  if (emitted_ < wanted) {
    out->resize(out->size() + static_cast<size_t>(wanted - emitted_) * channels_, 0.0f);
    emitted_ = wanted;
  }
}

}  // namespace plat
