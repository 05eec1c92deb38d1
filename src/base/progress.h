// The progress of a pass: the percentage of its work done, rounded toward
// zero, handed to show each time it rises (to a multiple of 5 where asked
// for). The driver shows it as the console line "Done N%" that each report
// overwrites; the passes only count. The percentage never exceeds 100 and
// never goes down.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>

class TProgress {
 public:
  using Show = std::function<void(int64_t percent)>;

  // everyFifth: show only multiples of 5. An empty show shows nothing.
  TProgress(Show show, bool everyFifth) : show_(std::move(show)), everyFifth_(everyFifth) {}

  // Prints the percentage of done out of total when it is above the last one
  // shown (and is a multiple of 5 when asked for). total must be > 0; a
  // done past total counts as total.
  void Report(int64_t done, int64_t total) {
    if (total != total_ || done >= next_) Update(done, total);
  }

  // The first done at or past which Report may print, for the total of the
  // reports so far: below it, a pass can leave Report out.
  int64_t Due() const { return next_; }

  // As Report after each done from the first not reported this way up to
  // limit - 1: a pass that steps over many at once shows every percentage
  // that a step at a time would.
  void ReportUpTo(int64_t limit, int64_t total) {
    for (; walked_ < limit; walked_ = std::max(walked_ + 1, next_)) Report(walked_, total);
  }

 private:
  // Works the percentage out and shows it when it is due.
  void Update(int64_t done, int64_t total);

  Show show_;
  bool everyFifth_;
  int64_t last_ = -1;
  // The passes report after every step; until done reaches next_ the
  // percentage cannot have changed, and nothing is worked out.
  int64_t total_ = 0;
  int64_t next_ = 0;
  int64_t walked_ = 0;  // the first done that ReportUpTo has not reported
};
