// The script assembler: the words each source form becomes, the messages
// for mistakes, and the table files it writes.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "assembler.h"
#include "platform/core/text_encoding.h"
#include "data/archive_list.h"
#include "data/script_format.h"

namespace {

// Reads the code as 32-bit words in host byte order, skipping the 12-byte header (magic, stamp,
// entry pc, as the header test checks). A tail shorter than four bytes is dropped.
std::vector<uint32_t> CodeWords(const kasm::Output& out) {
  std::vector<uint32_t> words;
  for (size_t at = 12; at + 4 <= out.script.size(); at += 4) {
    uint32_t w;
    std::memcpy(&w, out.script.data() + at, 4);
    words.push_back(w);
  }
  return words;
}

// One assembly case: the name becomes the test name, the source is assembled as "t.kas", and words
// are the code expected after the header.
struct EncodingCase {
  const char* name;
  const char* source;
  std::vector<uint32_t> words;
};

class Encodings : public ::testing::TestWithParam<EncodingCase> {};

// Assembly must succeed, and the error text is printed if it does not. Only then are the code
// words compared.
TEST_P(Encodings, GiveTheirWords) {
  const EncodingCase& c = GetParam();
  kasm::Output out;
  std::string error;
  ASSERT_TRUE(kasm::Assemble(c.source, "t.kas", &out, &error)) << error;
  EXPECT_EQ(CodeWords(out), c.words) << c.source;
}

// R is OR-ed onto a register number to give a register operand, so R | 1 is r1. kScratch is r254,
// through which the expected words build constants too large for one operand: 0x12345678 becomes
// 0x1234 in the scratch, a step with 16, a step with 0x5678, then a move into r1.
constexpr uint32_t R = 0x40000000;
constexpr uint32_t kScratch = R | 254;

// Each instruction starts with its operation word, so mov is 0x10001 with destination then source.
// Labels are numbered from 1 in source order, so "jmp @b" carries 2. A call pushes its arguments
// last first: random 1, 6 pushes 6, then 1, before the call word.
const EncodingCase kEncodings[] = {
    {"MovRegisterImmediate", "mov r1, 5", {0x10001, R | 1, 5}},
    {"NegativeImmediate", "mov u[r5], -1", {0x10001, 0x10000005, 0xFFFFFFFF}},
    {"MemoryForms", "mov t[r1 + 3], s[r2]\nmov r1, m[r2 + 7]\nmov r1, mt[4][r2]\nmov f[2], base\nmov stack[3], r0",
     {0x10001, 0x50030001, 0x20000002, 0x10001, R | 1, 0x60070002, 0x10001, R | 1, 0x70040002, 0x10001,
      0x80000002, 0x90000000, 0x10001, 0x30000003, R}},
    {"ConstantExpressions", ".define KIND 2\nmov r1, KIND << 24 | 3 << 20 | 5\nmov r2, (1 + 2) * -3",
     {0x10001, R | 1, 0x02300005, 0x10001, R | 2, static_cast<uint32_t>(-9)}},
    {"RegisterAlias", ".define counter r7\nadd counter, 1\nmov u[counter], counter",
     {0x10002, R | 7, 1, 0x10001, 0x10000007, R | 7}},
    {"LargeConstantThroughTheScratch", "mov r1, 0x12345678",
     {0x10001, kScratch, 0x1234, 0x1001B, kScratch, 16, 0x10007, kScratch, 0x5678, 0x10001, R | 1, kScratch}},
    {"RawForms", "not r7\nneg r8\njz 5, r1", {0x10014, 7, 0x1001D, 8, 0x1000A, 5, R | 1}},
    {"NoOperands", "end\nnop\nret\nreset", {0x10015, 0x10016, 0x10018, 0x10019}},
    {"StackAndFrame", "push 3\npop r2\nframe_push 2\nframe_release 2",
     {0x1001F, 3, 0x1001E, R | 2, 0x10020, 2, 0x10021, 2}},
    {"Labels", "a:\njmp @b\nb: gosub @a", {0x10009, 2, 0x1000B, 1}},
    {"CallPushesLastArgumentFirst", "call random 1, 6 -> r3", {0x1001F, 6, 0x1001F, 1, 0x10017, 0x00140000, 3}},
    {"CallByGroupName", "call string.end", {0x10017, 0x00120011, 254}},
    {"CallWithAStringVariable", "call strcatf str3, \"x\"",
     {0x1001F, 16, 0x10001, kScratch, 0x1000, 0x1001B, kScratch, 16, 0x10007, kScratch, 3, 0x1001F, kScratch,
      0x10017, 0x00120004, 254}},
    {"NoneAndFiles", "call sp_set file\"bg\", 0, none, file\"BG\"",
     {0x1001F, 1, 0x1001F, 0x0FFFFFFF, 0x1001F, 0, 0x1001F, 1, 0x10017, 0x00030002, 254}},
    {"RawWords", ".word 0x00010017, 0x00030000, 5", {0x10017, 0x30000, 5}},
};

// Names each instance by its case name, so every name must be unique and usable as a test name.
INSTANTIATE_TEST_SUITE_P(Assembler, Encodings, ::testing::ValuesIn(kEncodings),
                         [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
  const char* name;
  const char* source;
  const char* message;
};

// One mistake: the source must fail to assemble, and message must appear somewhere in the error.
class Mistakes : public ::testing::TestWithParam<ErrorCase> {};

// The message is matched as a substring, so only UnknownInstruction also pins the "file:line:"
// prefix. The rest check just the wording.
TEST_P(Mistakes, AreReportedWithTheirLine) {
  const ErrorCase& c = GetParam();
  kasm::Output out;
  std::string error;
  EXPECT_FALSE(kasm::Assemble(c.source, "t.kas", &out, &error));
  EXPECT_NE(error.find(c.message), std::string::npos) << error;
}

// Each source is as small as the mistake allows. UnknownInstruction puts a valid nop first so the
// reported line is 2.
const ErrorCase kMistakes[] = {
    {"UnknownInstruction", "nop\nfrob r1", "t.kas:2: unknown instruction frob"},
    {"UnknownCommand", "call no_such", "no command named no_such"},
    {"WrongArgumentCount", "call text_init 1, 2", "text_init takes 8 arguments, not 2"},
    {"UndefinedLabel", "jmp @nowhere", "label nowhere is used but never defined"},
    {"LabelTwice", "a:\na:", "label a is defined twice"},
    {"ConstantDestination", "mov 5, r1", "the destination cannot be a constant"},
    {"RegisterBeyond254", "mov r255, 1", "there is no register r255"},
    {"MemoryWithoutRegister", "mov u[5], 1", "memory is addressed through a register"},
    {"OffsetTooLarge", "mov r1, t[r2 + 4096]", "an offset runs from 0 to 4095"},
    {"StackSlotTooLarge", "mov r1, stack[32]", "stack[...] runs from 0 to 31"},
    {"UnknownTable", "mov r1, m[r2 + nothing]", "unknown name nothing"},
    {"NoShiftJis", "push \"\xF0\x9F\x98\x80\"", "no Shift-JIS form"},
    {"TextNotClosed", "push \"abc", "text not closed"},
    {"ValueTooLarge", "mov r1, 0x1FFFFFFFF", "does not fit 32 bits"},
    {"ScratchClash", "mov u[r254], 0x20000000", "scratch register"},
    {"EntryMissing", ".entry start\nnop", "entry label start is not defined"},
    {"FileNameTooLong", "push file\"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456\"", "must be 1 to 31 bytes"},
    {"HighGraphicName", ".graphic \"\xE7\x94\xBB\"", "never looked up"},
    {"UnknownDirective", ".frob", "unknown directive .frob"},
    {"IncludeMissing", ".include \"nope.kas\"", "cannot read"},
};

INSTANTIATE_TEST_SUITE_P(Assembler, Mistakes, ::testing::ValuesIn(kMistakes),
                         [](const auto& info) { return std::string(info.param.name); });

// Reads a 32-bit value at a byte offset in host order. The caller must keep at + 4 within b, which
// is why the tests assert sizes first.
uint32_t Le32At(const std::vector<uint8_t>& b, size_t at) {
  uint32_t w;
  std::memcpy(&w, b.data() + at, 4);
  return w;
}

// ".entry second" gives an entry pc of 16: the 12-byte header plus one one-word nop before
// "second". The label table is a 16-byte header plus one word per label, read from the end.
TEST(Assembler, ScriptHeaderAndPointDat) {
  kasm::Output out;
  std::string error;
  ASSERT_TRUE(kasm::Assemble(".stamp 0x1234\n.entry second\nfirst: nop\nsecond: nop\nthird: jmp @first", "t.kas",
                             &out, &error))
      << error;
  EXPECT_EQ(Le32At(out.script, 0), kScriptMagic);
  EXPECT_EQ(Le32At(out.script, 4), 0x1234u);
  EXPECT_EQ(Le32At(out.script, 8), 16u) << "entry pc counts from byte 0";
  EXPECT_EQ(out.labelNumber.at("first"), 1u);
  EXPECT_EQ(out.labelNumber.at("third"), 3u);
  // Label L is the u32 at size - 4L: offsets from the code base.
  const size_t size = out.point.size();
  ASSERT_EQ(size, 16u + 12u);
  EXPECT_EQ(Le32At(out.point, size - 4 * 1), 0u);
  EXPECT_EQ(Le32At(out.point, size - 4 * 2), 4u);
  EXPECT_EQ(Le32At(out.point, size - 4 * 3), 8u);
}

// Two pushes of "あ\n" share one entry, so the count at byte 12 is 3. textOffset is keyed by the
// source spelling with escapes still written out. An entry is a u32 then the converted string.
// "\x82\xA0" puts raw bytes into the text, which read back as Shift-JIS あ.
TEST(Assembler, TextsAreSharedAndConvertedToShiftJis) {
  kasm::Output out;
  std::string error;
  ASSERT_TRUE(kasm::Assemble("push \"あ\\n\"\npush \"b\"\npush \"あ\\n\"\npush \"\\x82\\xA0\"", "t.kas", &out, &error))
      << error;
  EXPECT_EQ(Le32At(out.text, 12), 3u) << "three different texts";
  EXPECT_EQ(out.textOffset.at("あ\\n"), 16u);
  EXPECT_EQ(Le32At(out.text, 16), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.text.data() + 20)), plat::Utf8ToCp932("あ\n"));
  std::vector<uint32_t> words = CodeWords(out);
  // Each push is two words, so words[1] and words[5] are the operands of the first and third
  // pushes.
  EXPECT_EQ(words[1], words[5]) << "the same text is one entry";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.text.data() + out.textOffset.at("\\x82\\xA0") + 4)),
            plat::Utf8ToCp932("あ"));
}

