// Several FILEs at once (-j): how many, and the threads that run them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

// How many runs go at once: as many as asked for (none: one for each core
// the process may use), no more than there are files, and no more than the
// limit on open descriptors (ulimit -n) leaves each enough for; at least 1.
size_t JobCount(std::optional<int64_t> asked, size_t files);

// Runs task(i) for each i below count on up to `threads` threads of its own,
// which take the i in order, and calls turn(i) on this thread as soon as the
// task of every i before it has ended (turn(0) at once). Returns when every
// task has ended. Where no thread can start (or threads is 0) this one
// runs them all in turn, each after its turn(i).
//
// An exception that a task throws is thrown here at its turn, after the
// threads have ended: the tasks not started by then are left out.
void RunEach(size_t threads, size_t count, const std::function<void(size_t)>& task,
             const std::function<void(size_t)>& turn);
