// The instruction encoding, the decoded code and the disassembly pass.
//
// The code stream is the head of the object file:
//
//   offset 0   magic "STO2" or "STO3"
//   offset 4   N, the number of code words (int32)
//   offset 8   N code words (uint16)
//
// An instruction is an opcode word followed by 0, 1, 2 or 4 operand words
// (the opcode table, opcodes.h). Its address is the byte offset of its opcode
// word: word w of the code lies at 8 + 2w. Where the code names a place by
// word index k, the address is k * 2 + 8.
//
// A switch (0x5E) is followed by its case table, one entry of two words per
// case (the word index of its target); the decoder learns the number of
// entries from the instructions before the switch.
//
// Records. The decoder turns the code into a sequence of records in address
// order: one per instruction, one per case entry, and after each switch's
// table one more, the switch end, which takes no word and shares the address
// of the last entry (or of its switch, when it has no table). Lookups by
// address, "the next record" and the traces' marks all follow that sequence.
// It is never stored: TDasmList keeps bits per word and answers from them.
//
// The decoder reads words past the end of the code as 0 and without moving
// on, so the records it makes there (the entries of a table that runs past the
// end, or the instruction after a lone zero first word) all have the address
// of the end. They get words of their own beyond the code, as if the code went
// on ("virtual" words); their address stays the end's.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "analysis/opcodes.h"
#include "base/bitmap.h"
#include "model/format.h"
#include "platform/memory.h"

class TProgress;
class TStorySymbols;

// Operand kinds.
constexpr uint8_t kNoOperand = 0;
constexpr uint8_t kWordOperand = 3;   // 16-bit, zero-extended
constexpr uint8_t kDWordOperand = 5;  // 32-bit, signed

// How the decoder reads an opcode's operand words: its row's form, and what
// follows from it.
struct TOpcodeShape {
  uint8_t words;  // operand words after the opcode word
  TForm form;
  // The first operand, from the two words after the opcode word taken as
  // one value: shifted right by shift, then masked (0 for no operand).
  uint8_t shift = 0;
  uint32_t mask = 0;
};

constexpr TOpcodeShape ShapeOfForm(TForm form) {
  switch (form) {
    case kFormWord:
      return {WordsOf(form), form, 16, 0xFFFF};
    case kFormDWord:
    case kFormTwoDWords:
      return {WordsOf(form), form, 0, 0xFFFFFFFF};
    case kFormNone:
    case kFormImplicit:
      break;
  }
  return {WordsOf(form), form};
}

// The shapes of the opcodes below kOpcodesWithOperands; every other one has
// no operand.
inline constexpr auto kShapes = [] {
  std::array<TOpcodeShape, kOpcodesWithOperands> shapes{};
  for (int op = 0; op < kOpcodesWithOperands; ++op) {
    shapes[op] = ShapeOfForm(RowOf(static_cast<uint16_t>(op)).form);
  }
  return shapes;
}();

constexpr TOpcodeShape ShapeOf(uint16_t op) {
  return op < kOpcodesWithOperands ? kShapes[op] : TOpcodeShape{0, kFormNone};
}

// The first operand of an instruction with opcode op, from `both`, the two
// words after its opcode word taken as one value: without a branch on the
// form, which keeps none of them, the first or both.
constexpr int32_t OperandOf(uint16_t op, const TOpcodeShape& shape, uint32_t both) {
  return static_cast<int32_t>(both >> shape.shift & shape.mask) +
         ((op - 0x09) & -static_cast<int32_t>(shape.form == kFormImplicit));
}

// The byte address of word index k: k * 2 + 8, wrapping in 32 bits as the
// machine does.
inline int32_t AddrOfWord(int32_t k) {
  return static_cast<int32_t>(static_cast<uint32_t>(k) * 2u + static_cast<uint32_t>(kCodeStart));
}

// One record: the instruction or the case entry that starts at a word, or the
// switch end that shares the word with its table's last entry (or with its
// switch). The kind travels with the reference, so that a trace stepping
// through instructions need not look it up.
enum class TCmdKind : uint8_t { Instruction, CaseEntry, SwitchEnd };

class TCmdRef {
 public:
  TCmdRef() = default;  // no record
  TCmdRef(int64_t word, TCmdKind kind) : id_(word << 2 | static_cast<int64_t>(kind)) {}

  int64_t Word() const { return id_ >> 2; }
  TCmdKind Kind() const { return static_cast<TCmdKind>(id_ & 3); }
  bool End() const { return Kind() == TCmdKind::SwitchEnd; }
  explicit operator bool() const { return id_ >= 0; }
  friend bool operator==(TCmdRef, TCmdRef) = default;

 private:
  int64_t id_ = -1;
};

