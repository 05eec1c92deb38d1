#include "analysis/decode.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "analysis/code_fixture.h"
#include "model/symbols.h"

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
    const TCmdRef ref = bench.At(10);
    const TRecCmd rec = bench.dasm.Cmd(ref);
    const TCmdOperands ops = bench.dasm.Operands(ref);
    EXPECT_TRUE(bench.dasm.IsInstruction(1));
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
    const TCmdRef next = bench.dasm.Next(ref);
    EXPECT_EQ(bench.dasm.Addr(next), 12 + 2 * c.words);
    EXPECT_EQ(bench.dasm.Opcode(next), 0x07);
    EXPECT_FALSE(bench.dasm.Next(next));
    for (int w = 2; w < 2 + c.words; ++w) EXPECT_FALSE(bench.dasm.IsInstruction(w)) << w;
  }
}

// Long stretches of plain instructions, between two reports of progress, are
// decoded by a loop of their own: it finds the instructions where decoding
// one at a time does, for every opcode. The width of each is taken from a
// file that holds it alone; opcodes above 0xFF are one word, whether their
// low byte would be a longer instruction or a switch, or their high byte
// would (0x0100..0xFF00: a loop that took the bytes the other way round).
TEST(ReadScriptTest, LongStretchesFindTheStartsOfOneAtATime) {
  std::vector<uint16_t> opcodes;
  for (uint16_t op = 0; op <= 0xFF; ++op) {
    if (op != kOpSwitch) opcodes.push_back(op);
  }
  opcodes.insert(opcodes.end(), {0x0158, 0x015E, 0xFFFF});
  for (uint16_t high = 1; high <= 0xFF; ++high) opcodes.push_back(static_cast<uint16_t>(high << 8));
  std::vector<int64_t> widths;
  for (uint16_t op : opcodes) {
    TAnalysisBench alone;
    alone.Decode({0, op, 0xFEDC, 0xBA98, 0x7654, 0x3210, 0x07});
    widths.push_back((alone.dasm.Addr(alone.dasm.Next(alone.At(10))) - 10) / 2);
    if (op > 0xFF) {
      EXPECT_EQ(widths.back(), 1) << std::hex << op;
    }
  }
  // Many rounds: reports come every hundredth of the words, so each opcode
  // falls inside a stretch many times.
  std::vector<uint16_t> words = {0};
  std::vector<int64_t> starts;
  for (int round = 0; round < 100; ++round) {
    for (size_t i = 0; i < opcodes.size(); ++i) {
      starts.push_back(static_cast<int64_t>(words.size()));
      words.push_back(opcodes[i]);
      words.insert(words.end(), kOperandWords, kOperandWords + widths[i] - 1);
    }
  }
  TAnalysisBench bench;
  bench.Decode(words);
  EXPECT_EQ(bench.dasm.Count(), static_cast<int64_t>(starts.size()));
  size_t next = 0;
  for (int64_t w = 0; w < static_cast<int64_t>(words.size()); ++w) {
    const bool start = next < starts.size() && starts[next] == w;
    ASSERT_EQ(bench.dasm.IsInstruction(w), start) << "word " << w;
    if (start) ++next;
  }
}

// A list decoded again holds the new stream's records only.
TEST(ReadScriptTest, DecodingAgainStartsAfresh) {
  TAnalysisBench bench;
  bench.Decode({0, 0x58, 0, 1, 0, 2, 0x5E, 0x07});
  bench.dasm.Visit(bench.At(10), 3);
  bench.Decode({0, 0x58, 0, 3, 0, 4});
  ASSERT_EQ(bench.dasm.Count(), 1);
  EXPECT_EQ(bench.dasm.Operands(bench.At(10)).Operands[1].Value, 4);
  EXPECT_FALSE(bench.dasm.Visited(bench.At(10)));
  EXPECT_FALSE(bench.dasm.IsInstruction(6));
}

TEST(ReadScriptTest, ZeroFirstWordIsSkippedAndKeepsVersion) {
  TAnalysisBench bench;
  bench.symbols.Version = 4;
  bench.Decode({0, 0x07, 0x08});
  EXPECT_EQ(bench.symbols.Version, 4);
  ASSERT_EQ(bench.dasm.Count(), 2);
  EXPECT_FALSE(bench.dasm.FindByAddr(8));
  EXPECT_FALSE(bench.dasm.IsInstruction(0));
  EXPECT_EQ(bench.dasm.Opcode(bench.At(10)), 0x07);
}

TEST(ReadScriptTest, NonZeroFirstWordIsCodeAndSetsVersion1) {
  TAnalysisBench bench;
  bench.symbols.Version = 4;
  bench.Decode({0x07, 0x08});
  EXPECT_EQ(bench.symbols.Version, 1);
  ASSERT_EQ(bench.dasm.Count(), 2);
  EXPECT_EQ(bench.dasm.Opcode(bench.At(8)), 0x07);
  EXPECT_EQ(bench.dasm.Next(bench.At(8)), bench.At(10));
}

