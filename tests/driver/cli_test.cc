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

// No file, or an unknown option: the usage line and exit status 2, and no
// file is touched. A file whose name starts with "-" is reached as "./-name"
// (or after "--"). The options' own usage errors are in options_test.cc.
TEST_F(Cli, UsageWithoutAFileOrWithAnUnknownOption) {
  Install("[system]\r\nOutPCH=.pch, ON\r\n");
  WriteBytes(File("a.obj"), EmptyObject());
  WriteBytes(File("-a.obj"), EmptyObject());
  const std::vector<std::string> before = Files();
  const struct {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{}, ""},
      {{"--help", "--bogus"},
       "Unknown option \"--bogus\": a file of that name is reached as \"./--bogus\".\n"},
      {{"-"}, "Unknown option \"-\": a file of that name is reached as \"./-\".\n"},
      {{"-a.obj"}, "Unknown option \"-a.obj\": a file of that name is reached as \"./-a.obj\".\n"},
      {{"--verbose"},
       "Unknown option \"--verbose\": a file of that name is reached as \"./--verbose\".\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args.empty() ? "no argument" : row.args[0]);
    CliResult r = Run(row.args);
    EXPECT_EQ(r.out, kBanner + "  use : qrngen file.obj\r\n\r\n");
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(Files(), before);
  }
  CliResult r = Run({"./-a.obj"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Files(), With(before, {"-a.pch"}));
  ASSERT_TRUE(std::filesystem::remove(File("-a.pch")));
  r = Run({"--", "-a.obj"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Files(), With(before, {"-a.pch"}));
}

TEST_F(Cli, ArgumentThatIsNoFile) {
  Install("[system]\r\nOutPCH=.pch, ON\r\n");
  std::filesystem::create_directory(File("sub.obj"));
  const std::vector<std::string> before = Files();
  for (const std::string arg : {"none.obj", "sub.obj", "sub.obj/"}) {
    CliResult r = Run({arg});
    EXPECT_EQ(r.out, kBanner + "Error : file " + arg + " not found.\r\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Files(), before);
  }
}

// --help tells where the settings file of this very binary lies; --version
// is one line. Neither reads or writes a file.
TEST_F(Cli, HelpAndVersion) {
  Install(std::nullopt);
  for (const char* option : {"--help", "-h", "--he"}) {
    SCOPED_TRACE(option);
    CliResult r = Run({option});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.starts_with("Usage: qrngen [OPTION]... FILE...\n")) << r.out;
    EXPECT_NE(r.out.find("\n  " + File("qrngen.ini") + "\n"), std::string::npos) << r.out;
    for (const char* line : {"\n  OutPCH=.pch, ON ",
                             "\n  OutOBJ=.obj, ON ",
                             "\n  ErrExt=.err ",
                             "\n  FailOnError=ON ",
                             "\n  0  ",
                             "\n  1  ",
                             "\n  2  ",
                             "\n  3  ",
                             "\n  --settings INI ",
                             "\n  --no-settings ",
                             "\n  --pch NAME ",
                             "\n  --no-pch ",
                             "\n  --obj NAME ",
                             "\n  --no-obj ",
                             "\n  --log NAME ",
                             "\n  --out-dir DIR ",
                             "\n  -q, --quiet ",
                             "\n  --fail-on-error ",
                             "\n  --check ",
                             "\n  --  "}) {
      EXPECT_NE(r.out.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
  }
  CliResult r = Run({"--version"});
  EXPECT_EQ(r.out, "qrngen x00.02 (MV only)\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Files(), std::vector<std::string>{"qrngen"});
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

// A load that fails is an orderly run: it ends with an empty stack map.
TEST_F(Cli, FailedLoadEndsWithAnEmptyStackMap) {
  Install("[system]\nOutPCH=.pch, ON\n");
  WriteText(File("story.pch"), "from an earlier run");
  WriteText(File("story.obj"), "");  // no code, so no stack map is written
  CliResult r = Run({"story.obj"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(0, kBanner.size() + kLoad.size()), kBanner + kLoad);
  EXPECT_EQ(ReadText(File("story.pch")), "");
  EXPECT_EQ(Files(), (std::vector<std::string>{"qrngen", "qrngen.ini", "story.err", "story.obj",
                                               "story.pch"}));
}

// A run that fails keeps the stack map of the run before: make and ninja
// must not take a stack map left by a failed run for an up-to-date one.
// Here the object file is too large to be read (a sparse file of 2 GiB).
TEST_F(Cli, FailedRunKeepsTheEarlierStackMap) {
  Install("[system]\nOutPCH=.pch, ON\nOutOBJ=.obj, ON\n");
  WriteText(File("story.pch"), "from an earlier run");
  WriteText(File("story.obj"), "");
  std::filesystem::resize_file(File("story.obj"), uintmax_t{1} << 31);
  const std::vector<std::string> before = Files();

  CliResult r = Run({"story.obj"});

  EXPECT_EQ(r.out, kBanner + kLoad);
  EXPECT_EQ(r.err, "Cannot open file \"story.obj\": File too large\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadText(File("story.pch")), "from an earlier run");
  EXPECT_EQ(Files(), before);
}

// FailOnError only counts lines logged: a run that logs nothing ends with
// status 0.
TEST_F(Cli, FailOnErrorWithNothingLogged) {
  Install("[system]\nOutPCH=.pch, ON\nFailOnError=ON\n");
  WriteBytes(File("story.obj"), EmptyObject());
  CliResult r = Run({"story.obj"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// Settings under which the stack map file or the error log would be the
// object file, or two of the outputs (the stack map, the error log, the
// written-back file) one file, are refused before any file is created,
// emptied or appended to: by equal names, or by a second name of one file.
TEST_F(Cli, CollidingOutputsAreRefused) {
  struct Row {
    const char* ini;
    const char* arg;
    const char* linked[2];  // the second made a second name of the first
    const char* message;
  } rows[] = {
      {"[system]\nOutPCH=.obj, ON\n",
       "story.obj",
       {},
       "Setting OutPCH refused: the stack map file \"story.obj\" is the object file itself."},
      {"[system]\nOutPCH=, ON\n",
       "story",
       {},
       "Setting OutPCH refused: the stack map file \"story\" is the object file itself."},
      {"[system]\nOutPCH=.pch, ON\n",
       "story.obj",
       {"story.obj", "story.pch"},
       "Setting OutPCH refused: the stack map file \"story.pch\" is the object file itself."},
      {"[system]\nErrExt=.obj\nOutPCH=.pch, ON\n",
       "story.obj",
       {},
       "Setting ErrExt refused: the error log \"story.obj\" is the object file itself."},
      {"[system]\nErrExt=\n",
       "story",
       {},
       "Setting ErrExt refused: the error log \"story\" is the object file itself."},
      {"[system]\nErrExt=.log\n",
       "story.obj",
       {"story.obj", "story.log"},
       "Setting ErrExt refused: the error log \"story.log\" is the object file itself."},
      {"[system]\nOutPCH=.pch, ON\nOutOBJ=.pch, ON\n",
       "story.obj",
       {},
       "Settings OutPCH and OutOBJ refused: the stack map file \"story.pch\" is also the "
       "written-back file."},
      {"[system]\nOutPCH=.pch, ON\nErrExt=.pch\n",
       "story.obj",
       {},
       "Settings OutPCH and ErrExt refused: the stack map file \"story.pch\" is also the error "
       "log."},
      {"[system]\nOutOBJ=.err, ON\n",
       "story.obj",
       {},
       "Settings ErrExt and OutOBJ refused: the error log \"story.err\" is also the "
       "written-back file."},
      {"[system]\nOutPCH=.pch, ON\nErrExt=.log\n",
       "story.obj",
       {"story.pch", "story.log"},
       "Settings OutPCH and ErrExt refused: the stack map file \"story.pch\" is also the error "
       "log."},
      {"[system]\nOutPCH=.pch, ON\nOutOBJ=.new, ON\n",
       "story.obj",
       {"story.pch", "story.new"},
       "Settings OutPCH and OutOBJ refused: the stack map file \"story.pch\" is also the "
       "written-back file."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.ini) + " with " + row.arg);
    ScratchDir dir;
    exe_ = InstallQrngen(dir, row.ini);
    WriteText(dir.File(row.arg), "the object file");
    if (row.linked[0]) {
      if (!Exists(dir.File(row.linked[0]))) WriteText(dir.File(row.linked[0]), "an earlier file");
      ASSERT_EQ(link(dir.File(row.linked[0]).c_str(), dir.File(row.linked[1]).c_str()), 0);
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
