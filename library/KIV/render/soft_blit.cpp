// The software renderer's drawing: the four blitters, the plain and the
// rotate-and-scale blit paths, the sprite draw with its Fx path, and the
// cross-fade combine of two surfaces.
//
// Blitters, per target pixel d, source pixel p, colour K (integer
// arithmetic, divisions truncate):
//   0 copy:     d := p
//   1 blend:    where pA > 0: o = (W(pA) * W(KA)) >> 8;
//               d_c := (((p_c * W(K_c)) >> 8) * o + d_c * (256 - o)) >> 8; d_A := 0xFF
//               with W(v) = v + (v >> 7), which takes 255 to 256: an opaque
//               pixel under an opaque white colour gives the source exactly
//               (taken as 255 the full weight would let 1/256 of the target
//               through and darken the source by a level)
//   2 add:      where pA > 0: d_c := min(255, d_c + p_c * pA / 256 * KA / 256)
//   3 multiply: where pA > 0: d_c := ((p_c * pA / 256 * KA) >> 8) * d_c / 256
// Modes 2 and 3 keep the target's alpha and use only KA of the colour.
// Each has a plain loop and a vector variant (SSE2, or AVX2 where the
// processor has it) with the same results.
#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KIV_X86 1
#endif

#include "render/soft_screen.h"

// ---------------------------------------------------------------- helpers

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) static void FillAvx2(uint32_t* px, size_t count, uint32_t value) {
  const __m256i v = _mm256_set1_epi32(static_cast<int>(value));
  size_t i = 0;
  for (; i + 8 <= count; i += 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(px + i), v);
  for (; i < count; ++i) px[i] = value;
}
#endif

void KivSoftFill(uint32_t* px, size_t count, uint32_t value) {
#if defined(__x86_64__) || defined(__i386__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return FillAvx2(px, count, value);
#endif
  for (size_t i = 0; i < count; ++i) px[i] = value;
}

namespace {

// Row blitters read the target's row from in and write it to out: the same
// row, or (for a row not yet cleared this frame) the clear colour's row.

// ---------------------------------------------------------------- plain rows
// The bodies are inlined wherever they run: as the plain blitters, and as
// the last pixels of a vector row inside the vector function itself (an AVX
// function that jumped to other code would leave the upper halves of the
// vector registers in use, and every SSE instruction after it on the thread
// would pay for that).

#define KIV_ROW_INLINE inline __attribute__((always_inline))

void CopyRow(const uint32_t* s, const uint32_t*, uint32_t* d, int w, uint32_t) {
  std::memcpy(d, s, static_cast<size_t>(w) * 4);
}

// A byte as a weight out of 256 (255 is the whole).
KIV_ROW_INLINE uint32_t Weight(uint32_t v) { return v + (v >> 7); }

KIV_ROW_INLINE void BlendPixels(const uint32_t* s, const uint32_t* in, uint32_t* d, int w, uint32_t k) {
  const uint32_t kb = Weight(k & 0xFF), kg = Weight((k >> 8) & 0xFF), kr = Weight((k >> 16) & 0xFF),
                 ka = Weight(k >> 24);
  for (int x = 0; x < w; ++x) {
    const uint32_t p = s[x], q = in[x];
    const uint32_t pa = p >> 24;
    if (pa == 0) {
      d[x] = q;
      continue;
    }
    const uint32_t o = (Weight(pa) * ka) >> 8, inv = 256 - o;
    const uint32_t b = ((((p & 0xFF) * kb) >> 8) * o + (q & 0xFF) * inv) >> 8;
    const uint32_t g = (((((p >> 8) & 0xFF) * kg) >> 8) * o + ((q >> 8) & 0xFF) * inv) >> 8;
    const uint32_t r = (((((p >> 16) & 0xFF) * kr) >> 8) * o + ((q >> 16) & 0xFF) * inv) >> 8;
    d[x] = 0xFF000000u | r << 16 | g << 8 | b;
  }
}

KIV_ROW_INLINE void AddPixels(const uint32_t* s, const uint32_t* in, uint32_t* d, int w, uint32_t k) {
  const uint32_t ka = k >> 24;
  for (int x = 0; x < w; ++x) {
    const uint32_t p = s[x], q = in[x];
    const uint32_t pa = p >> 24;
    if (pa == 0) {
      d[x] = q;
      continue;
    }
    uint32_t out = q & 0xFF000000u;
    for (int c = 0; c < 24; c += 8) {
      const uint32_t v = std::min<uint32_t>(255, ((q >> c) & 0xFF) + ((p >> c) & 0xFF) * pa / 256 * ka / 256);
      out |= v << c;
    }
    d[x] = out;
  }
}

KIV_ROW_INLINE void MultiplyPixels(const uint32_t* s, const uint32_t* in, uint32_t* d, int w, uint32_t k) {
  const uint32_t ka = k >> 24;
  for (int x = 0; x < w; ++x) {
    const uint32_t p = s[x], q = in[x];
    const uint32_t pa = p >> 24;
    if (pa == 0) {
      d[x] = q;
      continue;
    }
    uint32_t out = q & 0xFF000000u;
    for (int c = 0; c < 24; c += 8) {
      const uint32_t t = (((p >> c) & 0xFF) * pa / 256 * ka) >> 8;
      out |= (t * ((q >> c) & 0xFF) / 256) << c;
    }
    d[x] = out;
  }
}

void BlendRowPlain(const uint32_t* s, const uint32_t* in, uint32_t* d, int w, uint32_t k) {
  BlendPixels(s, in, d, w, k);
}
void AddRowPlain(const uint32_t* s, const uint32_t* in, uint32_t* d, int w, uint32_t k) { AddPixels(s, in, d, w, k); }
void MultiplyRowPlain(const uint32_t* s, const uint32_t* in, uint32_t* d, int w, uint32_t k) {
  MultiplyPixels(s, in, d, w, k);
}

#if KIV_X86
// ---------------------------------------------------------------- vector rows
// Channels are worked on in 16-bit lanes, red with blue and alpha with
// green (masks 0x00FF00FF), so no widening is needed. The blend is formed
// as d + ((c - d) * o) >> 8 with a signed high multiply of (c - d) << 7 by
// o << 1, which equals (c * o + d * (256 - o)) >> 8 exactly (o up to 256);
// with a white colour (weight 256) c is p itself and o the weight of pA.

inline __m128i Load4(const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store4(uint32_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// The alpha byte (byte 2 of the alpha-green lanes) in both 16-bit halves.
inline __m128i Spread16Sse2(__m128i ag) {
  const __m128i a = _mm_srli_epi32(ag, 16);
  return _mm_or_si128(a, _mm_slli_epi32(a, 16));
}

// The weights of bytes 0 and 2 of v in the two 16-bit halves.
inline uint32_t WeightPair(uint32_t v) { return Weight(v & 0xFF) | Weight((v >> 16) & 0xFF) << 16; }

template <bool kWhite>
void BlendRowSse2T(const uint32_t* s, const uint32_t* in, uint32_t* d, int w, uint32_t k) {
  const __m128i m = _mm_set1_epi32(0x00FF00FF), amask = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i zero = _mm_setzero_si128();
  const __m128i krb = _mm_set1_epi32(static_cast<int>(WeightPair(k)));
  const __m128i kag = _mm_set1_epi32(static_cast<int>(WeightPair(k >> 8)));
  // (o * ka) >> 8 with both up to 256: a high multiply of o << 7 by ka << 1.
  const __m128i ka2 = _mm_set1_epi16(static_cast<short>(Weight(k >> 24) << 1));
  // Blending in place, transparent pixels leave the row as it is: neither
  // read nor written.
  const bool inPlace = in == d;
  int x = 0;
  for (; x + 4 <= w; x += 4) {
    const __m128i p = Load4(s + x);
    const __m128i none = _mm_cmpeq_epi32(_mm_and_si128(p, amask), zero);
    if (_mm_movemask_epi8(none) == 0xFFFF) {
      if (!inPlace) Store4(d + x, Load4(in + x));
      continue;
    }
    const __m128i q = Load4(in + x);
    __m128i crb, cag;
    const __m128i pa = Spread16Sse2(_mm_srli_epi16(p, 8));
    __m128i o = _mm_add_epi16(pa, _mm_srli_epi16(pa, 7));
    if (kWhite) {
      crb = _mm_and_si128(p, m);
      cag = _mm_srli_epi16(p, 8);
    } else {
      crb = _mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(p, m), krb), 8);
      cag = _mm_srli_epi16(_mm_mullo_epi16(_mm_srli_epi16(p, 8), kag), 8);
      o = _mm_mulhi_epu16(_mm_slli_epi16(o, 7), ka2);
    }
    const __m128i o2 = _mm_slli_epi16(o, 1);
    const __m128i drb = _mm_and_si128(q, m), dag = _mm_srli_epi16(q, 8);
    const __m128i rrb = _mm_add_epi16(drb, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(crb, drb), 7), o2));
    const __m128i rag = _mm_add_epi16(dag, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(cag, dag), 7), o2));
    const __m128i r = _mm_or_si128(_mm_or_si128(rrb, _mm_slli_epi16(rag, 8)), amask);
    Store4(d + x, _mm_or_si128(_mm_and_si128(none, q), _mm_andnot_si128(none, r)));
  }
  BlendPixels(s + x, in + x, d + x, w - x, k);
}

