#include "analysis/decode.h"

#include <algorithm>
#include <array>

#include "base/progress.h"
#include "model/format.h"
#include "model/symbols.h"

namespace {

constexpr uint8_t kVersionShortCount = 4;

// Where a binary search over positions 0..count-1 stops, when positions
// first..first+n-1 hold the key sought, those before lower keys and those
// after higher ones: at the first of them that it meets.
int64_t SearchLands(int64_t first, int64_t n, int64_t count) {
  int64_t lo = 0;
  int64_t hi = count - 1;
  while (lo <= hi) {
    int64_t mid = lo + (hi - lo) / 2;
    if (mid < first) {
      lo = mid + 1;
    } else if (mid >= first + n) {
      hi = mid - 1;
    } else {
      return mid;
    }
  }
  return first;  // not reached: the positions lie inside 0..count-1
}

}  // namespace

// Decodes the code front to back. The cursor w counts the words read, also
// those past the end of the code, which read as 0: the records made there
// are the ones at the address of the end.
class TDecoder {
 public:
  TDecoder(TDasmList& list, const TBufferStream& code) : list_(list), code_(code) {
    list_.Clear();
    list_.codeWords_ = std::max(0, code.Size() - kCodeStart) / 2;
    if (list_.codeWords_ > 0) list_.code_ = code.Data() + kCodeStart;
    Room(list_.codeWords_);
  }

  // Decodes the first `total` words; reports progress against n, the count
  // of the head.
  void Run(int64_t total, int32_t n, uint8_t& version, TProgress& progress) {
    int64_t w = 0;
    if (total > 0) {
      // A zero first word is no instruction. Code without it comes from the
      // oldest compilers, whatever the head says. The first step takes the
      // word after the zero word with it, even past the end of the code.
      if (list_.Word(0) == 0) {
        w = 1;
      } else {
        version = 1;
      }
      do {
        w = Decode(w, version);
        // Until the percentage may change, the plain instructions after
        // it need no report.
        w = DecodePlain(w, std::min(total, progress.Due()));
        progress.Report(w, n);
      } while (w < total);
    }
    list_.decoded_ = total;
    Finish(std::max(w, list_.codeWords_));
  }

 private:
  // Decodes the instruction at word w, a switch with its case table; gives
  // the word after it.
  int64_t Decode(int64_t w, uint8_t version) {
    const uint16_t op = list_.Word(w);
    if (op == kOpSwitch) return w + 1 + 2 * int64_t{Switch(w, version)};
    Add(w, false);
    return w + 1 + ShapeOf(op).words;
  }

  // Decodes from word w on, while w is below until, the instructions that
  // lie in the code, are no switch and have an opcode below 0x100; gives the
  // word it stopped at, where Decode takes over. Most of the code goes
  // through this loop. Each start depends on the one before through the
  // opcode's load and the lookup of its length, so the length comes from the
  // opcode's low byte alone, and the rest is tested beside that chain.
  int64_t DecodePlain(int64_t w, int64_t until) {
    const int64_t end = std::min(until, list_.codeWords_);
    const uint8_t* const code = list_.code_;
    while (w < end) {
      const uint8_t high = code[2 * w];
      const uint8_t low = code[2 * w + 1];
      if (high != 0 || low == kOpSwitch) break;
      list_.starts_.Set(w);
      ++list_.count_;
      w += kLengths[low];
    }
    return w;
  }
  // 1 + the words of the operands, for opcodes 0x00..0xFF.
  static constexpr auto kLengths = [] {
    std::array<uint8_t, 0x100> lengths{};
    for (int op = 0; op < 0x100; ++op) {
      lengths[op] = static_cast<uint8_t>(1 + ShapeOf(static_cast<uint16_t>(op)).words);
    }
    return lengths;
  }();

  // Room for records up to word w.
  void Room(int64_t w) {
    if (w < list_.starts_.Size()) return;
    const int64_t n = std::max(w + 1, list_.starts_.Size() + list_.starts_.Size() / 2);
    list_.starts_.Resize(n);
    list_.entries_.Resize(n);
  }

