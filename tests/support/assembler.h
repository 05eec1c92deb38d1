// Code words laid out by hand, for tests, the example, the fuzz corpus and the
// benchmark files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

// The opcodes these programs use.
enum : uint16_t {
  kNop = 0x00,
  kPush16 = 0x01,   // pushes its 16-bit operand
  kPush32 = 0x02,   // pushes its 32-bit operand
  kPushVar = 0x05,  // 16-bit distance from the top
  kDup = 0x07,
  kPush0 = 0x09,     // 0x09 + k pushes k, for k up to 31
  kPeekVar = 0x2A,   // 16-bit distance from the top
  kDrop = 0x2C,
  kJump = 0x31,         // 32-bit word index
  kBranchFalse = 0x32,  // pops the condition; 32-bit word index
  kBranch = 0x33,       // pops the condition; 32-bit word index
  kReturn = 0x35,       // pops the result
  kFirstBinary = 0x3E,  // 0x3E..0x4F: S op T
  kAdd = 0x3E,
  kSub = 0x3F,
  kGreater = 0x4B,
  kFirstUnary = 0x50,   // 0x50..0x52: op T
  kSetmem = 0x55,       // 16-bit frame size
  kCallCounted = 0x5A,  // pops the count on top and that many arguments; 32-bit callee
  kSwitch = 0x5E,       // followed by one 32-bit word index per case
  kCaseValues = 0x5F,   // pops the count on top, that many case values and the value
};

// Lays out code words; places are word indices from the first code word.
class Assembler {
 public:
  int32_t Here() const { return static_cast<int32_t>(words.size()); }
  Assembler& Op(std::initializer_list<uint16_t> ops) {
    words.insert(words.end(), ops);
    return *this;
  }
  // A 32-bit word index operand, high word first.
  Assembler& Index(int32_t k) {
    return Op({static_cast<uint16_t>(k >> 16), static_cast<uint16_t>(k)});
  }
  // Sets the index operand written at `at` once the target is known.
  void Patch(int32_t at, int32_t k) {
    words[static_cast<size_t>(at)] = static_cast<uint16_t>(k >> 16);
    words[static_cast<size_t>(at) + 1] = static_cast<uint16_t>(k);
  }
  std::vector<uint16_t> words;
};