// p_c * pA / 256 * KA / 256 in the 16-bit lanes of one channel pair.
inline __m128i ScaledSse2(__m128i c, __m128i pa2, __m128i ka) {
  return _mm_srli_epi16(_mm_mullo_epi16(_mm_srli_epi16(_mm_mullo_epi16(c, pa2), 8), ka), 8);
}

void AddRowSse2(const uint32_t* s, const uint32_t* in, uint32_t* d, int w, uint32_t k) {
  const __m128i m = _mm_set1_epi32(0x00FF00FF), ka = _mm_set1_epi16(static_cast<short>(k >> 24));
  const __m128i rgbOnly = _mm_set1_epi32(0x00FFFFFF);
  int x = 0;
  for (; x + 4 <= w; x += 4) {
    const __m128i p = Load4(s + x), q = Load4(in + x);
    const __m128i pa2 = Spread16Sse2(_mm_srli_epi16(p, 8));
    const __m128i rb = ScaledSse2(_mm_and_si128(p, m), pa2, ka);
    const __m128i g = ScaledSse2(_mm_srli_epi16(p, 8), pa2, ka);
    // A transparent pixel adds 0; the target's alpha is kept.
    const __m128i t = _mm_and_si128(_mm_or_si128(rb, _mm_slli_epi16(g, 8)), rgbOnly);
    Store4(d + x, _mm_adds_epu8(q, t));
  }
  AddPixels(s + x, in + x, d + x, w - x, k);
}

void MultiplyRowSse2(const uint32_t* s, const uint32_t* in, uint32_t* d, int w, uint32_t k) {
  const __m128i m = _mm_set1_epi32(0x00FF00FF), ka = _mm_set1_epi16(static_cast<short>(k >> 24));
  const __m128i amask = _mm_set1_epi32(static_cast<int>(0xFF000000u)), zero = _mm_setzero_si128();
  int x = 0;
  for (; x + 4 <= w; x += 4) {
    const __m128i p = Load4(s + x), q = Load4(in + x);
    const __m128i pa2 = Spread16Sse2(_mm_srli_epi16(p, 8));
    const __m128i trb = ScaledSse2(_mm_and_si128(p, m), pa2, ka);
    const __m128i tg = ScaledSse2(_mm_srli_epi16(p, 8), pa2, ka);
    const __m128i rb = _mm_srli_epi16(_mm_mullo_epi16(trb, _mm_and_si128(q, m)), 8);
    const __m128i g = _mm_srli_epi16(_mm_mullo_epi16(tg, _mm_srli_epi16(q, 8)), 8);
    const __m128i r = _mm_or_si128(rb, _mm_slli_epi16(g, 8));
    // Colour from the rule, alpha from the target; transparent pixels keep it all.
    const __m128i keep = _mm_or_si128(_mm_cmpeq_epi32(_mm_and_si128(p, amask), zero), amask);
    Store4(d + x, _mm_or_si128(_mm_and_si128(keep, q), _mm_andnot_si128(keep, r)));
  }
  MultiplyPixels(s + x, in + x, d + x, w - x, k);
}

#define KIV_AVX2 __attribute__((target("avx2")))

KIV_AVX2 inline __m256i Load8(const uint32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
KIV_AVX2 inline void Store8(uint32_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
KIV_AVX2 inline __m256i Spread16(__m256i ag) {
  const __m256i a = _mm256_srli_epi32(ag, 16);
  return _mm256_or_si256(a, _mm256_slli_epi32(a, 16));
}

template <bool kWhite>
KIV_AVX2 void BlendRowAvx2T(const uint32_t* s, const uint32_t* in, uint32_t* d, int w, uint32_t k) {
  const __m256i m = _mm256_set1_epi32(0x00FF00FF), amask = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i krb = _mm256_set1_epi32(static_cast<int>(WeightPair(k)));
  const __m256i kag = _mm256_set1_epi32(static_cast<int>(WeightPair(k >> 8)));
  const __m256i ka2 = _mm256_set1_epi16(static_cast<short>(Weight(k >> 24) << 1));
  const bool inPlace = in == d;  // as in the SSE2 rows
  int x = 0;
  for (; x + 8 <= w; x += 8) {
    const __m256i p = Load8(s + x);
    const __m256i none = _mm256_cmpeq_epi32(_mm256_and_si256(p, amask), zero);
    const int noneBits = _mm256_movemask_epi8(none);
    if (noneBits == -1) {
      if (!inPlace) Store8(d + x, Load8(in + x));
      continue;
    }
    const __m256i q = Load8(in + x);
    __m256i crb, cag;
    const __m256i pa = Spread16(_mm256_srli_epi16(p, 8));
    __m256i o = _mm256_add_epi16(pa, _mm256_srli_epi16(pa, 7));
    if (kWhite) {
      crb = _mm256_and_si256(p, m);
      cag = _mm256_srli_epi16(p, 8);
    } else {
      crb = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_and_si256(p, m), krb), 8);
      cag = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_srli_epi16(p, 8), kag), 8);
      o = _mm256_mulhi_epu16(_mm256_slli_epi16(o, 7), ka2);
    }
    const __m256i o2 = _mm256_slli_epi16(o, 1);
    const __m256i drb = _mm256_and_si256(q, m), dag = _mm256_srli_epi16(q, 8);
    const __m256i rrb =
        _mm256_add_epi16(drb, _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(crb, drb), 7), o2));
    const __m256i rag =
        _mm256_add_epi16(dag, _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(cag, dag), 7), o2));
    __m256i r = _mm256_or_si256(_mm256_or_si256(rrb, _mm256_slli_epi16(rag, 8)), amask);
    if (noneBits != 0) r = _mm256_blendv_epi8(r, q, none);
    Store8(d + x, r);
  }
  BlendPixels(s + x, in + x, d + x, w - x, k);
}

