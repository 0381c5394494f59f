// Image decoders: the LZ unpacker on hand-made token streams and on the
// packer's output in every token form, GE round trips in every method, the
// line-prediction rules, difference images, BMP/TGA, plain against vector
// loops, and a table of short and lying files that must fail cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "image/image_decode.h"
#include "image_encoder.h"
#include "platform/core/error.h"

namespace {

using kivtools::Image;
using Bytes = std::vector<uint8_t>;

// Collects the debugger output while it lives.
struct DebugCapture {
  // Every string sent to the sink is appended here in arrival order, so a test can compare the
  // whole of what one decode reported.
  std::string text;
  // The sink captures `this`, so the capture must stay at one address while it lives; the
  // destructor clears the sink before the object goes, and the captures are scoped in blocks so
  // each one sees only one decode.
  DebugCapture() {
    plat::SetDebugOutputSink([this](std::string_view s) { text.append(s); });
  }
  ~DebugCapture() { plat::SetDebugOutputSink(nullptr); }
};

// The output is filled with 0xEE first, so bytes the unpacker never writes stay visible in the
// comparison. `size` is how many bytes the stream must produce, and `ok` receives KivGeUnpack's
// result: 1 on success, 0 on failure in these tests.
Bytes Unpack(const Bytes& stream, size_t size, int* ok) {
  Bytes out(size, 0xEE);
  *ok = KivGeUnpack(out, stream);
  return out;
}

// Gives the bytes of a C string without its terminating zero, for comparing against unpacked
// output.
Bytes Str(const char* s) { return Bytes(s, s + std::strlen(s)); }

// Appends a 16-bit value low byte first. For example, 0x0128 pushes 0x28 and then 0x01, which is
// how the tests below write LZ reference words and file fields.
void Put16(Bytes& b, unsigned v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

// Alpha goes in the top byte and blue in the lowest, so Px(1, 2, 3, 4) is 0x04030201.
uint32_t Px(int b, int g, int r, int a) {
  return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 |
         static_cast<uint32_t>(b);
}

// Every pixel comes from a Mersenne twister seeded with `seed`, so one seed always gives the same
// picture. `opaque` forces alpha to 0xFF, and otherwise alpha is random too.
Image RandomImage(int w, int h, uint32_t seed, bool opaque = false) {
  std::mt19937 rng(seed);
  Image img{w, h, std::vector<uint32_t>(static_cast<size_t>(w) * h)};
  for (auto& p : img.pixels) p = rng() | (opaque ? 0xFF000000u : 0u);
  return img;
}

// ---------------------------------------------------------------- LZ

TEST(LzUnpack, EmptyLiteralUsesItsFlagBit) {
  // Tokens: literal "ab", empty literal, back reference (distance 2, 4 bytes).
  const Bytes s = {0x04, 2, 'a', 'b', 0, 0x28, 0x00};
  int ok;
  // Traced: the flag byte 0x04 is read from bit 0 up, giving literal, literal, reference. Count 2
  // copies "ab"; count 0 is the empty literal. Word 0x0028 has bit 3 set, which makes it the short
  // form: length (0x28 & 7) + 4 = 4 and distance 0x28 >> 4 = 2. That gives "ab" plus "abab".
  EXPECT_EQ(Unpack(s, 6, &ok), Str("ababab"));
  EXPECT_EQ(ok, 1);
}

TEST(LzUnpack, ShortFormDistanceOneRepeatsTheLastByte) {
  for (unsigned len = 4; len <= 11; ++len) {
    Bytes s = {0x02, 1, 'x'};
    // Distance 1, the short-form bit 8, and a three-bit length field of 0 to 7. That covers
    // lengths 4 to 11, each repeating the single 'x'.
    Put16(s, 1 << 4 | 8 | (len - 4));
    int ok;
    EXPECT_EQ(Unpack(s, 1 + len, &ok), Bytes(1 + len, 'x')) << len;
    EXPECT_EQ(ok, 1);
  }
}

TEST(LzUnpack, LongFormCopiesUnitsThenSingleBytes) {
  // "abcd", then distance 4 with L = 9: three 4-byte units and one byte.
  Bytes s = {0x02, 4, 'a', 'b', 'c', 'd'};
  // With bit 3 clear the word is the long form. Its low three bits (0 here) and the next byte (9)
  // form L = 9, and 9 + 4 = 13 bytes are copied, so the output is 4 + 13 = 17 bytes.
  Put16(s, 4 << 4 | 0);
  s.push_back(9);
  int ok;
  EXPECT_EQ(Unpack(s, 17, &ok), Str("abcdabcdabcdabcda"));
  EXPECT_EQ(ok, 1);

  // The longest form: L = 2047, 2051 bytes, from 5 back (overlapping).
  Bytes t = {0x02, 5, '1', '2', '3', '4', '5'};
  // The word's low bits 7 become the top three bits of L and the third byte 0xFF the low eight,
  // which is the largest L. The distance 5 is shorter than the length, so the copy reads bytes it
  // has just written.
  Put16(t, 5 << 4 | 7);
  t.push_back(0xFF);
  const Bytes out = Unpack(t, 5 + 2051, &ok);
  EXPECT_EQ(ok, 1);
  // Because the overlapping copy repeats the five-byte period, byte i must be '1' + i % 5 all the
  // way to the end.
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], '1' + i % 5) << i;
}

TEST(LzUnpack, NextFlagByteFollowsTheEighthToken) {
  // Eight one-byte literals, then a flag byte whose first token is a reference.
  Bytes s = {0x00};
  for (char c : std::string("ABCDEFGH")) {
    s.push_back(1);
    s.push_back(static_cast<uint8_t>(c));
  }
  s.push_back(0x01);
  // Distance 8, short form, length field 0: four bytes copied from eight back, which gives "ABCD"
  // again.
  Put16(s, 8 << 4 | 8 | 0);  // 4 bytes from 8 back
  int ok;
  EXPECT_EQ(Unpack(s, 12, &ok), Str("ABCDEFGHABCD"));
  EXPECT_EQ(ok, 1);
  // The same stream ending right after the eighth token fills 8 bytes: no
  // further flag byte is needed.
  Bytes eight(s.begin(), s.begin() + 17);
  EXPECT_EQ(Unpack(eight, 8, &ok), Str("ABCDEFGH"));
  EXPECT_EQ(ok, 1);
}

TEST(LzUnpack, TokensPassingTheSizeAreCut) {
  int ok;
  // Literal of 5 into 3 bytes.
  EXPECT_EQ(Unpack({0x00, 5, 'a', 'b', 'c', 'd', 'e'}, 3, &ok), Str("abc"));
  EXPECT_EQ(ok, 1);
  // A literal cut by the size needs only the bytes it writes.
  EXPECT_EQ(Unpack({0x00, 200, 'a', 'b'}, 2, &ok), Str("ab"));
  EXPECT_EQ(ok, 1);
  // Short reference of 11 into the last 3 bytes; long reference likewise.
  Bytes s = {0x02, 2, 'x', 'y'};
  // Distance 2 and length 7 + 4 = 11, but only three bytes remain after "xy", so the copy stops at
  // five.
  Put16(s, 2 << 4 | 8 | 7);
  EXPECT_EQ(Unpack(s, 5, &ok), Str("xyxyx"));
  EXPECT_EQ(ok, 1);
  Bytes t = {0x02, 4, 'a', 'b', 'c', 'd'};
  // Long form with distance 4: low bits 1 and third byte 0 give L = 256, a length of 260, cut to
  // the two bytes left after "abcd".
  Put16(t, 4 << 4 | 1);
  t.push_back(0);
  EXPECT_EQ(Unpack(t, 6, &ok), Str("abcdab"));
  EXPECT_EQ(ok, 1);
  // Once the size is reached nothing more is read, not even garbage.
  EXPECT_EQ(Unpack({0x00, 2, 'o', 'k', 0xFF, 0xFF}, 2, &ok), Str("ok"));
  EXPECT_EQ(ok, 1);
  // A zero size needs no flag byte at all, so an empty stream succeeds.
  EXPECT_EQ(Unpack({}, 0, &ok), Bytes{});
  EXPECT_EQ(ok, 1);
}

