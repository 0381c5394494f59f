// The resampler over libswresample: float samples in and out, interleaved,
// the filter chosen to the quality described in resampler.h.
#include "platform/audio/resampler.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/core/error.h"

namespace plat {

namespace {

// Taps at full band; the cut-off as a fraction of the lower Nyquist
// frequency; the Kaiser window's beta (about 90 dB of stop-band rejection).
constexpr int kFilterSize = 64;
constexpr double kCutoff = 0.92;
constexpr double kBeta = 9.0;

}  // namespace

struct Resampler::Converter {
  SwrContext* swr = nullptr;
  ~Converter() { swr_free(&swr); }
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
  AVChannelLayout layout;
  av_channel_layout_default(&layout, channels_);
  auto c = std::make_unique<Converter>();
  if (swr_alloc_set_opts2(&c->swr, &layout, AV_SAMPLE_FMT_FLT, out_rate_, &layout, AV_SAMPLE_FMT_FLT, in_rate_, 0,
                          nullptr) < 0 ||
      av_opt_set_int(c->swr, "filter_size", kFilterSize, 0) < 0 ||
      av_opt_set_double(c->swr, "cutoff", cutoff, 0) < 0 || av_opt_set_double(c->swr, "kaiser_beta", kBeta, 0) < 0 ||
      av_opt_set_int(c->swr, "exact_rational", 1, 0) < 0 || swr_init(c->swr) < 0) {
    DebugOutput("resampler: no converter from " + std::to_string(in_rate_) + " Hz; the sound stays silent\n");
    return;
  }
  converter_ = std::move(c);
}

Resampler::~Resampler() = default;

void Resampler::Reset() {
  pushed_ = emitted_ = 0;
  // Made again with the same settings: the history and any drained tail go.
  if (converter_ && swr_init(converter_->swr) < 0) converter_.reset();
}

void Resampler::Push(const float* in, size_t frames, std::vector<float>* out) {
  pushed_ += static_cast<int64_t>(frames);
  if (!converter_) return;
  // In pieces the library's int counts hold.
  for (size_t done = 0; done < frames;) {
    const int n = static_cast<int>(std::min<size_t>(frames - done, 1 << 20));
    const int most = swr_get_out_samples(converter_->swr, n);
    if (most < 0) return;
    const size_t at = out->size();
    out->resize(at + static_cast<size_t>(most) * channels_);
    const auto* src = reinterpret_cast<const uint8_t*>(in + done * channels_);
    auto* dst = reinterpret_cast<uint8_t*>(out->data() + at);
    const int got = swr_convert(converter_->swr, &dst, most, &src, n);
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
      const int most = std::max(swr_get_out_samples(converter_->swr, 0), 0) + 64;
      const size_t at = out->size();
      out->resize(at + static_cast<size_t>(most) * channels_);
      auto* dst = reinterpret_cast<uint8_t*>(out->data() + at);
      const int got = swr_convert(converter_->swr, &dst, most, nullptr, 0);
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