KIV_AVX2 inline __m256i Scaled(__m256i c, __m256i pa2, __m256i ka) {
  return _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_srli_epi16(_mm256_mullo_epi16(c, pa2), 8), ka), 8);
}

KIV_AVX2 void AddRowAvx2(const uint32_t* s, const uint32_t* in, uint32_t* d, int w, uint32_t k) {
  const __m256i m = _mm256_set1_epi32(0x00FF00FF), ka = _mm256_set1_epi16(static_cast<short>(k >> 24));
  const __m256i rgbOnly = _mm256_set1_epi32(0x00FFFFFF);
  int x = 0;
  for (; x + 8 <= w; x += 8) {
    const __m256i p = Load8(s + x), q = Load8(in + x);
    const __m256i pa2 = Spread16(_mm256_srli_epi16(p, 8));
    const __m256i rb = Scaled(_mm256_and_si256(p, m), pa2, ka);
    const __m256i g = Scaled(_mm256_srli_epi16(p, 8), pa2, ka);
    const __m256i t = _mm256_and_si256(_mm256_or_si256(rb, _mm256_slli_epi16(g, 8)), rgbOnly);
    Store8(d + x, _mm256_adds_epu8(q, t));
  }
  AddPixels(s + x, in + x, d + x, w - x, k);
}

KIV_AVX2 void MultiplyRowAvx2(const uint32_t* s, const uint32_t* in, uint32_t* d, int w, uint32_t k) {
  const __m256i m = _mm256_set1_epi32(0x00FF00FF), ka = _mm256_set1_epi16(static_cast<short>(k >> 24));
  const __m256i amask = _mm256_set1_epi32(static_cast<int>(0xFF000000u)), zero = _mm256_setzero_si256();
  int x = 0;
  for (; x + 8 <= w; x += 8) {
    const __m256i p = Load8(s + x), q = Load8(in + x);
    const __m256i pa2 = Spread16(_mm256_srli_epi16(p, 8));
    const __m256i trb = Scaled(_mm256_and_si256(p, m), pa2, ka);
    const __m256i tg = Scaled(_mm256_srli_epi16(p, 8), pa2, ka);
    const __m256i rb = _mm256_srli_epi16(_mm256_mullo_epi16(trb, _mm256_and_si256(q, m)), 8);
    const __m256i g = _mm256_srli_epi16(_mm256_mullo_epi16(tg, _mm256_srli_epi16(q, 8)), 8);
    const __m256i r = _mm256_or_si256(rb, _mm256_slli_epi16(g, 8));
    const __m256i keep = _mm256_or_si256(_mm256_cmpeq_epi32(_mm256_and_si256(p, amask), zero), amask);
    Store8(d + x, _mm256_blendv_epi8(r, q, keep));
  }
  MultiplyPixels(s + x, in + x, d + x, w - x, k);
}

bool HasAvx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif  // KIV_X86

using RowFn = void (*)(const uint32_t*, const uint32_t*, uint32_t*, int, uint32_t);

RowFn PickRow(int mode, uint32_t colour, KivLoopVariant v) {
  if (mode == 0) return CopyRow;
#if KIV_X86
  if (KivUseSimd(v)) {
    const bool avx2 = HasAvx2() && v != KivLoopVariant::kSimd128, white = colour == 0xFFFFFFFFu;
    switch (mode) {
      case 2: return avx2 ? AddRowAvx2 : AddRowSse2;
      case 3: return avx2 ? MultiplyRowAvx2 : MultiplyRowSse2;
      default:
        if (avx2) return white ? BlendRowAvx2T<true> : BlendRowAvx2T<false>;
        return white ? BlendRowSse2T<true> : BlendRowSse2T<false>;
    }
  }
#endif
  switch (mode) {
    case 2: return AddRowPlain;
    case 3: return MultiplyRowPlain;
    default: return BlendRowPlain;
  }
}

}  // namespace

void KivSoftBlitRect(int mode, const uint32_t* src, int srcPitch, uint32_t* dst, int dstPitch, int w, int h,
                     uint32_t colour, KivLoopVariant v) {
  if (w <= 0 || h <= 0) return;
  RowFn row = PickRow(mode, colour, v);
  for (int y = 0; y < h; ++y) {
    uint32_t* d = dst + static_cast<size_t>(y) * dstPitch;
    row(src + static_cast<size_t>(y) * srcPitch, d, d, w, colour);
  }
}

// ---------------------------------------------------------------- lazy clear

void KivSoftBeginClear(KivSoftScreen* screen, uint32_t colour) {
  if (!screen->rowPending || !screen->clearRow) {
    KivSoftFill(screen->backBuffer, static_cast<size_t>(screen->width) * screen->height, colour);
    return;
  }
  if (screen->clearColour != colour || !screen->clearRowValid) {
    KivSoftFill(screen->clearRow, static_cast<size_t>(screen->width), colour);
    screen->clearColour = colour;
    screen->clearRowValid = 1;
  }
  std::memset(screen->rowPending, 1, static_cast<size_t>(screen->height));
  screen->pendingRows = screen->height;
}

void KivSoftResolve(KivSoftScreen* screen) {
  if (!screen || screen->pendingRows == 0) return;
  for (int y = 0; y < screen->height; ++y) {
    if (!screen->rowPending[y]) continue;
    std::memcpy(screen->backBuffer + static_cast<size_t>(y) * screen->width, screen->clearRow,
                static_cast<size_t>(screen->width) * 4);
    screen->rowPending[y] = 0;
  }
  screen->pendingRows = 0;
}

