// Writes a synthetic object file of an exact number of code words for the
// benchmark:
//
//   make_bench_object <words> clean|errors|tables <output.obj>
//
// The code is made of procedures of about 100 words, each a setmem, then
// statements (expressions of pushes, variable reads and arithmetic; ifs;
// loops; calls with a counted argument list; switches) and a return. Ten
// procedures make an object; objects form parent chains of eight. Every
// procedure and variable has a name of its own. The same arguments always
// give the same bytes.
//
// clean: every frame size is exact and every return leaves an empty stack,
// so the tool logs nothing and patches nothing.
// errors: nine procedures in ten reserve too small a frame and return with an
// item left on the stack; the frame is chosen so that their overflows and the
// return give about one log line per nine of their instructions, one per ten
// over the file. Every such setmem is patched.
// tables: clean, and shaped for the model's tables rather than the code:
// procedures of about 55 words, five to an object, and twenty variables with
// longer names per object (2 700 000 words make about 50 000 procedures,
// 10 000 objects and 200 000 variables).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "support/assembler.h"
#include "support/builder.h"
#include "support/rng.h"
#include "support/scratch.h"

namespace {

// Emits the code of one procedure and keeps its depth the way the tracer
// will find it: every statement leaves the stack as it found it, so every
// path reaches every instruction with one depth.
class ProcWriter {
 public:
  ProcWriter(std::vector<uint16_t>& words, Rng& rng, const std::vector<int32_t>& callees)
      : words_(words), rng_(rng), callees_(callees), start_(Here()) {}

  int32_t Here() const { return static_cast<int32_t>(words_.size()); }
  int32_t Size() const { return Here() - start_; }
  int32_t MaxDepth() const { return maxDepth_; }
  const std::vector<int32_t>& Depths() const { return depths_; }
  // Records the disassembly makes: one per instruction, and a switch's case
  // entries and end.
  int64_t Records() const { return static_cast<int64_t>(depths_.size()) + pseudoRecords_; }

  void Setmem() { Op(kSetmem, -depth_).Word(0); }
  void SetFrame(int32_t frame) {
    words_[static_cast<size_t>(start_) + 1] = static_cast<uint16_t>(frame);
  }

  // One statement, taken back whole when it would make the procedure longer
  // than limit words.
  bool Statement(int32_t limit) {
    State saved{words_.size(), depths_.size(), depth_, maxDepth_, pseudoRecords_};
    int kind = rng_.Below(100);
    if (kind < 35) {
      ExprStatement();
    } else if (kind < 55) {
      If();
    } else if (kind < 70) {
      Loop();
    } else if (kind < 92) {
      Call();
    } else {
      Switch();
    }
    if (Size() <= limit) return true;
    words_.resize(saved.words);
    depths_.resize(saved.depths);
    depth_ = saved.depth;
    maxDepth_ = saved.maxDepth;
    pseudoRecords_ = saved.pseudoRecords;
    return false;
  }

  void Nop() { Op(kNop, 0); }

  // Returns with `left` items on the stack: one is the result, more is a
  // fault.
  void Return(int left) {
    for (int i = 0; i < left; ++i) Op(kPush0 + static_cast<uint16_t>(i), 1);
    Op(kReturn, -1);
  }

 private:
  struct State {
    size_t words, depths;
    int32_t depth, maxDepth;
    int64_t pseudoRecords;
  };

  // An instruction that changes the depth by delta.
  ProcWriter& Op(uint16_t op, int32_t delta) {
    words_.push_back(op);
    depth_ += delta;
    maxDepth_ = std::max(maxDepth_, depth_);
    depths_.push_back(depth_);
    return *this;
  }
  ProcWriter& Word(uint16_t w) {
    words_.push_back(w);
    return *this;
  }
  ProcWriter& Index(int32_t k) {
    return Word(static_cast<uint16_t>(k >> 16)).Word(static_cast<uint16_t>(k));
  }
  // A word index written later, once the target is known.
  int32_t Fixup() {
    int32_t at = Here();
    Index(0);
    return at;
  }
  void Patch(int32_t at) {
    words_[static_cast<size_t>(at)] = static_cast<uint16_t>(Here() >> 16);
    words_[static_cast<size_t>(at) + 1] = static_cast<uint16_t>(Here());
  }

