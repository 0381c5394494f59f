// The script machine: core instructions and operand tags over assembled
// snippets, the stacks, return points, script points, the blocking
// contract, holes, and code that lies about its own length.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "vm/command_tables.h"
#include "platform/core/text_encoding.h"
#include "platform/window/message_box.h"
#include "support/vm_harness.h"

using vmtest::LogCapture;
using vmtest::Machine;
using vmtest::ScopedBinding;

namespace {

// One table row for the core-instruction suite: a snippet of assembly source and the register
// values it must leave once the machine has run it to its end.
struct RegisterCase {
  // Becomes the test's name through the generator passed to INSTANTIATE_TEST_SUITE_P, so it must
  // keep to the letters, digits and underscores that gtest accepts in a name.
  const char* name;
  const char* source;
  // Only the registers listed here are checked. A register the snippet never writes can still be
  // listed, to prove it stayed 0, as r2 is in JzJumpsOnZero.
  std::vector<std::pair<int, int32_t>> expect;  // register, value
};

class CoreInstructions : public ::testing::TestWithParam<RegisterCase> {};

// Each row gets a fresh machine and its own log capture, so no register, stack or log line carries
// over from the row before.
TEST_P(CoreInstructions, GiveTheirResult) {
  const RegisterCase& c = GetParam();
  LogCapture log;
  Machine m(c.source);
  // ASSERT rather than EXPECT: if the source failed to assemble, the register checks below would
  // be reading a machine that has no code.
  ASSERT_TRUE(m.ok);
  m.RunToEnd();
  // The register number and the whole source go into the failure message, so a failing row can be
  // found without counting through the table.
  for (auto [reg, value] : c.expect) EXPECT_EQ(m.Reg(reg), value) << "r" << reg << "\n" << c.source;
  EXPECT_FALSE(log.Has(kDebugWindowError, "")) << log.All();
}

// Worked results the rows pin down. 0x7FFFFFFF + 1 wraps to INT_MIN. 0x10000 * 0x10000 keeps only
// the low 32 bits of 2^32, which is 0. -7 / 2 gives -3, not -4, and -7 mod 2 gives -1. A shift
// count of 33 is masked to 1, so 1 << 33 gives 2. t[r1 + 3] adds base: 100 + 7 + 3 = 110. A bare
// t[r1] does not add it.
const RegisterCase kCoreCases[] = {
    {"MovImmediate", "mov r1, 5\nmov r2, -1\nmov r3, -1610612736\nmov r4, 0x0FFFFFFF",
     {{1, 5}, {2, -1}, {3, -1610612736}, {4, 0x0FFFFFFF}}},
    {"MovLargeConstant", "mov r1, 0x7FFFFFFF\nmov r2, 0x10000003\nmov r3, -1610612737",
     {{1, 0x7FFFFFFF}, {2, 0x10000003}, {3, -1610612737}}},
    {"AddWraps", "mov r1, 0x7FFFFFFF\nadd r1, 1\nmov r2, -1\nadd r2, -1", {{1, INT_MIN}, {2, -2}}},
    {"SubWraps", "mov r1, 0x80000000\nsub r1, 1\nmov r2, 3\nsub r2, 5", {{1, INT_MAX}, {2, -2}}},
    {"MulKeepsLow32Bits", "mov r1, 0x10000\nmul r1, 0x10000\nmov r2, 0x7FFFFFFF\nmul r2, 2\nmov r3, -3\nmul r3, 7",
     {{1, 0}, {2, -2}, {3, -21}}},
    {"DivTruncatesTowardZero", "mov r1, -7\ndiv r1, 2\nmov r2, 7\ndiv r2, -2\nmov r3, 9\ndiv r3, 3",
     {{1, -3}, {2, -3}, {3, 3}}},
    {"DivByZeroLeavesDst", "mov r1, 9\ndiv r1, 0\nmov r2, -4\nmov r3, 0\ndiv r2, r3", {{1, 9}, {2, -4}}},
    {"DivMostNegativeByMinusOne", "mov r1, 0x80000000\ndiv r1, -1", {{1, INT_MIN}}},
    {"ModSignOfDst", "mov r1, -7\nmod r1, 2\nmov r2, 7\nmod r2, -2\nmov r3, 9\nmod r3, 0",
     {{1, -1}, {2, 1}, {3, 9}}},
    {"ModMostNegativeByMinusOne", "mov r1, 0x80000000\nmod r1, -1", {{1, 0}}},
    {"Bitwise", "mov r1, 12\nand r1, 10\nmov r2, 12\nor r2, 3\nmov r3, 12\nxor r3, 10",
     {{1, 8}, {2, 15}, {3, 6}}},
    {"ShiftLeftMasksTo5Bits", "mov r1, 1\nshl r1, 31\nmov r2, 5\nshl r2, 32\nmov r3, 1\nshl r3, 33",
     {{1, INT_MIN}, {2, 5}, {3, 2}}},
    {"ShiftRightIsArithmetic",
     "mov r1, -8\nsar r1, 1\nmov r2, 0x80000000\nsar r2, 31\nmov r3, 64\nsar r3, 32\nmov r4, 64\nsar r4, 35",
     {{1, -4}, {2, -1}, {3, 64}, {4, 8}}},
    {"ComparisonsAreSigned",
     "mov r1, -1\nlt r1, 1\nmov r2, -1\ngt r2, 1\nmov r3, 4\nle r3, 4\nmov r4, 4\nge r4, 5\n"
     "mov r5, 7\neq r5, 7\nmov r6, 7\nne r6, 7",
     {{1, 1}, {2, 0}, {3, 1}, {4, 0}, {5, 1}, {6, 0}}},
    {"LogicalOrAnd", "mov r1, 0\nlor r1, 3\nmov r2, 0\nlor r2, 0\nmov r3, 2\nland r3, 3\nmov r4, 2\nland r4, 0",
     {{1, 1}, {2, 0}, {3, 1}, {4, 0}}},
    {"NotAndNeg", "mov r1, 0\nnot r1\nmov r2, 5\nnot r2\nmov r3, 5\nneg r3\nmov r4, 0x80000000\nneg r4",
     {{1, 1}, {2, 0}, {3, -5}, {4, INT_MIN}}},
    {"PushPopIsLastInFirstOut", "push 1\npush 2\npush 3\npop r1\npop r2\npop r3", {{1, 3}, {2, 2}, {3, 1}}},
    {"FrameSlotsCountFromTheFirstPushed",
     "push 10\npush 20\npush 30\nframe_push 3\nmov r1, f[1]\nmov r2, f[2]\nmov r3, f[3]\nframe_release 3\n"
     "push 5\nframe_push 1\nmov r4, f[1]",
     {{1, 10}, {2, 20}, {3, 30}, {4, 5}}},
    {"FramePushOfNothing", "push 7\nframe_push 0\nframe_push -2\npop r1", {{1, 7}}},
    {"JzFallsThroughOnNonZero", "mov r1, 5\njz @skip, r1\nmov r2, 1\nskip:\nmov r3, 1", {{2, 1}, {3, 1}}},
    {"JzJumpsOnZero", "mov r1, 0\njz @skip, r1\nmov r2, 1\nskip:\nmov r3, 1", {{2, 0}, {3, 1}}},
    {"JmpThroughARegister", "mov r1, @there\njmp r1\nmov r2, 1\nthere:\nmov r3, 1", {{2, 0}, {3, 1}}},
    {"LabelZeroIsTheFirstCodeWord", "add r1, 1\nmov r2, r1\nlt r2, 3\njz @out, r2\njmp 0\nout:", {{1, 3}}},
    {"NopDoesNothing", "nop\nmov r1, 1\nnop", {{1, 1}}},
    {"GosubAndRet", "gosub @sub\nadd r1, 100\njmp @out\nsub:\nadd r1, 1\nret\nout:", {{1, 101}}},
    // Operand tags.
    {"UserMemory", "mov r5, 3\nmov u[r5], 42\nmov r6, 2\nadd r6, 1\nmov r1, u[r6]", {{1, 42}}},
    {"SystemVariables", "mov r5, 511\nmov s[r5], -9\nmov r1, s[r5]", {{1, -9}}},
    {"ValueStackSlotIsAbsolute", "push 11\npush 22\nmov r1, stack[0]\nmov r2, stack[1]\nmov stack[0], 5\npop r3\npop r4",
     {{1, 11}, {2, 22}, {3, 22}, {4, 5}}},
    {"TemporaryAreaAddsBaseOnlyWithAnOffset",
     "mov base, 100\nmov r1, 7\nmov t[r1], 1\nmov t[r1 + 3], 2\nmov r9, 110\nmov r2, t[r9]\nmov r9, 7\nmov r3, t[r9]\n"
     "mov r4, base",
     {{2, 2}, {3, 1}, {4, 100}}},
    {"MemTableByOffset", ".table tab 5, 6, 7\nmov r1, 2\nmov r2, m[r1 + tab]\nmov m[r1 + tab], 70\nmov r3, m[r1 + tab]",
     {{2, 7}, {3, 70}}},
    {"MemTableByDescriptor", ".table first 1, 2\n.table second 30, 40, 50\nmov r1, 1\nmov r2, mt[second][r1]\n"
     "mov r3, mt[first][r1]",
     {{2, 40}, {3, 2}}},
    {"ForwardTableReference", "mov r1, 0\nmov r2, m[r1 + later]\nmov r3, mt[later][r1]\nmov r4, later\n.table later 99",
     {{2, 99}, {3, 99}, {4, 1}}},
    {"RawOperandWords", ".word 0x00010001, 0x40000001, 0xFFFFFFFF\nmov r5, 4\n.word 0x00010001, 0x10000005, 8\n"
     "mov r2, u[r5]",
     {{1, -1}, {2, 8}}},
};

// The last argument turns each row's name into the suffix of its test name, such as
// Vm/CoreInstructions.AddWraps.
INSTANTIATE_TEST_SUITE_P(Vm, CoreInstructions, ::testing::ValuesIn(kCoreCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Refused operands and bad words ----

struct RefusalCase {
  // Also the test's name suffix, given by the same kind of generator as the core rows use.
  const char* name;
  const char* source;
  // Matched as text inside a line written to the error debug window. Several rows carry a
  // bracketed number in front of the message, such as [24] for a command word that has no handler.
  const char* line;  // expected in debug window 0
  // Registers checked after the refusal. In every read row, r1 is set to a non-zero value first,
  // so the expected 0 shows that a refused read writes 0 into its destination rather than leaving
  // the old value.
  std::vector<std::pair<int, int32_t>> expect;
};

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

// Every source ends with mov r100, 1. r100 equal to 1 is therefore the proof that the machine went
// on past the refused instruction instead of stopping there.
TEST_P(Refusals, AreLoggedAndTheRunGoesOn) {
  const RefusalCase& c = GetParam();
  LogCapture log;
  Machine m(c.source);
  ASSERT_TRUE(m.ok);
  m.RunToEnd();
  EXPECT_TRUE(log.Has(kDebugWindowError, c.line)) << log.All();
  for (auto [reg, value] : c.expect) EXPECT_EQ(m.Reg(reg), value) << "r" << reg;
  EXPECT_EQ(m.Reg(100), 1) << "the run goes on after the refusal";
}

// Traced cases. base 4090 plus offset 5 reaches temporary index 4095, which is refused. 0x00160002
// asks for index 2 in group 22, and the slot table gives that group only 2 slots. 0x00010001 names
// group 1, which has no command table. call history_begin assembles to 0x000E0001, group 14 index
// 1, which has no handler bound yet.
const RefusalCase kRefusals[] = {
    {"UserMemoryBeyondItsEnd", "mov r5, 1024\nmov u[r5], 7\nmov r1, 3\nmov r1, u[r5]\nmov r100, 1",
     "user memory out of range: 1024", {{1, 0}}},
    {"NegativeTemporaryIndex", "mov r5, -1\nmov r1, 3\nmov r1, t[r5]\nmov r100, 1", "temporary area out of range: -1",
     {{1, 0}}},
    {"TemporaryWithBaseBeyond", "mov base, 4090\nmov r5, 0\nmov t[r5 + 5], 1\nmov r100, 1", "temporary area out of range: 4095",
     {}},
    {"RegisterBeyond254", ".word 0x00010001, 0x400000FF, 5\nmov r100, 1", "operand register out of range: 255", {}},
    {"StackSlotBeyond31", ".word 0x00010001, 0x30000020, 5\nmov r100, 1", "value stack slot out of range: 32", {}},
    {"FrameSlotBelowZero", "mov r1, 4\nmov r1, f[1]\nmov r100, 1", "frame slot out of range: -1", {{1, 0}}},
    {"MemElementBeyond", ".table tab 1\nmov r5, 9\nmov r1, 4\nmov r1, m[r5]\nmov r100, 1", "Mem.dat element out of range: 9",
     {{1, 0}}},
    {"MemDescriptorBeyond", "mov r5, 0\nmov r1, 4\nmov r1, mt[300][r5]\nmov r100, 1", "Mem.dat element out of range: 300",
     {{1, 0}}},
    {"FrameReleaseBelowZero", "frame_release 1\nmov r100, 1", "frame_release frame pointer out of range: -1", {}},
    {"CoreOpcodeZero", ".word 0x00010000\nmov r100, 1", "内部コマンドエラー。code = [0x00010000]", {}},
    {"CoreOpcode34", ".word 0x00010022\nmov r100, 1", "内部コマンドエラー。code = [0x00010022]", {}},
    {"CommandWordOutsideACall", ".word 0x00020000\nmov r100, 1", "[16]内部コマンドエラー。code = [0x00020000]", {}},
    {"PopOfAnEmptyStack", "mov r1, 5\npop r1\nmov r100, 1", "not stack", {{1, 0}}},
    {"HoleInAGroup", ".word 0x00010017, 0x00030000, 5\nmov r100, 1", "[24]内部エラー。code = [0x00030000]", {}},
    {"IndexBeyondAGroup", ".word 0x00010017, 0x00160002, 5\nmov r100, 1", "[24]内部エラー。code = [0x00160002]", {}},
    {"GroupWithoutATable", ".word 0x00010017, 0x00010001, 5\nmov r100, 1", "[24]内部エラー。code = [0x00010001]", {}},
    {"GroupBeyond23", ".word 0x00010017, 0x00180000, 5\nmov r100, 1", "[24]内部エラー。code = [0x00180000]", {}},
    {"CommandNotBuiltYet", "call history_begin\nmov r100, 1", "[24]内部エラー。code = [0x000E0001]", {}},
};

INSTANTIATE_TEST_SUITE_P(Vm, Refusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// A jump to a label that Point.dat does not hold (jmp, jz taken, gosub)
// stops the script with its lines and an error box: running on would reach
// code the script never meant to run, its saves among it.
TEST(Vm, AJumpToAMissingLabelStopsTheScript) {
  // Three ways to reach the same missing label: an unconditional jmp, a jz whose register is 0 so
  // the branch is taken, and a gosub.
  const char* const sources[] = {"jmp 99\nmov r100, 1", "mov r1, 0\njz 99, r1\nmov r100, 1", "gosub 99\nmov r100, 1"};
  for (const char* source : sources) {
    SCOPED_TRACE(source);
    LogCapture log;
    // Clears the headless message-box log for each source, so the count of one box below belongs
    // to this run alone.
    plat::HeadlessBoxReset();
    Machine m(source);
    ASSERT_TRUE(m.ok);
    m.RunToEnd();
    EXPECT_TRUE(log.Has(kDebugWindowError, "Point.dat label out of range: 99")) << log.All();
    EXPECT_TRUE(log.Has(kDebugWindowError, "jump label error : 99")) << log.All();
    EXPECT_TRUE(log.Has(kDebugWindowError, "内部エラー。code = [0x0001")) << log.All();
    // r100 still 0 shows that the instruction right after the jump never ran.
    EXPECT_EQ(m.Reg(100), 0) << "nothing after the jump ran";
    // A stopped script is parked with its pc exactly at the end of the code, so later runs find
    // nothing to execute.
    EXPECT_EQ(m.ctx->script.pc, m.ctx->script.codeSize);
    const auto boxes = plat::HeadlessBoxLog();
    ASSERT_EQ(boxes.size(), 1u);
    // The box text is held in CP932 and is converted to UTF-8 before the search.
    EXPECT_NE(plat::Cp932ToUtf8(boxes[0].text).find("label 99"), std::string::npos) << plat::Cp932ToUtf8(boxes[0].text);
  }
}

// Calls the operand decoder directly on hand-made words, with no program run. The top four bits of
// a word pick the operand's kind.
TEST(Vm, ImmediateOperandWordsAreThemselves) {
  Machine m("");
  ASSERT_TRUE(m.ok);
  EXPECT_EQ(*operand_cell(m.ctx, 0xFFFFFFFF), -1);
  // An immediate does not point into the code: its value is copied into the context's single
  // immediate cell, and that cell's address is what comes back.
  EXPECT_EQ(operand_cell(m.ctx, 0xFFFFFFFF), &m.ctx->immediate);
  EXPECT_EQ(*operand_cell(m.ctx, 0xA0000000), static_cast<int32_t>(0xA0000000));
  m.ctx->registers[5] = 17;
  // A tag-1 word indexes user memory by the register in its low bits: registers[5] holds 17, so
  // the word resolves to userMemory[17].
  EXPECT_EQ(operand_cell(m.ctx, 0x10000005), &m.ctx->userMemory[17]);
  EXPECT_EQ(operand_cell(m.ctx, 0x90000000), &m.ctx->baseRegister);
  // A write to an immediate goes to the immediate cell alone.
  *operand_cell(m.ctx, 0x00000005) = 99;
  EXPECT_EQ(m.ctx->registers[5], 17);
}

TEST(Vm, StackHoldsThirtyTwoValues) {
  LogCapture log;
  std::string source;
  // Builds thirty-three pushes of 1 to 33, one more than the stack can hold.
  for (int i = 1; i <= 33; ++i) source += "push " + std::to_string(i) + "\n";
  Machine m(source);
  ASSERT_TRUE(m.ok);
  m.RunToEnd();
  EXPECT_EQ(m.ctx->valueStackDepth, 32);
  // The 32nd push still lands in the last slot, index 31; only the 33rd is dropped.
  EXPECT_EQ(m.ctx->valueStack[31], 32) << "the 32nd value is stored";
  EXPECT_EQ(log.Count("stack over"), 2) << "logged for the 32nd and for the dropped 33rd\n" << log.All();
}

TEST(Vm, InstructionCutOffByTheEndOfTheCode) {
  LogCapture log;
  // The add opcode is followed by its destination word alone; the end of the code comes where its
  // source word should be.
  Machine m("mov r1, 3\n.word 0x00010002, 0x40000001");  // add with no source word
  ASSERT_TRUE(m.ok);
  // Run rather than RunToEnd: a single frame is enough to show that the machine parks at the end
  // of the code.
  m.Run();
  // r1 keeps the 3 from the mov, so the cut-off add was never applied.
  EXPECT_EQ(m.Reg(1), 3);
  EXPECT_EQ(m.ctx->script.pc, m.ctx->script.codeSize);
  EXPECT_TRUE(log.Has(kDebugWindowError, "instruction cut off")) << log.All();
}

TEST(Vm, PcOutsideTheCodeEndsTheRun) {
  LogCapture log;
  Machine m("mov r1, 1");
  ASSERT_TRUE(m.ok);
  // The pc is moved two bytes beyond the end of the code before anything has run.
  m.ctx->script.pc = m.ctx->script.codeSize + 2;  // as a damaged save might leave it
  m.Run();
  // The mov never executed: the bad pc ends the run before a single instruction.
  EXPECT_EQ(m.Reg(1), 0);
  EXPECT_EQ(m.ctx->script.pc, m.ctx->script.codeSize);
  EXPECT_TRUE(log.Has(kDebugWindowError, "pc outside the code")) << log.All();
}

TEST(Vm, AStepLimitStopsAnEndlessLoopForTheFrame) {
  Machine m("loop:\n    add r1, 1\n    jmp @loop");
  ASSERT_TRUE(m.ok);
  // The limit counts instructions, not loop turns. Each turn is an add and a jmp, so 100 steps
  // give the 50 increments checked below.
  m.ctx->script.stepLimit = 100;  // 50 turns of the loop
  m.Run();
  EXPECT_EQ(m.Reg(1), 50);
  // The pc is kept between calls to Run, so the second frame adds 50 more, reaching 100.
  m.Run();  // the next frame goes on where it stopped
  EXPECT_EQ(m.Reg(1), 100);
}

// ---- gosub, ret and return points ----

TEST(Vm, GosubPushesAReturnPointAndLogs) {
  LogCapture log;
  Machine m("gosub @sub\nadd r1, 100\njmp @out\nsub:\nadd r1, 1\nret\nout:");
  ASSERT_TRUE(m.ok);
  m.RunToEnd();
  EXPECT_EQ(m.Reg(1), 101);
  // The same return point, 20, appears twice: in the gosub line, beside the pc of the target
  // label, and in the ret line.
  const std::string gosub = "gosub 20 [" + std::to_string(m.Pc("sub")) + "]";
  EXPECT_TRUE(log.Has(kDebugWindowCommand, gosub)) << log.All();
  EXPECT_TRUE(log.Has(kDebugWindowCommand, "ret [20]")) << log.All();
  // When the machine is not skipping, a gosub sets the pause timer to 50. The skipping test below
  // checks that it stays 0 when skipMode is set.
  EXPECT_EQ(m.ctx->pauseTimer.duration, 50u);
  // ret pops the one return point that gosub pushed, so the list is empty again.
  EXPECT_EQ(KivListGetDataCount(m.ctx->gameList, kGameListReturnPoints), 0);
}

// Calls nest as deep as the game list may hold return points and come back
// in order; one call deeper stops the script there with its line and the
// data error box, the list holding no more than the limit. A routine that
// calls itself for ever is one such script: it ends instead of eating the
// memory. lpush (a return point pushed by a command) meets the same bound.
TEST(Vm, ReturnPointsAreBounded) {
  // A named scenario: its source, and whether the return-point bound must stop it.
  struct Case {
    const char* name;
    std::string source;
    bool stops;
  };
  // r1 counts entries into down and r2 counts returns. down calls itself again while r1 < DEPTH,
  // so DEPTH calls are open at the deepest point.
  const std::string nest =
      "    gosub @down\n    mov r100, 1\n    jmp @out\ndown:\n    add r1, 1\n    mov r3, r1\n"
      "    lt r3, DEPTH\n    jz @back, r3\n    gosub @down\nback:\n    add r2, 1\n    ret\nout:\n";
  auto nested = [&](int depth) {
    std::string s = nest;
    // DEPTH is five characters long. It is swapped for the number, so nested(n) opens exactly n
    // return points.
    s.replace(s.find("DEPTH"), 5, std::to_string(depth));
    return s;
  };
  const Case cases[] = {
      {"calls as deep as the limit", nested(kReturnPointLimit), false},
      {"one call deeper", nested(kReturnPointLimit + 1), true},
      {"a routine that calls itself", "again:\n    gosub @again\n    mov r100, 1", true},
      {"lpush without end", "again:\n    call lpush @again\n    jmp @again", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    plat::HeadlessBoxReset();
    Machine m(c.source);
    ASSERT_TRUE(m.ok);
    m.RunToEnd();
    const auto boxes = plat::HeadlessBoxLog();
    const int held = KivListGetDataCount(m.ctx->gameList, kGameListReturnPoints);
    // Within the limit, every call comes back, r100 is reached, no box is shown and no overflow
    // line is logged.
    if (!c.stops) {
      EXPECT_EQ(m.Reg(2), kReturnPointLimit) << "every call came back";
      EXPECT_EQ(m.Reg(100), 1);
      EXPECT_EQ(held, 0);
      EXPECT_TRUE(boxes.empty());
      EXPECT_FALSE(log.HasAny("return point stack over")) << log.All();
      continue;
    }
    // The refused call leaves the list holding exactly the limit, with nothing pushed beyond it.
    EXPECT_EQ(held, kReturnPointLimit);
    EXPECT_EQ(m.Reg(100), 0) << "nothing after the refused call ran";
    // The script stopped before any ret could run, so the return counter is still 0.
    EXPECT_EQ(m.Reg(2), 0) << "no call came back";
    EXPECT_TRUE(m.ctx->script.stopped);
    EXPECT_EQ(m.ctx->script.pc, m.ctx->script.codeSize) << "the machine stays at the end of the code";
    EXPECT_EQ(log.Count("return point stack over"), 1) << log.All();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(plat::Cp932ToUtf8(boxes[0].text).find("more than 4096 calls without a return"), std::string::npos)
        << plat::Cp932ToUtf8(boxes[0].text);
    // A further frame must not resume the script: the count of return points stays where it was.
    m.Run();
    EXPECT_EQ(KivListGetDataCount(m.ctx->gameList, kGameListReturnPoints), kReturnPointLimit) << "it runs no more";
  }
}

TEST(Vm, GosubWhileSkippingLeavesThePauseTimer) {
  Machine m("gosub @sub\njmp @out\nsub:\nret\nout:");
  ASSERT_TRUE(m.ok);
  // With skipMode set, the gosub leaves the pause timer at 0, where a normal run sets it to 50.
  m.ctx->skipMode = 1;
  m.RunToEnd();
  EXPECT_EQ(m.ctx->pauseTimer.duration, 0u);
}

TEST(Vm, RetToAnEventReturnPointStopsTheFrame) {
  Machine m("ret\nback:\nadd r1, 1");
  ASSERT_TRUE(m.ok);
  // A return point of the button kind is pushed by hand at the label back, with no gosub having
  // run.
  ASSERT_TRUE(return_point_push(m.ctx, kGameListReturnPoints, m.Pc("back"), kReturnKindButton));
  m.Run();
  // ret jumps to back, but the add there waits for the next frame.
  EXPECT_EQ(m.ctx->script.pc, m.Pc("back"));
  EXPECT_EQ(m.Reg(1), 0) << "kind 1 stops the run for the frame";
  m.Run();
  EXPECT_EQ(m.Reg(1), 1);
}

TEST(Vm, RetTakesTheScriptThreadPointFirstAndStops) {
  Machine m("ret\nthread:\nadd r1, 1\ngosubbed:\nadd r2, 1");
  ASSERT_TRUE(m.ok);
  // Both return lists are filled: a gosub point at gosubbed and a script-thread point at thread.
  ASSERT_TRUE(return_point_push(m.ctx, kGameListReturnPoints, m.Pc("gosubbed"), kReturnKindGosub));
  ASSERT_TRUE(return_point_push(m.ctx, kGameListThreadReturns, m.Pc("thread"), kReturnKindGosub));
  LogCapture log;
  m.Run();
  EXPECT_EQ(m.ctx->script.pc, m.Pc("thread"));
  EXPECT_EQ(m.Reg(1), 0) << "the run stops after a script-thread return";
  EXPECT_FALSE(log.HasAny("ret [")) << "no log line for a script-thread return";
  // The gosub list still holds its entry, because only the thread list was popped.
  EXPECT_EQ(KivListGetDataCount(m.ctx->gameList, kGameListReturnPoints), 1);
}

int g_yields = 0;
// A handler that counts its runs in g_yields and gives up the rest of the frame after one call.
int YieldOnly(VmContext* ctx) {
  ++g_yields;
  command_yield(ctx);
  return 1;
}

TEST(Vm, RetWithNothingToReturnToRestartsFromTheEntry) {
  ScopedBinding bind("wait_frame", YieldOnly);
  LogCapture log;
  // .entry moves the starting pc to main, so add r3 is never run, not even when the script
  // restarts. The mov then writes 8 into user memory word 5.
  Machine m(".entry main\nadd r3, 1\nmain:\ncall wait_frame\nadd r1, 1\nmov r9, 5\nmov u[r9], 8\nret");
  ASSERT_TRUE(m.ok);
  // These three values sit outside the reset. They are set before the run so the checks below can
  // show they survive it.
  m.ctx->tempArea[0] = 42;
  m.record().systemVariables[3] = 7;
  std::strcpy(m.ctx->stringVariables[2], "kept");
  m.Run();  // stops at wait_frame
  // A call takes 12 bytes: the call word, the command word and the result register. Yielding
  // leaves the pc just past it, at main + 12.
  EXPECT_EQ(m.ctx->script.pc, m.Pc("main") + 12);
  // ret finds no return point: the registers and user memory are cleared, execution restarts at
  // main, and wait_frame yields again at the same pc.
  m.Run();  // add, mov, ret: reset, restart, wait_frame again
  EXPECT_EQ(m.ctx->script.pc, m.Pc("main") + 12);
  EXPECT_EQ(m.Reg(1), 0) << "registers are reset";
  EXPECT_EQ(m.Reg(3), 0) << "the code before the entry never runs";
  EXPECT_EQ(m.ctx->userMemory[5], 0) << "user memory is reset";
  EXPECT_EQ(m.ctx->tempArea[0], 42);
  EXPECT_EQ(m.record().systemVariables[3], 7);
  EXPECT_STREQ(m.ctx->stringVariables[2], "kept");
  EXPECT_TRUE(log.Has(kDebugWindowCommand, "ret [戻り先がないので始めから開始します]")) << log.All();
}

// ---- Script points ----

TEST(Vm, AScriptPointAtThePcStopsBeforeAnything) {
  Machine m("add r1, 1\nadd r1, 1");
  ASSERT_TRUE(m.ok);
  // The point is pushed at the current pc, which is still the entry, so the run meets it before
  // the first add.
  script_point_push(m.ctx);  // at the entry pc
  m.Run();
  EXPECT_EQ(m.Reg(1), 0);
  // With the point popped, the next run executes both adds, giving 2.
  script_point_pop(m.ctx);
  m.Run();
  EXPECT_EQ(m.Reg(1), 2);
}

TEST(Vm, ScriptPointStackIsBounded) {
  LogCapture log;
  Machine m("nop");
  ASSERT_TRUE(m.ok);
  // One push more than the depth allows; the extra push is logged and dropped.
  for (int i = 0; i < 33; ++i) script_point_push(m.ctx);
  EXPECT_EQ(m.ctx->script.pointDepth, kScriptPointDepth);
  EXPECT_TRUE(log.Has(kDebugWindowError, "[12]script point push stack over")) << log.All();
  // Popping 33 times empties the stack. The 33rd pop finds nothing and is logged.
  for (int i = 0; i < 33; ++i) script_point_pop(m.ctx);
  EXPECT_EQ(m.ctx->script.pointDepth, 0);
  EXPECT_TRUE(log.Has(kDebugWindowError, "[12]script point pop stack none")) << log.All();
}

// ---- Command calls ----

int g_args[3];
// Pops its three arguments in turn and packs them into one number, so both the values and the
// order they came off in can be checked.
int ThreeArguments(VmContext* ctx) {
  for (int& a : g_args) a = value_stack_pop(ctx);
  // With arguments 1, 2 and 3 the result is 100 + 20 + 3 = 123, and it lands in the register named
  // after ->.
  command_set_result(ctx, g_args[0] * 100 + g_args[1] * 10 + g_args[2]);
  return 1;
}

TEST(Vm, HandlersPopTheirFirstArgumentFirstAndSetTheResult) {
  ScopedBinding bind("sprite.sp_set_pos_ex", ThreeArguments);
  Machine m("call sp_set_pos_ex 1, 2, 3 -> r7");
  ASSERT_TRUE(m.ok);
  m.RunToEnd();
  EXPECT_EQ(g_args[0], 1);
  EXPECT_EQ(g_args[2], 3);
  EXPECT_EQ(m.Reg(7), 123);
  EXPECT_EQ(m.ctx->valueStackDepth, 0);
  // The machine records the word of the last command called: sp_set_pos_ex sits at group 3, index
  // 14.
  EXPECT_EQ(m.ctx->script.commandWord, command_word(3, 14));
}

// A wait that holds the script for a number of frames: it pops its
// arguments on its first run only and keeps its progress itself.
struct TestWait {
  // pops counts values taken from the stack, runs counts calls of the handler, and left is the
  // number of frames still to wait, with 0 meaning the wait has not begun.
  int pops = 0, runs = 0, left = 0;
} g_wait;
int FramesWait(VmContext* ctx) {
  ++g_wait.runs;
  // Only the first run pops. It takes the frame count, 3, and discards the other argument, 0.
  // Later runs find left non-zero and touch no stack.
  if (g_wait.left == 0) {
    g_wait.left = value_stack_pop(ctx);
    value_stack_pop(ctx);
    g_wait.pops += 2;
  }
  // With left at 3 the runs go 2, 1, 0. The first two ask to run again at the call, and the third
  // yields, so the handler runs three times.
  if (--g_wait.left > 0) command_wait_again(ctx);
  else command_yield(ctx);
  return 1;
}

TEST(Vm, ABlockingCommandRunsAgainAtItsCallWithoutPoppingTwice) {
  ScopedBinding bind("wait", FramesWait);
  g_wait = {};
  LogCapture log;
  Machine m("add r1, 1\ncall wait 3, 0\nadd r2, 1");
  ASSERT_TRUE(m.ok);
  // Entry, plus 12 bytes for the add, plus 8 for each of the two pushes: the pc of the call word
  // itself.
  const uint32_t call = m.ctx->script.entryPc + 12 + 2 * 8;  // after the add and two pushes
  m.Run();
  EXPECT_EQ(m.ctx->script.pc, call) << "moved back onto its own call";
  // The first run already popped both arguments, so the repeated runs find an empty stack and must
  // not pop again.
  EXPECT_EQ(m.ctx->valueStackDepth, 0);
  m.Run();
  EXPECT_EQ(m.ctx->script.pc, call);
  m.Run();  // the last frame: the command ends and the run stops after it
  // The third run ends the wait: the pc moves past the 12-byte call, but the yield stops the frame
  // before add r2.
  EXPECT_EQ(m.ctx->script.pc, call + 12);
  EXPECT_EQ(m.Reg(2), 0);
  // Only this fourth run reaches add r2; add r1 before the call is not repeated.
  m.Run();
  EXPECT_EQ(m.Reg(1), 1) << "the code before the call ran once";
  EXPECT_EQ(m.Reg(2), 1);
  EXPECT_EQ(g_wait.runs, 3);
  EXPECT_EQ(g_wait.pops, 2);
  EXPECT_FALSE(log.HasAny("not stack")) << log.All();
}

TEST(Vm, BindingChecksNames) {
  LogCapture log;
  EXPECT_FALSE(command_bind("no_such_command", YieldOnly));
  // Group 3, index 0 is a hole in the command table, so no handler can be bound to it.
  EXPECT_FALSE(command_bind_word(command_word(3, 0), YieldOnly)) << "a hole takes no handler";
  EXPECT_TRUE(log.Has(kDebugWindowError, "no command named no_such_command")) << log.All();
  EXPECT_EQ(command_handler(command_word(3, 0)), nullptr);
  // A word naming no group in the table also has no handler.
  EXPECT_EQ(command_handler(0xFFFFFFFF), nullptr);
}

TEST(Vm, EndOfGroup18IsBoundToTheMachine) {
  // Installs the machine's own handlers, among them group 18 index 17, which the table test below
  // finds under the name end.
  vm_commands_install();
  EXPECT_NE(command_handler(command_word(18, 17)), nullptr);
  Machine m("call string.end\nadd r1, 1");
  ASSERT_TRUE(m.ok);
  m.Run();
  // end yields, so this Run stops before the add.
  EXPECT_EQ(m.Reg(1), 0) << "end yields";
}

// A handler that runs the pushes in front of the next call itself and takes
// what they pushed, as a choice block does.
int RunAheadToTheNextCall(VmContext* ctx) {
  // Works on the running script directly: it reads the words after its own call, runs them as core
  // instructions, and moves the pc past the next call word.
  ScriptRecord& s = ctx->script;
  for (;;) {
    uint32_t word;
    // memcpy reads the 4-byte word without assuming that code + pc is aligned for a uint32_t.
    std::memcpy(&word, s.code + s.pc, 4);
    s.pc += 4;
    // 0x00010017 is the call opcode, the same word that starts each hand-made call in the refusal
    // rows. The loop stops on it, leaving that call undispatched.
    if (word == 0x00010017) break;
    // If a core instruction fails, the handler returns 0 at once.
    if (!vm_execute_core(ctx, word)) return 0;
  }
  // Steps over the consumed call's command word and result register. select_lock is therefore
  // never dispatched, and execution goes on at mov r2.
  s.pc += 8;  // the command word and the result register
  command_set_result(ctx, value_stack_pop(ctx) + 10 * value_stack_pop(ctx));
  return 1;
}

TEST(Vm, HandlersCanRunCoreInstructionsThemselves) {
  ScopedBinding bind("select", RunAheadToTheNextCall);
  Machine m("call select -> r1\ncall select_lock 7\nmov r2, 1");
  ASSERT_TRUE(m.ok);
  m.RunToEnd();
  EXPECT_EQ(m.Reg(1), 7) << "the push ran inside the handler";
  EXPECT_EQ(m.Reg(2), 1);
  LogCapture log;
  // Only 4 bytes are left before the end of the code, too few for a mov's two operand words.
  m.ctx->script.pc = m.ctx->script.codeSize - 4;
  EXPECT_EQ(vm_execute_core(m.ctx, 0x00010001), 0) << "a mov with no room for its operands";
  EXPECT_EQ(vm_execute_core(m.ctx, 0x00010040), 0);
  EXPECT_TRUE(log.Has(kDebugWindowError, "instruction cut off")) << log.All();
}

// ---- Memory stack, display queue and resets ----

TEST(Vm, MemoryStackHoldsOneCopyOfTheTemporaryArea) {
  LogCapture log;
  Machine m("nop");
  ASSERT_TRUE(m.ok);
  m.ctx->tempArea[0] = 1;
  m.ctx->tempArea[kTempAreaWords - 1] = 2;
  // The second push finds the single slot taken; it is refused and logged, and the first copy
  // stays as it is.
  memory_stack_push(m.ctx);
  memory_stack_push(m.ctx);
  EXPECT_TRUE(log.Has(kDebugWindowError, "push memory stack over"));
  // Both ends of the area are overwritten after the copy was taken, so the pop is seen to restore
  // every word.
  m.ctx->tempArea[0] = 9;
  m.ctx->tempArea[kTempAreaWords - 1] = 9;
  memory_stack_pop(m.ctx);
  EXPECT_EQ(m.ctx->tempArea[0], 1);
  EXPECT_EQ(m.ctx->tempArea[kTempAreaWords - 1], 2);
  EXPECT_EQ(m.ctx->memoryStackDepth, 0);
  m.ctx->tempArea[0] = 5;
  // Nothing is left to pop: the pop is logged and the 5 just written stays.
  memory_stack_pop(m.ctx);
  EXPECT_TRUE(log.Has(kDebugWindowError, "pop memory stack none"));
  EXPECT_EQ(m.ctx->tempArea[0], 5);
}

TEST(Vm, DisplayQueueIsFirstInFirstOutAndResetEmptiesTheGameList) {
  Machine m("nop");
  ASSERT_TRUE(m.ok);
  // a fills all 11 words, 44 bytes. b gives only 2 words; the rest of its entry is zero-filled by
  // the queue.
  uint32_t a[11] = {0x3002E, 1}, b[2] = {0x3002F, 2};
  ASSERT_TRUE(display_queue_post(m.ctx, a, sizeof a));
  ASSERT_TRUE(display_queue_post(m.ctx, b, sizeof b));
  // Return points are pushed into both lists so the reset has more than the display queue to
  // clear.
  ASSERT_TRUE(return_point_push(m.ctx, kGameListReturnPoints, 12, 0));
  ASSERT_TRUE(return_point_push(m.ctx, kGameListThreadReturns, 12, 0));
  // Entry 0 is the first one posted, which shows the queue is first in, first out.
  auto* first = reinterpret_cast<uint32_t*>(KivListGetData(m.ctx->gameList, kGameListDisplayOps, 0));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first[0], 0x3002Eu);
  auto* second = reinterpret_cast<uint32_t*>(KivListGetData(m.ctx->gameList, kGameListDisplayOps, 1));
  EXPECT_EQ(second[0], 0x3002Fu);
  EXPECT_EQ(second[10], 0u) << "a short operation is zero-filled to 44 bytes";
  m.ctx->registers[4] = 3;
  m.ctx->valueStackDepth = 2;
  m.ctx->framePointer = 5;
  m.ctx->skipMode = 1;
  // Clears the whole game list, covering both display operations and return points, and the
  // machine state set just above it.
  game_reset(m.ctx);
  EXPECT_EQ(m.ctx->gameList->next, nullptr);
  EXPECT_EQ(m.ctx->registers[4], 0);
  EXPECT_EQ(m.ctx->valueStackDepth, 0);
  EXPECT_EQ(m.ctx->framePointer, 0);
  EXPECT_EQ(m.ctx->skipMode, 0);
}

TEST(Vm, ResetInstructionResetsTheGame) {
  // reset runs in the middle of the script: it clears r1 and the pushed 3, yet the mov after it
  // still runs.
  Machine m("mov r1, 4\npush 3\nreset\nmov r2, 1");
  ASSERT_TRUE(m.ok);
  m.RunToEnd();
  EXPECT_EQ(m.Reg(1), 0);
  EXPECT_EQ(m.Reg(2), 1);
  EXPECT_EQ(m.ctx->valueStackDepth, 0);
}

TEST(Vm, SkipStateFollowsSkipMode) {
  Machine m("nop");
  EXPECT_EQ(get_skip_state(m.ctx), 0u);
  m.ctx->skipMode = 1;
  // With skipMode at 1, the state reports the skip-mode flag; at 0 it was 0.
  EXPECT_EQ(get_skip_state(m.ctx), kSkipStateMode);
}

TEST(CommandTables, GroupsHaveTheirSlots) {
  // Slot counts for the 24 groups, by index. Groups 0 and 1 have none, and the loop below checks
  // from group 2 onward.
  const int slots[kCommandGroupCount] = {0,  0,  34, 55, 11, 14, 7, 11, 27, 48, 32, 8,
                                         3,  18, 13, 8,  6,  31, 19, 4, 2,  3,  2,  3};
  for (uint32_t g = 2; g < kCommandGroupCount; ++g) EXPECT_EQ(command_group_info(g)->slots, slots[g]) << g;
  // Group 3 has holes at these six indices, which command_info answers with null.
  for (uint32_t hole : {0u, 1u, 8u, 9u, 10u, 15u}) EXPECT_EQ(command_info(command_word(3, hole)), nullptr);
  EXPECT_EQ(command_info(command_word(4, 4)), nullptr);
  EXPECT_EQ(command_info(command_word(8, 2)), nullptr);
  EXPECT_EQ(command_info(command_word(18, 10)), nullptr);
  const CommandInfo* end = command_find("end");
  ASSERT_NE(end, nullptr);
  // end is group 18, index 17: 0x12 in the high half of the word, 0x11 in the low.
  EXPECT_EQ(command_word(end->group, end->index), 0x00120011u);
  EXPECT_EQ(command_find("wsprint")->argc, 10);
  EXPECT_EQ(command_find("text_init")->argc, 8);
  EXPECT_EQ(command_find("run")->argc, 3);
  // A dotted name picks the group as well as the command: select_next exists under select, but
  // text.select_next finds nothing.
  EXPECT_EQ(command_find("select.select_next")->argc, 6);
  EXPECT_EQ(command_find("text.select_next"), nullptr);
}

}  // namespace