// A zero first word and nothing after it: the word after it, read past the
// end as 0, is an instruction at the address of the end.
TEST(ReadScriptTest, ZeroFirstWordAlone) {
  TAnalysisBench bench;
  bench.Decode({0});
  ASSERT_EQ(bench.dasm.Count(), 1);
  const TCmdRef ref = bench.At(10);
  EXPECT_EQ(bench.dasm.Opcode(ref), 0x00);
  EXPECT_FALSE(bench.dasm.Next(ref));
}

TEST(ReadScriptTest, RefusesEmptyStreamAndWrongMagic) {
  TAnalysisBench empty;
  TProgress progress = empty.progress.Make(true);
  EXPECT_FALSE(ReadScript(empty.symbols, empty.dasm, progress));
  EXPECT_EQ(empty.progress.text, "");

  TAnalysisBench wrong;
  wrong.symbols.CodeBuf.WriteText("STO4");
  wrong.symbols.CodeBuf.WriteDWord(1);
  wrong.symbols.CodeBuf.WriteWord(0x07);
  EXPECT_FALSE(ReadScript(wrong.symbols, wrong.dasm, progress));
  EXPECT_EQ(empty.progress.text, "");
  EXPECT_EQ(wrong.dasm.Count(), 0);
  EXPECT_FALSE(wrong.dasm.HasMap());
}

TEST(ReadScriptTest, AcceptsSto2AndEmptyCode) {
  TAnalysisBench bench;
  bench.symbols.CodeBuf.WriteText("STO2");
  bench.symbols.CodeBuf.WriteDWord(0);
  TProgress progress = bench.progress.Make(true);
  EXPECT_TRUE(ReadScript(bench.symbols, bench.dasm, progress));
  EXPECT_EQ(bench.progress.text, "");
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
    const TCmdRef sw = bench.dasm.At(static_cast<int64_t>(words.size()) - 17);
    ASSERT_EQ(bench.dasm.Opcode(sw), 0x5E);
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
  const std::vector<TCmdRef> records = Records(bench.dasm);
  ASSERT_EQ(records.size(), 8u);
  for (int32_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const TRecCmd rec = bench.dasm.Cmd(records[i]);
    const TCmdOperands ops = bench.dasm.Operands(records[i]);
    EXPECT_EQ(rec.Addr, expected[i].addr);
    EXPECT_EQ(rec.Cmd, expected[i].cmd);
    EXPECT_EQ(records[i].End(), expected[i].cmd == 0xFE);
    EXPECT_EQ(ops.Operands[0].Kind, expected[i].kind);
    EXPECT_EQ(ops.Operands[0].Value, expected[i].value);
    EXPECT_EQ(ops.OperandCount, expected[i].cmd == 0xFF ? 1 : 0) << "0x0B's value is implicit";
  }
  EXPECT_EQ(bench.dasm.CaseCount(records[2]), 3);
  for (int w = 0; w < 12; ++w) {
    EXPECT_EQ(bench.dasm.IsCaseEntry(w), w == 4 || w == 6 || w == 8) << w;
    EXPECT_EQ(bench.dasm.HasSwitchEnd(w), w == 8) << w;
  }
}

TEST(ReadScriptTest, SwitchWithoutCountDecodesTheWordsAfterIt) {
  TAnalysisBench bench;
  bench.Decode({0, 0x5E, 0x01, 7});
  const std::vector<TCmdRef> records = Records(bench.dasm);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(bench.dasm.Count(), 3);
  EXPECT_EQ(bench.dasm.CaseCount(records[0]), -1);
  EXPECT_TRUE(bench.dasm.HasSwitchEnd(1));
  EXPECT_EQ(records[1], (TCmdRef(1, TCmdKind::SwitchEnd)));
  EXPECT_EQ(bench.dasm.Addr(records[1]), 10);
  EXPECT_EQ(bench.dasm.Cmd(records[2]).Cmd, 0x01);
  EXPECT_EQ(bench.dasm.Addr(records[2]), 12);
  EXPECT_EQ(bench.dasm.Cmd(records[2]).Operand, 7);
}