// One decoded instruction as the interpreter takes it.
struct TRecCmd {
  int32_t Addr = 0;     // byte address of the opcode word
  uint16_t Cmd = 0;     // opcode word; kCaseEntry / kSwitchEnd for the case table
  int32_t Operand = 0;  // first operand's value; implicit for 0x09..0x28
};

// The operands of one record as the decoder reads them, for a listing.
struct TOperand {
  uint8_t Kind = kNoOperand;
  int32_t Value = 0;
};
struct TCmdOperands {
  TOperand Operands[2];
  int32_t OperandCount = 0;  // operands read from the stream: 0, 1 or 2
};

// The decoded code and what the traces leave on it. For the code's words
// w = 0, 1, ... and the virtual ones after them:
//
//   word w      0     1     2     3     4     5     6     7     8
//   code     0000  0055  0003  0009  005F  005E  0000  0008  0035 ...
//   records        setmem      push  drop switch case entry return
//                                               (+ switch end)
//   starts_           1           1     1     1     1           1
//   entries_                                      1
//
//   code_       the code stream's words, read in place (big-endian); past
//               its end every word reads as 0, as the decoder read it
//   starts_     a record starts at the word: an instruction or a case entry
//   entries_    ... and it is a case entry
//   ends_       per switch, its end: the word it shares, where a lookup at
//               that address lands, and the end's own mark and depth
//   map_        "STCK", N, then 16 bits per word: the depth before the record
//               that starts there, big-endian, 0xFFFF where no trace came.
//               This is the stack map, written out as it stands, except that
//               a switch end that a trace reached puts its depth over it.
//               A slot other than 0xFFFF also marks the record reached
//   wide_       the depth at the word lies outside 0..0xFFFE (and so may read
//               0xFFFF): map_ holds its low 16 bits, wideDepths_ the whole of
//               it; the record is reached
//
// A trace changes only map_, wide_ and ends_. The code must neither change
// nor move while the list is in use.
class TDasmList {
 public:
  // Empties the list; ReadScript fills it again.
  void Clear() { *this = TDasmList(); }

  // The number of records, as the decoder made them.
  int64_t Count() const { return count_; }
  // The words that records start at lie below this; past the code's own
  // words they are virtual.
  int64_t Words() const { return starts_.Size(); }

  // What starts at word w: false for words that hold none.
  bool IsInstruction(int64_t w) const { return starts_.Test(w) && !entries_.Test(w); }
  bool IsCaseEntry(int64_t w) const { return entries_.Test(w); }
  // The switch end shares word w: w is the last entry of a case table, or a
  // switch without one.
  bool HasSwitchEnd(int64_t w) const;
  // The instruction or case entry that starts at word w, and the switch end
  // that shares it; none where there is none.
  TCmdRef At(int64_t w) const;
  TCmdRef SwitchEndAt(int64_t w) const {
    return HasSwitchEnd(w) ? TCmdRef(w, TCmdKind::SwitchEnd) : TCmdRef();
  }

  // The record that a binary search by address over the records finds: where
  // two or more share the address, the first of them that the search meets.
  // None where no record starts.
  TCmdRef FindByAddr(int32_t addr) const;

  // A record as a trace steps through it: its instruction, and the record
  // after it in address order (none after the last).
  struct TStep {
    TRecCmd cmd;
    TCmdRef next;
  };
  TStep Step(TCmdRef ref) const {
    if (ref.Kind() != TCmdKind::Instruction) return TableStep(ref);
    const int64_t w = ref.Word();
    const uint16_t op = Word(w);
    if (op == kOpSwitch) return TableStep(ref);
    const TOpcodeShape shape = ShapeOf(op);
    // The two words after the opcode, read at once inside the code.
    const uint32_t both =
        w + 2 < codeWords_ ? Load32(code_ + 2 * w + 2) : static_cast<uint32_t>(DWord(w + 1));
    const int32_t operand = OperandOf(op, shape, both);
    // The decoder went on with the word after the instruction while it had
    // words to decode.
    const int64_t next = w + 1 + shape.words;
    return {{Addr(ref), op, operand},
            next < decoded_ ? TCmdRef(next, TCmdKind::Instruction) : TCmdRef()};
  }
  TCmdRef Next(TCmdRef ref) const { return Step(ref).next; }
  TRecCmd Cmd(TCmdRef ref) const { return Step(ref).cmd; }

  int32_t Addr(TCmdRef ref) const {
    return AddrOfWord(static_cast<int32_t>(std::min(ref.Word(), codeWords_)));
  }
  uint16_t Opcode(TCmdRef ref) const { return Cmd(ref).Cmd; }
  TCmdOperands Operands(TCmdRef ref) const;
  // For a switch: the number of case entries that follow it, or -1 when it
  // has no table.
  int32_t CaseCount(TCmdRef ref) const;

