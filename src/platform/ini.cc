#include "platform/ini.h"

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "platform/disk.h"

namespace {

std::string_view Trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

}  // namespace

IniFile IniFile::Parse(std::string_view text) {
  IniFile ini;
  // Editors on other systems often save a byte order mark first.
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  std::optional<std::string> section;  // none before the first section head
  for (int number = 1; !text.empty(); ++number) {
    size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

    if (!line.empty() && line.front() == '[') {
      size_t close = line.find(']');
      if (close != std::string_view::npos) {
        section = Lower(Trim(line.substr(1, close - 1)));
        ini.sections_.push_back(*section);
      }
      continue;
    }
    if (line.starts_with(';') || line.starts_with('#')) continue;
    size_t eq = line.find('=');
    if (!section || eq == std::string_view::npos) continue;
    std::string_view key = Trim(line.substr(0, eq));
    if (key.empty()) continue;
    ini.values_.emplace(std::make_pair(*section, Lower(key)),
                        Value{std::string(Unquote(Trim(line.substr(eq + 1)))), number});
    ini.entries_.push_back({*section, Entry{std::string(key), number}});
  }
  return ini;
}

IniFile IniFile::Load(Disk& disk, const std::string& path) {
  // Only a missing file means the defaults. Whatever else stands at the name
  // is refused unless it is a regular file, before it is opened.
  const int error = disk.Examine(path);
  if (error == ENOENT || error == ENOTDIR) return IniFile();
  if (error != 0) throw CannotOpen(path, error);
  TBytes bytes = disk.ReadFile(path);
  return Parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<std::string> IniFile::Get(std::string_view section, std::string_view key) const {
  auto it = values_.find({Lower(section), Lower(key)});
  if (it == values_.end()) return std::nullopt;
  return it->second.Text;
}

std::vector<IniFile::Entry> IniFile::Entries(std::string_view section) const {
  std::vector<Entry> out;
  for (const auto& [in, entry] : entries_) {
    if (in == Lower(section)) out.push_back(entry);
  }
  return out;
}

int IniFile::Line(std::string_view section, std::string_view key) const {
  auto it = values_.find({Lower(section), Lower(key)});
  return it == values_.end() ? 0 : it->second.Line;
}

bool IniFile::HasSection(std::string_view section) const {
  return std::find(sections_.begin(), sections_.end(), Lower(section)) != sections_.end();
}
