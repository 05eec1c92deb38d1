#include "analysis/interp.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/log.h"

namespace {

// The interpreter's columns of an opcode's row in the opcode table.
struct TEffectRow {
  TEffect effect;
  TCmdFlow flow;
  int8_t before, between, after;
};

// What an opcode does, as the general step and the straight runs take it:
// its row of the opcode table, worked out for each opcode with what follows
// from it, and the operand's shape. Each takes a cache line (64 bytes) of
// its own: the trace looks one up at every instruction, and at 44 bytes most
// of them would lie across two lines.
struct alignas(64) TOpEffect {
  TEffectRow row;
  TOpcodeShape shape;
  // The depth after the instruction less the depth before it, besides the
  // items that 0x2E removes by its operand (k & removesByOperand) and those
  // that a counted removal removes by the count it reads. Not used for
  // kSetmem.
  int8_t change = 0;
  uint16_t removesByOperand = 0;
  // 0x05 and 0x2A read the slot D + 1 - (k & readsByOperand), the others
  // nothing below D - 1.
  uint16_t readsByOperand = 0;
  bool writes = false;  // the result goes into the slot of the new depth
  // The result, for all but arithmetic, put together without a branch on the
  // effect, which a stream of opcodes would make the processor guess wrong
  // at nearly every instruction: the bits of k in fromOperand, or constant,
  // or the bits in fromSlot of slot D + readOffset - (k & readsByOperand).
  uint32_t fromOperand = 0;
  int32_t constant = 0;
  int32_t fromSlot = 0;
  int8_t readOffset = 0;
  bool arithmetic = false;  // S op T, or op T, with T in that slot
  // Arithmetic reads S from slot D - secondOffset: 1 for the binary
  // opcodes; the unary ones read T again and ignore it.
  int8_t secondOffset = 0;
  // Flows on to the next instruction and changes the depth by `change` and
  // the counts above: a straight run executes it in place.
  bool plain = false;
};

constexpr TOpEffect Derive(const TEffectRow& row, TOpcodeShape shape) {
  TOpEffect op{row, shape};
  switch (row.effect) {
    case TEffect::kPushWord:
    case TEffect::kPushDWord:
    case TEffect::kPushZero:
    case TEffect::kPushMinusOne:
    case TEffect::kDup:
      op.change = 1;
      op.writes = true;
      break;
    case TEffect::kPushVar:
      op.change = 1;
      op.readsByOperand = 0xFFFF;
      op.writes = true;
      break;
    case TEffect::kPushKeep:
      op.change = 1;
      break;
    case TEffect::kPeekVar:
      op.readsByOperand = 0xFFFF;
      op.writes = true;
      break;
    case TEffect::kUnary:
      op.writes = true;
      break;
    case TEffect::kDropClear:
    case TEffect::kBinary:
      op.change = -1;
      op.writes = true;
      break;
    case TEffect::kDrop:
      op.change = static_cast<int8_t>(-row.before);
      break;
    case TEffect::kDropOperand:
      op.removesByOperand = 0xFFFF;
      break;
    case TEffect::kCounted:  // the items around the count, then a result of 0
      op.change = static_cast<int8_t>(1 - row.before - row.between - row.after);
      op.writes = true;
      break;
    case TEffect::kNone:
    case TEffect::kSetmem:
      break;
  }
  // Where the result comes from; 0 for the others.
  switch (row.effect) {
    case TEffect::kPushWord:
      op.fromOperand = 0xFFFF;
      break;
    case TEffect::kPushDWord:
      op.fromOperand = 0xFFFFFFFF;
      break;
    case TEffect::kPushMinusOne:
      op.constant = -1;
      break;
    case TEffect::kDup:
      op.fromSlot = -1;
      break;
    case TEffect::kPushVar:  // both read slot D + 1 - k
    case TEffect::kPeekVar:
      op.fromSlot = -1;
      op.readOffset = 1;
      break;
    case TEffect::kBinary:
      op.arithmetic = true;
      op.secondOffset = 1;
      break;
    case TEffect::kUnary:
      op.arithmetic = true;
      break;
    default:
      break;
  }
  // A call returns to the next instruction.
  op.plain = (row.flow == cfNext || row.flow == cfCall) && row.effect != TEffect::kSetmem;
  return op;
}

// Every opcode word above 0xFF shares the last entry: no effect, no operand.
constexpr int32_t kOpcodesWithEffects = 0x100;
constexpr auto kEffects = [] {
  std::array<TOpEffect, kOpcodesWithEffects + 1> effects{};
  for (int op = 0; op <= kOpcodesWithEffects; ++op) {
    const OpcodeRow& row = RowOf(static_cast<uint16_t>(op));
    effects[op] = Derive({row.effect, row.flow, row.before, row.between, row.after},
                         ShapeOf(static_cast<uint16_t>(op)));
  }
  return effects;
}();

const TOpEffect& EffectOf(uint16_t cmd) {
  return kEffects[std::min<uint16_t>(cmd, kOpcodesWithEffects)];
}

// Results that do not fit in 32 bits wrap around in two's complement.
int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// The bound of a product.
constexpr int64_t kProductLimit = 0x1FFFFFFF;

// The quotient (toward zero) or the remainder (of the sign of S) of S by T.
// Divisors 0 and -1 take no division (-1 would overflow on INT32_MIN).
int32_t Division(uint16_t op, int32_t s, int32_t t) {
  if (t == 0) return 0;
  if (t == -1) return op == kOpQuotient ? Wrap(-int64_t{s}) : 0;
  return op == kOpQuotient ? s / t : s % t;
}

// The result of the arithmetic opcode op on S and T: 0x3E..0x4F take both,
// 0x50..0x52 T alone. Every result but a division's is worked out and the
// opcode's is picked from them. A switch would be a jump that a stream of
// operators makes the processor guess wrong at nearly every instruction, and
// a wrong guess costs more than all of these together. A division would not,
// and its result would hold up every later one that reads the slot: the two
// take a branch of their own, a rare one.
int32_t Arithmetic(uint16_t op, int32_t s, int32_t t) {
  if (op == kOpQuotient || op == kOpRemainder) return Division(op, s, t);
  // The product is held at a bound, positive whatever its sign.
  const int64_t p = int64_t{s} * t;
  const int32_t product =
      static_cast<int32_t>(p > kProductLimit || p < -kProductLimit ? kProductLimit : p);
  const int32_t results[] = {
      Wrap(int64_t{s} + t),                                        // 0x3E
      Wrap(int64_t{s} - t),                                        // 0x3F
      product,                                                     // 0x40
      0,                                                           // 0x41 Division
      0,                                                           // 0x42 Division
      s | t,                                                       // 0x43
      s & t,                                                       // 0x44
      s ^ t,                                                       // 0x45
      int32_t{(t != 0) | (s != 0)},                                // 0x46
      int32_t{(t == 1) & (s == 1)},                                // 0x47
      static_cast<int32_t>(static_cast<uint32_t>(s) << (t & 31)),  // 0x48
      static_cast<int32_t>(static_cast<uint32_t>(s) >> (t & 31)),  // 0x49 zeros in
      int32_t{s < t},                                              // 0x4A
      int32_t{s > t},                                              // 0x4B
      int32_t{s <= t},                                             // 0x4C
      int32_t{s >= t},                                             // 0x4D
      int32_t{s != t},                                             // 0x4E
      int32_t{s == t},                                             // 0x4F
      Wrap(-int64_t{t}),                                           // 0x50
      int32_t{t != 0},                                             // 0x51
      ~t,                                                          // 0x52
  };
  static_assert(sizeof results / sizeof results[0] == kOpLastArithmetic - kOpFirstArithmetic + 1);
  return results[op - kOpFirstArithmetic];
}

// The opcodes that take the arithmetic step are those above, and no others.
static_assert(std::ranges::all_of(kOpcodeRows, [](const OpcodeRow& row) {
  const bool arithmetic = row.effect == TEffect::kBinary || row.effect == TEffect::kUnary;
  return arithmetic == (row.first >= kOpFirstArithmetic && row.last <= kOpLastArithmetic);
}));

// The result of instruction op with operand k at depth D, for the effects
// that write one; read(i) gives slot i. Every instruction reads one slot, in
// range whenever the instruction itself reads none.
template <typename Read>
int32_t Result(const TOpEffect& op, uint16_t opcode, int32_t k, int64_t depth, Read read) {
  const int32_t t = read(depth + op.readOffset - (k & op.readsByOperand));
  if (op.arithmetic) {
    return Arithmetic(opcode, read(depth - op.secondOffset), t);
  }
  return static_cast<int32_t>(static_cast<uint32_t>(k) & op.fromOperand) | op.constant |
         (t & op.fromSlot);
}

// Prefix and number in decimal, cut to the 8 characters a label holds.
std::string LabelText(std::string_view prefix, int64_t number) {
  std::string text(prefix);
  text += std::to_string(number);
  text.resize(std::min<size_t>(text.size(), 8));
  return text;
}

TLogLine::THex Hex(int32_t v) { return {v}; }

// The start of a message about the instruction rec.
template <size_t N>
TLogLine Message(const char (&what)[N], const TRecCmd& rec) {
  TLogLine line;
  line << what << " at command addr = " << Hex(rec.Addr);
  return line;
}

// value brought into kSlotMin..kSlotMax, and the line that says so.
template <size_t N, size_t M>
int64_t Clamped(TErrorLog& log, int64_t value, ProblemKind kind, const char (&what)[N],
                const char (&quantity)[M], const TRecCmd& rec) {
  const int64_t clamped = std::clamp<int64_t>(value, TInterp::kSlotMin, TInterp::kSlotMax);
  TLogLine line = Message(what, rec);
  log.Report(kind, rec.Addr, line << quantity << value << "  set to " << clamped);
  return clamped;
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
      slots_(std::make_unique_for_overwrite<TSlotValue[]>(kSlotMax - kSlotMin + 1)) {
  slots_[kSlotMax - kSlotMin] = TSlotValue{0};
}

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
  return Clamped(log_, depth, ProblemKind::StackOutOfRange, "Stack out of range",
                 ";  stack = ", rec);
}

int64_t TInterp::ClampSlot(int64_t index, const TRecCmd& rec) {
  return Clamped(log_, index, ProblemKind::SlotOutOfRange, "Slot out of range", ";  slot = ", rec);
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
    TLogLine line = Message("Overflow stack", rec);
    log_.Report(ProblemKind::StackOverflow, rec.Addr,
                line << ";  stack = " << Stack << "  limit = " << Limit);
  }
  if (Stack < 0) {
    TLogLine line = Message("Underflow stack", rec);
    log_.Report(ProblemKind::StackUnderflow, rec.Addr, line << ";  stack = " << Stack);
  }
}