  // A trace reached ref; the depth before it then.
  bool Visited(TCmdRef ref) const {
    return ref.End() ? ends_[EndIndex(ref.Word())].visited : Reached(ref.Word());
  }
  int32_t Stack(TCmdRef ref) const;
  // Marks ref reached, with the depth before it.
  void Visit(TCmdRef ref, int32_t stack) {
    if (ref.End()) return VisitEnd(ref.Word(), stack);
    Slot(ref.Word()) = BigEndian(static_cast<uint16_t>(stack));
    if (static_cast<uint32_t>(stack) >= 0xFFFF) return VisitWide(ref.Word(), stack);
    if (!wideDepths_.empty()) wide_.Clear(ref.Word());
  }

  // The stack map, handed to write in pieces of at most `block` bytes:
  // "STCK", N and, word for word, the depth before the record that starts
  // there (where a switch end that a trace reached shares the word, the
  // end's, which comes after it). progress counts the records in address
  // order, as a walk through them would: a piece goes out when the walk meets
  // the first reached record past it, or at the end.
  void WriteMap(int32_t block, TProgress& progress,
                const std::function<void(const uint8_t*, size_t)>& write) const;
  // False when the code stream had no head to decode.
  bool HasMap() const { return !map_.empty(); }

 private:
  friend class TDecoder;
  // The interpreter's straight runs (TInterp::RunPlain) read the code and
  // write the map in place.
  friend class TInterp;

  struct TSwitchEnd {
    int64_t word;
    int64_t first;  // the position of the record before it, at the same word
    bool found;     // a lookup at their address lands on the end
    bool visited;
    int32_t stack;
  };

  // The map's head, "STCK" and N, in slots.
  static constexpr size_t kMapHead = 4;
  // A 16-bit value with its bytes in big-endian order, and back.
  static uint16_t BigEndian(uint16_t v) {
    if constexpr (std::endian::native == std::endian::little) {
      return static_cast<uint16_t>(v << 8 | v >> 8);
    }
    return v;
  }

  // A trace reached the instruction or case entry at word w.
  bool Reached(int64_t w) const {
    return Slot(w) != 0xFFFF || (!wideDepths_.empty() && wide_.Test(w));
  }
  // The map's slot for word w, as stored.
  uint16_t& Slot(int64_t w) { return map_[kMapHead + static_cast<size_t>(w)]; }
  uint16_t Slot(int64_t w) const { return map_[kMapHead + static_cast<size_t>(w)]; }

  // Word w of the code; 0 past its end.
  uint16_t Word(int64_t w) const {
    if (static_cast<uint64_t>(w) >= static_cast<uint64_t>(codeWords_)) return 0;
    const uint8_t* p = code_ + 2 * w;
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
  }
  int32_t DWord(int64_t w) const {
    return static_cast<int32_t>(static_cast<uint32_t>(Word(w)) << 16 | Word(w + 1));
  }
  // Four bytes of the code, most significant first.
  static uint32_t Load32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
  }
  // Step for a switch, its case entries and its end.
  TStep TableStep(TCmdRef ref) const;
  // The position in ends_ of the switch end at word w.
  size_t EndIndex(int64_t w) const;
  void VisitEnd(int64_t w, int32_t stack);
  void VisitWide(int64_t w, int32_t stack);
  // The record at position i among those at the address of the code's end.
  TCmdRef PastEnd(int64_t i) const;

  const uint8_t* code_ = nullptr;  // the first code word
  int64_t codeWords_ = 0;          // the words the code stream holds
  int64_t decoded_ = 0;            // the words the decoder took instructions from
  int64_t count_ = 0;
  // The records at the address of the code's end: from position pastEnd_,
  // the first at word pastEndWord_.
  int64_t pastEnd_ = 0;
  int64_t pastEndWord_ = 0;
  TBitmap starts_;
  TBitmap entries_;
  std::vector<TSwitchEnd, TLargeAllocator<TSwitchEnd>> ends_;  // in address order
  // Slots of 16 bits, stored big-endian and written to the file as bytes. (A
  // store of single bytes could change any object to the compiler, which
  // would then read every field again after each.)
  std::vector<uint16_t, TLargeAllocator<uint16_t>> map_;
  TBitmap wide_;
  std::unordered_map<int64_t, int32_t> wideDepths_;
};

// The disassembly pass: decodes the code stream of symbols into list,
// counting the words decoded in progress. False when the stream is empty or
// its magic is wrong. May set symbols.Version to 1 (the first-word rule).
bool ReadScript(TStorySymbols& symbols, TDasmList& list, TProgress& progress);
