// qrndump's names for the records: each opcode's from its row of the opcode
// table.
#include "dump/names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "analysis/opcodes.h"

namespace {

TEST(CmdName, EachOpcodeHasItsRowsName) {
  auto check = [](uint32_t op, const OpcodeRow& row) {
    const std::string_view name = CmdName(static_cast<uint16_t>(op), TCmdKind::Instruction);
    EXPECT_EQ(name, row.name) << std::hex << op;
    // Blanks follow it, so that a listing copies the whole width at once.
    EXPECT_EQ(std::string_view(name.data(), kCmdNameWidth).find_first_not_of(' ', name.size()),
              std::string_view::npos)
        << std::hex << op;
  };
  for (const OpcodeRow& row : kOpcodeRows) {
    // Above 0x100 every opcode shares one entry: the last stands for them.
    for (uint32_t op = row.first; op <= std::min<uint32_t>(row.last, 0x100); ++op) check(op, row);
    check(row.last, row);
  }
  EXPECT_EQ(CmdName(0x35, TCmdKind::CaseEntry), "case");
  EXPECT_EQ(CmdName(0x35, TCmdKind::SwitchEnd), "end");
}

}  // namespace
