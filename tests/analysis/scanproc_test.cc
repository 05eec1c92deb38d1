// The procedure tracer: ScanProc and AddJump of TInterp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/code_fixture.h"
#include "analysis/intrp.h"
#include "base/hex.h"

namespace {

std::string Hex(int32_t v) { return DWordToHex(static_cast<uint32_t>(v)); }

std::string PhaseError(int32_t addr, int32_t arriving, int32_t recorded) {
  return LogLine(
      "The stack has incorrect value on instruction (phase error) at address = " + Hex(addr) +
      ";  stack (" + std::to_string(arriving) + " <> " + std::to_string(recorded) + ").");
}

// What a trace leaves on one instruction.
struct TRecExpect {
  const char* label;
  int32_t stack;
  uint8_t errFlags = 0;
  int32_t errStack = 0;  // EndStack for flag 4, PhaseStack for flag 8
};

struct TTraceCase {
  const char* name;
  void (*build)(TAsm& code);  // the procedure begins at the label "p"
  int32_t maxStack;
  std::vector<TRecExpect> recs;
  std::string (*log)(const TAsm& code);
};

std::string NoLog(const TAsm&) { return ""; }

TEST(ScanProcTest, TracerExamples) {
  const TTraceCase cases[] = {
      {"straight procedure",
       [](TAsm& code) { code.Label("p").Op(0x55, 4).Label("push").Op(0x0A).Label("ret").Op(0x35); },
       1,
       {{"p", 0}, {"push", 0}, {"ret", 1}},
       NoLog},
      {"depth never above 0; the path ends at the last record",
       [](TAsm& code) { code.Label("p").Op(0x55, 4); },
       1,
       {{"p", 0}},
       NoLog},
      {"return with an item left",
       [](TAsm& code) { code.Label("p").Op(0x55, 4).Ops(0x0A, 2).Label("ret").Op(0x35); },
       2,
       {{"ret", 2, kErrEndStack, 1}},
       [](const TAsm& code) {
         return LogLine("The stack has incorrect value on instruction at address = " +
                        Hex(code.Addr("ret")) + ";  stack =1.");
       }},
      // The branch queues "t" with depth 2; the fall-through reaches it with 3
      // first, and the queued item is dropped without a comparison.
      {"branch target reached first by the fall-through",
       [](TAsm& code) {
         code.Label("p").Op(0x55, 8).Ops(0x0A, 3).To(0x32, "t").Op(0x0A);
         code.Label("t").Ops(0x2C, 2).Op(0x35);
       },
       3,
       {{"t", 3}},
       NoLog},
      {"loop on the first path",
       [](TAsm& code) { code.Label("p").Op(0x55, 8).Label("loop").Op(0x0A).To(0x31, "loop"); },
       1,
       {{"loop", 0}},
       NoLog},
      {"loop on a later path",
       [](TAsm& code) {
         code.Label("p").Op(0x55, 8).Op(0x0A).To(0x32, "loop").Op(0x0A).Op(0x35);
         code.Label("loop").Op(0x0A).To(0x31, "loop");
       },
       1,
       {{"loop", 0, kErrPhase, 1}},
       [](const TAsm& code) { return PhaseError(code.Addr("loop"), 1, 0); }},
      // Pushes without a value of their own (0x3C): the switch finds no count.
      {"switch without a table on a later path",
       [](TAsm& code) {
         code.Label("p").Op(0x55, 16).Ops(0x3C, 6).To(0x32, "sw").Op(0x2E, 5).Op(0x3C).Op(0x35);
         code.Label("sw").Op(0x5E);
       },
       6,
       {{"sw", 5, kErrPhase, 4}},
       [](const TAsm& code) { return PhaseError(code.Addr("sw"), 4, 5); }},
      {"targets where no instruction starts",
       [](TAsm& code) {
         code.Label("p").Op(0x55, 4);
         code.Op(0x3C).Op32(0x32, 0);     // word index 0: dropped silently
         code.Op(0x3C).Op32(0x33, 1000);  // past the end
         code.Op(0x3C).Op32(0x33, 2);     // the setmem's operand word
         code.Op(0x3C).To(0x32, "t");
         code.Op32(0x31, 0);  // the path ends here; "t" is still traced
         code.Label("t").Op(0x3C).Op(0x35);
       },
       1,
       {{"t", 0}},
       [](const TAsm&) {
         return LogLine("AddJump : Jump to an inaccessible instruction at address = 000007D8") +
                LogLine("AddJump : Jump to an inaccessible instruction at address = 0000000C") +
                LogLine("Jump to an inaccessible instruction at address = 00000008");
       }},
      {"branch on the last record",
       [](TAsm& code) {
         code.Label("p").Op(0x55, 4).Ops(0x0A, 2).To(0x31, "last");
         code.Label("t").Op(0x2C).Op(0x0A).Op(0x35);
         code.Label("last").To(0x32, "t");
       },
       2,
       {{"t", 1}, {"last", 2}},
       NoLog},
      // The second branch, at depth 3, finds "t" pending: it keeps depth 2.
      {"two branches to a pending target",
       [](TAsm& code) {
         code.Label("p").Op(0x55, 8).Ops(0x3C, 3).To(0x32, "t").Ops(0x3C, 2).To(0x32, "t");
         code.Op(0x2E, 3).Op(0x0A).Op(0x35);
         code.Label("t").Ops(0x2C, 2).Op(0x0A).Op(0x35);
       },
       4,
       {{"t", 2}},
       NoLog},
  };
  for (const TTraceCase& c : cases) {
    SCOPED_TRACE(c.name);
    TAsm code;
    c.build(code);
    TAnalysisBench bench(code);
    EXPECT_EQ(bench.interp.ScanProc(code.Addr("p")), c.maxStack);
    for (const TRecExpect& e : c.recs) {
      SCOPED_TRACE(e.label);
      const TRecCmd& rec = bench.At(code.Addr(e.label));
      EXPECT_TRUE(rec.Visited);
      EXPECT_EQ(rec.Stack, e.stack);
      EXPECT_EQ(rec.ErrFlags, e.errFlags);
      EXPECT_EQ(bench.interp.Errors(rec).EndStack, e.errFlags == kErrEndStack ? e.errStack : 0);
      EXPECT_EQ(bench.interp.Errors(rec).PhaseStack, e.errFlags == kErrPhase ? e.errStack : 0);
    }
    EXPECT_EQ(bench.Log(), c.log(code));
  }
}

TEST(ScanProcTest, SwitchWithThreeCases) {
  TAsm code;
  // 0x0B pushes 2, so the table has 3 entries; 0x5F removes the count and
  // two items: depth 7 + 1 - 1 - 2 - 1 + 1 = 5 at the switch.
  code.Label("p").Op(0x55, 16).Ops(0x3C, 7).Op(0x0B).Op(0x5F);
  code.Label("sw").Op(0x5E).Case("a").Case("b").Case("c");
  for (const char* target : {"a", "b", "c"}) code.Label(target).Op(0x2E, 4).Op(0x0A).Op(0x35);
  TAnalysisBench bench(code);
  EXPECT_EQ(bench.interp.ScanProc(code.Addr("p")), 8);

  int32_t pos = -1;
  const TRecCmd* sw = bench.dasm.FindByAddr(code.Addr("sw"), &pos);
  ASSERT_NE(sw, nullptr);
  EXPECT_EQ(bench.dasm.CaseCount(pos), 3);
  EXPECT_EQ(sw->Stack, 5);
  const char* labels[] = {"0", "1", "2"};
  for (int32_t i = 0; i < 3; ++i) {
    const TRecCmd& entry = bench.dasm[pos + 1 + i];
    ASSERT_EQ(entry.Cmd, kCaseEntry);
    EXPECT_TRUE(entry.Visited);
    EXPECT_EQ(entry.Stack, 4);
    EXPECT_EQ(Label(bench.dasm, pos + 1 + i), labels[i]);
  }
  const TRecCmd& end = bench.dasm[pos + 4];
  ASSERT_EQ(end.Cmd, kSwitchEnd);
  EXPECT_FALSE(end.Visited);
  for (const char* target : {"a", "b", "c"}) {
    EXPECT_TRUE(bench.At(code.Addr(target)).Visited);
    EXPECT_EQ(bench.At(code.Addr(target)).Stack, 4);
  }
  EXPECT_EQ(bench.Log(), "");
}

TEST(ScanProcTest, LabelsAreAsTheTracesLeftThem) {
  TAsm code;
  // "p" reads slot 1 and switches over two cases; "q" jumps onto the first
  // case entry, which it executes as an instruction; "never" is not traced.
  code.Label("p").Op(0x55, 8).Ops(0x3C, 2).Label("read").Op(0x05, 1).Op(0x0A).Op(0x5F);
  code.Label("sw").Op(0x5E).Label("e0").Case("a").Label("e1").Case("a");
  code.Label("a").Op(0x2C).Op(0x35);
  code.Label("q").Op(0x55, 8).To(0x31, "e0");
  code.Label("never").Op(0x05, 1).Op(0x35);
  TAnalysisBench bench(code);
  int32_t e0 = -1;
  bench.dasm.FindByAddr(code.Addr("e0"), &e0);
  auto labelAt = [&](const std::string& name) {
    int32_t pos = -1;
    bench.dasm.FindByAddr(code.Addr(name), &pos);
    return Label(bench.dasm, pos);
  };

  bench.interp.ScanProc(code.Addr("q"));
  EXPECT_TRUE(bench.dasm[e0].Visited);
  EXPECT_EQ(Label(bench.dasm, e0), "") << "executed, but not handled by its switch";
  bench.interp.ScanProc(code.Addr("p"));
  EXPECT_EQ(labelAt("read"), "loc2");  // depth 2: slot 2 + 1 - 1
  EXPECT_EQ(Label(bench.dasm, e0), "0");
  EXPECT_EQ(Label(bench.dasm, e0 + 1), "1");
  EXPECT_EQ(labelAt("never"), "");
  EXPECT_EQ(labelAt("a"), "");
}

TEST(ScanProcTest, EntryNotFound) {
  TAsm code;
  code.Label("p").Op(0x55, 4).Op(0x0A).Op(0x35);
  TAnalysisBench bench(code);
  EXPECT_EQ(bench.interp.ScanProc(code.Addr("p") + 2), 1);
  for (const TRecCmd& rec : bench.dasm) {
    EXPECT_FALSE(rec.Visited);
    EXPECT_EQ(rec.Stack, 0);
  }
  EXPECT_EQ(bench.Log(), LogLine("ScanProc : function at addr = 0000000C not found!"));
}

TEST(ScanProcTest, CodeOfAnEarlierTraceEndsThePath) {
  TAsm code;
  code.Label("b").Op(0x55, 8).Ops(0x3C, 2).To(0x32, "t").Op(0x2C).Op(0x0A).Op(0x35);
  code.Label("t").Op(0x3C);  // falls into "a" with depth 2
  code.Label("a").Op(0x55, 8).Ops(0x3C, 3).Op(0x2E, 3).Op(0x0A).Op(0x35);
  TAnalysisBench bench(code);
  EXPECT_EQ(bench.interp.ScanProc(code.Addr("a")), 3);
  // The depths beyond "a" do not count for "b"; the later path that reaches
  // "a" is compared with the depth the first trace recorded there.
  EXPECT_EQ(bench.interp.ScanProc(code.Addr("b")), 2);
  EXPECT_EQ(bench.Log(), PhaseError(code.Addr("a"), 2, 0));
  // An entry is executed even when an earlier trace visited it.
  EXPECT_EQ(bench.interp.ScanProc(code.Addr("a")), 1);
}

TEST(ScanProcTest, AddJumpKeepsTheDepthQueuedFirst) {
  TAsm code;
  code.Label("p").Op(0x55, 8).Label("t").Op(0x00);
  TAnalysisBench bench(code);
  bench.interp.Stack = 2;
  bench.interp.AddJump(code.Addr("t"));
  bench.interp.Stack = 3;
  bench.interp.AddJump(code.Addr("t"));
  ASSERT_EQ(bench.interp.JumpList.Count(), 1);
  const TRecJump& jump = bench.interp.JumpList.First();
  EXPECT_EQ(jump.Addr, code.Addr("t"));
  EXPECT_EQ(jump.Rec, &bench.At(code.Addr("t")));
  EXPECT_EQ(jump.Rec, &bench.dasm[jump.Index]);
  EXPECT_EQ(jump.Stack, 2);
}

TEST(ScanProcTest, TargetsAreTracedFirstInFirstOut) {
  // n branches queue t1..tn with the depths n-1..0. The targets lie in the
  // opposite order, each falling into the one queued before it, so each path
  // after the first ends with a phase error that shows which ran first.
  constexpr int n = 300;
  TAsm code;
  code.Label("p").Op(0x55, 1000).Ops(0x3C, n);
  for (int i = 1; i <= n; ++i) code.To(0x32, "t" + std::to_string(i));
  code.Op(0x0A).Op(0x35);
  for (int i = n; i >= 1; --i) code.Label("t" + std::to_string(i)).Op(0x00);
  code.To(0x31, "t1");
  TAnalysisBench bench(code);
  EXPECT_EQ(bench.interp.ScanProc(code.Addr("p")), n);
  std::string expected;
  for (int i = 2; i <= n; ++i) {
    expected += PhaseError(code.Addr("t" + std::to_string(i - 1)), n - i, n - i + 1);
  }
  EXPECT_EQ(bench.Log(), expected);
}

TEST(ScanProcTest, EveryTraceStartsWithClearSlots) {
  TAsm code;
  code.Label("p1").Op(0x55, 8).Op32(0x02, 5).Op32(0x02, 7).Op(0x2C).Op(0x35);
  code.Label("p2").Op(0x55, 8);
  TAnalysisBench bench(code);
  bench.interp.ScanProc(code.Addr("p1"));
  EXPECT_EQ(bench.interp.Slot(1), 5);
  EXPECT_EQ(bench.interp.Slot(2), 7);
  bench.interp.Slot(TInterp::kSlotMin) = 9;
  bench.interp.Slot(TInterp::kSlotMax) = 9;
  bench.interp.ScanProc(code.Addr("p2"));
  for (int32_t slot : {TInterp::kSlotMin, 1, 2, TInterp::kSlotMax}) {
    EXPECT_EQ(bench.interp.Slot(slot), 0) << slot;
  }
}

// Emptying the list of pending targets costs the size of its index. A
// procedure with very many branches pending at once must not leave a large
// index behind, or every small procedure traced after it pays for it twice.
TEST(ScanProcTest, AWideProcedureLeavesNoLargeIndexBehind) {
  constexpr int n = 10000;
  TAsm code;
  code.Label("wide").Op(0x55, 1);
  for (int i = 0; i < n; ++i) code.Op(0x09).To(0x32, "t" + std::to_string(i));
  code.Op(0x09).Op(0x35);
  for (int i = 0; i < n; ++i) code.Label("t" + std::to_string(i)).Op(0x00);
  code.Op(0x09).Op(0x35);
  code.Label("small").Op(0x55, 1).Op(0x09).Op(0x35);
  TAnalysisBench bench(code);
  const size_t fresh = TJumpList().IndexBuckets();
  EXPECT_EQ(bench.interp.ScanProc(code.Addr("wide")), 1);
  EXPECT_EQ(bench.interp.JumpList.IndexBuckets(), fresh);
  EXPECT_EQ(bench.interp.ScanProc(code.Addr("small")), 1);
  EXPECT_EQ(bench.interp.JumpList.IndexBuckets(), fresh);
  EXPECT_EQ(bench.Log(), "");
}

}  // namespace