  // Records start at words of the code, which have room from the start, and
  // now and then at the end's address, on the words past it.
  void Add(int64_t w, bool entry) {
    if (w >= list_.codeWords_) PastEnd(w);
    list_.starts_.Set(w);
    if (entry) list_.entries_.Set(w);
    ++list_.count_;
  }
  void PastEnd(int64_t w) {
    if (!pastEndSeen_) {
      pastEndSeen_ = true;
      list_.pastEnd_ = list_.count_;
      list_.pastEndWord_ = w;
    }
    Room(w);
  }

  // The switch at word w, its case table and its end; gives the number of
  // entries.
  int32_t Switch(int64_t w, uint8_t version) {
    int32_t count = CountCases(w, version);
    Add(w, false);
    int64_t last = w;
    for (int32_t i = 0; i < count; ++i) {
      last = w + 1 + 2 * int64_t{i};
      Add(last, true);
    }
    list_.ends_.push_back({last, list_.count_ - 1, false, false, 0});
    ++list_.count_;
    return std::max(count, 0);
  }

  // The record before ref in address order; none before the first.
  TCmdRef Before(TCmdRef ref) const {
    if (ref.End()) return list_.At(ref.Word());
    int64_t w = ref.Word() - 1;
    while (w >= 0 && !list_.starts_.Test(w)) --w;
    if (w < 0) return {};
    return list_.HasSwitchEnd(w) ? list_.SwitchEndAt(w) : list_.At(w);
  }

  // The constant that the record ref pushes, when it is one that sets up the
  // count of a case table: 0x01 with its operand, or 0x09..0x28 with their
  // implicit one.
  bool CarriedValue(TCmdRef ref, int32_t* value) const {
    if (!ref) return false;
    const TRecCmd cmd = list_.Cmd(ref);
    if (cmd.Cmd != kOpPushWord && ShapeOf(cmd.Cmd).form != kFormImplicit) return false;
    *value = cmd.Operand;
    return true;
  }

  // The number of case entries of the switch at word w. The compiler sets the
  // count up with a constant a fixed number of records before the switch:
  //   v, 0x5F, switch           v + 1 entries
  //   v, x, x, x, x, switch     v + 1 entries in version 4, 2 * v + 1 before
  // -1 when the record looked at is no such constant or does not exist: the
  // switch then has no case table.
  int32_t CountCases(int64_t w, uint8_t version) const {
    TCmdRef before[5];
    TCmdRef at(w, TCmdKind::Instruction);
    for (TCmdRef& b : before) b = at = at ? Before(at) : TCmdRef();
    int32_t v = 0;
    if (before[0] && list_.Opcode(before[0]) == kOpDropCounted) {
      return CarriedValue(before[1], &v) ? v + 1 : -1;
    }
    if (!CarriedValue(before[4], &v)) return -1;
    return version == kVersionShortCount ? v + 1 : 2 * v + 1;
  }

  // Where each lookup at a shared address lands, and room for the traces.
  void Finish(int64_t words) {
    Room(words);
    if (!pastEndSeen_) list_.pastEnd_ = list_.count_;
    for (TDasmList::TSwitchEnd& end : list_.ends_) {
      end.found = SearchLands(end.first, 2, list_.count_) == end.first + 1;
    }
    const int64_t room = list_.starts_.Size();
    if (code_.Size() < kCodeStart) return;
    // The stack map's slots, 0xFFFF until a trace reaches the word.
    const size_t slots = TDasmList::kMapHead + static_cast<size_t>(room);
    list_.map_.assign(slots, 0xFFFF);
    uint8_t* head = reinterpret_cast<uint8_t*>(list_.map_.data());
    std::copy_n(kStackMapTag, 4, head);
    std::copy_n(code_.Data() + 4, 4, head + 4);
  }

  TDasmList& list_;
  const TBufferStream& code_;
  bool pastEndSeen_ = false;
};