// Record 0 is no picture (a save stores an empty layer as 0): 32 zero bytes
// that no name gets, so names count from 1.
TEST(Assembler, FileDatRecordsAreUpperCasedAndPadded) {
  // The count of 3 is the zero record plus SE01 and BG_02, each 32 bytes after the 16-byte header,
  // giving 16 + 96. "bg_02" in the push matches "Bg_02" once both are upper-cased, so the push
  // operand is record 2.
  kasm::Output out;
  std::string error;
  ASSERT_TRUE(kasm::Assemble(".file \"se01\", \"Bg_02\"\npush file\"bg_02\"", "t.kas", &out, &error)) << error;
  EXPECT_EQ(Le32At(out.file, 12), 3u);
  ASSERT_EQ(out.file.size(), 16u + 96u);
  EXPECT_EQ(std::vector<uint8_t>(out.file.begin() + 16, out.file.begin() + 48), std::vector<uint8_t>(32, 0));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.file.data() + 48)), "SE01");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.file.data() + 80)), "BG_02");
  EXPECT_EQ(out.file[80 + 31], 0);
  EXPECT_EQ(CodeWords(out)[1], 2u);
  EXPECT_EQ(out.fileRecord.at("SE01"), 1u);
  // The first name a script uses, without .file, is record 1 too.
  ASSERT_TRUE(kasm::Assemble("call sp_set file\"BG_DAY\", 0, 10, 0", "t.kas", &out, &error)) << error;
  EXPECT_EQ(out.fileRecord.at("BG_DAY"), 1u);
  EXPECT_EQ(Le32At(out.file, 12), 2u);
}

