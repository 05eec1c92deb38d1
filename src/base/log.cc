#include "base/log.h"

void TErrorLog::LogError(std::string_view message) {
  TLogLine line;
  line << message;
  LogError(line);
}

void TErrorLog::LogError(TLogLine& line) {
  ++lines_;
  if (echo_ != nullptr) *echo_ << prefix_ << line.Message() << '\n';
  WriteLine(line.Line());
}