bool TDasmList::HasSwitchEnd(int64_t w) const {
  if (IsCaseEntry(w)) return !IsCaseEntry(w + 2);
  return IsInstruction(w) && Word(w) == kOpSwitch && !IsCaseEntry(w + 1);
}

TCmdRef TDasmList::At(int64_t w) const {
  if (!starts_.Test(w)) return {};
  return {w, IsCaseEntry(w) ? TCmdKind::CaseEntry : TCmdKind::Instruction};
}

size_t TDasmList::EndIndex(int64_t w) const {
  auto it = std::lower_bound(ends_.begin(), ends_.end(), w,
                             [](const TSwitchEnd& e, int64_t word) { return e.word < word; });
  return static_cast<size_t>(it - ends_.begin());
}

TCmdRef TDasmList::PastEnd(int64_t i) const {
  // Case entries two words apart, and after the last of them its switch end.
  const int64_t w = pastEndWord_ + 2 * i;
  if (starts_.Test(w)) return At(w);
  return {w - 2, TCmdKind::SwitchEnd};
}

TCmdRef TDasmList::FindByAddr(int32_t addr) const {
  if (addr < kCodeStart || addr % 2 != 0) return {};
  const int64_t w = (int64_t{addr} - kCodeStart) / 2;
  if (w == codeWords_ && pastEnd_ < count_) {
    return PastEnd(SearchLands(pastEnd_, count_ - pastEnd_, count_) - pastEnd_);
  }
  if (w >= codeWords_) return {};
  if (HasSwitchEnd(w) && ends_[EndIndex(w)].found) return {w, TCmdKind::SwitchEnd};
  return At(w);
}

TDasmList::TStep TDasmList::TableStep(TCmdRef ref) const {
  const int64_t w = ref.Word();
  if (ref.End()) {
    // The record after the table.
    return {{Addr(ref), kSwitchEnd, 0}, At(IsCaseEntry(w) ? w + 2 : w + 1)};
  }
  // The entry after this one, or after the switch; or else the end.
  const int64_t entry = ref.Kind() == TCmdKind::CaseEntry ? w + 2 : w + 1;
  const TCmdRef next =
      IsCaseEntry(entry) ? TCmdRef(entry, TCmdKind::CaseEntry) : TCmdRef(w, TCmdKind::SwitchEnd);
  if (ref.Kind() == TCmdKind::CaseEntry) return {{Addr(ref), kCaseEntry, DWord(w)}, next};
  return {{Addr(ref), kOpSwitch, 0}, next};
}

TCmdOperands TDasmList::Operands(TCmdRef ref) const {
  TCmdOperands result;
  const TRecCmd cmd = Cmd(ref);
  switch (ref.Kind()) {
    case TCmdKind::SwitchEnd:
      return result;
    case TCmdKind::CaseEntry:
      result.Operands[0] = {kDWordOperand, cmd.Operand};
      result.OperandCount = 1;
      return result;
    case TCmdKind::Instruction:
      break;
  }
  switch (ShapeOf(cmd.Cmd).form) {
    case kFormWord:
      result.Operands[0] = {kWordOperand, cmd.Operand};
      result.OperandCount = 1;
      break;
    case kFormDWord:
      result.Operands[0] = {kDWordOperand, cmd.Operand};
      result.OperandCount = 1;
      break;
    case kFormTwoDWords:
      result.Operands[0] = {kDWordOperand, cmd.Operand};
      result.Operands[1] = {kDWordOperand, DWord(ref.Word() + 3)};
      result.OperandCount = 2;
      break;
    case kFormImplicit:
      result.Operands[0] = {kWordOperand, cmd.Operand};  // read from no word
      break;
    case kFormNone:
      break;
  }
  return result;
}

int32_t TDasmList::CaseCount(TCmdRef ref) const {
  int32_t count = 0;
  while (IsCaseEntry(ref.Word() + 1 + 2 * int64_t{count})) ++count;
  return count > 0 ? count : -1;
}

