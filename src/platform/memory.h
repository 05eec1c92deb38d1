// Memory for the blocks that grow with the script: the file as read (which
// becomes the code stream), the instruction records and the lists of the
// model.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// A large script has tens of megabytes of such blocks, each byte written
// once. The system hands fresh memory out a page at a time on first touch,
// and with 4 KiB pages those touches cost more than the work done on the bytes
// (above all on a virtual machine, where each one can cost ten microseconds).
// So a block of kLargeBlock bytes or more comes straight from the system in a
// mapping of its own, aligned to 2 MiB, and asks for large pages for the
// whole 2 MiB it holds before anything touches it: one fault per 2 MiB
// instead of 512. The rest of it, less than 2 MiB, stays in small pages, so
// that no block takes more memory than its size rounded up to 4 KiB. Smaller
// blocks come from the usual heap. Where the system has no large pages the
// block is an ordinary mapping.
inline constexpr size_t kLargeBlock = size_t{2} << 20;
void* AllocateBlock(size_t bytes);  // throws std::bad_alloc
void FreeBlock(void* block, size_t bytes);
// Gives the system back the whole pages of a block of `bytes` (from
// AllocateBlock) that lie past its first `used` bytes: a block whose end is
// no longer needed then costs no memory for it. Those bytes read as zero
// when next touched. The large page that `used` ends in, no longer whole,
// is not made a large page again.
void ReleaseTail(void* block, size_t used, size_t bytes);

// Gives v room for n elements in all. The block at least doubles, as the
// vector itself would grow: a caller that reserves a little more each time (a
// list that an object table names again and again) then moves the elements a
// few times in all, not once per call.
template <typename T, typename A>
void ReserveDoubling(std::vector<T, A>& v, size_t n) {
  if (n <= v.capacity()) return;
  v.reserve(std::max(n, 2 * v.capacity()));
}

// An allocator for the vectors that grow with the script: large blocks as
// above.
template <typename T>
struct TLargeAllocator {
  using value_type = T;
  TLargeAllocator() = default;
  template <typename U>
  TLargeAllocator(const TLargeAllocator<U>&) noexcept {}

  T* allocate(size_t n) { return static_cast<T*>(AllocateBlock(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept { FreeBlock(p, n * sizeof(T)); }
  friend bool operator==(const TLargeAllocator&, const TLargeAllocator&) { return true; }
};

// ... whose vectors also grow without setting the new elements: a block
// that a read is about to fill is not zeroed first. An element given a value
// (resize(n, 0), insert) gets it as usual.
template <typename T>
struct TNoInitAllocator : TLargeAllocator<T> {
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