TEST(LzUnpack, CorruptStreamsFail) {
  struct Case {
    const char* what;
    Bytes stream;
    size_t size;
  };
  // A long-form word at distance 3 with third byte 0. The case table below expects the long form
  // to be refused when its distance is under 4, even though "abcd" is already written.
  Bytes longNear = {0x02, 4, 'a', 'b', 'c', 'd'};
  Put16(longNear, 3 << 4);  // long form from 3 back
  longNear.push_back(0);
  // 0x28 asks for distance 2 after only one byte is written; 0x08 is distance 0; 0x18 lacks its
  // second byte; 0x10 0x00 is a long form without its third byte. The last case fills 8 of 9
  // bytes, so a ninth flag byte is required.
  const Case cases[] = {
      {"no flag byte", {}, 1},
      {"literal count missing", {0x00}, 1},
      {"literal bytes missing", {0x00, 4, 'a', 'b'}, 4},
      {"reference before the start", {0x02, 1, 'a', 0x28, 0x00}, 8},
      {"distance 0", {0x02, 1, 'a', 0x08, 0x00}, 8},
      {"reference word cut", {0x02, 1, 'a', 0x18}, 8},
      {"long form third byte missing", {0x02, 1, 'a', 0x10, 0x00}, 8},
      {"long form from fewer than 4 back", longNear, 12},
      {"stream ends before the size", {0x00, 1, 'a'}, 2},
      {"ninth flag byte missing", {0x00, 1, 'a', 1, 'b', 1, 'c', 1, 'd', 1, 'e', 1, 'f', 1, 'g', 1, 'h'}, 9},
  };
  // Only the result is checked; what a failing unpack leaves in the output buffer is not.
  for (const Case& c : cases) {
    int ok;
    Unpack(c.stream, c.size, &ok);
    EXPECT_EQ(ok, 0) << c.what;
  }
}

// Counts of each token form in one stream, or summed over streams: literals with a nonzero count,
// empty literals, short references and long references.
struct Forms {
  int literal = 0, empty = 0, shortRef = 0, longRef = 0;
};

// Walks a stream the way the unpacker does, counting token forms.
Forms Scan(const Bytes& s, size_t size) {
  Forms f;
  size_t in = 0, pos = 0;
  // `bits` holds the flags still to be read, with a marker bit above them. Loading byte b sets
  // bits = b | 0x100, and after eight shifts only the marker is left (value 1), which forces the
  // next load. Starting at 1 makes the first token load the first flag byte.
  unsigned bits = 1;
  while (pos < size) {
    if (bits == 1) bits = s.at(in++) | 0x100u;
    const bool ref = bits & 1;
    bits >>= 1;
    if (!ref) {
      // A zero count is an empty literal. `in` skips the literal's bytes and `pos` advances by the
      // same count, with no cut at `size`.
      const size_t c = s.at(in++);
      (c ? f.literal : f.empty)++;
      in += c;
      pos += c;
    } else {
      // The reference word is little-endian. Only its length bits matter for counting: bit 3 means
      // the short form, length (v & 7) + 4. Otherwise the long form takes a third byte as the low
      // eight bits of an 11-bit length.
      const unsigned v = s.at(in) | s.at(in + 1) << 8;
      in += 2;
      if (v & 8) {
        f.shortRef++;
        pos += (v & 7) + 4;
      } else {
        f.longRef++;
        pos += (((v & 7) << 8) | s.at(in++)) + 4;
      }
    }
  }
  // The packer must end exactly after the token that reaches the size. `at()` also throws if a
  // stream ends mid-token, which fails the calling test.
  EXPECT_EQ(in, s.size());
  return f;
}

// Random bytes with few repeats, a long zero run, periodic data (the period 1 case is all zeros
// too, as 0 * 37 is 0), word text repeating at many distances, an empty input, a single byte and a
// short period-3 run.
std::vector<Bytes> LzSamples() {
  std::vector<Bytes> v;
  std::mt19937 rng(7);
  Bytes random(5000);
  for (auto& b : random) b = static_cast<uint8_t>(rng());
  v.push_back(random);
  v.push_back(Bytes(9000, 0));
  for (int period : {1, 2, 3, 5, 64}) {
    Bytes p(4000);
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i % period * 37);
    v.push_back(p);
  }
  // Text-like data with repeats at many distances.
  Bytes text;
  const char* words[] = {"the ", "engine ", "reads ", "pictures ", "quickly ", "and ", "safely "};
  for (int i = 0; i < 3000; ++i) {
    const char* w = words[rng() % 7];
    text.insert(text.end(), w, w + std::strlen(w));
  }
  v.push_back(text);
  v.push_back({});
  v.push_back({42});
  v.push_back(Bytes{1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3});
  return v;
}

// Each form must round trip every sample with `ok` 1. Scan then counts the token forms over all
// samples, and the switch checks that a restricted form emits only its own references and that the
// mixed and best forms emit every form they are expected to.
TEST(LzPack, EveryFormRoundTrips) {
  using kivtools::LzForm;
  const LzForm forms[] = {LzForm::kBest, LzForm::kLiteralsOnly, LzForm::kShortRefs,
                          LzForm::kLongRefs, LzForm::kEmptyLiterals, LzForm::kMixed};
  for (LzForm form : forms) {
    Forms total;
    for (const Bytes& data : LzSamples()) {
      const Bytes packed = kivtools::LzPack(data, {form});
      int ok;
      ASSERT_EQ(Unpack(packed, data.size(), &ok), data) << static_cast<int>(form);
      ASSERT_EQ(ok, 1);
      const Forms f = Scan(packed, data.size());
      total.literal += f.literal, total.empty += f.empty;
      total.shortRef += f.shortRef, total.longRef += f.longRef;
    }
    switch (form) {
      case LzForm::kLiteralsOnly:
        EXPECT_GT(total.literal, 0);
        EXPECT_EQ(total.shortRef + total.longRef + total.empty, 0);
        break;
      case LzForm::kShortRefs:
        EXPECT_GT(total.shortRef, 0);
        EXPECT_EQ(total.longRef, 0);
        break;
      case LzForm::kLongRefs:
        EXPECT_GT(total.longRef, 0);
        EXPECT_EQ(total.shortRef, 0);
        break;
      case LzForm::kEmptyLiterals:
        EXPECT_GT(total.empty, 0);
        break;
      case LzForm::kMixed:
        EXPECT_GT(total.literal, 0);
        EXPECT_GT(total.empty, 0);
        EXPECT_GT(total.shortRef, 0);
        EXPECT_GT(total.longRef, 0);
        break;
      case LzForm::kBest:
        EXPECT_GT(total.shortRef, 0);
        EXPECT_GT(total.longRef, 0);
        break;
    }
  }
}

TEST(LzPack, PacksRepetitiveData) {
  const Bytes zeros(100000, 0);
  // A short reference covers at most 11 bytes per two-byte word, which would need about 18,000
  // bytes here. Staying under 200 requires long references of up to 2051 bytes per three bytes,
  // about 49 of them.
  EXPECT_LT(kivtools::LzPack(zeros).size(), 200u);
}

// ---------------------------------------------------------------- GE

// One work area and one load buffer for the whole run, as in the engine.
Bytes& Work() {
  // Static, so one 4 MiB area serves every GE decode that gets no work size of its own. The
  // corrupt case "GE unpacked larger than the work area" claims 5 MiB, which is past this size.
  static Bytes work(4u << 20);
  return work;
}
Bytes& LoadBuffer() {
  // ApplyPgd unpacks into this buffer starting at kKivPgdWorkOffset, with kKivPgdWorkSize bytes of
  // room, and hands the bytes before that offset to KivPgdApply as a second area.
  static Bytes load(2 * kKivPgdWorkSize + 1);
  return load;
}

