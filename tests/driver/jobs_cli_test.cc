// Several files at once (-j): whatever the number of runs at once, a call
// prints, writes and ends byte for byte as it does running its files one
// after another.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/builder.h"
#include "support/cli.h"
#include "support/example.h"
#include "support/scratch.h"

namespace {

using Bytes = std::vector<uint8_t>;

const char kBoth[] = "[system]\nOutPCH=.pch, ON\nOutOBJ=.obj, ON\n";

// The files of every call, in the order given. The first takes far longer
// than the others, which run beside it and end first; then a file with
// problems, a clean one, one that is not there, one cut short that fails,
// and a last one with problems.
std::vector<std::pair<std::string, Bytes>> Inputs() {
  Bytes damaged = BuildExampleObjectFile();
  damaged.resize(damaged.size() / 2);
  return {{"big.obj", ManyProcedures(10'000, 1)},
          {"story.obj", BuildExampleObjectFile()},
          {"clean.obj", ManyProcedures(10, 2)},
          {"missing.obj", {}},
          {"damaged.obj", damaged},
          {"last.obj", ManyProcedures(10, 1)}};
}

struct Call {
  const char* what;
  std::vector<std::string> options;
  // Put before the call in the shell: standard error into standard output,
  // as a terminal shows both, or limits.
  std::string shell = "";
};

// What a call leaves: its console, its status and every file in its folder.
struct Outcome {
  CliResult result;
  std::vector<std::pair<std::string, Bytes>> files;
};

Outcome RunCall(const Call& call, const std::vector<std::string>& jobs) {
  ScratchDir dir;
  InstallQrngen(dir, kBoth);
  std::vector<std::string> args = {"-c", call.shell + " exec ./qrngen \"$@\"", "sh"};
  args.insert(args.end(), jobs.begin(), jobs.end());
  args.insert(args.end(), call.options.begin(), call.options.end());
  for (const auto& [name, bytes] : Inputs()) {
    if (name != "missing.obj") WriteBytes(dir.File(name), bytes);
    args.push_back(name);
  }
  Outcome outcome{RunProgram("/bin/sh", args, dir.path()), {}};
  for (const std::string& name : ListFiles(dir.path())) {
    outcome.files.emplace_back(name, ReadBytes(dir.File(name)));
  }
  return outcome;
}

TEST(JobsCli, RunsAtOnceAsInTurn) {
  const Call calls[] = {
    {"the console", {}},
    {"the console and standard error in one", {"--diagnostics-format", "json"}, "2>&1"},
    {"quiet", {"-q"}},
    {"--check", {"--check"}},
    {"a few problems of each file", {"-q", "--max-problems", "3"}},
    {"a SARIF log", {"-q", "--fail-on-error", "--sarif", "call.sarif"}},
    {"failures as errors", {"--no-obj", "--fail-on-error", "--sarif", "call.sarif"}},
// A sanitizer needs more address space than the limit leaves.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The stack every thread is given does not fit: no thread starts.
    {"no thread can start", {}, "ulimit -s 8388608 && ulimit -v 4194304 &&"},
#endif
  };
  for (const Call& call : calls) {
    SCOPED_TRACE(call.what);
    const Outcome inTurn = RunCall(call, {"-j", "1"});
    // The missing file and the damaged one fail the call.
    ASSERT_EQ(inTurn.result.status, 1) << inTurn.result.err;
    // Three at once, and three files that wait for a thread.
    const Outcome atOnce = RunCall(call, {"-j3"});
    EXPECT_EQ(atOnce.result.out, inTurn.result.out);
    EXPECT_EQ(atOnce.result.err, inTurn.result.err);
    EXPECT_EQ(atOnce.result.status, inTurn.result.status);
    ASSERT_EQ(atOnce.files.size(), inTurn.files.size());
    for (size_t i = 0; i < inTurn.files.size(); ++i) {
      EXPECT_EQ(atOnce.files[i].first, inTurn.files[i].first);
      EXPECT_TRUE(atOnce.files[i].second == inTurn.files[i].second) << inTurn.files[i].first;
    }
  }
}

}  // namespace
