/*
 * Runs the test's copy of a program as a child process whose standard output and error are
 * redirected, either to the end at once (RunProgram) or in the background with standard output
 * read as it comes (Background). Start forks, sets the folder and limits in the child and execs;
 * WaitFor reaps the child and turns its status into an exit code. RunProgram captures both streams
 * in files and reads them after the exit, while Background reads standard output through a pipe
 * and only standard error from a file. Background's destructor kills and reaps a child that Wait
 * has not already reaped.
 */
#include "support/cli.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace {

// Starts program in cwd with out and err as its standard output and error.
pid_t Start(const std::string& program, const std::vector<std::string>& args,
            const std::string& cwd, int out, int err, const RunOptions& options) {
  // argv points into the strings of argvText, which stay alive until execv in the child; the list
  // ends in nullptr as execv requires.
  std::vector<std::string> argvText = {program};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    const struct rlimit fileSize = {options.fileSizeLimit, options.fileSizeLimit};
    const struct rlimit memory = {options.memoryLimit, options.memoryLimit};
    if (dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(cwd.c_str()) != 0 ||
        setrlimit(RLIMIT_FSIZE, &fileSize) != 0 || setrlimit(RLIMIT_AS, &memory) != 0) {
      // _exit rather than exit, so the forked copy runs none of the parent's exit handlers; a
      // status of 127 stands for any setup or exec failure.
      _exit(127);
    }
    // This runs after the dup2 calls, so closing 1 or 2 here leaves the program without that
    // standard descriptor.
    for (int fd : options.closed) close(fd);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // A failed fork is recorded as a test failure; WaitFor then gives -1 for the negative pid.
  if (pid < 0) ADD_FAILURE() << "cannot run " << program;
  return pid;
}

// The exit status, or -1 when the process did not exit normally.
int WaitFor(pid_t pid) {
  int wstatus = 0;
  if (pid < 0 || waitpid(pid, &wstatus, 0) != pid) return -1;
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

}  // namespace

std::string InstallQrngen(const ScratchDir& dir, const std::optional<std::string>& ini) {
  std::string exe = dir.File("qrngen");
  std::filesystem::copy_file(QRNGEN_BINARY, exe);
  if (ini) WriteText(dir.File("qrngen.ini"), *ini);
  return exe;
}

CliResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd, const RunOptions& options) {
  // The console goes to files in a folder of its own, so that the folders
  // under test see no files but the program's. Every descriptor here closes
  // on exec; the child's standard ones are copies.
  ScratchDir console;
  std::string outPath = console.File("stdout");
  std::string errPath = console.File("stderr");
  int pipeEnds[2] = {-1, -1};
  if (options.brokenPipe && pipe2(pipeEnds, O_CLOEXEC) != 0) ADD_FAILURE() << "cannot make a pipe";
  int out = options.brokenPipe ? pipeEnds[1]
                               : open(outPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  // After the fork the parent's copies are closed, so the child holds the only open ends.
  pid_t pid = Start(program, args, cwd, out, err, options);
  // Nobody is left to read the pipe.
  for (int fd : {out, err, pipeEnds[0]}) {
    if (fd >= 0) close(fd);
  }
  CliResult result;
  // The child is reaped before the files are read, so everything it wrote is in them.
  result.status = WaitFor(pid);
  result.out = ReadText(outPath);
  result.err = ReadText(errPath);
  return result;
}

Background::Background(const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd) {
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "cannot make a pipe";
    return;
  }
  int err = open(console_.File("stderr").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  pid_ = Start(program, args, cwd, pipeEnds[1], err, {});
  // The parent's write end must close, or read would never see end of file and ReadMore would
  // block after the child exits.
  close(pipeEnds[1]);
  close(err);
  // If pipe2 fails, pid_ and out_ stay -1, and the destructor does nothing.
  out_ = pipeEnds[0];
}

Background::~Background() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    WaitFor(pid_);
  }
  if (out_ >= 0) close(out_);
}

bool Background::ReadMore() {
  char buf[4096];
  ssize_t n = read(out_, buf, sizeof buf);
  // An error counts as the end, the same as end of file.
  if (n <= 0) return false;
  read_.append(buf, static_cast<size_t>(n));
  return true;
}

bool Background::ReadUntil(const std::string& text) {
  // The whole of read_ is searched each time, so text split across two reads is still found.
  while (read_.find(text) == std::string::npos) {
    if (!ReadMore()) return false;
  }
  return true;
}

void Background::Signal(int sig) { kill(pid_, sig); }

CliResult Background::Wait() {
  // Standard output is drained before waiting, so a child blocked on a full pipe can finish.
  while (ReadMore()) {
  }
  CliResult result;
  result.status = WaitFor(pid_);
  // With pid_ at -1 the destructor kills no process that may have reused the number.
  pid_ = -1;
  result.out = read_;
  result.err = ReadText(console_.File("stderr"));
  return result;
}

std::vector<std::string> ListFiles(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    names.push_back(entry.path().lexically_relative(dir).string());
  }
  // Sorted, because the directory iterator gives no set order.
  std::sort(names.begin(), names.end());
  return names;
}
