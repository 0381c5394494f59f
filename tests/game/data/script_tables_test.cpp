// Script.src and its tables: round trips through the assembler (plain and
// scrambled), string and record operands, graphic.dat, archive.dat, and a
// table of short, lying and corrupt files that must be refused cleanly.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>

#include "data/archive_list.h"
#include "support/engine_fixture.h"
#include "support/vm_harness.h"

using vmtest::LogCapture;
using vmtest::Machine;

namespace {

// Converts a UTF-8 literal to CP932 bytes, so that expectations compare against the same bytes the
// assembled tables and the string variables hold.
std::string Sj(const char* utf8) { return plat::Utf8ToCp932(utf8); }

// Packs each word little-endian, low byte first: Le32({0x12345678}) gives 78 56 34 12, and two
// words give 8 bytes.
std::vector<uint8_t> Le32(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
  return out;
}

// Holds two strings, two file names, one three-element table and three graphic records. The
// parameterised test assembles it plain and scrambled, and the file-layer test assembles it with
// only some tables scrambled.
const char* const kTablesSource = R"(
.stamp 77
main:
    push "太郎"
    push "こんにちは。"
    push file"bg01"
    push file"ev_a"
    jmp @main
.table tab 1, 2, 0x12345678
.graphic "BG01" move=10,20 scale=150 colour=0x80FFFFFF
.graphic "EV_A" file="ev_a_big" priority=2 render=1
.graphic "BG02"
)";

// The parameter is true when ".scramble all" is put in front of the shared source.
class TableRoundTrip : public ::testing::TestWithParam<bool> {};

TEST_P(TableRoundTrip, TablesReadBackAsWritten) {
  const bool scrambled = GetParam();
  std::string source = std::string(scrambled ? ".scramble all\n" : "") + kTablesSource;
  Machine m(source);
  ASSERT_TRUE(m.ok);
  // The plain assembly is the reference that the loaded images and the scrambled bodies are
  // compared against.
  kasm::Output plain = vmtest::AssembleOrFail(kTablesSource);
  // The first byte of every one of the five images is '$' exactly when the source asked for
  // scrambling, and is something else otherwise.
  for (const auto* file : {&m.out.text, &m.out.file, &m.out.mem, &m.out.point, &m.out.graphic}) {
    EXPECT_EQ((*file)[0] == '$', scrambled);
  }
  if (scrambled) {
    EXPECT_NE(m.out.text, plain.text) << "a scrambled body differs from the plain one";
  }
  // The loaded images are the plain ones, whatever was on disk.
  EXPECT_EQ(std::memcmp(m.ctx->data.text + 16, plain.text.data() + 16, plain.text.size() - 16), 0);
  // Both compares start at byte 16, leaving out the header whose first byte differs when the disk
  // image was scrambled.
  EXPECT_EQ(std::memcmp(m.ctx->data.mem + 16, plain.mem.data() + 16, plain.mem.size() - 16), 0);

  EXPECT_EQ(text_word_count(m.ctx), 2u);
  // Record 0 is counted though it names no picture, so two file names give a count of three.
  EXPECT_EQ(file_record_count(m.ctx), 3u) << "two names after record 0, which is no picture";
  uint8_t entry[64];
  // entry[0] holds the text-word number. The strings were pushed in the order "太郎" then "こんにちは。",
  // and the expected numbers are 0 and 1.
  get_string_operand(m.ctx, m.out.textOffset.at("こんにちは。"), entry);
  EXPECT_EQ(entry[0], 1) << "text-word number";
  EXPECT_EQ(string_operand_text(entry), Sj("こんにちは。"));
  get_string_operand(m.ctx, m.out.textOffset.at("太郎"), entry);
  EXPECT_EQ(entry[0], 0);
  EXPECT_EQ(string_operand_text(entry), Sj("太郎"));

  uint8_t name[32];
  // The source wrote file"ev_a", and the record comes back as "EV_A".
  ASSERT_TRUE(get_record_operand(m.ctx, m.out.fileRecord.at("EV_A"), name, false));
  EXPECT_STREQ(reinterpret_cast<char*>(name), "EV_A") << "file names are upper-cased";

  const int32_t* mem = reinterpret_cast<const int32_t*>(m.ctx->data.mem + 16);
  // The descriptor packs the first element's index in the high 16 bits and the count in the low
  // bits: 1 << 16 | 3 is 0x10003. The three elements then sit at mem[1] to mem[3], so the last
  // one, 0x12345678, is mem[3].
  EXPECT_EQ(mem[0], 1 << 16 | 3) << "the descriptor: first element, count";
  EXPECT_EQ(mem[3], 0x12345678);

  // The offset starts at 99, so a result of 0 shows that the call wrote it.
  uint32_t offset = 99;
  ASSERT_TRUE(label_code_offset(m.ctx, m.out.labelNumber.at("main"), &offset));
  EXPECT_EQ(offset, 0u);

  // A graphic record is 132 bytes: a 32-byte key followed by 25 little-endian words. The words are
  // copied out with memcpy rather than read in place through a cast pointer.
  uint8_t record[132];
  uint8_t key[32] = "BG01";
  ASSERT_TRUE(graphic_find(m.ctx, key, record));
  uint32_t words[25];
  std::memcpy(words, record + 32, sizeof words);
  EXPECT_EQ(words[0], 0x20000u | 0x40000u | 0x80000u | 0x100000u) << "flags from the attributes given";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record + 36)), "BG01") << "the file defaults to the name";
  // Words 19 to 22 carry the move pair, the scale and the colour, in the order the .graphic line
  // gave them.
  EXPECT_EQ(words[19], 10u);
  EXPECT_EQ(words[20], 20u);
  EXPECT_EQ(words[21], 150u);
  EXPECT_EQ(words[22], 0x80FFFFFFu);
  uint8_t key2[32] = "EV_A";
  ASSERT_TRUE(graphic_find(m.ctx, key2, record));
  // A file= attribute replaces the default and is upper-cased like the name: "ev_a_big" becomes
  // "EV_A_BIG".
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record + 36)), "EV_A_BIG");
  std::memcpy(words, record + 32, sizeof words);
  EXPECT_EQ(words[17], 2u) << "priority step";
  uint8_t missing[32] = "BG03";
  EXPECT_FALSE(graphic_find(m.ctx, missing, record));
  EXPECT_EQ(record[0], 0) << "the caller's buffer is zeroed";
  // 0x82 is a CP932 lead byte, so a key that begins with a double-byte character cannot be found.
  uint8_t high[32] = {0x82, 0xA0};
  EXPECT_FALSE(graphic_find(m.ctx, high, record)) << "bytes of 0x80 and above have no bucket";
}

