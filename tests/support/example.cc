#include "support/example.h"

#include "support/builder.h"

namespace {

// The opcodes the example uses.
enum : uint16_t {
  kPush16 = 0x01,  // pushes its 16-bit operand
  kDup = 0x07,
  kPush0 = 0x09,   // 0x09 + k pushes k, for k up to 31
  kJump = 0x31,    // 32-bit word index
  kBranch = 0x33,  // pops the condition; 32-bit word index
  kReturn = 0x35,  // pops the result
  kAdd = 0x3E,
  kSub = 0x3F,
  kGreater = 0x4B,
  kSetmem = 0x55,       // 16-bit frame size
  kCallCounted = 0x5A,  // pops the count on top and that many arguments; 32-bit callee
  kCaseValues = 0x5F,   // pops the count on top, that many case values and the value
  kSwitch = 0x5E,       // followed by one 32-bit word index per case
};

// Lays out code words; places are word indices from the first code word.
class Assembler {
 public:
  int32_t Here() const { return static_cast<int32_t>(words.size()); }
  Assembler& Op(std::initializer_list<uint16_t> ops) {
    words.insert(words.end(), ops);
    return *this;
  }
  // A 32-bit word index operand, high word first.
  Assembler& Index(int32_t k) {
    return Op({static_cast<uint16_t>(k >> 16), static_cast<uint16_t>(k)});
  }
  // Sets the index operand written at `at` once the target is known.
  void Patch(int32_t at, int32_t k) {
    words[static_cast<size_t>(at)] = static_cast<uint16_t>(k >> 16);
    words[static_cast<size_t>(at) + 1] = static_cast<uint16_t>(k);
  }
  std::vector<uint16_t> words;
};

}  // namespace

std::vector<uint8_t> BuildExampleObjectFile() {
  Assembler a;
  a.Op({0x0000});  // the current compiler's code starts with a zero word

  // main: 1 + 2, returned.
  int32_t main = a.Here();
  a.Op({kSetmem, 2, kPush0 + 1, kPush0 + 2, kAdd, kReturn});

  // Count: counts 4 down to 0. The compare needs a third slot.
  int32_t count = a.Here();
  a.Op({kSetmem, 2, kPush0 + 4});
  int32_t loop = a.Here();
  a.Op({kDup, kPush0 + 0, kGreater, kBranch});
  int32_t exit = a.Here();
  a.Index(0).Op({kPush0 + 1, kSub, kJump}).Index(loop);
  a.Patch(exit, a.Here());
  a.Op({kReturn});

  // Choose: three case values, the value 2 and the count 3; four cases
  // follow the switch, the last one the default.
  int32_t choose = a.Here();
  a.Op({kSetmem, 5, kPush16, 10, kPush16, 20, kPush16, 30, kPush0 + 2, kPush0 + 3, kCaseValues,
        kSwitch});
  int32_t table = a.Here();
  a.Index(0).Index(0).Index(0).Index(0);
  for (int32_t i = 0; i < 4; ++i) {
    a.Patch(table + 2 * i, a.Here());
    a.Op({static_cast<uint16_t>(kPush0 + i), kReturn});
  }

  // Greet: calls Count with two arguments and their count.
  int32_t greet = a.Here();
  a.Op({kSetmem, 3, kPush0 + 7, kPush0 + 8, kPush0 + 2, kCallCounted}).Index(count).Op({kReturn});

  // Open: pushes one item too many before it returns.
  int32_t open = a.Here();
  a.Op({kSetmem, 2, kPush0 + 1, kPush0 + 1, kReturn});

  return ObjectFileBuilder()
      .Magic("STO3")
      .Code(a.words)
      .CompileTime(0x4B3D3B00)  // 2010-01-01 00:00:00
      .Proc(main, "main", 2)
      .Var(0, "score", 1)
      .Object(0x10, -1, 1)
      .Proc(count, "Count", 2)
      .Var(0, "x")
      .Var(1, "y")
      .Object(0x11, 0x10, 2)
      .Proc(choose, "Choose", 5)
      .Proc(greet, "Greet", 3)
      .Var(0, "hp", 1)
      .Var(1, "gold")
      .Object(0x12, 0x10, 3)
      .Proc(open, "Open", 2)
      .Var(0, "locked", 1)
      .Ptch(2, {1, 1, 0x10, 0x11, 2, 0})
      .Build();
}
