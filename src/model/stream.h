// TBufferStream: the one container for binary data. A byte buffer held wholly
// in memory with a single cursor shared by reads and writes. Every value is
// big-endian, whatever the host's byte order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/memory.h"

class TBufferStream {
 public:
  TBufferStream() = default;
  // A stream of size bytes, every byte fill; the cursor at 0.
  TBufferStream(int32_t size, uint8_t fill);
  TBufferStream(const TBufferStream&) = default;
  TBufferStream(TBufferStream&&) noexcept = default;
  TBufferStream& operator=(const TBufferStream&) = default;
  TBufferStream& operator=(TBufferStream&&) noexcept = default;
  virtual ~TBufferStream() = default;

  // The cursor: where the next read or write begins. Any caller may set it to
  // any non-negative value, also at or past the end.
  int32_t Position = 0;

  // The logical size: always the number of bytes in Data().
  int32_t Size() const { return static_cast<int32_t>(data_.size()); }
  const uint8_t* Data() const { return data_.data(); }

  // Replaces the whole content with data (a whole file's bytes); the cursor
  // goes to 0.
  void Load(TBytes data);

  // Copies n bytes at the cursor into dest and moves past them. The caller
  // keeps n within Size() - Position.
  void ReadBytes(void* dest, int32_t n);

  // Words and dwords, most significant byte first. At or past the end, and
  // at a negative cursor, they read as 0 and the cursor stays. A value that
  // starts before the end but runs past it reads the bytes that are there,
  // the missing ones as zeros, and leaves the cursor at the end.
  uint16_t ReadWord() {
    // Mostly the whole word lies inside the data: read it in place.
    if (Position < 0 || Position > Size() - 2) return static_cast<uint16_t>(ReadBigEndian(2));
    const uint8_t* p = data_.data() + Position;
    Position += 2;
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
  }
  int32_t ReadDWord() {
    if (Position < 0 || Position > Size() - 4) return static_cast<int32_t>(ReadBigEndian(4));
    const uint8_t* p = data_.data() + Position;
    Position += 4;
    return static_cast<int32_t>(uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 |
                                p[3]);
  }

  // Every write stores its bytes at the cursor and moves past them. A write
  // that reaches past the end grows the data to exactly the write's end, and
  // a gap between the old end and the cursor is filled with zero bytes.
  void WriteBytes(const void* src, int32_t n);
  void WriteByte(uint8_t b);
  void WriteWord(uint32_t v);  // bits above 15 are ignored
  void WriteDWord(uint32_t v);
  void WriteText(std::string_view text);  // no length, no terminator

  // Drops the bytes from size on; the cursor stays where it is.
  void Truncate(int32_t size) {
    if (size >= 0 && size < Size()) data_.resize(static_cast<size_t>(size));
  }
  // Gives the memory past the data back to the system, where it can be
  // without a copy (see ReleaseTail).
  void ReleaseUnused() { ReleaseTail(data_.data(), data_.size(), data_.capacity()); }

 private:
  uint32_t ReadBigEndian(int width);
  uint8_t* Reserve(int32_t n);  // grows for a write of n bytes at the cursor

  TBytes data_;
};
