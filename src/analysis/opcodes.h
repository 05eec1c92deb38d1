// The instruction set: every fact about every opcode, in one table. The
// decoder's shapes (decode.h), the interpreter's effects (interp.cc), the
// listing's names (dump/names.cc) and the tests' assemblers are all worked
// out from it when compiling.
#pragma once

#include <cstdint>
#include <string_view>

// How the operand words that follow an opcode word are read.
enum TForm : uint8_t {
  kFormNone,
  kFormWord,       // one 16-bit operand, zero-extended
  kFormDWord,      // one 32-bit operand, high word first
  kFormTwoDWords,  // two 32-bit operands
  kFormImplicit,   // none read; the value is opcode - 9 (0x09..0x28 push it)
};

// The operand words an instruction of the form takes after its opcode word.
constexpr uint8_t WordsOf(TForm form) {
  constexpr uint8_t kWords[] = {0, 1, 2, 4, 0};
  return kWords[form];
}

// What an instruction does to the stack. D is the depth before it, T the value
// in slot D (the top), S the value in slot D - 1, k its first operand.
enum class TEffect : uint8_t {
  kNone,          // depth D, no slot written
  kPushWord,      // D + 1, top := low 16 bits of k
  kPushDWord,     // D + 1, top := k
  kPushZero,      // D + 1, top := 0
  kPushMinusOne,  // D + 1, top := -1
  kPushKeep,      // D + 1, the slot keeps what it last held
  kPushVar,       // D + 1, top := slot D + 1 - k; labelled
  kPeekVar,       // D, top := slot D - (k - 1); labelled
  kDup,           // D + 1, top := T
  kDropClear,     // D - 1, top := 0
  kDrop,          // D - before, no slot written
  kDropOperand,   // D - k, no slot written
  kCounted,       // a number of items that is itself on the stack, then 0
  kBinary,        // D - 1, top := S op T
  kUnary,         // D, top := op T
  kSetmem,        // 0, Limit := k
};

// How control goes on after an instruction.
enum TCmdFlow : int32_t {
  cfNext = 0,    // the next instruction in address order
  cfBranch = 1,  // conditional: queue the target, then the next instruction
  cfJump = 2,    // go on at the target
  cfCall = 3,    // as cfNext
  cfSwitch = 4,  // the case entries that follow are the targets
  cfReturn = 5,  // the path ends; the depth must be 0
};

// One row: the opcodes first..last, which share every column.
//   name      the listing's mnemonic, at most 8 characters:
//               push      one item: the operand, or the implicit value
//               push0     one item of 0;  push-1: one item of -1
//               grow      one item that keeps what its slot last held
//               load      one item, copied from the variable the operand names
//               fetch     the top replaced by the variable the operand names
//               dup       the top copied
//               popclr    one item removed, the new top cleared
//               pop, pop2 one or two items removed;  popn: as many as the
//                         operand says
//               popcount  as many items as the top says, and a result of 0
//               call      a call that removes its counted arguments and
//                         leaves a result
//               add .. eq two items combined into one; neg, bool, not: the
//                         top changed
//               setmem    the procedure's frame size, which starts its frame
//               nop       no effect
//   form      the operand words after the opcode word and how they are read
//   effect    what the instruction does to the stack
//   flow      how control goes on after it
//   counts    before, between, after. kDrop: the items removed (before).
//             kCounted: the items removed before the count is read from the
//             new top, between reading it and removing that many, and after;
//             then one result of 0 is pushed. 0, 1, 0 leaves D - T; 1, 0, 0
//             D - S; 1, 1, 0 D - 1 - S; 0, 1, 1 D - 1 - T.
struct OpcodeRow {
  uint16_t first, last;
  std::string_view name;
  TForm form;
  TEffect effect;
  TCmdFlow flow;
  int8_t before = 0, between = 0, after = 0;
};

