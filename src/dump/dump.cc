#include "dump/dump.h"

#include <algorithm>
#include <ostream>
#include <string_view>
#include <unordered_map>

#include "base/progress.h"
#include "platform/disk.h"

namespace {

// How a listing marks a record that a problem concerns; no mark for the
// problems of the tables and of whole procedures.
std::string_view MarkOf(ProblemKind kind) {
  switch (kind) {
    case ProblemKind::StackOverflow:
      return "overflow";
    case ProblemKind::StackUnderflow:
      return "underflow";
    case ProblemKind::DepthMismatch:
      return "two-depths";
    case ProblemKind::UnbalancedReturn:
      return "left-on-stack";
    case ProblemKind::JumpIntoNowhere:
    case ProblemKind::BranchIntoNowhere:
      return "nowhere";
    case ProblemKind::StackOutOfRange:
    case ProblemKind::SlotOutOfRange:
      return "out-of-range";
    default:
      return {};
  }
}

// Records in address order: by word, and the switch end after the entry it
// shares its word with.
bool AddressOrder(TCmdRef a, TCmdRef b) {
  return a.Word() != b.Word() ? a.Word() < b.Word() : !a.End() && b.End();
}

}  // namespace

TDump::TDump(Disk& disk, const std::string& path) : interp_(Dasm, *this) {
  Watch(this);
  // The passes count their progress for nobody.
  TProgress silent({}, false);
  Loaded = Symbols.Load(disk.ReadFile(path), *this);
  StrgList = Symbols.StrgList();
  ReadScript(Symbols, Dasm, silent);
  // Each record is reached once, and a few again where paths meet. Both
  // lists are written once, in order, and are large for a large script, so
  // they get their room at once, in large pages (TLargeAllocator).
  reached_.reserve(static_cast<size_t>(Dasm.Count()));
  size_t procs = 0;
  for (const TRecObject& obj : Symbols.ObjList) procs += static_cast<size_t>(obj.SymbList.Count());
  Procs.reserve(procs);
  TraceFunctions(Symbols, interp_, /*outObjEnabled=*/true, *this, silent, this);
  // The pass has written the raised frames into the code and the procedure
  // tables. The listing shows both as the file holds them, and the raised
  // frames in the procedures' headers.
  for (const TDumpProc& proc : Procs) {
    Symbols.ObjList[proc.Obj].SymbList[proc.Symb].FrameSize = proc.Frame;
  }
  for (const auto& [addr, word] : frameWords_) {
    Symbols.CodeBuf.Position = addr;
    Symbols.CodeBuf.WriteWord(word);
  }
  entries_.reserve(Procs.size());
  codeEnd_.reserve(Procs.size());
  // Procedures may share a name, one long name all of them: each name is
  // found in the table once, however many procedures give it. As with the
  // objects' names (TStorySymbols::ObjectName), none unless the load read
  // every section.
  std::unordered_map<int32_t, std::string_view> names;
  for (int32_t i = 0; i < static_cast<int32_t>(Procs.size()); ++i) {
    const int32_t offset = Symb(Procs[i]).NameOffset;
    auto [name, added] = names.try_emplace(offset);
    if (added && Loaded) {
      if (const std::optional<TRecStrg> strg = StrgList.Find(offset)) name->second = strg->Name;
    }
    Procs[i].Name = name->second;
    entries_.push_back({Entry(Procs[i]), i});
  }
  // Stable, so that of the procedures at one entry the first listed stays
  // first and the others go.
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const TEntry& a, const TEntry& b) { return a.Addr < b.Addr; });
  entries_.erase(std::unique(entries_.begin(), entries_.end(),
                             [](const TEntry& a, const TEntry& b) { return a.Addr == b.Addr; }),
                 entries_.end());
  const int64_t blocks = (CodeWords() >> kBlockShift) + 1;
  blockFirst_.reserve(static_cast<size_t>(blocks) + 1);
  for (int64_t b = 0, i = 0; b <= blocks; ++b) {
    const int64_t start = AddrOfWord(0) + 2 * (b << kBlockShift);
    while (i < static_cast<int64_t>(entries_.size()) && entries_[i].Addr < start) ++i;
    blockFirst_.push_back(static_cast<int32_t>(i));
  }
  for (int64_t w = 0; w < Dasm.Words(); ++w) {
    if (Dasm.IsCaseEntry(w) && !Dasm.IsCaseEntry(w - 2)) tables_.push_back(w);
  }
  for (int32_t i = 0; i < static_cast<int32_t>(Procs.size()); ++i) {
    const int32_t entry = Entry(Procs[i]);
    const size_t next = FirstEntryFrom(entry) + 1;  // past its own
    codeEnd_.push_back(ProcStartingAt(entry) != i ? entry
                       : next == entries_.size()  ? INT64_MAX
                                                  : entries_[next].Addr);
  }
}

