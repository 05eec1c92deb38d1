// The stack-effect interpreter and the procedure tracer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analysis/decode.h"
#include "base/bitmap.h"

class TErrorLog;

// One pending branch target.
struct TRecJump {
  TCmdRef Rec;        // the instruction there
  int32_t Stack = 0;  // the depth to trace it with
};

// The pending targets of one trace, first in, first out. A target is pending
// from the moment it is queued until it is taken off the list, and marked so
// by the word of its record, so that looking it up costs the same for
// procedures with very many branches.
class TJumpList {
 public:
  // Room to mark targets at words below `words`.
  void Fit(int64_t words) {
    if (pending_.Size() < words) pending_.Resize(words);
  }
  bool Pending(TCmdRef rec) const { return pending_.Test(rec.Word()); }
  // Queues a target that is not pending; its word must fit.
  void Append(const TRecJump& jump);
  bool Empty() const { return first_ == items_.size(); }
  int32_t Count() const { return static_cast<int32_t>(items_.size() - first_); }
  const TRecJump& First() const { return items_[first_]; }
  void RemoveFirst();
  // Empties the list. Only the marks of the targets still in it are cleared,
  // so that emptying costs what the list holds, never what a procedure with
  // very many branches before it held.
  void Clear();

 private:
  std::vector<TRecJump> items_;  // those before first_ are taken
  size_t first_ = 0;
  TBitmap pending_;
};

// A record one trace reached: one it executed (or handed its depth as a case
// entry), or one it only arrived at, where a path ended because the record
// had been reached before.
struct TReached {
  TCmdRef Rec;
  bool Arrived = false;
};

class TInterp {
 public:
  static constexpr int32_t kSlotMin = -100;
  static constexpr int32_t kSlotMax = 131072;

  TInterp(TDasmList& dasm, TErrorLog& log);

  int32_t Limit = 0;  // frame limit, set only by setmem (0x55)
  int32_t Stack = 0;  // current depth, kept within kSlotMin..kSlotMax

  // The simulated value of slot i, kSlotMin <= i <= kSlotMax.
  int32_t Slot(int32_t i) const { return ReadTouched(i); }
  void SetSlot(int32_t i, int32_t value) {
    Touch(i);
    slots_[static_cast<size_t>(i - kSlotMin)] = static_cast<TSlotValue>(value);
  }

  // Executes one instruction's effect on the stack and tells how control
  // goes on.
  TCmdFlow ExecCmd(const TRecCmd& rec);

  // Traces the procedure whose first instruction is at addr along every path
  // and gives the deepest stack it reaches (at least 1). Each record the
  // trace reaches gets the depth before it (TDasmList::Visit). When trail is
  // given, every record the trace executes or hands its depth as a case
  // entry, and every one at which a path ends because an earlier path or
  // trace reached it, is appended to it in the order met.
  int32_t ScanProc(int32_t addr, std::vector<TReached>* trail = nullptr);

  // Queues the instruction at addr as a pending target with the current depth.
  void AddJump(int32_t addr);

  TJumpList JumpList;

  // The record that the trace is handling: the one it executes, or the one
  // where a path ends. A log line written during a trace concerns it. None
  // outside a trace, and when the procedure's entry was not found.
  TCmdRef Current() const { return current_; }

 private:
  // What a slot holds: an int32_t, but of a type of its own, so that to the
  // compiler a write into a slot cannot change the depth, the limit or the
  // touched range (int32_t members all). It then keeps those in registers
  // through the trace's loop instead of reading them again after each write.
  enum class TSlotValue : int32_t {};

  // A trace sees every slot as 0 until it writes it. The slots from
  // touchedLo_ to touchedHi_ hold what it wrote (0 where it wrote nothing
  // yet); the others read as 0 without being cleared, so that neither the
  // interpreter's start nor a trace's clears the whole array.
  void Touch(int32_t i) {
    if (i < touchedLo_ || i > touchedHi_) Widen(i);
  }
  [[gnu::noinline]] void Widen(int32_t i);
  void ForgetSlots() {
    touchedLo_ = kSlotMax;
    touchedHi_ = kSlotMin - 1;
  }

