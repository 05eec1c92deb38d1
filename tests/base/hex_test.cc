#include "base/hex.h"

#include <gtest/gtest.h>

namespace {

TEST(Hex, UpperCaseFixedWidth) {
  EXPECT_EQ(ByteToHex(0x00), "00");
  EXPECT_EQ(ByteToHex(0xA5), "A5");
  EXPECT_EQ(ByteToHex(0xFF), "FF");
  EXPECT_EQ(DWordToHex(0), "00000000");
  EXPECT_EQ(DWordToHex(0x1A2B), "00001A2B");
  EXPECT_EQ(DWordToHex(static_cast<uint32_t>(-1)), "FFFFFFFF");
  EXPECT_EQ(DWordToHex(0x80000001u), "80000001");
}

}  // namespace