TCmdFlow TInterp::ExecCmd(const TRecCmd& rec) {
  const TOpEffect& op = EffectOf(rec.Cmd);
  const int32_t k16 = rec.Operand & 0xFFFF;
  if (op.row.effect == TEffect::kCounted) {
    CountedRemoval(op.row.before, op.row.between, op.row.after, rec);
  } else if (op.row.effect == TEffect::kSetmem) {
    Limit = k16;
    SetDepth(0, rec);
  } else {
    // The slots are read before the depth changes: a slot out of range is
    // logged before a depth out of range.
    const int64_t depth = Stack;
    const int32_t value =
        Result(op, rec.Cmd, rec.Operand, depth, [&](int64_t i) { return ReadSlot(i, rec); });
    SetDepth(depth + op.change - (rec.Operand & op.removesByOperand), rec);
    if (op.writes) SetTop(value);
  }
  CheckDepth(rec);
  return op.row.flow;
}

// The straight run: the loop that executes most of a script's instructions.
// It keeps the depth in a local, reads each opcode and its operand from the
// code in place, looks the opcode up once in kEffects and writes the depth
// before it into the map, as the general step would, but builds no step and
// tests no record kind. It stops at the first instruction it leaves to the
// general step, each for the reason given where it stops.
[[gnu::noinline, gnu::flatten]] TCmdRef TInterp::RunPlain(TCmdRef cur, int32_t& maxStack) {
  // A case entry or switch end where a procedure starts is no instruction.
  if (cur.Kind() != TCmdKind::Instruction) return cur;
  // Once a depth outside 16 bits was recorded, a slot alone no longer tells
  // whether its record was reached: the general step keeps the side table.
  if (!dasm_.wideDepths_.empty()) return cur;
  // The run keeps the depth within the 16 bits of a slot of the map.
  constexpr int64_t kMaxDepth = 0xFFFE;
  int64_t depth = Stack;
  if (depth < 0 || depth > kMaxDepth) return cur;

  // The list's fields and the deepest stack in locals, which no store below
  // can change.
  int32_t deepest = maxStack;
  const int32_t limit = Limit;
  const uint8_t* const code = dasm_.code_;
  const int64_t decoded = dasm_.decoded_;
  // Near the end of the code the operand words may lie past it, where the
  // general step reads them as 0: the run stops before the last two words.
  const int64_t runEnd = std::min(decoded, dasm_.codeWords_ - 2);
  uint16_t* const map = dasm_.map_.data() + TDasmList::kMapHead;
  int64_t w = cur.Word();
  if (w >= runEnd) return cur;
  for (;;) {
    const uint8_t* at = code + 2 * w;
    const uint16_t opcode = static_cast<uint16_t>(at[0] << 8 | at[1]);
    const TOpEffect& op = EffectOf(opcode);
    // Branches, jumps, switches and returns decide where the path goes, and
    // setmem resets the frame.
    if (!op.plain) break;
    const int32_t k = OperandOf(opcode, op.shape, TDasmList::Load32(at + 2));
    int64_t after = depth + op.change - (k & op.removesByOperand);
    // The count lies in the slot left on top after the items before it.
    if (op.row.effect == TEffect::kCounted) {
      after -= ReadTouched(static_cast<int32_t>(depth - op.row.before));
    }
    // An underflow, and a depth the map cannot hold, go to the general step.
    // (Then no step of a counted removal left the slots either.)
    if (after < 0 || after > kMaxDepth) break;
    // A variable below the slots is clamped and logged by the general step.
    if (depth + 1 - (k & op.readsByOperand) < kSlotMin) break;

    map[w] = TDasmList::BigEndian(static_cast<uint16_t>(depth));
    const int32_t value = Result(op, opcode, k, depth,
                                 [&](int64_t i) { return ReadTouched(static_cast<int32_t>(i)); });
    depth = after;
    if (op.writes) SetSlot(static_cast<int32_t>(depth), value);
    deepest = std::max(deepest, static_cast<int32_t>(depth));
    // Above the frame: logged as the general step logs it, out of line.
    if (depth > limit) ReportOverflow(w, opcode, k, depth);

    w += 1 + op.shape.words;
    if (w >= runEnd) break;
    // A record reached before ends the path, as the general loop checks.
    if (map[w] != 0xFFFF) break;
  }
  Stack = static_cast<int32_t>(depth);
  maxStack = deepest;
  // No record after the last one decoded: the path ends.
  return w >= decoded ? TCmdRef() : TCmdRef(w, TCmdKind::Instruction);
}

