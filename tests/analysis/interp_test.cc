/*
 * Tests of the interpreter's single-instruction step. Every test builds a fresh TAnalysisBench,
 * sets the interpreter's limit, depth and slots, runs one or a few records made by Cmd, and checks
 * the returned flow kind, the new depth, the slot at that depth, the limit and the bench's log.
 * The cases cover the stack effect of each opcode, the limit set by 0x55, the labels SlotLabel
 * gives to the slot a read used, the overflow and underflow lines, and the clamping of depths and
 * slot indexes that leave their range.
 */
#include "analysis/interp.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "analysis/code_fixture.h"

namespace {

// One instruction record as the decoder makes it.
TRecCmd Cmd(int32_t cmd, int32_t k = 0, int32_t addr = 0x10) {
  TRecCmd rec;
  // The default address 0x10 is what the log lines print as 00000010.
  rec.Addr = addr;
  // Opcodes above 0xFF, such as 0x100 and 0xFFFF, still fit in the 16-bit field, so the no-effect
  // cases reach ExecCmd unchanged.
  rec.Cmd = static_cast<uint16_t>(cmd);
  rec.Operand = k;
  return rec;
}

// One row of the opcode table: the record to run, the two values under the top, and what the
// depth, top slot and returned flow must be afterwards.
struct TEffectCase {
  int32_t cmd;
  int32_t k;
  int32_t s, t;   // the values in slots D - 1 and D
  int32_t depth;  // after
  int32_t top;    // the slot at the new depth afterwards
  // The control-flow kind ExecCmd returns for the instruction.
  TCmdFlow flow;
};

// Every case starts at depth 10 with the limit 100; the slots around hold
// 1000 + their index, except S and T.
TEST(ExecCmdTest, EffectsByOpcode) {
  // The slots around depth 10 hold 1000 + index, so a read shows which slot it took: 0x05 with
  // operand 3 pushes slot 10 + 1 - 3 = 8, giving 1008 at depth 11.
  constexpr int32_t kD = 10;
  // Rows with INT_MAX and INT_MIN pin down the results ExecCmd gives when a sum, product, quotient
  // or shift overflows, and the zero divisors pin down its result for 0x41 and 0x42 on division by
  // zero.
  const TEffectCase cases[] = {
      // pushes
      {0x01, 0x1234, 4, 3, 11, 0x1234, cfNext},
      {0x03, 7, 4, 3, 11, 7, cfNext},
      {0x02, -5, 4, 3, 11, -5, cfNext},
      {0x04, 7, 4, 3, 11, 0, cfNext},
      {0x06, 7, 4, 3, 11, 0, cfNext},
      {0x3C, 0, 4, 3, 11, 0, cfNext},
      {0x56, 9, 4, 3, 11, 0, cfNext},
      {0x3D, 0, 4, 3, 11, -1, cfNext},
      {0x0A, 1, 4, 3, 11, 1, cfNext},
      {0x28, 31, 4, 3, 11, 31, cfNext},
      {0x07, 0, 4, 3, 11, 3, cfNext},
      {0x05, 3, 4, 3, 11, 1008, cfNext},  // slot 10 + 1 - 3
      {0x53, 0, 4, 3, 11, 1011, cfNext},  // slot 11 is not written
      {0x5C, 0, 4, 3, 11, 1011, cfNext},
      // same depth
      {0x2A, 3, 4, 3, 10, 1008, cfNext},  // slot 10 - (3 - 1)
      {0x31, 0, 4, 3, 10, 3, cfJump},
      {0xFF, 0, 4, 3, 10, 3, cfJump},
      // removals
      {0x08, 0, 4, 3, 9, 0, cfNext},
      {0x2C, 0, 4, 3, 9, 4, cfNext},
      {0x2D, 0, 4, 3, 8, 1008, cfNext},
      {0x2E, 4, 4, 3, 6, 1006, cfNext},
      {0x32, 0, 4, 3, 9, 4, cfBranch},
      {0x33, 0, 4, 3, 9, 4, cfBranch},
      {0x35, 0, 4, 3, 9, 4, cfReturn},
      {0x5E, 0, 4, 3, 9, 4, cfSwitch},
      // counted removals
      {0x2F, 0, 4, 3, 7, 0, cfNext},
      {0x30, 0, 4, 3, 7, 0, cfNext},
      {0x58, 0, 4, 3, 7, 0, cfCall},
      {0x5A, 0, 4, 3, 7, 0, cfCall},
      {0x34, 0, 4, 3, 6, 0, cfCall},
      {0x57, 0, 4, 3, 5, 0, cfCall},
      {0x59, 0, 4, 3, 5, 0, cfCall},
      {0x5F, 0, 4, 3, 6, 0, cfNext},
      // two values
      {0x3E, 0, 4, 3, 9, 7, cfNext},
      {0x3E, 0, INT_MAX, 1, 9, INT_MIN, cfNext},
      {0x3F, 0, 4, 3, 9, 1, cfNext},
      {0x3F, 0, INT_MIN, 1, 9, INT_MAX, cfNext},
      {0x40, 0, 20000, 20000, 9, 400000000, cfNext},
      {0x40, 0, 65536, 65536, 9, 536870911, cfNext},
      {0x40, 0, -65536, 65536, 9, 536870911, cfNext},
      {0x40, 0, -536870911, 1, 9, -536870911, cfNext},
      {0x41, 0, -7, 2, 9, -3, cfNext},
      {0x41, 0, 7, 0, 9, 0, cfNext},
      {0x41, 0, INT_MIN, -1, 9, INT_MIN, cfNext},
      {0x42, 0, -7, 2, 9, -1, cfNext},
      {0x42, 0, 7, 0, 9, 0, cfNext},
      {0x42, 0, INT_MIN, -1, 9, 0, cfNext},
      {0x43, 0, 4, 3, 9, 7, cfNext},
      {0x44, 0, 6, 3, 9, 2, cfNext},
      {0x45, 0, 6, 3, 9, 5, cfNext},
      {0x46, 0, 2, 0, 9, 1, cfNext},
      {0x46, 0, 0, 0, 9, 0, cfNext},
      {0x47, 0, 2, 1, 9, 0, cfNext},
      {0x47, 0, 1, 1, 9, 1, cfNext},
      {0x48, 0, 1, 33, 9, 2, cfNext},
      {0x48, 0, 1, 31, 9, INT_MIN, cfNext},
      {0x49, 0, -1, 28, 9, 15, cfNext},
      {0x4A, 0, -1, 0, 9, 1, cfNext},
      {0x4A, 0, 4, 3, 9, 0, cfNext},
      {0x4A, 0, 3, 3, 9, 0, cfNext},
      {0x4B, 0, 4, 3, 9, 1, cfNext},
      {0x4B, 0, 3, 3, 9, 0, cfNext},
      {0x4C, 0, 3, 3, 9, 1, cfNext},
      {0x4C, 0, 4, 3, 9, 0, cfNext},
      {0x4D, 0, 3, 3, 9, 1, cfNext},
      {0x4D, 0, 3, 4, 9, 0, cfNext},
      {0x4E, 0, 4, 3, 9, 1, cfNext},
      {0x4F, 0, 4, 3, 9, 0, cfNext},
      {0x4F, 0, 3, 3, 9, 1, cfNext},
      // one value
      {0x50, 0, 4, 3, 10, -3, cfNext},
      {0x50, 0, 4, INT_MIN, 10, INT_MIN, cfNext},
      {0x51, 0, 4, -5, 10, 1, cfNext},
      {0x51, 0, 4, 0, 10, 0, cfNext},
      {0x52, 0, 4, 0, 10, -1, cfNext},
      // no effect
      {0x00, 0, 4, 3, 10, 3, cfNext},
      {0x29, 5, 4, 3, 10, 3, cfNext},
      {0x2B, 5, 4, 3, 10, 3, cfNext},
      {0x36, 5, 4, 3, 10, 3, cfNext},
      {0x3B, 0, 4, 3, 10, 3, cfNext},
      {0x54, 0, 4, 3, 10, 3, cfNext},
      {0x5B, 0, 4, 3, 10, 3, cfNext},
      {0x5D, 0, 4, 3, 10, 3, cfNext},
      {0x60, 0, 4, 3, 10, 3, cfNext},
      {0xFE, 0, 4, 3, 10, 3, cfNext},
      {0x100, 0, 4, 3, 10, 3, cfNext},
      {0xFFFF, 0, 4, 3, 10, 3, cfNext},
  };
  for (const TEffectCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "opcode 0x" << std::hex << c.cmd << std::dec << " S " << c.s << " T " << c.t);
    TAnalysisBench bench;
    TInterp& interp = bench.interp;
    interp.Limit = 100;
    // Fill the slots first and set the depth last, so the preset values do not depend on the
    // depth.
    for (int32_t i = -10; i <= 20; ++i) interp.SetSlot(i, 1000 + i);
    interp.SetSlot(kD - 1, c.s);
    interp.SetSlot(kD, c.t);
    // With the depth between 5 and 11 and the limit 100, no row should cause overflow or
    // underflow, which is why the log must stay empty.
    interp.Stack = kD;
    TRecCmd rec = Cmd(c.cmd, c.k);

    EXPECT_EQ(interp.ExecCmd(rec), c.flow);
    EXPECT_EQ(interp.Stack, c.depth);
    EXPECT_EQ(interp.Slot(interp.Stack), c.top);
    // No opcode in the table other than 0x55 may change the limit.
    EXPECT_EQ(interp.Limit, 100);
    EXPECT_EQ(bench.Log(), "");
  }
}

