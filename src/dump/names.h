// Short names for the records of the code, from the opcode table: after what
// the interpreter does with each, the stack effect or the way control goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "analysis/decode.h"

// The longest name CmdName gives.
inline constexpr size_t kCmdNameWidth = 8;

// The name of the instruction with opcode word op; "case" and "end" for the
// entries and the end of a switch's case table. Blanks follow it up to
// kCmdNameWidth characters, so that a listing can copy that many at once.
std::string_view CmdName(uint16_t op, TCmdKind kind);
