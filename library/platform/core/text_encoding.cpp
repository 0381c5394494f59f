/*
 * Converts between code page 932 and UTF-8 text and carries bytes that have no letter through
 * CP932 and back. NativeToCp932 encodes through EncodeTable and stores each unencodable byte, and
 * each '\', as a pair of bytes in the user-defined area. Cp932ToNative finds those pairs, converts
 * the text between them with iconv and puts the raw bytes back. Both tables are built once under
 * call_once, and Sjis caches converted literals under a mutex.
 */
#include "platform/core/text_encoding.h"

#include <iconv.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace plat {

namespace {

// Without a converter the input comes back unchanged. The buffer starts at four bytes per input
// byte plus 16 and doubles on E2BIG without losing what is written. Each byte iconv rejects
// becomes one '?', and the converter's state is reset before going on.
std::string Convert(const char* to, const char* from, std::string_view in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
  std::string out;
  out.resize(in.size() * 4 + 16);
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = out.data();
  size_t dst_left = out.size();
  while (src_left > 0) {
    size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      size_t used = static_cast<size_t>(dst - out.data());
      out.resize(out.size() * 2);
      dst = out.data() + used;
      dst_left = out.size() - used;
      continue;
    }
    // Invalid or truncated input: emit '?' and skip one byte.
    if (dst_left == 0) {
      size_t used = static_cast<size_t>(dst - out.data());
      out.resize(out.size() * 2);
      dst = out.data() + used;
      dst_left = out.size() - used;
    }
    *dst++ = '?';
    --dst_left;
    ++src;
    --src_left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(static_cast<size_t>(dst - out.data()));
  iconv_close(cd);
  return out;
}

bool Ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Code page 932 code -> Unicode (BMP), 0 where there is no character.
const std::vector<uint16_t>& DecodeTable() {
  static std::vector<uint16_t> table;
  static std::once_flag once;
  std::call_once(once, [] {
    // The table is indexed by the code itself: one-byte codes below 0x100, and two-byte codes as
    // lead << 8 | trail. Printable ASCII is filled before the converter opens, so it stays even
    // without CP932 support.
    table.assign(0x10000, 0);
    for (uint32_t c = 0x20; c < 0x7F; ++c) table[c] = static_cast<uint16_t>(c);
    iconv_t cd = iconv_open("UTF-16LE", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) return;
    auto one = [&](const char* in, size_t n) -> uint16_t {
      char out[8];
      char* src = const_cast<char*>(in);
      char* dst = out;
      size_t sl = n, dl = sizeof out;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      // Only output of exactly one UTF-16 unit counts. Any other length, or a failed conversion,
      // gives 0.
      if (iconv(cd, &src, &sl, &dst, &dl) == static_cast<size_t>(-1) || dst - out != 2) return 0;
      return static_cast<uint16_t>(static_cast<unsigned char>(out[0]) | static_cast<unsigned char>(out[1]) << 8);
    };
    for (uint32_t c = 0xA1; c <= 0xDF; ++c) {  // half-width katakana
      const char b = static_cast<char>(c);
      table[c] = one(&b, 1);
    }
    for (uint32_t lead = 0x81; lead <= 0xFC; ++lead) {
      if (!IsSjisLead(static_cast<unsigned char>(lead))) continue;
      for (uint32_t trail = 0x40; trail <= 0xFC; ++trail) {
        if (trail == 0x7F) continue;
        const char b[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        table[lead << 8 | trail] = one(b, 2);
      }
    }
    iconv_close(cd);
  });
  return table;
}

// The user-defined area, where kept bytes live: never a converted letter.
bool UserDefined(uint32_t code) { return code >= 0xF000 && code < 0xFA00; }

// Unicode (BMP) -> the code page 932 code that converts back to it, the
// one the converter itself picks where several do; 0 where none does.
const std::vector<uint16_t>& EncodeTable() {
  static std::vector<uint16_t> table;
  static std::once_flag once;
  std::call_once(once, [] {
    const std::vector<uint16_t>& decode = DecodeTable();
    table.assign(0x10000, 0);
    // The first pass picks the lowest code outside the user-defined area that decodes to each u.
    // The second pass replaces that choice with the converter's own answer wherever that answer
    // decodes back to u.
    for (uint32_t code = 0xA1; code < 0x10000; ++code) {
      const uint16_t u = decode[code];
      if (u >= 0x80 && !UserDefined(code) && !table[u]) table[u] = static_cast<uint16_t>(code);
    }
    iconv_t cd = iconv_open("CP932", "UTF-16LE");
    if (cd == reinterpret_cast<iconv_t>(-1)) return;
    for (uint32_t u = 0x80; u < 0x10000; ++u) {
      if (!table[u]) continue;
      const char in[2] = {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
      char out[4];
      char* src = const_cast<char*>(in);
      char* dst = out;
      size_t sl = 2, dl = sizeof out;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      if (iconv(cd, &src, &sl, &dst, &dl) == static_cast<size_t>(-1)) continue;
      uint32_t code = dst - out == 1   ? static_cast<unsigned char>(out[0])
                      : dst - out == 2 ? static_cast<uint32_t>(static_cast<unsigned char>(out[0]) << 8 |
                                                               static_cast<unsigned char>(out[1]))
                                       : 0;
      if (code && decode[code] == u && !UserDefined(code)) table[u] = static_cast<uint16_t>(code);
    }
    iconv_close(cd);
  });
  return table;
}

// Kept bytes: '\' and 0x80..0xFF, lead 0xF0 + (b >> 6), trail 0x80 + (b & 0x3F).
void Keep(unsigned char b, std::string* out) {
  // Example: '\' (0x5C) gives 0xF1 0x9C, and 0xE9 gives 0xF3 0xA9. These leads lie inside
  // UserDefined, which EncodeTable never hands out.
  out->push_back(static_cast<char>(0xF0 + (b >> 6)));
  out->push_back(static_cast<char>(0x80 + (b & 0x3F)));
}
// The byte a kept pair stands for, or -1 when the pair is another character.
int Kept(unsigned char lead, unsigned char trail) {
  if (trail < 0x80 || trail > 0xBF) return -1;
  const int b = (lead - 0xF0) << 6 | (trail - 0x80);
  // Leads 0xF2 and 0xF3 carry bytes 0x80..0xFF, and the pair for '\' carries '\'. Example: 0xF3
  // 0xA9 gives 3 << 6 | 0x29 = 0xE9.
  return (lead >= 0xF2 && lead <= 0xF3) || b == '\\' ? b : -1;
}

// The length of the well-formed UTF-8 sequence at s[i] (2..4) and its code
// point, or 0 when the bytes there are no such sequence.
size_t Utf8Sequence(std::string_view s, size_t i, uint32_t* cp) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  // Leads 0xC0, 0xC1 and those above 0xF4 fail at once, and the later check rejects overlong forms
  // and surrogates. Example: E3 81 82 builds 3, then 0xC1, then 0x3042.
  const size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (n == 0) return 0;
  static constexpr uint32_t kLeadBits[5] = {0, 0, 0x1F, 0x0F, 0x07}, kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  uint32_t v = c & kLeadBits[n];
  const uint32_t min = kLeast[n];
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const unsigned char t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xC0) != 0x80) return 0;
    v = v << 6 | (t & 0x3F);
  }
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return n;
}