// The name generator gives the two instances the suffixes Plain and Scrambled.
INSTANTIATE_TEST_SUITE_P(Tables, TableRoundTrip, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Scrambled" : "Plain"; });

// ---- String and record operands ----

TEST(StringOperands, EdgesOfTextDat) {
  LogCapture log;
  // The two pushes place "xyz" in Text.dat after "abcdefgh". This gives one string to cut short
  // and one near the end of the file.
  Machine m("push \"abcdefgh\"\npush \"xyz\"");
  ASSERT_TRUE(m.ok);
  const uint32_t first = m.out.textOffset.at("abcdefgh"), last = m.out.textOffset.at("xyz");
  uint8_t out[16];
  // Cut by the maximum length: still ends inside the buffer.
  uint8_t small[8];
  get_string_operand(m.ctx, first, small);
  // The result is the text "abc" plus its terminator in bytes 4 to 7 of the 8-byte buffer, after
  // the 4-byte word number.
  EXPECT_STREQ(reinterpret_cast<char*>(small + 4), "abc");
  // Near the end of the file only what remains is copied.
  get_string_operand(m.ctx, last + 6, out);
  EXPECT_EQ(out[0], 'z');
  EXPECT_EQ(out[1], 0);
  // At or beyond the end: word 0 and no text.
  get_string_operand(m.ctx, m.ctx->data.textSize, out);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 5), std::string(5, '\0'));
  // No string at all.
  std::memset(out, 0x55, sizeof out);
  get_string_operand(m.ctx, kNoOperand, out);
  for (uint8_t b : out) EXPECT_EQ(b, 0);
  // A string variable: word 0 and its text.
  std::strcpy(m.ctx->stringVariables[3], "var");
  // kStringVariableBit turns the operand into a string variable index; here that is slot 3.
  get_string_operand(m.ctx, kStringVariableBit | 3, out);
  EXPECT_EQ(out[0], 0);
  EXPECT_STREQ(reinterpret_cast<char*>(out + 4), "var");
  // A variable that does not exist.
  get_string_operand(m.ctx, kStringVariableBit | 9, out);
  EXPECT_EQ(out[4], 0);
  EXPECT_TRUE(log.Has(kDebugWindowError, "string variable out of range: 9")) << log.All();
}

