// Rows of text in columns as the tool's windows show them: one fixed-pitch
// face for both scripts (IPA Gothic, where a full-width character is two
// half-width cells), so a row's columns are counted in cells and line up
// however Japanese and Latin text are mixed in it.
#pragma once
#include <string>

// The face the tool's lists and text windows draw rows with.
inline constexpr const char* kToolRowFace = "IPAGothic";

// Cells of UTF-8 text: 1 for a character before U+1100 (ASCII, Latin) and
// for the half-width forms, 2 for any other (kana, kanji, full-width forms).
int tool_text_cells(const std::string& utf8);

// The text with each tab replaced by spaces up to the next stop (every
// `stop` cells), which is where the report's tab runs line its columns up.
std::string tool_text_expand_tabs(const std::string& utf8, int stop = 4);

// The text followed by spaces up to `cells` cells (one space at least).
std::string tool_text_pad(const std::string& utf8, int cells);
