// One bit per index, for marks kept on every word of a large script.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "platform/memory.h"

class TBitmap {
 public:
  // Room for the indexes 0..n-1; bits that the room gains are clear.
  void Resize(int64_t n) {
    words_.resize(static_cast<size_t>((n + 63) / 64));
    size_ = n;
  }
  int64_t Size() const { return size_; }
  void Reset() {
    words_.clear();
    size_ = 0;
  }

  // Indexes outside the room read as clear.
  bool Test(int64_t i) const {
    const uint64_t u = static_cast<uint64_t>(i);
    return u < static_cast<uint64_t>(size_) && (words_[u / 64] >> (u % 64) & 1) != 0;
  }
  // i must lie inside the room.
  void Set(int64_t i) {
    const uint64_t u = static_cast<uint64_t>(i);
    words_[u / 64] |= uint64_t{1} << (u % 64);
  }
  void Clear(int64_t i) {
    const uint64_t u = static_cast<uint64_t>(i);
    words_[u / 64] &= ~(uint64_t{1} << (u % 64));
  }

  // The number of set indexes in from..to-1.
  int64_t Count(int64_t from, int64_t to) const {
    int64_t n = 0;
    for (int64_t i = from; i < to;) {
      const int64_t stop = std::min(to, (i / 64 + 1) * 64);
      const uint64_t word = words_[static_cast<size_t>(i / 64)] >> (i % 64);
      const int64_t width = stop - i;
      n += std::popcount(width == 64 ? word : word & ((uint64_t{1} << width) - 1));
      i = stop;
    }
    return n;
  }

 private:
  std::vector<uint64_t, TLargeAllocator<uint64_t>> words_;
  int64_t size_ = 0;
};