TEST(RecordOperands, StringVariablesAreUpperCasedInAToZOnly) {
  Machine m("push file\"a\"");
  ASSERT_TRUE(m.ok);
  // The text mixes lower-case ASCII, a double-byte CP932 character and an underscore. Only the
  // letters a to z are raised; the other bytes pass as they are.
  std::string text = "ab" + Sj("あ") + "_cd";
  std::strcpy(m.ctx->stringVariables[1], text.c_str());
  uint8_t out[32];
  ASSERT_TRUE(get_record_operand(m.ctx, kStringVariableBit | 1, out, true));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), "AB" + Sj("あ") + "_CD");
  // A 40-character variable comes back as 31 upper-case letters plus a terminator, filling the
  // 32-byte buffer.
  std::string longer(40, 'q');
  std::strcpy(m.ctx->stringVariables[2], longer.c_str());
  ASSERT_TRUE(get_record_operand(m.ctx, kStringVariableBit | 2, out, false));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), std::string(31, 'Q'));
  LogCapture log;
  // The program names one file, so the only valid records are 0 and 1; record 2 is out of range
  // and logged.
  EXPECT_FALSE(get_record_operand(m.ctx, 2, out, false)) << "File.dat holds no picture and one name";
  EXPECT_TRUE(log.Has(kDebugWindowError, "File.dat record out of range: 2")) << log.All();
}

TEST(ImageNumbers, MapToSlots) {
  LogCapture log;
  // Each image number maps to a slot index. A number the mapping has no form for yields -1, and
  // the logged line quotes it in hex.
  EXPECT_EQ(image_no_to_index(0x00000005), 21);
  EXPECT_EQ(image_no_to_index(0x01000007), 7);
  EXPECT_EQ(image_no_to_index(0x02300005), 533);
  EXPECT_EQ(image_no_to_index(0x05000000), -1);
  EXPECT_TRUE(log.Has(kDebugWindowError, "fail original image no : 0x05000000"));
}

// ---- The scrambler ----

// The unscrambling rule written out word by word, to check the loader's.
std::vector<uint8_t> UnscrambleByTheRule(std::vector<uint8_t> body) {
  // The counter starts at 4 and goes up by one for each word, modulo 256. The first byte of a word
  // is rotated left by the counter modulo 8, then the whole word is XORed with both constants.
  // Bytes after the last whole word are left alone.
  unsigned c = 4;
  for (size_t at = 0; at + 4 <= body.size(); at += 4) {
    unsigned r = c % 8;
    // The byte is promoted to int, so when r is 0 the right shift by 8 gives 0 and the byte stays
    // as it was.
    body[at] = static_cast<uint8_t>(((body[at] << r) | (body[at] >> (8 - r))) & 0xFF);
    uint32_t w = body[at] | body[at + 1] << 8 | body[at + 2] << 16 | uint32_t(body[at + 3]) << 24;
    w = (w ^ 0x2C71B5E9u) ^ 0x6D0A93F4u;
    for (int i = 0; i < 4; ++i) body[at + i] = static_cast<uint8_t>(w >> (8 * i));
    c = (c + 1) % 256;
  }
  return body;
}

