// Whole runs of the built binary on the example object file, checked against
// outputs worked out by hand from the example's code (tests/support/example.cc).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "support/cli.h"
#include "support/scratch.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kExample = QRNGEN_SOURCE_DIR "/examples/story.obj";

const std::string kConsole =
    "Generator QRN files. Version x00.02 (MV only).\r\n"
    "Written by the qrngen developers.\r\n"
    "\r\n"
    "Load obj-file...\r\n"
    "Read script part...\r\n"
    "Done 10%\rDone 15%\rDone 20%\rDone 25%\rDone 40%\rDone 50%\rDone 65%\rDone 70%\r"
    "Done 75%\rDone 85%\rDone 90%\rDone 95%\rDone 100%\r"
    "Trace function...\r\n"
    "Done 20%\rDone 40%\rDone 80%\rDone 100%\r"  // after each object: 1, 2, 4, 5 of 5 procedures
    "Generate file pch...\r\n"
    "Done 0%\rDone 10%\rDone 15%\rDone 30%\rDone 45%\rDone 50%\rDone 60%\rDone 65%\rDone 80%\r"
    "Done 95%\r\r\n";

// "STCK", the 64 code words' count, then the depth before each instruction at
// its own offset; operand words, the skipped zero word at 8 and case-table
// second words hold 0xFFFF.
// clang-format off
const Bytes kStackMap = {
    'S', 'T', 'C', 'K', 0x00, 0x00, 0x00, 0x40,
    0xFF, 0xFF,  // 8: the zero word
    // 10 main: setmem 2, push 1, push 2, add, return
    0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x01,
    // 22 Count: setmem 2, push 4; 28 loop: dup, push 0, greater, branch exit;
    // push 1, sub, jump loop; 50 exit: return
    0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x02, 0xFF, 0xFF,
    0xFF, 0xFF, 0x00, 0x01, 0x00, 0x02, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01,
    // 52 Choose: setmem 5, push16 10, push16 20, push16 30, push 2, push 3,
    // case values, switch; four case entries; four times push k, return
    0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x01, 0xFF, 0xFF, 0x00, 0x02, 0xFF, 0xFF,
    0x00, 0x03, 0x00, 0x04, 0x00, 0x05, 0x00, 0x01,
    0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF,
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
    // 108 Greet: setmem 3, push 7, push 8, push 2, counted call, return
    0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0xFF, 0xFF, 0xFF, 0xFF,
    0x00, 0x01,
    // 126 Open: setmem 2, push 1, push 1, return
    0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02};
// clang-format on

const std::string kLog =
    "Error : \"Overflow stack at command addr = 0000001E;  stack = 3  limit = 2\"\r\n"
    "Error : \"The stack has incorrect value on instruction at address = 00000086;  "
    "stack =1.\"\r\n";

// The example as written back: Count needs 3 where it says 2, in the low byte
// of its setmem operand (byte 25) and of its FrameSize in object 0x10's SYMB
// entry (byte 0xE3). Nothing else changes.
Bytes PatchedExample() {
  Bytes bytes = ReadBytes(kExample);
  EXPECT_EQ(bytes.size(), 498u);
  EXPECT_EQ(bytes[25], 2);
  EXPECT_EQ(bytes[0xE3], 2);
  bytes[25] = 3;
  bytes[0xE3] = 3;
  return bytes;
}

class EndToEnd : public ::testing::Test {
 protected:
  CliResult RunOnExample(const std::string& ini) {
    std::string exe = InstallQrngen(dir_, ini);
    WriteBytes(File("story.obj"), ReadBytes(kExample));
    return RunProgram(exe, {"story.obj"}, dir_.path());
  }
  std::string File(const std::string& name) const { return dir_.File(name); }

  ScratchDir dir_;
};

