// What trace_time and min_trace share: the file loaded and decoded as the
// tool does it, outside the timer, and a timer of the thread's processor
// time (on a shared machine the wall time of a pass counts the other
// processes' turns too).
#pragma once

#include <time.h>

#include <cstdio>
#include <sstream>
#include <string_view>

#include "analysis/decode.h"
#include "base/log.h"
#include "base/progress.h"
#include "model/symbols.h"
#include "platform/disk.h"

inline double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Puts each line together as the tool does, then drops it: the figure leaves
// out the log's writes, which the whole run pays.
class DroppedLog : public TErrorLog {
 protected:
  void WriteLine(std::string_view) override {}
};

// The model and the decoded code of one file.
struct DecodedFile {
  DroppedLog log;
  TStorySymbols symbols;
  TDasmList list;

  // False, with a message, when the file did not load completely.
  bool Load(const char* path) {
    if (!symbols.Load(RealDisk().ReadFile(path), log)) {
      std::fprintf(stderr, "%s did not load completely\n", path);
      return false;
    }
    TProgress progress({}, false);
    ReadScript(symbols, list, progress);
    return true;
  }
};
