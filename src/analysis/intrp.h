// The stack-effect interpreter and the procedure tracer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "analysis/dasm.h"
#include "platform/memory.h"

class TErrorLog;

// How control goes on after an instruction.
enum TCmdFlow : int32_t {
  cfNext = 0,    // the next instruction in address order
  cfBranch = 1,  // conditional: queue the target, then the next instruction
  cfJump = 2,    // go on at the target
  cfCall = 3,    // as cfNext
  cfSwitch = 4,  // the case entries that follow are the targets
  cfReturn = 5,  // the path ends; the depth must be 0
};

// One pending branch target.
struct TRecJump {
  int32_t Addr = 0;        // byte address of the target
  TRecCmd* Rec = nullptr;  // the instruction there (owned by TDasmList)
  int32_t Index = 0;       // its position in TDasmList
  int32_t Stack = 0;       // the depth to trace it with
};

// The pending targets of one trace, first in, first out. Find looks an
// address up among the pending targets through a map, so queueing stays cheap
// for procedures with very many branches.
class TJumpList {
 public:
  // The pending target at addr, or null.
  TRecJump* Find(int32_t addr);
  // Queues a target whose address is not pending yet.
  void Append(const TRecJump& jump);
  bool Empty() const { return items_.empty(); }
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TRecJump& First() { return items_.front(); }
  void RemoveFirst();
  // Empties the list and gives it a fresh index: emptying a hash map costs
  // its whole bucket array, which never shrinks, so one procedure with very
  // many branches would otherwise make the list slow to empty for every
  // procedure traced after it.
  void Clear();
  // The size of the index's bucket array, for checking the above.
  size_t IndexBuckets() const { return pending_.bucket_count(); }

 private:
  using TIndex = std::unordered_map<int32_t, TRecJump*>;
  std::deque<TRecJump> items_;  // keeps references to items across appends
  TIndex pending_;              // by Addr
};

// The depths behind the error flags of one instruction (TRecCmd::ErrFlags).
struct TCmdErrors {
  int32_t ErrStack = 0;    // depth at which flag 1 or 2 was set
  int32_t ErrLimit = 0;    // limit in force then
  int32_t EndStack = 0;    // depth at which flag 4 was set
  int32_t PhaseStack = 0;  // depth at which flag 8 was set
};

class TInterp {
 public:
  static constexpr int32_t kSlotMin = -100;
  static constexpr int32_t kSlotMax = 131072;

  TInterp(TDasmList& dasm, TErrorLog& log);

  int32_t Limit = 0;  // frame limit, set only by setmem (0x55)
  int32_t Stack = 0;  // current depth, kept within kSlotMin..kSlotMax

  // The simulated value of slot i, kSlotMin <= i <= kSlotMax.
  int32_t& Slot(int32_t i) {
    Touch(i);
    return slots_[static_cast<size_t>(i - kSlotMin)];
  }

  // Executes one instruction's effect on the stack and tells how control
  // goes on.
  TCmdFlow ExecCmd(TRecCmd& rec);

  // Traces the procedure whose first instruction is at addr along every path
  // and gives the deepest stack it reaches (at least 1).
  int32_t ScanProc(int32_t addr);

  // Queues the instruction at addr as a pending target with the current depth.
  void AddJump(int32_t addr);

  TJumpList JumpList;

  // The depths behind rec's error flags, as the traces left them; all 0 for
  // an instruction without errors. A search through all of them: nothing in
  // a run reads them, they are there to be looked at.
  TCmdErrors Errors(const TRecCmd& rec) const;

 private:
  // Every slot may have been written between touchedLo_ and touchedHi_; a
  // trace clears only those, not the whole array.
  void Touch(int32_t i) {
    touchedLo_ = std::min(touchedLo_, i);
    touchedHi_ = std::max(touchedHi_, i);
  }
  void ClearTouchedSlots();

  // AddJump, looking for the target near position near first.
  void AddJump(int32_t addr, int32_t near);

  // Sets an error flag on rec and notes the depth behind it (and the limit,
  // for an overflow or underflow).
  void Flag(TRecCmd& rec, uint8_t flag) {
    rec.ErrFlags |= flag;
    if (errors_.size() == errors_.capacity()) {
      ReserveLarge(errors_, std::max<size_t>(1024, 2 * errors_.capacity()));
    }
    errors_.push_back({&rec, Stack, static_cast<uint16_t>(Limit), flag});
  }

  // The depth and the index of a slot read stay within kSlotMin..kSlotMax;
  // the rare value outside is clamped and logged out of line.
  void SetDepth(int64_t depth, const TRecCmd& rec) {
    if (depth < kSlotMin || depth > kSlotMax) depth = ClampDepth(depth, rec);
    Stack = static_cast<int32_t>(depth);
  }
  int32_t ReadSlot(int64_t index, const TRecCmd& rec) {
    if (index < kSlotMin || index > kSlotMax) index = ClampSlot(index, rec);
    return slots_[static_cast<size_t>(index - kSlotMin)];
  }
  int64_t ClampDepth(int64_t depth, const TRecCmd& rec);
  int64_t ClampSlot(int64_t index, const TRecCmd& rec);
  void SetTop(int32_t value) { Slot(Stack) = value; }
  void Push(int32_t value, const TRecCmd& rec) {
    SetDepth(int64_t{Stack} + 1, rec);
    SetTop(value);
  }
  void CountedRemoval(int32_t before, int32_t between, int32_t after, const TRecCmd& rec);
  // Logs and flags a depth above the limit or below 0.
  void CheckDepth(TRecCmd& rec) {
    if (Stack > Limit || Stack < 0) ReportDepth(rec);
  }
  void ReportDepth(TRecCmd& rec);
  TRecCmd* Next(int32_t* pos);

  // Every error flag set, in the order found; the records stay where they are
  // for the whole run. A damaged file can flag every tenth instruction, and
  // appending here costs far less than a map would.
  struct TErrorNote {
    const TRecCmd* rec;
    int32_t stack;
    uint16_t limit;  // setmem's operand
    uint8_t flag;
  };

  TDasmList& dasm_;
  TErrorLog& log_;
  std::vector<int32_t> slots_;
  std::vector<TErrorNote> errors_;
  int32_t touchedLo_ = kSlotMax;
  int32_t touchedHi_ = kSlotMin;
  // Where the last trace began: procedures mostly follow one another in the
  // code, so the next one is looked for near it.
  int32_t lastEntry_ = -1;
};

// The label of a variable instruction (0x05, 0x2A) executed at depth
// rec.Stack: the slot it read, "loc" and its index from 0 up, "arg" and
// -index - 2 below that (slot -2 is the first argument). Empty for every
// other instruction. At most 8 characters.
std::string SlotLabel(const TRecCmd& rec);

// The label the traces left on the record at pos: the slot of a variable
// instruction they executed, the ordinal of a case entry its switch handled,
// and nothing for any other record. A label is worked out when asked for,
// never stored: nothing in a run reads it.
std::string Label(const TDasmList& list, int32_t pos);
