// Text put together in place and handed to a stream in large pieces: a
// listing of a large script has millions of lines.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.h"
#include "platform/quote.h"

// True when every byte of text is printable ASCII other than the backslash
// and the double quote: text that neither the listing's escaping
// (platform/quote.h) nor JSON changes.
inline bool IsPlain(std::string_view text) {
  for (const char c : text) {
    if (c < 0x20 || c > 0x7E || c == '\\' || c == '"') return false;
  }
  return true;
}

class TText {
 public:
  explicit TText(std::ostream& out) : out_(out), buf_(kPiece + kLine) { Reset(); }
  ~TText() { Flush(); }

  TText& operator<<(std::string_view text) {
    std::memcpy(Room(text.size()), text.data(), text.size());
    at_ += text.size();
    return *this;
  }
  TText& Put(char c) {
    *Room(1) = c;
    ++at_;
    return *this;
  }
  // text escaped as PutEscaped does.
  TText& Escaped(std::string_view text) {
    at_ = PutEscaped(Room(kEscapedWidth * text.size()), text);
    return *this;
  }
  TText& operator<<(int64_t number) {
    // Most numbers in a listing are small depths and operands.
    if (number >= 0 && number < 10) {
      Put(static_cast<char>('0' + number));
    } else {
      at_ = std::to_chars(Room(20), at_ + 20, number).ptr;
    }
    return *this;
  }
  // v in upper-case hexadecimal, digits (1 to 8) of them.
  TText& Hex(uint32_t v, int digits) {
    at_ = PutHex(Room(8), v, digits);
    return *this;
  }
  // Blanks up to column n of the current line (at least one).
  TText& Column(size_t n) { return Blanks(Width() < n ? n - Width() : 1); }
  // Text that ends at column end, or after a blank when it is too long.
  TText& Right(std::string_view text, size_t end) {
    Blanks(Width() + text.size() < end ? end - Width() - text.size() : 1);
    return *this << text;
  }
  TText& Right(int64_t number, size_t end) {
    char digits[20];
    char* last = std::to_chars(digits, digits + sizeof digits, number).ptr;
    return Right(std::string_view(digits, static_cast<size_t>(last - digits)), end);
  }
  // For a line put together by hand: room for n characters where the line
  // goes on, and the end of what was put there.
  char* Reserve(size_t n) { return Room(n); }
  TText& Commit(char* end) {
    at_ = end;
    return *this;
  }

  TText& EndLine() {
    *Room(1) = '\n';
    lineStart_ = ++at_;
    if (at_ >= piece_) Flush();
    return *this;
  }

 private:
  // The text goes out once this much has gathered; a line mostly fits in
  // the room kept beyond it, and one that does not makes more.
  static constexpr size_t kPiece = 1 << 16;
  static constexpr size_t kLine = 1 << 12;
  static constexpr char kBlanks[] =
      "                                                                ";

  size_t Width() const { return static_cast<size_t>(at_ - lineStart_); }
  // Room for n more characters at at_.
  char* Room(size_t n) {
    if (static_cast<size_t>(end_ - at_) < n) Grow(n);
    return at_;
  }
  [[gnu::noinline]] void Grow(size_t n) {
    const size_t size = static_cast<size_t>(at_ - buf_.data());
    const size_t line = static_cast<size_t>(lineStart_ - buf_.data());
    buf_.resize(2 * (size + n));
    at_ = buf_.data() + size;
    lineStart_ = buf_.data() + line;
    end_ = buf_.data() + buf_.size();
    piece_ = buf_.data() + kPiece;
  }
  TText& Blanks(size_t n) {
    if (n > sizeof kBlanks - 1) {
      std::memset(Room(n), ' ', n);
    } else {
      std::memcpy(Room(sizeof kBlanks - 1), kBlanks, sizeof kBlanks - 1);
    }
    at_ += n;
    return *this;
  }
  void Reset() {
    at_ = lineStart_ = buf_.data();
    end_ = buf_.data() + buf_.size();
    piece_ = buf_.data() + kPiece;
  }
  void Flush() {
    out_.write(buf_.data(), at_ - buf_.data());
    Reset();
  }

  std::ostream& out_;
  std::vector<char> buf_;
  char* at_;         // where the next character goes
  char* lineStart_;  // where the current line began
  char* end_;        // the end of the room
  char* piece_;      // a piece goes out once at_ is past this
};

// A procedure's name; a listing shows an empty one so.
inline std::string_view Name(std::string_view name) {
  return name.empty() ? std::string_view("(no name)") : name;
}

// An object's id in eight hexadecimal digits; "none" for -1, a parent id that
// names no parent.
inline void Id(TText& t, int32_t id) {
  if (id == -1) {
    t << "none";
  } else {
    t.Hex(static_cast<uint32_t>(id), 8);
  }
}

class TDump;
// The file and what loaded of it: its magic, version and code words, whether
// it loaded whole, and the loader's lines.
void WriteHead(TText& t, const TDump& dump, const std::string& fileName);
