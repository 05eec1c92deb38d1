// The tool as a build step after the compiler, as the README shows it: one
// rule per object file, the object file in, the stack map out, the object
// file patched in place. The stack map goes in place after the write-back,
// so it is never older than the object file, and after one build the next
// has nothing to do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cli.h"
#include "support/scratch.h"

namespace {

class BuildStep : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallQrngen(dir_, "[system]\nOutPCH=.pch, ON\nOutOBJ=.obj, ON\n");
    WriteBytes(dir_.File("story.obj"), ReadBytes(QRNGEN_SOURCE_DIR "/examples/story.obj"));
  }
  CliResult Run(const std::string& program, const std::vector<std::string>& args = {}) {
    return RunProgram(program, args, dir_.path());
  }
  static bool RanTheTool(const CliResult& r) {
    return r.out.find("Generator QRN files.") != std::string::npos;
  }
  // The first build runs the tool, which leaves the stack map.
  void FirstBuild(const std::string& program) {
    CliResult r = Run(program);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(RanTheTool(r)) << r.out;
    EXPECT_EQ(ReadBytes(dir_.File("story.pch")).size(), 136u);
  }

  ScratchDir dir_;
};

TEST_F(BuildStep, NinjaIsUpToDateAfterOneRun) {
  WriteText(dir_.File("build.ninja"),
            "rule qrngen\n"
            "  command = ./qrngen $in\n"
            "build story.pch: qrngen story.obj\n");

  FirstBuild(QRNGEN_NINJA);
  CliResult second = Run(QRNGEN_NINJA);
  EXPECT_EQ(second.out, "ninja: no work to do.\n");
  EXPECT_EQ(second.status, 0);
}

TEST_F(BuildStep, MakeIsUpToDateAfterOneRun) {
  WriteText(dir_.File("Makefile"),
            "story.pch: story.obj\n"
            "\t./qrngen story.obj\n");

  FirstBuild(QRNGEN_MAKE);
  // -q: only asks, with status 0 when the target is up to date.
  EXPECT_EQ(Run(QRNGEN_MAKE, {"-q"}).status, 0);
  CliResult second = Run(QRNGEN_MAKE);
  EXPECT_EQ(second.status, 0);
  EXPECT_FALSE(RanTheTool(second)) << second.out;
}

}  // namespace
