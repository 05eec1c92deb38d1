// The real binary under the faults that only a process meets: killed at any
// moment, held to a file-size or memory limit, links planted at its output
// names, its object file replaced while it runs, its error log unwritable.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/builder.h"
#include "support/cli.h"
#include "support/scratch.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kBanner =
    "Generator QRN files. Version x00.02 (MV only).\r\n"
    "Written by the qrngen developers.\r\n"
    "\r\n";
const char kBothOutputs[] = "[system]\nOutPCH=.pch, ON\nOutOBJ=.obj, ON\n";
const std::string kEarlierMap = "an earlier stack map";

// A run's outputs in a folder of its own: a copy of the binary, both outputs
// on, the object file and an earlier stack map; for each of others, another
// object file with these bytes and an earlier stack map.
class Outputs {
 public:
  explicit Outputs(const Bytes& obj, const std::vector<std::string>& others = {})
      : exe_(InstallQrngen(dir_, kBothOutputs)) {
    for (const std::string& name : others) {
      WriteBytes(File(name + ".obj"), obj);
      WriteText(File(name + ".pch"), kEarlierMap);
    }
    WriteBytes(File("story.obj"), obj);
    WriteText(File("story.pch"), kEarlierMap);
  }
  std::string File(const std::string& name) const { return dir_.File(name); }
  const std::string& Exe() const { return exe_; }
  const std::string& Dir() const { return dir_.path(); }
  CliResult Run(const RunOptions& options = {}, std::vector<std::string> args = {}) {
    args.push_back("story.obj");
    return RunProgram(exe_, args, dir_.path(), options);
  }

 private:
  ScratchDir dir_;
  std::string exe_;
};