  // Pushes one value.
  void Leaf() {
    int kind = rng_.Below(100);
    if (kind < 35) {
      Op(kPush0 + static_cast<uint16_t>(rng_.Below(32)), 1);
    } else if (kind < 55) {
      Op(kPush16, 1).Word(static_cast<uint16_t>(rng_.Below(65536)));
    } else if (kind < 65) {
      int32_t v = static_cast<int32_t>(rng_.Next());
      Op(kPush32, 1).Index(v);
    } else {
      // A local, or one of the first two arguments below the frame.
      Op(kPushVar, 1).Word(static_cast<uint16_t>(1 + rng_.Below(depth_ + 3)));
    }
  }

  // Pushes one value computed from up to 2^level leaves.
  void Expr(int level) {
    if (level == 0 || rng_.Percent(35)) {
      Leaf();
      if (rng_.Percent(10)) Op(kFirstUnary + static_cast<uint16_t>(rng_.Below(3)), 0);
      return;
    }
    Expr(level - 1);
    Expr(level - 1);
    Op(kFirstBinary + static_cast<uint16_t>(rng_.Below(18)), -1);
  }

  void ExprStatement() {
    Expr(2);
    if (rng_.Percent(30)) Op(kPeekVar, 0).Word(static_cast<uint16_t>(1 + rng_.Below(depth_ + 2)));
    Op(kDrop, -1);
  }

  // Statements inside an if, a loop or a case.
  void Simple() {
    if (rng_.Percent(60)) {
      ExprStatement();
    } else {
      Call();
    }
  }

  void If() {
    Expr(1);
    Op(kBranchFalse, -1);
    int32_t toElse = Fixup();
    for (int i = 1 + rng_.Below(2); i > 0; --i) Simple();
    if (rng_.Percent(50)) {
      Patch(toElse);
      return;
    }
    Op(kJump, 0);
    int32_t toEnd = Fixup();
    Patch(toElse);
    Simple();
    Patch(toEnd);
  }

  void Loop() {
    int32_t head = Here();
    Expr(1);
    Op(kBranch, -1);
    int32_t toExit = Fixup();
    for (int i = 1 + rng_.Below(2); i > 0; --i) Simple();
    Op(kJump, 0).Index(head);
    Patch(toExit);
  }

  // n arguments, their count, the call; the result is dropped.
  void Call() {
    int n = rng_.Below(4);
    for (int i = 0; i < n; ++i) Expr(1);
    Op(kPush0 + static_cast<uint16_t>(n), 1);
    int32_t callee =
        callees_.empty()
            ? 0
            : callees_[static_cast<size_t>(rng_.Below(static_cast<int>(callees_.size())))];
    Op(kCallCounted, -n).Index(callee);
    Op(kDrop, -1);
  }

  // m case values, the value switched on and the count m; m + 1 cases, the
  // last one the default.
  void Switch() {
    int m = 2 + rng_.Below(3);
    for (int i = 0; i < m; ++i) Op(kPush16, 1).Word(static_cast<uint16_t>(10 * (i + 1)));
    Expr(1);
    Op(kPush0 + static_cast<uint16_t>(m), 1);
    Op(kCaseValues, -1 - m);
    Op(kSwitch, -1);
    std::vector<int32_t> cases;
    for (int i = 0; i <= m; ++i) cases.push_back(Fixup());
    pseudoRecords_ += m + 2;
    std::vector<int32_t> ends;
    for (int i = 0; i <= m; ++i) {
      Patch(cases[static_cast<size_t>(i)]);
      Simple();
      if (i < m) {
        Op(kJump, 0);
        ends.push_back(Fixup());
      }
    }
    for (int32_t at : ends) Patch(at);
  }

