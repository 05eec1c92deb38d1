#include "analysis/intrp.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string>

#include "base/hex.h"
#include "base/log.h"

namespace {

constexpr int32_t kOpReturn = 0x35;

// What an instruction does to the stack. D is the depth before it, T the value
// in slot D (the top), S the value in slot D - 1, k its first operand.
enum class TEffect : uint8_t {
  kNone,          // depth D, no slot written
  kPushWord,      // D + 1, top := low 16 bits of k
  kPushDWord,     // D + 1, top := k
  kPushZero,      // D + 1, top := 0
  kPushMinusOne,  // D + 1, top := -1
  kPushKeep,      // D + 1, the slot keeps what it last held
  kPushVar,       // D + 1, top := slot D + 1 - k; labelled
  kPeekVar,       // D, top := slot D - (k - 1); labelled
  kDup,           // D + 1, top := T
  kDropClear,     // D - 1, top := 0
  kDrop,          // D - before, no slot written
  kDropOperand,   // D - k, no slot written
  kCounted,       // a number of items that is itself on the stack, then 0
  kBinary,        // D - 1, top := S op T
  kUnary,         // D, top := op T
  kSetmem,        // 0, Limit := k
};

struct TEffectRow {
  uint16_t first, last;
  TEffect effect;
  TCmdFlow flow;
  // kDrop: the items removed. kCounted: the items removed before the count is
  // read from the new top, between reading it and removing that many, and
  // after; then one result of 0 is pushed.
  int8_t before = 0, between = 0, after = 0;
};

// The effect of every opcode; any opcode not listed (0x00, 0x29, 0x2B,
// 0x36..0x3B, 0x54, 0x5B, 0x5D, 0x60..0xFE, above 0xFF) has none and goes on
// with the next instruction.
constexpr TEffectRow kEffectTable[] = {
    {0x01, 0x01, TEffect::kPushWord, cfNext},
    {0x02, 0x02, TEffect::kPushDWord, cfNext},
    {0x03, 0x03, TEffect::kPushWord, cfNext},
    {0x04, 0x04, TEffect::kPushZero, cfNext},
    {0x05, 0x05, TEffect::kPushVar, cfNext},
    {0x06, 0x06, TEffect::kPushZero, cfNext},
    {0x07, 0x07, TEffect::kDup, cfNext},
    {0x08, 0x08, TEffect::kDropClear, cfNext},
    {0x09, 0x28, TEffect::kPushWord, cfNext},  // k = opcode - 9
    {0x2A, 0x2A, TEffect::kPeekVar, cfNext},
    {0x2C, 0x2C, TEffect::kDrop, cfNext, 1},
    {0x2D, 0x2D, TEffect::kDrop, cfNext, 2},
    {0x2E, 0x2E, TEffect::kDropOperand, cfNext},
    {0x2F, 0x30, TEffect::kCounted, cfNext, 0, 1, 0},  // D - T
    {0x31, 0x31, TEffect::kNone, cfJump},
    {0x32, 0x33, TEffect::kDrop, cfBranch, 1},
    {0x34, 0x34, TEffect::kCounted, cfCall, 1, 0, 0},  // D - S
    {0x35, 0x35, TEffect::kDrop, cfReturn, 1},
    {0x3C, 0x3C, TEffect::kPushZero, cfNext},
    {0x3D, 0x3D, TEffect::kPushMinusOne, cfNext},
    {0x3E, 0x4F, TEffect::kBinary, cfNext},
    {0x50, 0x52, TEffect::kUnary, cfNext},
    {0x53, 0x53, TEffect::kPushKeep, cfNext},
    {0x55, 0x55, TEffect::kSetmem, cfNext},
    {0x56, 0x56, TEffect::kPushZero, cfNext},
    {0x57, 0x57, TEffect::kCounted, cfCall, 1, 1, 0},  // D - 1 - S
    {0x58, 0x58, TEffect::kCounted, cfCall, 0, 1, 0},  // D - T
    {0x59, 0x59, TEffect::kCounted, cfCall, 1, 1, 0},  // D - 1 - S
    {0x5A, 0x5A, TEffect::kCounted, cfCall, 0, 1, 0},  // D - T
    {0x5C, 0x5C, TEffect::kPushKeep, cfNext},
    {0x5E, 0x5E, TEffect::kDrop, cfSwitch, 1},
    {0x5F, 0x5F, TEffect::kCounted, cfNext, 0, 1, 1},  // D - 1 - T
    {kCaseEntry, kCaseEntry, TEffect::kNone, cfJump},
};

constexpr int32_t kOpcodesWithEffects = 0x100;
constexpr auto kEffects = [] {
  std::array<TEffectRow, kOpcodesWithEffects> effects{};
  for (const TEffectRow& row : kEffectTable) {
    for (int op = row.first; op <= row.last; ++op) effects[op] = row;
  }
  return effects;
}();

// Results that do not fit in 32 bits wrap around in two's complement.
int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// The bound of a product.
constexpr int64_t kProductLimit = 0x1FFFFFFF;

// The result of the binary opcode op (0x3E..0x4F) on S and T. A switch
// rather than a table of functions: the trace runs it for every arithmetic
// instruction of the script, and a call through a pointer cannot be compiled
// into the loop.
int32_t BinaryOp(uint16_t op, int32_t s, int32_t t) {
  switch (op) {
    case 0x3E:
      return Wrap(int64_t{s} + t);
    case 0x3F:
      return Wrap(int64_t{s} - t);
    case 0x40: {  // the product is held at a bound, positive whatever its sign
      int64_t p = int64_t{s} * t;
      return static_cast<int32_t>(p > kProductLimit || p < -kProductLimit ? kProductLimit : p);
    }
    case 0x41:  // toward zero
      if (t == 0) return 0;
      return t == -1 ? Wrap(-int64_t{s}) : s / t;
    case 0x42:  // the sign of S
      return t == 0 || t == -1 ? 0 : s % t;
    case 0x43:
      return s | t;
    case 0x44:
      return s & t;
    case 0x45:
      return s ^ t;
    case 0x46:
      return int32_t{t != 0 || s != 0};
    case 0x47:
      return int32_t{t == 1 && s == 1};
    case 0x48:
      return static_cast<int32_t>(static_cast<uint32_t>(s) << (t & 31));
    case 0x49:  // zeros shifted in
      return static_cast<int32_t>(static_cast<uint32_t>(s) >> (t & 31));
    case 0x4A:
      return int32_t{s < t};
    case 0x4B:
      return int32_t{s > t};
    case 0x4C:
      return int32_t{s <= t};
    case 0x4D:
      return int32_t{s >= t};
    case 0x4E:
      return int32_t{s != t};
    default:  // 0x4F
      return int32_t{s == t};
  }
}

// The result of the unary opcode op (0x50..0x52) on T.
int32_t UnaryOp(uint16_t op, int32_t t) {
  switch (op) {
    case 0x50:
      return Wrap(-int64_t{t});
    case 0x51:
      return int32_t{t != 0};
    default:  // 0x52
      return ~t;
  }
}

// Prefix and number in decimal, cut to the 8 characters a label holds.
std::string LabelText(std::string_view prefix, int64_t number) {
  std::string text(prefix);
  text += std::to_string(number);
  text.resize(std::min<size_t>(text.size(), 8));
  return text;
}

const TEffectRow& EffectOf(int32_t cmd) {
  static constexpr TEffectRow kNoEffect{};
  return cmd < kOpcodesWithEffects ? kEffects[cmd] : kNoEffect;
}

// A message put together in place: a damaged file can give one for every
// tenth instruction, and joining strings would allocate several times for
// each. Numbers go in as signed decimal; text past the log's limit is cut.
class TText {
 public:
  TText& operator<<(std::string_view text) {
    size_t n = std::min(text.size(), sizeof text_ - size_);
    std::memcpy(text_ + size_, text.data(), n);
    size_ += n;
    return *this;
  }
  TText& operator<<(int64_t number) {
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    return *this << std::string_view(digits, static_cast<size_t>(end - digits));
  }
  // An address in eight hexadecimal digits.
  struct THex {
    int32_t value;
  };
  TText& operator<<(THex hex) {
    char digits[8];
    DWordToHex(static_cast<uint32_t>(hex.value), digits);
    return *this << std::string_view(digits, sizeof digits);
  }
  std::string_view View() const { return {text_, size_}; }