// "bb" and "BC" are upper-cased, and the records come out sorted, as AA, BB, BC.
TEST(Assembler, GraphicBucketsPointAtTheirRecords) {
  kasm::Output out;
  std::string error;
  ASSERT_TRUE(kasm::Assemble(".graphic \"bb\"\n.graphic \"AA\"\n.graphic \"BC\" scale=50", "t.kas", &out, &error))
      << error;
  const auto& g = out.graphic;
  ASSERT_EQ(g.size(), kGraphicRecordsOffset + 3 * kGraphicRecordSize);
  // A bucket is indexed by a name's first byte and is 8 bytes at 16 + 8 * b: a 16-bit count, then
  // a u32 offset into the records. For 'B', the count is 2 and the offset is one record, since AA
  // takes record 0.
  auto bucket = [&](uint8_t b) {
    return std::pair<uint32_t, uint32_t>(g[16 + 8 * b] | g[17 + 8 * b] << 8, Le32At(g, 16 + 8 * b + 4));
  };
  EXPECT_EQ(bucket('A'), (std::pair<uint32_t, uint32_t>(1, 0)));
  EXPECT_EQ(bucket('B'), (std::pair<uint32_t, uint32_t>(2, kGraphicRecordSize)));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(g.data() + kGraphicRecordsOffset + kGraphicRecordSize)), "BB");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(g.data() + kGraphicRecordsOffset + 2 * kGraphicRecordSize)),
            "BC");
}

