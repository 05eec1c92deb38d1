// The error log: every problem found in the object file becomes one line,
//
//   Error : "message" CR LF
//
// with the message cut to its first 255 characters and not escaped. The
// loader and the passes only hand messages to a TErrorLog; where the lines go
// is up to the sink that derives from it (a file beside the object file, or
// a listing that shows each line beside the instruction it concerns).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

class TErrorLog {
 public:
  static constexpr size_t kMaxMessage = 255;

  virtual ~TErrorLog() = default;

  // Puts the line together and hands it to WriteLine.
  void LogError(std::string_view message);

  // How many lines LogError was given, written or not.
  int64_t LineCount() const { return lines_; }

  // From now on each line is also written to echo as a compiler's
  // diagnostic: prefix, the message as the line quotes it, and a line feed
  // ("story.obj: error: message\n"). Null stops the echo.
  void EchoTo(std::ostream* echo, std::string prefix) {
    echo_ = echo;
    prefix_ = std::move(prefix);
  }

 protected:
  // One whole line, its line end included.
  virtual void WriteLine(std::string_view line) = 0;

 private:
  int64_t lines_ = 0;
  std::ostream* echo_ = nullptr;
  std::string prefix_;
};
