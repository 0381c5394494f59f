// The string, image-seen and player-name commands on the script machine,
// as a table of short scripts and what each leaves in the string variables,
// the result register and the flags; the format expansions and the small
// text routines; the player-name save block read back, sound and damaged.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "component_entries.h"
#include "platform/core/byte_io.h"
#include "platform/core/backend.h"
#include "platform/window/message_box.h"
#include "save/save.h"
#include "strings/strings.h"
#include "support/vm_harness.h"

using vmtest::LogCapture;
using vmtest::Machine;

namespace {

// Converts the expected text to CP932, the bytes the engine keeps in its variables and name, so
// comparisons are byte for byte.
std::string Sj(const char* utf8) { return plat::Utf8ToCp932(utf8); }
// Reads up to the first zero but never more than 255 bytes, so a variable left without a
// terminator still reads as the bytes it holds. For example, strcpyf of "abc" with -1 over "zzzzz"
// reads back as "abczz".
std::string Var(Machine& m, int n) { return std::string(m.ctx->stringVariables[n], strnlen(m.ctx->stringVariables[n], 255)); }
// Zeroes all 255 bytes first so nothing of an earlier value stays past the new terminator. It then
// copies at most 254 bytes, so byte 254 is always zero; the 300-byte kLong goes in as 254 'z'.
void SetVar(Machine& m, int n, const std::string& s) {
  std::memset(m.ctx->stringVariables[n], 0, 255);
  std::memcpy(m.ctx->stringVariables[n], s.data(), std::min<size_t>(s.size(), 254));
}

// One table row. The run presets str1, runs the script, then compares one variable and r1.
struct Case {
  const char* name;
  const char* script;
  const char* preset;  // str1 before the run ("" none)
  int var;             // string variable to read after (-1 none)
  std::string want;    // its text
  // INT32_MIN cannot be confused with a result any row expects, so it marks "leave r1 unchecked".
  int32_t r1;          // expected r1 (INT32_MIN: not checked)
};

// Longer than a variable holds, so SetVar stores only 254 bytes of it; wsprint_cut_at_254 expects
// exactly those 254 back through "%t".
const std::string kLong(300, 'z');

// A row with a null script runs the default wsprint of str2 into str1. In the nine-escape row only
// eight values are given, so the ninth %d prints 0: "12345678" then "0".
std::vector<Case> Cases() {
  return {
      {"string_clears_and_names_slot", "call string 3 -> r1", "", 3, "", 0x10000003},
      {"string_outside_slots_refused", "call string 8 -> r1", "", -1, "", 0x0FFFFFFF},
      {"strcpyf_minus_one_whole", "call strcpyf str1, \"abc\", -1", "", 1, "abc", INT32_MIN},
      // As strncpy: a text as long as the length gets no terminator.
      {"strcpyf_minus_one_no_terminator", "call strcpyf str1, \"abc\", -1", "zzzzz", 1, "abczz", INT32_MIN},
      {"strcpyf_two_keeps_rest", "call strcpyf str1, \"abc\", 2", "xyzw", 1, "abzw", INT32_MIN},
      {"strcpyf_length_clamped", "call strcpyf str1, \"abc\", 9999", "xyzw", 1, "abc", INT32_MIN},
      {"strcpyf_length_below_minus_one", "call strcpyf str1, \"abc\", -7", "xyzw", 1, "xyzw", INT32_MIN},
      {"wsprint_decimal_and_percent", "call wsprint str1, \"%d%%\", 5, 0, 0, 0, 0, 0, 0, 0", "", 1, "5%", INT32_MIN},
      {"wsprint_width_hex", "call wsprint str1, \"%5X\", 255, 0, 0, 0, 0, 0, 0, 0", "", 1, "   FF", INT32_MIN},
      {"wsprint_long_prefix", "call wsprint str1, \"%ld|%lx|%-4lX|%05ld\", -12, 255, 171, 42, 0, 0, 0, 0", "", 1,
       "-12|ff|AB  |00042", INT32_MIN},
      {"wsprint_s_is_literal", "call wsprint str1, \"%s%d\", 7, 0, 0, 0, 0, 0, 0, 0", "", 1, "%s7", INT32_MIN},
      {"wsprint_n_is_literal", "call wsprint str1, \"%n|%999d\", 7, 0, 0, 0, 0, 0, 0, 0", "", 1, "%n|%999d", INT32_MIN},
      {"wsprint_nine_escapes_last_zero", "call wsprint str1, \"%d%d%d%d%d%d%d%d%d\", 1, 2, 3, 4, 5, 6, 7, 8", "", 1,
       "123456780", INT32_MIN},
      {"wsprint_text_of_variable", "call wsprint str1, \"<%t>\", str2, 0, 0, 0, 0, 0, 0, 0", "", 1, "<two>", INT32_MIN},
      {"wsprint_cut_at_254", nullptr, "", 1, std::string(254, 'z'), INT32_MIN},
      {"strcatf_appends", "call strcatf str1, \"def\"", "abc", 1, "abcdef", INT32_MIN},
      {"strreplace_in_place", "call strreplace str1, \"cd\", \"XYZW\"", "abcdefgh", 1, "abXYZWgh", INT32_MIN},
      {"strreplace_absent_nothing", "call strreplace str1, \"q\", \"X\"", "abc", 1, "abc", INT32_MIN},
      {"strstrf_found", "call strstrf \"hello\", \"ll\" -> r1", "", -1, "", 1},
      {"strstrf_absent", "call strstrf \"hello\", \"lx\" -> r1", "", -1, "", 0},
      {"strgetcf_middle", "call strgetcf \"12345\", 1, 3 -> r1", "", -1, "", 234},
      {"strgetcf_start_outside", "call strgetcf \"12345\", 10, 3 -> r1", "", -1, "", 0},
      {"strgetcf_count_past_end", "call strgetcf \"12345\", 3, 99 -> r1", "", -1, "", 45},
      {"strgetcf_negative", "call strgetcf \"12345\", -4, -2 -> r1", "", -1, "", 0},
      {"destination_not_variable", "call strcatf 5, \"x\"", "abc", 1, "abc", INT32_MIN},
      {"ret_one", "call ret_one -> r1", "", -1, "", 1},
      {"base_register_get", "mov base, 9\ncall base_register_get -> r1", "", -1, "", 9},
      {"is_debug_off", "call is_debug -> r1", "", -1, "", 0},
      {"is_playername_unchanged", "call is_playername -> r1", "", -1, "", 0},
  };
}

// Holds no state of its own; every row builds its own Machine, so one row's writes cannot reach
// the next.
class StringCommand : public ::testing::TestWithParam<Case> {};

TEST_P(StringCommand, LeavesWhatTheScriptAsked) {
  const Case& c = GetParam();
  std::string script = c.script ? c.script : "call wsprint str1, \"%t\", str2, 0, 0, 0, 0, 0, 0, 0";
  Machine m(std::string("main:\n    ") + script + "\n");
  // Stops a row whose script did not assemble, instead of reporting the untouched presets as wrong
  // results.
  ASSERT_TRUE(m.ok);
  LogCapture log;
  // Every variable starts as "old" so that stray writes show up in the check below; str1 and str2
  // are overwritten right after with the row's own values.
  for (int i = 0; i < 8; ++i) SetVar(m, i, "old");
  SetVar(m, 1, c.preset);
  SetVar(m, 2, c.script ? "two" : kLong);
  // A value no row expects, so a command that forgets to set r1 fails a row that expects 0.
  m.Reg(1) = 0x5555;
  m.RunToEnd();
  if (c.var >= 0) {
    EXPECT_EQ(Var(m, c.var), c.want);
    // Checks the terminator rule after the command, even for rows that copy without a terminator.
    EXPECT_EQ(m.ctx->stringVariables[c.var][254], 0) << "every variable ends inside its 255 bytes";
  }
  if (c.r1 != INT32_MIN) {
    EXPECT_EQ(m.Reg(1), c.r1) << log.All();
  }
  // No command writes outside the eight variables.
  for (int i = 4; i < 8; ++i) {
    if (i != c.var) {
      EXPECT_EQ(Var(m, i), "old") << i;
    }
  }
}

// Each row is reported under its own name, so the names must stay unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, StringCommand, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Both destinations fail: an integer, and a value the engine logs as an out-of-range string
// variable. The test expects each failure to be logged while the run goes on.
TEST(StringCommands, DestinationOfOtherKindLogsAndKeeps) {
  Machine m("main:\n    call wsprint 3, \"x\", 0, 0, 0, 0, 0, 0, 0, 0\n    call strreplace 0x10000009, \"a\", \"b\"\n");
  LogCapture log;
  m.RunToEnd();
  EXPECT_TRUE(log.Has(0, "wsprint : string型以外の型を指定しました。")) << log.All();
  EXPECT_TRUE(log.HasAny("string variable out of range")) << log.All();
}

// 250 'a' plus "bcde" is 254 bytes, and putting "XYZ" in place of "e" would make 256. Only "X"
// fits before the terminator, and str2 keeps its text.
TEST(StringCommands, ReplaceNeverWritesPastByte253) {
  Machine m("main:\n    call strreplace str1, \"e\", \"XYZ\"\n");
  SetVar(m, 1, std::string(250, 'a') + "bcde");
  SetVar(m, 2, "keep");
  m.RunToEnd();
  EXPECT_EQ(Var(m, 1), std::string(250, 'a') + "bcdX");
  EXPECT_EQ(Var(m, 2), "keep");
}

// 130 kana are 260 bytes, which SetVar cuts to 254 (127 characters). "x" plus those makes 255, so
// the last character goes whole: 1 + 126 × 2 = 253 bytes, still ending in a full "あ".
TEST(StringCommands, WsprintCutsOnWholeCharacters) {
  // 127 two-byte characters are 254 bytes; one more byte pushes the last
  // character out whole instead of splitting it.
  std::string kana;
  for (int i = 0; i < 130; ++i) kana += Sj("あ");
  Machine m("main:\n    call wsprint str1, \"x%t\", str2, 0, 0, 0, 0, 0, 0, 0\n");
  SetVar(m, 2, kana);
  m.RunToEnd();
  const std::string v = Var(m, 1);
  EXPECT_EQ(v.size(), 253u);
  EXPECT_EQ(v.substr(v.size() - 2), Sj("あ"));
}

TEST(ImageSeen, SetClearAndOutside) {
  Machine m(R"(main:
    call is_image_seen 5, none, none, none, none, none, none, none -> r1
    call image_seen_set 5
    call is_image_seen 5, none, none, none, none, none, none, none -> r2
    call image_seen_clear 5
    call is_image_seen none, 5, none, none, none, none, none, none -> r3
    call image_seen_set 4000
    call is_image_seen 4000, 9999999, none, none, none, none, none, none -> r4
    call image_seen_set 5
    call is_image_seen 5, none, none, none, none, none, none, none -> r5
)");
  uint8_t flags[4] = {};
  m.record().imageSeenFlags = flags;
  m.record().imageSeenFlagsSize = sizeof flags;
  m.RunToEnd();
  m.record().imageSeenFlags = nullptr;
  m.record().imageSeenFlagsSize = 0;
  EXPECT_EQ(m.Reg(1), 0);
  EXPECT_EQ(m.Reg(2), 3);
  EXPECT_EQ(m.Reg(3), 1);
  // With 4 bytes of flags, images 4000 and 9999999 lie outside. Setting 4000 writes nothing, and
  // asking about them reads 0.
  EXPECT_EQ(m.Reg(4), 0) << "outside the flags reads 0";
  EXPECT_EQ(m.Reg(5), 1) << "seen again: 01 stays 01";
  EXPECT_EQ(flags[1], 0x04);
  EXPECT_EQ(flags[0] | flags[2] | flags[3], 0) << "nothing written outside";
}

// With 3 bytes of flags, fill must turn every bit on, so ANDing the three bytes gives 0xFF.
TEST(ImageSeen, FillSetsEveryFlag) {
  Machine m("main:\n    call image_seen_fill\n    call is_image_seen 3, none, none, none, none, none, none, none -> r1\n");
  uint8_t flags[3] = {};
  m.record().imageSeenFlags = flags;
  m.record().imageSeenFlagsSize = sizeof flags;
  m.RunToEnd();
  m.record().imageSeenFlags = nullptr;
  m.record().imageSeenFlagsSize = 0;
  EXPECT_EQ(m.Reg(1), 3);
  EXPECT_EQ(flags[0] & flags[1] & flags[2], 0xFF);
}

TEST(FormatExpansion, DebugOutputEscapes) {
  Machine m("main:\n    end\n");
  SetVar(m, 0, "name");
  const int32_t v[7] = {42, 255, 0x10000000, 1, 2, 3, 4};
  // The values are taken in order: %d takes 42, %x prints 255 as eight upper-case digits, and %t
  // takes the third value and prints str0's "name". %q prints nothing and %% prints one percent
  // sign.
  EXPECT_EQ(debug_output_expand(m.ctx, "a%d b%x c%t d%q e%%", v), "a42 b000000FF cname d e%");
  EXPECT_EQ(debug_output_expand(m.ctx, "%s%n", v), "") << "other escapes print nothing";
}

TEST(FormatExpansion, DebugOutputSevenLongTextsStayInTheBuffer) {
  // The push puts the 400-byte text into the program, so textOffset gives a value that %t can
  // expand.
  Machine m("main:\n    push \"" + std::string(400, 'q') + "\"\n");
  const int32_t t = static_cast<int32_t>(m.out.textOffset.at(std::string(400, 'q')));
  const int32_t v[7] = {t, t, t, t, t, t, t};
  std::string fmt = std::string(300, 'f') + "%t%t%t%t%t%t%t";
  const std::string out = debug_output_expand(m.ctx, fmt.c_str(), v);
  // 300 + 7 x 259 bytes would overflow the 2048-byte buffer: cut there.
  EXPECT_EQ(out.size(), kDebugOutputMax);
  EXPECT_EQ(out.substr(0, 300), std::string(300, 'f'));
  // Past the 300 'f' the output is only 'q', so the cut falls inside an expanded text and leaves
  // no other bytes.
  EXPECT_EQ(out.find_first_not_of('q', 300), std::string::npos);
}

TEST(TextRoutines, Table) {
  char t[300] = " a,b\tc \r\n";
  // str_token removes every delimiter character in place and returns the new length: " a,b\tc
  // \r\n" becomes "a,bc", which is 4.
  EXPECT_EQ(str_token(t, " \t\r\n"), 4);
  EXPECT_STREQ(t, "a,bc");
  char empty[4] = "";
  EXPECT_EQ(str_token(empty, "x"), 0);

  int used = -1;
  // Hex with an optional "0x". used counts the characters read, 4 for "0x1F", and is 0 when no
  // digit is found.
  EXPECT_EQ(str_format("0x1Fzz", &used), 0x1Fu);
  EXPECT_EQ(used, 4);
  EXPECT_EQ(str_format("ff", nullptr), 0xFFu);
  EXPECT_EQ(str_format("zz", &used), 0u);
  EXPECT_EQ(used, 0);
  EXPECT_EQ(str_format("123456789abcdef", nullptr), 0xFFFFFFFFu) << "saturates";

  int digits = -1;
  // digits counts only digits, so a lone "+" reads 0 digits and gives 0. Values out of range clamp
  // to INT32_MAX or INT32_MIN.
  EXPECT_EQ(str_to_int("-123x", &digits), -123);
  EXPECT_EQ(digits, 3);
  EXPECT_EQ(str_to_int("+", &digits), 0);
  EXPECT_EQ(digits, 0);
  EXPECT_EQ(str_to_int("99999999999", nullptr), INT32_MAX);
  EXPECT_EQ(str_to_int("-99999999999", nullptr), INT32_MIN);

  char field[4];
  // Field 1 of "aa|bbbbbb|c" is cut to 3 characters plus a terminator by the 4-byte destination.
  EXPECT_EQ(str_token_next("aa|bbbbbb|c", 1, '|', field, sizeof field), 1);
  EXPECT_STREQ(field, "bbb") << "bounded by the destination";
  EXPECT_EQ(str_token_next("aa|b", 2, '|', field, sizeof field), 0);
  // A trailing separator makes field 2 exist but empty, where "aa|b" has no field 2 at all.
  EXPECT_EQ(str_token_next("aa|b|", 2, '|', field, sizeof field), 1);
  EXPECT_STREQ(field, "");

  const char* abc = "abc";
  EXPECT_EQ(str_find_char(abc, 'c'), abc + 2);
  EXPECT_EQ(str_find_char(abc, 'x'), nullptr);

  const int32_t r0[4] = {0, 0, 100, 100}, r1[4] = {100, 0, 300, 200};
  MonitorSearch find{7, 0, {}, kMonitorFindHandle};
  // The callback returns true to go on enumerating and false to stop. The search stops at handle
  // 7, with index 1 and that monitor's rectangle.
  EXPECT_TRUE(monitor_enum_proc(5, r0, &find));
  EXPECT_FALSE(monitor_enum_proc(7, r1, &find));
  EXPECT_EQ(find.index, 1);
  EXPECT_EQ(find.rect[2], 300);
  // The second search stops on the second monitor it is shown, leaving monitor 7 and index 2.
  MonitorSearch pick{0, 1, {}, 0x2};
  EXPECT_TRUE(monitor_enum_proc(5, r0, &pick));
  EXPECT_FALSE(monitor_enum_proc(7, r1, &pick));
  EXPECT_EQ(pick.monitor, 7);
  EXPECT_EQ(pick.index, 2);
}

// A name set with n < 0 loses only what the message window would read as a
// tag ("<") or a glyph of the extra font (the "%" of "%digit", and one at
// the end, where a digit of the line may follow); "&", a "%" before
// anything else and the digit itself stay.
TEST(PlayerName, NegativeCountSetsAtOnceWithoutTagCharacters) {
  struct Case {
    const char* text;
    const char* name;
  } cases[] = {
      {"<ユ&ウ%キ>", "ユ&ウ%キ>"},
      {"ア%1イ", "ア1イ"},
      {"%%9", "9"},
      {"A&B%", "A&B"},
      {"%a", "%a"},
      {"<br>名前", "br>名前"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Machine m(std::string("main:\n    call set_playername \"") + c.text + "\", -1 -> r1\n    mov r2, 1\n");
    // r1 starts at 77 so the expected 1 must come from the command itself.
    m.Reg(1) = 77;
    // A single Run: r2 being 1 afterwards proves the negative count needed no frame of waiting.
    m.Run();
    EXPECT_EQ(std::string(m.ctx->playerName.name), Sj(c.name));
    EXPECT_EQ(m.ctx->playerName.nameLength, static_cast<int32_t>(Sj(c.name).size()));
    EXPECT_EQ(m.Reg(2), 1) << "no wait: the script went on in the same frame";
    EXPECT_EQ(m.Reg(1), 1) << "an accepted name";
  }
}

TEST(PlayerName, DefaultOver32BytesFails) {
  Machine m("main:\n    call set_playername \"" + std::string(33, 'a') + "\", 3\n");
  LogCapture log;
  // Headless boxes are logged, not shown, so the single overflow box can be read back.
  plat::UseHeadless(true);
  plat::HeadlessBoxReset();
  m.RunToEnd();
  EXPECT_EQ(m.ctx->playerName.state, 0);
  ASSERT_EQ(plat::HeadlessBoxLog().size(), 1u);
  EXPECT_EQ(plat::HeadlessBoxLog()[0].text, Sj("バッファオーバー"));
  EXPECT_TRUE(log.HasAny("内部エラー")) << "the handler failed";
}

// Builds the 40-byte name block: 32 name bytes padded with zeros (a 32-byte name keeps no zero),
// then length and changed as ByteWriter writes 32-bit values.
std::vector<uint8_t> NameBlock(const std::string& name, uint32_t length, uint32_t changed) {
  plat::ByteWriter w;
  std::string n = name;
  n.resize(32, '\0');
  w.Bytes(n.data(), 32);
  w.U32(length);
  w.U32(changed);
  return w.bytes();
}

TEST(PlayerName, SaveBlockRoundTripAndDamagedBlocks) {
  Machine m("main:\n    end\n");
  player_name_set_direct(m.ctx, Sj("ユウキ").c_str());
  m.ctx->playerName.changed = 1;
  std::vector<uint8_t> buf(64);
  uint32_t used = 0;
  ASSERT_TRUE(player_name_save(m.ctx, buf, &used));
  // "ユウキ" is 6 CP932 bytes, and the block is always 40 bytes long whatever the name's length.
  ASSERT_EQ(used, 40u);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 40), NameBlock(Sj("ユウキ"), 6, 1));

