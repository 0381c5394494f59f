/*
 * Measures UTF-8 text in display cells and lays it out in columns. Next decodes one character at a
 * time, and Cells gives that character a width of one or two cells. Tab expansion and padding both
 * use these widths to keep a running column.
 */
#include "Tool/tool_text_columns.h"

namespace {

// The code point of the UTF-8 sequence at text[i], and its length; a byte
// that starts no sequence counts as one character of its own.
char32_t Next(const std::string& text, size_t i, size_t* length) {
  const auto b = static_cast<unsigned char>(text[i]);
  // A lead byte of 0xxxxxxx, 110xxxxx, 1110xxxx or 11110xxx sets the sequence length. Any other
  // byte, such as a stray continuation byte, stands alone as one character.
  size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  // A sequence cut short by the end of the string decodes as its lead byte alone.
  if (i + n > text.size()) n = 1;
  char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  *length = n;
  return c;
}

int Cells(char32_t c) {
  // Everything below U+1100 counts as narrow, including Latin, Greek and Cyrillic.
  if (c < 0x1100) return 1;
  if ((c >= 0xFF61 && c <= 0xFFDC) || (c >= 0xFFE8 && c <= 0xFFEE)) return 1;  // half-width forms
  return 2;
}

}  // namespace

int tool_text_cells(const std::string& utf8) {
  int cells = 0;
  for (size_t i = 0, n = 0; i < utf8.size(); i += n) cells += Cells(Next(utf8, i, &n));
  return cells;
}

std::string tool_text_expand_tabs(const std::string& utf8, int stop) {
  if (stop < 1) stop = 1;
  std::string out;
  int column = 0;
  for (size_t i = 0, n = 0; i < utf8.size(); i += n) {
    const char32_t c = Next(utf8, i, &n);
    if (c == '\t') {
      // The tab moves to the next multiple of stop. For example, at column 5 with stop 4 it goes
      // to column 8, so three spaces are added.
      const int to = (column / stop + 1) * stop;
      out.append(static_cast<size_t>(to - column), ' ');
      column = to;
      continue;
    }
    out.append(utf8, i, n);
    column += Cells(c);
  }
  return out;
}

std::string tool_text_pad(const std::string& utf8, int cells) {
  const int used = tool_text_cells(utf8);
  // At least one space is always added. Text of 5 cells padded to 8 gets 3 spaces, and text
  // already 8 or more cells wide still gets 1.
  return utf8 + std::string(static_cast<size_t>(used < cells ? cells - used : 1), ' ');
}
