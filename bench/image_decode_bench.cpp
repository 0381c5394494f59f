// Decoding a 1280x720 picture: GE in every method and difference images,
// beside libpng decoding the same picture from PNG into the same pixel
// layout, all into preallocated buffers. A difference image is timed whole,
// as a sprite load decodes it: its head read and its data unpacked, its base
// (a GE file, planar as the encoder writes by default) decoded, the
// difference applied over it; PGDApply/ times the last step alone. Each
// timed loop runs on a thread of its own.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstring>
#include <vector>

#include "clean_thread.h"
#include "image/image_decode.h"
#include "image_encoder.h"

namespace {

using kivtools::Image;
using Bytes = std::vector<uint8_t>;

// Every destination holds kW * kH 32-bit words, so each decode benchmark reports 1280 * 720 * 4 =
// 3,686,400 bytes per iteration whatever its file size; throughputs compare the pixels produced,
// and file_KiB shows the input size beside them.
constexpr int kW = 1280, kH = 720;

// All inputs are built and encoded once, so the timed loops only read bytes. Each picture gets a
// PNG, the base picture gets GE files in methods 1, 2, 3 (at 24 and 32 bpp) and 0, and the PGD
// files are differences from picture to tinted or blink.
struct Fixture {
  Image picture;  // the base picture
  Image tinted;   // the same scene in another light: changes every pixel
  Image blink;    // a 320 x 300 region redrawn, as for a changed expression
  Bytes png, tintedPng, blinkPng;
  Bytes ge1, ge2, ge3_24, ge3_32, geRaw;
  Bytes pgdTint24, pgdTint32, pgdBlink32;
};

// Alpha is kept; red is scaled by 7/8, green by 3/4 and blue by 5/8 plus 20. For example,
// 0xFF808080 becomes red 112, green 96, blue 80 + 20 = 100.
Image Tint(const Image& src) {
  Image out = src;
  for (auto& p : out.pixels) {
    const uint32_t r = ((p >> 16) & 255) * 7 / 8, g = ((p >> 8) & 255) * 3 / 4, b = (p & 255) * 5 / 8 + 20;
    p = (p & 0xFF000000u) | r << 16 | g << 8 | (b > 255 ? 255 : b);
  }
  return out;
}

// The function-local static is built on the first call, which is Register during static
// initialisation, so encoding never falls inside a timed loop. Blink copies rows 200 to 499 and
// columns 640 to 959 from a tinted second test picture.
const Fixture& F() {
  static const Fixture f = [] {
    Fixture x;
    x.picture = kivtools::MakeTestPicture(kW, kH, 1);
    x.tinted = Tint(x.picture);
    x.blink = x.picture;
    const Image other = Tint(kivtools::MakeTestPicture(kW, kH, 2));
    for (int y = 200; y < 500; ++y)
      for (int i = 640; i < 960; ++i) x.blink.pixels[y * kW + i] = other.pixels[y * kW + i];
    kivtools::EncodePng(x.picture, &x.png);
    kivtools::EncodePng(x.tinted, &x.tintedPng);
    kivtools::EncodePng(x.blink, &x.blinkPng);
    // The GE files are encoded from the base picture only, with the method and bits per pixel
    // given; the other options keep their defaults.
    auto ge = [&](int method, int bpp) {
      kivtools::GeOptions o;
      o.method = method;
      o.bpp = bpp;
      return kivtools::EncodeGe(x.picture, o);
    };
    x.ge1 = ge(1, 32);
    x.ge2 = ge(2, 32);
    x.ge3_24 = ge(3, 24);
    x.ge3_32 = ge(3, 32);
    x.geRaw = ge(0, 32);
    // Each difference names "BASE.GE" as its base; Register pairs every PGD with ge1, the planar
    // GE of the same picture.
    auto pgd = [&](const Image& changed, int bpp) {
      Bytes out;
      std::string err;
      kivtools::PgdOptions o;
      o.bpp = bpp;
      o.baseName = "BASE.GE";
      kivtools::EncodePgd(x.picture, changed, o, &out, &err);
      return out;
    };
    x.pgdTint24 = pgd(x.tinted, 24);
    x.pgdTint32 = pgd(x.tinted, 32);
    x.pgdBlink32 = pgd(x.blink, 32);
    return x;
  }();
  return f;
}

// This is one scratch buffer shared by every GE decode and unpack. The benchmarks run one after
// another, and each joins its thread before returning, so the buffer is never used by two at once.
Bytes& Work() {
  static Bytes work(kKivGeWorkSize);
  return work;
}

// The destination is allocated before the loop, so only the decode is timed. A failed decode marks
// the run as errored through SkipWithError.
void GeDecode(benchmark::State& state, const Bytes& file, KivLoopVariant v) {
  std::vector<uint32_t> dest(static_cast<size_t>(kW) * kH);
  bench_thread::OnCleanThread(state, [&](benchmark::State& st) {
    for (auto _ : st) {
      if (!KivGeDecode(file, dest, kW, Work(), v)) st.SkipWithError("decode failed");
      benchmark::DoNotOptimize(dest.data());
    }
  });
  state.counters["file_KiB"] = static_cast<double>(file.size()) / 1024;
  state.SetBytesProcessed(state.iterations() * kW * kH * 4);
}

// The whole decode of a difference image: head, unpack, the base decoded
// into the pixels, the difference applied over them.
void PgdDecode(benchmark::State& state, const Bytes& file, const Bytes& base, KivLoopVariant v) {
  // The unpacked difference is written from kKivPgdWorkOffset on, and the bytes before that offset
  // are handed to KivPgdApply as a second region. The buffer is static, so it is allocated once
  // across all PGD runs.
  static Bytes load(2 * kKivPgdWorkSize + 1);
  std::vector<uint32_t> pixels(static_cast<size_t>(kW) * kH);
  bench_thread::OnCleanThread(state, [&](benchmark::State& st) {
    for (auto _ : st) {
      KivPgdHeader head;
      if (!KivPgdReadHeader(file, &head) ||
          !KivPgdUnpack(file, head, {load.data() + kKivPgdWorkOffset, kKivPgdWorkSize}) ||
          !KivGeDecode(base, pixels, kW, Work(), v) ||
          !KivPgdApply(head, {load.data() + kKivPgdWorkOffset, head.unpackedSize}, {load.data(), kKivPgdWorkOffset},
                       pixels, kW, kH, kW, v))
        st.SkipWithError("decode failed");
      benchmark::DoNotOptimize(pixels.data());
    }
  });
  // The input here is both files, because a whole decode reads the difference and its base.
  state.counters["file_KiB"] = static_cast<double>(file.size() + base.size()) / 1024;
  state.SetBytesProcessed(state.iterations() * kW * kH * 4);
}

// The difference alone, applied over a base already decoded.
void PgdApply(benchmark::State& state, const Bytes& file, KivLoopVariant v) {
  static Bytes load(2 * kKivPgdWorkSize + 1);
  // The pixels start as the decoded base and are applied over in place, so iterations after the
  // first apply the difference on pixels it has already changed; only the time is measured.
  std::vector<uint32_t> pixels = F().picture.pixels;
  bench_thread::OnCleanThread(state, [&](benchmark::State& st) {
    for (auto _ : st) {
      KivPgdHeader head;
      if (!KivPgdReadHeader(file, &head) ||
          !KivPgdUnpack(file, head, {load.data() + kKivPgdWorkOffset, kKivPgdWorkSize}) ||
          !KivPgdApply(head, {load.data() + kKivPgdWorkOffset, head.unpackedSize}, {load.data(), kKivPgdWorkOffset},
                       pixels, kW, kH, kW, v))
        st.SkipWithError("apply failed");
      benchmark::DoNotOptimize(pixels.data());
    }
  });
  state.counters["file_KiB"] = static_cast<double>(file.size()) / 1024;
  state.SetBytesProcessed(state.iterations() * kW * kH * 4);
}

// The LZ unpack alone, to see what the pixel loops add.
void GeUnpackOnly(benchmark::State& state, const Bytes& file) {
  KivGeHeader h;
  KivGeReadHeader(file, &h);
  // The packed stream begins headSize + 8 bytes into the file. The unpack writes into the first
  // unpackedSize bytes of Work, and throughput counts those unpacked bytes, not pixels.
  const std::span<const uint8_t> stream = std::span<const uint8_t>(file).subspan(h.headSize + 8);
  bench_thread::OnCleanThread(state, [&](benchmark::State& st) {
    for (auto _ : st) {
      if (!KivGeUnpack(std::span<uint8_t>(Work()).first(h.unpackedSize), stream)) st.SkipWithError("unpack failed");
      benchmark::DoNotOptimize(Work().data());
    }
  });
  state.SetBytesProcessed(state.iterations() * h.unpackedSize);
}

// libpng's simplified reader straight into B, G, R, A words.
void PngDecode(benchmark::State& state, const Bytes& file) {
  std::vector<uint32_t> dest(static_cast<size_t>(kW) * kH);
  bench_thread::OnCleanThread(state, [&](benchmark::State& st) {
    for (auto _ : st) {
      // The png_image struct must be zeroed and given its version on each read. BGRA with a stride
      // of 0 lets libpng write tightly packed rows into the same 32-bit words the GE decoder
      // fills.
      png_image img{};
      img.version = PNG_IMAGE_VERSION;
      if (!png_image_begin_read_from_memory(&img, file.data(), file.size())) st.SkipWithError("png head");
      img.format = PNG_FORMAT_BGRA;
      if (!png_image_finish_read(&img, nullptr, dest.data(), 0, nullptr)) st.SkipWithError("png data");
      benchmark::DoNotOptimize(dest.data());
    }
  });
  state.counters["file_KiB"] = static_cast<double>(file.size()) / 1024;
  state.SetBytesProcessed(state.iterations() * kW * kH * 4);
}

// GE decodes are registered for five methods in both loop variants, LZ unpacks for four, and PGD
// whole and apply-only runs in both variants. Every lambda keeps pointers into the static fixture,
// which lives until the program exits.
void Register() {
  const Fixture& f = F();
  struct Ge {
    const char* name;
    const Bytes* file;
  };
  for (Ge g : {Ge{"planar", &f.ge1}, Ge{"ycbcr", &f.ge2}, Ge{"line24", &f.ge3_24}, Ge{"line32", &f.ge3_32},
               Ge{"raw", &f.geRaw}}) {
    const Bytes* file = g.file;
    benchmark::RegisterBenchmark((std::string("GE/") + g.name + "/plain").c_str(),
                                 [file](benchmark::State& s) { GeDecode(s, *file, KivLoopVariant::kPlain); })
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark((std::string("GE/") + g.name + "/simd").c_str(),
                                 [file](benchmark::State& s) { GeDecode(s, *file, KivLoopVariant::kSimd); })
        ->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  for (Ge g : {Ge{"planar", &f.ge1}, Ge{"ycbcr", &f.ge2}, Ge{"line24", &f.ge3_24}, Ge{"line32", &f.ge3_32}}) {
    const Bytes* file = g.file;
    benchmark::RegisterBenchmark((std::string("LZ/") + g.name).c_str(),
                                 [file](benchmark::State& s) { GeUnpackOnly(s, *file); })
        ->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  benchmark::RegisterBenchmark("PNG/picture", [](benchmark::State& s) { PngDecode(s, F().png); })
      ->Unit(benchmark::kMillisecond)->UseRealTime();
  for (Ge g : {Ge{"tint24", &f.pgdTint24}, Ge{"tint32", &f.pgdTint32}, Ge{"blink32", &f.pgdBlink32}}) {
    const Bytes* file = g.file;
    const Bytes* base = &f.ge1;
    for (KivLoopVariant v : {KivLoopVariant::kPlain, KivLoopVariant::kSimd}) {
      const std::string suffix = v == KivLoopVariant::kPlain ? "/plain" : "/simd";
      benchmark::RegisterBenchmark((std::string("PGD/") + g.name + suffix).c_str(),
                                   [file, base, v](benchmark::State& s) { PgdDecode(s, *file, *base, v); })
          ->Unit(benchmark::kMillisecond)->UseRealTime();
      benchmark::RegisterBenchmark((std::string("PGDApply/") + g.name + suffix).c_str(),
                                   [file, v](benchmark::State& s) { PgdApply(s, *file, v); })
          ->Unit(benchmark::kMillisecond)->UseRealTime();
    }
  }
  benchmark::RegisterBenchmark("PNG/tinted", [](benchmark::State& s) { PngDecode(s, F().tintedPng); })
      ->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("PNG/blink", [](benchmark::State& s) { PngDecode(s, F().blinkPng); })
      ->Unit(benchmark::kMillisecond)->UseRealTime();
}

// The comma expression runs Register while this file's statics are initialised, before the
// benchmark runner starts; the stored 0 only gives the expression a place to run.
const int kRegistered = (Register(), 0);

}  // namespace