namespace {

// Runs the current blitter over w x h pixels of src into the target at
// (x, y) (already clipped). Rows of the back buffer not yet cleared this
// frame are blended over the clear colour and the rest of each such row is
// cleared, so the clear costs no pass of its own.
// Sprites this large (a background, a full panel) keep their result over
// the clear colour.
constexpr int64_t kOverClearMinPixels = 128 * 128;

// A blit over rows that all still hold the clear colour: the result is
// taken from (or first made into) the over-clear copy, and the rows are
// copied from it; true when done so.
bool BlitOverClear(KivSoftScreen* screen, RowFn row, const uint32_t* src, int srcPitch, int x, int y, int w, int h,
                   uint32_t colour) {
  const KivSoftSurfaceEntry* e = screen->sourceEntry;
  if (!e || !screen->overClear || screen->blitMode == 0 || static_cast<int64_t>(w) * h < kOverClearMinPixels)
    return false;
  if (std::memchr(screen->rowPending + y, 0, static_cast<size_t>(h))) return false;  // some row drawn already
  auto& k = screen->overClearKey;
  const uint32_t version = KivSoftSurfaceVersion(e);
  if (k.entry != e || k.src != src || k.version != version || k.colour != colour || k.clear != screen->clearColour ||
      k.mode != screen->blitMode || k.w != w || k.h != h) {
    // Each row as the blitter makes it over the clear colour.
    for (int r = 0; r < h; ++r)
      row(src + static_cast<size_t>(r) * srcPitch, screen->clearRow + x, screen->overClear + static_cast<size_t>(r) * w,
          w, colour);
    k = {e, src, version, colour, screen->clearColour, screen->blitMode, w, h};
  }
  const int tw = screen->width;
  uint32_t* d = screen->target + static_cast<size_t>(y) * tw;
  if (x == 0 && w == tw) {
    std::memcpy(d, screen->overClear, static_cast<size_t>(w) * h * 4);
  } else {
    for (int r = 0; r < h; ++r, d += tw) {
      std::memcpy(d, screen->clearRow, static_cast<size_t>(x) * 4);
      std::memcpy(d + x, screen->overClear + static_cast<size_t>(r) * w, static_cast<size_t>(w) * 4);
      std::memcpy(d + x + w, screen->clearRow, static_cast<size_t>(tw - x - w) * 4);
    }
  }
  std::memset(screen->rowPending + y, 0, static_cast<size_t>(h));
  screen->pendingRows -= h;
  return true;
}

void BlitToTarget(KivSoftScreen* screen, const uint32_t* src, int srcPitch, int x, int y, int w, int h,
                  uint32_t colour) {
  if (screen->partial && screen->target == screen->backBuffer) {
    // A frame drawn in part: the pixels outside its rectangle stay as the
    // last frame left them. Each pixel's result depends on its own source
    // and destination alone, so the part comes out as a whole draw's.
    const KivRect& c = screen->clip;
    const int l = std::max(x, c.left), t = std::max(y, c.top);
    const int r = std::min(x + w, c.right), b = std::min(y + h, c.bottom);
    if (r <= l || b <= t) return;
    src += static_cast<ptrdiff_t>(t - y) * srcPitch + (l - x);
    x = l, y = t, w = r - l, h = b - t;
  }
  if (w <= 0 || h <= 0) return;
  RowFn row = PickRow(screen->blitMode, colour, KivLoopVariant::kAuto);
  const bool lazy = screen->target == screen->backBuffer && screen->pendingRows > 0;
  if (lazy && BlitOverClear(screen, row, src, srcPitch, x, y, w, h, colour)) return;
  const int tw = screen->width;
  for (int r = 0; r < h; ++r) {
    const int ty = y + r;
    uint32_t* d = screen->target + static_cast<size_t>(ty) * tw;
    const uint32_t* s = src + static_cast<size_t>(r) * srcPitch;
    if (lazy && screen->rowPending[ty]) {
      const uint32_t* c = screen->clearRow;
      std::memcpy(d, c, static_cast<size_t>(x) * 4);
      row(s, c + x, d + x, w, colour);
      std::memcpy(d + x + w, c, static_cast<size_t>(tw - x - w) * 4);
      screen->rowPending[ty] = 0;
      --screen->pendingRows;
    } else {
      row(s, d + x, d + x, w, colour);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------- blit paths

namespace {

// Plain path: clip the rectangle against the source buffer and the target.
void BlitPlain(KivSoftScreen* screen, const KivPixelBuffer* src, const KivRect& rect, int x, int y,
               uint32_t colour) {
  const int64_t tw = screen->width, th = screen->height;
  int64_t l = rect.left, t = rect.top, r = rect.right, b = rect.bottom, dx = x, dy = y;
  // Parts of the rectangle outside the source buffer are not drawn.
  if (l < 0) { dx -= l; l = 0; }
  if (t < 0) { dy -= t; t = 0; }
  r = std::min<int64_t>(r, src->width);
  b = std::min<int64_t>(b, src->height);
  if (dx < 0) { l -= dx; dx = 0; }
  if (dy < 0) { t -= dy; dy = 0; }
  if (dx + (r - l) > tw) r = l + (tw - dx);
  if (dy + (b - t) > th) b = t + (th - dy);
  if (r <= l || b <= t) return;
  BlitToTarget(screen, src->pixels + t * src->width + l, src->width, static_cast<int>(dx), static_cast<int>(dy),
               static_cast<int>(r - l), static_cast<int>(b - t), colour);
}

// Rotate-and-scale path: the rectangle is packed into the work buffer, a
// square box of its diagonal times the scale is filled by inverse mapping
// and blitted centred on the rectangle's centre.
// The turned, filtered box: each box pixel's centre mapped back through the
// sprite's affine map (see BlitTransform), sampled nearest, or bilinear
// from the texture view when there is one.
// The picture as the GPU renderer's texture holds it, for linear
// sampling: the surface's pixels padded to powers of two with transparent
// texels, the texture's edges repeated past them. A sprite's rectangle
// starts at (left, top) in it; its edges mix with what lies beside it
// there, as on the GPU.
struct TextureView {
  const uint32_t* pixels;
  int64_t pitch, width, height;  // the pixels
  int64_t texWidth, texHeight;   // the texture (power-of-two) size
  int64_t left, top;             // the rectangle's corner
  uint32_t At(int64_t tx, int64_t ty) const {
    tx = std::clamp<int64_t>(tx, 0, texWidth - 1);
    ty = std::clamp<int64_t>(ty, 0, texHeight - 1);
    return tx < width && ty < height ? pixels[ty * pitch + tx] : 0u;
  }
};

void FillTurnedBox(KivSoftScreen* screen, const uint32_t* packed, int64_t pitch, const TextureView* texture, int64_t w,
                   int64_t h, int x, int y, int64_t x0, int64_t x1, int64_t y0, int64_t y1, const double inv[4],
                   uint32_t colour);

void BlitTransform(KivSoftScreen* screen, const KivPixelBuffer* src, const KivRect& rect, int x, int y,
                   float scale, int angle, uint32_t colour, int angleX, int angleY, bool bilinear) {
  // A positive angle turns counter-clockwise on screen, as the GPU renderer
  // turns (the system's main renderer, which games are made against).
  const int ang = static_cast<int>(static_cast<unsigned>(angle) & 511u);
  const int64_t w = std::min<int64_t>(static_cast<int64_t>(rect.right) - rect.left, kKivSoftBoxLimit);
  const int64_t h = std::min<int64_t>(static_cast<int64_t>(rect.bottom) - rect.top, kKivSoftBoxLimit);
  if (w <= 0 || h <= 0) return;
  const int D = static_cast<int>(std::sqrt(static_cast<double>(w * w + h * h)));
  int S = KivTruncToInt(static_cast<float>(D) * scale);
  if (S > kKivSoftBoxLimit) S = kKivSoftBoxLimit;
  if (S <= 0) return;

  const int ax = static_cast<int>(static_cast<unsigned>(angleX) & 511u);
  const int ay = static_cast<int>(static_cast<unsigned>(angleY) & 511u);
  // A turn within the screen alone keeps the box's own stepping (the
  // nearest texel by 16.16 steps from the box's middle); turns about x or
  // y, scales and linear sampling take the pixel centres as the GPU
  // renderer does.
  const bool general = ax != 0 || ay != 0 || bilinear || scale != 1.0f;
  // Pack the source rectangle (pixels outside the buffer are transparent);
  // the general path reads a rectangle inside the buffer where it lies.
  auto* pack = reinterpret_cast<uint32_t*>(screen->work + kKivSoftPackOffset);
  const uint32_t* packed = pack;
  int64_t pitch = w;
  const bool inside = rect.left >= 0 && rect.top >= 0 && rect.left + w <= src->width && rect.top + h <= src->height;
  if (general && inside) {
    packed = src->pixels + static_cast<int64_t>(rect.top) * src->width + rect.left;
    pitch = src->width;
  } else {
    for (int64_t yy = 0; yy < h; ++yy) {
      const int64_t sy = rect.top + yy;
      uint32_t* o = pack + yy * w;
      for (int64_t xx = 0; xx < w; ++xx) {
        const int64_t sx = rect.left + xx;
        o[xx] = (sx >= 0 && sy >= 0 && sx < src->width && sy < src->height) ? src->pixels[sy * src->width + sx] : 0u;
      }
    }
  }

  const int64_t bx = static_cast<int64_t>(x) - ((S - w) >> 1), by = static_cast<int64_t>(y) - ((S - h) >> 1);
  const int64_t x0 = std::max<int64_t>(0, bx), x1 = std::min<int64_t>(screen->width, bx + S);
  const int64_t y0 = std::max<int64_t>(0, by), y1 = std::min<int64_t>(screen->height, by + S);
  if (x0 >= x1 || y0 >= y1) return;

  const int32_t* sine = KivSine16();
  if (general) {
    // The GPU renderer's world matrix under its orthographic projection,
    // in screen pixels (y down): the turn about x shortens the picture's
    // height by its cosine and tips its depth by its sine, which the turn
    // about y then leans across while it shortens the width by its cosine:
    // (x, y) -> (cy x - sx sy y, cx y); then the scale and the turn within
    // the screen. A negative cosine mirrors, a zero one leaves the picture
    // edge-on (nothing). inv is the inverse: a screen step back to a step
    // in the picture.
    const float* sf = KivSineFloat();  // the GPU renderer's table
    const double cx = sf[(ax + 128) & 511], cy = sf[(ay + 128) & 511], sx = sf[ax], sy = sf[ay];
    const double s = static_cast<double>(scale);
    if (cx == 0 || cy == 0 || s == 0 || !std::isfinite(s)) return;
    const double cs = sf[(ang + 128) & 511], sn = sf[ang];
    const double lean = sx * sy / (cy * cx);
    const double inv[4] = {(cs / cy + lean * sn) / s, (-sn / cy + lean * cs) / s, sn / (cx * s), cs / (cx * s)};
    TextureView view{packed, pitch, w, h, w, h, 0, 0};
    if (inside) {
      // The surface's own pixels: a GPU texture of them is padded to powers
      // of two (the store's surfaces already are).
      view = TextureView{src->pixels, src->width, src->width, src->height, KivPowerOfTwo(src->width),
                         KivPowerOfTwo(src->height), rect.left, rect.top};
    }
    FillTurnedBox(screen, packed, pitch, bilinear ? &view : nullptr, w, h, x, y, x0, x1, y0, y1, inv, colour);
    return;
  }

  // 16.16 steps: one box pixel right moves (cos, sin) / s in the source,
  // one down (-sin, cos) / s; the box centre maps to the rectangle's centre.
  const int64_t k = KivTruncToInt(256.0f / scale);
  const int64_t cs = sine[(ang + 128) & 511], sn = sine[ang];
  const int64_t dux = (cs * k) >> 8, dvx = (sn * k) >> 8, duy = -dvx, dvy = dux;
  const int64_t c = S >> 1;
  const int64_t u00 = ((w >> 1) << 16) - c * dux - c * duy, v00 = ((h >> 1) << 16) - c * dvx - c * dvy;

  auto* box = reinterpret_cast<uint32_t*>(screen->work);
  const int64_t bw = x1 - x0;
  const uint32_t uw = static_cast<uint32_t>(w), uh = static_cast<uint32_t>(h);
  for (int64_t yy = y0; yy < y1; ++yy) {
    const int64_t ry = yy - by, rx = x0 - bx;
    int32_t u = static_cast<int32_t>(u00 + rx * dux + ry * duy);
    int32_t v = static_cast<int32_t>(v00 + rx * dvx + ry * dvy);
    const int32_t du = static_cast<int32_t>(dux), dv = static_cast<int32_t>(dvx);
    uint32_t* o = box + (yy - y0) * bw;
    for (int64_t xx = 0; xx < bw; ++xx, u += du, v += dv) {
      const uint32_t sx = static_cast<uint32_t>(u >> 16), sy = static_cast<uint32_t>(v >> 16);
      o[xx] = (sx < uw && sy < uh) ? packed[sy * uw + sx] : 0u;
    }
  }
  BlitToTarget(screen, box, static_cast<int>(bw), static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(bw),
               static_cast<int>(y1 - y0), colour);
}

// One bilinear sample at (u, v) of the rectangle, in 16.16 texels (texel
// centres at halves); the four channels are mixed as they are (not
// premultiplied), as a GPU's linear filter mixes them, with 8-bit weights.
inline uint32_t Bilinear(const TextureView& t, int64_t u, int64_t v) {
  const int64_t uu = u - 0x8000, vv = v - 0x8000;
  const int64_t iu = (uu >> 16) + t.left, iv = (vv >> 16) + t.top;
  const uint32_t fx = static_cast<uint32_t>((uu >> 8) & 0xFF), fy = static_cast<uint32_t>((vv >> 8) & 0xFF);
  uint32_t a, b, c, d;
  if (iu >= 0 && iv >= 0 && iu + 1 < t.width && iv + 1 < t.height) {
    // Inside the picture (nearly every sample): no edge rules to apply.
    const uint32_t* p = t.pixels + iv * t.pitch + iu;
    a = p[0], b = p[1], c = p[t.pitch], d = p[t.pitch + 1];
  } else {
    a = t.At(iu, iv), b = t.At(iu + 1, iv), c = t.At(iu, iv + 1), d = t.At(iu + 1, iv + 1);
  }
  if (a == b && a == c && a == d) return a;
  // Two channels at a time (bytes 0 and 2, then 1 and 3), 8-bit weights.
  auto mix = [](uint32_t p, uint32_t q, uint32_t f) {
    const uint32_t m = 0x00FF00FFu;
    const uint32_t lo = (((p & m) * (256 - f) + (q & m) * f) >> 8) & m;
    const uint32_t hi = ((((p >> 8) & m) * (256 - f) + ((q >> 8) & m) * f) >> 8) & m;
    return lo | hi << 8;
  };
  return mix(mix(a, b, fx), mix(c, d, fx), fy);
}

// The steps k in [0, n) with 0 <= a + k * d < limit (16.16 values).
void SpanInside(int64_t a, int64_t d, int64_t limit, int64_t n, int64_t* lo, int64_t* hi) {
  auto floorDiv = [](int64_t p, int64_t q) { return p / q - ((p % q != 0) && ((p < 0) != (q < 0))); };
  auto ceilDiv = [&](int64_t p, int64_t q) { return -floorDiv(-p, q); };
  int64_t l = 0, h = n;
  if (d == 0) {
    if (a < 0 || a >= limit) h = 0;
  } else if (d > 0) {
    l = std::max(l, ceilDiv(-a, d));
    h = std::min(h, floorDiv(limit - 1 - a, d) + 1);
  } else {
    l = std::max(l, ceilDiv(limit - 1 - a, d));
    h = std::min(h, floorDiv(-a, d) + 1);
  }
  *lo = std::max(*lo, l);
  *hi = std::min(*hi, h);
}

void FillTurnedBox(KivSoftScreen* screen, const uint32_t* packed, int64_t pitch, const TextureView* texture, int64_t w,
                   int64_t h, int x, int y, int64_t x0, int64_t x1, int64_t y0, int64_t y1, const double inv[4],
                   uint32_t colour) {
  // Pixel centres as the GPU samples them: the screen pixel (X, Y) has its
  // centre (X + 0.5, Y + 0.5); the picture's centre sits at the middle of
  // the rectangle drawn at (x, y). A centre maps to texel coordinates
  // (u, v); it shows the picture where 0 <= u < w and 0 <= v < h.
  constexpr double kOne = 65536.0;
  const double mx = x + w / 2.0, my = y + h / 2.0;
  // Only the turned picture's bounding box inside the square box: its
  // corners through the forward map (the inverse of inv).
  const double det = inv[0] * inv[3] - inv[1] * inv[2];
  if (!(det != 0) || !std::isfinite(det)) return;
  const double f[4] = {inv[3] / det, -inv[1] / det, -inv[2] / det, inv[0] / det};
  double lx = mx, hx = mx, ly = my, hy = my;
  for (int k = 0; k < 4; ++k) {
    const double px = (k & 1 ? 0.5 : -0.5) * w, py = (k & 2 ? 0.5 : -0.5) * h;
    const double qx = f[0] * px + f[1] * py + mx, qy = f[2] * px + f[3] * py + my;
    lx = std::min(lx, qx), hx = std::max(hx, qx), ly = std::min(ly, qy), hy = std::max(hy, qy);
  }
  x0 = std::max<int64_t>(x0, static_cast<int64_t>(std::floor(lx)) - 1);
  x1 = std::min<int64_t>(x1, static_cast<int64_t>(std::ceil(hx)) + 1);
  y0 = std::max<int64_t>(y0, static_cast<int64_t>(std::floor(ly)) - 1);
  y1 = std::min<int64_t>(y1, static_cast<int64_t>(std::ceil(hy)) + 1);
  if (x0 >= x1 || y0 >= y1) return;
  // A step right in the box, in 16.16 texels; each row starts afresh from
  // the exact map, so rounding never gathers down the box.
  const int64_t dux = std::llround(inv[0] * kOne), dvx = std::llround(inv[2] * kOne);
  const int64_t uw = w << 16, vh = h << 16;
  auto* row = reinterpret_cast<uint32_t*>(screen->work);
  const int64_t bw = x1 - x0;
  // The copy mode writes the whole box, transparent where the picture is
  // not; the blend modes touch only the pixels the picture covers.
  const bool copy = screen->blitMode == 0;
  for (int64_t yy = y0; yy < y1; ++yy) {
    const double ex = static_cast<double>(x0) + 0.5 - mx, ey = static_cast<double>(yy) + 0.5 - my;
    const int64_t u0 = std::llround((w / 2.0 + inv[0] * ex + inv[1] * ey) * kOne);
    const int64_t v0 = std::llround((h / 2.0 + inv[2] * ex + inv[3] * ey) * kOne);
    int64_t lo = 0, hi = bw;
    SpanInside(u0, dux, uw, bw, &lo, &hi);
    SpanInside(v0, dvx, vh, bw, &lo, &hi);
    if (lo >= hi) {
      if (!copy) continue;
      lo = hi = 0;
    }
    int64_t u = u0 + lo * dux, v = v0 + lo * dvx;
    if (texture) {
      for (int64_t k = lo; k < hi; ++k, u += dux, v += dvx) row[k] = Bilinear(*texture, u, v);
    } else {
      for (int64_t k = lo; k < hi; ++k, u += dux, v += dvx) row[k] = packed[(v >> 16) * pitch + (u >> 16)];
    }
    if (copy) {
      std::fill(row, row + lo, 0u);
      std::fill(row + hi, row + bw, 0u);
      lo = 0;
      hi = bw;
    }
    BlitToTarget(screen, row + lo, static_cast<int>(hi - lo), static_cast<int>(x0 + lo), static_cast<int>(yy),
                 static_cast<int>(hi - lo), 1, colour);
  }
}

}  // namespace

void KivSoftBlit(KivSoftScreen* screen, const KivRect& rect, int x, int y, float scale, int angle,
                 uint32_t colour, int angleX, int angleY) {
  const KivPixelBuffer* src = screen->source;
  if (!src || !src->pixels || !screen->target) return;
  const bool turned = ((static_cast<unsigned>(angleX) | static_cast<unsigned>(angleY)) & 511u) != 0;
  // The sprite filter 2 mixes texels where the picture is scaled (as the
  // GPU renderer's sampler does); unscaled it takes the nearest.
  const bool bilinear = screen->setup.textureFilter == 2 && scale != 1.0f;
  if (angle == 0 && scale == 1.0f && !turned) BlitPlain(screen, src, rect, x, y, colour);
  else BlitTransform(screen, src, rect, x, y, scale, angle, colour, angleX, angleY, bilinear);
}

// ---------------------------------------------------------------- cross-fade rows

namespace {

// round(x / 255) for x <= 65025, as (x + 127) / 255 without a division.
inline uint32_t Div255(uint32_t x) {
  const uint32_t t = x + 128;
  return (t + (t >> 8)) >> 8;
}

// One pixel of the combined image (see KivSoftDrawTransition).
KIV_ROW_INLINE uint32_t CrossFadePixel(uint32_t pi, uint32_t po, uint32_t kai, uint32_t kao) {
  const uint32_t a = Div255((pi >> 24) * kai), b = Div255((po >> 24) * kao);
  if (!a && !b) return 0;
  if (!a) return (po & 0xFFFFFFu) | b << 24;
  if (!b) return (pi & 0xFFFFFFu) | Div255(a * a) << 24;
  uint32_t c = std::min<uint32_t>(255, a + b) << 24;
  for (int s = 0; s < 24; s += 8) c |= Div255(a * ((pi >> s) & 0xFF) + (255 - a) * ((po >> s) & 0xFF)) << s;
  return c;
}

#if KIV_X86
// Div255 of 16-bit lanes (each at most 65025).
inline __m128i Div255x16(__m128i x) {
  const __m128i t = _mm_add_epi16(x, _mm_set1_epi16(128));
  return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}

// The same in 32-bit lanes (each at most 65025).
inline __m128i Div255x32(__m128i x) {
  const __m128i t = _mm_add_epi32(x, _mm_set1_epi32(128));
  return _mm_srli_epi32(_mm_add_epi32(t, _mm_srli_epi32(t, 8)), 8);
}

// Four pixels at once: the mix of every colour channel in 16-bit lanes
// (blue with red, green with alpha), the alphas in 32-bit lanes; then the
// cases where one or both halves have no alpha are chosen lane by lane.
inline __m128i CrossFade4(__m128i p, __m128i q, __m128i kai, __m128i kao) {
  const __m128i m = _mm_set1_epi32(0x00FF00FF), zero = _mm_setzero_si128();
  const __m128i a = Div255x32(_mm_mullo_epi16(_mm_srli_epi32(p, 24), kai));
  const __m128i b = Div255x32(_mm_mullo_epi16(_mm_srli_epi32(q, 24), kao));
  const __m128i a16 = _mm_or_si128(a, _mm_slli_epi32(a, 16)), ia16 = _mm_sub_epi16(m, a16);
  const __m128i rb = Div255x16(_mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(p, m), a16),
                                             _mm_mullo_epi16(_mm_and_si128(q, m), ia16)));
  const __m128i g = Div255x16(_mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi32(p, 8), m), a16),
                                            _mm_mullo_epi16(_mm_and_si128(_mm_srli_epi32(q, 8), m), ia16)));
  const __m128i alpha = _mm_min_epi16(_mm_add_epi32(a, b), _mm_set1_epi32(255));
  const __m128i both = _mm_or_si128(_mm_or_si128(rb, _mm_slli_epi32(_mm_and_si128(g, _mm_set1_epi32(0xFF)), 8)),
                                    _mm_slli_epi32(alpha, 24));
  const __m128i inOnly = _mm_or_si128(_mm_and_si128(p, _mm_set1_epi32(0x00FFFFFF)),
                                      _mm_slli_epi32(Div255x32(_mm_mullo_epi16(a, a)), 24));
  const __m128i noB = _mm_cmpeq_epi32(b, zero), none = _mm_cmpeq_epi32(_mm_or_si128(a, b), zero);
  const __m128i r = _mm_or_si128(_mm_and_si128(noB, inOnly), _mm_andnot_si128(noB, both));
  return _mm_andnot_si128(none, r);
}