// Decodes into a buffer of `pitch`-wide rows (plus a margin) filled with a
// sentinel; returns the whole buffer.
std::vector<uint32_t> DecodeGe(const Bytes& file, int w, int h, int pitch, int* ok,
                               KivLoopVariant v = KivLoopVariant::kAuto) {
  // Every pixel starts as the 0xDEADBEEF sentinel, so ExpectMargin can see whether the decoder
  // wrote past a row's width into the pitch margin.
  std::vector<uint32_t> dest(static_cast<size_t>(pitch) * h, 0xDEADBEEF);
  *ok = KivGeDecode(file, dest, pitch, Work(), v);
  return dest;
}

// Takes the first w pixels of each pitch-wide row, giving a tightly packed picture to compare with
// the source.
std::vector<uint32_t> Crop(const std::vector<uint32_t>& d, int w, int h, int pitch) {
  std::vector<uint32_t> out;
  for (int y = 0; y < h; ++y) out.insert(out.end(), d.begin() + y * pitch, d.begin() + y * pitch + w);
  return out;
}

// An ASSERT here only leaves this helper, so checking stops at the first overwritten margin pixel
// while the calling test goes on.
void ExpectMargin(const std::vector<uint32_t>& d, int w, int h, int pitch) {
  for (int y = 0; y < h; ++y)
    for (int x = w; x < pitch; ++x) ASSERT_EQ(d[y * pitch + x], 0xDEADBEEFu) << x << "," << y;
}

// The sizes include single pixels, odd sizes, a single row and a single column.
const int kSizes[][2] = {{1, 1}, {2, 2}, {3, 5}, {17, 9}, {64, 48}, {33, 1}, {1, 31}};

TEST(GeDecode, LosslessMethodsRoundTrip) {
  struct M {
    int method, bpp;
  };
  // Methods 1 and 0, method 3 at both depths, and the values 7 and 0xFFFF, which are expected to
  // round trip exactly as well. Method 2 is left out: it goes through YCbCr and is tested
  // separately.
  const M methods[] = {{1, 32}, {3, 24}, {3, 32}, {0, 32}, {7, 32}, {0xFFFF, 32}};
  for (auto [w, h] : kSizes) {
    const Image img = RandomImage(w, h, static_cast<uint32_t>(w * 131 + h));
    Image smooth = kivtools::MakeTestPicture(w, h, 3);
    for (const Image* src : {&img, static_cast<const Image*>(&smooth)}) {
      for (M m : methods) {
        kivtools::GeOptions o;
        o.method = m.method;
        o.bpp = m.bpp;
        const Bytes file = kivtools::EncodeGe(*src, o);
        for (KivLoopVariant v : {KivLoopVariant::kPlain, KivLoopVariant::kSimd}) {
          int ok;
          // Three margin columns per row, so every row's end is checked against overwriting.
          const int pitch = w + 3;
          const auto d = DecodeGe(file, w, h, pitch, &ok, v);
          ASSERT_EQ(ok, 1) << m.method << " " << w << "x" << h;
          std::vector<uint32_t> expect = src->pixels;
          // Method 3 at 24 bits stores no alpha, and the decoder fills it with 0xFF.
          if (m.method == 3 && m.bpp == 24)
            for (auto& p : expect) p |= 0xFF000000u;
          ASSERT_EQ(Crop(d, w, h, pitch), expect) << m.method << "/" << m.bpp << " " << w << "x" << h;
          ExpectMargin(d, w, h, pitch);
        }
      }
    }
  }
}

TEST(GeDecode, EveryLzFormDecodes) {
  using kivtools::LzForm;
  const Image img = kivtools::MakeTestPicture(40, 30, 5);
  for (LzForm form : {LzForm::kBest, LzForm::kLiteralsOnly, LzForm::kShortRefs, LzForm::kLongRefs,
                      LzForm::kEmptyLiterals, LzForm::kMixed}) {
    for (int method : {1, 2, 3}) {
      kivtools::GeOptions o;
      o.method = method;
      o.lz.form = form;
      const Bytes file = kivtools::EncodeGe(img, o);
      int ok;
      const auto got = DecodeGe(file, 40, 30, 40, &ok);
      ASSERT_EQ(ok, 1);
      o.lz.form = LzForm::kBest;
      // The comparison is against the best form's decode rather than the source, because method 2
      // is lossy. The pack form changes only the token stream, so every decode must come out
      // equal.
      const auto ref = DecodeGe(kivtools::EncodeGe(img, o), 40, 30, 40, &ok);
      EXPECT_EQ(got, ref) << method;
    }
  }
}

// The documented colour conversion, written out once more for comparison.
std::vector<uint32_t> YccReference(const Bytes& planes, int w, int h, uint32_t fill) {
  // The planes hold q = w * h / 4 signed Cb bytes, then q signed Cr bytes, then w * h Y bytes.
  // Each 2 x 2 block shares one Cb and Cr. With integer division a 3 x 5 picture has q = 3, yet
  // only 1 * 2 chroma samples are read.
  std::vector<uint32_t> out(static_cast<size_t>(w) * h, fill);
  const size_t q = static_cast<size_t>(w) * h / 4;
  auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
  for (int by = 0; by < h / 2; ++by)
    for (int bx = 0; bx < w / 2; ++bx) {
      const int cb = static_cast<int8_t>(planes[by * (w / 2) + bx]);
      const int cr = static_cast<int8_t>(planes[q + by * (w / 2) + bx]);
      for (int k = 0; k < 4; ++k) {
        const int x = bx * 2 + (k & 1), y = by * 2 + (k >> 1);
        const int Y = planes[2 * q + y * w + x];
        // Fixed point in 128ths. For example, Y = 100 and cr = 10 give r = (12800 + 1790) >> 7 =
        // 113. Results are clamped to 0..255, and the loops over h / 2 and w / 2 leave any odd
        // last row or column at `fill`.
        const int r = clamp((Y * 128 + 179 * cr) >> 7);
        const int g = clamp((Y * 128 - 43 * cb - 89 * cr) >> 7);
        const int b = clamp((Y * 128 + 226 * cb) >> 7);
        out[y * w + x] = Px(b, g, r, 255);
      }
    }
  return out;
}

TEST(GeDecode, YCbCrFollowsTheConversionAndStaysClose) {
  for (auto [w, h] : kSizes) {
    for (int kind = 0; kind < 2; ++kind) {
      // Alpha is forced opaque because method 2 output always carries alpha 255, so the
      // comparisons stay on colour.
      Image img = kind ? kivtools::MakeTestPicture(w, h, 9) : RandomImage(w, h, 11, true);
      for (auto& p : img.pixels) p |= 0xFF000000u;
      kivtools::GeOptions o;
      o.method = 2;
      const Bytes file = kivtools::EncodeGe(img, o);
      // The reference is built from the planes the encoder writes, with the same sentinel as
      // DecodeGe and pitch w, so the two buffers must match in every pixel, untouched edges
      // included.
      const auto ref = YccReference(kivtools::GeYCbCrPlanes(img), w, h, 0xDEADBEEF);
      for (KivLoopVariant v : {KivLoopVariant::kPlain, KivLoopVariant::kSimd}) {
        int ok;
        const auto d = DecodeGe(file, w, h, w, &ok, v);
        ASSERT_EQ(ok, 1);
        // Exactly the conversion; an odd last row or column stays untouched.
        ASSERT_EQ(d, ref) << w << "x" << h;
      }
    }
  }
  // Loss: a picture whose 2 x 2 blocks are flat loses only to rounding.
  Image flat{64, 32, std::vector<uint32_t>(64 * 32)};
  // Each 2 x 2 block is a single colour, so sharing chroma loses nothing and only the conversion's
  // rounding remains, at most 3 per channel.
  std::mt19937 rng(3);
  for (int by = 0; by < 16; ++by)
    for (int bx = 0; bx < 32; ++bx) {
      const uint32_t c = rng() | 0xFF000000u;
      for (int k = 0; k < 4; ++k) flat.pixels[(by * 2 + (k >> 1)) * 64 + bx * 2 + (k & 1)] = c;
    }
  kivtools::GeOptions o;
  o.method = 2;
  int ok;
  const auto d = DecodeGe(kivtools::EncodeGe(flat, o), 64, 32, 64, &ok);
  ASSERT_EQ(ok, 1);
  // Only blue, green and red are compared (c from 0 to 2); alpha is left out.
  int worst = 0;
  for (size_t i = 0; i < d.size(); ++i)
    for (int c = 0; c < 3; ++c)
      worst = std::max(worst, std::abs(static_cast<int>((d[i] >> (8 * c)) & 255) -
                                       static_cast<int>((flat.pixels[i] >> (8 * c)) & 255)));
  EXPECT_LE(worst, 3);
  // A smooth picture stays close on average.
  const Image pic = kivtools::MakeTestPicture(128, 96, 1);
  const auto e = DecodeGe(kivtools::EncodeGe(pic, o), 128, 96, 128, &ok);
  double sum = 0;
  for (size_t i = 0; i < e.size(); ++i) {
    // Source pixels that are not fully opaque are skipped. The bound is the mean absolute error
    // per colour channel over the pixels counted.
    if ((pic.pixels[i] >> 24) != 255) continue;
    for (int c = 0; c < 3; ++c)
      sum += std::abs(static_cast<int>((e[i] >> (8 * c)) & 255) - static_cast<int>((pic.pixels[i] >> (8 * c)) & 255));
  }
  EXPECT_LT(sum / (e.size() * 3), 1.5);
}

