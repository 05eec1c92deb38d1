#include "dump/names.h"

#include <array>

namespace {

// Every opcode the interpreter gives an effect, by what it does:
//   push      one item: the operand, or the implicit value of 0x09..0x28
//   push0     one item of 0;  push-1: one item of -1
//   grow      one item that keeps what its slot last held
//   load      one item, copied from the variable the operand names
//   fetch     the top replaced by the variable the operand names
//   dup       the top copied
//   popclr    one item removed, the new top cleared
//   pop, pop2 one or two items removed;  popn: as many as the operand says
//   popcount  as many items as the top says, and a result of 0
//   call      a call that removes its counted arguments and leaves a result
//   add .. eq two items combined into one; neg, bool, not: the top changed
//   setmem    the procedure's frame size, which starts its frame
// Opcodes the interpreter gives no effect are "nop".
struct TNameRow {
  uint16_t first, last;
  std::string_view name;
};
constexpr TNameRow kNameTable[] = {
    {0x01, 0x03, "push"},      {0x04, 0x04, "push0"},     {0x05, 0x05, "load"},
    {0x06, 0x06, "push0"},     {0x07, 0x07, "dup"},       {0x08, 0x08, "popclr"},
    {0x09, 0x28, "push"},      {0x2A, 0x2A, "fetch"},     {0x2C, 0x2C, "pop"},
    {0x2D, 0x2D, "pop2"},      {0x2E, 0x2E, "popn"},      {0x2F, 0x30, "popcount"},
    {0x31, 0x31, "jump"},      {0x32, 0x33, "branch"},    {0x34, 0x34, "call"},
    {0x35, 0x35, "return"},    {0x3C, 0x3C, "push0"},     {0x3D, 0x3D, "push-1"},
    {0x3E, 0x3E, "add"},       {0x3F, 0x3F, "sub"},       {0x40, 0x40, "mul"},
    {0x41, 0x41, "div"},       {0x42, 0x42, "rem"},       {0x43, 0x43, "or"},
    {0x44, 0x44, "and"},       {0x45, 0x45, "xor"},       {0x46, 0x46, "lor"},
    {0x47, 0x47, "land"},      {0x48, 0x48, "shl"},       {0x49, 0x49, "shr"},
    {0x4A, 0x4A, "lt"},        {0x4B, 0x4B, "gt"},        {0x4C, 0x4C, "le"},
    {0x4D, 0x4D, "ge"},        {0x4E, 0x4E, "ne"},        {0x4F, 0x4F, "eq"},
    {0x50, 0x50, "neg"},       {0x51, 0x51, "bool"},      {0x52, 0x52, "not"},
    {0x53, 0x53, "grow"},      {0x55, 0x55, "setmem"},    {0x56, 0x56, "push0"},
    {0x57, 0x5A, "call"},      {0x5C, 0x5C, "grow"},      {0x5E, 0x5E, "switch"},
    {0x5F, 0x5F, "popcount"},  {0xFF, 0xFF, "case"},
};

// A name and the blanks after it.
struct TPadded {
  char text[kCmdNameWidth];
  size_t size;

  constexpr TPadded(std::string_view name = "nop") : text{}, size(name.size()) {
    for (size_t i = 0; i < kCmdNameWidth; ++i) text[i] = i < name.size() ? name[i] : ' ';
  }
  std::string_view View() const { return {text, size}; }
};

constexpr auto kNames = [] {
  std::array<TPadded, 0x100> names{};
  for (const TNameRow& row : kNameTable) {
    for (int op = row.first; op <= row.last; ++op) names[op] = TPadded(row.name);
  }
  return names;
}();
constexpr TPadded kCase("case");
constexpr TPadded kEnd("end");
constexpr TPadded kNop;

}  // namespace

std::string_view CmdName(uint16_t op, TCmdKind kind) {
  switch (kind) {
    case TCmdKind::CaseEntry:
      return kCase.View();
    case TCmdKind::SwitchEnd:
      return kEnd.View();
    case TCmdKind::Instruction:
      break;
  }
  return op < kNames.size() ? kNames[op].View() : kNop.View();
}
