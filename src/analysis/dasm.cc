#include "analysis/dasm.h"

#include <algorithm>
#include <array>

#include "base/progress.h"
#include "model/symb.h"

namespace {

constexpr int32_t kMagicSto2 = 0x53544F32;  // "STO2"
constexpr int32_t kMagicSto3 = 0x53544F33;  // "STO3"
constexpr int32_t kCodeStart = 8;           // address of the first code word

constexpr int32_t kOpPushWord = 0x01;
constexpr int32_t kOpPushSmallFirst = 0x09;  // 0x09..0x28 push opcode - 9
constexpr int32_t kOpPushSmallLast = 0x28;
constexpr int32_t kOpSwitch = 0x5E;
constexpr int32_t kOpDropCounted = 0x5F;
constexpr uint8_t kVersionShortCount = 4;

// How AddCmd reads the operand words that follow an opcode word.
enum TForm : uint8_t {
  kFormNone = 0,
  kFormWord = 1,      // one 16-bit operand, zero-extended
  kFormDWord = 2,     // one 32-bit operand, high word first
  kFormTwoDWords = 4  // two 32-bit operands
};

struct TOpcodeShape {
  uint8_t words;  // operand words after the opcode word
  TForm form;
};

// The opcode table. Opcodes from 0x60 up have no operand. The switch (0x5E)
// has none of its own; its case table follows it, two words per entry.
struct TOpcodeRow {
  uint16_t first, last;
  TOpcodeShape shape;
};
constexpr TOpcodeRow kOpcodeTable[] = {
    {0x00, 0x00, {0, kFormNone}},      {0x01, 0x01, {1, kFormWord}},
    {0x02, 0x02, {2, kFormDWord}},     {0x03, 0x06, {1, kFormWord}},
    {0x07, 0x08, {0, kFormNone}},      {0x09, 0x28, {0, kFormNone}},  // implicit operand
    {0x29, 0x2B, {1, kFormWord}},      {0x2C, 0x2D, {0, kFormNone}},
    {0x2E, 0x2E, {1, kFormWord}},      {0x2F, 0x30, {0, kFormNone}},
    {0x31, 0x34, {2, kFormDWord}},     {0x35, 0x35, {0, kFormNone}},
    {0x36, 0x37, {1, kFormWord}},      {0x38, 0x54, {0, kFormNone}},
    {0x55, 0x55, {1, kFormWord}},  // setmem: the frame size
    {0x56, 0x57, {2, kFormDWord}},     {0x58, 0x59, {4, kFormTwoDWords}},
    {0x5A, 0x5A, {2, kFormDWord}},     {0x5B, 0x5B, {0, kFormNone}},
    {0x5C, 0x5C, {4, kFormTwoDWords}}, {0x5D, 0x5D, {0, kFormNone}},
    {0x5E, 0x5E, {0, kFormNone}},      {0x5F, 0x5F, {0, kFormNone}},
};

constexpr int32_t kOpcodesWithOperands = 0x60;
constexpr auto kShapes = [] {
  std::array<TOpcodeShape, kOpcodesWithOperands> shapes{};
  for (const TOpcodeRow& row : kOpcodeTable) {
    for (int op = row.first; op <= row.last; ++op) shapes[op] = row.shape;
  }
  return shapes;
}();

TOpcodeShape ShapeOf(int32_t op) {
  return op < kOpcodesWithOperands ? kShapes[op] : TOpcodeShape{0, kFormNone};
}

// Appends the record of one instruction, reading its operands at the stream's
// position, which is just after the opcode word.
TRecCmd& AddCmd(TBufferStream& code, TDasmList& list, int32_t addr, int32_t cmd, TForm form) {
  TRecCmd rec;
  rec.Addr = addr;
  rec.Cmd = static_cast<uint16_t>(cmd);
  switch (form) {
    case kFormWord:
      rec.Operand = code.ReadWord();
      break;
    case kFormDWord:
      rec.Operand = code.ReadDWord();
      break;
    case kFormTwoDWords:
      rec.Operand = code.ReadDWord();
      list.AddSecondOperand(list.Count(), code.ReadDWord());
      break;
    case kFormNone:
      break;
  }
  return list[list.Add(rec)];
}

// The value that the record at pos pushes as a constant, when it is one that
// sets up the count of a switch's case table: 0x01 with its operand, or
// 0x09..0x28 with their implicit operand.
bool CarriedValue(const TDasmList& list, int32_t pos, int32_t* value) {
  if (pos < 0) return false;
  int32_t cmd = list[pos].Cmd;
  if (cmd != kOpPushWord && (cmd < kOpPushSmallFirst || cmd > kOpPushSmallLast)) return false;
  *value = list[pos].Operand;
  return true;
}

// The number of case entries that follow a switch about to be decoded. The
// compiler sets the count up with a constant a fixed number of instructions
// before the switch:
//   v, 0x5F, switch           v + 1 entries
//   v, x, x, x, x, switch     v + 1 entries in version 4, 2 * v + 1 before
// -1 when the record looked at is no such constant or does not exist: the
// switch then has no case table.
int32_t CountCases(const TDasmList& list, uint8_t version) {
  int32_t count = list.Count();
  int32_t v = 0;
  if (count >= 1 && list[count - 1].Cmd == kOpDropCounted) {
    return CarriedValue(list, count - 2, &v) ? v + 1 : -1;
  }
  if (!CarriedValue(list, count - 5, &v)) return -1;
  return version == kVersionShortCount ? v + 1 : 2 * v + 1;
}

// Decodes a switch at addr with its case table and the end record, which
// shares the address of the last entry (or of the switch without entries).
// Gives the words the table took.
int32_t DecodeSwitch(TBufferStream& code, TDasmList& list, int32_t addr, uint8_t version) {
  int32_t count = CountCases(list, version);
  AddCmd(code, list, addr, kOpSwitch, kFormNone);
  int32_t words = 0;
  int32_t endAddr = addr;
  for (int32_t i = 0; i < count; ++i) {
    endAddr = code.Position;
    AddCmd(code, list, endAddr, kCaseEntry, kFormDWord).InTable = true;
    words += 2;
  }
  AddCmd(code, list, endAddr, kSwitchEnd, kFormNone);
  return words;
}

}  // namespace