TEST(GeDecode, HeadFieldsAndHeadSize) {
  const Image img = RandomImage(5, 4, 1);
  kivtools::GeOptions o;
  o.method = 1;
  o.x = -12;
  o.y = 34;
  o.cellWidth = 5;
  o.cellHeight = 2;
  o.headSize = 45;
  // Position, cell sizes and a head size other than the writer's own must all come back from the
  // header. 80 is the unpacked size of method 1: 5 * 4 pixels of 4 bytes.
  const Bytes file = kivtools::EncodeGe(img, o);
  KivGeHeader h;
  ASSERT_EQ(KivGeReadHeader(file, &h), 1);
  EXPECT_EQ(h.headSize, 45);
  EXPECT_EQ(h.x, -12);
  EXPECT_EQ(h.y, 34);
  EXPECT_EQ(h.width, 5);
  EXPECT_EQ(h.height, 4);
  EXPECT_EQ(h.cellWidth, 5);
  EXPECT_EQ(h.cellHeight, 2);
  EXPECT_EQ(h.method, 1);
  EXPECT_EQ(h.unpackedSize, 80u);
  int ok;
  EXPECT_EQ(DecodeGe(file, 5, 4, 5, &ok), img.pixels);
  EXPECT_EQ(ok, 1);

  // Decoding to a buffer sizes it from the header. It must hold the same pixels and be released
  // with KivPixelBufferFree.
  KivPixelBuffer* b = KivGeDecodeToBuffer(file, Work());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->width, 5);
  EXPECT_EQ(b->height, 4);
  EXPECT_EQ(b->byteSize, 80);
  EXPECT_EQ(std::vector<uint32_t>(b->pixels, b->pixels + 20), img.pixels);
  KivPixelBufferFree(b);
}

TEST(GeDecode, MethodZeroIsRawFromDataBlockPlusEight) {
  // Laid out by hand: "GE", head size 30, x and y as two 32-bit fields, width 2 at offset 12,
  // height 1 at offset 16, cell sizes, and method 0 at offset 28. That ends at byte 30, the head
  // size, and eight unused bytes follow before the pixels.
  Bytes f = {'G', 'E'};
  Put16(f, 30);
  for (int i = 0; i < 4; ++i) Put16(f, 0);  // x, y
  Put16(f, 2), Put16(f, 0), Put16(f, 1), Put16(f, 0);  // 2 x 1
  for (int i = 0; i < 4; ++i) Put16(f, 0);  // cells
  Put16(f, 0);                              // method 0
  for (int i = 0; i < 8; ++i) f.push_back(0x55);  // size words, not used
  for (uint8_t b : {1, 2, 3, 4, 5, 6, 7, 8}) f.push_back(b);
  int ok;
  const auto d = DecodeGe(f, 2, 1, 2, &ok);
  ASSERT_EQ(ok, 1);
  // The raw bytes are read little-endian, so 1, 2, 3, 4 become 0x04030201.
  EXPECT_EQ(d[0], 0x04030201u);
  EXPECT_EQ(d[1], 0x08070605u);
}

// ---------------------------------------------------------------- line prediction

TEST(LineDecode, PredictorsByHand) {
  // Two 32-bit pixels per row; row 0 left, row 1 up, row 2 average.
  Bytes d = {1, 2, 4};
  // The deltas of the three rows follow the three flag bytes. Pixel 1 of row 1 shows the wrap: 9 -
  // 0xFF is 10 modulo 256.
  const uint8_t rows[] = {
      10, 20, 30, 40, 1, 2, 3, 4,       // left: raw, then left - delta
      5, 5, 5, 5, 0xFF, 0, 0, 0,        // up: above - delta (0xFF wraps to +1)
      200, 100, 0, 0, 6, 0, 0, 0,       // average: raw, then ((up + left) >> 1) - delta
  };
  d.insert(d.end(), rows, rows + sizeof rows);
  std::vector<uint32_t> out(6);
  for (KivLoopVariant v : {KivLoopVariant::kPlain, KivLoopVariant::kSimd}) {
    // Width 2 and height 3 fill all six output pixels, and the plain and vector loops must give
    // the same values.
    ASSERT_EQ(KivPgdLineDecode32(d, 2, 3, out, v), 1);
    EXPECT_EQ(out[0], Px(10, 20, 30, 40));
    EXPECT_EQ(out[1], Px(9, 18, 27, 36));
    EXPECT_EQ(out[2], Px(5, 15, 25, 35));
    EXPECT_EQ(out[3], Px(10, 18, 27, 36));
    EXPECT_EQ(out[4], Px(200, 100, 0, 0));
    // Above (10, 18, 27, 36), left (200, 100, 0, 0): the sum is taken whole.
    EXPECT_EQ(out[5], Px((210 >> 1) - 6, 59, 13, 18));
  }
}

TEST(LineDecode, FirstRowAboveIsZero) {
  // Row 0 with the up flag: 0 - delta; with the average flag: left >> 1 - delta.
  const Bytes up = {2, 1, 2, 3, 4, 5, 6};
  std::vector<uint8_t> out(6);
  ASSERT_EQ(KivPgdLineDecode24(up, 2, 1, out), 1);
  EXPECT_EQ(out, (Bytes{0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA}));
  const Bytes avg = {4, 100, 50, 20, 10, 5, 1};
  ASSERT_EQ(KivPgdLineDecode24(avg, 2, 1, out), 1);
  EXPECT_EQ(out, (Bytes{100, 50, 20, 40, 20, 9}));
  // GE at 24 bits: alpha 0xFF throughout.
  std::vector<uint32_t> px(2);
  // The 24-bit GE decoder writes 32-bit pixels. The bytes 0xFF, 0xFE and 0xFD become blue, green
  // and red under alpha 0xFF.
  ASSERT_EQ(KivGeLineDecode24(up, 2, 1, px, 2), 1);
  EXPECT_EQ(px[0], 0xFFFDFEFFu);
}

TEST(LineDecode, EveryFlagValueRoundTrips) {
  const Image img = RandomImage(13, 7, 5);
  // Besides 1, 2 and 4, the values 0, 3, 8, 0x80 and 0xFE are forced into every row and must still
  // round trip exactly. Encoder and decoder must therefore predict the same way for them.
  for (int flag : {1, 2, 4, 0, 3, 8, 0x80, 0xFE}) {
    for (int bpp : {24, 32}) {
      kivtools::GeOptions o;
      o.method = 3;
      o.bpp = bpp;
      o.forcedFlag = flag;
      int ok;
      const auto d = DecodeGe(kivtools::EncodeGe(img, o), 13, 7, 13, &ok);
      ASSERT_EQ(ok, 1);
      for (size_t i = 0; i < d.size(); ++i)
        ASSERT_EQ(d[i], bpp == 24 ? img.pixels[i] | 0xFF000000u : img.pixels[i]) << flag;
    }
  }
}