TEST(Scrambler, FollowsTheRuleAcrossTheCounterWrapAndKeepsTheTail) {
  // The fixed seed makes the random body, and so any failure, repeatable.
  std::mt19937 random(7);
  // Word k uses counter (4 + k) % 256, so word 252 is the first that uses 0. The 1203 bytes make
  // 300 words and a 3-byte tail.
  std::vector<uint8_t> body(4 * 300 + 3);  // the counter wraps at word 252
  for (uint8_t& b : body) b = static_cast<uint8_t>(random());
  std::vector<uint8_t> expect = UnscrambleByTheRule(body);
  std::vector<uint8_t> got = body;
  data_unscramble(got.data(), got.size());
  EXPECT_EQ(got, expect);
  // The 3 trailing bytes that do not make a word come through unchanged.
  EXPECT_EQ(std::vector<uint8_t>(got.end() - 3, got.end()), std::vector<uint8_t>(body.end() - 3, body.end()));
  data_scramble(got.data(), got.size());
  EXPECT_EQ(got, body) << "scrambling undoes unscrambling";
  // A body shorter than one word has nothing to unscramble.
  std::vector<uint8_t> tiny = {1, 2, 3};
  data_unscramble(tiny.data(), tiny.size());
  EXPECT_EQ(tiny, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(Scrambler, APlainTableIsUsedAsRead) {
  Machine m("nop");
  // TableFile takes a count, a body and whether to scramble. The plain table is loaded as it was
  // read, header included.
  std::vector<uint8_t> mem = kasm::TableFile(0, Le32({0x2C71B5E9, 5}), false);
  ASSERT_TRUE(table_load_image(m.ctx, DataTable::kMem, mem));
  EXPECT_EQ(std::memcmp(m.ctx->data.mem, mem.data(), mem.size()), 0);
  std::vector<uint8_t> scrambled = kasm::TableFile(0, Le32({0x2C71B5E9, 5}), true);
  ASSERT_TRUE(table_load_image(m.ctx, DataTable::kMem, scrambled));
  // The scrambled image loads to the same 8 body bytes. The header is not compared because its
  // marker byte differs.
  EXPECT_EQ(std::memcmp(m.ctx->data.mem + 16, mem.data() + 16, 8), 0);
}

// ---- Files that lie ----

enum class Target { kScript, kFile, kText, kMem, kPoint, kGraphic };

// A case names the test, picks the loader to call, gives the file bytes, and gives a piece of the
// error line that must be logged.
struct CorruptCase {
  const char* name;
  Target target;
  std::vector<uint8_t> bytes;
  const char* line;
};

// Script headers are three little-endian words, so code begins at byte 12. The third word is the
// entry pc, which must land on a whole code word.
std::vector<uint8_t> Script(std::initializer_list<uint32_t> words) { return Le32(words); }

// The header and bucket area take 2056 bytes, followed by the 132-byte records. The bucket for a
// first byte b starts at 16 + 8 * b, with a 16-bit count and a 32-bit offset at +4. 'B' is 66, so
// its bucket sits at byte 544.
std::vector<uint8_t> GraphicWithBucket(uint8_t byte, uint16_t count, uint32_t offset, size_t records) {
  std::vector<uint8_t> g(2056 + records * 132, 0);
  uint8_t* b = g.data() + 16 + 8 * byte;
  b[0] = static_cast<uint8_t>(count), b[1] = static_cast<uint8_t>(count >> 8);
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<uint8_t>(offset >> (8 * i));
  return g;
}

// File.dat records take 32 bytes after a 16-byte header. Three records need 16 + 96 = 112 bytes,
// and 65537 records need 2097200. A Point.dat label offset counts from byte 12, so offset 2 points
// at 14, between two words. The huge graphic offset is 0xFFFFFFF0, which is 4294967280.
const CorruptCase kCorrupt[] = {
    {"EmptyScript", Target::kScript, {}, "Script.src: 0 bytes, shorter than its 12-byte header"},
    {"ScriptHeaderCut", Target::kScript, {0x53, 0x76, 0x32, 0x30, 0, 0, 0, 0, 12, 0, 0}, "shorter than its 12-byte header"},
    {"WrongMagic", Target::kScript, Script({0x30327654, 0, 12}), "magic 0x30327654"},
    {"EntryInTheHeader", Target::kScript, Script({0x30327653, 0, 8, 0x00010016}), "entry pc 8 is not a code word"},
    {"EntryBeyondTheCode", Target::kScript, Script({0x30327653, 0, 20, 0x00010016}), "entry pc 20 is not a code word"},
    {"EntryBetweenWords", Target::kScript, Script({0x30327653, 0, 14, 0x00010016}), "entry pc 14 is not a code word"},
    {"CodeNotWholeWords", Target::kScript, {0x53, 0x76, 0x32, 0x30, 0, 0, 0, 0, 12, 0, 0, 0, 0x16, 0, 1},
     "its code of 3 bytes is not whole words"},
    {"FileHeaderCut", Target::kFile, std::vector<uint8_t>(15), "File.dat: 15 bytes, shorter than its 16-byte header"},
    {"FileCountLies", Target::kFile, kasm::TableFile(3, std::vector<uint8_t>(64), false),
     "File.dat: 3 records need 112 bytes, the file has 80"},
    {"FileCountTooLarge", Target::kFile, kasm::TableFile(65537, {}, false),
     "File.dat: 65537 records need 2097200 bytes, the file has 16"},
    {"FileCountHuge", Target::kFile, kasm::TableFile(0xFFFFFFFF, {}, true), "4294967295 records"},
    {"TextHeaderCut", Target::kText, std::vector<uint8_t>(3), "Text.dat: 3 bytes"},
    {"MemHeaderCut", Target::kMem, std::vector<uint8_t>(12), "Mem.dat: 12 bytes, shorter than its 16-byte header"},
    {"PointHeaderCut", Target::kPoint, std::vector<uint8_t>(1), "Point.dat: 1 bytes, shorter than its 16-byte header"},
    {"PointLabelBetweenWords", Target::kPoint, kasm::TableFile(1, Le32({2}), false),
     "Point.dat: label 1 points at 14, outside the code"},
    {"GraphicCut", Target::kGraphic, std::vector<uint8_t>(2055), "graphic.dat: 2055 bytes"},
    {"GraphicBucketBeyond", Target::kGraphic, GraphicWithBucket('B', 2, 0, 1), "bucket 66 (2 records at 0)"},
    {"GraphicBucketOffsetHuge", Target::kGraphic, GraphicWithBucket('C', 1, 0xFFFFFFF0u, 1),
     "bucket 67 (1 records at 4294967280)"},
};

class CorruptFiles : public ::testing::TestWithParam<CorruptCase> {};

// Each bad file is offered to a machine already running "nop". The load must fail, log its reason,
// and leave the script, the table descriptors and the graphic image exactly as they were.
TEST_P(CorruptFiles, AreRefusedWithTheirReason) {
  const CorruptCase& c = GetParam();
  Machine m("nop");
  ASSERT_TRUE(m.ok);
  LogCapture log;
  // What is loaded now, to show that a refused file changes none of it.
  const ScriptRecord script = m.ctx->script;
  const DataFiles data = m.ctx->data;
  const uint8_t* graphic = m.ctx->graphic.image;
  bool loaded = true;
  switch (c.target) {
    case Target::kScript: loaded = script_load_image(m.ctx, c.bytes); break;
    case Target::kFile: loaded = table_load_image(m.ctx, DataTable::kFile, c.bytes); break;
    case Target::kText: loaded = table_load_image(m.ctx, DataTable::kText, c.bytes); break;
    case Target::kMem: loaded = table_load_image(m.ctx, DataTable::kMem, c.bytes); break;
    case Target::kPoint: loaded = table_load_image(m.ctx, DataTable::kPoint, c.bytes); break;
    case Target::kGraphic: loaded = graphic_dat_load_image(m.ctx, c.bytes); break;
  }
  EXPECT_FALSE(loaded);
  EXPECT_TRUE(log.Has(kDebugWindowError, c.line)) << log.All();
  EXPECT_EQ(m.ctx->script.code, script.code);
  EXPECT_EQ(m.ctx->script.codeSize, script.codeSize);
  EXPECT_EQ(m.ctx->script.pc, script.pc);
  // DataFiles is compared byte for byte, so both its pointers and its sizes must be unchanged.
  EXPECT_EQ(std::memcmp(&m.ctx->data, &data, sizeof data), 0);
  EXPECT_EQ(m.ctx->graphic.image, graphic);
  // The script that was loaded still runs.
  script_run(m.ctx);
  // After the run, the pc resting at codeSize shows that the old script still ran to its end.
  EXPECT_EQ(m.ctx->script.pc, m.ctx->script.codeSize);
}

INSTANTIATE_TEST_SUITE_P(Tables, CorruptFiles, ::testing::ValuesIn(kCorrupt),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Labels, TargetsOutsideTheCodeAreRefused) {
  LogCapture log;
  // The jump error logged below shows that label 1 cannot be reached. The mov after the jump would
  // set r1 only if execution fell through.
  Machine m("jmp 1\nmov r1, 1");
  ASSERT_TRUE(m.ok);
  // Point.dat with one label whose offset lies beyond the code: refused at
  // load, the loaded one stays.
  EXPECT_FALSE(table_load_image(m.ctx, DataTable::kPoint, kasm::TableFile(1, Le32({1000}), false)));
  // The label offset 1000 counts from the code's start at byte 12, giving 1012.
  EXPECT_TRUE(log.Has(kDebugWindowError, "Point.dat: label 1 points at 1012, outside the code")) << log.All();
  // The jump to the label that is not there stops the script: it never
  // falls through to what follows.
  m.RunToEnd();
  EXPECT_EQ(m.Reg(1), 0) << "the jump is refused and the script stops";
  EXPECT_TRUE(log.Has(kDebugWindowError, "jump label error : 1")) << log.All();
  EXPECT_EQ(m.ctx->script.pc, m.ctx->script.codeSize);
  script_run(m.ctx);
  EXPECT_EQ(m.Reg(1), 0) << "and stays stopped";
  uint32_t pc = 0;
  // Label 2 is refused. Label 0 resolves to 12, the first byte after the script header.
  EXPECT_FALSE(label_pc(m.ctx, 2, &pc));
  EXPECT_TRUE(label_pc(m.ctx, 0, &pc));
  EXPECT_EQ(pc, 12u) << "label 0 is the first code word";
}

// What the tables' headers say beyond File.dat's and Text.dat's counts is not
// read, and bytes after the last whole word or record are no fault: each
// table below loads in place of the one the script was built with, and the
// script jumps to its labels and reads its Mem.dat table and file names as
// before. Text.dat may count more words than the usual 200,000.
TEST(Tables, OtherHeaderCountsAndTrailingBytesAreNoFault) {
  // The jumps skip both "mov ... 99" lines. With r1 at 2, both reads of tab expect its third
  // element, 7, and the .file line puts "manual.html" at record 1.
  const char* source = R"(
main:
    mov r1, 0
    jmp @second
    mov r1, 99
second:
    mov r2, 2
    mov r1, 2
    jmp @third
    mov r2, 99
third:
    mov r3, m[r1 + tab]
    mov r4, mt[tab][r1]
.file "manual.html"
.table tab 5, 6, 7
)";
  auto withCount = [](std::vector<uint8_t> t, uint32_t count) {
    // Bytes 12 to 15 of the 16-byte header hold the count, written here little-endian.
    for (int i = 0; i < 4; ++i) t[12 + i] = static_cast<uint8_t>(count >> (8 * i));
    return t;
  };
  auto withTail = [](std::vector<uint8_t> t, size_t n) {
    // The extra bytes are 0xEE, so any of them read as data would show up in the results.
    t.insert(t.end(), n, 0xEE);
    return t;
  };
  const kasm::Output built = vmtest::AssembleOrFail(source);
  // Point.dat labels count from its end: bytes in front of the labels leave
  // them where they are.
  std::vector<uint8_t> pointPadded = built.point;
  // The two bytes go in right after the 16-byte header, ahead of the labels.
  pointPadded.insert(pointPadded.begin() + 16, {0xEE, 0xEE});
  struct Case {
    const char* what;
    DataTable table;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"Point.dat counting no labels", DataTable::kPoint, withCount(built.point, 0)},
      {"Point.dat counting 99 labels", DataTable::kPoint, withCount(built.point, 99)},
      {"Point.dat with 2 bytes before its labels", DataTable::kPoint, pointPadded},
      {"Mem.dat counting no elements", DataTable::kMem, withCount(built.mem, 0)},
      {"Mem.dat counting 99 elements", DataTable::kMem, withCount(built.mem, 99)},
      {"Mem.dat with 3 bytes after its last element", DataTable::kMem, withTail(built.mem, 3)},
      {"File.dat with 5 bytes after its last record", DataTable::kFile, withTail(built.file, 5)},
      {"File.dat with a record after those it counts", DataTable::kFile, withTail(built.file, 32)},
      {"Text.dat counting 200,001 words", DataTable::kText, withCount(built.text, 200001)},
  };
  for (const Case& c : cases) {
    LogCapture log;
    Machine m(source);
    ASSERT_TRUE(m.ok);
    ASSERT_TRUE(table_load_image(m.ctx, c.table, c.bytes)) << c.what << "\n" << log.All();
    m.RunToEnd();
    EXPECT_EQ(m.Reg(1), 2) << c.what;
    EXPECT_EQ(m.Reg(2), 2) << c.what;
    EXPECT_EQ(m.Reg(3), 7) << c.what;
    EXPECT_EQ(m.Reg(4), 7) << c.what;
    EXPECT_EQ(file_record_count(m.ctx), 2u) << c.what;
    uint8_t name[32];
    ASSERT_TRUE(get_record_operand(m.ctx, 1, name, false)) << c.what;
    EXPECT_STREQ(reinterpret_cast<char*>(name), "MANUAL.HTML") << c.what;
    // An empty piece matches any error line, so this requires that nothing at all was logged as an
    // error.
    EXPECT_FALSE(log.Has(kDebugWindowError, "")) << c.what << "\n" << log.All();
  }
}

