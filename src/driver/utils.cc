#include "driver/utils.h"

#include <optional>

#include "platform/disk.h"
#include "platform/ini.h"

namespace {

// Values are used up to this length, before any cleaning.
constexpr size_t kMaxSetting = 255;

std::string_view TrimControl(std::string_view s) {
  auto control = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  while (!s.empty() && control(s.front())) s.remove_prefix(1);
  while (!s.empty() && control(s.back())) s.remove_suffix(1);
  return s;
}

std::string ReadSetting(const IniFile& ini, std::string_view key, std::string_view fallback) {
  std::string value = ini.Get("system", key).value_or(std::string(fallback));
  if (value.size() > kMaxSetting) value.resize(kMaxSetting);
  return CleanSetting(value);
}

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

TSettings LoadSettings(Disk& disk, const std::string& iniFileName) {
  IniFile ini = IniFile::Load(disk, iniFileName);
  TSettings s;
  s.ExtErr = ReadSetting(ini, "ErrExt", kDefaultExtErr);
  TDbgInfo pch;
  if (ParseSwitch(ReadSetting(ini, "OutPCH", kDefaultSwitch), pch)) {
    s.OutPchEnabled = pch.Enabled;
    s.ExtPch = pch.Ext;
  }
  TDbgInfo obj;
  if (ParseSwitch(ReadSetting(ini, "OutOBJ", kDefaultSwitch), obj)) {
    s.OutObjEnabled = obj.Enabled;
    s.ExtObj = obj.Ext;
  }
  s.FailOnError = OnOff(ReadSetting(ini, "FailOnError", kDefaultSwitch)).value_or(false);
  return s;
}

TFileLog::TFileLog(Disk& disk, std::string fileName)
    : disk_(disk), fileName_(std::move(fileName)) {}

TFileLog::~TFileLog() = default;

void TFileLog::WriteLine(std::string_view line) {
  if (!file_) file_ = disk_.OpenAppend(fileName_);
  // A file that refused a write is let go, so that the next line tries again.
  if (file_ && file_->Append(line.data(), line.size()) != line.size()) file_.reset();
}