size_t TDump::FirstEntryFrom(int32_t addr) const {
  auto first = entries_.begin();
  auto last = entries_.end();
  // The code's words lie at the addresses from 8 up, which never wrap.
  const int64_t block = (int64_t{addr} - AddrOfWord(0)) / 2 >> kBlockShift;
  if (addr >= AddrOfWord(0) && block + 1 < static_cast<int64_t>(blockFirst_.size())) {
    last = first + blockFirst_[block + 1];
    first += blockFirst_[block];
  }
  auto it =
      std::lower_bound(first, last, addr, [](const TEntry& e, int32_t a) { return e.Addr < a; });
  return static_cast<size_t>(it - entries_.begin());
}

int32_t TDump::ProcAt(int32_t addr, int32_t near) const {
  // Past the end of the code (a jump into nowhere) no procedure's code lies;
  // the records decoded past it share the end's address.
  if (addr > AddrOfWord(0) + 2 * CodeWords()) return -1;
  // Most places a record names lie in its own procedure.
  if (near >= 0 && addr >= Entry(Procs[near]) && addr < codeEnd_[near]) return near;
  size_t i = FirstEntryFrom(addr);
  if (i < entries_.size() && entries_[i].Addr == addr) return entries_[i].Proc;
  return i == 0 ? -1 : entries_[i - 1].Proc;
}

int64_t TDump::CaseOrdinal(TCmdRef entry) const {
  // The entries follow their switch two words apart.
  auto first = std::upper_bound(tables_.begin(), tables_.end(), entry.Word());
  return (entry.Word() - *std::prev(first)) / 2;
}

TCmdRef TDump::RecordHolding(int32_t addr) const {
  if (const TCmdRef at = Dasm.FindByAddr(addr)) return at;
  if (addr < AddrOfWord(0)) return {};
  const int64_t w = (int64_t{addr} - AddrOfWord(0)) / 2;  // an odd address: its word's
  if (w >= std::min(CodeWords(), Dasm.Words())) return {};
  // The nearest record that starts at w or before holds it, or none does:
  // records do not overlap, and none is longer than an opcode and four
  // operand words.
  for (int64_t s = w; s >= 0 && s >= w - 4; --s) {
    const TCmdRef ref = Dasm.At(s);
    if (!ref) continue;
    const TWordRange words = RecordWords(*this, ref, Dasm.Cmd(ref));
    return words.First + words.Count > w ? ref : TCmdRef();
  }
  return {};
}

bool TDump::ReachedAt(TCmdRef ref) const {
  const TCmdRef end = Dasm.SwitchEndAt(ref.Word());
  const TCmdRef at = Dasm.At(ref.Word());
  return (at && Dasm.Visited(at)) || (end && Dasm.Visited(end));
}

int32_t TDump::ProcStartingAt(int32_t addr) const {
  const size_t i = FirstEntryFrom(addr);
  return i < entries_.size() && entries_[i].Addr == addr ? entries_[i].Proc : -1;
}

void TDump::Take(const Problem& problem) {
  TDumpLine placed;
  placed.Kind = problem.kind;
  placed.Address = problem.address;
  placed.Message = problem.message;
  if (tracing_) {
    placed.Proc = static_cast<int32_t>(Procs.size() - 1);
    placed.Rec = interp_.Current();
  }
  Lines.push_back(std::move(placed));
}

void TDump::WriteLine(std::string_view line) {
  line.remove_suffix(2);  // CR LF
  Lines.back().Text = line;
}

void TDump::Begin(const TRecObject& obj, const TRecSymb& symb) {
  TDumpProc proc;
  proc.Obj = static_cast<int32_t>(&obj - &*Symbols.ObjList.begin());
  proc.Symb = static_cast<int32_t>(&symb - &*obj.SymbList.begin());
  proc.FirstLine = Lines.size();
  Procs.push_back(std::move(proc));
  tracing_ = true;
}