 private:
  char text_[TErrorLog::kMaxMessage];
  size_t size_ = 0;
};

TText::THex Hex(int32_t v) { return {v}; }

// The start of a message about the instruction rec.
TText Message(const char* what, const TRecCmd& rec) {
  TText text;
  text << what << " at command addr = " << Hex(rec.Addr);
  return text;
}

}  // namespace

void TJumpList::Append(const TRecJump& jump) {
  pending_.Set(jump.Rec.Word());
  items_.push_back(jump);
}

void TJumpList::RemoveFirst() {
  pending_.Clear(items_[first_++].Rec.Word());
  // Empty again: the room is used from the start.
  if (Empty()) Clear();
}

void TJumpList::Clear() {
  for (; first_ < items_.size(); ++first_) pending_.Clear(items_[first_].Rec.Word());
  items_.clear();
  first_ = 0;
}

TInterp::TInterp(TDasmList& dasm, TErrorLog& log)
    : dasm_(dasm),
      log_(log),
      slots_(std::make_unique_for_overwrite<TSlotValue[]>(kSlotMax - kSlotMin + 1)) {}

void TInterp::Widen(int32_t i) {
  TSlotValue* slots = slots_.get() - kSlotMin;  // indexed by slot
  if (touchedLo_ > touchedHi_) {
    touchedLo_ = touchedHi_ = i;
    slots[i] = TSlotValue{0};
  } else if (i < touchedLo_) {
    std::fill(slots + i, slots + touchedLo_, TSlotValue{0});
    touchedLo_ = i;
  } else {
    std::fill(slots + touchedHi_ + 1, slots + i + 1, TSlotValue{0});
    touchedHi_ = i;
  }
}