int32_t TDasmList::Stack(TCmdRef ref) const {
  if (ref.End()) return ends_[EndIndex(ref.Word())].stack;
  if (wide_.Test(ref.Word())) return wideDepths_.at(ref.Word());
  return BigEndian(Slot(ref.Word()));
}

void TDasmList::VisitEnd(int64_t w, int32_t stack) {
  TSwitchEnd& end = ends_[EndIndex(w)];
  end.visited = true;
  end.stack = stack;
}

void TDasmList::VisitWide(int64_t w, int32_t stack) {
  if (wide_.Size() == 0) wide_.Resize(starts_.Size());
  wide_.Set(w);
  wideDepths_[w] = stack;
}

void TDasmList::WriteMap(int32_t block, TProgress& progress,
                         const std::function<void(const uint8_t*, size_t)>& write) const {
  if (map_.empty()) return;
  const int64_t size = kCodeStart + 2 * codeWords_;
  // The walk through the records: those before word `walkedTo` counted.
  int64_t walkedTo = 0;
  int64_t walked = 0;
  auto endsWalked = ends_.begin();
  auto walkTo = [&](int64_t w) {
    walked += starts_.Count(walkedTo, w);
    for (; endsWalked != ends_.end() && endsWalked->word < w; ++endsWalked) ++walked;
    walkedTo = w;
  };
  // The first reached record, and the first reached switch end, at or past
  // the piece being written; both only move on.
  int64_t nextVisited = 0;
  auto nextEnd = ends_.begin();
  auto overlay = ends_.begin();
  std::vector<uint8_t> copy;
  for (int64_t at = 0; at < size; at += block) {
    const int64_t n = std::min<int64_t>(block, size - at);
    const int64_t past =
        std::max<int64_t>(0, (at + n - kCodeStart + 1) / 2);  // the first word past the piece
    if (nextVisited < past) {
      nextVisited = past;
      while (nextVisited < codeWords_ && !Reached(nextVisited)) ++nextVisited;
    }
    while (nextEnd != ends_.end() && (nextEnd->word < past || !nextEnd->visited)) ++nextEnd;
    // At a word that both hold, the end comes second.
    int64_t position = count_;
    if (nextEnd != ends_.end() && nextEnd->word < nextVisited) {
      walkTo(nextEnd->word);
      position = walked + 1;
    } else if (nextVisited < codeWords_) {
      walkTo(nextVisited);
      position = walked;
    }
    progress.ReportUpTo(position, count_);

    // A switch end that a trace reached puts its depth over the map's.
    const uint8_t* piece = reinterpret_cast<const uint8_t*>(map_.data()) + at;
    for (; overlay != ends_.end() && kCodeStart + 2 * overlay->word < at + n; ++overlay) {
      if (!overlay->visited || overlay->word >= codeWords_) continue;
      if (copy.empty()) copy.assign(piece, piece + n);
      const size_t offset = static_cast<size_t>(kCodeStart + 2 * overlay->word - at);
      copy[offset] = static_cast<uint8_t>(overlay->stack >> 8);
      copy[offset + 1] = static_cast<uint8_t>(overlay->stack);
    }
    write(copy.empty() ? piece : copy.data(), static_cast<size_t>(n));
    copy.clear();
  }
  progress.ReportUpTo(count_, count_);
}

bool ReadScript(TStorySymbols& symbols, TDasmList& list, TProgress& progress) {
  TBufferStream& code = symbols.CodeBuf;
  if (code.Size() <= 0) return false;
  code.Position = 0;
  int32_t magic = code.ReadDWord();
  if (magic != kSto2 && magic != kSto3) return false;
  int32_t n = code.ReadDWord();
  // The loader leaves the head and exactly its N words; a head that claims
  // more than the stream holds is taken for the words there.
  const int64_t total = std::min<int64_t>(n, (code.Size() - kCodeStart) / 2);
  TDecoder(list, code).Run(total, n, symbols.Version, progress);
  return true;
}
