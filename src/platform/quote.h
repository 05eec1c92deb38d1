// Text that comes from a file or the command line (file names, names, log
// lines, which quote names) as every message and listing shows it: a name
// may hold any byte but "/" and zero, and a line feed or an escape sequence
// in it must not split a one-line message, move the cursor, set a window's
// title or clear the screen of the terminal that shows it.
//
// Printable ASCII and valid UTF-8 from U+00A0 up go out as they are; each
// byte of a C0 or C1 control character (U+0000..U+001F, U+0080..U+009F), of
// DEL, of a bidirectional control (U+061C, U+200E, U+200F, U+202A..U+202E,
// U+2066..U+2069: they reorder the rest of a line) and of anything that is
// not valid UTF-8 goes out as \xHH (two upper-case digits: a line feed is
// "\x0A"); a backslash goes out as \\, so that no name reads as another's
// escaped form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The most characters that one byte of text takes escaped.
inline constexpr size_t kEscapedWidth = 4;

// text escaped at `at`, which has room for kEscapedWidth * text.size()
// characters; gives the end.
char* PutEscaped(char* at, std::string_view text);

inline std::string Escaped(std::string_view text) {
  std::string escaped(kEscapedWidth * text.size(), '\0');
  escaped.resize(static_cast<size_t>(PutEscaped(escaped.data(), text) - escaped.data()));
  return escaped;
}

// The escaped name in double quotes: "story.obj".
std::string Quoted(std::string_view name);
