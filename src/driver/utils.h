// The driver's small services: the settings and the error log's file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/log.h"
#include "driver/const.h"

class Disk;
class AppendFile;

// What the settings file decides.
struct TSettings {
  std::string ExtErr{kDefaultExtErr};
  std::string ExtPch{kDefaultExtPch};
  std::string ExtObj{kDefaultExtObj};
  bool OutPchEnabled = false;
  bool OutObjEnabled = false;
  // A run that logged a line ends with exit status 3 instead of 0.
  bool FailOnError = false;
};

// One parsed switch value: "extension, ON" or "extension, OFF".
struct TDbgInfo {
  bool Enabled = false;
  std::string Ext;
};

// Cuts a ";" comment, removes every double quote and every blank, then trims
// control characters from both ends.
std::string CleanSetting(std::string_view value);

// Parses a cleaned switch value. False, and info untouched, when it has no
// comma or the word after it is neither ON nor OFF (in any case).
bool ParseSwitch(std::string_view value, TDbgInfo& info);

// Reads section "system" of the settings file: ErrExt, OutPCH, OutOBJ and
// FailOnError ("ON" or "OFF" in any case; anything else is OFF).
TSettings LoadSettings(Disk& disk, const std::string& iniFileName);

// The error log beside the object file. The file only grows; a run that logs
// nothing never creates or touches it.
//
// The file is opened (for appending) by the first line and stays open until
// the log goes: a damaged file can give a line for every tenth instruction,
// and opening and closing the file for each of a million lines would cost far
// more than the analysis. Each line is still one unbuffered write, so it is in
// the file when LogError returns and survives a later failure of the run.
class TFileLog : public TErrorLog {
 public:
  TFileLog(Disk& disk, std::string fileName);
  ~TFileLog() override;

  const std::string& FileName() const { return fileName_; }

 protected:
  // Appends the line; it is in the file when the call returns. A line whose
  // file cannot be opened (a symbolic link at its name included), or is held
  // for exclusive use by another process at that moment, or cannot be
  // written, is lost silently; the next line opens the file anew.
  void WriteLine(std::string_view line) override;

 private:
  Disk& disk_;
  std::string fileName_;
  std::unique_ptr<AppendFile> file_;  // null until the first line is written
};
