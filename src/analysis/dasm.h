// The instruction encoding and the disassembly pass.
//
// The code stream is the head of the object file:
//
//   offset 0   magic "STO2" or "STO3"
//   offset 4   N, the number of code words (int32)
//   offset 8   N code words (uint16)
//
// An instruction is an opcode word followed by 0, 1, 2 or 4 operand words
// (the opcode table in dasm.cc). Its address is the byte offset of its opcode
// word. Where the code names a place by word index k, the address is
// k * 2 + 8.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "model/struct.h"

class TStorySymbols;

// Record kinds that are not opcodes of the code stream: the entries of a
// switch's case table and the end of the table.
constexpr int32_t kCaseEntry = 0xFF;
constexpr int32_t kSwitchEnd = 0xFE;

// Operand kinds.
constexpr uint8_t kNoOperand = 0;
constexpr uint8_t kWordOperand = 3;   // 16-bit, zero-extended
constexpr uint8_t kDWordOperand = 5;  // 32-bit, signed

// Error flags the tracer sets on a record.
constexpr uint8_t kErrOverflow = 1;
constexpr uint8_t kErrUnderflow = 2;
constexpr uint8_t kErrEndStack = 4;  // not empty where the procedure returns
constexpr uint8_t kErrPhase = 8;     // two paths arrive with different depths

// One operand as the decoder read it.
struct TOperand {
  uint8_t Kind = kNoOperand;
  int32_t Value = 0;
};

// The operands of one instruction.
struct TCmdOperands {
  TOperand Operands[2];
  int32_t OperandCount = 0;  // operands read from the stream: 0, 1 or 2
};

// One decoded instruction, with the fields the tracer fills in. A large script
// has millions of them, all alive for the whole run, so a record holds only
// what cannot be worked out again, in 16 bytes:
// - its ordinal is its position in TDasmList;
// - the kinds of its operands follow from Cmd, and the second operand, which
//   only 0x58, 0x59 and 0x5C have and nothing in a run reads, is kept by the
//   list (TDasmList::Operands);
// - a switch's case count is the number of case entries that follow it
//   (TDasmList::CaseCount);
// - a label follows from the depth and operand of a variable instruction, or
//   from the place of a case entry in its table (Label in intrp.h);
// - the depths behind the error flags are kept by the interpreter (TCmdErrors).
struct TRecCmd {
  int32_t Addr = 0;     // byte address of the opcode word
  int32_t Stack = 0;    // depth before the instruction
  int32_t Operand = 0;  // first operand's value; implicit for 0x09..0x28
  uint16_t Cmd = 0;     // opcode word; kCaseEntry / kSwitchEnd for the case table
  uint8_t ErrFlags = 0;
  bool Visited : 1 = false;
  bool InTable : 1 = false;   // an entry of a switch's case table
  bool Labelled : 1 = false;  // its switch gave the entry its ordinal
};
static_assert(sizeof(TRecCmd) == 16);

// The byte address of word index k: k * 2 + 8, wrapping in 32 bits as the
// machine does.
inline int32_t AddrOfWord(int32_t k) {
  return static_cast<int32_t>(static_cast<uint32_t>(k) * 2u + 8u);
}

int32_t CompareAddr(const TRecCmd& key, const TRecCmd& item);

// All instructions in ascending address order. Records are held by value in
// one block; they do not move once the disassembly pass has finished.
class TDasmList : public TSortList<TRecCmd> {
 public:
  void Clear() override;

  // The operands of the record at pos, as the decoder read them.
  TCmdOperands Operands(int32_t pos) const;
  // Keeps the second operand of the record at pos; positions come in
  // ascending order, as the decoder adds records.
  void AddSecondOperand(int32_t pos, int32_t value) { seconds_.push_back({pos, value}); }

  // For the switch at pos: the number of case entries that follow it, or -1
  // when it has no case table.
  int32_t CaseCount(int32_t pos) const;

  // Binary search by address: the record and its position, or null and -1.
  TRecCmd* FindByAddr(int32_t addr, int32_t* index);

  // The same result as FindByAddr, found by looking outward from position
  // near first: a branch target mostly lies a few records away, while the
  // search over the whole list would touch a far part of it at every step.
  TRecCmd* FindByAddrNear(int32_t addr, int32_t near, int32_t* index);

 private:
  // Binary search over positions lo..hi.
  TRecCmd* Search(int32_t addr, int32_t lo, int32_t hi, int32_t* index);

  // The second operands, by position of their records, in ascending order.
  struct TSecondOperand {
    int32_t pos;
    int32_t value;
  };
  std::vector<TSecondOperand> seconds_;
};

// The disassembly pass: decodes the code stream of symbols into list, printing
// its title and progress to out. False when the stream is empty or its magic
// is wrong. May set symbols.Version to 1 (the first-word rule).
bool ReadScript(TStorySymbols& symbols, TDasmList& list, std::ostream& out);
