#include "platform/ini.h"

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

void ParseIni(std::string_view text, const std::function<void(std::string_view)>& head,
              const std::function<void(const IniEntry&)>& entry) {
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
        head(*section);
      }
      continue;
    }
    if (line.starts_with(';') || line.starts_with('#')) continue;
    size_t eq = line.find('=');
    if (!section || eq == std::string_view::npos) continue;
    std::string_view key = Trim(line.substr(0, eq));
    if (key.empty()) continue;
    entry({*section, key, Unquote(Trim(line.substr(eq + 1))), number});
  }
}

std::optional<TBytes> LoadIni(Disk& disk, const std::string& path) {
  // Only a missing file means the defaults. Whatever else stands at the name
  // is refused unless it is a regular file, before it is opened.
  const int error = disk.Examine(path);
  if (error == ENOENT || error == ENOTDIR) return std::nullopt;
  if (error != 0) throw CannotOpen(path, error);
  return disk.ReadFile(path);
}
