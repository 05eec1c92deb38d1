/*
 * Implements the stream's out-of-line members. Writes go through Reserve, which grows the data to
 * the write's end and returns where to store. Reads that miss the header's in-place path fall back
 * to ReadBigEndian, which pads missing bytes with zeros.
 */
#include "model/stream.h"

#include <algorithm>
#include <cstring>

#include "platform/memory.h"

TBufferStream::TBufferStream(int32_t size, uint8_t fill) {
  // A negative size gives an empty stream rather than a huge unsigned count.
  const size_t n = static_cast<size_t>(size > 0 ? size : 0);
  ReserveDoubling(data_, n);
  data_.assign(n, fill);
}

void TBufferStream::Load(TBytes data) {
  data_ = std::move(data);
  Position = 0;
}

void TBufferStream::ReadBytes(void* dest, int32_t n) {
  if (n <= 0) return;
  std::memcpy(dest, data_.data() + Position, static_cast<size_t>(n));
  Position += n;
}

uint32_t TBufferStream::ReadBigEndian(int width) {
  // A cursor before the start (a damaged index turned into an address) reads
  // nothing either.
  if (Position < 0 || Position >= Size()) return 0;
  uint32_t v = 0;
  for (int i = 0; i < width; ++i) {
    int64_t at = static_cast<int64_t>(Position) + i;
    // Bytes past the end shift in as zeros. For example, with Size 3, Position 2 and width 2, v is
    // data[2] << 8, and the cursor stops at 3.
    v = (v << 8) | (at < Size() ? data_[static_cast<size_t>(at)] : 0);
  }
  Position =
      static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(Position) + width, Size()));
  return v;
}

uint8_t* TBufferStream::Reserve(int32_t n) {
  // A cursor past the old end leaves a gap, which the resize below fills with zeros.
  size_t end = static_cast<size_t>(Position) + static_cast<size_t>(n);
  ReserveDoubling(data_, end);
  if (end > data_.size()) data_.resize(end, 0);
  uint8_t* at = data_.data() + Position;
  Position += n;
  return at;
}

void TBufferStream::WriteBytes(const void* src, int32_t n) {
  if (n <= 0) return;
  if (static_cast<size_t>(Position) == data_.size()) {
    // At the end the bytes are appended, without zeros written first.
    const uint8_t* bytes = static_cast<const uint8_t*>(src);
    ReserveDoubling(data_, data_.size() + static_cast<size_t>(n));
    data_.insert(data_.end(), bytes, bytes + n);
    Position += n;
    return;
  }
  std::memcpy(Reserve(n), src, static_cast<size_t>(n));
}

void TBufferStream::WriteByte(uint8_t b) { *Reserve(1) = b; }

void TBufferStream::WriteWord(uint32_t v) {
  uint8_t* p = Reserve(2);
  // Most significant byte first, so 0x1234 is stored as 12 then 34.
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void TBufferStream::WriteDWord(uint32_t v) {
  uint8_t* p = Reserve(4);
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

void TBufferStream::WriteText(std::string_view text) {
  WriteBytes(text.data(), static_cast<int32_t>(text.size()));
}
