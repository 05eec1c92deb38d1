// What qrngen sees in one object file, instruction by instruction: the model
// qrndump lists.
//
// TDump runs qrngen's own passes on the file as a run with both outputs on
// would (load, decode, trace, each frame raised where the write-back would
// raise it), but writes nothing. Its error log keeps each line beside the
// place it concerns: the record the tracer was handling when the line was
// written, or the procedure as a whole (a procedure that is not there, the
// frame-size lines), or the loader. The trace pass tells it which records
// each procedure's trace reached.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/decode.h"
#include "analysis/interp.h"
#include "analysis/trace.h"
#include "base/log.h"
#include "model/symbols.h"
#include "platform/memory.h"

class Disk;

// One line of the error log, without its line end.
struct TDumpLine {
  std::string Text;  // as the log holds it, without its line end
  ProblemKind Kind = ProblemKind::MissingSection;
  std::optional<int32_t> Address;
  std::string Message;
  int32_t Proc = -1;  // the procedure being traced (TDump::Procs); -1 while loading
  TCmdRef Rec;        // the record the trace was at; none for the procedure as a whole
};

// A record one procedure's trace reached.
struct TDumpReached {
  TCmdRef Rec;
  // The trace executed the record, or handed it its depth as a case entry.
  // Otherwise the trace only ended a path there, at code that an earlier
  // trace had executed.
  bool Executed = false;
  // A path of the trace ended here, at code reached before.
  bool Met = false;
};

// One procedure, as the trace pass met it.
struct TDumpProc {
  int32_t Obj = 0;          // its object's position in ObjList
  int32_t Symb = 0;         // its position in the object's SymbList
  int32_t Frame = 0;        // the frame size the file gives
  int32_t MaxStack = 0;     // the deepest stack its trace found
  std::string_view Name;    // empty where the string table has none for it
  size_t FirstReached = 0;  // the records its trace reached: TDump::Reached(i)
  size_t EndReached = 0;
  size_t FirstLine = 0;  // its lines in TDump::Lines
  size_t EndLine = 0;

  // qrngen raises the frame of a procedure whose trace went deeper.
  bool Raised() const { return Frame < MaxStack; }
};

class TDump : private TErrorLog, private ProblemWatch, private TTraceWatch {
 public:
  // Loads the object file at path, which must exist, and traces it. Throws
  // FatalError when it cannot be read.
  TDump(Disk& disk, const std::string& path);
  TDump(const TDump&) = delete;
  TDump& operator=(const TDump&) = delete;

  TStorySymbols Symbols;
  // The string table unscrambled, made once after the load: the listing
  // shows names, and many of them.
  TStrgList StrgList;
  TDasmList Dasm;
  bool Loaded = false;  // every section of the file could be read
  std::vector<TDumpProc, TLargeAllocator<TDumpProc>> Procs;
  // Every line, in the order qrngen writes them to its log.
  std::vector<TDumpLine> Lines;
  // The records each trace reached, one procedure after another, each
  // procedure's in address order (the switch end after the entry that shares
  // its word).
  TDumpReached Reached(size_t i) const {
    const uint64_t r = reached_[i];
    return {TCmdRef(static_cast<int64_t>(r >> 3), r & 4 ? TCmdKind::SwitchEnd : Kind(r >> 3)),
            (r & 2) != 0, (r & 1) != 0};
  }

  const TRecObject& Object(const TDumpProc& p) const { return Symbols.ObjList[p.Obj]; }
  const TRecSymb& Symb(const TDumpProc& p) const { return Object(p).SymbList[p.Symb]; }
  int32_t Entry(const TDumpProc& p) const { return AddrOfWord(Symb(p).CodeIndex); }
  // The procedure's name; empty where the string table has none for it.
  std::string_view ProcName(const TDumpProc& p) const { return p.Name; }