// 0x55 takes its operand as the new limit and drops the depth to 0, here from 3, without logging.
TEST(ExecCmdTest, SetmemSetsTheLimitAndEmptiesTheStack) {
  TAnalysisBench bench;
  bench.interp.Stack = 3;
  TRecCmd rec = Cmd(0x55, 6);
  EXPECT_EQ(bench.interp.ExecCmd(rec), cfNext);
  EXPECT_EQ(bench.interp.Stack, 0);
  EXPECT_EQ(bench.interp.Limit, 6);
  EXPECT_EQ(bench.Log(), "");
}

TEST(ExecCmdTest, VariableLabels) {
  struct TCase {
    int32_t cmd, k, depth;
    // 0x05 reads slot depth + 1 - k and 0x2A reads depth - (k - 1), so k = 0 at depth 5 reads slot
    // 6.
    int32_t slot;  // the slot read
    const char* label;
  };
  // Slots from 0 up are named locN; slot -s is named arg(s - 2), so slot -1 is arg-1 and slot -99
  // is arg97.
  const TCase cases[] = {
      {0x05, 1, 0, 0, "loc0"},      {0x05, 2, 0, -1, "arg-1"},
      {0x05, 3, 0, -2, "arg0"},     {0x05, 4, 0, -3, "arg1"},
      {0x05, 100, 0, -99, "arg97"}, {0x2A, 1, 7, 7, "loc7"},
      {0x2A, 0, 5, 6, "loc6"},      {0x05, 0, 99999, 100000, "loc10000"},  // cut to 8 characters
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    TAnalysisBench bench;
    bench.interp.Limit = 65535;
    bench.interp.Stack = c.depth;
    // Only the slot the read should use holds 77, so a 77 on top afterwards shows the label names
    // the slot actually read.
    bench.interp.SetSlot(c.slot, 77);
    TRecCmd rec = Cmd(c.cmd, c.k);
    bench.interp.ExecCmd(rec);
    EXPECT_EQ(SlotLabel(rec, c.depth), c.label);
    EXPECT_EQ(bench.interp.Slot(bench.interp.Stack), 77);
  }
}

