/*
 * Checks the hex formatting helpers: ByteToHex and DWordToHex give upper-case digits of fixed
 * width, while PutHex writes only the requested low digits into a caller's buffer and returns
 * where it stopped.
 */
#include "base/hex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(Hex, UpperCaseFixedWidth) {
  EXPECT_EQ(ByteToHex(0x00), "00");
  EXPECT_EQ(ByteToHex(0xA5), "A5");
  EXPECT_EQ(ByteToHex(0xFF), "FF");
  EXPECT_EQ(DWordToHex(0), "00000000");
  EXPECT_EQ(DWordToHex(0x1A2B), "00001A2B");
  // Casting -1 to uint32_t gives all bits set, so all eight digits are F.
  EXPECT_EQ(DWordToHex(static_cast<uint32_t>(-1)), "FFFFFFFF");
  EXPECT_EQ(DWordToHex(0x80000001u), "80000001");
}

TEST(PutHex, EveryDigitAndWidth) {
  struct Case {
    uint32_t v;
    int digits;
    const char* text;
  };
  const Case cases[] = {
      {0, 8, "00000000"},
      {0x89ABCDEF, 8, "89ABCDEF"},
      {0x01234567, 8, "01234567"},
      {0xFFFFFFFF, 8, "FFFFFFFF"},
      {0x9A, 4, "009A"},
      {0xF00F, 4, "F00F"},
      // Only the low digits asked for are written.
      {0xDEADBEEF, 4, "BEEF"},
      {0xDEADBEEF, 2, "EF"},
      {0xDEADBEEF, 6, "ADBEEF"},
  };
  for (const Case& c : cases) {
    char buf[10];
    // Filling with dots makes any byte written past the requested digits show up in the
    // comparison.
    std::memset(buf, '.', sizeof buf);
    char* end = PutHex(buf, c.v, c.digits);
    EXPECT_EQ(std::string(buf, sizeof buf),
              std::string(c.text) + std::string(sizeof buf - std::strlen(c.text), '.'))
        << std::hex << c.v << " in " << c.digits;
    // The result points just past the last digit, so 4 digits give buf + 4.
    EXPECT_EQ(end, buf + c.digits);
  }
}

}  // namespace