void TInterp::ReportOverflow(int64_t w, uint16_t opcode, int32_t k, int64_t depth) {
  current_ = TCmdRef(w, TCmdKind::Instruction);
  Stack = static_cast<int32_t>(depth);
  ReportDepth({dasm_.Addr(current_), opcode, k});
}

TCmdFlow FlowOf(uint16_t cmd) { return EffectOf(cmd).row.flow; }

bool ReadsSlot(uint16_t cmd) {
  const TEffect effect = EffectOf(cmd).row.effect;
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
// The loop runs once for every record of the script that is not plain, and
// once for every straight run of plain ones: the interpreter's code is
// compiled into it (flatten) rather than called.
[[gnu::flatten]] int32_t TInterp::ScanProc(int32_t addr, std::vector<TReached>* trail) {
  int32_t maxStack = 1;
  Stack = 0;
  ForgetSlots();
  JumpList.Clear();
  TCmdRef cur = dasm_.FindByAddr(addr);
  current_ = {};
  if (!cur) {
    TLogLine line;
    log_.Report(ProblemKind::ProcedureNotFound, addr,
                line << "ScanProc : function at addr = " << Hex(addr) << " not found!");
    return maxStack;
  }
  bool returned = false;
  bool firstPathEnded = false;
  for (;;) {
    // Without a trail to keep, the plain instructions from cur on run in
    // place; the general step below takes the record that stopped the run.
    if (trail == nullptr) {
      const TCmdRef stop = RunPlain(cur, maxStack);
      const bool ended = stop != cur && (!stop || dasm_.Visited(stop));
      cur = ended ? EndPath(stop, firstPathEnded, trail) : stop;
      if (!cur) break;
      if (ended) continue;
    }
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
    if (cur && !dasm_.Visited(cur)) continue;
    cur = EndPath(cur, firstPathEnded, trail);
    if (!cur) break;
  }
  JumpList.Clear();
  current_ = {};
  return maxStack;
}

TCmdRef TInterp::EndPath(TCmdRef cur, bool& firstPathEnded, std::vector<TReached>* trail) {
  if (cur) {
    // A path that ends at the record it has just handled (the last case
    // entry of a switch, a jump to itself) meets no other path there.
    if (trail != nullptr && cur != current_) trail->push_back({cur, /*Arrived=*/true});
    current_ = cur;
    if (firstPathEnded && dasm_.Opcode(cur) != kOpReturn) {
      const int32_t recorded = dasm_.Stack(cur);
      if (recorded != Stack) {
        const int32_t at = dasm_.Addr(cur);
        TLogLine line;
        log_.Report(ProblemKind::DepthMismatch, at,
                    line << "The stack has incorrect value on instruction (phase error) at "
                            "address = "
                         << Hex(at) << ";  stack (" << Stack << " <> " << recorded << ").");
      }
    }
  }
  // The target being traced stays first in the list until its path ends, so
  // a branch back to it is not queued again.
  while (!JumpList.Empty()) {
    const TRecJump& jump = JumpList.First();
    Stack = jump.Stack;
    firstPathEnded = true;
    if (!dasm_.Visited(jump.Rec)) return jump.Rec;
    JumpList.RemoveFirst();
  }
  return {};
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
        TLogLine line;
        log_.Report(ProblemKind::JumpIntoNowhere, target,
                    line << "Jump to an inaccessible instruction at address = " << Hex(target));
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
        TLogLine line;
        log_.Report(ProblemKind::UnbalancedReturn, rec.Addr,
                    line << "The stack has incorrect value on instruction at address = "
                         << Hex(rec.Addr) << ";  stack =" << Stack << ".");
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
      TLogLine line;
      log_.Report(
          ProblemKind::BranchIntoNowhere, addr,
          line << "AddJump : Jump to an inaccessible instruction at address = " << Hex(addr));
    }
    return;
  }
  JumpList.Fit(dasm_.Words());
  if (!JumpList.Pending(rec)) JumpList.Append({rec, Stack});
}