// Depth 7 above the limit 6 is reported after each of three instructions that leave the depth
// alone, each line carrying its own address as eight hex digits.
TEST(ExecCmdTest, OverflowIsReportedAfterEveryInstruction) {
  TAnalysisBench bench;
  bench.interp.Limit = 6;
  bench.interp.Stack = 7;
  TRecCmd recs[] = {Cmd(0x00, 0, 0x10), Cmd(0x36, 0, 0x12), Cmd(0x100, 0, 0x14)};
  for (const TRecCmd& rec : recs) bench.interp.ExecCmd(rec);
  EXPECT_EQ(bench.Log(),
            LogLine("Overflow stack at command addr = 00000010;  stack = 7  limit = 6") +
                LogLine("Overflow stack at command addr = 00000012;  stack = 7  limit = 6") +
                LogLine("Overflow stack at command addr = 00000014;  stack = 7  limit = 6"));
}

// From depth 0, 0x35 removes one value and still returns cfReturn; the unknown opcode 0x1234 that
// follows leaves depth -1 and is reported again.
TEST(ExecCmdTest, UnderflowIsReported) {
  TAnalysisBench bench;
  bench.interp.Limit = 6;
  TRecCmd ret = Cmd(0x35, 0, 0x1A);
  EXPECT_EQ(bench.interp.ExecCmd(ret), cfReturn);
  EXPECT_EQ(bench.interp.Stack, -1);
  TRecCmd none = Cmd(0x1234, 0, 0x1C);
  EXPECT_EQ(bench.interp.ExecCmd(none), cfNext);
  EXPECT_EQ(bench.Log(), LogLine("Underflow stack at command addr = 0000001A;  stack = -1") +
                             LogLine("Underflow stack at command addr = 0000001C;  stack = -1"));
}

