/*
 * A plain message is put together in a TLogLine and sent down the same path: counted, handed to
 * the watch, then written.
 */
#include "base/log.h"

void TErrorLog::Report(ProblemKind kind, std::optional<int32_t> address, std::string_view message) {
  TLogLine line;
  line << message;
  Report(kind, address, line);
}

void TErrorLog::Report(ProblemKind kind, std::optional<int32_t> address, TLogLine& line) {
  ++lines_;
  if (watch_ != nullptr) watch_->Take({kind, address, procedure_, line.Message()});
  WriteLine(line.Line());
}
