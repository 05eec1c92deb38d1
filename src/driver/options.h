// The command line: qrngen [OPTION]... FILE...
//
// The options are read with getopt_long, the system's own parser: long
// options may be shortened while they stay unambiguous, "--" ends the
// options, and options and files may come in any order. What they ask for
// is resolved, file by file, into the run's record (TRunState, driver.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The form of the problems on standard error.
enum class DiagnosticsFormat { kText, kJson };

// One output the options may name or switch off: the stack map (--pch,
// --no-pch) or the written-back file (--obj, --no-obj). The last option
// given wins.
struct TOutputOption {
  enum How { kAsSettings, kNamed, kOff } how = kAsSettings;
  std::string name;  // kNamed: the file
};

struct TOptions {
  bool help = false;     // --help, -h
  bool version = false;  // --version
  bool quiet = false;    // -q, --quiet; --check too
  bool check = false;    // --check
  bool failOnError = false;

  // The settings file: beside the binary, named by --settings, or none
  // (--no-settings). The last option given wins.
  enum Settings { kBeside, kFile, kNone } settings = kBeside;
  std::string settingsFile;

  TOutputOption pch;
  TOutputOption obj;
  std::string log;     // --log FILE; empty: the log as the settings say
  std::string outDir;  // --out-dir DIR; empty: beside the object file

  // --diagnostics-format: the problems go to standard error in this form, as
  // with -q, while the console stays as it is.
  std::optional<DiagnosticsFormat> diagnostics;
  std::string sarif;                   // --sarif FILE; empty: none
  std::optional<int64_t> maxProblems;  // --max-problems N
  // -j, --jobs N: at most N files at once; none: one for each core the
  // process may use.
  std::optional<int64_t> jobs;

  // --pch, --obj or --log with a name: these options name one run's files.
  bool NamesOneFilesOutputs() const {
    return pch.how == TOutputOption::kNamed || obj.how == TOutputOption::kNamed || !log.empty();
  }
};

struct TCommandLine {
  TOptions options;
  std::vector<std::string> files;  // the object files, in the order given
  // The command line cannot be run: the usage line, exit status 2, and
  // error on standard error unless it is empty (no file given at all).
  // --help and --version count only on a line without a usage error.
  bool usage = false;
  std::string error;
};

// Reads argv[1] to argv[argc - 1]. getopt_long may reorder argv's pointers,
// putting the options first. The first usage error is kept; the rest of the
// line is read all the same, so that -q counts wherever it stands.
TCommandLine ParseCommandLine(int argc, char** argv);