// Valid UTF-8 for showing: every byte that is not part of a well-formed
// sequence becomes U+FFFD.
std::string ValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    // Each stray byte becomes one U+FFFD and the scan moves on one byte, so the next byte can
    // still start a sequence.
    const size_t n = static_cast<unsigned char>(s[i]) < 0x80 ? 1 : Utf8Sequence(s, i, &cp);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(s, i, n);
    i += n;
  }
  return out;
}

// Shift-JIS text without kept bytes.
std::string Text932ToUtf8(std::string_view cp932) {
  return Ascii(cp932) ? std::string(cp932) : Convert("UTF-8", "CP932", cp932);
}

}  // namespace

std::string Cp932ToUtf8(std::string_view cp932) {
  if (Ascii(cp932)) return std::string(cp932);
  // Kept pairs come back as raw bytes, which ValidUtf8 shows as U+FFFD, while a kept '\' shows as
  // itself.
  return ValidUtf8(Cp932ToNative(cp932));
}

std::string Utf8ToCp932(std::string_view utf8) {
  if (Ascii(utf8)) return std::string(utf8);
  return Convert("CP932", "UTF-8", utf8);
}

std::string NativeToCp932(std::string_view native) {
  // A '\' always takes the kept path, so any text holding one skips this shortcut.
  if (Ascii(native) && native.find('\\') == std::string_view::npos) return std::string(native);
  const std::vector<uint16_t>& encode = EncodeTable();
  std::string out;
  out.reserve(native.size() * 2);
  for (size_t i = 0; i < native.size();) {
    const unsigned char c = static_cast<unsigned char>(native[i]);
    if (c < 0x80) {
      if (c == '\\') Keep(c, &out);
      else out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    uint32_t cp = 0;
    const size_t n = Utf8Sequence(native, i, &cp);
    // Code points past the BMP and bad bytes get 0 and are kept byte by byte, so a four-byte
    // sequence becomes four pairs.
    const uint32_t code = n && cp < 0x10000 ? encode[cp] : 0;
    if (code >= 0x100) {
      out.push_back(static_cast<char>(code >> 8));
      out.push_back(static_cast<char>(code & 0xFF));
    } else if (code) {
      out.push_back(static_cast<char>(code));
    } else {
      for (size_t k = 0; k < (n ? n : 1); ++k) Keep(static_cast<unsigned char>(native[i + k]), &out);
    }
    i += n ? n : 1;
  }
  return out;
}

std::string Cp932ToNative(std::string_view cp932) {
  if (Ascii(cp932)) return std::string(cp932);
  std::string out;
  size_t run = 0;  // start of the text not yet converted
  for (size_t i = 0; i < cp932.size();) {
    const unsigned char c = static_cast<unsigned char>(cp932[i]);
    // Two-byte characters are stepped over whole, so a trail byte is never read as a lead.
    if (!IsSjisLead(c) || i + 1 >= cp932.size()) {
      ++i;
      continue;
    }
    const int b = Kept(c, static_cast<unsigned char>(cp932[i + 1]));
    if (b >= 0) {
      out += Text932ToUtf8(cp932.substr(run, i - run));
      out.push_back(static_cast<char>(b));
      run = i + 2;
    }
    i += 2;
  }
  // run stays 0 only when no pair was kept, because a pair at the very start sets it to 2.
  if (run == 0) return Text932ToUtf8(cp932);
  out += Text932ToUtf8(cp932.substr(run));
  return out;
}

uint32_t Cp932CodeToUnicode(uint32_t code) {
  const std::vector<uint16_t>& table = DecodeTable();
  return code < table.size() ? table[code] : 0;
}

const char* Sjis(const char* utf8_literal) {
  static std::mutex mutex;
  // Entries are keyed by pointer, not by text, so each literal converts once. The map owns the
  // strings and never frees them, so the returned pointer stays valid.
  static std::map<const char*, std::unique_ptr<std::string>> cache;
  std::lock_guard lock(mutex);
  auto& slot = cache[utf8_literal];
  if (!slot) slot = std::make_unique<std::string>(Utf8ToCp932(utf8_literal));
  return slot->c_str();
}

}  // namespace plat
