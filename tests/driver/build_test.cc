// The tool as a build step after the compiler, as the README shows it. With
// explicit outputs: the object file in, the patched file, the stack map and
// the log out in a folder of their own, the object file only read. In place,
// with the settings file: one rule per object file, the stack map out, the
// object file patched in place; the stack map goes in place after the
// write-back, so it is never older than the object file; and make's single
// rule that compiles and patches. After one build the next has nothing to do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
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

// The README's rules with explicit outputs: the object file stays in src/,
// the outputs go to out/; no settings file is read.
class ExplicitOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallQrngen(dir_, std::nullopt);
    std::filesystem::create_directory(dir_.File("src"));
    story_ = ReadBytes(QRNGEN_SOURCE_DIR "/examples/story.obj");
    WriteBytes(dir_.File("src/story.obj"), story_);
    // What a direct run writes, for comparison.
    std::filesystem::create_directory(dir_.File("direct"));
    CliResult direct =
        RunProgram(dir_.File("qrngen"),
                   {"--no-settings", "--obj", "direct/story.obj", "--pch", "direct/story.pch",
                    "--log", "direct/story.err", "src/story.obj"},
                   dir_.path());
    ASSERT_EQ(direct.status, 0) << direct.err;
  }
  CliResult Run(const std::string& program, const std::vector<std::string>& args = {}) {
    return RunProgram(program, args, dir_.path());
  }
  // The outputs are a direct run's and the object file is as it was.
  void ExpectOutputs() {
    for (const char* ext : {"obj", "pch", "err"}) {
      EXPECT_EQ(ReadBytes(dir_.File(std::string("out/story.") + ext)),
                ReadBytes(dir_.File(std::string("direct/story.") + ext)))
          << ext;
    }
    EXPECT_EQ(ReadBytes(dir_.File("src/story.obj")), story_);
    EXPECT_EQ(ListFiles(dir_.File("src")), std::vector<std::string>{"story.obj"});
  }
  // Gives the object file the time now, after every output's.
  void Touch() {
    ASSERT_EQ(utimensat(AT_FDCWD, dir_.File("src/story.obj").c_str(), nullptr, 0), 0);
  }

  ScratchDir dir_;
  std::vector<uint8_t> story_;
};

// The problems reach the build's output as a compiler's diagnostics do.
constexpr const char* kDiagnostic =
    "src/story.obj:0000001E: warning: Overflow stack at command addr = 0000001E;  stack = 3  "
    "limit = 2 [stack-overflow]\n";

TEST_F(ExplicitOutputs, Ninja) {
  WriteText(dir_.File("build.ninja"),
            "rule qrngen\n"
            "  command = ./qrngen --no-settings -q --obj $dir/$name.obj --pch $dir/$name.pch"
            " --log $dir/$name.err -- $in\n"
            "  description = qrngen $in\n"
            "  restat = 1\n"
            "build out/story.obj out/story.pch out/story.err: qrngen src/story.obj\n"
            "  dir = out\n"
            "  name = story\n");

  CliResult first = Run(QRNGEN_NINJA);
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_NE(first.out.find(kDiagnostic), std::string::npos) << first.out;
  ExpectOutputs();
  EXPECT_EQ(Run(QRNGEN_NINJA).out, "ninja: no work to do.\n");

  // A newer object file: one run, and the build after it has nothing to do,
  // although the patched file's bytes, and so the file, stayed as they were.
  Touch();
  CliResult again = Run(QRNGEN_NINJA);
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.out.find("[1/1] qrngen src/story.obj\n"), std::string::npos) << again.out;
  ExpectOutputs();
  EXPECT_EQ(Run(QRNGEN_NINJA).out, "ninja: no work to do.\n");
}

TEST_F(ExplicitOutputs, Make) {
  WriteText(dir_.File("Makefile"),
            "all: out/story.obj\n"
            "out/%.obj out/%.pch out/%.err: src/%.obj\n"
            "\t@mkdir -p out\n"
            "\t./qrngen --no-settings -q --obj out/$*.obj --pch out/$*.pch --log out/$*.err -- $<\n"
            "\t@touch out/$*.obj\n");

  CliResult first = Run(QRNGEN_MAKE);
  EXPECT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_NE(first.err.find(kDiagnostic), std::string::npos) << first.err;
  ExpectOutputs();
  // -q: only asks, with status 0 when every target is up to date.
  EXPECT_EQ(Run(QRNGEN_MAKE, {"-q"}).status, 0);

  Touch();
  EXPECT_NE(Run(QRNGEN_MAKE, {"-q"}).status, 0);
  CliResult again = Run(QRNGEN_MAKE);
  EXPECT_EQ(again.status, 0);
  ExpectOutputs();
  EXPECT_EQ(Run(QRNGEN_MAKE, {"-q"}).status, 0);
}

// In place, in the rule that writes the object file: the README's make
// example, with cp for the compiler.
TEST_F(BuildStep, MakeSingleRuleCompilesAndPatches) {
  WriteBytes(dir_.File("story.src"), ReadBytes(QRNGEN_SOURCE_DIR "/examples/story.obj"));
  std::filesystem::remove(dir_.File("story.obj"));
  WriteText(dir_.File("Makefile"),
            ".DELETE_ON_ERROR:\n"
            "%.obj: %.src\n"
            "\tcp $< $@\n"
            "\t./qrngen $@\n");

  CliResult first = Run(QRNGEN_MAKE, {"story.obj"});
  EXPECT_EQ(first.status, 0);
  EXPECT_TRUE(RanTheTool(first)) << first.out;
  // Count's frame raised from 2 to 3, as the README says.
  std::vector<uint8_t> patched = ReadBytes(dir_.File("story.obj"));
  ASSERT_EQ(patched.size(), 498u);
  EXPECT_EQ(patched[25], 3);
  EXPECT_EQ(patched[227], 3);
  EXPECT_EQ(Run(QRNGEN_MAKE, {"-q", "story.obj"}).status, 0);
}

}  // namespace