void TDump::End(int32_t frame, int32_t maxStack, const std::vector<TReached>& trail) {
  TDumpProc& proc = Procs.back();
  proc.Frame = frame;
  proc.MaxStack = maxStack;
  // The pass raises a frame in the operand of the setmem at the procedure's
  // entry, and writes it into the code only once every procedure is traced;
  // so the code still holds the word the file gives, which TDump puts back
  // then. (Keeping these words instead of a copy of the code spares a large
  // script tens of megabytes.)
  const int64_t operand = int64_t{Entry(proc)} + 2;
  const TBufferStream& code = Symbols.CodeBuf;
  if (frame < maxStack && operand >= 8 && operand + 2 <= code.Size()) {
    const uint8_t* p = code.Data() + operand;
    frameWords_.emplace_back(static_cast<int32_t>(operand),
                             static_cast<uint16_t>(p[0] << 8 | p[1]));
  }
  // Each record once, in address order, with how the trace reached it.
  proc.FirstReached = reached_.size();
  for (const TReached& r : trail) {
    reached_.push_back(static_cast<uint64_t>(r.Rec.Word()) << 3 | (r.Rec.End() ? 4 : 0) |
                       (r.Arrived ? 1 : 2));
  }
  const auto first = reached_.begin() + static_cast<ptrdiff_t>(proc.FirstReached);
  std::sort(first, reached_.end());
  auto kept = first;
  for (auto it = first; it != reached_.end(); ++it) {
    if (kept != first && *std::prev(kept) >> 2 == *it >> 2) {
      *std::prev(kept) |= *it;  // executed on one path, met on another
    } else {
      *kept++ = *it;
    }
  }
  reached_.erase(kept, reached_.end());
  proc.EndReached = reached_.size();
  proc.EndLine = Lines.size();
  tracing_ = false;
}

void TDumpRecords::Fill(const TDump& dump, const TDumpProc& proc) {
  records_.clear();
  for (size_t i = proc.FirstReached; i < proc.EndReached; ++i) {
    records_.push_back({dump.Reached(i), {}});
  }
  // The lines at records, in the records' order: mostly there are none.
  lines_.clear();
  for (size_t i = proc.FirstLine; i < proc.EndLine; ++i) {
    if (dump.Lines[i].Rec) lines_.push_back(&dump.Lines[i]);
  }
  std::stable_sort(lines_.begin(), lines_.end(), [](const TDumpLine* a, const TDumpLine* b) {
    return AddressOrder(a->Rec, b->Rec);
  });
  auto line = lines_.begin();
  for (TDumpRecord& r : records_) {
    auto first = line;
    while (line != lines_.end() && (*line)->Rec == r.Rec) ++line;
    r.Lines = {first, line};
  }
}

std::vector<std::vector<TCmdRef>> Unreached(const TDump& dump) {
  const TDasmList& dasm = dump.Dasm;
  std::vector<std::vector<TCmdRef>> runs;
  TCmdRef ref;
  for (int64_t w = 0; w < dasm.Words() && !ref; ++w) ref = dasm.At(w);
  bool inRun = false;
  for (; ref; ref = dasm.Next(ref)) {
    if (ref.End()) continue;
    if (dasm.Visited(ref)) {
      inRun = false;
      continue;
    }
    if (!inRun) runs.emplace_back();
    runs.back().push_back(ref);
    inRun = true;
  }
  return runs;
}

int32_t CompileTime(const TDump& dump) {
  // The root object's Info holds it too, unless an object entry of id 0
  // replaced it.
  const TBufferStream& ctim = dump.Symbols.CtimBuf;
  if (ctim.Size() < 8 ||
      std::string_view(reinterpret_cast<const char*>(ctim.Data()), 4) != "CTIM") {
    return 0;
  }
  const uint8_t* p = ctim.Data() + 4;
  return static_cast<int32_t>(uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 |
                              p[3]);
}

int32_t AbsSlot(const TRecObject& obj, const TRecVar& var) {
  return static_cast<int32_t>(static_cast<uint32_t>(var.Slot) +
                              static_cast<uint32_t>(obj.VarsBase));
}

std::string_view ProblemMark(const TDumpLine& line) { return MarkOf(line.Kind); }

bool HasProblems(const TDumpProc& proc) { return proc.EndLine > proc.FirstLine; }
