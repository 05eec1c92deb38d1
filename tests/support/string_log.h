// An error log that keeps its lines in memory, for the tests of the loader
// and the passes.
#pragma once

#include <string>
#include <string_view>

#include "base/log.h"

class StringLog : public TErrorLog {
 public:
  std::string text;  // every line so far, line ends included

 protected:
  void WriteLine(std::string_view line) override { text += line; }
};