  // The procedure whose code holds addr: the one whose entry comes last at
  // or before it (the first listed of those that share it); -1 before every
  // entry and past the end of the code. near: a procedure whose code mostly
  // holds addr, looked at first.
  int32_t ProcAt(int32_t addr, int32_t near = -1) const;
  // The procedure that starts at addr; -1 when none does.
  int32_t ProcStartingAt(int32_t addr) const;

  // The record whose words hold addr: the one that starts there (as a trace
  // looks it up), else the instruction or case entry that addr lies inside;
  // none outside every record.
  TCmdRef RecordHolding(int32_t addr) const;
  // Some trace reached a record at the address of ref (a case entry and its
  // switch end share one).
  bool ReachedAt(TCmdRef ref) const;

  // The ordinal of a case entry in its switch's table.
  int64_t CaseOrdinal(TCmdRef entry) const;

  // The code words as the file holds them (the raised frames are not written
  // into them); words past the end of the code read as 0.
  int64_t CodeWords() const { return std::max(Symbols.CodeBuf.Size() - 8, 0) / 2; }
  uint16_t CodeWord(int64_t w) const {
    if (w < 0 || w >= CodeWords()) return 0;
    const uint8_t* p = Symbols.CodeBuf.Data() + 8 + 2 * w;
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
  }

 private:
  void Take(const Problem& problem) override;
  void WriteLine(std::string_view line) override;
  void Begin(const TRecObject& obj, const TRecSymb& symb) override;
  void End(int32_t frame, int32_t maxStack, const std::vector<TReached>& trail) override;

  TCmdKind Kind(uint64_t word) const {
    return Dasm.IsCaseEntry(static_cast<int64_t>(word)) ? TCmdKind::CaseEntry
                                                        : TCmdKind::Instruction;
  }

  TInterp interp_;
  // What Reached gives, 8 bytes a record (a large script has millions):
  // the word, 4 for a switch end, 2 when executed, 1 when met; so that the
  // numbers sort in address order.
  std::vector<uint64_t, TLargeAllocator<uint64_t>> reached_;
  // The operand words of the setmem at the entry of each procedure whose
  // frame the pass raised, as the file holds them: byte address, word.
  std::vector<std::pair<int32_t, uint16_t>> frameWords_;
  bool tracing_ = false;
  // The procedures by entry address, one for each address: the first listed
  // of those that share it.
  struct TEntry {
    int32_t Addr;
    int32_t Proc;
  };
  std::vector<TEntry, TLargeAllocator<TEntry>> entries_;
  // For each block of 64 (1 << kBlockShift) code words, the position in
  // entries_ of the first entry at or past the block's start, and one more
  // for the end of the code. A large script has a hundred thousand
  // procedures and a call every few lines, to anywhere: a search looks only
  // at the entries of the block, a cache line or two, instead of halving the
  // whole table, whose far parts are seldom in the cache.
  static constexpr int kBlockShift = 6;
  std::vector<int32_t, TLargeAllocator<int32_t>> blockFirst_;
  // The position in entries_ of the first entry at or past addr.
  size_t FirstEntryFrom(int32_t addr) const;
  // For each procedure, the end of its code: the next entry after its own;
  // its entry for one that another procedure listed before it shares.
  std::vector<int64_t, TLargeAllocator<int64_t>> codeEnd_;
  // The first entry of each case table, in address order: a table can have
  // tens of thousands of entries, too many to count back from each.
  std::vector<int64_t, TLargeAllocator<int64_t>> tables_;
};

// A record of a procedure's listing.
struct TDumpRecord : TDumpReached {
  std::span<const TDumpLine* const> Lines;  // the lines written at it
};

// The records one procedure's trace reached, in address order, each with
// the lines written at it. One serves procedure after procedure.
class TDumpRecords {
 public:
  void Fill(const TDump& dump, const TDumpProc& proc);
  const std::vector<TDumpRecord>& List() const { return records_; }

 private:
  std::vector<TDumpRecord> records_;
  std::vector<const TDumpLine*> lines_;  // by record, in address order
};

