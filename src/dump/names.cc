#include "dump/names.h"

#include <algorithm>
#include <array>

namespace {

// A name and the blanks after it.
struct TPadded {
  char text[kCmdNameWidth];
  size_t size;

  constexpr TPadded(std::string_view name = {}) : text{}, size(name.size()) {
    for (size_t i = 0; i < kCmdNameWidth; ++i) text[i] = i < name.size() ? name[i] : ' ';
  }
  std::string_view View() const { return {text, size}; }
};

// The names of the opcodes from the opcode table; every opcode word above
// 0xFF shares the last.
constexpr int32_t kNamedOpcodes = 0x100;
constexpr auto kNames = [] {
  std::array<TPadded, kNamedOpcodes + 1> names{};
  for (int op = 0; op <= kNamedOpcodes; ++op) {
    names[op] = TPadded(RowOf(static_cast<uint16_t>(op)).name);
  }
  return names;
}();
constexpr TPadded kEnd("end");

static_assert(std::ranges::all_of(kOpcodeRows, [](const OpcodeRow& row) {
  return row.name.size() <= kCmdNameWidth;
}));

}  // namespace

std::string_view CmdName(uint16_t op, TCmdKind kind) {
  switch (kind) {
    case TCmdKind::CaseEntry:
      return kNames[kCaseEntry].View();
    case TCmdKind::SwitchEnd:
      return kEnd.View();
    case TCmdKind::Instruction:
      break;
  }
  return kNames[std::min<uint16_t>(op, kNamedOpcodes)].View();
}