TEST_F(EndToEnd, ExamplePatchedInPlace) {
  CliResult r = RunOnExample("[system]\nOutPCH=.pch, ON\nOutOBJ=.obj, ON\n");
  EXPECT_EQ(r.out, kConsole);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadBytes(File("story.pch")), kStackMap);
  EXPECT_EQ(ReadText(File("story.err")), kLog);
  EXPECT_EQ(ReadBytes(File("story.obj")), PatchedExample());
  EXPECT_EQ(ListFiles(dir_.path()), (std::vector<std::string>{"qrngen", "qrngen.ini", "story.err",
                                                              "story.obj", "story.pch"}));
}

TEST_F(EndToEnd, ExampleWrittenUnderAnotherName) {
  CliResult r = RunOnExample("[system]\nOutPCH=.map, ON\nOutOBJ=.new, ON\n");
  EXPECT_EQ(r.out, kConsole);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadBytes(File("story.map")), kStackMap);
  EXPECT_EQ(ReadBytes(File("story.new")), PatchedExample());
  EXPECT_EQ(ReadBytes(File("story.obj")), ReadBytes(kExample));
}

// With a standard descriptor closed, the next file opened would get its
// number and the console text with it; and a console that nobody reads any
// more must not end the run half way. Either way the outputs come out whole
// and the exit status is what it would have been; the text is dropped.
TEST_F(EndToEnd, ConsoleClosedOrGoneAway) {
  const struct {
    const char* name;
    RunOptions options;
  } rows[] = {
      {"standard output closed", {{1}, false}},
      {"all three closed", {{0, 1, 2}, false}},
      {"standard output a pipe that nobody reads", {{}, true}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    std::string exe = InstallQrngen(dir, "[system]\nOutPCH=.pch, ON\nOutOBJ=.obj, ON\n");
    WriteBytes(dir.File("story.obj"), ReadBytes(kExample));

    CliResult r = RunProgram(exe, {"story.obj"}, dir.path(), row.options);

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadBytes(dir.File("story.pch")), kStackMap);
    EXPECT_EQ(ReadText(dir.File("story.err")), kLog);
    EXPECT_EQ(ReadBytes(dir.File("story.obj")), PatchedExample());
  }
}

// A second run on a patched file has nothing to change: the file is left
// alone, the same file with its time and its other names, so that nothing
// that depends on it is built again.
TEST_F(EndToEnd, SecondRunLeavesThePatchedFileAlone) {
  ASSERT_EQ(RunOnExample("[system]\nOutPCH=.pch, ON\nOutOBJ=.obj, ON\n").status, 0);
  const std::string obj = File("story.obj");
  ASSERT_EQ(link(obj.c_str(), File("other.obj").c_str()), 0);
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, obj.c_str(), old, 0), 0);
  struct stat before, after;
  ASSERT_EQ(stat(obj.c_str(), &before), 0);

  CliResult r = RunProgram(File("qrngen"), {"story.obj"}, dir_.path());

  EXPECT_EQ(r.out, kConsole);
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(stat(obj.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(ReadBytes(obj), PatchedExample());
  EXPECT_EQ(ReadBytes(File("story.pch")), kStackMap);
}

// FailOnError: a run that logged lines ends with status 3 and puts no output
// in place, as a compiler that writes no object file on an error: the object
// file and an earlier stack map stay as they were, so that make runs it again
// on the next build. The log still gets its lines. Off, or left out, the run
// completes every output with status 0.
TEST_F(EndToEnd, FailOnError) {
  const std::string kEarlier = "from an earlier run";
  const struct {
    const char* setting;
    int status;
    std::string err;  // after the settings file's quoted name
  } rows[] = {
      {"FailOnError=ON\n", 3, ""},
      {"failonerror = on ; fail\n", 3, ""},
      {"FailOnError=OFF\n", 0, ""},
      {"FailOnError=YES\n", 0,
       ", line 4: FailOnError=\"YES\" is not ON or OFF; FailOnError is off."},
      {"", 0, ""},
  };
  for (const auto& [setting, status, warning] : rows) {
    SCOPED_TRACE(setting);
    ScratchDir dir;
    std::string exe =
        InstallQrngen(dir, std::string("[system]\nOutPCH=.pch, ON\nOutOBJ=.obj, ON\n") + setting);
    WriteBytes(dir.File("story.obj"), ReadBytes(kExample));
    WriteText(dir.File("story.pch"), kEarlier);

    CliResult r = RunProgram(exe, {"story.obj"}, dir.path());

    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.out, kConsole);
    EXPECT_EQ(r.err, warning.empty()
                         ? ""
                         : "Settings file \"" + dir.File("qrngen.ini") + "\"" + warning + "\n");
    EXPECT_EQ(ReadText(dir.File("story.err")), kLog);
    if (status == 3) {
      EXPECT_EQ(ReadText(dir.File("story.pch")), kEarlier);
      EXPECT_EQ(ReadBytes(dir.File("story.obj")), ReadBytes(kExample));
    } else {
      EXPECT_EQ(ReadBytes(dir.File("story.pch")), kStackMap);
      EXPECT_EQ(ReadBytes(dir.File("story.obj")), PatchedExample());
    }
    EXPECT_EQ(ListFiles(dir.path()), (std::vector<std::string>{"qrngen", "qrngen.ini", "story.err",
                                                               "story.obj", "story.pch"}));
  }
}

