// Code words laid out by hand, for tests, the example, the fuzz corpus and the
// benchmark files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <vector>

#include "analysis/opcodes.h"

// The opcodes these programs use.
enum : uint16_t {
  kNop = 0x00,
  kPush16 = 0x01,  // pushes its operand
  kPush32 = 0x02,
  kPushVar = 0x05,  // the operand: the distance from the top
  kDup = 0x07,
  kPush0 = 0x09,    // 0x09 + k pushes k, for k up to 31
  kPeekVar = 0x2A,  // the operand: the distance from the top
  kDrop = 0x2C,
  kJump = 0x31,         // the operand: a word index
  kBranchFalse = 0x32,  // pops the condition; the operand: a word index
  kBranch = 0x33,       // pops the condition; the operand: a word index
  kReturn = 0x35,       // pops the result
  kFirstBinary = 0x3E,  // 0x3E..0x4F: S op T
  kAdd = 0x3E,
  kSub = 0x3F,
  kGreater = 0x4B,
  kFirstUnary = 0x50,   // 0x50..0x52: op T
  kSetmem = 0x55,       // the operand: the frame size
  kCallCounted = 0x5A,  // pops the count on top and that many arguments; the operand: the callee
  kSwitch = 0x5E,       // followed by one 32-bit word index per case
  kCaseValues = 0x5F,   // pops the count on top, that many case values and the value
};

// Lays out code words; places are word indices from the first code word.
class Assembler {
 public:
  int32_t Here() const { return static_cast<int32_t>(words.size()); }
  // One instruction: the opcode word, then each operand in the words the
  // opcode table gives the opcode (none, one word, or two high word first).
  Assembler& Op(uint16_t op, int32_t operand = 0, int32_t second = 0) {
    words.push_back(op);
    const TForm form = RowOf(op).form;
    if (form == kFormWord) words.push_back(static_cast<uint16_t>(operand));
    if (form == kFormDWord || form == kFormTwoDWords) Index(operand);
    if (form == kFormTwoDWords) Index(second);
    return *this;
  }
  // Instructions without operand words.
  Assembler& Ops(std::initializer_list<uint16_t> ops) {
    for (uint16_t op : ops) {
      if (WordsOf(RowOf(op).form) != 0) throw std::invalid_argument("an opcode with operands");
      Op(op);
    }
    return *this;
  }
  // A 32-bit word index, high word first: a case entry.
  Assembler& Index(int32_t k) {
    words.push_back(static_cast<uint16_t>(k >> 16));
    words.push_back(static_cast<uint16_t>(k));
    return *this;
  }
  // Sets the index written at `at` once the target is known.
  void Patch(int32_t at, int32_t k) {
    words[static_cast<size_t>(at)] = static_cast<uint16_t>(k >> 16);
    words[static_cast<size_t>(at) + 1] = static_cast<uint16_t>(k);
  }
  std::vector<uint16_t> words;
};