// Every opcode word, in order, each once. Opcodes from 0x60 up have no
// operand. The switch (0x5E) has none of its own; its case table follows
// it, two words per entry. Opcode 0xFF is what the interpreter takes a case
// entry for (kCaseEntry below): a jump to the entry's target; an opcode word
// 0x00FF in the code is taken alike, with no operand.
// clang-format off
inline constexpr OpcodeRow kOpcodeRows[] = {
    // first last   name        form            effect                  flow      counts
    {0x00,  0x00,   "nop",      kFormNone,      TEffect::kNone,         cfNext},
    {0x01,  0x01,   "push",     kFormWord,      TEffect::kPushWord,     cfNext},
    {0x02,  0x02,   "push",     kFormDWord,     TEffect::kPushDWord,    cfNext},
    {0x03,  0x03,   "push",     kFormWord,      TEffect::kPushWord,     cfNext},
    {0x04,  0x04,   "push0",    kFormWord,      TEffect::kPushZero,     cfNext},
    {0x05,  0x05,   "load",     kFormWord,      TEffect::kPushVar,      cfNext},
    {0x06,  0x06,   "push0",    kFormWord,      TEffect::kPushZero,     cfNext},
    {0x07,  0x07,   "dup",      kFormNone,      TEffect::kDup,          cfNext},
    {0x08,  0x08,   "popclr",   kFormNone,      TEffect::kDropClear,    cfNext},
    {0x09,  0x28,   "push",     kFormImplicit,  TEffect::kPushWord,     cfNext},
    {0x29,  0x29,   "nop",      kFormWord,      TEffect::kNone,         cfNext},
    {0x2A,  0x2A,   "fetch",    kFormWord,      TEffect::kPeekVar,      cfNext},
    {0x2B,  0x2B,   "nop",      kFormWord,      TEffect::kNone,         cfNext},
    {0x2C,  0x2C,   "pop",      kFormNone,      TEffect::kDrop,         cfNext,   1},
    {0x2D,  0x2D,   "pop2",     kFormNone,      TEffect::kDrop,         cfNext,   2},
    {0x2E,  0x2E,   "popn",     kFormWord,      TEffect::kDropOperand,  cfNext},
    {0x2F,  0x30,   "popcount", kFormNone,      TEffect::kCounted,      cfNext,   0, 1, 0},
    {0x31,  0x31,   "jump",     kFormDWord,     TEffect::kNone,         cfJump},
    {0x32,  0x33,   "branch",   kFormDWord,     TEffect::kDrop,         cfBranch, 1},
    {0x34,  0x34,   "call",     kFormDWord,     TEffect::kCounted,      cfCall,   1, 0, 0},
    {0x35,  0x35,   "return",   kFormNone,      TEffect::kDrop,         cfReturn, 1},
    {0x36,  0x37,   "nop",      kFormWord,      TEffect::kNone,         cfNext},
    {0x38,  0x3B,   "nop",      kFormNone,      TEffect::kNone,         cfNext},
    {0x3C,  0x3C,   "push0",    kFormNone,      TEffect::kPushZero,     cfNext},
    {0x3D,  0x3D,   "push-1",   kFormNone,      TEffect::kPushMinusOne, cfNext},
    {0x3E,  0x3E,   "add",      kFormNone,      TEffect::kBinary,       cfNext},
    {0x3F,  0x3F,   "sub",      kFormNone,      TEffect::kBinary,       cfNext},
    {0x40,  0x40,   "mul",      kFormNone,      TEffect::kBinary,       cfNext},
    {0x41,  0x41,   "div",      kFormNone,      TEffect::kBinary,       cfNext},
    {0x42,  0x42,   "rem",      kFormNone,      TEffect::kBinary,       cfNext},
    {0x43,  0x43,   "or",       kFormNone,      TEffect::kBinary,       cfNext},
    {0x44,  0x44,   "and",      kFormNone,      TEffect::kBinary,       cfNext},
    {0x45,  0x45,   "xor",      kFormNone,      TEffect::kBinary,       cfNext},
    {0x46,  0x46,   "lor",      kFormNone,      TEffect::kBinary,       cfNext},
    {0x47,  0x47,   "land",     kFormNone,      TEffect::kBinary,       cfNext},
    {0x48,  0x48,   "shl",      kFormNone,      TEffect::kBinary,       cfNext},
    {0x49,  0x49,   "shr",      kFormNone,      TEffect::kBinary,       cfNext},
    {0x4A,  0x4A,   "lt",       kFormNone,      TEffect::kBinary,       cfNext},
    {0x4B,  0x4B,   "gt",       kFormNone,      TEffect::kBinary,       cfNext},
    {0x4C,  0x4C,   "le",       kFormNone,      TEffect::kBinary,       cfNext},
    {0x4D,  0x4D,   "ge",       kFormNone,      TEffect::kBinary,       cfNext},
    {0x4E,  0x4E,   "ne",       kFormNone,      TEffect::kBinary,       cfNext},
    {0x4F,  0x4F,   "eq",       kFormNone,      TEffect::kBinary,       cfNext},
    {0x50,  0x50,   "neg",      kFormNone,      TEffect::kUnary,        cfNext},
    {0x51,  0x51,   "bool",     kFormNone,      TEffect::kUnary,        cfNext},
    {0x52,  0x52,   "not",      kFormNone,      TEffect::kUnary,        cfNext},
    {0x53,  0x53,   "grow",     kFormNone,      TEffect::kPushKeep,     cfNext},
    {0x54,  0x54,   "nop",      kFormNone,      TEffect::kNone,         cfNext},
    {0x55,  0x55,   "setmem",   kFormWord,      TEffect::kSetmem,       cfNext},
    {0x56,  0x56,   "push0",    kFormDWord,     TEffect::kPushZero,     cfNext},
    {0x57,  0x57,   "call",     kFormDWord,     TEffect::kCounted,      cfCall,   1, 1, 0},
    {0x58,  0x58,   "call",     kFormTwoDWords, TEffect::kCounted,      cfCall,   0, 1, 0},
    {0x59,  0x59,   "call",     kFormTwoDWords, TEffect::kCounted,      cfCall,   1, 1, 0},
    {0x5A,  0x5A,   "call",     kFormDWord,     TEffect::kCounted,      cfCall,   0, 1, 0},
    {0x5B,  0x5B,   "nop",      kFormNone,      TEffect::kNone,         cfNext},
    {0x5C,  0x5C,   "grow",     kFormTwoDWords, TEffect::kPushKeep,     cfNext},
    {0x5D,  0x5D,   "nop",      kFormNone,      TEffect::kNone,         cfNext},
    {0x5E,  0x5E,   "switch",   kFormNone,      TEffect::kDrop,         cfSwitch, 1},
    {0x5F,  0x5F,   "popcount", kFormNone,      TEffect::kCounted,      cfNext,   0, 1, 1},
    {0x60,  0xFE,   "nop",      kFormNone,      TEffect::kNone,         cfNext},
    {0xFF,  0xFF,   "case",     kFormNone,      TEffect::kNone,         cfJump},
    {0x100, 0xFFFF, "nop",      kFormNone,      TEffect::kNone,         cfNext},
};
// clang-format on