// Another process that holds the object file for exclusive use keeps the
// write-back away; the message says so in words, and the stack map is not
// put in place.
TEST_F(EndToEnd, ObjectFileHeldByAnotherProcess) {
  std::string exe = InstallQrngen(dir_, "[system]\nOutPCH=.pch, ON\nOutOBJ=.obj, ON\n");
  WriteBytes(File("story.obj"), ReadBytes(kExample));
  ExclusiveHold held(File("story.obj"));

  CliResult r = RunProgram(exe, {"story.obj"}, dir_.path());

  EXPECT_EQ(r.out, kConsole);
  EXPECT_EQ(r.err,
            "Cannot create file \"story.obj\": another process holds it for exclusive use\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadBytes(File("story.obj")), ReadBytes(kExample));
  EXPECT_EQ(ListFiles(dir_.path()),
            (std::vector<std::string>{"qrngen", "qrngen.ini", "story.err", "story.obj"}));
}

// A load that fails (here the "STRG" tag is damaged) leaves an incomplete
// model; the passes still run on it and log what they find, and Count's frame
// is raised in memory, but nothing is written back and the run fails.
TEST_F(EndToEnd, FailedLoadLeavesTheObjectFileAlone) {
  for (const char* ini : {"[system]\nOutOBJ=.obj, ON\n", "[system]\nOutOBJ=.new, ON\n"}) {
    SCOPED_TRACE(ini);
    ScratchDir dir;
    std::string exe = InstallQrngen(dir, ini);
    Bytes damaged = ReadBytes(kExample);
    ASSERT_EQ(std::string(damaged.begin() + 0x1B8, damaged.begin() + 0x1BC), "STRG");
    damaged[0x1BB] = 'X';
    WriteBytes(dir.File("story.obj"), damaged);

    CliResult r = RunProgram(exe, {"story.obj"}, dir.path());

    EXPECT_EQ(r.out, kConsole.substr(0, kConsole.find("Generate file pch")));  // OutPCH is off
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot process file \"story.obj\": not a complete object file\n");
    EXPECT_EQ(ReadText(dir.File("story.err")), "Error : \"Missing section STRG\"\r\n" + kLog);
    EXPECT_EQ(ReadBytes(dir.File("story.obj")), damaged);
    EXPECT_EQ(ListFiles(dir.path()),
              (std::vector<std::string>{"qrngen", "qrngen.ini", "story.err", "story.obj"}));
  }
}

}  // namespace
