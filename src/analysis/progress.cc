#include "analysis/progress.h"

void TProgress::Report(int64_t, int64_t) {}  // TODO
