// The error log: every problem found in the object file becomes one line,
//
//   Error : "message" CR LF
//
// with the message cut to its first 255 characters and not escaped. The
// loader and the passes only report problems to a TErrorLog; where the lines
// go is up to the sink that derives from it (a file beside the object file,
// or a listing that shows each line beside the instruction it concerns), and
// what becomes of the records up to its watch.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "base/hex.h"
#include "base/problem.h"

// One line of the log put together in place, for the passes that can log
// one every few instructions: the head is in place from the start, each
// piece goes straight after the one before, and the log hands the line to
// its sink as it stands. Numbers go in as signed decimal, addresses as
// eight hexadecimal digits; a message past the limit is cut. Each piece is
// copied whole into room kept past the limit, then the length held to it, so
// a literal, whose length is known where it is copied, takes a few moves and
// no test.
class TLogLine {
 public:
  static constexpr std::string_view kHead = "Error : \"";
  static constexpr std::string_view kTail = "\"\r\n";
  static constexpr size_t kMaxMessage = 255;

  TLogLine() { std::memcpy(text_, kHead.data(), kHead.size()); }

  template <size_t N>
  TLogLine& operator<<(const char (&text)[N]) {
    static_assert(N - 1 <= kRoom);
    std::memcpy(text_ + size_, text, N - 1);
    return Held(size_ + N - 1);
  }
  TLogLine& operator<<(std::string_view text) {
    const size_t n = std::min(text.size(), kLimit - size_);
    std::memcpy(text_ + size_, text.data(), n);
    return Held(size_ + n);
  }
  TLogLine& operator<<(int64_t number) {
    char* end = std::to_chars(text_ + size_, text_ + size_ + kRoom, number).ptr;
    return Held(static_cast<size_t>(end - text_));
  }
  // An address, in eight hexadecimal digits.
  struct THex {
    int32_t value;
  };
  TLogLine& operator<<(THex hex) {
    PutHex(text_ + size_, static_cast<uint32_t>(hex.value), 8);
    return Held(size_ + 8);
  }

  std::string_view Message() const { return {text_ + kHead.size(), size_ - kHead.size()}; }
  // The whole line, its tail put after the message.
  std::string_view Line() {
    std::memcpy(text_ + size_, kTail.data(), kTail.size());
    return {text_, size_ + kTail.size()};
  }

 private:
  static constexpr size_t kLimit = kHead.size() + kMaxMessage;
  static constexpr size_t kRoom = 80;  // past the limit: the longest piece
  TLogLine& Held(size_t size) {
    size_ = std::min(size, kLimit);
    return *this;
  }

  char text_[kLimit + kRoom];
  size_t size_ = kHead.size();
};

class TErrorLog {
 public:
  virtual ~TErrorLog() = default;

  // Reports one problem: puts its line together and hands it to WriteLine,
  // after the watch (if any) has taken the record.
  void Report(ProblemKind kind, std::optional<int32_t> address, std::string_view message);
  // The same for a line put together in place.
  void Report(ProblemKind kind, std::optional<int32_t> address, TLogLine& line);

  // The problems reported from now on concern the procedure with this
  // ordinal (kNoProcedure: none).
  void InProcedure(int32_t procedure) { procedure_ = procedure; }

  // How many lines were reported, written or not.
  int64_t LineCount() const { return lines_; }

  // From now on watch takes every problem as it is reported; null stops it.
  void Watch(ProblemWatch* watch) { watch_ = watch; }

 protected:
  // One whole line, its line end included.
  virtual void WriteLine(std::string_view line) = 0;

 private:
  int64_t lines_ = 0;
  int32_t procedure_ = kNoProcedure;
  ProblemWatch* watch_ = nullptr;
};
