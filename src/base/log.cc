#include "base/log.h"

#include <algorithm>

void TErrorLog::LogError(std::string_view message) {
  // Put together on the stack: a damaged file can give a line for every tenth
  // instruction.
  constexpr std::string_view kHead = "Error : \"";
  constexpr std::string_view kTail = "\"\r\n";
  char line[kHead.size() + kMaxMessage + kTail.size()];
  message = message.substr(0, kMaxMessage);
  char* end = std::copy(kHead.begin(), kHead.end(), line);
  end = std::copy(message.begin(), message.end(), end);
  end = std::copy(kTail.begin(), kTail.end(), end);
  ++lines_;
  if (echo_ != nullptr) *echo_ << prefix_ << message << '\n';
  WriteLine(std::string_view(line, static_cast<size_t>(end - line)));
}
