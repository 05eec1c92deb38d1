#include "base/log.h"

void TErrorLog::LogError(std::string_view message) {
  TLogLine line;
  line << message;
  LogError(line);
}

void TErrorLog::LogError(TLogLine& line) {
  ++lines_;
  if (echo_ != nullptr) {
    // Handed on in one piece, which an unbuffered stream writes in one call:
    // the steps that make -j runs side by side share a terminal, and a line
    // written in pieces could be cut by another step's.
    echoed_.assign(prefix_);
    echoed_ += line.Message();
    echoed_ += '\n';
    echo_->write(echoed_.data(), static_cast<std::streamsize>(echoed_.size()));
  }
  WriteLine(line.Line());
}
