// Running the built qrngen as a user would: a copy of the binary in a folder
// of its own, a settings file beside it, and the console captured whole.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "support/scratch.h"

struct CliResult {
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error, byte for byte
  int status = -1;  // exit status; -1 when the process did not exit normally
};

// Copies the built qrngen into dir as "qrngen" and, when ini is given, writes
// it beside the copy as "qrngen.ini". Gives the copy's path.
std::string InstallQrngen(const ScratchDir& dir, const std::optional<std::string>& ini);

// Standard descriptors other than the captured ones, and limits.
struct RunOptions {
  std::vector<int> closed;               // closed when the program starts
  bool brokenPipe = false;               // standard output is a pipe that nobody reads
  rlim_t fileSizeLimit = RLIM_INFINITY;  // bytes a file may grow to (ulimit -f)
  rlim_t memoryLimit = RLIM_INFINITY;    // bytes of address space (ulimit -v)
};

// Runs program with args (argv[0] is program itself) in the folder cwd.
CliResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd, const RunOptions& options = {});

// A run of program in the background, its standard output a pipe that the
// test reads as it goes.
class Background {
 public:
  Background(const std::string& program, const std::vector<std::string>& args,
             const std::string& cwd);
  // Kills a run that is still going, and waits for it.
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Reads standard output until text has come; false when it ended first.
  bool ReadUntil(const std::string& text);
  void Signal(int sig);
  pid_t Pid() const { return pid_; }
  // Waits for the end: all of standard output and standard error, and the
  // exit status.
  CliResult Wait();

 private:
  // Reads what standard output has; false at its end.
  bool ReadMore();

  ScratchDir console_;
  pid_t pid_ = -1;
  int out_ = -1;      // the pipe's end to read from
  std::string read_;  // standard output so far
};

// The sorted names of the files and folders below dir, relative to it.
std::vector<std::string> ListFiles(const std::string& dir);
