#include "driver/settings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <optional>

#include "platform/disk.h"
#include "platform/ini.h"
#include "platform/quote.h"

namespace {

// Values are used up to this length, before any cleaning.
constexpr size_t kMaxSetting = 255;

// At most this many mistakes of a settings file are told one by one, and
// one line counts the rest: a generated file that repeats a mistake a
// million times would otherwise bury the run's own output.
constexpr size_t kMaxWarnings = 20;

std::string_view TrimControl(std::string_view s) {
  auto control = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  while (!s.empty() && control(s.front())) s.remove_prefix(1);
  while (!s.empty() && control(s.back())) s.remove_suffix(1);
  return s;
}

// A value as the settings use it: its first kMaxSetting characters, cleaned.
std::string Cleaned(std::string_view value) { return CleanSetting(value.substr(0, kMaxSetting)); }

// "ON" or "OFF", in any case, blanks and control characters around it
// ignored.
std::optional<bool> OnOff(std::string_view word) {
  std::string upper(TrimControl(word));
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper == "ON") return true;
  if (upper == "OFF") return false;
  return std::nullopt;
}

}  // namespace

std::string CleanSetting(std::string_view value) {
  // The comment goes first, so a ";" inside quotes still starts one.
  value = value.substr(0, value.find(';'));
  std::string out;
  for (char c : value) {
    if (c != '"' && c != ' ') out += c;
  }
  return std::string(TrimControl(out));
}

bool ParseSwitch(std::string_view value, TDbgInfo& info) {
  size_t comma = value.find(',');
  if (comma == std::string_view::npos) return false;
  std::optional<bool> on = OnOff(value.substr(comma + 1));
  if (!on) return false;
  info.Enabled = *on;
  info.Ext = std::string(TrimControl(value.substr(0, comma)));
  return true;
}

namespace {

bool IsSwitch(std::string_view value) {
  TDbgInfo info;
  return ParseSwitch(value, info);
}

bool IsOnOff(std::string_view value) { return OnOff(value).has_value(); }

// The keys of [system], what a value must be, and what a value that is not
// means.
struct TKey {
  std::string_view Name;
  bool (*Valid)(std::string_view cleaned);  // null: any value will do
  std::string_view Expected;
  std::string_view Meaning;
};
constexpr TKey kKeys[] = {
    {"ErrExt", nullptr, "", ""},
    {"OutPCH", IsSwitch, "an extension, a comma and ON or OFF", "the stack map is off"},
    {"OutOBJ", IsSwitch, "an extension, a comma and ON or OFF",
     "the object file is not written back"},
    {"FailOnError", IsOnOff, "ON or OFF", "FailOnError is off"},
};

const TKey* FindKey(std::string_view name) {
  for (const TKey& key : kKeys) {
    if (std::equal(
            name.begin(), name.end(), key.Name.begin(), key.Name.end(),
            [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); })) {
      return &key;
    }
  }
  return nullptr;
}

// Section [system] of a settings file, read entry by entry: the first entry
// of each key holds, and each mistake is told as it is read, so that the
// warnings come out in the order of the lines. Nothing else of the file is
// kept, whatever its size.
class SystemSection {
 public:
  explicit SystemSection(const std::string& fileName)
      : file_("Settings file " + Quoted(fileName)) {}

  void Head(std::string_view section) { present_ |= section == "system"; }

  void Entry(const IniEntry& entry) {
    if (entry.Section != "system") return;
    const TKey* key = FindKey(entry.Key);
    if (key == nullptr) {
      return Warn(entry, [&] {
        return "[system] has no key " + Quoted(entry.Key) + "; the line is ignored.";
      });
    }
    First& first = first_[key - kKeys];
    if (first.Value) {
      return Warn(entry, [&] {
        return std::string(entry.Key) + " is set again; the line is ignored, line " +
               std::to_string(first.Line) + " holds.";
      });
    }
    first = {std::string(entry.Value), entry.Line};
    if (key->Valid != nullptr && !key->Valid(Cleaned(entry.Value))) {
      Warn(entry, [&] {
        return std::string(entry.Key) + "=" + Quoted(entry.Value) + " is not " +
               std::string(key->Expected) + "; " + std::string(key->Meaning) + ".";
      });
    }
  }

  // The value of the key named, cleaned; fallback when the file has none.
  std::string Value(std::string_view name, std::string_view fallback) const {
    const std::optional<std::string>& value = first_[FindKey(name) - kKeys].Value;
    return Cleaned(value ? *value : fallback);
  }

  // One line for each mistake, up to kMaxWarnings, and one that counts the
  // rest.
  std::vector<std::string> Warnings() const {
    std::vector<std::string> warnings = warnings_;
    if (!present_) warnings.push_back(file_ + " has no [system] section; every output is off.");
    if (unshown_ > 0) {
      warnings.push_back(file_ + " has " + std::to_string(unshown_) +
                         (unshown_ == 1 ? " more mistake" : " more mistakes") + ", not shown.");
    }
    return warnings;
  }

 private:
  struct First {
    std::optional<std::string> Value;
    int Line = 0;
  };

  // The text of a warning is only made when it is to be shown.
  template <typename Text>
  void Warn(const IniEntry& entry, Text text) {
    if (warnings_.size() == kMaxWarnings) {
      ++unshown_;
      return;
    }
    warnings_.push_back(file_ + ", line " + std::to_string(entry.Line) + ": " + text());
  }

  std::string file_;      // "Settings file "name""
  bool present_ = false;  // a [system] head stands in the file
  First first_[std::size(kKeys)];
  std::vector<std::string> warnings_;
  int64_t unshown_ = 0;
};

}  // namespace

TSettings LoadSettings(Disk& disk, const std::string& iniFileName) {
  SystemSection system(iniFileName);
  TSettings s;
  // A missing file is no mistake: the defaults hold.
  if (std::optional<TBytes> text = LoadIni(disk, iniFileName)) {
    ParseIni(
        std::string_view(reinterpret_cast<const char*>(text->data()), text->size()),
        [&](std::string_view section) { system.Head(section); },
        [&](const IniEntry& entry) { system.Entry(entry); });
    s.Warnings = system.Warnings();
  }
  s.ExtErr = system.Value("ErrExt", kDefaultExtErr);
  TDbgInfo pch;
  if (ParseSwitch(system.Value("OutPCH", kDefaultSwitch), pch)) {
    s.OutPchEnabled = pch.Enabled;
    s.ExtPch = pch.Ext;
  }
  TDbgInfo obj;
  if (ParseSwitch(system.Value("OutOBJ", kDefaultSwitch), obj)) {
    s.OutObjEnabled = obj.Enabled;
    s.ExtObj = obj.Ext;
  }
  s.FailOnError = OnOff(system.Value("FailOnError", kDefaultSwitch)).value_or(false);
  return s;
}
