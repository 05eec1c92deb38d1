// Hexadecimal text for the numbers in messages and names: upper-case digits,
// most significant first, always the full width.
#pragma once

#include <cstdint>
#include <string>

// Two digits.
std::string ByteToHex(uint8_t b);
// Eight digits; a negative value shows its two's-complement pattern.
std::string DWordToHex(uint32_t v);
// The same eight digits written to out, for a message put together in place.
void DWordToHex(uint32_t v, char (&out)[8]);
