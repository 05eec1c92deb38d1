// qrndump as a user runs it: the real binary, its exit statuses, and that it
// writes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/cli.h"
#include "support/scratch.h"

namespace {

const std::string kExample = QRNGEN_SOURCE_DIR "/examples/story.obj";

TEST(QrndumpCli, ExitStatuses) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.File("sub.obj"));
  std::filesystem::copy_file(kExample, dir.File("story.obj"));
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string err;  // its first line
  } rows[] = {
      {{"story.obj"}, 0, ""},
      {{"--version"}, 0, ""},
      {{"--help"}, 0, ""},
      {{}, 2, "FILE is required"},
      {{"--frobnicate", "story.obj"}, 2, "The following argument was not expected: --frobnicate"},
      {{"--addr", "G", "story.obj"}, 2, "--addr: \"G\" is no hexadecimal address"},
      {{"--addr", "123456789", "story.obj"}, 2, "--addr: \"123456789\" is no hexadecimal address"},
      {{"none.obj"}, 1, "Cannot open file \"none.obj\": No such file or directory"},
      {{"sub.obj"}, 1, "Cannot open file \"sub.obj\": Is a directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    CliResult r = RunProgram(QRNDUMP_BINARY, row.args, dir.path());
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), row.err);
    EXPECT_EQ(r.out.empty(), row.status != 0);
  }
  EXPECT_EQ(RunProgram(QRNDUMP_BINARY, {"--version"}, dir.path()).out,
            "qrndump x00.02 (MV only)\n");
}

// A listing that cannot be written fails: a script that reads it must not
// take a cut one for the whole.
TEST(QrndumpCli, ListingThatCannotBeWritten) {
  ScratchDir dir;
  std::filesystem::copy_file(kExample, dir.File("story.obj"));
  CliResult r = RunProgram(QRNDUMP_BINARY, {"story.obj"}, dir.path(), {{1}, false});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Cannot write the listing of file \"story.obj\" to standard output\n");
}

// A listing leaves the folder as it found it: no log, no stack map, the
// object file untouched, and no settings file needed.
TEST(QrndumpCli, WritesNoFile) {
  ScratchDir dir;
  std::filesystem::copy_file(kExample, dir.File("story.obj"));
  WriteText(dir.File("story.err"), "from before\r\n");
  const std::vector<std::string> before = ListFiles(dir.path());
  for (const char* option : {"--json", "--tables", "--problems"}) {
    CliResult r = RunProgram(QRNDUMP_BINARY, {option, "story.obj"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ListFiles(dir.path()), before);
    EXPECT_EQ(ReadBytes(dir.File("story.obj")), ReadBytes(kExample));
    EXPECT_EQ(ReadText(dir.File("story.err")), "from before\r\n");
  }
}

}  // namespace
