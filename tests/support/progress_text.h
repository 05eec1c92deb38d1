// A pass's progress as the console shows it ("Done N%\r" each time), kept
// as text.
#pragma once

#include <string>

#include "base/progress.h"

struct ProgressText {
  std::string text;
  TProgress Make(bool everyFifth) {
    return TProgress([this](int64_t p) { text += "Done " + std::to_string(p) + "%\r"; },
                     everyFifth);
  }
};