void TDasmList::Clear() {
  TSortList::Clear();
  seconds_.clear();
}

TCmdOperands TDasmList::Operands(int32_t pos) const {
  const TRecCmd& rec = Items[static_cast<size_t>(pos)];
  TCmdOperands result;
  TOperand& first = result.Operands[0];
  if (rec.InTable) {
    first = {kDWordOperand, rec.Operand};
    result.OperandCount = 1;
  } else if (rec.Cmd >= kOpPushSmallFirst && rec.Cmd <= kOpPushSmallLast) {
    first = {kWordOperand, rec.Operand};  // implicit: read from no word
  } else {
    switch (ShapeOf(rec.Cmd).form) {
      case kFormWord:
        first = {kWordOperand, rec.Operand};
        result.OperandCount = 1;
        break;
      case kFormDWord:
        first = {kDWordOperand, rec.Operand};
        result.OperandCount = 1;
        break;
      case kFormTwoDWords: {
        first = {kDWordOperand, rec.Operand};
        auto second = std::lower_bound(
            seconds_.begin(), seconds_.end(), pos,
            [](const TSecondOperand& s, int32_t p) { return s.pos < p; });
        bool kept = second != seconds_.end() && second->pos == pos;
        result.Operands[1] = {kDWordOperand, kept ? second->value : 0};
        result.OperandCount = 2;
        break;
      }
      case kFormNone:
        break;
    }
  }
  return result;
}

int32_t TDasmList::CaseCount(int32_t pos) const {
  int32_t count = 0;
  while (pos + 1 + count < Count() && Items[static_cast<size_t>(pos + 1 + count)].InTable) ++count;
  return count > 0 ? count : -1;
}

int32_t CompareAddr(const TRecCmd& key, const TRecCmd& item) {
  if (item.Addr < key.Addr) return 1;
  if (item.Addr > key.Addr) return -1;
  return 0;
}

TRecCmd* TDasmList::FindByAddr(int32_t addr, int32_t* index) {
  return Search(addr, 0, Count() - 1, index);
}

TRecCmd* TDasmList::FindByAddrNear(int32_t addr, int32_t near, int32_t* index) {
  const int32_t last = Count() - 1;
  if (near < 0 || near > last) return FindByAddr(addr, index);
  // Widen the window around near, doubling the step, until it holds addr.
  int32_t lo = near;
  int32_t hi = near;
  for (int64_t step = 1; lo > 0 && Items[lo].Addr > addr; step *= 2) {
    lo = static_cast<int32_t>(std::max<int64_t>(0, lo - step));
  }
  for (int64_t step = 1; hi < last && Items[hi].Addr < addr; step *= 2) {
    hi = static_cast<int32_t>(std::min<int64_t>(last, hi + step));
  }
  TRecCmd* rec = Search(addr, lo, hi, index);
  // Where two records share the address (a switch end and the entry or switch
  // before it), which of them the search meets first depends on its path.
  const int32_t at = *index;
  if (rec != nullptr &&
      ((at > 0 && Items[at - 1].Addr == addr) || (at < last && Items[at + 1].Addr == addr))) {
    return FindByAddr(addr, index);
  }
  return rec;
}

TRecCmd* TDasmList::Search(int32_t addr, int32_t lo, int32_t hi, int32_t* index) {
  TRecCmd key;
  key.Addr = addr;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    int32_t order = CompareAddr(key, Items[mid]);
    if (order < 0) {
      hi = mid - 1;
    } else if (order > 0) {
      lo = mid + 1;
    } else {
      *index = mid;
      return &Items[mid];
    }
  }
  *index = -1;
  return nullptr;
}

bool ReadScript(TStorySymbols& symbols, TDasmList& list, std::ostream& out) {
  out << "Read script part...\r\n";
  TBufferStream& code = symbols.CodeBuf;
  if (code.Size() <= 0) return false;
  code.Position = 0;
  int32_t magic = code.ReadDWord();
  if (magic != kMagicSto2 && magic != kMagicSto3) return false;
  int32_t total = code.ReadDWord();
  // Mostly one record per instruction of one or more words; a count beyond
  // the words present must not reserve memory for nothing.
  int32_t wordsPresent = std::max(0, code.Size() - kCodeStart) / 2;
  list.Reserve(list.Count() + std::clamp(total, 0, wordsPresent));

  TProgress progress(out, /*everyFifth=*/true);
  int64_t words = 0;
  while (words < total) {
    int32_t addr = code.Position;
    int32_t op = code.ReadWord();
    ++words;
    // A zero first word is no instruction. Code without it comes from the
    // oldest compilers, whatever the head says.
    if (addr == kCodeStart) {
      if (op != 0) {
        symbols.Version = 1;
      } else {
        addr = code.Position;
        op = code.ReadWord();
        ++words;
      }
    }
    if (op == kOpSwitch) {
      words += DecodeSwitch(code, list, addr, symbols.Version);
    } else {
      TOpcodeShape shape = ShapeOf(op);
      TRecCmd& rec = AddCmd(code, list, addr, op, shape.form);
      if (op >= kOpPushSmallFirst && op <= kOpPushSmallLast) rec.Operand = op - kOpPushSmallFirst;
      words += shape.words;
    }
    progress.Report(words, total);
  }
  return true;
}
