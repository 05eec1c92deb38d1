// The tool end to end, as a user runs it: a copy of the built binary with its
// settings file beside it, run in the folder of the object file.
#include "support/cli.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/builder.h"
#include "support/example.h"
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

// Only a missing file is "not found"; a folder, a FIFO or a device is
// there, and the message says what keeps it from being read. None of them is
// waited for or written.
TEST_F(Cli, ArgumentThatIsNoFile) {
  Install("[system]\r\nOutPCH=.pch, ON\r\nOutOBJ=.obj, ON\r\n");
  std::filesystem::create_directory(File("sub.obj"));
  ASSERT_EQ(mkfifo(File("fifo.obj").c_str(), 0644), 0);
  std::filesystem::create_symlink("/dev/zero", File("zero.obj"));
  const std::vector<std::string> before = Files();
  const struct {
    std::string arg, out, err;
  } rows[] = {
      {"none.obj", "Error : file none.obj not found.\r\n", ""},
      {"none/x.obj", "Error : file none/x.obj not found.\r\n", ""},
      {"sub.obj", "", "Cannot open file \"sub.obj\": Is a directory\n"},
      {"sub.obj/", "", "Cannot open file \"sub.obj/\": Is a directory\n"},
      {"fifo.obj", "", "Cannot open file \"fifo.obj\": not a regular file\n"},
      {"zero.obj", "", "Cannot open file \"zero.obj\": not a regular file\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.arg);
    CliResult r = Run({row.arg});
    EXPECT_EQ(r.out, kBanner + row.out);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Files(), before);
  }
}

