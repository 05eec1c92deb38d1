#include "base/hex.h"

std::string ByteToHex(uint8_t b) {
  static const char kDigits[] = "0123456789ABCDEF";
  return {kDigits[b >> 4], kDigits[b & 15]};
}

std::string DWordToHex(uint32_t v) {
  return ByteToHex(static_cast<uint8_t>(v >> 24)) + ByteToHex(static_cast<uint8_t>(v >> 16)) +
         ByteToHex(static_cast<uint8_t>(v >> 8)) + ByteToHex(static_cast<uint8_t>(v));
}