// The same eight pixels at a time.
KIV_AVX2 inline __m256i Div255x16(__m256i x) {
  const __m256i t = _mm256_add_epi16(x, _mm256_set1_epi16(128));
  return _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), 8);
}

KIV_AVX2 inline __m256i Div255x32(__m256i x) {
  const __m256i t = _mm256_add_epi32(x, _mm256_set1_epi32(128));
  return _mm256_srli_epi32(_mm256_add_epi32(t, _mm256_srli_epi32(t, 8)), 8);
}

KIV_AVX2 inline __m256i CrossFade8(__m256i p, __m256i q, __m256i kai, __m256i kao) {
  const __m256i m = _mm256_set1_epi32(0x00FF00FF), zero = _mm256_setzero_si256();
  const __m256i a = Div255x32(_mm256_mullo_epi16(_mm256_srli_epi32(p, 24), kai));
  const __m256i b = Div255x32(_mm256_mullo_epi16(_mm256_srli_epi32(q, 24), kao));
  const __m256i a16 = _mm256_or_si256(a, _mm256_slli_epi32(a, 16)), ia16 = _mm256_sub_epi16(m, a16);
  const __m256i rb = Div255x16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(p, m), a16),
                                                _mm256_mullo_epi16(_mm256_and_si256(q, m), ia16)));
  const __m256i g = Div255x16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(_mm256_srli_epi32(p, 8), m), a16),
                                               _mm256_mullo_epi16(_mm256_and_si256(_mm256_srli_epi32(q, 8), m), ia16)));
  const __m256i alpha = _mm256_min_epi16(_mm256_add_epi32(a, b), _mm256_set1_epi32(255));
  const __m256i both = _mm256_or_si256(
      _mm256_or_si256(rb, _mm256_slli_epi32(_mm256_and_si256(g, _mm256_set1_epi32(0xFF)), 8)),
      _mm256_slli_epi32(alpha, 24));
  const __m256i inOnly = _mm256_or_si256(_mm256_and_si256(p, _mm256_set1_epi32(0x00FFFFFF)),
                                         _mm256_slli_epi32(Div255x32(_mm256_mullo_epi16(a, a)), 24));
  const __m256i noB = _mm256_cmpeq_epi32(b, zero), none = _mm256_cmpeq_epi32(_mm256_or_si256(a, b), zero);
  return _mm256_andnot_si256(none, _mm256_blendv_epi8(both, inOnly, noB));
}