  std::vector<uint16_t>& words_;
  Rng& rng_;
  const std::vector<int32_t>& callees_;
  int32_t start_;
  int32_t depth_ = 0;
  int32_t maxDepth_ = 0;
  std::vector<int32_t> depths_;  // after each instruction, in code order
  int64_t pseudoRecords_ = 0;
};

// The frame below the procedure's deepest stack that makes its trace log
// closest to one line per nine instructions (with the sound tenth of the
// procedures, about one per ten in the file): one line for each instruction
// that leaves the stack above the frame, and one for the return.
int32_t TooSmallFrame(std::vector<int32_t> depths, int32_t maxStack) {
  std::sort(depths.begin(), depths.end());
  const int64_t instructions = static_cast<int64_t>(depths.size());
  int32_t best = maxStack - 1;
  int64_t bestMiss = INT64_MAX;
  for (int32_t frame = 0; frame < maxStack; ++frame) {
    int64_t lines = depths.end() - std::upper_bound(depths.begin(), depths.end(), frame) + 1;
    int64_t miss = std::abs(9 * lines - instructions);
    if (miss < bestMiss) {
      best = frame;
      bestMiss = miss;
    }
  }
  return best;
}

int32_t Here(const std::vector<uint16_t>& words) { return static_cast<int32_t>(words.size()); }

struct Summary {
  int32_t procs = 0;
  int64_t records = 0;
};

// What a variant's file is made of.
struct Shape {
  bool errors;
  int32_t procWords, procSpread;  // a procedure's limit: procWords + 0..procSpread-1
  int32_t procsPerObject, varsPerObject;
  const char* varName;  // the middle of each variable's name
};

constexpr Shape kClean{false, 95, 41, 10, 3, "_var"};
constexpr Shape kErrors{true, 95, 41, 10, 3, "_var"};
constexpr Shape kTables{false, 56, 30, 5, 8, "_field_"};

std::vector<uint8_t> MakeObjectFile(int32_t totalWords, const Shape& shape, Summary& summary) {
  constexpr int32_t kChain = 8;
  constexpr int32_t kLastProcMax = 250;  // the last procedure is sized to fit exactly
  const bool errors = shape.errors;
  // The variants before the tables one keep the seed, and so their bytes.
  const uint64_t variant = errors ? 1 : &shape == &kTables ? 2 : 0;

  Rng rng(0x51A7'0B1E'C7F1'1E5ull ^ static_cast<uint64_t>(totalWords) ^ variant);
  std::vector<uint16_t> words{0x0000};  // the current compiler's code starts with a zero word
  std::vector<int32_t> callees;
  ObjectFileBuilder builder;
  builder.Magic("STO3").CompileTime(0x5A000000).Var(0, "g_score", 1).Var(1, "g_flags");

  int32_t proc = 0;
  while (Here(words) < totalWords) {
    if (proc % shape.procsPerObject == 0) {
      int32_t object = proc / shape.procsPerObject;
      int32_t id = 0x100 + object;
      builder.Object(id, object % kChain == 0 ? -1 : id - 1, object);
      for (int v = 0; v < shape.varsPerObject; ++v) {
        builder.Var(v, "o" + std::to_string(object) + shape.varName + std::to_string(v), v);
      }
    }
    int32_t remaining = totalWords - Here(words);
    bool last = remaining <= kLastProcMax;
    int32_t limit = last ? remaining : shape.procWords + rng.Below(shape.procSpread);
    bool faulty = errors && proc % 10 != 0;
    int32_t returnWords = faulty ? 3 : 2;

    ProcWriter w(words, rng, callees);
    int32_t start = w.Here();
    w.Setmem();
    while (w.Statement(limit - returnWords)) {
    }
    if (last) {
      while (w.Size() + returnWords < limit) w.Nop();
    }
    w.Return(faulty ? 2 : 1);
    int32_t maxStack = std::max(1, w.MaxDepth());
    int32_t frame = faulty ? TooSmallFrame(w.Depths(), maxStack) : maxStack;
    w.SetFrame(frame);
    builder.Proc(start, "proc_" + std::to_string(proc), frame);
    callees.push_back(start);
    summary.records += w.Records();
    ++proc;
  }
  summary.procs = proc;
  builder.Code(words).Ptch(1, {7, 1, 0x100, 0x101});
  return builder.Build();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string variant = argc == 4 ? argv[2] : "";
  const Shape* shape = variant == "clean"    ? &kClean
                       : variant == "errors" ? &kErrors
                       : variant == "tables" ? &kTables
                                             : nullptr;
  if (shape == nullptr) {
    std::cerr << "usage: make_bench_object <words> clean|errors|tables <output.obj>\n";
    return 2;
  }
  long words = std::atol(argv[1]);
  if (words < 300 || words > 100'000'000) {
    std::cerr << "make_bench_object: words must lie between 300 and 100000000\n";
    return 2;
  }
  Summary summary;
  std::vector<uint8_t> file = MakeObjectFile(static_cast<int32_t>(words), *shape, summary);
  if (!WriteBytes(argv[3], file)) {
    std::cerr << "make_bench_object: cannot write " << argv[3] << "\n";
    return 1;
  }
  std::cout << words << " words, " << summary.procs << " procedures, " << summary.records
            << " instruction records, " << file.size() << " bytes\n";
  return 0;
}
