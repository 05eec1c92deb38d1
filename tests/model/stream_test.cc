/*
 * Checks TBufferStream's byte rules against fixed expectations. It covers big-endian word and
 * dword reads and writes, reads at, past and before the ends, and writes that overwrite, extend or
 * zero-fill. It also covers how ReadBytes and Load treat the cursor. Most rules sit in one table
 * of StreamCase rows. Each row starts a fresh stream from its bytes, sets the public Position,
 * runs one operation and then compares the returned value, the full content, the size and the
 * cursor.
 */
#include "model/stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/disk.h"
#include "support/fatal.h"
#include "support/scratch.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the whole content, Size() bytes from Data(), whatever the cursor, so a comparison sees
// every byte.
Bytes BytesOf(const TBufferStream& s) { return Bytes(s.Data(), s.Data() + s.Size()); }

// Fills a fresh stream through WriteBytes; callers set Position themselves afterwards, so where
// this leaves the cursor does not affect them.
TBufferStream StreamOf(const Bytes& bytes) {
  TBufferStream s;
  s.WriteBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
  return s;
}

// One operation on a stream holding `before` with the cursor at `position`:
// what it returns (reads only), the bytes after it and the cursor after it.
struct StreamCase {
  std::string name;
  Bytes before;
  // Set directly before op; the edge rows use negative values and values beyond the size.
  int32_t position;
  std::function<int64_t(TBufferStream&)> op;
  int64_t result;  // 0 for writes
  Bytes after;
  // Cursor expected after op; a read cut off by the end stops at the size, e.g. a dword read at 7
  // of ten bytes ends at 10.
  int32_t positionAfter;
};

auto ReadWord = [](TBufferStream& s) -> int64_t { return s.ReadWord(); };
auto ReadDWord = [](TBufferStream& s) -> int64_t { return s.ReadDWord(); };
// Wraps a void writer so write rows fit the op column; the wrapper always returns 0, the result
// those rows expect.
auto Write(std::function<void(TBufferStream&)> write) {
  return [write](TBufferStream& s) -> int64_t {
    write(s);
    return 0;
  };
}

// Each byte equals its own index, so a result shows which offsets were read: a dword at 7 takes 7,
// 8, 9 and one zero, giving 0x07080900.
const Bytes kTen = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

TEST(BufferStream, Rules) {
  const std::vector<StreamCase> cases = {
      {"new stream, word", {}, 0, ReadWord, 0, {}, 0},
      {"new stream, dword", {}, 0, ReadDWord, 0, {}, 0},
      {"word big-endian, unsigned", {0xFF, 0xFE}, 0, ReadWord, 65534, {0xFF, 0xFE}, 2},
      {"dword big-endian, signed",
       {0xFF, 0xFF, 0xFF, 0xFE},
       0,
       ReadDWord,
       -2,
       {0xFF, 0xFF, 0xFF, 0xFE},
       4},
      {"tag", {0x53, 0x54, 0x4F, 0x33}, 0, ReadDWord, 0x53544F33, {0x53, 0x54, 0x4F, 0x33}, 4},
      {"word at the end", kTen, 10, ReadWord, 0, kTen, 10},
      {"word past the end", kTen, 12, ReadWord, 0, kTen, 12},
      {"dword at the end", kTen, 10, ReadDWord, 0, kTen, 10},
      {"word before the start", kTen, -4, ReadWord, 0, kTen, -4},
      {"dword before the start", kTen, -1, ReadDWord, 0, kTen, -1},
      // A value cut off by the end: the bytes there, zeros for the rest.
      {"word with one byte left", {0xAB}, 0, ReadWord, 0xAB00, {0xAB}, 1},
      {"dword with three bytes left", kTen, 7, ReadDWord, 0x07080900, kTen, 10},
      {"dword with one byte left", kTen, 9, ReadDWord, 0x09000000, kTen, 10},
      {"dword to a new stream",
       {},
       0,
       Write([](auto& s) { s.WriteDWord(0x53544F33); }),
       0,
       {0x53, 0x54, 0x4F, 0x33},
       4},
      {"word inside",
       kTen,
       2,
       Write([](auto& s) { s.WriteWord(0x1234); }),
       0,
       {0, 1, 0x12, 0x34, 4, 5, 6, 7, 8, 9},
       4},
      {"word ending at the end",
       kTen,
       8,
       Write([](auto& s) { s.WriteWord(0x1234); }),
       0,
       {0, 1, 2, 3, 4, 5, 6, 7, 0x12, 0x34},
       10},
      {"word across the end",
       kTen,
       9,
       Write([](auto& s) { s.WriteWord(0x1234); }),
       0,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 0x12, 0x34},
       11},
      {"word ignores bits above 15",
       {},
       0,
       Write([](auto& s) { s.WriteWord(0xABCD1234); }),
       0,
       {0x12, 0x34},
       2},
      {"byte past the end fills the gap",
       {},
       5,
       Write([](auto& s) { s.WriteByte(0xFF); }),
       0,
       {0, 0, 0, 0, 0, 0xFF},
       6},
      {"dword past the end fills the gap",
       {1},
       3,
       Write([](auto& s) { s.WriteDWord(0xFFFFFFFE); }),
       0,
       {1, 0, 0, 0xFF, 0xFF, 0xFF, 0xFE},
       7},
      {"text without terminator",
       {},
       0,
       Write([](auto& s) { s.WriteText("STRG"); }),
       0,
       {0x53, 0x54, 0x52, 0x47},
       4},
      {"empty text", {}, 3, Write([](auto& s) { s.WriteText(""); }), 0, {}, 3},
      {"bytes",
       kTen,
       9,
       Write([](auto& s) { s.WriteBytes("\x01\x02\x03", 3); }),
       0,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3},
       12},
      {"no bytes", {}, 4, Write([](auto& s) { s.WriteBytes("x", 0); }), 0, {}, 4},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own stream, so no row sees another row's writes or cursor.
    TBufferStream s = StreamOf(c.before);
    s.Position = c.position;
    EXPECT_EQ(c.op(s), c.result);
    EXPECT_EQ(BytesOf(s), c.after);
    // The size the stream reports is checked on its own, not only through the copied content.
    EXPECT_EQ(s.Size(), static_cast<int32_t>(c.after.size()));
    EXPECT_EQ(s.Position, c.positionAfter);
  }
}

TEST(BufferStream, ReadBytesCopiesAndMoves) {
  TBufferStream s = StreamOf(kTen);
  s.Position = 3;
  uint8_t got[4] = {};
  // Copies four bytes from the cursor, 3 through 6, and advances the cursor by four to 7.
  s.ReadBytes(got, 4);
  EXPECT_EQ(Bytes(got, got + 4), (Bytes{3, 4, 5, 6}));
  EXPECT_EQ(s.Position, 7);
  // A zero-length read with a null destination moves neither the cursor nor the content.
  s.ReadBytes(nullptr, 0);
  EXPECT_EQ(s.Position, 7);
  EXPECT_EQ(BytesOf(s), kTen);
}

TEST(BufferStream, LoadReplacesTheContent) {
  TBufferStream s = StreamOf(kTen);
  s.Position = 6;
  // Load swaps in the new content and resets the cursor to 0, even though it was at 6, past the
  // new three-byte end.
  s.Load(TBytes{1, 2, 3});
  EXPECT_EQ(BytesOf(s), (Bytes{1, 2, 3}));
  EXPECT_EQ(s.Position, 0);
  s.Position = 2;
  // Loading nothing leaves size 0 and the cursor at 0 rather than at the old position 2.
  s.Load(TBytes{});
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Position, 0);
}

}  // namespace