// Random flags and deltas through both variants of every line decoder.
TEST(LineDecode, PlainAndVectorAgree) {
  std::mt19937 rng(99);
  for (int w : {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 40, 257}) {
    for (int h : {1, 2, 5}) {
      // h flag bytes, then four random delta bytes per pixel, enough for the 32-bit decoders; the
      // 24-bit ones read fewer. The flags are then set to 1, 2 or 4.
      Bytes data(static_cast<size_t>(h) + static_cast<size_t>(w) * h * 4);
      for (auto& b : data) b = static_cast<uint8_t>(rng());
      for (int y = 0; y < h; ++y) data[y] = static_cast<uint8_t>(1u << (rng() % 3));
      const int pitch = w + 2;
      // Margins of two pixels filled with 7 must come out the same in both variants too.
      std::vector<uint32_t> a(static_cast<size_t>(pitch) * h, 7), b = a;
      ASSERT_EQ(KivGeLineDecode24(data, w, h, a, pitch, KivLoopVariant::kPlain), 1);
      ASSERT_EQ(KivGeLineDecode24(data, w, h, b, pitch, KivLoopVariant::kSimd), 1);
      ASSERT_EQ(a, b) << "GE24 " << w << "x" << h;
      ASSERT_EQ(KivGeLineDecode32(data, w, h, a, pitch, KivLoopVariant::kPlain), 1);
      ASSERT_EQ(KivGeLineDecode32(data, w, h, b, pitch, KivLoopVariant::kSimd), 1);
      ASSERT_EQ(a, b) << "GE32 " << w << "x" << h;
      Bytes p(static_cast<size_t>(w) * h * 3), q = p;
      ASSERT_EQ(KivPgdLineDecode24(data, w, h, p, KivLoopVariant::kPlain), 1);
      ASSERT_EQ(KivPgdLineDecode24(data, w, h, q, KivLoopVariant::kSimd), 1);
      ASSERT_EQ(p, q) << "PGD24 " << w << "x" << h;
      std::vector<uint32_t> r(static_cast<size_t>(w) * h), s = r;
      ASSERT_EQ(KivPgdLineDecode32(data, w, h, r, KivLoopVariant::kPlain), 1);
      ASSERT_EQ(KivPgdLineDecode32(data, w, h, s, KivLoopVariant::kSimd), 1);
      ASSERT_EQ(r, s) << "PGD32 " << w << "x" << h;
    }
  }
}

TEST(YCbCr, PlainAndVectorAgree) {
  std::mt19937 rng(5);
  for (int w : {1, 2, 3, 7, 8, 9, 16, 17, 30, 64, 101}) {
    for (int h : {1, 2, 3, 6}) {
      // The same plane layout as YccReference: two chroma planes of w * h / 4 bytes and a
      // full-size Y plane.
      Bytes planes(2 * (static_cast<size_t>(w) * h / 4) + static_cast<size_t>(w) * h);
      for (auto& b : planes) b = static_cast<uint8_t>(rng());
      std::vector<uint32_t> a(static_cast<size_t>(w + 1) * h, 1), b = a;
      ASSERT_EQ(KivGeYCbCrToPixels(planes, w, h, a, w + 1, KivLoopVariant::kPlain), 1);
      ASSERT_EQ(KivGeYCbCrToPixels(planes, w, h, b, w + 1, KivLoopVariant::kSimd), 1);
      ASSERT_EQ(a, b) << w << "x" << h;
    }
  }
  // Every (Y, Cb, Cr) combination of a few extremes, both variants.
  const int vals[] = {0, 1, 127, 128, 129, 254, 255};
  Bytes planes;
  // 7 * 7 * 7 = 343 blocks of 2 x 2 pixels, one per (Y, Cb, Cr) triple, placed side by side: w =
  // 686 and h = 2. Both sizes are even, so no pixel keeps the fill 0.
  const int w = 2 * 7 * 7 * 7, h = 2;
  Bytes cb, cr, ys(static_cast<size_t>(w) * h);
  for (int a : vals)
    for (int b : vals)
      for (int c : vals) {
        cb.push_back(static_cast<uint8_t>(b));
        cr.push_back(static_cast<uint8_t>(c));
        const size_t x = (cb.size() - 1) * 2;
        // All four pixels of block n share the Y value `a` and take chroma entry n.
        ys[x] = ys[x + 1] = ys[w + x] = ys[w + x + 1] = static_cast<uint8_t>(a);
      }
  planes = cb;
  planes.insert(planes.end(), cr.begin(), cr.end());
  planes.insert(planes.end(), ys.begin(), ys.end());
  std::vector<uint32_t> p(static_cast<size_t>(w) * h), q = p;
  ASSERT_EQ(KivGeYCbCrToPixels(planes, w, h, p, w, KivLoopVariant::kPlain), 1);
  ASSERT_EQ(KivGeYCbCrToPixels(planes, w, h, q, w, KivLoopVariant::kSimd), 1);
  EXPECT_EQ(p, q);
  EXPECT_EQ(p, YccReference(planes, w, h, 0));
}

TEST(CpuFeatures, ReportsTheProcessor) {
  // Fills the atomic g_kivCpu flags, which are compared with the compiler's own CPU checks on
  // x86-64, where the automatic choice is expected to use the vector loops.
  KivDetectCpuFeatures();
#if defined(__x86_64__)
  EXPECT_EQ(g_kivCpu.mmx.load(), __builtin_cpu_supports("mmx") ? 1 : 0);
  EXPECT_EQ(g_kivCpu.sse.load(), __builtin_cpu_supports("sse") ? 1 : 0);
  EXPECT_EQ(g_kivCpu.sse2.load(), __builtin_cpu_supports("sse2") ? 1 : 0);
  EXPECT_TRUE(KivUseSimd(KivLoopVariant::kAuto));
#endif
  // The explicit variants win whatever the processor reports.
  EXPECT_FALSE(KivUseSimd(KivLoopVariant::kPlain));
  EXPECT_TRUE(KivUseSimd(KivLoopVariant::kSimd));
}

// ---------------------------------------------------------------- difference images

struct PgdResult {
  int ok = 0;
  std::vector<uint32_t> pixels;
};

// The base is taken by value, so the caller's vector is untouched. If the header or the unpack
// fails, `ok` stays 0 and the base comes back as given. The unpacked span is limited to
// head.unpackedSize.
PgdResult ApplyPgd(const Bytes& file, std::vector<uint32_t> base, int w, int h, int pitch,
                   KivLoopVariant v = KivLoopVariant::kAuto) {
  PgdResult r;
  KivPgdHeader head;
  Bytes& load = LoadBuffer();
  if (KivPgdReadHeader(file, &head) && KivPgdUnpack(file, head, {load.data() + kKivPgdWorkOffset, kKivPgdWorkSize}))
    r.ok = KivPgdApply(head, {load.data() + kKivPgdWorkOffset, head.unpackedSize}, {load.data(), kKivPgdWorkOffset},
                       base, w, h, pitch, v);
  r.pixels = std::move(base);
  return r;
}

// Spreads tightly packed rows to pitch-wide rows with a sentinel margin. Applying this to both the
// base and the expected picture means the margin must survive the apply.
std::vector<uint32_t> WithPitch(const std::vector<uint32_t>& px, int w, int h, int pitch) {
  std::vector<uint32_t> out(static_cast<size_t>(pitch) * h, 0xDEADBEEF);
  for (int y = 0; y < h; ++y) std::copy_n(px.begin() + y * w, w, out.begin() + y * pitch);
  return out;
}