// A table that runs past the end of the code: the entries there read their
// missing words as 0, and they and the switch end all have the address of the
// end.
TEST(ReadScriptTest, CaseTableBeyondTheEnd) {
  for (size_t words = 0; words <= 4; ++words) {
    SCOPED_TRACE(words);
    std::vector<uint16_t> code = {0, 0x0C, 0x5F, 0x5E};  // four entries
    for (size_t i = 0; i < words; ++i) code.push_back(static_cast<uint16_t>(0x1111 * (i + 1)));
    TAnalysisBench bench;
    bench.Decode(code);
    const std::vector<TCmdRef> records = Records(bench.dasm);
    ASSERT_EQ(records.size(), 8u);
    EXPECT_EQ(bench.dasm.Count(), 8);
    auto word = [&](size_t i) -> uint32_t { return i < code.size() ? code[i] : 0; };
    const int32_t end = AddrOfWord(static_cast<int32_t>(code.size()));
    for (int32_t k = 0; k < 4; ++k) {
      SCOPED_TRACE(k);
      const TCmdRef entry = records[3 + static_cast<size_t>(k)];
      const size_t first = 4 + 2 * static_cast<size_t>(k);
      EXPECT_EQ(bench.dasm.Opcode(entry), kCaseEntry);
      EXPECT_EQ(bench.dasm.Addr(entry), std::min(16 + 4 * k, end));
      EXPECT_EQ(bench.dasm.Cmd(entry).Operand,
                static_cast<int32_t>(word(first) << 16 | word(first + 1)));
    }
    EXPECT_TRUE(records[7].End());
    EXPECT_EQ(bench.dasm.Addr(records[7]), std::min(28, end));
  }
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
      // The last instruction's operands lie past the two words of the code.
      {"steps past the end", {0x07, 0x02}, "Done 50%\rDone 100%\r"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TAnalysisBench bench;
    bench.Decode(c.words);
    EXPECT_EQ(bench.progress.text, c.progress);
  }
}

// The binary search by address over the records, as the list of them would
// be searched.
TCmdRef SearchRecords(const TDasmList& dasm, const std::vector<TCmdRef>& records, int32_t addr) {
  int64_t lo = 0;
  int64_t hi = static_cast<int64_t>(records.size()) - 1;
  while (lo <= hi) {
    const int64_t mid = (lo + hi) / 2;
    const int32_t at = dasm.Addr(records[static_cast<size_t>(mid)]);
    if (at < addr) {
      lo = mid + 1;
    } else if (at > addr) {
      hi = mid - 1;
    } else {
      return records[static_cast<size_t>(mid)];
    }
  }
  return {};
}

TEST(FindByAddrTest, ByAddress) {
  TAnalysisBench bench;
  bench.Decode({0, 0x07, 0x01, 5, 0x02, 1, 2, 0x07});  // at 10, 12, 16, 22
  const std::vector<TCmdRef> records = Records(bench.dasm);
  struct TCase {
    int32_t addr, index;
  };
  const TCase cases[] = {{10, 0},  {12, 1},  {16, 2},  {22, 3},  {8, -1},
                         {24, -1}, {13, -1}, {14, -1}, {-10, -1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.addr);
    EXPECT_EQ(bench.dasm.FindByAddr(c.addr), c.index < 0 ? TCmdRef{} : records[c.index]);
  }
  EXPECT_FALSE(TDasmList().FindByAddr(10));
}

// Where records share an address (a switch end and the entry or switch before
// it, and everything at the end of a code whose last table runs past it),
// the lookup gives the one the binary search over the records meets first.
// Leading instructions of every number up to 16 move the shared addresses to
// every kind of place on the search's path.
TEST(FindByAddrTest, GivesWhatTheBinarySearchGives) {
  int ends = 0;
  for (int lead = 0; lead <= 16; ++lead) {
    for (int cut = 0; cut <= 3; ++cut) {
      TAsm code;
      code.Ops(0x07, lead).Op(0x5E).Ops(0x07, 5).Op(0x0A).Op(0x5F).Op(0x5E).Case("a").Case("b");
      code.Label("a").Op(0x01, 3).Label("b").Op(0x0B).Op(0x5F).Op(0x5E).Case("a").Case("b");
      code.Case("a").Ops(0x07, 3).Op(0x0D).Op(0x5F).Op(0x5E).Case("a").Case("b").Case("a");
      std::vector<uint16_t> words = code.Words();
      words.resize(words.size() - 2 * static_cast<size_t>(cut));  // the last table cut off
      TAnalysisBench bench;
      bench.Decode(words);
      const std::vector<TCmdRef> records = Records(bench.dasm);
      ASSERT_EQ(bench.dasm.Count(), static_cast<int64_t>(records.size()));
      const int32_t last = AddrOfWord(static_cast<int32_t>(words.size())) + 4;
      for (int32_t addr = -2; addr <= last; ++addr) {
        SCOPED_TRACE("lead " + std::to_string(lead) + " cut " + std::to_string(cut) + " addr " +
                     std::to_string(addr));
        const TCmdRef found = bench.dasm.FindByAddr(addr);
        EXPECT_EQ(found, SearchRecords(bench.dasm, records, addr));
        ends += found.End();
      }
    }
  }
  EXPECT_GT(ends, 0) << "no lookup landed on a switch end";
}

}  // namespace
