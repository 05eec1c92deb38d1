#include "analysis/dasm.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "analysis/code_fixture.h"
#include "model/symb.h"

namespace {

constexpr int32_t kNoValue = -1;

// Operand words as they follow an opcode: a 16-bit operand is the first word,
// zero-extended; 32-bit ones are pairs, high word first.
const uint16_t kOperandWords[] = {0xFEDC, 0xBA98, 0x7654, 0x3210};
constexpr int32_t kFirstDWord = static_cast<int32_t>(0xFEDCBA98u);
constexpr int32_t kSecondDWord = 0x76543210;

struct TWidthCase {
  uint16_t op;
  int words;                    // operand words that follow
  int32_t implicit = kNoValue;  // the implicit operand of 0x09..0x28
};

TEST(ReadScriptTest, OpcodeWidthsAndForms) {
  const TWidthCase cases[] = {
      {0x00, 0},   {0x01, 1}, {0x02, 2},    {0x03, 1},    {0x04, 1},     {0x05, 1}, {0x06, 1},
      {0x07, 0},   {0x08, 0}, {0x09, 0, 0}, {0x0A, 0, 1}, {0x28, 0, 31}, {0x29, 1}, {0x2A, 1},
      {0x2B, 1},   {0x2C, 0}, {0x2D, 0},    {0x2E, 1},    {0x2F, 0},     {0x30, 0}, {0x31, 2},
      {0x32, 2},   {0x33, 2}, {0x34, 2},    {0x35, 0},    {0x36, 1},     {0x37, 1}, {0x38, 0},
      {0x54, 0},   {0x55, 1}, {0x56, 2},    {0x57, 2},    {0x58, 4},     {0x59, 4}, {0x5A, 2},
      {0x5B, 0},   {0x5C, 4}, {0x5D, 0},    {0x5F, 0},    {0x60, 0},     {0xFE, 0}, {0xFF, 0},
      {0xFFFF, 0},
  };
  for (const TWidthCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "opcode 0x" << std::hex << c.op);
    std::vector<uint16_t> words = {0, c.op};
    words.insert(words.end(), kOperandWords, kOperandWords + c.words);
    words.push_back(0x07);  // the next instruction
    TAnalysisBench bench;
    bench.Decode(words);

    ASSERT_EQ(bench.dasm.Count(), 2);
    const TRecCmd& rec = bench.dasm[0];
    const TCmdOperands ops = bench.dasm.Operands(0);
    EXPECT_EQ(rec.Addr, 10);
    EXPECT_EQ(rec.Cmd, c.op);
    EXPECT_EQ(ops.OperandCount, c.words == 0 ? 0 : c.words == 4 ? 2 : 1);
    uint8_t kind0 = kNoOperand;
    int32_t value0 = 0;
    if (c.implicit != kNoValue) {
      kind0 = kWordOperand, value0 = c.implicit;
    } else if (c.words == 1) {
      kind0 = kWordOperand, value0 = 0xFEDC;
    } else if (c.words >= 2) {
      kind0 = kDWordOperand, value0 = kFirstDWord;
    }
    EXPECT_EQ(rec.Operand, value0);
    EXPECT_EQ(ops.Operands[0].Kind, kind0);
    EXPECT_EQ(ops.Operands[0].Value, value0);
    EXPECT_EQ(ops.Operands[1].Kind, c.words == 4 ? kDWordOperand : kNoOperand);
    EXPECT_EQ(ops.Operands[1].Value, c.words == 4 ? kSecondDWord : 0);
    EXPECT_EQ(bench.dasm[1].Addr, 12 + 2 * c.words);
    EXPECT_EQ(bench.dasm[1].Cmd, 0x07);
  }
}

// The second operands are kept beside the records; emptying the list empties
// them too, so a list filled again gives the new stream's.
TEST(ReadScriptTest, ClearedListKeepsNoSecondOperand) {
  TAnalysisBench bench;
  bench.Decode({0, 0x58, 0, 1, 0, 2});
  ASSERT_EQ(bench.dasm.Operands(0).Operands[1].Value, 2);
  bench.dasm.Clear();
  bench.Decode({0, 0x58, 0, 3, 0, 4});
  ASSERT_EQ(bench.dasm.Count(), 1);
  EXPECT_EQ(bench.dasm.Operands(0).Operands[1].Value, 4);
}

TEST(ReadScriptTest, ZeroFirstWordIsSkippedAndKeepsVersion) {
  TAnalysisBench bench;
  bench.symbols.Version = 4;
  bench.Decode({0, 0x07, 0x08});
  EXPECT_EQ(bench.symbols.Version, 4);
  ASSERT_EQ(bench.dasm.Count(), 2);
  EXPECT_EQ(bench.dasm[0].Addr, 10);
  EXPECT_EQ(bench.dasm[0].Cmd, 0x07);
}

