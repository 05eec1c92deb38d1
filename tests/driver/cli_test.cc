// The tool end to end, as a user runs it: a copy of the built binary with its
// settings file beside it, run in the folder of the object file.
#include "support/cli.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace {

const std::string kBanner =
    "Generator QRN files. Version x00.02 (MV only).\r\n"
    "Written by the qrngen developers.\r\n"
    "\r\n";
const std::string kLoad = "Load obj-file...\r\n";

// The smallest complete object file: no code, empty tables, no names. Loading
// and tracing it finds nothing to log.
std::vector<uint8_t> EmptyObject() {
  std::vector<uint8_t> bytes;
  auto tag = [&](const char* t) { bytes.insert(bytes.end(), t, t + 4); };
  auto zero = [&] { bytes.insert(bytes.end(), 4, 0); };
  tag("STO3"), zero();  // magic, no code words
  tag("CTIM"), zero();  // compile time
  tag("SYMB"), zero();
  tag("VARS"), zero();
  tag("OBJ3"), zero();  // no objects
  tag("STRG");          // an empty string table
  return bytes;
}

std::vector<std::string> With(std::vector<std::string> names, std::vector<std::string> more) {
  names.insert(names.end(), more.begin(), more.end());
  std::sort(names.begin(), names.end());
  return names;
}

class Cli : public ::testing::Test {
 protected:
  // The binary and, unless ini is nothing, its settings file.
  void Install(const std::optional<std::string>& ini) { exe_ = InstallQrngen(dir_, ini); }
  CliResult Run(const std::vector<std::string>& args) {
    return RunProgram(exe_, args, dir_.path());
  }
  std::string File(const std::string& name) const { return dir_.File(name); }
  std::vector<std::string> Files() const { return ListFiles(dir_.path()); }

  ScratchDir dir_;
  std::string exe_;
};