  struct Damaged {
    std::vector<uint8_t> block;
    std::string name;
    int length;
  } damaged[] = {
      {NameBlock(std::string(32, 'n'), 999, 1), std::string(32, 'n'), 32},  // no zero, lying length
      {NameBlock("abc", 2, 0), "ab", 2},                                      // the length cuts
      {NameBlock(Sj("ユウキ").substr(0, 5), 5, 0), Sj("ユウ"), 4},           // half a character
  };
  // Each damaged block restores with whole characters and the stated length. A 999 length over 32
  // 'n' gives 32, length 2 cuts "abc" to "ab", and 5 bytes lose the half character to leave 4.
  for (const Damaged& d : damaged) {
    uint32_t cursor = 0;
    ASSERT_TRUE(player_name_restore(m.ctx, d.block, &cursor));
    // The cursor moves past the whole block even when its contents are damaged.
    EXPECT_EQ(cursor, 40u);
    EXPECT_EQ(std::string(m.ctx->playerName.name), d.name);
    EXPECT_EQ(m.ctx->playerName.nameLength, d.length);
  }
  std::vector<uint8_t> shortBlock(39);
  uint32_t cursor = 0;
  // A 39-byte block is one byte short of a block; restore fails and the cursor stays at 0.
  EXPECT_FALSE(player_name_restore(m.ctx, shortBlock, &cursor));
  EXPECT_EQ(cursor, 0u) << "a short block is refused where it stands";
}

}  // namespace