TEST(ReadScriptTest, NonZeroFirstWordIsCodeAndSetsVersion1) {
  TAnalysisBench bench;
  bench.symbols.Version = 4;
  bench.Decode({0x07, 0x08});
  EXPECT_EQ(bench.symbols.Version, 1);
  ASSERT_EQ(bench.dasm.Count(), 2);
  EXPECT_EQ(bench.dasm[0].Addr, 8);
  EXPECT_EQ(bench.dasm[1].Addr, 10);
}

TEST(ReadScriptTest, RefusesEmptyStreamAndWrongMagic) {
  TAnalysisBench empty;
  EXPECT_FALSE(ReadScript(empty.symbols, empty.dasm, empty.console));
  EXPECT_EQ(empty.console.str(), "Read script part...\r\n");

  TAnalysisBench wrong;
  wrong.symbols.CodeBuf.WriteText("STO4");
  wrong.symbols.CodeBuf.WriteDWord(1);
  wrong.symbols.CodeBuf.WriteWord(0x07);
  EXPECT_FALSE(ReadScript(wrong.symbols, wrong.dasm, wrong.console));
  EXPECT_EQ(wrong.console.str(), "Read script part...\r\n");
  EXPECT_EQ(wrong.dasm.Count(), 0);
}

TEST(ReadScriptTest, AcceptsSto2AndEmptyCode) {
  TAnalysisBench bench;
  bench.symbols.CodeBuf.WriteText("STO2");
  bench.symbols.CodeBuf.WriteDWord(0);
  EXPECT_TRUE(ReadScript(bench.symbols, bench.dasm, bench.console));
  EXPECT_EQ(bench.console.str(), "Read script part...\r\n");
  EXPECT_EQ(bench.dasm.Count(), 0);
}

struct TCountCase {
  const char* name;
  std::vector<uint16_t> before;  // the words before the switch
  uint8_t version;
  int32_t count;
};

TEST(ReadScriptTest, CountCases) {
  const TCountCase cases[] = {
      {"value, 0x5F", {0x0C, 0x5F}, 3, 4},
      {"value, 0x5F in version 4", {0x0C, 0x5F}, 4, 4},
      {"0x01 five back, version 4", {0x01, 3, 0x07, 0x07, 0x07, 0x07}, 4, 4},
      {"0x01 five back, version 3", {0x01, 3, 0x07, 0x07, 0x07, 0x07}, 3, 7},
      {"0x01 five back, version 2", {0x01, 3, 0x07, 0x07, 0x07, 0x07}, 2, 7},
      {"implicit value five back", {0x0A, 0x07, 0x07, 0x07, 0x07}, 3, 3},
      {"no value five back", {0x07, 0x07, 0x07, 0x07, 0x07}, 3, -1},
      {"0x5F wins over a value five back", {0x0C, 0x07, 0x07, 0x07, 0x5F}, 3, -1},
      {"no value before 0x5F", {0x07, 0x5F}, 3, -1},
      {"nothing before 0x5F", {0x5F}, 3, -1},
      {"fewer than five records", {0x0C, 0x07, 0x07, 0x07}, 3, -1},
      {"switch first", {}, 3, -1},
  };
  for (const TCountCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint16_t> words = {0};
    words.insert(words.end(), c.before.begin(), c.before.end());
    words.push_back(0x5E);
    words.insert(words.end(), 16, 0);  // room for the largest table
    TAnalysisBench bench;
    bench.symbols.Version = c.version;
    bench.Decode(words);
    int32_t sw = 0;
    while (sw < bench.dasm.Count() && bench.dasm[sw].Cmd != 0x5E) ++sw;
    ASSERT_LT(sw, bench.dasm.Count());
    EXPECT_EQ(bench.dasm.CaseCount(sw), c.count);
  }
}

TEST(ReadScriptTest, SwitchWithCaseTable) {
  TAnalysisBench bench;
  bench.Decode({0, 0x0B, 0x5F, 0x5E, 0, 100, 1, 2, 0xFFFF, 0xFFFE, 0x07});
  ASSERT_EQ(bench.dasm.Count(), 8);
  struct TExpect {
    int32_t addr, cmd;
    uint8_t kind;
    int32_t value;
  };
  const TExpect expected[] = {
      {10, 0x0B, kWordOperand, 2},        {12, 0x5F, kNoOperand, 0},
      {14, 0x5E, kNoOperand, 0},          {16, 0xFF, kDWordOperand, 100},
      {20, 0xFF, kDWordOperand, 0x10002}, {24, 0xFF, kDWordOperand, -2},
      {24, 0xFE, kNoOperand, 0},          {28, 0x07, kNoOperand, 0},
  };
  for (int32_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const TRecCmd& rec = bench.dasm[i];
    const TCmdOperands ops = bench.dasm.Operands(i);
    EXPECT_EQ(rec.Addr, expected[i].addr);
    EXPECT_EQ(rec.Cmd, expected[i].cmd);
    EXPECT_EQ(rec.InTable, expected[i].cmd == 0xFF);
    EXPECT_EQ(ops.Operands[0].Kind, expected[i].kind);
    EXPECT_EQ(ops.Operands[0].Value, expected[i].value);
    EXPECT_EQ(ops.OperandCount, expected[i].cmd == 0xFF ? 1 : 0) << "0x0B's value is implicit";
  }
  EXPECT_EQ(bench.dasm.CaseCount(2), 3);
}