TEST(DebugData, AreasAreRegisteredInTheirOrder) {
  LogCapture log;
  Machine m("nop");
  ASSERT_TRUE(m.ok);
  // Registration fills area 0 to 4 in a fixed order: user memory, the temp area, the system
  // variables, then the addresses of the base register and the frame pointer.
  debug_data_register(m.ctx);
  EXPECT_EQ(m.ctx->debugData.area[0], m.ctx->userMemory);
  EXPECT_EQ(m.ctx->debugData.area[1], m.ctx->tempArea);
  EXPECT_EQ(m.ctx->debugData.area[2], m.record().systemVariables);
  EXPECT_EQ(m.ctx->debugData.area[3], &m.ctx->baseRegister);
  EXPECT_EQ(m.ctx->debugData.area[4], &m.ctx->framePointer);
  // Without debug mode there are no windows to bind: nothing is logged.
  EXPECT_TRUE(log.lines.empty()) << log.All();
}

// ---- archive.dat sets ----

struct ArchiveCase {
  // A case gives the archive.dat text, the set index asked for, whether that set exists, and the
  // names expected from it.
  const char* name;
  std::string text;
  int set;
  bool found;
  std::vector<std::string> names;
};

class ArchiveSets : public ::testing::TestWithParam<ArchiveCase> {};

