#include "support/cli.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

std::string InstallQrngen(const ScratchDir& dir, const std::optional<std::string>& ini) {
  std::string exe = dir.File("qrngen");
  std::filesystem::copy_file(QRNGEN_BINARY, exe);
  if (ini) WriteText(dir.File("qrngen.ini"), *ini);
  return exe;
}

CliResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd, const RunOptions& options) {
  // The console goes to files in a folder of its own, so that the folders
  // under test see no files but the program's.
  ScratchDir console;
  std::string outPath = console.File("stdout");
  std::string errPath = console.File("stderr");

  std::vector<std::string> argvText = {program};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipeEnds[2] = {-1, -1};
  if (options.brokenPipe && pipe(pipeEnds) != 0) ADD_FAILURE() << "cannot make a pipe";
  pid_t pid = fork();
  if (pid == 0) {
    int out = options.brokenPipe ? pipeEnds[1]
                                 : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(cwd.c_str()) != 0) {
      _exit(127);
    }
    for (int fd : {out, err, pipeEnds[0], pipeEnds[1]}) {
      if (fd > 2) close(fd);
    }
    for (int fd : options.closed) close(fd);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // Nobody is left to read the pipe.
  for (int fd : pipeEnds) {
    if (fd >= 0) close(fd);
  }
  CliResult result;
  int wstatus = 0;
  if (pid < 0 || waitpid(pid, &wstatus, 0) != pid) {
    ADD_FAILURE() << "cannot run " << program;
    return result;
  }
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  result.out = ReadText(outPath);
  result.err = ReadText(errPath);
  return result;
}

std::vector<std::string> ListFiles(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    names.push_back(entry.path().lexically_relative(dir).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}
