#include "base/progress.h"

#include <algorithm>

void TProgress::Update(int64_t done, int64_t total) {
  // A pass may step past its total: the decoder's last instruction can reach
  // beyond the word count that the head gives. Past the end is 100.
  const int64_t percent = std::clamp<int64_t>(done, 0, total) * 100 / total;
  total_ = total;
  next_ = ((percent + 1) * total + 99) / 100;  // the first done of a higher percentage
  // A percentage at or below the last one printed is not news.
  if (percent <= last_ || (everyFifth_ && percent % 5 != 0)) return;
  last_ = percent;
  if (show_) show_(percent);
}