// The depth and every slot index live in kSlotMin..kSlotMax, the slots the
// array holds. An instruction that would take the depth, or the index of a
// slot it reads, outside that range (a huge count on the stack, a big operand
// of 0x2E, 0x05 or 0x2A) gets the nearest end of the range instead, and the
// log says so, one line for every step that left it (a counted removal takes
// several steps, so it may give two):
//   Stack out of range at command addr = A;  stack = V  set to C
//   Slot out of range at command addr = A;  slot = V  set to C
// A variable's label still names the slot the instruction asked for. The
// overflow and underflow checks then run on the clamped depth as always.
int64_t TInterp::ClampDepth(int64_t depth, const TRecCmd& rec) {
  int64_t clamped = std::clamp<int64_t>(depth, kSlotMin, kSlotMax);
  log_.LogError(
      (Message("Stack out of range", rec) << ";  stack = " << depth << "  set to " << clamped)
          .View());
  return clamped;
}

int64_t TInterp::ClampSlot(int64_t index, const TRecCmd& rec) {
  int64_t clamped = std::clamp<int64_t>(index, kSlotMin, kSlotMax);
  log_.LogError(
      (Message("Slot out of range", rec) << ";  slot = " << index << "  set to " << clamped)
          .View());
  return clamped;
}

// Calls with a variable number of arguments remove a count of items that is
// itself on the stack, in steps; each step is a depth of its own.
void TInterp::CountedRemoval(int32_t before, int32_t between, int32_t after, const TRecCmd& rec) {
  SetDepth(int64_t{Stack} - before, rec);
  int32_t count = ReadSlot(Stack, rec);
  SetDepth(int64_t{Stack} - between, rec);
  SetDepth(int64_t{Stack} - count, rec);
  SetDepth(int64_t{Stack} - after, rec);
  Push(0, rec);
}

void TInterp::ReportDepth(const TRecCmd& rec) {
  if (Stack > Limit) {
    log_.LogError(
        (Message("Overflow stack", rec) << ";  stack = " << Stack << "  limit = " << Limit).View());
  }
  if (Stack < 0) {
    log_.LogError((Message("Underflow stack", rec) << ";  stack = " << Stack).View());
  }
}