TEST(ReadScriptTest, SwitchWithoutCountDecodesTheWordsAfterIt) {
  TAnalysisBench bench;
  bench.Decode({0, 0x5E, 0x01, 7});
  ASSERT_EQ(bench.dasm.Count(), 3);
  EXPECT_EQ(bench.dasm.CaseCount(0), -1);
  EXPECT_EQ(bench.dasm[1].Cmd, 0xFE);
  EXPECT_EQ(bench.dasm[1].Addr, 10);
  EXPECT_EQ(bench.dasm[2].Cmd, 0x01);
  EXPECT_EQ(bench.dasm[2].Addr, 12);
  EXPECT_EQ(bench.dasm[2].Operand, 7);
}

std::string ProgressLines(int from, int to) {
  std::string text;
  for (int p = from; p <= to; p += 5) text += "Done " + std::to_string(p) + "%\r";
  return text;
}

TEST(ReadScriptTest, ProgressLines) {
  struct TCase {
    const char* name;
    std::vector<uint16_t> words;
    std::string progress;
  };
  const TCase cases[] = {
      {"100 one-word instructions", std::vector<uint16_t>(100, 0x07), ProgressLines(5, 100)},
      {"1000 one-word instructions", std::vector<uint16_t>(1000, 0x07), ProgressLines(0, 100)},
      {"steps over the multiples of 5", {0x07, 0x02, 1, 2}, "Done 25%\rDone 100%\r"},
      {"33% and 66% are not printed", {0x07, 0x07, 0x07}, "Done 100%\r"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TAnalysisBench bench;
    bench.Decode(c.words);
    EXPECT_EQ(bench.console.str(), "Read script part...\r\n" + c.progress);
  }
}

TEST(FindByAddrTest, BinarySearchByAddress) {
  TAnalysisBench bench;
  bench.Decode({0, 0x07, 0x01, 5, 0x02, 1, 2, 0x07});  // at 10, 12, 16, 22
  struct TCase {
    int32_t addr, index;
  };
  const TCase cases[] = {{10, 0},  {12, 1},  {16, 2},  {22, 3},  {8, -1},
                         {24, -1}, {13, -1}, {14, -1}, {-10, -1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.addr);
    int32_t index = 99;
    TRecCmd* rec = bench.dasm.FindByAddr(c.addr, &index);
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(rec, c.index < 0 ? nullptr : &bench.dasm[c.index]);
  }

  TDasmList empty;
  int32_t index = 99;
  EXPECT_EQ(empty.FindByAddr(10, &index), nullptr);
  EXPECT_EQ(index, -1);
}

// Whatever position it starts from, the search near a position finds what the
// search over the whole list finds, also where a switch end shares its
// address with the switch or the case entry before it.
TEST(FindByAddrTest, NearGivesWhatTheFullSearchGives) {
  // Leading instructions of every number up to 16 move the shared addresses
  // to every kind of place on the full search's path.
  for (int lead = 0; lead <= 16; ++lead) {
    TAsm code;
    code.Ops(0x07, lead).Op(0x5E).Ops(0x07, 5).Op(0x0A).Op(0x5F).Op(0x5E).Case("a").Case("b");
    code.Label("a").Op(0x01, 3).Label("b").Op(0x0B).Op(0x5F).Op(0x5E).Case("a").Case("b").Case("a");
    code.Ops(0x07, 3);
    TAnalysisBench bench(code);
    const int32_t count = bench.dasm.Count();
    ASSERT_EQ(count, lead + 24);  // three switch ends among them
    const int32_t end = bench.dasm[count - 1].Addr + 4;
    for (int32_t addr = 0; addr <= end; ++addr) {
      int32_t want = -2;
      TRecCmd* rec = bench.dasm.FindByAddr(addr, &want);
      for (int32_t near = -1; near <= count; ++near) {
        SCOPED_TRACE("lead " + std::to_string(lead) + " addr " + std::to_string(addr) + " near " +
                     std::to_string(near));
        int32_t index = -2;
        EXPECT_EQ(bench.dasm.FindByAddrNear(addr, near, &index), rec);
        EXPECT_EQ(index, want);
      }
    }
  }
}

}  // namespace
