// Memory for the blocks that grow with the script: the file as read (which
// becomes the code stream), the instruction records and the lists of the
// model.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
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
template <typename T>
void ReserveLarge(std::vector<T>& v, size_t n) {
  if (n <= v.capacity()) return;
  std::vector<T> bigger;
  bigger.reserve(std::max(n, 2 * v.capacity()));
  AdviseLargePages(bigger.data(), bigger.capacity() * sizeof(T));
  bigger.insert(bigger.end(), std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()));
  v.swap(bigger);
}