// --help tells where the settings file of this very binary lies; --version
// is one line, the project's version in three numbers that a script can
// compare. Neither reads or writes a file.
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
  EXPECT_EQ(r.out, "qrngen " QRNGEN_VERSION "\n");
  EXPECT_TRUE(std::regex_match(r.out, std::regex("qrngen [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Files(), std::vector<std::string>{"qrngen"});
}

// The settings beside the binary decide which stack map file, if any, the run
// creates, and the argument's name decides where. A value that a key does
// not take, or a file without a [system] section, is warned about on
// standard error and means what it always meant.
TEST_F(Cli, SettingsAndNamesDecideTheStackMapFile) {
  struct Row {
    std::optional<std::string> ini;
    std::string arg;
    std::vector<std::string> created;
    std::string warning = "";  // after the settings file's quoted name
  } rows[] = {
      {std::nullopt, "story.obj", {}},
      {"[system]\r\nOutPCH = .pch , on\r\n", "story.obj", {"story.pch"}},
      {"[system]\nOutPCH=.p ch, ON ; stack map\n", "story.obj", {"story.pch"}},
      {"[SYSTEM]\noutpch=.map, On\n", "story.obj", {"story.map"}},
      {"[system]\nOutPCH=pch, ON\n", "story.obj", {"storypch"}},
      {"[system]\nOutPCH=, ON\n", "story.obj", {"story"}},
      {"[system]\nOutPCH=.pch, YES\n",
       "story.obj",
       {},
       ", line 2: OutPCH=\".pch, YES\" is not an extension, a comma and ON or OFF; the stack map "
       "is off."},
      {"[system]\nOutPCH=.pch, OFF\n", "story.obj", {}},
      {"[other]\nOutPCH=.pch, ON\n",
       "story.obj",
       {},
       " has no [system] section; every output is off."},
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
    EXPECT_EQ(r.err, row.warning.empty()
                         ? ""
                         : "Settings file \"" + dir.File("qrngen.ini") + "\"" + row.warning + "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ListFiles(dir.path()), With(before, row.created));
  }
}

// Every mistake in the settings file is one line on standard error, in the
// order of the file, naming the file, the line and the key; the settings
// still mean what they meant. Comment lines and keys left out are no
// mistakes; an empty file has no [system] section.
TEST_F(Cli, SettingsMistakesAreWarnedAboutOneLineEach) {
  Install(
      "; OutPCH=.pch, OFF is a comment\n"  // 1
      "[system]\n"                         // 2
      "FailOnError=true\n"                 // 3: neither ON nor OFF, so off
      "OutPCH=.pch, ON\n"                  // 4
      "OutPHC=.map, ON\n"                  // 5: no such key
      "outpch=.map, ON\n"                  // 6: the first one holds
      "# ErrExt=.log\n"                    // 7
      "OutOBJ=\".obj\"\n"                  // 8: no switch, so off
      "ErrExt=.log\n"                      // 9
      "Out\x1b[2JOBJ=1\n"                  // 10: escaped
      "[other]\nOutOBJ=.obj, ON\n");
  WriteBytes(File("story.obj"), EmptyObject());
  const std::string ini = "Settings file \"" + File("qrngen.ini") + "\", line ";

  CliResult r = Run({"story.obj"});

  EXPECT_EQ(r.err, ini + "3: FailOnError=\"true\" is not ON or OFF; FailOnError is off.\n" + ini +
                       "5: [system] has no key \"OutPHC\"; the line is ignored.\n" + ini +
                       "6: outpch is set again; the line is ignored, line 4 holds.\n" + ini +
                       "8: OutOBJ=\".obj\" is not an extension, a comma and ON or OFF; the "
                       "object file is not written back.\n" +
                       ini + "10: [system] has no key \"Out\\x1B[2JOBJ\"; the line is ignored.\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Files(), (std::vector<std::string>{"qrngen", "qrngen.ini", "story.obj", "story.pch"}));

  // An empty file has no [system] section.
  WriteText(File("qrngen.ini"), "");
  r = Run({"story.obj"});
  EXPECT_EQ(r.err, "Settings file \"" + File("qrngen.ini") +
                       "\" has no [system] section; every output is off.\n");
  EXPECT_EQ(r.status, 0);
}

// A settings file with many mistakes (one generated wrong) gets the first 20
// warnings and one line that counts the rest; the settings still mean what
// they meant, to the last line.
TEST_F(Cli, SettingsMistakesPastTwentyAreCounted) {
  Install(std::nullopt);
  WriteBytes(File("story.obj"), EmptyObject());
  for (int mistakes : {20, 21, 25}) {
    SCOPED_TRACE(mistakes);
    std::string text = "[system]\n";
    for (int i = 0; i < mistakes; ++i) text += "Bad=1\n";
    WriteText(File("qrngen.ini"), text + "OutPCH=.pch, ON\n");
    std::filesystem::remove(File("story.pch"));
    const std::string ini = "Settings file \"" + File("qrngen.ini") + "\"";
    std::string err;
    for (int line = 2; line < 2 + std::min(mistakes, 20); ++line) {
      err += ini + ", line " + std::to_string(line) +
             ": [system] has no key \"Bad\"; the line is ignored.\n";
    }
    if (mistakes == 21) err += ini + " has 1 more mistake, not shown.\n";
    if (mistakes == 25) err += ini + " has 5 more mistakes, not shown.\n";

    CliResult r = Run({"story.obj"});

    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Exists(File("story.pch")));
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

// A name of 255 bytes, the most a name may have, is as good as a short one,
// for the outputs named after the object file and for those named by
// option: the temporary names they take on the way fit too, and the outputs
// are those of a short name, byte for byte.
TEST_F(Cli, LongestNamesWork) {
  Install("[system]\nOutPCH=.pch, ON\nOutOBJ=.obj, ON\n");
  const std::string stem(251, 's');  // and an extension: 255 bytes
  const std::string pch(255, 'p'), obj(255, 'o'), log(255, 'l');
  for (const std::string name : {"story.obj", "other.obj"}) {
    WriteBytes(File(name), BuildExampleObjectFile());
  }
  WriteBytes(File(stem + ".obj"), BuildExampleObjectFile());
  ASSERT_EQ(Run({"story.obj"}).status, 0);  // logs, patches and maps

  CliResult named = Run({stem + ".obj"});
  CliResult byOption = Run({"--pch", pch, "--obj", obj, "--log", log, "other.obj"});

  for (const CliResult& r : {named, byOption}) {
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
  const struct {
    std::string name, like;
  } outputs[] = {
      {stem + ".obj", "story.obj"}, {stem + ".pch", "story.pch"}, {stem + ".err", "story.err"},
      {obj, "story.obj"},           {pch, "story.pch"},           {log, "story.err"},
  };
  for (const auto& output : outputs) {
    EXPECT_EQ(ReadBytes(File(output.name)), ReadBytes(File(output.like))) << output.like;
  }
  EXPECT_EQ(Files(), With({"other.obj", "qrngen", "qrngen.ini", "story.err", "story.obj",
                           "story.pch", log, obj, pch, stem + ".err", stem + ".obj", stem + ".pch"},
                          {}));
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

  ASSERT_EQ(Run({"story.obj"}).status, 1);
  const std::string once = ReadText(File("story.err"));
  ASSERT_EQ(once.substr(0, earlier.size()), earlier);
  ASSERT_EQ(Run({"story.obj"}).status, 1);
  const std::string added = once.substr(earlier.size());
  EXPECT_EQ(ReadText(File("story.err")), earlier + added + added);
}

// A file that did not load whole is a failure, whatever the settings: the
// loader's lines go to the log as ever, one line on standard error says so,
// exit status 1, and no output is put in place. An earlier stack map stays,
// so that make does not take the file for done, and an incomplete model never
// replaces the object file.
TEST_F(Cli, FailedLoadPutsNoOutputInPlace) {
  const std::string kNoSections =
      "Error : \"missing section CTIM.\"\r\nError : \"Missing section OBJX\"\r\n"
      "Error : \"Missing section STRG\"\r\n";
  std::vector<uint8_t> truncated = EmptyObject();
  truncated.resize(truncated.size() - 1);  // "STR" for "STRG"
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string log;
  } inputs[] = {
      {"an empty file", {}, kNoSections},
      {"a text file", {'n', 'o', ' ', 'o', 'b', 'j'}, kNoSections},
      {"a cut object file", truncated, "Error : \"Missing section STRG\"\r\n"},
  };
  const char* settings[] = {"[system]\nOutPCH=.pch, ON\nOutOBJ=.obj, ON\n",
                            "[system]\nOutPCH=.pch, ON\nOutOBJ=.out, ON\nFailOnError=ON\n",
                            "[system]\nOutPCH=.pch, OFF\n"};
  for (const auto& input : inputs) {
    for (const char* ini : settings) {
      SCOPED_TRACE(std::string(input.name) + " with " + ini);
      ScratchDir dir;
      exe_ = InstallQrngen(dir, ini);
      WriteBytes(dir.File("story.obj"), input.bytes);
      WriteText(dir.File("story.pch"), "from an earlier run");

      CliResult r = RunProgram(exe_, {"story.obj"}, dir.path());

      EXPECT_EQ(r.out.substr(0, kBanner.size() + kLoad.size()), kBanner + kLoad);
      EXPECT_EQ(r.err, "Cannot process file \"story.obj\": not a complete object file\n");
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(ReadText(dir.File("story.err")), input.log);
      EXPECT_EQ(ReadText(dir.File("story.pch")), "from an earlier run");
      EXPECT_EQ(ReadBytes(dir.File("story.obj")), input.bytes);
      EXPECT_EQ(ListFiles(dir.path()),
                (std::vector<std::string>{"qrngen", "qrngen.ini", "story.err", "story.obj",
                                          "story.pch"}));
    }
  }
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
// emptied or appended to. Equal names are the settings' fault; a second name
// of one file (a hard or a symbolic link) is the folder's, and the message
// says what stands at the name instead.
TEST_F(Cli, CollidingOutputsAreRefused) {
  enum Link { kNone, kHard, kSymbolic };
  struct Row {
    const char* ini;
    const char* arg;
    Link link;
    const char* linked[2];  // the second made a second name of the first
    const char* message;
  } rows[] = {
      {"[system]\nOutPCH=.obj, ON\n",
       "story.obj",
       kNone,
       {},
       "Setting OutPCH refused: the stack map file \"story.obj\" is the object file itself."},
      {"[system]\nOutPCH=, ON\n",
       "story",
       kNone,
       {},
       "Setting OutPCH refused: the stack map file \"story\" is the object file itself."},
      {"[system]\nOutPCH=.pch, ON\n",
       "story.obj",
       kHard,
       {"story.obj", "story.pch"},
       "Cannot create file \"story.pch\": it is another name of the object file \"story.obj\""},
      {"[system]\nOutPCH=.pch, ON\n",
       "story.obj",
       kSymbolic,
       {"story.obj", "story.pch"},
       "Cannot create file \"story.pch\": it is a symbolic link to the object file "
       "\"story.obj\""},
      {"[system]\nErrExt=.obj\nOutPCH=.pch, ON\n",
       "story.obj",
       kNone,
       {},
       "Setting ErrExt refused: the error log \"story.obj\" is the object file itself."},
      {"[system]\nErrExt=\n",
       "story",
       kNone,
       {},
       "Setting ErrExt refused: the error log \"story\" is the object file itself."},
      {"[system]\nErrExt=.log\n",
       "story.obj",
       kHard,
       {"story.obj", "story.log"},
       "Cannot write file \"story.log\": it is another name of the object file \"story.obj\""},
      {"[system]\nErrExt=.log\n",
       "story.obj",
       kSymbolic,
       {"story.obj", "story.log"},
       "Cannot write file \"story.log\": it is a symbolic link to the object file \"story.obj\""},
      {"[system]\nOutPCH=.pch, ON\nOutOBJ=.pch, ON\n",
       "story.obj",
       kNone,
       {},
       "Settings OutPCH and OutOBJ refused: the stack map file \"story.pch\" is also the "
       "written-back file."},
      {"[system]\nOutPCH=.pch, ON\nErrExt=.pch\n",
       "story.obj",
       kNone,
       {},
       "Settings OutPCH and ErrExt refused: the stack map file \"story.pch\" is also the error "
       "log."},
      {"[system]\nOutOBJ=.err, ON\n",
       "story.obj",
       kNone,
       {},
       "Settings ErrExt and OutOBJ refused: the error log \"story.err\" is also the "
       "written-back file."},
      {"[system]\nOutPCH=.pch, ON\nErrExt=.log\n",
       "story.obj",
       kHard,
       {"story.pch", "story.log"},
       "Cannot create file \"story.pch\": it is another name of the error log \"story.log\""},
      // Of two names, the one that is the link is named.
      {"[system]\nOutPCH=.pch, ON\nErrExt=.log\n",
       "story.obj",
       kSymbolic,
       {"story.pch", "story.log"},
       "Cannot write file \"story.log\": it is a symbolic link to the stack map file "
       "\"story.pch\""},
      {"[system]\nOutPCH=.pch, ON\nOutOBJ=.new, ON\n",
       "story.obj",
       kHard,
       {"story.pch", "story.new"},
       "Cannot create file \"story.pch\": it is another name of the written-back file "
       "\"story.new\""},
      {"[system]\nOutPCH=.pch, ON\nOutOBJ=.new, ON\n",
       "story.obj",
       kSymbolic,
       {"story.new", "story.pch"},
       "Cannot create file \"story.pch\": it is a symbolic link to the written-back file "
       "\"story.new\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.ini) + " with " + row.arg + (row.link ? " and a link" : ""));
    ScratchDir dir;
    exe_ = InstallQrngen(dir, row.ini);
    WriteText(dir.File(row.arg), "the object file");
    if (row.link != kNone) {
      if (!Exists(dir.File(row.linked[0]))) WriteText(dir.File(row.linked[0]), "an earlier file");
      if (row.link == kHard) {
        ASSERT_EQ(link(dir.File(row.linked[0]).c_str(), dir.File(row.linked[1]).c_str()), 0);
      } else {
        ASSERT_EQ(symlink(row.linked[0], dir.File(row.linked[1]).c_str()), 0);
      }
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

TEST_F(Cli, StackMapFileThatCannotBeCreated) {
  Install("[system]\nOutPCH=.pch, ON\n");
  WriteBytes(File("story.obj"), EmptyObject());
  std::filesystem::create_directory(File("story.pch"));
  CliResult r = Run({"story.obj"});
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.err, "Cannot create file \"story.pch\": Is a directory\n");
  EXPECT_EQ(r.status, 1);
}

// A control character in a name would split a one-line message or act on the
// terminal that shows it: every message shows it as \x and two hexadecimal
// digits.
TEST_F(Cli, ControlCharactersInNamesAreEscaped) {
  Install("[system]\nOutPCH=.pch, ON\n");
  const struct {
    std::string arg;
    std::function<void(const std::string& arg)> prepare;
    std::string out;  // after the banner
    std::string err;
    int status;
  } rows[] = {
      {"a\nb.obj", [](const std::string&) {}, "Error : file a\\x0Ab.obj not found.\r\n", "", 1},
      {"-\r", [](const std::string&) {}, "  use : qrngen file.obj\r\n\r\n",
       "Unknown option \"-\\x0D\": a file of that name is reached as \"./-\\x0D\".\n", 2},
      {"a\x1b[2Jb.obj", [&](const std::string& arg) { WriteText(File(arg), ""); }, kLoad,
       "Cannot process file \"a\\x1B[2Jb.obj\": not a complete object file\n", 1},
      {"a\x7f\x01.obj",
       [&](const std::string& arg) {
         WriteBytes(File(arg), EmptyObject());
         std::filesystem::create_directory(File("a\x7f\x01.pch"));
       },
       "", "Cannot create file \"a\\x7F\\x01.pch\": Is a directory\n", 1},
      {"a\tb.obj",
       [&](const std::string& arg) {
         WriteBytes(File(arg), EmptyObject());
         std::filesystem::create_symlink("elsewhere", File("a\tb.err"));
       },
       "",
       "Cannot write file \"a\\x09b.err\": it is a symbolic link, and the error log is not "
       "written through one\n",
       1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.arg);
    row.prepare(row.arg);
    CliResult r = Run({row.arg});
    EXPECT_EQ(r.out.substr(0, kBanner.size() + row.out.size()), kBanner + row.out);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.status, row.status);
  }
}

// A setmem whose two words are the last two of the code is patched like any
// other: the operand and the procedure table are raised together.
TEST_F(Cli, SetmemAtTheEndOfTheCodeIsPatched) {
  Install("[system]\nOutOBJ=.obj, ON\n");
  auto file = [](uint16_t frame) {
    // the zero word, a nop, then setmem FRAME, with the table's frame alike
    return ObjectFileBuilder()
        .Code({0x0000, 0x0000, 0x0055, frame})
        .Proc(2, "p", frame)
        .Ptch(0, {})
        .Build();
  };
  WriteBytes(File("story.obj"), file(0));

  CliResult r = Run({"story.obj"});

  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadBytes(File("story.obj")), file(1));
}

// A symbolic link at the stack map's name is replaced by the stack map, even
// one that leads to a folder; the folder is left alone.
TEST_F(Cli, LinkToAFolderAtTheStackMapsNameIsReplaced) {
  Install("[system]\nOutPCH=.pch, ON\n");
  WriteBytes(File("story.obj"), EmptyObject());
  std::filesystem::create_directory(File("folder"));
  std::filesystem::create_symlink("folder", File("story.pch"));

  CliResult r = Run({"story.obj"});

  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(std::filesystem::is_symlink(File("story.pch")));
  EXPECT_EQ(ReadText(File("story.pch")), std::string("STCK\0\0\0\0", 8));
  EXPECT_EQ(Files(),
            (std::vector<std::string>{"folder", "qrngen", "qrngen.ini", "story.obj", "story.pch"}));
}

// The decoder's last step may reach past the word count of the head (here a
// push16 whose two operand words lie past the code's two words); the
// progress stops at 100 all the same.
TEST_F(Cli, ProgressNeverPassesAHundred) {
  Install("[system]\nOutPCH=.pch, ON\n");
  WriteBytes(File("story.obj"), ObjectFileBuilder().Code({0x0000, 0x0002}).Build());

  CliResult r = Run({"story.obj"});

  EXPECT_EQ(r.out, kBanner + kLoad +
                       "Read script part...\r\nDone 100%\r"
                       "Trace function...\r\n"
                       "Generate file pch...\r\nDone 0%\r\r\n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
