// The FFmpeg part of the platform layer (libkivplatform_ffmpeg.so, see
// core/platform_part.h): the movie decoder, the frame scaler and the
// sample-rate converter, the only users of FFmpeg's libraries.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/video/movie.h"

namespace plat {

struct FfmpegPart {
  // OpenFfmpegMovie (movie.h).
  std::unique_ptr<MovieDecoder> (*open_movie)(std::unique_ptr<MovieSource> source, MovieAudioSink sink, void* user,
                                              std::string* error);
  // Scales src_w x src_h 32-bit pixels (B G R A) to w x h, bilinear, into
  // dst (pitch in 32-bit words). *scaler keeps the scaler and its buffer
  // between calls: null at first, ended by free_scaler.
  bool (*scale)(void** scaler, const uint32_t* src, int src_w, int src_h, uint32_t* dst, int w, int h,
                int pitch_words);
  void (*free_scaler)(void* scaler);
  // A sample-rate converter of interleaved float frames (resampler.h):
  // Kaiser-windowed sinc of filter_size taps, the cut-off as a fraction of
  // the output's Nyquist frequency, exact rational rates. Null on failure.
  void* (*new_converter)(int in_rate, int out_rate, int channels, int filter_size, double cutoff, double beta);
  // Forgets the history; false when the converter cannot be made again.
  bool (*restart_converter)(void* converter);
  // The most frames `frames` more input frames (0: the drained tail) can give.
  int (*converter_room)(void* converter, int frames);
  // Converts `frames` input frames (null in: drains the tail) into at most
  // `most` output frames; the frames given, negative on error.
  int (*convert)(void* converter, float* out, int most, const float* in, int frames);
  void (*free_converter)(void* converter);
};

// Loaded on the first call; null (with the reason in *why) when the part
// cannot be loaded.
const FfmpegPart* LoadFfmpegPart(std::string* why = nullptr);
// Starts loading the part on a thread of its own (once per process), so the
// first movie or sound of another rate does not wait for its hundred-odd
// libraries on the thread that plays it; that thread waits only for what is
// left of the load. Joined at exit.
void LoadFfmpegPartAhead();

}  // namespace plat
