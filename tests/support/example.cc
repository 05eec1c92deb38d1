#include "support/example.h"

#include "support/assembler.h"
#include "support/builder.h"

std::vector<uint8_t> BuildExampleObjectFile() {
  Assembler a;
  a.Op(kNop);  // the current compiler's code starts with a zero word

  // main: 1 + 2, returned.
  int32_t main = a.Here();
  a.Op(kSetmem, 2).Ops({kPush0 + 1, kPush0 + 2, kAdd, kReturn});

  // Count: counts 4 down to 0. The compare needs a third slot.
  int32_t count = a.Here();
  a.Op(kSetmem, 2).Op(kPush0 + 4);
  int32_t loop = a.Here();
  a.Ops({kDup, kPush0 + 0, kGreater}).Op(kBranch);
  int32_t exit = a.Here() - 2;
  a.Ops({kPush0 + 1, kSub}).Op(kJump, loop);
  a.Patch(exit, a.Here());
  a.Op(kReturn);

  // Choose: three case values, the value 2 and the count 3; four cases
  // follow the switch, the last one the default.
  int32_t choose = a.Here();
  a.Op(kSetmem, 5).Op(kPush16, 10).Op(kPush16, 20).Op(kPush16, 30);
  a.Ops({kPush0 + 2, kPush0 + 3, kCaseValues, kSwitch});
  int32_t table = a.Here();
  a.Index(0).Index(0).Index(0).Index(0);
  for (int32_t i = 0; i < 4; ++i) {
    a.Patch(table + 2 * i, a.Here());
    a.Ops({static_cast<uint16_t>(kPush0 + i), kReturn});
  }

  // Greet: calls Count with two arguments and their count.
  int32_t greet = a.Here();
  a.Op(kSetmem, 3).Ops({kPush0 + 7, kPush0 + 8, kPush0 + 2}).Op(kCallCounted, count).Op(kReturn);

  // Open: pushes one item too many before it returns.
  int32_t open = a.Here();
  a.Op(kSetmem, 2).Ops({kPush0 + 1, kPush0 + 1, kReturn});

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
