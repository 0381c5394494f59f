// Clicks in rendered sound: a sound that starts or ends on a step shows as a
// large second difference (x[i+1] - 2 x[i] + x[i-1]) where the sound itself
// bends gently. The mixer moves a buffer's heard volume by at most 1/256 of
// full scale a frame, so a stop, a mute or a jump through that ramp adds at
// most two such steps (one leaving the old slope, one joining the new) to
// what the sound's own shape gives: kRampStep.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace kivtest {

constexpr int kRampStep = 2 * 32768 / 256;

// The largest |second difference| of either channel of interleaved stereo
// S16 over frames [from, to).
inline int MaxSecondDifference(const std::vector<int16_t>& s, size_t from, size_t to) {
  const size_t frames = s.size() / 2;
  to = std::min(to, frames > 0 ? frames - 1 : 0);
  from = std::max<size_t>(from, 1);
  int worst = 0;
  for (size_t i = from; i < to; ++i)
    for (size_t c = 0; c < 2; ++c) {
      const int d = s[2 * (i + 1) + c] - 2 * s[2 * i + c] + s[2 * (i - 1) + c];
      worst = std::max(worst, std::abs(d));
    }
  return worst;
}

// The largest |sample| of either channel over frames [from, to).
inline int PeakOf(const std::vector<int16_t>& s, size_t from, size_t to = SIZE_MAX) {
  int peak = 0;
  for (size_t i = 2 * from; i < std::min(2 * to, s.size()); ++i) peak = std::max(peak, std::abs(int{s[i]}));
  return peak;
}

// The samples of a 16-bit stereo WAV file as the headless device writes it
// (a 44-byte header), or nothing.
inline std::vector<int16_t> WavSamples(const std::string& bytes) {
  std::vector<int16_t> s;
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0) return s;
  s.resize((bytes.size() - 44) / 2);
  std::memcpy(s.data(), bytes.data() + 44, s.size() * 2);
  return s;
}

}  // namespace kivtest
