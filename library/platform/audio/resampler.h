// Sample-rate conversion for sounds whose rate is not the mixer's, by
// libswresample with a band-limited filter: a Kaiser-windowed sinc (beta 9)
// of 64 taps at full band, more as the cut-off falls, cut off at 92 % of the
// lower of the two Nyquist frequencies, so downsampling removes what would
// alias and upsampling removes the images. The converter keeps its history
// between calls, so a stream converted piece by piece sounds the same as one
// converted whole, loops included.
//
// Output frame n lies at input time n * in / out: the output is aligned with
// the input (no delay), and Flush() delivers the filter's tail once the
// input has ended. The same input gives the same samples in every run.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace plat {

class Resampler {
 public:
  // channels 1 or 2; rates 1000..384000.
  Resampler(int in_rate, int out_rate, int channels);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;
  // Feeds `frames` interleaved frames and appends every output frame they
  // complete to `out` (interleaved, `channels` per frame).
  void Push(const float* in, size_t frames, std::vector<float>* out);
  // Ends the input: appends the remaining output, so that in all
  // ceil(frames_in * out / in) frames have come out since the last Reset.
  void Flush(std::vector<float>* out);
  // Forgets the history (a seek).
  void Reset();
  int channels() const { return channels_; }
  // Taps of the filter, per output frame and channel (for the benchmark).
  int taps() const { return taps_; }

 private:
  struct Converter;
  int in_rate_, out_rate_, channels_;
  int taps_ = 0;
  std::unique_ptr<Converter> converter_;  // null when the converter could not be made: silence
  int64_t pushed_ = 0;   // input frames since Reset
  int64_t emitted_ = 0;  // output frames since Reset
};

}  // namespace plat
