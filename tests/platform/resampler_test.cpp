// The sample-rate converter every sound not at 44,100 Hz goes through: a
// stream converted in pieces gives the samples of one converted whole, the
// same in every run; the output is aligned with the input and as long as it
// accounts for; a tone comes through clean, and what lies above the lower
// Nyquist frequency (an alias going down, an image going up) does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "platform/audio/resampler.h"

namespace {

constexpr int kOut = 44100;
const int kRates[] = {48000, 22050, 32000, 96000, 11025, 8000, 44100 * 2};

std::vector<float> Tone(int rate, int channels, double hz, double seconds, double amplitude = 0.5) {
  const size_t frames = static_cast<size_t>(rate * seconds);
  std::vector<float> v(frames * channels);
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      v[i * channels + c] = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * i / rate + c));
  return v;
}

std::vector<float> Convert(int rate, int channels, const std::vector<float>& in, std::mt19937* pieces = nullptr) {
  plat::Resampler r(rate, kOut, channels);
  std::vector<float> out;
  const size_t frames = in.size() / channels;
  for (size_t at = 0; at < frames;) {
    const size_t n = pieces ? std::min<size_t>(1 + (*pieces)() % 5000, frames - at) : frames - at;
    r.Push(in.data() + at * channels, n, &out);
    at += n;
  }
  r.Flush(&out);
  return out;
}

// The tone's share of a mono signal over its middle half against the rest
// (the tone fitted by least squares), in dB.
double Snr(const std::vector<float>& y, double hz) {
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
  const size_t a = y.size() / 4, b = 3 * y.size() / 4;
  for (size_t i = a; i < b; ++i) {
    const double t = 2 * M_PI * hz * static_cast<double>(i) / kOut, s = std::sin(t), c = std::cos(t);
    ss += s * s, cc += c * c, sc += s * c, ys += y[i] * s, yc += y[i] * c;
  }
  const double det = ss * cc - sc * sc, A = (ys * cc - yc * sc) / det, B = (yc * ss - ys * sc) / det;
  double sig = 0, err = 0;
  for (size_t i = a; i < b; ++i) {
    const double t = 2 * M_PI * hz * static_cast<double>(i) / kOut, m = A * std::sin(t) + B * std::cos(t);
    sig += m * m, err += (y[i] - m) * (y[i] - m);
  }
  return 10 * std::log10(sig / std::max(err, 1e-30));
}

TEST(Resampler, PiecesGiveTheWholesSamplesAsLongAsTheInputAccountsFor) {
  std::mt19937 rng(5);
  for (int rate : kRates)
    for (int channels : {1, 2}) {
      SCOPED_TRACE(::testing::Message() << rate << " Hz, " << channels << " channels");
      std::vector<float> in = Tone(rate, channels, 440, 1.3);
      const std::vector<float> more = Tone(rate, channels, 3100, 1.3, 0.2);
      for (size_t i = 0; i < in.size(); ++i) in[i] += more[i];
      const std::vector<float> whole = Convert(rate, channels, in);
      const size_t frames = in.size() / channels;
      EXPECT_EQ(whole.size() / channels, (frames * kOut + rate - 1) / rate);
      EXPECT_TRUE(Convert(rate, channels, in, &rng) == whole) << "in pieces";
      EXPECT_TRUE(Convert(rate, channels, in) == whole) << "a second run";
    }
}

TEST(Resampler, AnImpulseComesOutAtItsTimeAndResetForgetsWhatCameBefore) {
  for (int rate : kRates) {
    SCOPED_TRACE(::testing::Message() << rate << " Hz");
    std::vector<float> impulse(static_cast<size_t>(rate), 0.0f);
    const size_t k = static_cast<size_t>(rate) / 3;
    impulse[k] = 1.0f;
    const std::vector<float> out = Convert(rate, 1, impulse);
    const size_t peak = static_cast<size_t>(
        std::max_element(out.begin(), out.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); }) -
        out.begin());
    const double at = static_cast<double>(k) * kOut / rate;
    EXPECT_LE(std::fabs(static_cast<double>(peak) - at), 1.0) << "peak at " << peak << ", input time " << at;
    // After a reset the converter gives what a new one gives.
    plat::Resampler r(rate, kOut, 1);
    std::vector<float> first, again;
    const std::vector<float> noise = Tone(rate, 1, 7000, 0.2);
    r.Push(noise.data(), noise.size(), &first);
    r.Flush(&first);
    r.Reset();
    r.Push(impulse.data(), impulse.size(), &again);
    r.Flush(&again);
    EXPECT_TRUE(again == out);
  }
}

TEST(Resampler, ATonePassesCleanAndWhatLiesAboveTheLowerNyquistIsRemoved) {
  for (int rate : kRates) {
    SCOPED_TRACE(::testing::Message() << rate << " Hz");
    const double nyquist = std::min(rate, kOut) / 2.0;
    // In the pass band: far below the 16-bit floor of about 98 dB.
    EXPECT_GT(Snr(Convert(rate, 1, Tone(rate, 1, std::min(1000.0, nyquist / 3), 2.0)), std::min(1000.0, nyquist / 3)),
              100.0);
    // Near the band's edge the images going up are still removed.
    const double edge = 0.85 * nyquist;
    EXPECT_GT(Snr(Convert(rate, 1, Tone(rate, 1, edge, 2.0)), edge), 80.0);
    // Going down, a tone the output cannot hold is removed, not folded back.
    if (rate > kOut) {
      const std::vector<float> out = Convert(rate, 1, Tone(rate, 1, 0.97 * rate / 2, 2.0));
      double sum = 0;
      for (size_t i = out.size() / 4; i < 3 * out.size() / 4; ++i) sum += static_cast<double>(out[i]) * out[i];
      const double rmsDb = 10 * std::log10(sum / (out.size() / 2) + 1e-30);
      EXPECT_LT(rmsDb, 20 * std::log10(0.5 / std::sqrt(2.0)) - 80.0);
    }
  }
}

}  // namespace