KIV_AVX2 void CrossFadeRowAvx2(const uint32_t* in, const uint32_t* out, uint32_t* dst, int n, uint32_t kai,
                               uint32_t kao) {
  const __m256i vi = _mm256_set1_epi32(static_cast<int>(kai)), vo = _mm256_set1_epi32(static_cast<int>(kao));
  const __m256i zero = _mm256_setzero_si256();
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m256i p = in ? Load8(in + x) : zero, q = out ? Load8(out + x) : zero;
    Store8(dst + x, CrossFade8(p, q, vi, vo));
  }
  for (; x < n; ++x) dst[x] = CrossFadePixel(in ? in[x] : 0u, out ? out[x] : 0u, kai, kao);
}
#endif

}  // namespace

void KivSoftCrossFadeRow(const uint32_t* in, const uint32_t* out, uint32_t* dst, int n, uint32_t inAlpha,
                         uint32_t outAlpha, KivLoopVariant v) {
  int x = 0;
#if KIV_X86
  if (KivUseSimd(v) && HasAvx2() && v != KivLoopVariant::kSimd128)
    return CrossFadeRowAvx2(in, out, dst, n, inAlpha, outAlpha);
  if (KivUseSimd(v)) {
    const __m128i kai = _mm_set1_epi32(static_cast<int>(inAlpha)), kao = _mm_set1_epi32(static_cast<int>(outAlpha));
    const __m128i zero = _mm_setzero_si128();
    for (; x + 4 <= n; x += 4) {
      const __m128i p = in ? Load4(in + x) : zero, q = out ? Load4(out + x) : zero;
      Store4(dst + x, CrossFade4(p, q, kai, kao));
    }
  }
#endif
  for (; x < n; ++x) dst[x] = CrossFadePixel(in ? in[x] : 0u, out ? out[x] : 0u, inAlpha, outAlpha);
}

