#include "model/stream.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<uint8_t> Bytes(const TBufferStream& s) {
  return std::vector<uint8_t>(s.Data(), s.Data() + s.Size());
}

TEST(BufferStream, NewStreamReadsZeroAndStays) {
  TBufferStream s;
  EXPECT_EQ(s.ReadWord(), 0);
  EXPECT_EQ(s.ReadDWord(), 0);
  EXPECT_EQ(s.Position, 0);
  EXPECT_EQ(s.Size(), 0);
}

TEST(BufferStream, DWordRoundTrip) {
  TBufferStream s;
  s.WriteDWord(0x53544F33);
  EXPECT_EQ(Bytes(s), (std::vector<uint8_t>{0x53, 0x54, 0x4F, 0x33}));
  EXPECT_EQ(s.Position, 4);
  s.Position = 0;
  EXPECT_EQ(s.ReadDWord(), 0x53544F33);
}

}  // namespace
