// Code page 932 (Shift-JIS) <-> UTF-8, used only where text leaves the
// program: window titles, message boxes, file names, the terminal; and the
// lossless form in which names of the file system live inside it.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

// Text: unconvertible bytes become '?'; conversion never fails. The UTF-8
// is always valid, for showing: bytes kept by NativeToCp932 come back, and
// those that are no UTF-8 show as U+FFFD.
std::string Cp932ToUtf8(std::string_view cp932);
std::string Utf8ToCp932(std::string_view utf8);

// Names from the file system are bytes (usually UTF-8) that need not fit
// code page 932. NativeToCp932 never loses one: a character that converts
// to code page 932 and back exactly is converted; every other byte (a letter
// code page 932 lacks, a byte that is no UTF-8, a '\' inside a name, a
// character of the user-defined area) is kept as one double-byte character
// of the user-defined area, lead 0xF1..0xF3 and trail 0x80..0xBF, a trail
// that is never '\', '/' or a-z, so splitting at separators and folding
// letter case leave it alone. Cp932ToNative gives the same bytes back; other
// Shift-JIS converts as Cp932ToUtf8 does. Use them for every path and for
// text that may hold one, never Utf8ToCp932.
std::string NativeToCp932(std::string_view native);
std::string Cp932ToNative(std::string_view cp932);

// A Shift-JIS copy of a UTF-8 literal, kept for the life of the process, so
// source files can be UTF-8 while the program's text stays code page 932.
const char* Sjis(const char* utf8_literal);

// The Unicode code point of one code page 932 character: a single byte
// (below 0x100) or lead * 256 + trail. 0 when the code has no character.
// Drawing text needs this per glyph, so the whole table is built once.
uint32_t Cp932CodeToUnicode(uint32_t code);

// True when byte b starts a two-byte Shift-JIS character.
inline bool IsSjisLead(unsigned char b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

}  // namespace plat
