#include "driver/driver.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "platform/disk.h"
#include "support/scratch.h"

namespace {

// The real disk, with the executable said to lie at a chosen path; it can
// also look at the console when the stack map is staged.
class TestDisk : public PosixDisk {
 public:
  explicit TestDisk(std::string exe) : exe_(std::move(exe)) {}

  std::unique_ptr<StagedFile> Stage(const std::string& path) override {
    auto file = PosixDisk::Stage(path);
    if (console) consoleAtStage = console->str();
    return file;
  }
  std::string ExecutablePath() override { return exe_; }

  std::ostringstream* console = nullptr;
  std::string consoleAtStage;

 private:
  std::string exe_;
};

TEST(Names, ChangeFileExt) {
  struct Row {
    const char* path;
    const char* ext;
    const char* want;
  } rows[] = {
      {"C:\\work\\story.obj", ".pch", "C:\\work\\story.pch"},
      {"story", ".pch", "story.pch"},
      {"C:\\old.dir\\story", ".pch", "C:\\old.dir\\story.pch"},
      {"/home/old.dir/story", ".pch", "/home/old.dir/story.pch"},
      {"old.dir/story.obj", ".err", "old.dir/story.err"},
      {"c:story", ".pch", "c:story.pch"},
      {"story.tar.obj", ".pch", "story.tar.pch"},
      {"story.obj", "", "story"},
      {"story", "", "story"},
      {"story.obj", "pch", "storypch"},
      {"story.", ".pch", "story.pch"},
      {"dir/.obj", ".pch", "dir/.pch"},
      {"", ".ini", ".ini"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ChangeFileExt(row.path, row.ext), row.want) << row.path << " + " << row.ext;
  }
}

TEST(Names, ExtractFileName) {
  EXPECT_EQ(ExtractFileName("C:\\tools\\qrngen.exe"), "qrngen.exe");
  EXPECT_EQ(ExtractFileName("/usr/local/bin/qrngen"), "qrngen");
  EXPECT_EQ(ExtractFileName("c:qrngen"), "qrngen");
  EXPECT_EQ(ExtractFileName("qrngen"), "qrngen");
  EXPECT_EQ(ExtractFileName("/usr/bin/"), "");
}

TEST(Names, SetNamesFromTheExecutableAndTheArgument) {
  ScratchDir dir;
  WriteText(dir.File("qrngen.ini"), "[system]\r\nErrExt=.log\r\nOutPCH=.map, ON\r\n");
  TestDisk disk(dir.File("qrngen.exe"));  // the extension is replaced, not kept
  TRunState state = SetNames(disk, "old.dir/story.obj");
  EXPECT_EQ(state.IniFileName, dir.File("qrngen.ini"));
  EXPECT_EQ(state.ObjFileName, "old.dir/story.obj");
  EXPECT_EQ(state.PchFileName, "old.dir/story.map");
  EXPECT_EQ(state.ErrFileName, "old.dir/story.log");
  EXPECT_EQ(state.OutFileName, "old.dir/story.obj");
  EXPECT_TRUE(state.Settings.OutPchEnabled);
  EXPECT_FALSE(state.Settings.OutObjEnabled);
}

TEST(Names, UnknownExecutablePathReadsNoSettings) {
  ScratchDir dir;
  TestDisk disk("");
  TRunState state = SetNames(disk, "story");
  EXPECT_EQ(state.IniFileName, "");
  EXPECT_EQ(state.PchFileName, "story.pch");
  EXPECT_EQ(state.ErrFileName, "story.err");
  EXPECT_EQ(state.OutFileName, "story.obj");
}

// The stack map is staged before the object file is loaded, so that a name
// where it cannot be made ends the run before the work; the earlier stack map
// stays until the end of the run.
TEST(Run, StackMapStagedBeforeTheLoad) {
  ScratchDir dir;
  WriteText(dir.File("qrngen.ini"), "[system]\r\nOutPCH=.pch, ON\r\n");
  WriteBytes(dir.File("story.obj"), ReadBytes(QRNGEN_SOURCE_DIR "/examples/story.obj"));
  WriteText(dir.File("story.pch"), "from an earlier run");
  TestDisk disk(dir.File("qrngen"));
  std::ostringstream out, err;
  disk.console = &out;
  std::string arg = dir.File("story.obj");
  char* argv[] = {const_cast<char*>("qrngen"), arg.data()};

  EXPECT_EQ(RunQrngen(2, argv, disk, out, err), 0);

  EXPECT_EQ(disk.consoleAtStage,
            "Generator QRN files. Version x00.02 (MV only).\r\n"
            "Written by the qrngen developers.\r\n"
            "\r\n");
  EXPECT_EQ(out.str().substr(disk.consoleAtStage.size(), 18), "Load obj-file...\r\n");
  // The example's 64 code words, put in place at the end.
  EXPECT_EQ(ReadBytes(dir.File("story.pch")).size(), 8u + 2 * 64);
}

}  // namespace