// The same source with ".scramble all" must give tables of equal size whose first byte is
// kScrambledMark. Only bytes past the 16-byte header are unscrambled and compared.
TEST(Assembler, ScrambledTablesUnscrambleToThePlainOnes) {
  const char* source = ".table t 1, 2, 3\npush \"text\"\npush file\"f\"\nl: jmp @l\n.graphic \"G\" scale=5";
  kasm::Output plain, scrambled;
  std::string error;
  ASSERT_TRUE(kasm::Assemble(source, "t.kas", &plain, &error)) << error;
  ASSERT_TRUE(kasm::Assemble(std::string(".scramble all\n") + source, "t.kas", &scrambled, &error)) << error;
  for (auto [p, s] : {std::pair{&plain.text, &scrambled.text}, {&plain.file, &scrambled.file},
                      {&plain.mem, &scrambled.mem}, {&plain.point, &scrambled.point},
                      {&plain.graphic, &scrambled.graphic}}) {
    ASSERT_EQ(p->size(), s->size());
    EXPECT_EQ((*s)[0], kScrambledMark);
    EXPECT_NE(*p, *s);
    std::vector<uint8_t> back = *s;
    data_unscramble(back.data() + 16, back.size() - 16);
    EXPECT_TRUE(std::equal(back.begin() + 16, back.end(), p->begin() + 16));
  }
  EXPECT_EQ(plain.script, scrambled.script) << "Script.src is never scrambled";
}

// The include is looked up beside the including file: "part.kas" from "dir/main.kas" asks for
// "dir/part.kas", and any other path fails.
TEST(Assembler, ArchiveSetsAndIncludes) {
  kasm::Options options;
  options.readFile = [](const std::string& path, std::string* content) {
    if (path != "dir/part.kas") return false;
    *content = "inner: nop\n.archive \"voice\"";
    return true;
  };
  kasm::Output out;
  std::string error;
  ASSERT_TRUE(kasm::Assemble(".archive \"bg | ev\"\n.include \"part.kas\"\njmp @inner", "dir/main.kas", &out, &error,
                             options))
      << error;
  // Archive sets from the main file and the include are joined in order, each ending in "\r\n",
  // and the first gets a trailing comma. The included code starts right after the header, so
  // "inner" is at pc 12.
  EXPECT_TRUE(out.hasArchive);
  EXPECT_EQ(out.archive, "bg | ev,\r\nvoice\r\n");
  EXPECT_EQ(out.labelPc.at("inner"), 12u);
}

// Without .archive, archive.dat is still written: one empty set, an empty
// file, which the game reads as no archive folders.
TEST(Assembler, ArchiveDatIsAnEmptySetWithoutArchiveSets) {
  kasm::Output out;
  std::string error;
  ASSERT_TRUE(kasm::Assemble("nop", "t.kas", &out, &error)) << error;
  EXPECT_FALSE(out.hasArchive);
  // mkdtemp fills in the X's in place, so folder names the created directory, which is removed
  // after the read.
  char folder[] = "/tmp/kasm-out-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  ASSERT_TRUE(kasm::WriteOutput(out, folder, &error)) << error;
  std::ifstream f(std::string(folder) + "/archive.dat", std::ios::binary);
  EXPECT_TRUE(f.good()) << "archive.dat written";
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "");
  std::filesystem::remove_all(folder);
  std::vector<std::string> names;
  // The empty file the assembler wrote must parse as one set with no names.
  EXPECT_TRUE(archive_set_names("", 0, &names)) << "an empty file holds set 0";
  EXPECT_TRUE(names.empty());
}

// The speaker constant and the greeting are the only two distinct texts, so textOffset holds two
// entries.
TEST(Assembler, TheReadmeExampleAssembles) {
  kasm::Output out;
  std::string error;
  EXPECT_TRUE(kasm::Assemble(R"(
.stamp 1
.entry start
.define speaker "太郎"
start:
    call text_init 24, 100, 500, 1080, 200, 120, 460, 12
    call text none, speaker, "こんにちは。", 0
    call random 1, 6 -> r3
    jz @start, r3
    call string.end
)",
                             "readme.kas", &out, &error))
      << error;
  EXPECT_EQ(out.textOffset.size(), 2u);
}

}  // namespace
