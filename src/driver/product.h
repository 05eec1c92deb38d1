// The product's constants: its version, its fixed texts, its exit statuses, the placeholder file
// names that start-up always overwrites, and the default extensions.
#pragma once

#include <string_view>

#include "base/version.h"

// Every console line ends with a carriage return and a line feed.
inline constexpr std::string_view kLineEnd = "\r\n";

inline constexpr std::string_view kBannerTitle = "Generator QRN files. Version x00.02 (MV only).";
inline constexpr std::string_view kBannerCredit = "Written by the qrngen developers.";
inline constexpr std::string_view kUsagePrefix = "  use : ";
inline constexpr std::string_view kUsageSuffix = " file.obj";
inline constexpr std::string_view kNotFoundPrefix = "Error : file ";
inline constexpr std::string_view kNotFoundSuffix = " not found.";
inline constexpr std::string_view kLoadTitle = "Load obj-file...";
inline constexpr std::string_view kDecodeTitle = "Read script part...";
inline constexpr std::string_view kTraceTitle = "Trace function...";
inline constexpr std::string_view kStackMapTitle = "Generate file pch...";

// How a run ends. A build goes on only after 0.
inline constexpr int kExitOk = 0;       // the run completed its outputs
inline constexpr int kExitFailure = 1;  // an unhandled error, refused settings, no such file
inline constexpr int kExitUsage = 2;    // no file, an unknown option, an option without its name
inline constexpr int kExitLogged = 3;   // FailOnError and a line logged; --check found work

inline constexpr std::string_view kDefaultIniFileName = "!default.ini";
inline constexpr std::string_view kDefaultObjFileName = "!default.obj";
inline constexpr std::string_view kDefaultPchFileName = "!default.pch";
inline constexpr std::string_view kDefaultErrFileName = "!default.err";
inline constexpr std::string_view kDefaultOutFileName = "!default.out";

// The settings file is the executable's path with this extension.
inline constexpr std::string_view kIniExt = ".ini";

inline constexpr std::string_view kDefaultExtErr = ".err";
inline constexpr std::string_view kDefaultExtPch = ".pch";
inline constexpr std::string_view kDefaultExtObj = ".obj";
// The default of a missing switch: it has no comma, so it leaves the switch off.
inline constexpr std::string_view kDefaultSwitch = "Off";
