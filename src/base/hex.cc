/*
 * Wraps PutHex's fixed-width digits in strings: two for a byte, eight for a word.
 */
#include "base/hex.h"

std::string ByteToHex(uint8_t b) {
  char digits[2];
  PutHex(digits, b, 2);
  return std::string(digits, sizeof digits);
}

std::string DWordToHex(uint32_t v) {
  char digits[8];
  PutHex(digits, v, 8);
  return std::string(digits, sizeof digits);
}
