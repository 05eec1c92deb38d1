// The stack map: "STCK", the word count and one 16-bit slot per code word at
// the word's own offset, holding the depth before each instruction that a
// trace reached and 0xFFFF everywhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

class TDasmList;
class TProgress;

// Hands the stack map that the traces left in dasm to write, a megabyte at a
// time, counting the records in progress. False, and nothing handed on, when
// there is no code stream: nothing was decoded, and there is no room even
// for the map's head.
bool WriteStackMap(const TDasmList& dasm, TProgress& progress,
                   const std::function<void(const uint8_t*, size_t)>& write);
