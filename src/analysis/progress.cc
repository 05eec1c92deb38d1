/*
 * Prints progress as a whole percentage on one line, only when the shown value changes.
 */
#include "analysis/progress.h"

void TProgress::Report(int64_t done, int64_t total) {
  int64_t percent = done * 100 / total;
  if (percent == last_ || (everyFifth_ && percent % 5 != 0)) return;
  last_ = percent;
  // The carriage return lets each report overwrite the one before.
  out_ << "Done " << percent << "%\r" << std::flush;
}
