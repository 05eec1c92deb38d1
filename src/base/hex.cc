#include "base/hex.h"

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

}  // namespace

std::string ByteToHex(uint8_t b) { return {kDigits[b >> 4], kDigits[b & 15]}; }

std::string DWordToHex(uint32_t v) {
  char digits[8];
  DWordToHex(v, digits);
  return std::string(digits, sizeof digits);
}

void DWordToHex(uint32_t v, char (&out)[8]) {
  for (int i = 7; i >= 0; --i, v >>= 4) out[i] = kDigits[v & 15];
}
