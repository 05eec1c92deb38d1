// Short names for the records of the code, after what the interpreter does
// with each: the stack effect or the way control goes on.
#pragma once

#include <cstdint>
#include <string_view>

#include "analysis/dasm.h"

// The name of the instruction with opcode word op; "case" and "end" for the
// entries and the end of a switch's case table.
std::string_view CmdName(uint16_t op, TCmdKind kind);
