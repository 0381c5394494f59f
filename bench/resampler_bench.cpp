// The cost of converting one second of music to the mixer's 44,100 Hz, in
// the 4096-frame slices the stream fill reads: the platform's resampler
// (the path every non-44.1 kHz stream and effect takes) beside
// libswresample driven directly, once with the same filter (as many taps,
// the same cut-off and window) and once with its own defaults.
//
// Each also reports the quality it converts at: snr_db, the signal-to-noise
// ratio of a 1 kHz tone after conversion (the tone fitted by least squares
// over the middle of two seconds, everything else counted as noise), and
// snr_edge_db, the same for a tone at 85 % of the lower Nyquist frequency,
// near the filter's edge. Each timed loop runs on a thread of its own.
//
// BM_Ours beside BM_SwrDefault is the trade a user of the library sees
// (speed against quality at the edge); beside BM_SwrSameFilter it is about
// 1.00x by construction, as the platform drives the same library.
//
//   build/bench/resampler_bench
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "clean_thread.h"
#include "platform/audio/resampler.h"

namespace {

constexpr int kSlice = 4096, kOut = 44100;

std::vector<float> Music(int rate, int channels, int seconds = 1) {
  std::vector<float> s(static_cast<size_t>(rate) * channels * seconds);
  for (int i = 0; i < rate * seconds; ++i)
    for (int c = 0; c < channels; ++c)
      s[static_cast<size_t>(i) * channels + c] =
          static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * i / rate) + 0.2 * std::sin(2 * M_PI * 3100 * i / rate + c));
  return s;
}

// A converter: feeds interleaved frames, appends what comes out.
using Convert = std::function<void(const float* in, size_t frames, std::vector<float>* out)>;

// A maker of converters for a number of channels.
using Maker = std::function<Convert(int channels)>;

// Signal-to-noise ratio of a tone of f Hz through a converter, mono.
double ToneSnr(const Maker& make, int rate, double f) {
  std::vector<float> in(static_cast<size_t>(rate) * 2);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * f * i / rate));
  Convert convert = make(1);
  std::vector<float> y;
  for (size_t at = 0; at < in.size(); at += kSlice) convert(in.data() + at, std::min<size_t>(kSlice, in.size() - at), &y);
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
  const size_t a = y.size() / 4, b = 3 * y.size() / 4;
  for (size_t i = a; i < b; ++i) {
    const double t = 2 * M_PI * f * static_cast<double>(i) / kOut, s = std::sin(t), c = std::cos(t);
    ss += s * s, cc += c * c, sc += s * c, ys += y[i] * s, yc += y[i] * c;
  }
  const double det = ss * cc - sc * sc, A = (ys * cc - yc * sc) / det, B = (yc * ss - ys * sc) / det;
  double sig = 0, err = 0;
  for (size_t i = a; i < b; ++i) {
    const double t = 2 * M_PI * f * static_cast<double>(i) / kOut, m = A * std::sin(t) + B * std::cos(t);
    sig += m * m, err += (y[i] - m) * (y[i] - m);
  }
  return 10 * std::log10(sig / std::max(err, 1e-30));
}

// libswresample on float samples; sameFilter: the platform resampler's
// filter (64 taps at the lower Nyquist frequency's full band, Kaiser beta 9,
// cut-off at 92 % of it), else its defaults.
SwrContext* MakeSwr(int rate, int channels, bool sameFilter) {
  AVChannelLayout layout;
  av_channel_layout_default(&layout, channels);
  SwrContext* swr = nullptr;
  swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_FLT, kOut, &layout, AV_SAMPLE_FMT_FLT, rate, 0, nullptr);
  if (swr && sameFilter) {
    av_opt_set_int(swr, "filter_size", 64, 0);
    av_opt_set_double(swr, "cutoff", 0.92 * std::min(1.0, static_cast<double>(rate) / kOut), 0);
    av_opt_set_double(swr, "kaiser_beta", 9, 0);
  }
  if (swr && swr_init(swr) < 0) swr_free(&swr);
  return swr;
}

Maker Ours(int rate) {
  return [=](int channels) {
    auto r = std::make_shared<plat::Resampler>(rate, kOut, channels);
    return Convert([r](const float* in, size_t frames, std::vector<float>* out) { r->Push(in, frames, out); });
  };
}

Maker Swr(int rate, bool sameFilter) {
  return [=](int channels) {
    std::shared_ptr<SwrContext> swr(MakeSwr(rate, channels, sameFilter), [](SwrContext* s) { swr_free(&s); });
    return Convert([swr, channels](const float* in, size_t frames, std::vector<float>* out) {
      if (!swr) return;
      const int most = swr_get_out_samples(swr.get(), static_cast<int>(frames));
      const size_t at = out->size();
      out->resize(at + static_cast<size_t>(std::max(most, 0)) * channels);
      const auto* src = reinterpret_cast<const uint8_t*>(in);
      auto* dst = reinterpret_cast<uint8_t*>(out->data() + at);
      const int n = swr_convert(swr.get(), &dst, most, &src, static_cast<int>(frames));
      out->resize(at + static_cast<size_t>(std::max(n, 0)) * channels);
    });
  };
}

void Run(benchmark::State& state, const Maker& make) {
  const int rate = static_cast<int>(state.range(0)), channels = static_cast<int>(state.range(1));
  const std::vector<float> in = Music(rate, channels);
  Convert convert = make(channels);
  std::vector<float> out;
  out.reserve(static_cast<size_t>(kOut + 8192) * channels);
  bench_thread::OnCleanThread(state, [&](benchmark::State& st) {
    for (auto _ : st) {
      out.clear();
      for (int at = 0; at < rate; at += kSlice)
        convert(in.data() + static_cast<size_t>(at) * channels, static_cast<size_t>(std::min(kSlice, rate - at)), &out);
      benchmark::DoNotOptimize(out.data());
    }
  });
  state.counters["snr_db"] = ToneSnr(make, rate, 1000);
  state.counters["snr_edge_db"] = ToneSnr(make, rate, 0.85 * std::min(rate, kOut) / 2);
  state.SetLabel("one second of music per iteration");
}

void BM_Ours(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0)), channels = static_cast<int>(state.range(1));
  Run(state, Ours(rate));
  state.counters["taps"] = plat::Resampler(rate, kOut, channels).taps();
}

void BM_SwrSameFilter(benchmark::State& state) {
  Run(state, Swr(static_cast<int>(state.range(0)), true));
}

void BM_SwrDefault(benchmark::State& state) {
  Run(state, Swr(static_cast<int>(state.range(0)), false));
}

}  // namespace

// {input rate, channels}: the common music rates.
BENCHMARK(BM_Ours)->Args({48000, 2})->Args({22050, 2})->Args({32000, 1})->Args({96000, 2})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SwrSameFilter)->Args({48000, 2})->Args({22050, 2})->Args({32000, 1})->Args({96000, 2})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SwrDefault)->Args({48000, 2})->Args({22050, 2})->Args({32000, 1})->Args({96000, 2})->Unit(benchmark::kMicrosecond)->UseRealTime();