TCmdFlow TInterp::ExecCmd(const TRecCmd& rec) {
  const TEffectRow& row = EffectOf(rec.Cmd);
  int64_t depth = Stack;
  int32_t k = rec.Operand;
  int32_t k16 = k & 0xFFFF;
  switch (row.effect) {
    case TEffect::kNone:
      break;
    case TEffect::kPushWord:
      Push(k16, rec);
      break;
    case TEffect::kPushDWord:
      Push(k, rec);
      break;
    case TEffect::kPushZero:
      Push(0, rec);
      break;
    case TEffect::kPushMinusOne:
      Push(-1, rec);
      break;
    case TEffect::kPushKeep:
      SetDepth(depth + 1, rec);
      break;
    case TEffect::kPushVar: {
      Push(ReadSlot(depth + 1 - k16, rec), rec);
      break;
    }
    case TEffect::kPeekVar: {
      int32_t value = ReadSlot(depth - (k16 - 1), rec);
      SetDepth(depth, rec);
      SetTop(value);
      break;
    }
    case TEffect::kDup:
      Push(ReadSlot(depth, rec), rec);
      break;
    case TEffect::kDropClear:
      SetDepth(depth - 1, rec);
      SetTop(0);
      break;
    case TEffect::kDrop:
      SetDepth(depth - row.before, rec);
      break;
    case TEffect::kDropOperand:
      SetDepth(depth - k16, rec);
      break;
    case TEffect::kCounted:
      CountedRemoval(row.before, row.between, row.after, rec);
      break;
    case TEffect::kBinary: {
      int32_t t = ReadSlot(depth, rec);
      int32_t s = ReadSlot(depth - 1, rec);
      SetDepth(depth - 1, rec);
      SetTop(BinaryOp(rec.Cmd, s, t));
      break;
    }
    case TEffect::kUnary: {
      int32_t t = ReadSlot(depth, rec);
      SetDepth(depth, rec);
      SetTop(UnaryOp(rec.Cmd, t));
      break;
    }
    case TEffect::kSetmem:
      Limit = k16;
      SetDepth(0, rec);
      break;
  }
  CheckDepth(rec);
  return row.flow;
}

TCmdFlow FlowOf(uint16_t cmd) { return EffectOf(cmd).flow; }

bool ReadsSlot(uint16_t cmd) {
  const TEffect effect = EffectOf(cmd).effect;
  return effect == TEffect::kPushVar || effect == TEffect::kPeekVar;
}

std::string SlotLabel(const TRecCmd& rec, int32_t stack) {
  if (!ReadsSlot(rec.Cmd)) return "";
  // Both read slot D + 1 - k, D the depth before the instruction.
  int64_t index = int64_t{stack} + 1 - (rec.Operand & 0xFFFF);
  return index >= 0 ? LabelText("loc", index) : LabelText("arg", -index - 2);
}

std::string Label(const TDasmList& list, TCmdRef ref) {
  if (ref.Kind() == TCmdKind::CaseEntry) {
    // The entries follow their switch two words apart; the switch, when a
    // trace executed it, gave each its ordinal.
    int64_t sw = ref.Word() - 1;
    while (list.IsCaseEntry(sw - 1)) sw -= 2;
    return list.Visited(list.At(sw)) ? LabelText("", (ref.Word() - sw - 1) / 2) : "";
  }
  return list.Visited(ref) ? SlotLabel(list.Cmd(ref), list.Stack(ref)) : "";
}