  // The depth and the index of a slot read stay within kSlotMin..kSlotMax;
  // the rare value outside is clamped and logged out of line.
  void SetDepth(int64_t depth, const TRecCmd& rec) {
    if (depth < kSlotMin || depth > kSlotMax) depth = ClampDepth(depth, rec);
    Stack = static_cast<int32_t>(depth);
  }
  int32_t ReadSlot(int64_t index, const TRecCmd& rec) {
    if (index < kSlotMin || index > kSlotMax) index = ClampSlot(index, rec);
    return ReadTouched(static_cast<int32_t>(index));
  }
  // Without a branch, which the straight runs would have the processor
  // guess at every instruction: the slot read is i brought into the touched
  // range, or the last slot while the range is empty (set when the array is
  // made), and what it holds counts only when i lies in the range. The rest
  // of the array is never read, and costs no memory until written.
  int32_t ReadTouched(int32_t i) const {
    const int32_t touched = -static_cast<int32_t>((i >= touchedLo_) & (i <= touchedHi_));
    const int32_t at = std::max(touchedLo_, std::min(i, touchedHi_));
    return static_cast<int32_t>(slots_[static_cast<size_t>(at - kSlotMin)]) & touched;
  }
  int64_t ClampDepth(int64_t depth, const TRecCmd& rec);
  int64_t ClampSlot(int64_t index, const TRecCmd& rec);
  void SetTop(int32_t value) { SetSlot(Stack, value); }
  void Push(int32_t value, const TRecCmd& rec) {
    SetDepth(int64_t{Stack} + 1, rec);
    SetTop(value);
  }
  void CountedRemoval(int32_t before, int32_t between, int32_t after, const TRecCmd& rec);
  // Logs a depth above the limit or below 0 (one comparison, as the limit
  // is 0..65535).
  void CheckDepth(const TRecCmd& rec) {
    if (static_cast<uint32_t>(Stack) > static_cast<uint32_t>(Limit)) ReportDepth(rec);
  }
  void ReportDepth(const TRecCmd& rec);
  // Executes the plain instructions from cur on (interp.cc says which are
  // plain) with Stack as the depth, raising maxStack; cur itself is executed
  // whether or not a trace reached it before. Gives the record the run
  // stopped at, not executed: cur when it ran none, one that a trace reached
  // (the path has ended there), none when the decoded code ended, or else
  // one for the general step.
  TCmdRef RunPlain(TCmdRef cur, int32_t& maxStack);
  // Logs, for RunPlain, that the instruction at word w left the stack at
  // depth, above the limit: out of the run's loop, but with the message put
  // together in place (flatten), as in the general step.
  [[gnu::noinline, gnu::flatten]] void ReportOverflow(int64_t w, uint16_t opcode, int32_t k,
                                                      int64_t depth);
  // The path has ended at cur (none when no record follows): compares the
  // depth with the one recorded there, and gives the next pending target to
  // trace, none when there is none.
  TCmdRef EndPath(TCmdRef cur, bool& firstPathEnded, std::vector<TReached>* trail);
  // Where the path goes on after the instruction of step at cur, by its flow:
  // the next record, or a branch target queued first, a jump's target, the
  // last case entry of a switch (where the path ends) or, after a return,
  // the return itself (and returned is set).
  TCmdRef Follow(TCmdFlow flow, const TDasmList::TStep& step, TCmdRef cur,
                 std::vector<TReached>* trail, bool* returned);

  TDasmList& dasm_;
  TErrorLog& log_;
  std::unique_ptr<TSlotValue[]> slots_;
  int32_t touchedLo_ = kSlotMax;
  int32_t touchedHi_ = kSlotMin - 1;
  TCmdRef current_;
};

// How control goes on after the instruction with opcode word cmd (kCaseEntry
// for a case entry): which instructions name a place in the code that a
// trace follows.
TCmdFlow FlowOf(uint16_t cmd);

// Whether the instruction with opcode word cmd reads a variable slot, which
// SlotLabel names.
bool ReadsSlot(uint16_t cmd);

// The label of a variable instruction (0x05, 0x2A) executed at depth stack:
// the slot it read, "loc" and its index from 0 up, "arg" and -index - 2 below
// that (slot -2 is the first argument). Empty for every other instruction.
// At most 8 characters.
std::string SlotLabel(const TRecCmd& rec, int32_t stack);

// The label the traces left on a record: the slot of a variable instruction
// they executed, the ordinal of a case entry whose switch they executed, and
// nothing for any other record. Worked out when asked for, never stored:
// nothing in a run reads it.
std::string Label(const TDasmList& list, TCmdRef ref);