// The code words a record takes, as far as the code holds them: an
// instruction's opcode word and operand words, a case entry's two words, none
// for a switch end.
struct TWordRange {
  int64_t First = 0;
  int64_t Count = 0;
};
inline TWordRange RecordWords(const TDump& dump, TCmdRef ref, const TRecCmd& cmd) {
  int64_t count = 0;
  switch (ref.Kind()) {
    case TCmdKind::SwitchEnd:
      break;
    case TCmdKind::CaseEntry:
      count = 2;
      break;
    case TCmdKind::Instruction:
      count = cmd.Cmd == kOpSwitch ? 1 : 1 + ShapeOf(cmd.Cmd).words;
      break;
  }
  const int64_t first = ref.Word();
  return {first, std::clamp<int64_t>(dump.CodeWords() - first, 0, count)};
}

// The label the traces left on a record: the slot of a variable instruction
// they executed. (A case entry's label is its ordinal, TDump::CaseOrdinal.)
inline std::string RecordLabel(const TDump& dump, TCmdRef ref, const TRecCmd& cmd) {
  if (ref.Kind() != TCmdKind::Instruction || !ReadsSlot(cmd.Cmd) || !dump.Dasm.Visited(ref)) {
    return {};
  }
  return SlotLabel(cmd, dump.Dasm.Stack(ref));
}

// How control goes on after a record, as the tracer takes it: a case entry
// jumps to its target, a switch end goes on.
inline TCmdFlow RecordFlow(TCmdRef ref, const TRecCmd& cmd) {
  switch (ref.Kind()) {
    case TCmdKind::CaseEntry:
      return cfJump;
    case TCmdKind::SwitchEnd:
      return cfNext;
    case TCmdKind::Instruction:
      break;
  }
  return FlowOf(cmd.Cmd);
}

// The place in the code that a record's operand names, and the procedure
// there (-1 for none): the target of a jump, a branch or a case entry, which
// a trace follows, or the entry of the procedure a call names. here: the
// procedure being listed, looked at first. False when the record names no
// place.
inline bool NamedPlace(const TDump& dump, TCmdFlow flow, const TRecCmd& cmd, int32_t here,
                       int32_t* place, int32_t* proc) {
  if (flow == cfJump || flow == cfBranch) {
    *place = AddrOfWord(cmd.Operand);
    *proc = dump.ProcAt(*place, here);
    return true;
  }
  if (flow != cfCall || ShapeOf(cmd.Cmd).form == kFormNone) return false;
  // The callee's entry is the operand that finds it: the callee's own
  // records lie elsewhere in memory, and a large script has a call in every
  // few lines.
  *place = AddrOfWord(cmd.Operand);
  *proc = dump.ProcStartingAt(*place);
  return *proc >= 0;
}

// The runs of consecutive records that no trace reached, in address order.
// Switch ends, which take no word, are left out.
std::vector<std::vector<TCmdRef>> Unreached(const TDump& dump);

// The compile time of the CTIM section as the file gives it; 0 when the file
// has none.
int32_t CompileTime(const TDump& dump);
// A variable's slot counted along its object's parent chain.
int32_t AbsSlot(const TRecObject& obj, const TRecVar& var);

// What a line says went wrong at its record, as a listing marks it:
// "overflow", "underflow", "left-on-stack", "two-depths", "nowhere" or
// "out-of-range"; empty for a line that is no such problem.
std::string_view ProblemMark(const TDumpLine& line);

// How a listing marks where the procedure's paths meet: "meet" where a path
// ended at code the trace had executed itself, "joined" at code an earlier
// trace executed; empty elsewhere.
inline std::string_view PathMark(const TDumpReached& record) {
  if (!record.Executed) return "joined";
  return record.Met ? "meet" : "";
}

// True when the procedure has a line of its own or at one of its records.
bool HasProblems(const TDumpProc& proc);