TEST(Pgd, AppliesTheChangedRectangle) {
  const int w = 48, h = 36;
  // The base as the engine holds it: decoded from its GE file.
  const Image src = kivtools::MakeTestPicture(w, h, 2);
  kivtools::GeOptions go;
  go.method = 1;
  int ok;
  Image base{w, h, DecodeGe(kivtools::EncodeGe(src, go), w, h, w, &ok)};
  ASSERT_EQ(ok, 1);
  Image changed = base;
  std::mt19937 rng(4);
  // The changed rectangle runs over x 7 to 29 and y 10 to 24, which the header must report as x 7,
  // y 10, w 23, h 15. Alpha is kept.
  for (int y = 10; y < 25; ++y)
    for (int x = 7; x < 30; ++x) changed.pixels[y * w + x] = (changed.pixels[y * w + x] & 0xFF000000u) | (rng() & 0xFFFFFF);
  for (int bpp : {24, 32}) {
    for (int version : {2, 3}) {
      Image target = changed;
      // Pixel (9, 12) lies inside the rectangle, so only the 32-bit difference must carry an alpha
      // change.
      if (bpp == 32) target.pixels[12 * w + 9] ^= 0x7F000000u;  // an alpha change too
      kivtools::PgdOptions po;
      po.bpp = bpp;
      po.version = version;
      po.baseName = "BG01.GE";
      Bytes file;
      std::string err;
      ASSERT_TRUE(kivtools::EncodePgd(base, target, po, &file, &err)) << err;
      // Byte 3 of the file is the version digit after "PGD".
      EXPECT_EQ(file[3], version == 2 ? '2' : '3');
      KivPgdHeader head;
      ASSERT_EQ(KivPgdReadHeader(file, &head), 1);
      EXPECT_EQ(head.x, 7);
      EXPECT_EQ(head.y, 10);
      EXPECT_EQ(head.w, 23);
      EXPECT_EQ(head.h, 15);
      EXPECT_EQ(head.bpp, bpp);
      EXPECT_STREQ(head.baseName, "BG01.GE");
      for (KivLoopVariant v : {KivLoopVariant::kPlain, KivLoopVariant::kSimd}) {
        const int pitch = w + 5;
        const PgdResult r = ApplyPgd(file, WithPitch(base.pixels, w, h, pitch), w, h, pitch, v);
        ASSERT_EQ(r.ok, 1);
        EXPECT_EQ(r.pixels, WithPitch(target.pixels, w, h, pitch)) << bpp << " " << version;
      }
    }
  }
  // At 24 bits the base alpha stays and an alpha change cannot be written.
  Image alpha = base;
  // A changed alpha outside any colour change still has to be refused at 24 bits.
  alpha.pixels[0] ^= 0x01000000u;
  Bytes file;
  std::string err;
  kivtools::PgdOptions po;
  po.bpp = 24;
  EXPECT_FALSE(kivtools::EncodePgd(base, alpha, po, &file, &err));
}

TEST(Pgd, TwentyFourBitsKeepBaseAlpha) {
  // A hand-made 1 x 1 difference: XOR colour 0x010203, alpha untouched.
  Bytes f = {'P', 'G', 'D', '2'};
  // The fields after "PGD2" are x 1, y 0, a 1 x 1 rectangle and 24 bits. The 34-byte base name
  // follows, ending at offset 48, where the unpacked size sits (as the corrupt cases below also
  // use).
  Put16(f, 1), Put16(f, 0), Put16(f, 1), Put16(f, 1), Put16(f, 24);
  for (int i = 0; i < 34; ++i) f.push_back(i < 4 ? "BASE"[i] : 0);
  Put16(f, 4), Put16(f, 0);  // unpacked: flag + 3 bytes
  Put16(f, 0), Put16(f, 0);
  // A flag byte of 0 and a literal of four bytes. The unpacked data is line flag 1 followed by the
  // bytes 3, 2 and 1, which XOR blue, green and red of the pixel at x 1 and leave its alpha 0x40.
  for (uint8_t b : {0x00, 0x04, 0x01, 0x03, 0x02, 0x01}) f.push_back(b);  // flag byte, literal of 4
  std::vector<uint32_t> base = {0x80FFFFFFu, 0x40102030u};
  const PgdResult r = ApplyPgd(f, base, 2, 1, 2);
  ASSERT_EQ(r.ok, 1);
  EXPECT_EQ(r.pixels[0], 0x80FFFFFFu);
  EXPECT_EQ(r.pixels[1], 0x40102030u ^ 0x00010203u);
}

// ---------------------------------------------------------------- BMP / TGA

struct Decoded {
  // `w`, `h` and `pixels` are filled only when the decode succeeds.
  int ok = 0;
  int w = 0, h = 0;
  std::vector<uint32_t> pixels;
};

Decoded DecodeBmpTga(const Bytes& file) {
  Decoded d;
  KivPixelBuffer* b = KivPixelBufferCreate();
  d.ok = KivBmpTgaDecode(file, b);
  if (d.ok) {
    d.w = b->width;
    d.h = b->height;
    // Every source depth decodes to 32-bit pixels, four bytes each.
    EXPECT_EQ(b->byteSize, b->width * b->height * 4);
    d.pixels.assign(b->pixels, b->pixels + static_cast<size_t>(b->width) * b->height);
    KivPixelBufferFree(b);
  }
  return d;
}

TEST(BmpTga, BmpVariants) {
  // Widths 1, 3 and 5 give 24-bit rows that BMP pads to a multiple of four bytes: 3 pixels take 9
  // bytes padded to 12.
  for (auto [w, h] : {std::pair{1, 1}, {3, 2}, {5, 7}, {16, 4}}) {
    const Image img = RandomImage(w, h, 17);
    for (bool topDown : {false, true}) {
      for (int bpp : {24, 32}) {
        const Decoded d = DecodeBmpTga(kivtools::EncodeBmp(img, bpp, topDown));
        ASSERT_EQ(d.ok, 1);
        EXPECT_EQ(d.w, w);
        EXPECT_EQ(d.h, h);
        std::vector<uint32_t> expect = img.pixels;
        if (bpp == 24)
          for (auto& p : expect) p |= 0xFF000000u;
        EXPECT_EQ(d.pixels, expect) << bpp << (topDown ? " top-down" : " bottom-up") << " " << w << "x" << h;
      }
      // 8 bits: a colour table of the picture's colours.
      Image few = img;
      // Five colours with alpha 0x11. The 8-bit decode drops the alpha to 0xFF.
      for (size_t i = 0; i < few.pixels.size(); ++i) few.pixels[i] = 0x11000000u | (i % 5) * 0x302010u;
      const Decoded d = DecodeBmpTga(kivtools::EncodeBmp(few, 8, topDown));
      ASSERT_EQ(d.ok, 1);
      for (size_t i = 0; i < d.pixels.size(); ++i) EXPECT_EQ(d.pixels[i], few.pixels[i] | 0xFF000000u);
    }
  }
}

TEST(BmpTga, TgaVariants) {
  const Image img = RandomImage(7, 3, 23);
  for (int bpp : {8, 24, 32}) {
    for (uint8_t descriptor : {uint8_t{0}, uint8_t{0x20}, uint8_t{0x28}}) {
      // The descriptor's origin bit says which row comes first; the
      // encoder writes them in that order, so the picture reads the same.
      const Decoded d = DecodeBmpTga(kivtools::EncodeTga(img, bpp, descriptor));
      ASSERT_EQ(d.ok, 1);
      for (size_t i = 0; i < img.pixels.size(); ++i) {
        const uint32_t p = img.pixels[i];
        // The 8-bit TGA is read as grey: the low byte of the source (blue) appears in all three
        // channels.
        const uint32_t expect = bpp == 8 ? 0xFF000000u | (p & 0xFF) * 0x010101u
                                : bpp == 24 ? p | 0xFF000000u
                                            : p;
        ASSERT_EQ(d.pixels[i], expect) << bpp;
      }
    }
  }
}