// ---------------------------------------------------------------- sprite draw

namespace {

const KivPixelBuffer* BufferOf(const KivSoftSurface* s) {
  return (s && s->entry && s->entry->refCount > 0) ? s->entry->buffer : nullptr;
}

void FxDraw(KivSoftScreen* screen, const KivSoftDraw& d, const KivPixelBuffer* src) {
  KivPixelBuffer* a = screen->fx[0];
  KivPixelBuffer* b = screen->fx[1];
  if (!a || !b) {
    screen->source = src;
    KivSoftBlit(screen, d.rect, d.x, d.y, d.scale, d.angle, d.colour, d.angleX, d.angleY);
    return;
  }
  const size_t n = static_cast<size_t>(a->width) * a->height;
  // The sprite alone, copied into the cleared Fx buffer...
  uint32_t* back = screen->target;
  screen->target = a->pixels;
  KivSoftFill(a->pixels, n, 0);
  const int mode = screen->blitMode;
  screen->blitMode = 0;
  screen->source = src;
  KivSoftBlit(screen, d.rect, d.x, d.y, d.scale, d.angle, d.colour, d.angleX, d.angleY);
  screen->target = back;
  screen->blitMode = mode;
  // ...waved as the GPU renderer waves it (over its render target, where
  // the screen sits in the middle; what the wave pulls in from outside the
  // screen is transparent), then drawn over the screen with the sprite's
  // mode and colour.
  KivPixelBuffer* out = a;
  if (d.fx->kind == 1 && d.fx->work) {
    // In place when every pixel takes its source from its own row.
    if (d.fx->work[2] != 0.0f) out = b;
    const int rw = KivPowerOfTwo(a->width), rh = KivPowerOfTwo(a->height);
    KivPixelRasterWave(a->pixels, out->pixels, a->width, a->height, (rw - a->width) >> 1, (rh - a->height) >> 1, rw,
                       rh, d.fx->work[0], d.fx->work[1], d.fx->work[2], KivWaveOutside::kClear);
  }
  screen->source = out;
  KivSoftBlit(screen, KivRect{0, 0, out->width, out->height}, 0, 0, 1.0f, 0, d.colour);
}

// The source rectangle limited to the buffer.
KivRect ClipToBuffer(const KivRect& r, const KivPixelBuffer* b) {
  KivRect c{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, b->width), std::min(r.bottom, b->height)};
  if (c.right < c.left) c.right = c.left;
  if (c.bottom < c.top) c.bottom = c.top;
  return c;
}

}  // namespace