// Waits until the file holds text; false after a minute, which only a run
// that went wrong takes.
bool WaitForText(const std::string& path, const std::string& text) {
  for (int i = 0; i < 6000; ++i) {
    if (Exists(path) && ReadText(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The one process that pid started.
pid_t OnlyChild(pid_t pid) {
  const std::string children =
      ReadText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  return static_cast<pid_t>(std::stol(children));
}

// A file of half a million code words, with a log line on every procedure.
const Bytes& MidSizeFile() {
  static const Bytes file = ManyProcedures(83'333, 1);
  return file;
}

// Killed at moments spread over a whole run, the run leaves each object file
// and stack map as they were or complete, also with several files at once.
// Everything it writes has no name until it is complete; only in the few
// system calls that put a complete file in the place of another can a kill,
// which nothing can hold off, leave a temporary name behind, holding a whole
// file, new or earlier. A signal that can be held off waits until no file is
// half way into place, on whichever thread: no temporary name is left.
TEST(FaultCli, KilledAtAnyMomentLeavesOnlyWholeFiles) {
  const std::vector<std::string> others = {"b", "c"};
  const struct {
    const char* what;
    std::vector<std::string> args;
    int signal;
    int kills;
  } rows[] = {
      {"one file", {"story.obj"}, SIGKILL, 10},
      {"three files at once", {"-j2", "story.obj", "b.obj", "c.obj"}, SIGKILL, 6},
      {"three files at once, ended", {"-j2", "story.obj", "b.obj", "c.obj"}, SIGTERM, 6},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Outputs whole(MidSizeFile(), others);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(RunProgram(whole.Exe(), row.args, whole.Dir()).status, 0);
    const auto duration = std::chrono::steady_clock::now() - start;
    const Bytes patched = ReadBytes(whole.File("story.obj"));
    const Bytes map = ReadBytes(whole.File("story.pch"));
    ASSERT_NE(patched, MidSizeFile());

    for (int i = 0; i < row.kills; ++i) {
      SCOPED_TRACE("killed after " + std::to_string(i * 2 + 1) + "/" +
                   std::to_string(row.kills * 2) + " of a run");
      Outputs run(MidSizeFile(), others);
      {
        Background background(run.Exe(), row.args, run.Dir());
        std::this_thread::sleep_for(duration * (i * 2 + 1) / (row.kills * 2));
        background.Signal(row.signal);
        background.Wait();
      }
      auto complete = [&](const std::string& name) {
        const Bytes bytes = ReadBytes(run.File(name));
        return bytes == MidSizeFile() || bytes == patched || bytes == map ||
               ReadText(run.File(name)) == kEarlierMap;
      };
      for (const std::string& name : ListFiles(run.Dir())) {
        if (name[0] == '.') {
          EXPECT_TRUE(complete(name)) << name;
          EXPECT_EQ(row.signal, SIGKILL) << name;
        }
      }
      for (const std::string name : {"story", "b", "c"}) {
        if (!Exists(run.File(name + ".obj"))) continue;  // one file alone
        const Bytes obj = ReadBytes(run.File(name + ".obj"));
        EXPECT_TRUE(obj == MidSizeFile() || obj == patched) << name;
        EXPECT_TRUE(ReadText(run.File(name + ".pch")) == kEarlierMap ||
                    ReadBytes(run.File(name + ".pch")) == map)
            << name;
      }
    }
  }
}

// A signal sent to the process while a file is being put in place waits
// until it is, however many files run at once: strace holds up every rename
// that puts a file in place, and the run is ended while the first is held
// up, its file under a temporary name beside its own. It ends by the signal,
// and that file is in place, with nothing left under a temporary name.
TEST(FaultCli, SignalWaitsForTheFileBeingPutInPlace) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "needs strace";
  Outputs whole(ManyProcedures(10, 1), {"b"});
  ASSERT_EQ(RunProgram(whole.Exe(), {"story.obj", "b.obj"}, whole.Dir()).status, 0);
  const Bytes patched = ReadBytes(whole.File("story.obj"));
  for (const char* jobs : {"-j1", "-j2"}) {
    SCOPED_TRACE(jobs);
    Outputs run(ManyProcedures(10, 1), {"b"});
    ScratchDir trace;
    Background background("/usr/bin/strace",
                          {"-f", "-E", "LSAN_OPTIONS=detect_leaks=0", "-o", trace.File("log"), "-e",
                           "trace=renameat2", "-e", "inject=renameat2:delay_enter=1000000",
                           run.Exe(), jobs, "story.obj", "b.obj"},
                          run.Dir());
    std::string held;
    for (int i = 0; i < 6000 && held.empty(); ++i) {
      for (const std::string& name : ListFiles(run.Dir())) {
        if (name[0] == '.') held = name;
      }
      if (held.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_NE(held, "");
    ASSERT_EQ(kill(OnlyChild(background.Pid()), SIGTERM), 0);
    background.Wait();

    EXPECT_NE(ReadText(trace.File("log")).find("+++ killed by SIGTERM +++"), std::string::npos);
    // The temporary name is the file's own, a dot and six characters after it.
    const std::string name = held.substr(1, held.size() - 8);
    EXPECT_TRUE(ReadBytes(run.File(name)) == patched) << name;
    for (const std::string& left : ListFiles(run.Dir())) EXPECT_NE(left[0], '.') << left;
  }
}

// Another process writes the object file while the run patches the copy it
// read: the run writes nothing back, keeps the earlier stack map and says so.
TEST(FaultCli, ObjectFileChangedDuringTheRunIsKept) {
  const Bytes other = ManyProcedures(1, 2);
  const struct {
    const char* name;
    void (*change)(const std::string& path, const Bytes& bytes);
  } rows[] = {
      {"rewritten (cp)",
       [](const std::string& path, const Bytes& bytes) { WriteBytes(path, bytes); }},
      {"replaced (mv)",
       [](const std::string& path, const Bytes& bytes) {
         WriteBytes(path + ".new", bytes);
         std::filesystem::rename(path + ".new", path);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Outputs run(MidSizeFile());
    Background background(run.Exe(), {"story.obj"}, run.Dir());
    // The title of the first pass comes after the load, and the write-back
    // is three passes over half a million words away: the run is stopped
    // there while the file changes.
    ASSERT_TRUE(background.ReadUntil("Read script part...\r\n"));
    background.Signal(SIGSTOP);
    row.change(run.File("story.obj"), other);
    background.Signal(SIGCONT);
    CliResult r = background.Wait();

    EXPECT_EQ(r.err,
              "Cannot write file \"story.obj\": another process changed or replaced it during "
              "the run\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ReadBytes(run.File("story.obj")) == other);
    EXPECT_TRUE(ReadText(run.File("story.pch")) == kEarlierMap);
    EXPECT_EQ(ListFiles(run.Dir()), (std::vector<std::string>{"qrngen", "qrngen.ini", "story.err",
                                                              "story.obj", "story.pch"}));
  }
}

// With the object file not written back, the stack map still describes it:
// another process that replaces, rewrites, removes the object file or puts
// a FIFO at its name while the run works keeps the earlier stack map, and
// the run fails with one line.
TEST(FaultCli, StackMapOfAnObjectFileChangedDuringTheRunIsKept) {
  const char kMapOnly[] = "[system]\nOutPCH=.pch, ON\n";
  const Bytes other = ManyProcedures(1, 2);
  const std::string changed =
      "Cannot write file \"story.pch\": another process changed or replaced \"story.obj\" during "
      "the run\n";
  const struct {
    const char* name;
    void (*change)(const std::string& path, const Bytes& bytes);
    std::string err;
  } rows[] = {
      {"replaced (mv)",
       [](const std::string& path, const Bytes& bytes) {
         WriteBytes(path + ".new", bytes);
         std::filesystem::rename(path + ".new", path);
       },
       changed},
      {"rewritten (cp)",
       [](const std::string& path, const Bytes& bytes) { WriteBytes(path, bytes); }, changed},
      {"removed", [](const std::string& path, const Bytes&) { std::filesystem::remove(path); },
       changed},
      {"a FIFO put at its name",
       [](const std::string& path, const Bytes&) {
         std::filesystem::remove(path);
         ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
       },
       changed},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    const std::string exe = InstallQrngen(dir, kMapOnly);
    WriteBytes(dir.File("story.obj"), MidSizeFile());
    WriteText(dir.File("story.pch"), kEarlierMap);
    Background background(exe, {"story.obj"}, dir.path());
    ASSERT_TRUE(background.ReadUntil("Read script part...\r\n"));
    background.Signal(SIGSTOP);
    row.change(dir.File("story.obj"), other);
    background.Signal(SIGCONT);
    CliResult r = background.Wait();

    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ReadText(dir.File("story.pch")), kEarlierMap);
    for (const std::string& name : ListFiles(dir.path())) EXPECT_NE(name[0], '.') << name;
  }
}

// Two runs on one file that end with the same bytes both succeed, whichever
// puts its file in place first: the second finds its work done. The first
// run is stopped by strace at the flush of its staged object file, after it
// decided to write, while the second runs whole.
TEST(FaultCli, TwoRunsWritingTheSameBytesBothSucceed) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "needs strace";
  Outputs run(ManyProcedures(10, 1));
  ScratchDir trace;
  Background first(
      "/usr/bin/strace",
      // The leak check of a sanitizer build cannot run under ptrace.
      {"-E", "LSAN_OPTIONS=detect_leaks=0", "-o", trace.File("log"), "-e", "trace=fsync", "-e",
       "inject=fsync:signal=SIGSTOP:when=1", run.Exe(), "story.obj"},
      run.Dir());
  // Stopped at its first fsync: that of the staged object file.
  ASSERT_TRUE(first.ReadUntil("Generate file pch...\r\n"));
  ASSERT_TRUE(WaitForText(trace.File("log"), "--- stopped by SIGSTOP ---"));

  CliResult second = run.Run();
  ASSERT_EQ(second.status, 0) << second.err;
  const Bytes patched = ReadBytes(run.File("story.obj"));
  const Bytes map = ReadBytes(run.File("story.pch"));

  ASSERT_EQ(kill(OnlyChild(first.Pid()), SIGCONT), 0);
  CliResult r = first.Wait();
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(ReadBytes(run.File("story.obj")) == patched);
  EXPECT_TRUE(ReadBytes(run.File("story.pch")) == map);
  for (const std::string& name : ListFiles(run.Dir())) EXPECT_NE(name[0], '.') << name;
}

// Nothing but a regular file is opened for the settings, and nothing is
// waited for: a FIFO there fails the run with one line instead of holding it
// forever. (A FIFO at an output's name is written through: see
// names_cli_test.cc.)
TEST(FaultCli, FifoAtTheSettingsNameIsRefused) {
  const Bytes obj = ManyProcedures(10, 1);  // 10 lines
  const struct {
    const char* fifo;
    int status;
    std::string err;  // with the folder as "DIR"
  } rows[] = {
      {"qrngen.ini", 1, "Cannot open file \"DIR/qrngen.ini\": not a regular file\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fifo);
    Outputs run(obj);
    std::filesystem::remove(run.File(row.fifo));
    ASSERT_EQ(mkfifo(run.File(row.fifo).c_str(), 0644), 0);
    // A run that waited for the FIFO would be ended by the timeout (124).
    CliResult r = RunProgram("/usr/bin/timeout", {"10", run.Exe(), "story.obj"}, run.Dir());
    std::string err = row.err;
    if (size_t at = err.find("DIR"); at != std::string::npos) err.replace(at, 3, run.Dir());
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.status, row.status);
  }
}

// A FIFO as the settings file, beside the binary or named by --settings, is
// refused without being opened at all (as strace sees the run): what is not
// a regular file is told by its name alone, so that no device is acted on.
TEST(FaultCli, SettingsFileThatIsNoFileIsNotOpened) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "needs strace";
  const struct {
    std::vector<std::string> args;
    std::string fifo;
    std::string named;  // in the message, with the folder as "DIR"
  } rows[] = {
      {{"story.obj"}, "qrngen.ini", "DIR/qrngen.ini"},
      {{"--settings", "other.ini", "story.obj"}, "other.ini", "other.ini"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fifo);
    Outputs run(ManyProcedures(1, 1));
    std::filesystem::remove(run.File("qrngen.ini"));
    ASSERT_EQ(mkfifo(run.File(row.fifo).c_str(), 0644), 0);
    ScratchDir traced;
    std::vector<std::string> args = {"-f",     "-qq",
                                     "-E",     "LSAN_OPTIONS=detect_leaks=0",
                                     "-o",     traced.File("trace"),
                                     "-e",     "trace=execve,open,openat,openat2",
                                     run.Exe()};
    args.insert(args.end(), row.args.begin(), row.args.end());

    CliResult r = RunProgram("/usr/bin/strace", args, run.Dir());

    std::string named = row.named;
    if (named.starts_with("DIR")) named.replace(0, 3, run.Dir());
    EXPECT_EQ(r.err, "Cannot open file \"" + named + "\": not a regular file\n");
    EXPECT_EQ(r.status, 1);
    // Each line a call: the process, the call's name, its arguments.
    std::istringstream calls(ReadText(traced.File("trace")));
    std::vector<std::string> names;
    for (std::string line; std::getline(calls, line);) {
      const size_t name = line.find_first_not_of(' ', line.find(' '));
      names.push_back(line.substr(name, line.find('(') - name));
      EXPECT_FALSE(names.back().starts_with("open") && line.find(row.fifo) != std::string::npos)
          << line;
    }
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names[0], "execve");  // the trace saw the run
  }
}

// A log that an earlier run left ending inside a line (killed outright in a
// write) gets a line end before this run's first line, which so stays a line
// of its own.
TEST(FaultCli, TornLineOfAnEarlierRunIsEnded) {
  const Bytes obj = ManyProcedures(2, 1);
  Outputs whole(obj);
  ASSERT_EQ(whole.Run().status, 0);
  const std::string lines = ReadText(whole.File("story.err"));
  ASSERT_EQ(lines.size(), 2 * 76u);
  const struct {
    std::string earlier, kept;
  } rows[] = {
      {"Error : \"Overflow st", "Error : \"Overflow st\r\n"},
      {"Error : \"torn\"\r", "Error : \"torn\"\r\n"},
      {"Error : \"whole\"\r\n", "Error : \"whole\"\r\n"},
      {"", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.earlier);
    Outputs run(obj);
    if (!row.earlier.empty()) WriteText(run.File("story.err"), row.earlier);
    ASSERT_EQ(run.Run().status, 0);
    EXPECT_EQ(ReadText(run.File("story.err")), row.kept + lines);
  }
}

// A file-size limit (ulimit -f) makes the write of the stack map fail like
// any other write, with the system's reason, instead of killing the run.
TEST(FaultCli, FileSizeLimitIsAWriteError) {
  const Bytes clean = ManyProcedures(1000, 2);  // a stack map of 12 008 bytes
  Outputs run(clean);
  RunOptions limited;
  limited.fileSizeLimit = 8192;

  CliResult r = run.Run(limited);

  EXPECT_EQ(r.err, "Cannot write file \"story.pch\": File too large\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(ReadBytes(run.File("story.obj")) == clean);
  EXPECT_TRUE(ReadText(run.File("story.pch")) == kEarlierMap);
  EXPECT_EQ(ListFiles(run.Dir()),
            (std::vector<std::string>{"qrngen", "qrngen.ini", "story.obj", "story.pch"}));
}

// An error log that cannot be written fails the run, which completes its
// other outputs first: the log keeps whole lines only, and standard error
// says how many were lost and why.
TEST(FaultCli, ErrorLogThatCannotBeWrittenFailsTheRun) {
  const Bytes obj = ManyProcedures(1000, 1);  // 1000 lines of 76 bytes
  const std::string earlier = "Error : \"from an earlier run\"\r\n";
  Outputs whole(obj);
  WriteText(whole.File("story.err"), earlier);
  ASSERT_EQ(whole.Run().status, 0);
  const std::string log = ReadText(whole.File("story.err"));
  ASSERT_EQ(log.size(), earlier.size() + 1000 * 76);

  // (A folder at the name is refused before the run: see names_cli_test.cc.)
  const struct {
    const char* name;
    rlim_t limit;
    size_t kept;  // lines of this run in the file
    std::string reason;
  } rows[] = {
      {"a file-size limit", 40000, (40000 - 31) / 76, "File too large"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Outputs run(obj);
    WriteText(run.File("story.err"), earlier);
    RunOptions options;
    options.fileSizeLimit = row.limit;

    CliResult r = run.Run(options);

    EXPECT_EQ(r.err, "Cannot write file \"story.err\": " + row.reason + "; " +
                         std::to_string(1000 - row.kept) + " of 1000 lines were not written\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ReadBytes(run.File("story.obj")) == ReadBytes(whole.File("story.obj")));
    EXPECT_TRUE(ReadBytes(run.File("story.pch")) == ReadBytes(whole.File("story.pch")));
    EXPECT_TRUE(ReadText(run.File("story.err")) == log.substr(0, earlier.size() + row.kept * 76));

    // Quiet, the failure is a compiler's line of the file, as every problem.
    WriteBytes(run.File("story.obj"), obj);
    WriteText(run.File("story.err"), earlier);
    CliResult quiet = run.Run(options, {"-q", "--max-problems", "0"});
    EXPECT_EQ(quiet.err, "story.obj: error: Cannot write file \"story.err\": " + row.reason + "; " +
                             std::to_string(1000 - row.kept) +
                             " of 1000 lines were not written\n"
                             "story.obj: note: 1000 more problems not shown\n");
    EXPECT_EQ(quiet.status, 1);
  }
}

// A log named by --log is a whole output like the stack map: one that cannot
// be written fails the run and keeps the earlier log; the stack map, put in
// place after it, keeps the earlier one too. A link at its name is replaced,
// never written through.
TEST(FaultCli, WholeLogIsPutInPlaceOrNotAtAll) {
  const Bytes obj = ManyProcedures(1000, 1);  // 1000 lines of 76 bytes
  Outputs whole(obj);
  ASSERT_EQ(whole.Run().status, 0);
  const struct {
    const char* name;
    rlim_t limit;
    std::string err;  // empty: the run completes
  } rows[] = {
      {"a folder at the name", RLIM_INFINITY, "Cannot create file \"story.log\": Is a directory\n"},
      {"a file-size limit", 40000, "Cannot write file \"story.log\": File too large\n"},
      {"a link at the name", RLIM_INFINITY, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Outputs run(obj);
    const std::string earlier = std::string(row.name) == "a folder at the name" ? "" : "earlier";
    WriteText(run.File("victim.txt"), "not to be touched");
    if (earlier.empty()) {
      std::filesystem::create_directory(run.File("story.log"));
    } else if (row.err.empty()) {
      std::filesystem::create_symlink("victim.txt", run.File("story.log"));
    } else {
      WriteText(run.File("story.log"), earlier);
    }
    RunOptions options;
    options.fileSizeLimit = row.limit;

    CliResult r = RunProgram(run.Exe(), {"--log", "story.log", "story.obj"}, run.Dir(), options);

    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.status, row.err.empty() ? 0 : 1);
    EXPECT_EQ(ReadText(run.File("victim.txt")), "not to be touched");
    if (row.err.empty()) {
      EXPECT_FALSE(std::filesystem::is_symlink(run.File("story.log")));
      EXPECT_TRUE(ReadBytes(run.File("story.log")) == ReadBytes(whole.File("story.err")));
      EXPECT_TRUE(ReadBytes(run.File("story.pch")) == ReadBytes(whole.File("story.pch")));
    } else {
      if (!earlier.empty()) {
        EXPECT_EQ(ReadText(run.File("story.log")), earlier);
      }
      EXPECT_EQ(ReadText(run.File("story.pch")), kEarlierMap);
    }
    // Written back before the log fails; a run that fails at the start
    // leaves the object file alone.
    EXPECT_TRUE(ReadBytes(run.File("story.obj")) ==
                (earlier.empty() ? obj : ReadBytes(whole.File("story.obj"))));
    EXPECT_EQ(ListFiles(run.Dir()),
              (std::vector<std::string>{"qrngen", "qrngen.ini", "story.log", "story.obj",
                                        "story.pch", "victim.txt"}));
  }
}

// Symbolic links planted at the output names: the stack map replaces the
// link and never writes to what it points to; the error log, which would be
// added to through it, is refused before anything is written.
TEST(FaultCli, LinksAtTheOutputNames) {
  const struct {
    const char* link;
    const char* target;
    std::string err;  // empty: the run completes
  } rows[] = {
      {"story.pch", "victim.txt", ""},
      {"story.pch", "created.txt", ""},
      {"story.err", "victim.txt",
       "Cannot write file \"story.err\": it is a symbolic link, and the error log is not written "
       "through one\n"},
      {"story.err", "created.txt",
       "Cannot write file \"story.err\": it is a symbolic link, and the error log is not written "
       "through one\n"},
  };
  const Bytes obj = ManyProcedures(10, 1);
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.link) + " -> " + row.target);
    Outputs run(obj);
    std::filesystem::remove(run.File("story.pch"));
    WriteText(run.File("victim.txt"), "not to be touched");
    std::filesystem::create_symlink(row.target, run.File(row.link));
    const std::vector<std::string> before = ListFiles(run.Dir());

    CliResult r = run.Run();

    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(ReadText(run.File("victim.txt")), "not to be touched");
    EXPECT_FALSE(Exists(run.File("created.txt")));
    if (row.err.empty()) {
      EXPECT_EQ(r.status, 0);
      EXPECT_FALSE(std::filesystem::is_symlink(run.File("story.pch")));
      EXPECT_EQ(ReadBytes(run.File("story.pch")).size(), 8 + 2 * (1 + 10 * 6u));
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, kBanner);
      EXPECT_EQ(ListFiles(run.Dir()), before);
      EXPECT_TRUE(ReadBytes(run.File("story.obj")) == obj);
    }
  }
}

// Out of memory (here a memory limit far below the object file's size) is
// reported in the form of the other fatal messages, naming the file.
TEST(FaultCli, OutOfMemoryNamesTheFile) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
  Outputs run({});
  std::filesystem::resize_file(run.File("story.obj"), uintmax_t{1} << 30);  // sparse
  RunOptions limited;
  limited.memoryLimit = rlim_t{256} << 20;

  CliResult r = run.Run(limited);

  EXPECT_EQ(r.err, "Cannot process file \"story.obj\": out of memory\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadText(run.File("story.pch")), kEarlierMap);
  EXPECT_EQ(ListFiles(run.Dir()),
            (std::vector<std::string>{"qrngen", "qrngen.ini", "story.obj", "story.pch"}));
}

}  // namespace