// Follows the first path from the entry, then every queued target in the
// order it was queued. A path ends where it reaches an instruction already
// visited (by this trace or an earlier one), at a return, after the case
// table of a switch, or where there is no next instruction. Only the paths
// after the first compare their depth with the one recorded where they end.
// The loop runs once for every instruction of the script: the interpreter's
// code is compiled into it (flatten) rather than called.
[[gnu::flatten]] int32_t TInterp::ScanProc(int32_t addr, std::vector<TReached>* trail) {
  int32_t maxStack = 1;
  Stack = 0;
  ForgetSlots();
  JumpList.Clear();
  TCmdRef cur = dasm_.FindByAddr(addr);
  current_ = {};
  if (!cur) {
    log_.LogError(
        (TText() << "ScanProc : function at addr = " << Hex(addr) << " not found!").View());
    return maxStack;
  }
  bool returned = false;
  bool firstPathEnded = false;
  for (;;) {
    current_ = cur;
    if (trail != nullptr) trail->push_back({cur});
    dasm_.Visit(cur, Stack);
    const TDasmList::TStep step = dasm_.Step(cur);
    const TRecCmd& rec = step.cmd;
    TCmdFlow flow = ExecCmd(rec);
    maxStack = std::max(maxStack, Stack);

    // cur becomes the record the path goes on with; none when there is none.
    if (flow == cfNext || flow == cfCall) {
      cur = step.next;  // most instructions
    } else {
      cur = Follow(flow, step, cur, trail, &returned);
    }
    if (returned && JumpList.Empty()) break;
    if (cur) {
      if (!dasm_.Visited(cur)) continue;
      // A path that ends at the record it has just handled (the last case
      // entry of a switch, a jump to itself) meets no other path there.
      if (trail != nullptr && cur != current_) trail->push_back({cur, /*Arrived=*/true});
      current_ = cur;
      if (firstPathEnded && dasm_.Opcode(cur) != kOpReturn) {
        const int32_t recorded = dasm_.Stack(cur);
        if (recorded != Stack) {
          log_.LogError(
              (TText() << "The stack has incorrect value on instruction (phase error) at address = "
                       << Hex(dasm_.Addr(cur)) << ";  stack (" << Stack << " <> " << recorded
                       << ").")
                  .View());
        }
      }
    }
    // The path has ended. The target being traced stays first in the list
    // until then, so a branch back to it is not queued again.
    cur = {};
    while (!JumpList.Empty()) {
      const TRecJump& jump = JumpList.First();
      Stack = jump.Stack;
      firstPathEnded = true;
      if (!dasm_.Visited(jump.Rec)) {
        cur = jump.Rec;
        break;
      }
      JumpList.RemoveFirst();
    }
    if (!cur) break;
  }
  JumpList.Clear();
  current_ = {};
  return maxStack;
}

TCmdRef TInterp::Follow(TCmdFlow flow, const TDasmList::TStep& step, TCmdRef cur,
                        std::vector<TReached>* trail, bool* returned) {
  const TRecCmd& rec = step.cmd;
  switch (flow) {
    case cfNext:
    case cfCall:
      return step.next;
    case cfBranch:
      AddJump(AddrOfWord(rec.Operand));
      return step.next;
    case cfJump: {
      const int32_t target = AddrOfWord(rec.Operand);
      const TCmdRef to = dasm_.FindByAddr(target);
      if (!to) {
        log_.LogError(
            (TText() << "Jump to an inaccessible instruction at address = " << Hex(target)).View());
      }
      return to;
    }
    case cfSwitch:
      // The case entries are targets, not instructions: they get the depth,
      // and the path ends at the last one.
      for (TCmdRef entry = step.next; entry.Kind() == TCmdKind::CaseEntry;
           entry = dasm_.Next(entry)) {
        cur = current_ = entry;
        if (trail != nullptr) trail->push_back({cur});
        dasm_.Visit(cur, Stack);
        AddJump(AddrOfWord(dasm_.Cmd(cur).Operand));
      }
      return cur;
    case cfReturn:
      if (Stack != 0) {
        log_.LogError((TText() << "The stack has incorrect value on instruction at address = "
                               << Hex(rec.Addr) << ";  stack =" << Stack << ".")
                          .View());
      }
      *returned = true;
      return cur;
  }
  return cur;
}

void TInterp::AddJump(int32_t addr) {
  TCmdRef rec = dasm_.FindByAddr(addr);
  if (!rec) {
    // Word index 0 is the zero word before the code, never an instruction:
    // a branch there is dropped silently.
    if (addr != AddrOfWord(0)) {
      log_.LogError(
          (TText() << "AddJump : Jump to an inaccessible instruction at address = " << Hex(addr))
              .View());
    }
    return;
  }
  JumpList.Fit(dasm_.Words());
  if (!JumpList.Pending(rec)) JumpList.Append({rec, Stack});
}
