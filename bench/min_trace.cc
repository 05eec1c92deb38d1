// The floor of the trace: a tracer that does only what any tracer of this
// job must do, on the same file and the same records as the tool's trace.
//
//   min_trace <file.obj> [rounds] [map.pch]   prints, per round,
//                                              "<seconds> <records>"
//
// It follows every procedure along every path, as the tool does, and works
// out the depth before every instruction into a map of 16-bit slots, but
// keeps of the values on the stack only the constants that counted removals
// read, and checks, logs and clamps nothing: no limit, no slot range, no
// phase comparison, no switch ends. Loading and decoding (which tells it the
// case tables) are the tool's own and lie outside the timer, which counts
// the thread's processor time as trace_time does. Given the stack map the
// tool wrote for a clean file, it checks that every depth it found is the
// tool's (exit status 1 otherwise).
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "trace_bench.h"

namespace {

// What the minimal tracer knows of an opcode.
enum Kind : uint8_t {
  kStep,
  kPushConst,
  kDropOperand,
  kCounted,
  kBranch,
  kJump,
  kSwitch,
  kReturn,
  kSetmem
};
struct Op {
  Kind kind = kStep;
  int8_t change = 0;                          // kStep: the depth after less before
  int8_t before = 0, between = 0, after = 0;  // kCounted, as the tool's table
};

// An opcode's row of the tool's opcode table, as far as the depths need it:
// the constants pushed, the counts, where control goes; every other effect is
// a step of the depth, and the value it leaves reads as 0.
constexpr Op OpOf(const OpcodeRow& row) {
  switch (row.flow) {
    case cfJump:
      return {kJump};
    case cfBranch:
      return {kBranch, static_cast<int8_t>(-row.before)};
    case cfSwitch:
      return {kSwitch};
    case cfReturn:
      return {kReturn};
    case cfNext:
    case cfCall:
      break;
  }
  switch (row.effect) {
    case TEffect::kPushWord:
    case TEffect::kPushDWord:
      return {kPushConst, 1};
    case TEffect::kDropOperand:
      return {kDropOperand};
    case TEffect::kCounted:
      return {kCounted, 0, row.before, row.between, row.after};
    case TEffect::kSetmem:
      return {kSetmem};
    case TEffect::kPushZero:
    case TEffect::kPushMinusOne:
    case TEffect::kPushKeep:
    case TEffect::kPushVar:
    case TEffect::kDup:
      return {kStep, 1};
    case TEffect::kDropClear:
    case TEffect::kBinary:
      return {kStep, -1};
    case TEffect::kDrop:
      return {kStep, static_cast<int8_t>(-row.before)};
    case TEffect::kNone:
    case TEffect::kPeekVar:
    case TEffect::kUnary:
      break;
  }
  return {kStep};
}

constexpr std::array<Op, 0x100> MakeOps() {
  std::array<Op, 0x100> ops{};
  for (int op = 0; op < 0x100; ++op) ops[op] = OpOf(RowOf(static_cast<uint16_t>(op)));
  return ops;
}
constexpr auto kOps = MakeOps();

class MinTracer {
 public:
  MinTracer(const uint8_t* code, int64_t words, const TDasmList& list)
      : code_(code), words_(words), list_(list), map_(static_cast<size_t>(words), 0xFFFF) {}

  // Traces the procedure at word index entry.
  void Trace(int64_t entry) {
    pending_.clear();
    pending_.push_back({entry, 0});
    for (size_t next = 0; next < pending_.size(); ++next) {
      auto [w, depth] = pending_[next];
      while (w >= 1 && w < words_ && map_[static_cast<size_t>(w)] == 0xFFFF) {
        map_[static_cast<size_t>(w)] = static_cast<uint16_t>(depth);
        const uint16_t opcode = Word(w);
        const Op op = opcode < 0x100 ? kOps[opcode] : Op{};
        const TOpcodeShape shape = ShapeOf(opcode);
        const int32_t k =
            OperandOf(opcode, shape, static_cast<uint32_t>(Word(w + 1)) << 16 | Word(w + 2));
        int64_t nextWord = w + 1 + shape.words;
        switch (op.kind) {
          case kStep:
            depth += op.change;
            Value(depth) = 0;
            break;
          case kPushConst:
            ++depth;
            Value(depth) = shape.form == kFormWord ? k & 0xFFFF : k;
            break;
          case kDropOperand:
            depth -= k & 0xFFFF;
            break;
          case kCounted: {
            depth -= op.before;
            const int32_t count = Value(depth);
            depth += 1 - op.between - count - op.after;
            Value(depth) = 0;
            break;
          }
          case kBranch:
            --depth;
            pending_.push_back({k, depth});
            break;
          case kJump:
            nextWord = k;
            break;
          case kSwitch:
            --depth;
            for (int64_t e = w + 1; list_.IsCaseEntry(e); e += 2) {
              map_[static_cast<size_t>(e)] = static_cast<uint16_t>(depth);
              pending_.push_back({static_cast<int32_t>(Word(e)) << 16 | Word(e + 1), depth});
            }
            nextWord = 0;  // the path ends after the table
            break;
          case kReturn:
            nextWord = 0;
            break;
          case kSetmem:
            depth = 0;
            break;
        }
        w = nextWord;
      }
    }
  }

  const std::vector<uint16_t>& Map() const { return map_; }

 private:
  // Word w of the code; 0 past its end.
  uint16_t Word(int64_t w) const {
    if (w >= words_) return 0;
    const uint8_t* p = code_ + 2 * w;
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
  }
  int32_t& Value(int64_t depth) { return values_[static_cast<size_t>(depth & 0xFFFF)]; }

  const uint8_t* code_;
  int64_t words_;
  const TDasmList& list_;
  std::vector<uint16_t> map_;
  std::vector<std::pair<int64_t, int64_t>> pending_;
  std::array<int32_t, 0x10000> values_{};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: min_trace <file.obj> [rounds] [map.pch]\n");
    return 2;
  }
  const int rounds = argc >= 3 ? std::atoi(argv[2]) : 1;
  int status = 0;
  for (int round = 0; round < rounds; ++round) {
    DecodedFile file;
    if (!file.Load(argv[1])) return 1;
    const TStorySymbols& symbols = file.symbols;
    const int64_t words = (symbols.CodeBuf.Size() - 8) / 2;
    auto tracer = std::make_unique<MinTracer>(symbols.CodeBuf.Data() + 8, words, file.list);
    const double start = CpuSeconds();
    for (const TRecObject& obj : symbols.ObjList) {
      for (const TRecSymb& symb : obj.SymbList) tracer->Trace(symb.CodeIndex);
    }
    const double trace = CpuSeconds() - start;
    std::printf("%.6f %lld\n", trace, static_cast<long long>(file.list.Count()));

    if (argc == 4 && round == 0) {
      std::ifstream in(argv[3], std::ios::binary);
      const std::vector<uint8_t> pch{std::istreambuf_iterator<char>(in), {}};
      for (int64_t w = 0; w < words; ++w) {
        const uint16_t mine = tracer->Map()[static_cast<size_t>(w)];
        const size_t at = 8 + 2 * static_cast<size_t>(w);
        const uint16_t tools =
            at + 1 < pch.size() ? static_cast<uint16_t>(pch[at] << 8 | pch[at + 1]) : 0xFFFF;
        if (mine != tools) {
          std::fprintf(stderr, "min_trace: word %lld: depth %d, the tool's %d\n",
                       static_cast<long long>(w), mine, tools);
          status = 1;
          break;
        }
      }
    }
  }
  return status;
}
