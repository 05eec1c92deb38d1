// The tables the decoder and the interpreter work out from the opcode table
// hold to it, opcode by opcode. What each row says is held to the machine by
// the decoder's and the interpreter's own tests.
#include "analysis/opcodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "analysis/code_fixture.h"
#include "analysis/decode.h"
#include "analysis/interp.h"

namespace {

// Every opcode with a table entry of its own, and a few above them, which
// share the last.
std::vector<uint16_t> Opcodes() {
  std::vector<uint16_t> ops;
  for (uint16_t op = 0; op <= 0x101; ++op) ops.push_back(op);
  ops.insert(ops.end(), {0x1234, 0xFF00, 0xFFFF});
  return ops;
}

// The row that lists op, found without RowOf.
const OpcodeRow& Row(uint16_t op) {
  return *std::find_if(std::begin(kOpcodeRows), std::end(kOpcodeRows),
                       [&](const OpcodeRow& row) { return row.first <= op && op <= row.last; });
}

TEST(OpcodeTableTest, ShapesFollowTheForms) {
  struct {
    TForm form;
    uint8_t words;
  } const forms[] = {
      {kFormNone, 0}, {kFormWord, 1}, {kFormDWord, 2}, {kFormTwoDWords, 4}, {kFormImplicit, 0}};
  for (uint16_t op : Opcodes()) {
    SCOPED_TRACE(testing::Message() << "opcode 0x" << std::hex << op);
    const TOpcodeShape shape = ShapeOf(op);
    EXPECT_EQ(shape.form, Row(op).form);
    for (const auto& f : forms) {
      if (f.form == shape.form) {
        EXPECT_EQ(shape.words, f.words);
      }
    }
  }
}

// The depth after an instruction of the row, run at depth 10 with operand
// k = 0x10005 (low 16 bits 5) over slots that hold 1000 + their index but
// for T = 3 and S = 2; and the new top where the effect sets it.
struct Outcome {
  int32_t depth;
  std::optional<int32_t> top;
};
constexpr int32_t kD = 10, kT = 3, kS = 2, kK = 0x10005;

Outcome Expected(const OpcodeRow& row) {
  switch (row.effect) {
    case TEffect::kNone:
      return {kD, kT};
    case TEffect::kPushWord:
      return {kD + 1, 5};
    case TEffect::kPushDWord:
      return {kD + 1, kK};
    case TEffect::kPushZero:
      return {kD + 1, 0};
    case TEffect::kPushMinusOne:
      return {kD + 1, -1};
    case TEffect::kPushKeep:
      return {kD + 1, 1000 + kD + 1};
    case TEffect::kPushVar:  // slot D + 1 - 5
      return {kD + 1, 1000 + kD - 4};
    case TEffect::kPeekVar:  // slot D - (5 - 1)
      return {kD, 1000 + kD - 4};
    case TEffect::kDup:
      return {kD + 1, kT};
    case TEffect::kDropClear:
      return {kD - 1, 0};
    case TEffect::kDrop:
      return {kD - row.before, row.before == 1 ? kS : 1000 + kD - row.before};
    case TEffect::kDropOperand:
      return {kD - 5, 1000 + kD - 5};
    case TEffect::kCounted: {
      const int32_t count = row.before == 0 ? kT : kS;
      return {kD - row.before - row.between - count - row.after + 1, 0};
    }
    case TEffect::kBinary:
      return {kD - 1, std::nullopt};
    case TEffect::kUnary:
      return {kD, std::nullopt};
    case TEffect::kSetmem:
      return {0, std::nullopt};
  }
  return {};
}

TEST(OpcodeTableTest, EffectsAndFlowsFollowTheRows) {
  TAnalysisBench bench;
  TInterp& interp = bench.interp;
  for (uint16_t op : Opcodes()) {
    SCOPED_TRACE(testing::Message() << "opcode 0x" << std::hex << op);
    const OpcodeRow& row = Row(op);
    interp.Limit = 100;
    for (int32_t i = 0; i <= 20; ++i) interp.SetSlot(i, 1000 + i);
    interp.SetSlot(kD, kT);
    interp.SetSlot(kD - 1, kS);
    interp.Stack = kD;

    EXPECT_EQ(interp.ExecCmd({0x10, op, kK}), row.flow);
    EXPECT_EQ(FlowOf(op), row.flow);
    const Outcome expected = Expected(row);
    EXPECT_EQ(interp.Stack, expected.depth);
    if (expected.top) {
      EXPECT_EQ(interp.Slot(interp.Stack), *expected.top);
    }
    EXPECT_EQ(interp.Limit, row.effect == TEffect::kSetmem ? 5 : 100);
    EXPECT_EQ(ReadsSlot(op), row.effect == TEffect::kPushVar || row.effect == TEffect::kPeekVar);
  }
  EXPECT_EQ(bench.Log(), "");
}

}  // namespace