// The row of opcode word op.
constexpr const OpcodeRow& RowOf(uint16_t op) {
  for (const OpcodeRow& row : kOpcodeRows) {
    if (op <= row.last) return row;
  }
  return kOpcodeRows[0];  // not reached: the rows end at 0xFFFF
}

// Opcodes from this one up have no operand words: the decoder's and the
// interpreter's tables stop here, or just above.
inline constexpr int32_t kOpcodesWithOperands = 0x60;

// The rows list every opcode word once, in order; those from
// kOpcodesWithOperands up have no operand.
constexpr bool RowsAreWellFormed() {
  uint32_t next = 0;
  for (const OpcodeRow& row : kOpcodeRows) {
    if (row.first != next || row.last < row.first) return false;
    if (row.last >= kOpcodesWithOperands && row.form != kFormNone) return false;
    next = row.last + 1u;
  }
  return next == 0x10000;
}
static_assert(RowsAreWellFormed());

// The opcodes the code handles by name.
inline constexpr uint16_t kOpPushWord = 0x01;
inline constexpr uint16_t kOpReturn = 0x35;
inline constexpr uint16_t kOpFirstArithmetic = 0x3E;  // 0x3E..0x52: S op T and op T
inline constexpr uint16_t kOpLastArithmetic = 0x52;
inline constexpr uint16_t kOpQuotient = 0x41;
inline constexpr uint16_t kOpRemainder = 0x42;
inline constexpr uint16_t kOpSetmem = 0x55;
inline constexpr uint16_t kOpSwitch = 0x5E;
inline constexpr uint16_t kOpDropCounted = 0x5F;
// The record kinds that are not opcodes of the code stream: an entry of a
// switch's case table and the end of the table.
inline constexpr uint16_t kCaseEntry = 0xFF;
inline constexpr uint16_t kSwitchEnd = 0xFE;

static_assert(RowOf(kOpPushWord).effect == TEffect::kPushWord &&
              RowOf(kOpPushWord).form == kFormWord);
static_assert(RowOf(kOpReturn).flow == cfReturn);
static_assert(RowOf(kOpQuotient).name == "div" && RowOf(kOpRemainder).name == "rem");
static_assert(RowOf(kOpSetmem).effect == TEffect::kSetmem);
static_assert(RowOf(kOpSwitch).flow == cfSwitch);
static_assert(RowOf(kOpDropCounted).effect == TEffect::kCounted &&
              RowOf(kOpDropCounted).after == 1);
static_assert(RowOf(kCaseEntry).flow == cfJump && RowOf(kSwitchEnd).flow == cfNext);
