// The procedure tracer: ScanProc and AddJump of TInterp.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "analysis/code_fixture.h"
#include "analysis/interp.h"
#include "base/hex.h"
#include "support/rng.h"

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
  bool logged = false;  // every line of the case concerns this instruction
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
       {{"ret", 2, true}},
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
       {{"loop", 0, true}},
       [](const TAsm& code) { return PhaseError(code.Addr("loop"), 1, 0); }},
      // Pushes without a value of their own (0x3C): the switch finds no count.
      {"switch without a table on a later path",
       [](TAsm& code) {
         code.Label("p").Op(0x55, 16).Ops(0x3C, 6).To(0x32, "sw").Op(0x2E, 5).Op(0x3C).Op(0x35);
         code.Label("sw").Op(0x5E);
       },
       6,
       {{"sw", 5, true}},
       [](const TAsm& code) { return PhaseError(code.Addr("sw"), 4, 5); }},
      {"targets where no instruction starts",
       [](TAsm& code) {
         code.Label("p").Op(0x55, 4);
         code.Op(0x3C).Op(0x32, 0);     // word index 0: dropped silently
         code.Op(0x3C).Op(0x33, 1000);  // past the end
         code.Op(0x3C).Op(0x33, 2);     // the setmem's operand word
         code.Op(0x3C).To(0x32, "t");
         code.Op(0x31, 0);  // the path ends here; "t" is still traced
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
      const TCmdRef rec = bench.At(code.Addr(e.label));
      EXPECT_TRUE(bench.dasm.Visited(rec));
      EXPECT_EQ(bench.dasm.Stack(rec), e.stack);
      if (e.logged) {
        ASSERT_FALSE(bench.log.placed.empty());
        for (const auto& [addr, line] : bench.log.placed)
          EXPECT_EQ(addr, code.Addr(e.label)) << line;
      }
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

  const TCmdRef sw = bench.At(code.Addr("sw"));
  EXPECT_EQ(bench.dasm.CaseCount(sw), 3);
  EXPECT_EQ(bench.dasm.Stack(sw), 5);
  const char* labels[] = {"0", "1", "2"};
  TCmdRef entry = bench.dasm.Next(sw);
  for (int32_t i = 0; i < 3; ++i, entry = bench.dasm.Next(entry)) {
    ASSERT_EQ(bench.dasm.Opcode(entry), kCaseEntry);
    EXPECT_TRUE(bench.dasm.Visited(entry));
    EXPECT_EQ(bench.dasm.Stack(entry), 4);
    EXPECT_EQ(Label(bench.dasm, entry), labels[i]);
  }
  ASSERT_EQ(bench.dasm.Opcode(entry), kSwitchEnd);
  EXPECT_FALSE(bench.dasm.Visited(entry));
  for (const char* target : {"a", "b", "c"}) {
    EXPECT_TRUE(bench.dasm.Visited(bench.At(code.Addr(target))));
    EXPECT_EQ(bench.dasm.Stack(bench.At(code.Addr(target))), 4);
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
  auto labelAt = [&](const std::string& name) {
    return Label(bench.dasm, bench.At(code.Addr(name)));
  };

  bench.interp.ScanProc(code.Addr("q"));
  EXPECT_TRUE(bench.dasm.Visited(bench.At(code.Addr("e0"))));
  EXPECT_EQ(labelAt("e0"), "") << "executed, but not handled by its switch";
  bench.interp.ScanProc(code.Addr("p"));
  EXPECT_EQ(labelAt("read"), "loc2");  // depth 2: slot 2 + 1 - 1
  EXPECT_EQ(labelAt("e0"), "0");
  // The last entry's address finds the switch end here; the entry is the
  // record after the first.
  EXPECT_EQ(Label(bench.dasm, bench.dasm.Next(bench.At(code.Addr("e0")))), "1");
  EXPECT_EQ(labelAt("never"), "");
  EXPECT_EQ(labelAt("a"), "");
}

TEST(ScanProcTest, EntryNotFound) {
  TAsm code;
  code.Label("p").Op(0x55, 4).Op(0x0A).Op(0x35);
  TAnalysisBench bench(code);
  EXPECT_EQ(bench.interp.ScanProc(code.Addr("p") + 2), 1);
  for (TCmdRef rec : Records(bench.dasm)) EXPECT_FALSE(bench.dasm.Visited(rec));
  EXPECT_EQ(bench.Log(), LogLine("ScanProc : function at addr = 0000000C not found!"));
  EXPECT_EQ(bench.log.placed[0].first, -1);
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
  EXPECT_EQ(jump.Rec, bench.At(code.Addr("t")));
  EXPECT_EQ(jump.Stack, 2);
  bench.interp.JumpList.RemoveFirst();
  EXPECT_FALSE(bench.interp.JumpList.Pending(jump.Rec));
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
  code.Label("p1").Op(0x55, 8).Op(0x02, 5).Op(0x02, 7).Op(0x2C).Op(0x35);
  code.Label("p2").Op(0x55, 8);
  TAnalysisBench bench(code);
  bench.interp.ScanProc(code.Addr("p1"));
  EXPECT_EQ(bench.interp.Slot(1), 5);
  EXPECT_EQ(bench.interp.Slot(2), 7);
  bench.interp.SetSlot(TInterp::kSlotMin, 9);
  bench.interp.SetSlot(TInterp::kSlotMax, 9);
  bench.interp.ScanProc(code.Addr("p2"));
  for (int32_t slot : {TInterp::kSlotMin, 1, 2, TInterp::kSlotMax}) {
    EXPECT_EQ(bench.interp.Slot(slot), 0) << slot;
  }
}

// Depths that the map's 16 bits cannot hold are kept whole, so two paths that
// meet with depths 65537 and 1 still differ.
TEST(ScanProcTest, DepthsBeyond16BitsCompareWhole) {
  TAsm code;
  code.Label("p").Op(0x55, 8).Op(0x3C).To(0x32, "b");
  // A counted removal of -65536 items: depth 1 - 1 + 65536 + 1.
  code.Op(0x02, -65536).Label("big").Op(0x2F).Label("jump").To(0x31, "m");
  code.Label("b").Op(0x3C);
  code.Label("m").Op(0x00).Label("ret").Op(0x35);
  code.Label("q").Op(0x55, 4).Op(0x2C).Label("low").Op(0x00).Op(0x0A).Op(0x35);
  TAnalysisBench bench(code);
  EXPECT_EQ(bench.interp.ScanProc(code.Addr("p")), 65537);
  EXPECT_EQ(bench.dasm.Stack(bench.At(code.Addr("m"))), 65537);
  auto overflow = [&](const char* label, int32_t stack) {
    return LogLine("Overflow stack at command addr = " + Hex(code.Addr(label)) +
                   ";  stack = " + std::to_string(stack) + "  limit = 8");
  };
  EXPECT_EQ(bench.Log(), overflow("big", 65537) + overflow("jump", 65537) + overflow("m", 65537) +
                             overflow("ret", 65536) +
                             LogLine("The stack has incorrect value on instruction at address = " +
                                     Hex(code.Addr("ret")) + ";  stack =65536.") +
                             PhaseError(code.Addr("m"), 1, 65537));
  bench.log.text.clear();
  bench.interp.ScanProc(code.Addr("q"));
  EXPECT_EQ(bench.dasm.Stack(bench.At(code.Addr("low"))), -1);
}

// A jump to the address that a switch end shares with the last case entry
// reaches the record that the search by address finds there. Where that is
// the end, the end is executed (it does nothing) and the path goes on after
// the table; the entries, whose switch never ran, stay unreached.
TEST(ScanProcTest, JumpOntoASwitchEnd) {
  int found = 0;
  for (int lead = 0; lead <= 12; ++lead) {
    TAsm code;
    code.Ops(0x07, lead).Op(0x0A).Op(0x5F).Op(0x5E).Label("e0").Case("x").Label("e1").Case("x");
    code.Label("x").Op(0x00).Label("ret").Op(0x35);
    code.Label("p").Op(0x55, 8).Ops(0x3C, 2).To(0x31, "e1");
    TAnalysisBench bench(code);
    const TCmdRef target = bench.At(code.Addr("e1"));
    if (!target.End()) continue;
    ++found;
    SCOPED_TRACE(lead);
    EXPECT_EQ(bench.interp.ScanProc(code.Addr("p")), 2);
    EXPECT_TRUE(bench.dasm.Visited(target));
    EXPECT_EQ(bench.dasm.Stack(target), 2);
    EXPECT_FALSE(bench.dasm.Visited(bench.dasm.At(target.Word())));
    EXPECT_FALSE(bench.dasm.Visited(bench.At(code.Addr("e0"))));
    EXPECT_EQ(bench.dasm.Stack(bench.At(code.Addr("x"))), 2);
    EXPECT_EQ(bench.Log(), LogLine("The stack has incorrect value on instruction at address = " +
                                   Hex(code.Addr("ret")) + ";  stack =1."));
  }
  EXPECT_GT(found, 0);
}

// What one trace executed, handed its depth as a case entry, or ended a path
// at, in the order met.
TEST(ScanProcTest, Trail) {
  TAsm code;
  code.Label("old").Op(0x00).Op(0x35);
  code.Label("p").Op(0x55, 8).Op(0x3C).Label("br").To(0x32, "t").Label("sw").Op(0x5E);
  code.Label("t").Op(0x0A).Label("to").To(0x31, "old");
  TAnalysisBench bench(code);
  bench.interp.ScanProc(code.Addr("old"));
  std::vector<TReached> trail;
  bench.interp.ScanProc(code.Addr("p"), &trail);
  std::vector<std::pair<int32_t, bool>> reached;
  for (TReached r : trail) reached.emplace_back(bench.dasm.Addr(r.Rec), r.Arrived);
  // The switch has no table: its path ends at itself, which meets no other
  // path. The queued target "t" jumps into the earlier procedure, where the
  // path ends.
  const int32_t p = code.Addr("p");
  EXPECT_EQ(reached, (std::vector<std::pair<int32_t, bool>>{{p, false},
                                                            {p + 4, false},
                                                            {code.Addr("br"), false},
                                                            {code.Addr("sw"), false},
                                                            {code.Addr("t"), false},
                                                            {code.Addr("to"), false},
                                                            {code.Addr("old"), true}}));
}

// A comparison's result, 0 or 1, is what the straight run and the general
// step leave on top: a counted removal after it removes as many items as it
// says, and the depth after that shows it. S == T is where lt and le, gt and
// ge part.
TEST(ScanProcTest, ComparisonsInBothSteps) {
  struct {
    uint16_t op;
    int32_t less, equal, greater;  // the result for S < T, S == T, S > T
  } const cases[] = {
      {0x4A, 1, 0, 0}, {0x4B, 0, 0, 1}, {0x4C, 1, 1, 0},
      {0x4D, 0, 1, 1}, {0x4E, 1, 0, 1}, {0x4F, 0, 1, 0},
  };
  for (const auto& c : cases) {
    for (const auto& [s, t, result] :
         {std::tuple{2, 3, c.less}, std::tuple{3, 3, c.equal}, std::tuple{3, 2, c.greater}}) {
      SCOPED_TRACE(testing::Message()
                   << "opcode 0x" << std::hex << c.op << std::dec << " S " << s << " T " << t);
      // S, T, the comparison, then a removal of as many items as it gave
      // (the result with them) and a result of 0: depth 1 - result at "after".
      // The nops keep the code's end, where the run stops, away.
      TAsm code;
      code.Label("p").Op(0x55, 4).Op(0x09 + s).Op(0x09 + t).Op(c.op).Op(0x2F);
      code.Label("after").Ops(0x00, 4);
      for (bool general : {false, true}) {
        TAnalysisBench bench(code);
        std::vector<TReached> trail;
        EXPECT_EQ(bench.interp.ScanProc(code.Addr("p"), general ? &trail : nullptr), 2);
        EXPECT_EQ(bench.dasm.Stack(bench.At(code.Addr("after"))), 1 - result) << general;
        EXPECT_EQ(bench.Log(), "");
      }
    }
  }
}

// Emptying the list of pending targets costs what it holds. A procedure with
// very many branches pending at once leaves nothing behind that a later one
// would pay for: its list is empty and no target is still marked pending.
TEST(ScanProcTest, AWideProcedureLeavesNothingBehind) {
  constexpr int n = 10000;
  TAsm code;
  code.Label("wide").Op(0x55, 1);
  for (int i = 0; i < n; ++i) code.Op(0x09).To(0x32, "t" + std::to_string(i));
  code.Op(0x09).Op(0x35);
  for (int i = 0; i < n; ++i) code.Label("t" + std::to_string(i)).Op(0x00);
  code.Op(0x09).Op(0x35);
  code.Label("small").Op(0x55, 1).Op(0x09).Op(0x35);
  TAnalysisBench bench(code);
  EXPECT_EQ(bench.interp.ScanProc(code.Addr("wide")), 1);
  EXPECT_TRUE(bench.interp.JumpList.Empty());
  for (int i = 0; i < n; ++i) {
    ASSERT_FALSE(bench.interp.JumpList.Pending(bench.At(code.Addr("t" + std::to_string(i)))));
  }
  EXPECT_EQ(bench.interp.ScanProc(code.Addr("small")), 1);
  EXPECT_TRUE(bench.interp.JumpList.Empty());
  EXPECT_EQ(bench.Log(), "");
}

// A straight run of plain instructions, which ScanProc takes in place when
// it keeps no trail, must leave what the general step leaves when it does
// keep one: the same depths on every record, the same log lines at the same
// records, the same deepest stacks. Random code rich in what ends a run or
// happens inside one: overflows and underflows, small frames, variables far
// below the frame, counts on the stack, branches, switches and returns.
TEST(ScanProcTest, StraightRunsAgreeWithTheGeneralStep) {
  const std::vector<uint16_t> ops = {0x00, 0x01, 0x02, 0x04, 0x05, 0x07, 0x08, 0x09,  0x0B, 0x0D,
                                     0x2A, 0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x32,  0x34, 0x35,
                                     0x3D, 0x3E, 0x40, 0x41, 0x4B, 0x50, 0x53, 0x55,  0x57, 0x58,
                                     0x5A, 0x5C, 0x5E, 0x5F, 0x60, 0xFE, 0xFF, 0x1234};
  const std::vector<uint16_t> operands = {0, 1, 2, 3, 5, 0x7F, 0xFFFF, 0x8000};
  Rng rng(22);
  for (int round = 0; round < 300; ++round) {
    const int n = 40 + rng.Below(200);
    std::vector<uint16_t> words = {0};
    std::vector<int32_t> entries;
    while (static_cast<int>(words.size()) < n) {
      if (rng.Percent(8)) {
        entries.push_back(static_cast<int32_t>(words.size()));
        words.insert(words.end(), {0x55, static_cast<uint16_t>(rng.Below(6))});
      }
      const uint16_t op = rng.Pick(ops);
      words.push_back(op);
      // Branch targets and counts land anywhere in the code; other operands
      // are small or far out.
      for (int i = ShapeOf(op).words; i > 0; --i) {
        words.push_back(rng.Percent(50) ? static_cast<uint16_t>(rng.Below(n)) : rng.Pick(operands));
      }
    }
    for (int i = 0; i < 3; ++i) entries.push_back(1 + rng.Below(n));
    // Now and then code that ends in a lone zero word, whose instruction
    // after it lies past the end, and a procedure starting there.
    if (round % 50 == 0) {
      words = {0, 0x55, 3, 0x0A, 0x35};
      words.resize(static_cast<size_t>(1 + round / 50 % 3), 0);
      entries = {static_cast<int32_t>(words.size()), 1, static_cast<int32_t>(words.size())};
    }

    // Per trace, the deepest stack and the depth on every record reached,
    // then the log with the address of each line.
    auto trace = [&](bool keepTrail) {
      TAnalysisBench bench;
      bench.Decode(words);
      std::vector<TReached> trail;
      std::vector<int32_t> seen;
      for (int32_t entry : entries) {
        seen.push_back(bench.interp.ScanProc(AddrOfWord(entry), keepTrail ? &trail : nullptr));
      }
      for (TCmdRef ref : Records(bench.dasm)) {
        seen.push_back(bench.dasm.Visited(ref) ? bench.dasm.Stack(ref) : -1000);
      }
      return std::make_pair(seen, bench.log.placed);
    };
    ASSERT_EQ(trace(false), trace(true)) << "round " << round;
  }
}

}  // namespace
