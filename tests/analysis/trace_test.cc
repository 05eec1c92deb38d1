#include "analysis/trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/code_fixture.h"
#include "base/hex.h"

namespace {

// The code word at an address.
uint16_t WordAt(const TBufferStream& code, int32_t addr) {
  return static_cast<uint16_t>(code.Data()[addr] << 8 | code.Data()[addr + 1]);
}

std::string Hex(int32_t v) { return DWordToHex(static_cast<uint32_t>(v)); }

TRecSymb& AddProc(TRecObject& obj, int32_t codeIndex, int32_t frameSize) {
  TRecSymb symb;
  symb.CodeIndex = codeIndex;
  symb.FrameSize = frameSize;
  return obj.SymbList[obj.SymbList.Add(symb)];
}

struct TPatchCase {
  const char* name;
  bool outObj;
  int32_t frameSize;  // in the symbol entry
  uint16_t setmem;    // the operand in the code
  int32_t newFrameSize;
  uint16_t newSetmem;
  std::string log;  // after the overflow line, if any
};

// A procedure at word index 9 (address 0x1A) that reaches depth 9.
TEST(TraceFunctionsTest, FrameSizePatching) {
  const std::string kOverflow =
      LogLine("Overflow stack at command addr = 0000002E;  stack = 9  limit = 8");
  const TPatchCase cases[] = {
      {"switched off", false, 0, 8, 0, 8, kOverflow},
      {"entry already at the maximum", true, 9, 8, 9, 8, kOverflow},
      {"entry above the maximum", true, 10, 8, 10, 8, kOverflow},
      {"raised", true, 0, 8, 9, 9, kOverflow},
      {"raised from a negative size", true, -5, 8, 9, 9, kOverflow},
      {"setmem reserves more", true, 0, 12, 9, 12,
       LogLine("setmem no change!!!  addr = 0000001A;  setmem = 0000000C  max_stk = 00000009")},
      {"setmem reserves exactly", true, 0, 9, 9, 9,
       LogLine("setmem no change!!!  addr = 0000001A;  setmem = 00000009  max_stk = 00000009")},
  };
  for (const TPatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    TAsm code;
    code.Ops(0x00, 8).Label("p").Op(0x55, c.setmem).Ops(0x0A, 9).Op(0x2E, 8).Label("ret").Op(0x35);
    ASSERT_EQ(code.Addr("p"), 0x1A);
    TAnalysisBench bench(code);
    TRecSymb& symb = AddProc(bench.symbols.ObjList[0], code.Index("p"), c.frameSize);
    TraceFunctions(bench.symbols, bench.interp, c.outObj, bench.log, bench.tracing);

    EXPECT_EQ(symb.FrameSize, c.newFrameSize);
    EXPECT_EQ(WordAt(bench.symbols.CodeBuf, 0x1A), 0x55);
    EXPECT_EQ(WordAt(bench.symbols.CodeBuf, 0x1C), c.newSetmem);
    EXPECT_EQ(bench.symbols.CodeBuf.Size(), 8 + 2 * static_cast<int32_t>(code.Words().size()));
    EXPECT_TRUE(bench.dasm.Visited(bench.At(code.Addr("ret"))));
    EXPECT_EQ(bench.Log(), c.log);
  }
}

// The operand holds at most 0xFFFF: a deeper stack gets that, never its
// wrapped low bits, while the symbol entry keeps the whole maximum.
TEST(TraceFunctionsTest, MaximumAboveTheOperandsRange) {
  for (uint16_t setmem : {uint16_t{100}, uint16_t{0xFFFF}}) {
    SCOPED_TRACE(setmem);
    TAsm code;
    // 0x2F removes a count of -65539 items: depth 1 - 1 + 65539 + 1.
    code.Label("p").Op(0x55, setmem).Op(0x02, -65539).Label("call").Op(0x2F);
    TAnalysisBench bench(code);
    TRecSymb& symb = AddProc(bench.symbols.ObjList[0], code.Index("p"), 0);
    TraceFunctions(bench.symbols, bench.interp, true, bench.log, bench.tracing);

    EXPECT_EQ(symb.FrameSize, 65540);
    EXPECT_EQ(WordAt(bench.symbols.CodeBuf, 10), 0x55);
    EXPECT_EQ(WordAt(bench.symbols.CodeBuf, 12), 0xFFFF);
    EXPECT_EQ(bench.Log(), LogLine("Overflow stack at command addr = " + Hex(code.Addr("call")) +
                                   ";  stack = 65540  limit = " + std::to_string(setmem)) +
                               LogLine("setmem overflow!!!  addr = 0000000A  max_stk = 00010004"));
  }
}

TEST(TraceFunctionsTest, ProceduresWithoutAPatchableSetmem) {
  struct TCase {
    const char* name;
    std::vector<uint16_t> words;
    int32_t codeIndex;
    std::string log;
  };
  const TCase cases[] = {
      {"no setmem", {0, 0x00}, 1, LogLine("not setmem!!! ???, addr = 0000000A")},
      {"entry not found",
       {0, 0x00},
       500,
       LogLine("ScanProc : function at addr = 000003F0 not found!") +
           LogLine("not setmem!!! ???, addr = 000003F0")},
      // Patching would grow the code by the missing operand word.
      {"setmem without its operand",
       {0, 0x00, 0x55},
       2,
       LogLine("not setmem!!! ???, addr = 0000000C")},
      // Address 4 is the word count, not code.
      {"entry before the code",
       {0, 0x00},
       -2,
       LogLine("ScanProc : function at addr = 00000004 not found!") +
           LogLine("not setmem!!! ???, addr = 00000004")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TAnalysisBench bench;
    bench.Decode(c.words);
    const std::vector<uint8_t> before(bench.symbols.CodeBuf.Data(),
                                      bench.symbols.CodeBuf.Data() + bench.symbols.CodeBuf.Size());
    TRecSymb& symb = AddProc(bench.symbols.ObjList[0], c.codeIndex, 0);
    TraceFunctions(bench.symbols, bench.interp, true, bench.log, bench.tracing);

    EXPECT_EQ(symb.FrameSize, 1);
    const std::vector<uint8_t> after(bench.symbols.CodeBuf.Data(),
                                     bench.symbols.CodeBuf.Data() + bench.symbols.CodeBuf.Size());
    EXPECT_EQ(after, before);
    EXPECT_EQ(bench.Log(), c.log);
  }
}

// The traces see the code as it was decoded: a raised frame waits until
// every procedure is traced, while the patching sees the frames raised
// before it.
TEST(TraceFunctionsTest, RaisedFramesWaitUntilEveryProcedureIsTraced) {
  TAsm code;
  // "q" starts on the operand of a push, which holds 0x55: a setmem there
  // reserves the next word, the opcode of "nop", and raising it writes there.
  code.Label("r").Op(0x55, 8).Word(0x01).Label("q").Word(0x55).Label("nop").Op(0x00);
  code.Label("one").Op(0x0A).Label("ret").Op(0x35);
  // "s", listed twice, overflows its frame. The second trace executes only
  // its setmem, with the operand that was decoded, and leaves that limit to
  // "u", which has no setmem of its own.
  code.Label("s").Op(0x55, 1).Ops(0x0A, 2).Label("drop").Op(0x2E, 1).Op(0x35);
  code.Label("u").Ops(0x0A, 2).Op(0x2E, 1).Op(0x35);
  TAnalysisBench bench(code);
  TRecObject& root = bench.symbols.ObjList[0];
  for (const char* proc : {"q", "r", "s", "s", "u"}) AddProc(root, code.Index(proc), 0);
  TraceFunctions(bench.symbols, bench.interp, true, bench.log, bench.tracing);

  std::vector<int32_t> frames;
  for (const TRecSymb& symb : root.SymbList) frames.push_back(symb.FrameSize);
  EXPECT_EQ(frames, (std::vector<int32_t>{1, 2, 2, 1, 2}));
  const TBufferStream& stream = bench.symbols.CodeBuf;
  EXPECT_EQ(WordAt(stream, code.Addr("nop")), 1);
  EXPECT_EQ(WordAt(stream, code.Addr("s") + 2), 2);
  // "r" ran through the nop as decoded, not through a push of 0x000A.
  EXPECT_EQ(bench.dasm.Stack(bench.At(code.Addr("one"))), 1);
  auto overflow = [&](int32_t addr) {
    return LogLine("Overflow stack at command addr = " + Hex(addr) + ";  stack = 2  limit = 1");
  };
  EXPECT_EQ(bench.Log(),
            LogLine("ScanProc : function at addr = " + Hex(code.Addr("q")) + " not found!") +
                LogLine("The stack has incorrect value on instruction at address = " +
                        Hex(code.Addr("ret")) + ";  stack =1.") +
                LogLine("setmem no change!!!  addr = " + Hex(code.Addr("r")) +
                        ";  setmem = 00000008  max_stk = 00000002") +
                overflow(code.Addr("drop") - 2) +
                LogLine("setmem no change!!!  addr = " + Hex(code.Addr("s")) +
                        ";  setmem = 00000002  max_stk = 00000001") +
                overflow(code.Addr("u") + 2) +
                LogLine("not setmem!!! ???, addr = " + Hex(code.Addr("u"))));
  // A listing places each line: a trace's at the instruction it concerns,
  // the pass's own after the trace, at none.
  std::vector<int32_t> placed;
  for (const auto& [addr, line] : bench.log.placed) placed.push_back(addr);
  EXPECT_EQ(placed, (std::vector<int32_t>{-1, code.Addr("ret"), -1, code.Addr("drop") - 2, -1,
                                          code.Addr("u") + 2, -1}));
}

TEST(TraceFunctionsTest, ProceduresAreTracedInListOrder) {
  // "b" falls into "a". Traced first, it runs through a's code; "a", traced
  // after it, ends at its second instruction.
  TAsm code;
  code.Label("b").Op(0x55, 8).Op(0x3C);
  code.Label("a").Op(0x55, 8).Ops(0x3C, 3).Op(0x2E, 3).Op(0x0A).Op(0x35);
  TAnalysisBench bench(code);
  TRecSymb& b = AddProc(bench.symbols.ObjList[0], code.Index("b"), 0);
  TRecObject* obj = bench.symbols.AddObject(1, 5, 0);
  TRecSymb& a = AddProc(*obj, code.Index("a"), 0);
  TraceFunctions(bench.symbols, bench.interp, true, bench.log, bench.tracing);
  EXPECT_EQ(b.FrameSize, 3);
  EXPECT_EQ(a.FrameSize, 1);
  EXPECT_EQ(
      bench.Log(),
      LogLine("setmem no change!!!  addr = 0000000A;  setmem = 00000008  max_stk = 00000003") +
          LogLine("setmem no change!!!  addr = 00000010;  setmem = 00000008  max_stk = 00000001"));
}

TEST(TraceFunctionsTest, ProgressAfterEachObject) {
  struct TCase {
    const char* name;
    std::vector<int> procs;  // per object, the root first
    std::string progress;
  };
  const TCase cases[] = {
      {"empty first and last objects", {0, 1, 2, 0}, "Done 0%\rDone 33%\rDone 100%\r"},
      {"no multiple-of-5 rule", {1, 1, 1}, "Done 33%\rDone 66%\rDone 100%\r"},
      {"one object", {4}, "Done 100%\r"},
      {"no procedures at all", {0, 0, 0}, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TAsm code;
    code.Label("p").Op(0x55, 4);
    TAnalysisBench bench(code);
    bench.progress.text.clear();
    for (size_t i = 0; i < c.procs.size(); ++i) {
      int32_t id = static_cast<int32_t>(i);
      TRecObject* obj = bench.symbols.AddObject(id, id, id == 0 ? -1 : 0);
      for (int n = 0; n < c.procs[i]; ++n) AddProc(*obj, code.Index("p"), 0);
    }
    TraceFunctions(bench.symbols, bench.interp, false, bench.log, bench.tracing);
    EXPECT_EQ(bench.progress.text, c.progress);
  }
}

}  // namespace