TEST(BmpTga, RefusedFormatsSayWhy) {
  const Image img = RandomImage(4, 4, 1);
  Bytes bmpJpeg = kivtools::EncodeBmp(img, 24);
  // Offset 30 is the compression field of the 40-byte info header that follows BMP's 14-byte file
  // header, and offset 28 is the bits per pixel. The messages are compared word for word, so their
  // wording must stay exactly as written.
  bmpJpeg[30] = 4;  // BI_JPEG
  {
    DebugCapture cap;
    EXPECT_EQ(DecodeBmpTga(bmpJpeg).ok, 0);
    EXPECT_EQ(cap.text, "err : bmp compression 4 not supported");
  }
  Bytes bmp2 = kivtools::EncodeBmp(img, 24);
  bmp2[28] = 2;
  {
    DebugCapture cap;
    EXPECT_EQ(DecodeBmpTga(bmp2).ok, 0);
    EXPECT_EQ(cap.text, "err : load memory / bloken? (bmp 2 bits per pixel not supported)");
  }
  // Every refused depth opens with the same line.
  Bytes bmpRle24 = kivtools::EncodeBmp(img, 24);
  // RLE8 compression is only valid at 8 bits, so this 24-bit file must be refused with the same
  // opening as the unsupported depths.
  bmpRle24[30] = 1;  // BI_RLE8 at 24 bits
  Bytes tga15 = kivtools::EncodeTga(img, 24);
  // Offset 16 of a TGA header is the pixel depth, offset 1 the colour map type and offset 2 the
  // image type.
  tga15[16] = 15;
  for (const Bytes* b : {&bmpRle24, &tga15}) {
    DebugCapture cap;
    EXPECT_EQ(DecodeBmpTga(*b).ok, 0);
    // rfind with position 0 matches only at the start, so this checks the prefix alone.
    EXPECT_EQ(cap.text.rfind("err : load memory / bloken? (", 0), 0u) << cap.text;
  }
  Bytes tgaMap = kivtools::EncodeTga(img, 24);
  tgaMap[1] = 1;
  {
    DebugCapture cap;
    EXPECT_EQ(DecodeBmpTga(tgaMap).ok, 0);
    EXPECT_EQ(cap.text, "err : match / tga index color");
  }
  Bytes tga16 = kivtools::EncodeTga(img, 24);
  tga16[16] = 12;
  {
    DebugCapture cap;
    EXPECT_EQ(DecodeBmpTga(tga16).ok, 0);
    EXPECT_EQ(cap.text, "err : load memory / bloken?");
  }
  Bytes tgaHuffman = kivtools::EncodeTga(img, 24);
  tgaHuffman[2] = 32;
  {
    DebugCapture cap;
    EXPECT_EQ(DecodeBmpTga(tgaHuffman).ok, 0);
    EXPECT_EQ(cap.text, "err : tga image type 32 not supported");
  }
}

// ---------------------------------------------------------------- corrupt input

