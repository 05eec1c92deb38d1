#include "base/progress.h"

void TProgress::Update(int64_t done, int64_t total) {
  int64_t percent = done * 100 / total;
  total_ = total;
  next_ = ((percent + 1) * total + 99) / 100;  // the first done of a higher percentage
  if (percent == last_ || (everyFifth_ && percent % 5 != 0)) return;
  last_ = percent;
  out_ << "Done " << percent << "%\r" << std::flush;
}
