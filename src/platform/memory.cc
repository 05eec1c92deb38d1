#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace {

constexpr size_t kLargePage = size_t{2} << 20;
constexpr size_t kPage = size_t{4} << 10;

size_t RoundUp(size_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }

}  // namespace

void* AllocateBlock(size_t bytes) {
  if (bytes < kLargeBlock) return ::operator new(bytes);
  // Mapped with a large page's worth to spare, and cut to the aligned part.
  const size_t size = RoundUp(bytes);
  if (size < bytes || size + kLargePage < size) throw std::bad_alloc();
  void* mapped =
      mmap(nullptr, size + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = (start + kLargePage - 1) & ~(kLargePage - 1);
  if (aligned > start) munmap(mapped, aligned - start);
  const uintptr_t end = start + size + kLargePage;
  if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
  void* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  // Only the whole large pages: a large page that the block fills in part
  // would be resident whole all the same.
  if (size_t whole = bytes / kLargePage * kLargePage; whole > 0) {
    madvise(block, whole, MADV_HUGEPAGE);
  }
#endif
  return block;
}

void FreeBlock(void* block, size_t bytes) {
  if (block == nullptr) return;
  if (bytes < kLargeBlock) return ::operator delete(block);
  munmap(block, RoundUp(bytes));
}

void ReleaseTail(void* block, size_t used, size_t bytes) {
  if (bytes < kLargeBlock) return;  // from the heap
  const size_t from = RoundUp(used);
  if (from < RoundUp(bytes)) {
    madvise(static_cast<uint8_t*>(block) + from, RoundUp(bytes) - from, MADV_DONTNEED);
#ifdef MADV_HUGEPAGE
    // The large page that the bytes in use end in is no longer whole. Left
    // as asked for at allocation, the system may now and then (khugepaged)
    // make it one large page again, resident whole although only its first
    // part is in use: 0.9 MB more at the peak of the tables bench file. So
    // no large pages from there on.
    const size_t partial = used / kLargePage * kLargePage;
    madvise(static_cast<uint8_t*>(block) + partial, RoundUp(bytes) - partial, MADV_NOHUGEPAGE);
#endif
  }
}
