// File names as every message shows them. A name may hold any byte but "/"
// and zero; a line feed or an escape sequence in it would split a one-line
// message or act on the terminal that shows it.
#pragma once

#include <string>
#include <string_view>

// The name with each control character (below 0x20, and 0x7F) written as
// \x and two lower-case hexadecimal digits: a line feed is "\x0a". Every
// other byte stays as it is.
std::string Escaped(std::string_view name);

// The escaped name in double quotes: "story.obj".
std::string Quoted(std::string_view name);
