// Memory for the blocks that grow with the script: the file as read (which
// becomes the code stream), the instruction records and the lists of the
// model.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

// A large script has hundreds of megabytes of such blocks, each byte written
// once. The system hands fresh memory out a page at a time on first touch,
// and with 4 KiB pages those touches cost more than the work done on the bytes
// (above all on a virtual machine). This asks for large (2 MiB) pages for a
// block that the allocator has just handed out and nothing has touched yet.
// Only a hint: blocks below 4 MiB are left alone, and where the system has no
// large pages nothing changes.
void AdviseLargePages(void* block, size_t bytes);

// Gives v room for n elements in all, in a new block that has asked for large
// pages before anything is moved into it. The block at least doubles, as the
// vector itself would grow: a caller that reserves a little more each time (a
// list that an object table names again and again) then moves the elements
// a few times in all, not once per call.
template <typename T, typename A>
void ReserveLarge(std::vector<T, A>& v, size_t n) {
  if (n <= v.capacity()) return;
  std::vector<T, A> bigger;
  bigger.reserve(std::max(n, 2 * v.capacity()));
  AdviseLargePages(bigger.data(), bigger.capacity() * sizeof(T));
  bigger.insert(bigger.end(), std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()));
  v.swap(bigger);
}

// An allocator whose vectors grow without setting the new elements: a block
// that a read is about to fill is not zeroed first. An element given a value
// (resize(n, 0), insert) gets it as usual.
template <typename T>
struct TNoInitAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = TNoInitAllocator<U>;
  };
  TNoInitAllocator() = default;
  template <typename U>
  TNoInitAllocator(const TNoInitAllocator<U>&) noexcept {}

  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// Bytes of a file or of a buffer built in memory.
using TBytes = std::vector<uint8_t, TNoInitAllocator<uint8_t>>;
