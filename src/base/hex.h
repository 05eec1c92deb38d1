// Hexadecimal text for the numbers in messages, names and listings:
// upper-case digits, most significant first, always the full width.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

// v in upper-case hexadecimal, its low `digits` (1 to 8) digits, at `at`;
// gives their end. A listing writes several numbers so on each of millions
// of lines, and a damaged script logs a line every few instructions, so
// all digits are made at once: the nibbles are spread one to a
// byte, and each byte becomes '0' + n, plus 7 more from 'A' on (n + 6
// carries into bit 4 exactly when n is past 9).
inline char* PutHex(char* at, uint32_t v, int digits) {
  // Four digits need only the low half spread.
  uint64_t x = digits > 4 ? (uint64_t{v} | uint64_t{v} << 16) & 0x0000FFFF0000FFFF : v & 0xFFFF;
  x = (x | x << 8) & 0x00FF00FF00FF00FF;
  x = (x | x << 4) & 0x0F0F0F0F0F0F0F0F;  // byte i holds nibble i
  x += 0x3030303030303030 + ((x + 0x0606060606060606) >> 4 & 0x0101010101010101) * 7;
  // The most significant of the digits wanted goes first in memory.
  if constexpr (std::endian::native == std::endian::little) {
    x = __builtin_bswap64(x) >> (64 - 8 * digits);
  } else {
    x <<= 64 - 8 * digits;
  }
  std::memcpy(at, &x, static_cast<size_t>(digits));
  return at + digits;
}

// Two digits.
std::string ByteToHex(uint8_t b);
// Eight digits; a negative value shows its two's-complement pattern.
std::string DWordToHex(uint32_t v);