void KivSoftDrawSprite(KivSoftScreen* screen, const KivSoftDraw& d) {
  if (!screen) return;
  if (d.renderMode >= 1 && d.renderMode <= 3) screen->blitMode = d.renderMode;
  const KivPixelBuffer* src = BufferOf(d.surface);
  if (src) {
    if (d.fx) {
      FxDraw(screen, d, src);
    } else {
      screen->source = src;
      // Only the plain path blits the surface's own pixels (the transform
      // path blits its work buffer).
      if (d.angle == 0 && d.angleX == 0 && d.angleY == 0 && d.scale == 1.0f && d.surface)
        screen->sourceEntry = d.surface->entry;
      KivSoftBlit(screen, d.rect, d.x, d.y, d.scale, d.angle, d.colour, d.angleX, d.angleY);
      screen->sourceEntry = nullptr;
    }
  }
  screen->blitMode = 1;
}

void KivSoftDrawTransition(KivSoftScreen* screen, const KivSoftTransitionDraw& td) {
  if (!screen) return;
  const KivPixelBuffer* ib = BufferOf(td.in.surface);
  const KivPixelBuffer* ob = BufferOf(td.out.surface);
  if (!ib && !ob) return;
  if (!ib) return KivSoftDrawSprite(screen, td.out);
  if (!ob) return KivSoftDrawSprite(screen, td.in);
  KivPixelBuffer* work = screen->transitionWork;
  if (!work) return;

  const KivRect ri = ClipToBuffer(td.in.rect, ib), ro = ClipToBuffer(td.out.rect, ob);
  const int wi = ri.right - ri.left, hi = ri.bottom - ri.top;
  const int wo = ro.right - ro.left, ho = ro.bottom - ro.top;
  // The outgoing picture is centred on the incoming one, by halves rounded
  // down (as the GPU renderer places it), whatever the two sizes; the
  // combined box holds both.
  const int dxo = (wi - wo) >> 1, dyo = (hi - ho) >> 1;
  const int minX = std::min(0, dxo), minY = std::min(0, dyo);
  const int W = std::min(std::max(wi, dxo + wo) - minX, kKivSoftBoxLimit);
  const int H = std::min(std::max(hi, dyo + ho) - minY, kKivSoftBoxLimit);
  if (W <= 0 || H <= 0) return;
  const int offI = -minX, offO = dxo - minX, offIY = -minY, offOY = dyo - minY;
  // Each pixel as the GPU renderer's composite leaves it: with a = the
  // incoming texel's alpha times its half's colour alpha and b the same of
  // the outgoing, where both are present the colour is in * a + out * (1 -
  // a) with alpha a + b; the outgoing alone keeps its colour with b; the
  // incoming alone has its colour with a * a (the composite mixes it with
  // the frame behind once by a, then blends the result over the frame by a
  // again).
  const uint32_t kai = td.in.colour >> 24, kao = td.out.colour >> 24;
  // Along a row each picture covers one span of the box; between the edges
  // of the two spans the halves present do not change.
  const int inLo = std::clamp(offI, 0, W), inHi = std::clamp(offI + wi, 0, W);
  const int outLo = std::clamp(offO, 0, W), outHi = std::clamp(offO + wo, 0, W);
  int cuts[6] = {0, W, inLo, inHi, outLo, outHi};
  std::sort(cuts, cuts + 6);
  // Rows y0..y1 of the box into the work buffer from its row `at` on.
  auto combine = [&](int y0, int y1, int at) {
    for (int y = y0; y < y1; ++y) {
      const int yi = y - offIY, yo = y - offOY;
      const uint32_t* irow =
          (yi >= 0 && yi < hi) ? ib->pixels + static_cast<size_t>(ri.top + yi) * ib->width + ri.left : nullptr;
      const uint32_t* orow =
          (yo >= 0 && yo < ho) ? ob->pixels + static_cast<size_t>(ro.top + yo) * ob->width + ro.left : nullptr;
      uint32_t* o = work->pixels + static_cast<size_t>(at + y - y0) * work->width;
      for (int c = 0; c + 1 < 6; ++c) {
        const int a = cuts[c], b = cuts[c + 1];
        if (a >= b) continue;
        const bool hasIn = irow && a >= inLo && b <= inHi, hasOut = orow && a >= outLo && b <= outHi;
        KivSoftCrossFadeRow(hasIn ? irow + (a - offI) : nullptr, hasOut ? orow + (a - offO) : nullptr, o + a, b - a,
                            kai, kao);
      }
    }
  };
  const uint32_t colour = (td.in.colour & 0xFFFFFFu) | 0xFF000000u;
  screen->blitMode = 1;
  screen->source = work;
  if (td.in.angle == 0 && td.in.angleX == 0 && td.in.angleY == 0 && td.in.scale == 1.0f) {
    // Unturned and unscaled, the box is combined and blitted a strip of
    // rows at a time, so each strip is still in the cache when it is drawn.
    const int strip = std::max(1, (64 << 10) / W);
    for (int y0 = 0; y0 < H; y0 += strip) {
      const int y1 = std::min(H, y0 + strip);
      combine(y0, y1, 0);
      KivSoftBlit(screen, KivRect{0, 0, W, y1 - y0}, td.in.x - offI, td.in.y - offIY + y0, 1.0f, 0, colour);
    }
    screen->blitMode = 1;
    return;
  }
  combine(0, H, 0);
  KivSoftBlit(screen, KivRect{0, 0, W, H}, td.in.x - offI, td.in.y - offIY, td.in.scale, td.in.angle, colour,
              td.in.angleX, td.in.angleY);
  screen->blitMode = 1;
}