TEST_F(Cli, UsageUnlessExactlyOneArgument) {
  Install("[system]\r\nOutPCH=.pch, ON\r\n");
  WriteBytes(File("a.obj"), EmptyObject());
  const std::vector<std::string> before = Files();
  for (const auto& args : {std::vector<std::string>{}, {"a.obj", "a.obj"}}) {
    CliResult r = Run(args);
    EXPECT_EQ(r.out, kBanner + "  use : qrngen file.obj\r\n\r\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Files(), before);
  }
}

TEST_F(Cli, ArgumentThatIsNoFile) {
  Install("[system]\r\nOutPCH=.pch, ON\r\n");
  std::filesystem::create_directory(File("sub.obj"));
  const std::vector<std::string> before = Files();
  for (const std::string arg : {"none.obj", "sub.obj", "sub.obj/"}) {
    CliResult r = Run({arg});
    EXPECT_EQ(r.out, kBanner + "Error : file " + arg + " not found.\r\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Files(), before);
  }
}

// The settings beside the binary decide which stack map file, if any, the run
// creates, and the argument's name decides where.
TEST_F(Cli, SettingsAndNamesDecideTheStackMapFile) {
  struct Row {
    std::optional<std::string> ini;
    std::string arg;
    std::vector<std::string> created;
  } rows[] = {
      {std::nullopt, "story.obj", {}},
      {"[system]\r\nOutPCH = .pch , on\r\n", "story.obj", {"story.pch"}},
      {"[system]\nOutPCH=.p ch, ON ; stack map\n", "story.obj", {"story.pch"}},
      {"[SYSTEM]\noutpch=.map, On\n", "story.obj", {"story.map"}},
      {"[system]\nOutPCH=pch, ON\n", "story.obj", {"storypch"}},
      {"[system]\nOutPCH=, ON\n", "story.obj", {"story"}},
      {"[system]\nOutPCH=.pch, YES\n", "story.obj", {}},
      {"[system]\nOutPCH=.pch, OFF\n", "story.obj", {}},
      {"[other]\nOutPCH=.pch, ON\n", "story.obj", {}},
      {"[system]\nOutPCH=.pch, ON\n", "story", {"story.pch"}},
      {"[system]\nOutPCH=.pch, ON\n", "old.dir/story", {"old.dir/story.pch"}},
      {"[system]\nOutPCH=.pch, ON\n", "old.dir/story.obj", {"old.dir/story.pch"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.ini.value_or("no settings file") + " with " + row.arg);
    ScratchDir dir;
    exe_ = InstallQrngen(dir, row.ini);
    std::filesystem::create_directory(dir.File("old.dir"));
    WriteBytes(dir.File(row.arg), EmptyObject());
    const std::vector<std::string> before = ListFiles(dir.path());

    CliResult r = RunProgram(exe_, {row.arg}, dir.path());

    EXPECT_EQ(r.out.substr(0, kBanner.size() + kLoad.size()), kBanner + kLoad);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ListFiles(dir.path()), With(before, row.created));
  }
}

// The settings file is found beside the binary itself, by its real name, not
// by the name it was started under nor in the current folder.
TEST_F(Cli, SettingsFileBesideTheRealBinary) {
  Install("[system]\nOutPCH=.pch, ON\n");
  ScratchDir work;
  std::filesystem::create_symlink(exe_, work.File("tool"));
  WriteText(work.File("tool.ini"), "[system]\nOutPCH=.argv, ON\n");
  WriteText(work.File("qrngen.ini"), "[system]\nOutPCH=.cwd, ON\n");
  WriteBytes(work.File("story.obj"), EmptyObject());
  const std::vector<std::string> before = ListFiles(work.path());

  CliResult usage = RunProgram(work.File("tool"), {}, work.path());
  EXPECT_EQ(usage.out, kBanner + "  use : qrngen file.obj\r\n\r\n");

  CliResult r = RunProgram(work.File("tool"), {"story.obj"}, work.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ListFiles(work.path()), With(before, {"story.pch"}));
}

// Nothing is cut from a long path: the stack map file lies beside the object
// file, under the whole name.
TEST_F(Cli, LongPathsUsedWhole) {
  Install("[system]\nOutPCH=.pch, ON\n");
  const std::string a(100, 'a'), b(100, 'b');
  std::filesystem::create_directories(File(a + "/" + b));
  const std::string arg = a + "/" + b + "/" + std::string(90, 's') + ".obj";
  ASSERT_GT(arg.size(), 200u);
  WriteBytes(File(arg), EmptyObject());
  const std::vector<std::string> before = Files();

  CliResult r = Run({arg});

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Files(), With(before, {a + "/" + b + "/" + std::string(90, 's') + ".pch"}));
}

TEST_F(Cli, NoErrorLogWhenNothingIsLogged) {
  Install("[system]\nOutPCH=.pch, ON\nOutOBJ=.obj, ON\n");
  WriteBytes(File("story.obj"), EmptyObject());
  CliResult r = Run({"story.obj"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Files(), (std::vector<std::string>{"qrngen", "qrngen.ini", "story.obj", "story.pch"}));
}

// Whatever a run logs goes after what earlier runs left.
TEST_F(Cli, ErrorLogIsNeverEmptied) {
  Install(std::nullopt);
  const std::string earlier = "Error : \"from an earlier run\"\r\n";
  WriteText(File("story.err"), earlier);
  WriteText(File("story.obj"), "");  // not an object file: whatever the loader says is logged

  ASSERT_EQ(Run({"story.obj"}).status, 0);
  const std::string once = ReadText(File("story.err"));
  ASSERT_EQ(once.substr(0, earlier.size()), earlier);
  ASSERT_EQ(Run({"story.obj"}).status, 0);
  const std::string added = once.substr(earlier.size());
  EXPECT_EQ(ReadText(File("story.err")), earlier + added + added);
}

TEST_F(Cli, StackMapFileEmptiedAtStartUp) {
  Install("[system]\nOutPCH=.pch, ON\n");
  WriteText(File("story.pch"), "from an earlier run");
  WriteText(File("story.obj"), "");  // no code, so no stack map is written
  CliResult r = Run({"story.obj"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(0, kBanner.size() + kLoad.size()), kBanner + kLoad);
  EXPECT_EQ(ReadText(File("story.pch")), "");
}

// Settings under which the stack map file or the error log would be the
// object file are refused before any file is created, emptied or appended to.
TEST_F(Cli, SettingsThatWouldDestroyTheObjectFileAreRefused) {
  struct Row {
    const char* ini;
    const char* arg;
    const char* hardLink;  // made a second name of the object file first
    const char* message;
  } rows[] = {
      {"[system]\nOutPCH=.obj, ON\n", "story.obj", nullptr,
       "Setting OutPCH refused: the stack map file \"story.obj\" is the object file itself."},
      {"[system]\nOutPCH=, ON\n", "story", nullptr,
       "Setting OutPCH refused: the stack map file \"story\" is the object file itself."},
      {"[system]\nOutPCH=.pch, ON\n", "story.obj", "story.pch",
       "Setting OutPCH refused: the stack map file \"story.pch\" is the object file itself."},
      {"[system]\nErrExt=.obj\nOutPCH=.pch, ON\n", "story.obj", nullptr,
       "Setting ErrExt refused: the error log \"story.obj\" is the object file itself."},
      {"[system]\nErrExt=\n", "story", nullptr,
       "Setting ErrExt refused: the error log \"story\" is the object file itself."},
      {"[system]\nErrExt=.log\n", "story.obj", "story.log",
       "Setting ErrExt refused: the error log \"story.log\" is the object file itself."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.ini) + " with " + row.arg);
    ScratchDir dir;
    exe_ = InstallQrngen(dir, row.ini);
    WriteText(dir.File(row.arg), "the object file");
    if (row.hardLink) {
      ASSERT_EQ(link(dir.File(row.arg).c_str(), dir.File(row.hardLink).c_str()), 0);
    }
    const std::vector<std::string> before = ListFiles(dir.path());

    CliResult r = RunProgram(exe_, {row.arg}, dir.path());

    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, std::string(row.message) + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ListFiles(dir.path()), before);
    EXPECT_EQ(ReadText(dir.File(row.arg)), "the object file");
  }
}

// With the switch off the stack map file's name is never used, so it may be
// anything.
TEST_F(Cli, StackMapNameIsFreeWhileItsSwitchIsOff) {
  Install("[system]\nOutPCH=.obj, OFF\n");
  WriteBytes(File("story.obj"), EmptyObject());
  CliResult r = Run({"story.obj"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadBytes(File("story.obj")), EmptyObject());
}

// A load that fails leaves an incomplete model, which must never replace the
// object file.
TEST_F(Cli, FailedLoadIsNeverWrittenBack) {
  for (const char* ini : {"[system]\nOutOBJ=.obj, ON\n", "[system]\nOutOBJ=.out, ON\n"}) {
    SCOPED_TRACE(ini);
    ScratchDir dir;
    exe_ = InstallQrngen(dir, ini);
    WriteText(dir.File("story.obj"), "not an object file");

    CliResult r = RunProgram(exe_, {"story.obj"}, dir.path());

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadText(dir.File("story.obj")), "not an object file");
    EXPECT_FALSE(Exists(dir.File("story.out")));
  }
}

TEST_F(Cli, StackMapFileThatCannotBeCreated) {
  Install("[system]\nOutPCH=.pch, ON\n");
  WriteBytes(File("story.obj"), EmptyObject());
  std::filesystem::create_directory(File("story.pch"));
  CliResult r = Run({"story.obj"});
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.err, "Cannot create file \"story.pch\": Is a directory\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