// A depth or a slot index outside -100..131072 is moved to the nearest end of
// that range and logged; the instruction completes and the usual checks
// follow.
TEST(ExecCmdTest, OutOfRangeDepthsAndSlotsAreClamped) {
  // The rows give the depth before (depth), the value placed in that slot (t, with 0 leaving the
  // marker values alone), the depth after, the slot at it, and the exact log.
  struct TCase {
    const char* name;
    int32_t cmd, k, depth, t, s;
    int32_t after, top;
    std::string log;
  };
  // For example 0x2E with operand 65535 at depth 10 asks for depth -65525, which is set to -100,
  // where the marker 55 sits; underflow is then logged at -100.
  const TCase cases[] = {
      {"0x2E with a huge operand", 0x2E, 65535, 10, 0, 0, -100, 55,
       LogLine("Stack out of range at command addr = 00000010;  stack = -65525  set to -100") +
           LogLine("Underflow stack at command addr = 00000010;  stack = -100")},
      {"0x05 far below the base", 0x05, 65535, 0, 0, 0, 1, 55,
       LogLine("Slot out of range at command addr = 00000010;  slot = -65534  set to -100")},
      {"0x2A above the top slot", 0x2A, 0, 131072, 0, 0, 131072, 66,
       LogLine("Slot out of range at command addr = 00000010;  slot = 131073  set to 131072") +
           LogLine("Overflow stack at command addr = 00000010;  stack = 131072  limit = 100")},
      {"push on the top slot", 0x0A, 1, 131072, 0, 0, 131072, 1,
       LogLine("Stack out of range at command addr = 00000010;  stack = 131073  set to 131072") +
           LogLine("Overflow stack at command addr = 00000010;  stack = 131072  limit = 100")},
      {"counted removal of a huge negative count", 0x2F, 0, 10, -200000, 0, 131072, 0,
       LogLine("Stack out of range at command addr = 00000010;  stack = 200009  set to 131072") +
           LogLine(
               "Stack out of range at command addr = 00000010;  stack = 131073  set to 131072") +
           LogLine("Overflow stack at command addr = 00000010;  stack = 131072  limit = 100")},
      {"counted removal of a huge count", 0x5F, 0, 10, 1000000, 0, -99, 0,
       LogLine("Stack out of range at command addr = 00000010;  stack = -999991  set to -100") +
           LogLine("Stack out of range at command addr = 00000010;  stack = -101  set to -100") +
           LogLine("Underflow stack at command addr = 00000010;  stack = -99")},
      {"two values at the base", 0x3E, 0, -100, 5, 0, -100, 10,  // S is T's slot
       LogLine("Slot out of range at command addr = 00000010;  slot = -101  set to -100") +
           LogLine("Stack out of range at command addr = 00000010;  stack = -101  set to -100") +
           LogLine("Underflow stack at command addr = 00000010;  stack = -100")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TAnalysisBench bench;
    TInterp& interp = bench.interp;
    interp.Limit = 100;
    // The lowest and highest slots are marked 55 and 66, so a top equal to one of them shows a
    // clamp landed at that end.
    interp.SetSlot(TInterp::kSlotMin, 55);
    interp.SetSlot(TInterp::kSlotMax, 66);
    // t is placed at the starting depth only when nonzero, so the rows at -100 and 131072 keep the
    // end markers there.
    if (c.t != 0) interp.SetSlot(c.depth, c.t);
    interp.Stack = c.depth;
    TRecCmd rec = Cmd(c.cmd, c.k);
    interp.ExecCmd(rec);
    EXPECT_EQ(interp.Stack, c.after);
    EXPECT_EQ(interp.Slot(interp.Stack), c.top);
    // The log must hold exactly the clamp lines first and then the overflow or underflow check, in
    // the order ExecCmd writes them.
    EXPECT_EQ(bench.Log(), c.log);
  }
}

}  // namespace
