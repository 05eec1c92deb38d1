// A small reader for INI-style settings files: sections in square brackets,
// entries of the form key=value, section and key names matched without
// regard to case.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Disk;

class IniFile {
 public:
  // Parses the text of a settings file. Lines may end in CR LF, and the text
  // may begin with a UTF-8 byte order mark; blanks around section names, keys
  // and "=" do not count. Lines that are neither a section
  // head nor an entry are ignored, and so are lines that start with ";" or
  // "#", comments. Where a section or a key stands twice, the first entry of
  // the key wins.
  static IniFile Parse(std::string_view text);

  // Reads and parses the file at path; a file that is missing gives an empty
  // settings file. Throws FatalError ("Cannot open file ...") when a folder,
  // a FIFO, a device or anything else but a regular file stands at the name,
  // which is told without opening it (a device may act on being opened), and
  // when the file cannot be examined or read: the defaults would turn the
  // outputs off, and the run would end as if it had done its work.
  static IniFile Load(Disk& disk, const std::string& path);

  // The value of key in section: the text after the first "=", blanks at both
  // ends removed and one pair of matching quotes around it removed. Nothing
  // when the section or the key is missing; an empty text when the key is
  // present with no value.
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;

  // An entry's key as written and its line, counted from 1.
  struct Entry {
    std::string Key;
    int Line = 0;
  };
  // Every entry of section in the order of the file, a repeated key each
  // time: what a reader of the file sees, for telling its mistakes.
  std::vector<Entry> Entries(std::string_view section) const;
  // The line of the entry that Get gives; 0 when there is none.
  int Line(std::string_view section, std::string_view key) const;
  // Whether a head of section stands in the file.
  bool HasSection(std::string_view section) const;

 private:
  struct Value {
    std::string Text;
    int Line = 0;
  };
  // Keyed by the lower-cased section name and key.
  std::map<std::pair<std::string, std::string>, Value> values_;
  // Every entry, in file order, with its lower-cased section name.
  std::vector<std::pair<std::string, Entry>> entries_;
  std::vector<std::string> sections_;  // lower-cased, in file order
};
