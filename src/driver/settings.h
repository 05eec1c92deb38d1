// The settings file: what it decides and how its values are read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver/product.h"

class Disk;

// What the settings file decides.
struct TSettings {
  std::string ExtErr{kDefaultExtErr};
  std::string ExtPch{kDefaultExtPch};
  std::string ExtObj{kDefaultExtObj};
  bool OutPchEnabled = false;
  bool OutObjEnabled = false;
  // A run that logged a line ends with exit status 3 instead of 0.
  bool FailOnError = false;
  // One line for each mistake in the settings file, naming the file, the
  // line and the key: a value a key does not take, a key that [system] does
  // not have or that stands twice, no [system] section; the first 20 of
  // them, then one line that counts the rest. The settings mean what they
  // would without the warning; the driver prints these on standard error.
  std::vector<std::string> Warnings;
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
// FailOnError ("ON" or "OFF" in any case; anything else is OFF), and tells
// the file's mistakes in Warnings.
TSettings LoadSettings(Disk& disk, const std::string& iniFileName);
