// A small reader for INI-style settings files: sections in square brackets,
// entries of the form key=value, section names matched without regard to
// case.
//
// The reader keeps nothing of a file: it hands each section head and each
// entry to its caller in the order of the file, so that a file of any size
// costs no memory but its text. What to keep of it is the caller's choice.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/memory.h"

class Disk;

// An entry of a settings file, valid while the reader calls with it.
struct IniEntry {
  std::string_view Section;  // the section's name, lower-cased
  std::string_view Key;      // as written, blanks around it removed
  // The text after the first "=", blanks at both ends removed and one pair
  // of matching quotes around it removed.
  std::string_view Value;
  int Line = 0;  // counted from 1
};

// Reads the text of a settings file: head gets the lower-cased name of each
// section head, entry each entry of a section, in the order of the file.
// Lines may end in CR LF, and the text may begin with a UTF-8 byte order
// mark; blanks around section names, keys and "=" do not count. Lines that
// are neither a section head nor an entry are ignored, and so are entries
// before the first head, those without a key, and lines that start with ";"
// or "#", comments.
void ParseIni(std::string_view text, const std::function<void(std::string_view)>& head,
              const std::function<void(const IniEntry&)>& entry);

// The text of the settings file at path; nothing when no file is there.
// Throws FatalError ("Cannot open file ...") when a folder, a FIFO, a device
// or anything else but a regular file stands at the name, which is told
// without opening it (a device may act on being opened), and when the file
// cannot be examined or read: the defaults would turn the outputs off, and
// the run would end as if it had done its work.
std::optional<TBytes> LoadIni(Disk& disk, const std::string& path);