TEST_P(ArchiveSets, SplitAsWritten) {
  const ArchiveCase& c = GetParam();
  std::vector<std::string> names;
  EXPECT_EQ(archive_set_names(c.text, c.set, &names), c.found);
  EXPECT_EQ(names, c.names);
}

// Commas divide sets and bars divide names. Spaces, tabs, CR and LF around a name are dropped, and
// repeated bars give no empty name. A NUL ends the text, so "a,b" has no set 2. A set of 259 bytes
// is kept, while 260 bytes make the set fail.
const ArchiveCase kArchiveCases[] = {
    {"TwoNamesWithBlanks", "bg | ev\r\n,voice", 0, true, {"bg", "ev"}},
    {"SecondSet", "bg | ev\r\n,voice\t", 1, true, {"voice"}},
    {"BarsInARow", "a||b", 0, true, {"a", "b"}},
    {"FewerSets", "a,b", 2, false, {}},
    {"EmptySet", "a,,b", 1, true, {}},
    {"StopsAtANul", std::string("a,b\0,c", 6), 2, false, {}},
    {"SetOf259Bytes", std::string(259, 'x'), 0, true, {std::string(259, 'x')}},
    {"SetTooLong", std::string(260, 'x') + ",a", 0, false, {}},
};

INSTANTIATE_TEST_SUITE_P(Tables, ArchiveSets, ::testing::ValuesIn(kArchiveCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Through the engine's file layer ----

class TableFiles : public kivtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // mkdtemp replaces the XXXXXX in place, so the template must be a writable array rather than a
    // literal.
    char tmpl[] = "/tmp/kivtablesXXXXXX";
    folder = mkdtemp(tmpl);
    ASSERT_EQ(KivInit(&params), 1);
  }
  void TearDown() override {
    EngineTest::TearDown();
    // Each test gets its own folder, which is removed with everything the test wrote into it.
    std::string cmd = "rm -rf '" + folder + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string folder;
};

TEST_F(TableFiles, LoadInStartUpOrderAndNameTheFirstFailure) {
  // Only Text.dat and Point.dat are scrambled, so a single load reads both plain and scrambled
  // tables.
  kasm::Output out = vmtest::AssembleOrFail(std::string(".scramble text point\n") + kTablesSource);
  std::string error;
  ASSERT_TRUE(kasm::WriteOutput(out, folder, &error)) << error;
  ASSERT_EQ(KivSystemPathSet(folder.c_str()), 1);
  auto record = std::make_unique<GameRecord>();
  VmContext* ctx = &record->ctx;
  {
    LogCapture log;
    ASSERT_TRUE(script_data_load(ctx)) << log.All();
    ASSERT_TRUE(graphic_dat_load(ctx));
  }
  // The entry pc of 12 is the first word after the script header.
  EXPECT_EQ(ctx->script.entryPc, 12u);
  EXPECT_EQ(text_word_count(ctx), 2u);
  uint8_t entry[32];
  get_string_operand(ctx, out.textOffset.at("太郎"), entry);
  EXPECT_EQ(string_operand_text(entry), Sj("太郎"));
  // Everything is freed before the second load, so that load starts from nothing.
  script_free(ctx);
  data_tables_free(ctx);
  graphic_dat_free(ctx);

  ASSERT_EQ(unlink((folder + "/Mem.dat").c_str()), 0);
  LogCapture log;
  EXPECT_FALSE(script_data_load(ctx));
  EXPECT_TRUE(log.Has(kDebugWindowError, "Mem.dat: cannot be opened")) << log.All();
  EXPECT_TRUE(log.Has(kDebugWindowError, "tablelist load error")) << log.All();
  // Point.dat loads after Mem.dat, so no line about it means the load stopped at Mem.dat.
  EXPECT_FALSE(log.HasAny("pointlist load error")) << "loading stops at the first failure";
  script_free(ctx);
  data_tables_free(ctx);
}

TEST_F(TableFiles, ArchiveSetsBecomeSearchPaths) {
  const std::string data = std::string(KivGetFilePath()) + "/data";
  mkdir(data.c_str(), 0755);
  const std::string file = data + "/archive.dat";
  std::ofstream(file, std::ios::binary) << "bg | ev\r\n,voice";
  // The set names are joined to the file path with a backslash and put in front of the search
  // list, after the data folder. The list therefore reads ev, bg, data.
  EXPECT_EQ(archive_list_load(0), 1);
  std::vector<std::string> paths;
  // The walk starts at searchPaths->next, so the head node itself is never read as a path.
  for (KivListNode* n = g_kiv->searchPaths->next; n; n = n->next) paths.push_back(reinterpret_cast<const char*>(n->value));
  ASSERT_EQ(paths.size(), 3u);
  const std::string base = KivGetFilePath();
  EXPECT_EQ(paths[0], base + "\\ev") << "the newest first";
  EXPECT_EQ(paths[1], base + "\\bg");
  EXPECT_EQ(paths[2], base + "\\data");

  // Set 4 does not exist, so the load returns 0 and shows a box with the caption "error".
  EXPECT_EQ(archive_list_load(4), 0);
  ASSERT_FALSE(plat::HeadlessBoxLog().empty());
  EXPECT_EQ(plat::HeadlessBoxLog().back().text, "ArchiveData Read Fail");
  EXPECT_EQ(plat::HeadlessBoxLog().back().caption, "error");
  unlink(file.c_str());
  rmdir(data.c_str());
  // With archive.dat gone, the failure box has a different text from the one for a missing set.
  EXPECT_EQ(archive_list_load(0), 0);
  EXPECT_EQ(plat::HeadlessBoxLog().back().text, "ArchiveData Fail");
}

}  // namespace
