#include "platform/quote.h"

#include <cstring>

namespace {

// The length of the valid UTF-8 sequence that starts at p (left bytes of
// text from there on), or 0 when none does: no overlong form, no surrogate,
// nothing past U+10FFFF.
size_t Utf8Length(const unsigned char* p, size_t left) {
  const unsigned char b = p[0];
  size_t n = 0;
  unsigned char low = 0x80, high = 0xBF;  // the bounds of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (left < n || p[1] < low || p[1] > high) return 0;
  for (size_t i = 2; i < n; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  }
  return n;
}

// The code point of the valid UTF-8 sequence of n bytes at p.
char32_t Decode(const unsigned char* p, size_t n) {
  char32_t c = p[0] & (0xFF >> (n + 1));
  for (size_t i = 1; i < n; ++i) c = (c << 6) | (p[i] & 0x3F);
  return c;
}

// Valid characters that go out escaped all the same: the C1 controls, which
// a terminal may act on, and the bidirectional controls, which reorder the
// rest of the line, so that a name could show as another or hide what
// follows it.
struct Range {
  char32_t first, last;
};
constexpr Range kEscapedRanges[] = {
    {0x0080, 0x009F},  // C1 controls
    {0x061C, 0x061C},  // arabic letter mark
    {0x200E, 0x200F},  // left-to-right and right-to-left marks
    {0x202A, 0x202E},  // embeddings, overrides and their end
    {0x2066, 0x2069},  // isolates and their end
};

bool IsEscaped(char32_t c) {
  for (const Range& r : kEscapedRanges) {
    if (c >= r.first && c <= r.last) return true;
  }
  return false;
}

char* PutByte(char* at, unsigned char b) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  *at++ = '\\';
  *at++ = 'x';
  *at++ = kDigits[b >> 4];
  *at++ = kDigits[b & 0xF];
  return at;
}

}  // namespace

char* PutEscaped(char* at, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    // Names are mostly printable ASCII: a run of it goes out at once.
    const auto* plain = p;
    while (plain < end && *plain >= 0x20 && *plain < 0x7F && *plain != '\\') ++plain;
    std::memcpy(at, p, static_cast<size_t>(plain - p));
    at += plain - p;
    p = plain;
    if (p == end) break;
    if (*p == '\\') {
      *at++ = '\\';
      *at++ = '\\';
      ++p;
      continue;
    }
    const unsigned char b = *p;
    const size_t n = b < 0x80 ? 0 : Utf8Length(p, static_cast<size_t>(end - p));
    const size_t bytes = n == 0 ? 1 : n;
    const bool escaped = n == 0 || IsEscaped(Decode(p, n));
    for (size_t i = 0; i < bytes; ++i) {
      if (escaped) {
        at = PutByte(at, p[i]);
      } else {
        *at++ = static_cast<char>(p[i]);
      }
    }
    p += bytes;
  }
  return at;
}

std::string Quoted(std::string_view name) { return "\"" + Escaped(name) + "\""; }