void Set32(Bytes& b, size_t at, uint32_t v) {
  // Overwrites four bytes at `at`, low byte first; Set16 does the same with two bytes.
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Set16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

int TryGe(const Bytes& f, size_t workSize = 0) {
  KivGeHeader h;
  // A header that does not read fails here, and `dest` is never made.
  if (!KivGeReadHeader(f, &h)) return 0;
  // A lying size gets a smaller destination, which must be refused too.
  std::vector<uint32_t> dest(std::min<size_t>(static_cast<size_t>(h.width) * h.height, 1u << 20));
  // The destination is capped at 1 << 20 pixels with the header's width as pitch, so a header that
  // claims more than the real pixels must be caught by the decoder itself. A nonzero `workSize`
  // swaps the shared area for one of that size.
  if (!workSize) return KivGeDecode(f, dest, h.width, Work());
  Bytes work(workSize);
  return KivGeDecode(f, dest, h.width, work);
}

// The base is all zero, w * h pixels with pitch w, so any rectangle reaching past w or h lies
// outside it.
int TryPgd(const Bytes& f, int w, int h) { return ApplyPgd(f, std::vector<uint32_t>(static_cast<size_t>(w) * h), w, h, w).ok; }

TEST(Corrupt, LyingFieldsFailCleanly) {
  const Image img = kivtools::MakeTestPicture(20, 10, 8);
  auto ge = [&](int method, int bpp = 32) {
    kivtools::GeOptions o;
    o.method = method;
    o.bpp = bpp;
    return kivtools::EncodeGe(img, o);
  };
  struct Case {
    const char* what;
    std::function<int()> run;
  };
  // Offsets 12 and 16 hold the GE width and height, and 32 the unpacked size. 0x10000 * 0x10000 is
  // 2^32, past 32 bits. The 32 MiB case gets a larger work area, so only the size limit can refuse
  // it.
  const size_t d = 32;  // the writer's head size
  // The plane cases claim 796 and 801 bytes where 20 * 10 * 4 = 800 are needed, and YCbCr needs
  // 200 + 2 * 50 = 300. The PGD cases change the last pixel, so x reaches 19 on a 19-wide base,
  // and fill the whole name field at 14 to 48.
  std::vector<Case> cases = {
      {"GE magic", [&] { Bytes f = ge(1); f[1] = 'X'; return TryGe(f); }},
      {"GE head size past the end", [&] { Bytes f = ge(1); Set16(f, 2, 0xFFFF); return TryGe(f); }},
      {"GE zero width", [&] { Bytes f = ge(1); Set32(f, 12, 0); return TryGe(f); }},
      {"GE width x height overflows", [&] { Bytes f = ge(0); Set32(f, 12, 0x10000); Set32(f, 16, 0x10000); return TryGe(f); }},
      {"GE raw pixels short", [&] { Bytes f = ge(0); Set32(f, 16, 11); return TryGe(f); }},
      {"GE unpacked larger than the work area", [&] { Bytes f = ge(1); Set32(f, d, 5u << 20); return TryGe(f); }},
      {"GE unpacked over 32 MiB", [&] { Bytes f = ge(1); Set32(f, d, (32u << 20) + 4); return TryGe(f, (32u << 20) + 8); }},
      {"GE planes smaller than the image", [&] { Bytes f = ge(1); Set32(f, d, 20 * 10 * 4 - 4); return TryGe(f); }},
      {"GE unpacked larger than the stream gives", [&] { Bytes f = ge(1); Set32(f, d, 20 * 10 * 4 + 1); return TryGe(f); }},
      {"GE YCbCr planes short", [&] { Bytes f = ge(2); Set32(f, d, 20 * 10); return TryGe(f); }},
      {"GE line block short", [&] { Bytes f = ge(3); Set32(f, d, 7); return TryGe(f); }},
      {"GE line block wider than the image",
       [&] { Bytes f = ge(3); Set32(f, 12, 19); return TryGe(f); }},
      {"GE line block taller than the image",
       [&] { Bytes f = ge(3, 24); Set32(f, 16, 9); return TryGe(f); }},
      {"PGD magic", [&] { Bytes f; std::string e; kivtools::EncodePgd(img, img, {}, &f, &e); f[3] = '4'; return TryPgd(f, 20, 10); }},
      {"PGD rectangle outside the base",
       [&] { Bytes f; std::string e; Image c = img; c.pixels.back() ^= 1; kivtools::EncodePgd(img, c, {}, &f, &e); return TryPgd(f, 19, 10); }},
      {"PGD unpacked over 16 MiB",
       [&] { Bytes f; std::string e; kivtools::EncodePgd(img, img, {}, &f, &e); Set32(f, 48, (16u << 20) + 1); return TryPgd(f, 20, 10); }},
      {"PGD unpacked short of the rectangle",
       [&] { Bytes f; std::string e; Image c = img; c.pixels[5] ^= 1; c.pixels[25] ^= 1; kivtools::EncodePgd(img, c, {}, &f, &e);
             f.resize(56); Set32(f, 48, 0); return TryPgd(f, 20, 10); }},
      {"PGD name not terminated",
       [&] { Bytes f; std::string e; kivtools::EncodePgd(img, img, {}, &f, &e); std::memset(f.data() + 14, 'A', 34); return TryPgd(f, 20, 10); }},
      {"BMP data offset past the end", [&] { Bytes f = kivtools::EncodeBmp(img, 24); Set32(f, 10, 0xFFFFFFF0u); return DecodeBmpTga(f).ok; }},
      {"BMP height larger than the data", [&] { Bytes f = kivtools::EncodeBmp(img, 24); Set32(f, 22, 11); return DecodeBmpTga(f).ok; }},
      {"BMP width x height overflows",
       [&] { Bytes f = kivtools::EncodeBmp(img, 32); Set32(f, 18, 0x7FFFFFFF); Set32(f, 22, 0x7FFFFFFF); return DecodeBmpTga(f).ok; }},
      {"BMP most negative height", [&] { Bytes f = kivtools::EncodeBmp(img, 32); Set32(f, 22, 0x80000000u); return DecodeBmpTga(f).ok; }},
      {"BMP zero width", [&] { Bytes f = kivtools::EncodeBmp(img, 24); Set32(f, 18, 0); return DecodeBmpTga(f).ok; }},
      {"BMP colour index past the file",
       [&] { Image one{1, 1, {0xFF123456u}}; Bytes f = kivtools::EncodeBmp(one, 8); f[54 + 4] = 200; return DecodeBmpTga(f).ok; }},
      {"BMP head cut", [&] { Bytes f = kivtools::EncodeBmp(img, 24); f.resize(40); return DecodeBmpTga(f).ok; }},
      {"TGA larger than the data", [&] { Bytes f = kivtools::EncodeTga(img, 32); Set16(f, 12, 0xFFFF); return DecodeBmpTga(f).ok; }},
      {"TGA head cut", [&] { Bytes f = kivtools::EncodeTga(img, 32); f.resize(17); return DecodeBmpTga(f).ok; }},
      {"empty file as TGA", [&] { return DecodeBmpTga({}).ok; }},
  };
  // Each case must both fail and report something through the debug sink.
  for (const Case& c : cases) {
    DebugCapture cap;
    EXPECT_EQ(c.run(), 0) << c.what;
    EXPECT_FALSE(cap.text.empty()) << c.what << ": no reason given";
  }
}

TEST(Corrupt, TruncatedFilesFail) {
  const Image img = kivtools::MakeTestPicture(16, 12, 6);
  std::vector<Bytes> ges;
  for (int method : {0, 1, 2, 3}) {
    for (int bpp : {24, 32}) {
      kivtools::GeOptions o;
      o.method = method;
      o.bpp = bpp;
      // The 24-bit files use the mixed LZ form and the 32-bit files the best form, so cuts fall
      // inside every token kind.
      o.lz.form = bpp == 24 ? kivtools::LzForm::kMixed : kivtools::LzForm::kBest;
      ges.push_back(kivtools::EncodeGe(img, o));
    }
  }
  for (const Bytes& f : ges) {
    ASSERT_EQ(TryGe(f), 1);
    // Every prefix shorter than the whole file, the empty one included, must fail, so each field
    // and token must be checked before it is read.
    for (size_t n = 0; n < f.size(); ++n) ASSERT_EQ(TryGe(Bytes(f.begin(), f.begin() + n)), 0) << n;
  }
  Image changed = img;
  for (int i = 20; i < 60; ++i) changed.pixels[i] ^= 0x00FF00FFu;
  for (int bpp : {24, 32}) {
    kivtools::PgdOptions o;
    o.bpp = bpp;
    Bytes f;
    std::string err;
    ASSERT_TRUE(kivtools::EncodePgd(img, changed, o, &f, &err));
    ASSERT_EQ(TryPgd(f, 16, 12), 1);
    for (size_t n = 0; n < f.size(); ++n) ASSERT_EQ(TryPgd(Bytes(f.begin(), f.begin() + n), 16, 12), 0) << n;
  }
  for (const Bytes& f : {kivtools::EncodeBmp(img, 24), kivtools::EncodeBmp(img, 32, true), kivtools::EncodeTga(img, 24),
                         kivtools::EncodeTga(img, 8)}) {
    ASSERT_EQ(DecodeBmpTga(f).ok, 1);
    for (size_t n = 0; n < f.size(); ++n) ASSERT_EQ(DecodeBmpTga(Bytes(f.begin(), f.begin() + n)).ok, 0) << n;
  }
}

// Flipped bytes anywhere: any result is fine as long as nothing is touched
// outside the buffers (the sanitizer build checks that).
TEST(Corrupt, FlippedBytesNeverEscapeTheBuffers) {
  const Image img = kivtools::MakeTestPicture(24, 16, 12);
  std::vector<Bytes> files;
  for (int method : {1, 2, 3}) {
    kivtools::GeOptions o;
    o.method = method;
    files.push_back(kivtools::EncodeGe(img, o));
  }
  Image changed = img;
  for (int i = 0; i < 100; ++i) changed.pixels[i * 3] ^= 0x01020304u;
  Bytes pgd;
  std::string err;
  ASSERT_TRUE(kivtools::EncodePgd(img, changed, {}, &pgd, &err));
  std::mt19937 rng(1234);
  for (int round = 0; round < 300; ++round) {
    for (const Bytes& base : files) {
      Bytes f = base;
      // XOR with 1 to 255 always changes the byte. Three such changes per file per round, over 300
      // rounds, and results are ignored.
      for (int k = 0; k < 3; ++k) f[rng() % f.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
      TryGe(f);
    }
    Bytes f = pgd;
    for (int k = 0; k < 3; ++k) f[rng() % f.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    TryPgd(f, 24, 16);
    Bytes b = kivtools::EncodeBmp(img, round % 2 ? 24 : 32, round % 3 == 0);
    // Only the first 54 bytes, the BMP file and info headers, are changed.
    b[rng() % 54] ^= static_cast<uint8_t>(1 + rng() % 255);
    DecodeBmpTga(b);
  }
}

// ---------------------------------------------------------------- the tool

#ifdef GE_ENCODE_PATH
TEST(GeEncodeTool, WritesFilesTheDecodersRead) {
  char dirTemplate[] = "/tmp/ge_encode_XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::string dir = dirTemplate;
  const Image a = kivtools::MakeTestPicture(40, 30, 4);
  Image b = a;
  for (int y = 5; y < 9; ++y)
    for (int x = 10; x < 20; ++x) b.pixels[y * 40 + x] ^= 0x00112233u;
  std::string err;
  ASSERT_TRUE(kivtools::WritePngFile(dir + "/a.png", a, &err)) << err;
  ASSERT_TRUE(kivtools::WritePngFile(dir + "/b.png", b, &err)) << err;
  // The tool's errors are discarded; only its exit status is checked, 0 for success.
  auto run = [&](const std::string& args) {
    return std::system((std::string(GE_ENCODE_PATH) + " " + args + " 2>/dev/null").c_str());
  };
  auto read = [&](const char* name) {
    Bytes f;
    EXPECT_TRUE(kivtools::ReadFileBytes(dir + "/" + name, &f)) << name;
    return f;
  };
  // --pos gives x 3 and y -4, which the header must report, and --lz mixed must still decode to
  // the source.
  ASSERT_EQ(run("ge --method 3 --lz mixed --pos 3 -4 " + dir + "/a.png " + dir + "/a.ge"), 0);
  const Bytes ge = read("a.ge");
  KivGeHeader h;
  ASSERT_EQ(KivGeReadHeader(ge, &h), 1);
  EXPECT_EQ(h.method, 3);
  EXPECT_EQ(h.x, 3);
  EXPECT_EQ(h.y, -4);
  int ok;
  EXPECT_EQ(DecodeGe(ge, 40, 30, 40, &ok), a.pixels);
  ASSERT_EQ(run("pgd --bpp 32 --name A.GE " + dir + "/a.png " + dir + "/b.png " + dir + "/b.pgd"), 0);
  const PgdResult r = ApplyPgd(read("b.pgd"), a.pixels, 40, 30, 40);
  EXPECT_EQ(r.ok, 1);
  EXPECT_EQ(r.pixels, b.pixels);
  ASSERT_EQ(run("bmp --bpp 32 --top-down " + dir + "/a.png " + dir + "/a.bmp"), 0);
  EXPECT_EQ(DecodeBmpTga(read("a.bmp")).pixels, a.pixels);
  // Method 9 must be refused, and so must a difference without --name for its base.
  EXPECT_NE(run("ge --method 9 " + dir + "/a.png " + dir + "/x.ge"), 0);
  EXPECT_NE(run("pgd " + dir + "/a.png " + dir + "/b.png " + dir + "/x.pgd"), 0);  // no base name
  std::system(("rm -rf " + dir).c_str());
}
#endif

}  // namespace
