// The command line's options through the real binary: one table of cases,
// each the options, the files before the run, and what the run leaves (every
// file's bytes), prints and ends with.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/cli.h"
#include "support/example.h"
#include "support/scratch.h"

namespace {

const std::string kBanner =
    "Generator QRN files. Version x00.02 (MV only).\r\n"
    "Written by the qrngen developers.\r\n"
    "\r\n";
const std::string kUsage = "  use : qrngen file.obj\r\n\r\n";
const std::string kRun = "Load obj-file...\r\n*";  // one file's console
const std::string kBoth = "[system]\nOutPCH=.pch, ON\nOutOBJ=.obj, ON\n";
// The example's two problems, and the lines -q gives for them.
const std::string kOverflowText =
    "Overflow stack at command addr = 0000001E;  stack = 3  limit = 2";
const std::string kLeftText =
    "The stack has incorrect value on instruction at address = 00000086;  stack =1.";
// As a compiler's lines, with the severity that says whether they fail the
// run.
std::string Overflow(const std::string& severity, const std::string& file = "story.obj") {
  return file + ":0000001E: " + severity + ": " + kOverflowText + " [stack-overflow]\n";
}
std::string Left(const std::string& severity, const std::string& file = "story.obj") {
  return file + ":00000086: " + severity + ": " + kLeftText + " [unbalanced-return]\n";
}
// --check names the frame the write-back would raise.
const std::string kRise = "story.obj:00000016: note: frame of Count would rise from 2 to 3\n";

// The smallest complete object file: nothing to log, but written back it
// gains an empty patch block.
std::vector<uint8_t> CleanObject() {
  std::vector<uint8_t> bytes;
  for (const char* tag : {"STO3", "CTIM", "SYMB", "VARS", "OBJ3"}) {
    bytes.insert(bytes.end(), tag, tag + 4);
    bytes.insert(bytes.end(), 4, 0);
  }
  const char* strg = "STRG";
  bytes.insert(bytes.end(), strg, strg + 4);
  return bytes;
}

// What a file holds after a run, by what made it: the input as it was, or
// an output of the reference run (both outputs on, beside the input).
enum class Holds { kInput, kPatched, kPch, kLog, kEmpty, kEarlier, kEarlierAndLog, kAsWritten };

struct Expect {
  std::string name;  // relative to the run's folder
  Holds holds;
  std::string of = "story";  // the object file it comes from: story or clean
};

struct Case {
  std::string what;
  std::optional<std::string> ini;  // beside the binary
  std::vector<std::string> args;
  // Files written before the run: "name" holds kEarlier, "name=text" the
  // text.
  std::vector<std::string> earlier;
  int status;
  std::string out;  // "*" stands for any text
  std::string err;
  std::vector<Expect> after;  // every file but the binary and its settings
};

// What an earlier file holds unless a case says otherwise: one whole line,
// so that a log added to keeps it as it is.
constexpr std::string_view kEarlier = "earlier\r\n";

// "name" or "name=text" of Case::earlier: the name and the text.
std::pair<std::string, std::string> Earlier(const std::string& entry) {
  const size_t eq = entry.find('=');
  if (eq == std::string::npos) return {entry, std::string(kEarlier)};
  return {entry.substr(0, eq), entry.substr(eq + 1)};
}

// True when text is pattern, each "*" in it standing for any text.
bool Matches(const std::string& text, const std::string& pattern) {
  size_t star = pattern.find('*');
  if (star == std::string::npos) return text == pattern;
  if (text.compare(0, star, pattern, 0, star) != 0) return false;
  const std::string rest = pattern.substr(star + 1);
  for (size_t at = star; at <= text.size(); ++at) {
    if (Matches(text.substr(at), rest)) return true;
  }
  return false;
}

class Options : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The reference run: the object files with both outputs on.
    ScratchDir dir;
    const std::string exe = InstallQrngen(dir, kBoth);
    for (const std::string of : {"story", "clean"}) {
      const std::vector<uint8_t> input = of == "story" ? BuildExampleObjectFile() : CleanObject();
      WriteBytes(dir.File(of + ".obj"), input);
      ASSERT_EQ(RunProgram(exe, {of + ".obj"}, dir.path()).status, 0);
      auto& bytes = reference_[of];
      bytes[Holds::kInput] = input;
      bytes[Holds::kPatched] = ReadBytes(dir.File(of + ".obj"));
      bytes[Holds::kPch] = ReadBytes(dir.File(of + ".pch"));
      bytes[Holds::kLog] =
          Exists(dir.File(of + ".err")) ? ReadBytes(dir.File(of + ".err")) : std::vector<uint8_t>{};
      bytes[Holds::kEarlier] = {kEarlier.begin(), kEarlier.end()};
      bytes[Holds::kEarlierAndLog] = bytes[Holds::kEarlier];
      bytes[Holds::kEarlierAndLog].insert(bytes[Holds::kEarlierAndLog].end(),
                                          bytes[Holds::kLog].begin(), bytes[Holds::kLog].end());
    }
  }

  static std::vector<uint8_t> Bytes(const Case& c, const Expect& e) {
    if (e.holds == Holds::kEmpty) return {};
    for (const std::string& entry : c.earlier) {
      const auto [name, text] = Earlier(entry);
      if (e.holds == Holds::kAsWritten && name == e.name) return {text.begin(), text.end()};
    }
    return reference_[e.of][e.holds];
  }

  // Runs one case in a fresh folder holding story.obj, clean.obj and the
  // case's earlier files.
  static void Check(const Case& c) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string exe = InstallQrngen(dir, c.ini);
    WriteBytes(dir.File("story.obj"), reference_["story"][Holds::kInput]);
    WriteBytes(dir.File("clean.obj"), reference_["clean"][Holds::kInput]);
    for (const std::string& entry : c.earlier) {
      const auto [name, text] = Earlier(entry);
      std::filesystem::create_directories(std::filesystem::path(dir.File(name)).parent_path());
      WriteText(dir.File(name), text);
    }

    CliResult r = RunProgram(exe, c.args, dir.path());

    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(Matches(r.out, c.out)) << r.out;
    EXPECT_EQ(r.err, c.err);
    std::vector<std::string> want = {"qrngen"};
    if (c.ini) want.push_back("qrngen.ini");
    for (const Expect& e : c.after) {
      for (auto p = std::filesystem::path(e.name).parent_path(); !p.empty(); p = p.parent_path()) {
        want.push_back(p.string());
      }
      want.push_back(e.name);
      EXPECT_EQ(ReadBytes(dir.File(e.name)), Bytes(c, e)) << e.name;
    }
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    EXPECT_EQ(ListFiles(dir.path()), want);
  }

  static std::map<std::string, std::map<Holds, std::vector<uint8_t>>> reference_;
};

std::map<std::string, std::map<Holds, std::vector<uint8_t>>> Options::reference_;

using H = Holds;
const Expect kStoryAsIs{"story.obj", H::kInput};
const Expect kCleanAsIs{"clean.obj", H::kInput, "clean"};
const std::string kMyIni = "my.ini=[system]\nOutPCH=.map, ON\nErrExt=.log\n";

// The outputs' names and switches: the settings file the options choose,
// each output named, switched off or put in a folder.
TEST_F(Options, OutputNames) {
  const Case cases[] = {
      {"settings beside the binary, as without options",
       kBoth,
       {"story.obj"},
       {},
       0,
       kBanner + kRun,
       "",
       {{"story.obj", H::kPatched}, {"story.pch", H::kPch}, {"story.err", H::kLog}, kCleanAsIs}},
      {"--no-settings: every output off but the log",
       kBoth,
       {"--no-settings", "story.obj"},
       {},
       0,
       kBanner + kRun,
       "",
       {kStoryAsIs, {"story.err", H::kLog}, kCleanAsIs}},
      {"--settings FILE instead of the file beside the binary",
       kBoth,
       {"--settings", "my.ini", "story.obj"},
       {kMyIni},
       0,
       kBanner + kRun,
       "",
       {kStoryAsIs,
        {"story.map", H::kPch},
        {"story.log", H::kLog},
        kCleanAsIs,
        {"my.ini", H::kAsWritten}}},
      {"settings the options do not name still apply",
       std::nullopt,
       {"--settings", "my.ini", "--obj", "p.obj", "--log", "p.log", "story.obj"},
       {kMyIni},
       0,
       kBanner + kRun,
       "",
       {kStoryAsIs,
        {"story.map", H::kPch},
        {"p.log", H::kLog},
        {"p.obj", H::kPatched},
        kCleanAsIs,
        {"my.ini", H::kAsWritten}}},
      {"a settings file named by option must be there",
       kBoth,
       {"--settings=none.ini", "story.obj"},
       {},
       1,
       kBanner,
       "Cannot open file \"none.ini\": No such file or directory\n",
       {kStoryAsIs, kCleanAsIs}},
      {"each output named; the log a whole output",
       std::nullopt,
       {"--pch", "out/s.map", "--obj", "out/s.o", "--log", "out/s.log", "story.obj"},
       {"out/s.log"},
       0,
       kBanner + kRun,
       "",
       {kStoryAsIs,
        kCleanAsIs,
        {"out/s.map", H::kPch},
        {"out/s.o", H::kPatched},
        {"out/s.log", H::kLog}}},
      {"a whole log is empty when nothing is logged, and replaces the earlier one",
       kBoth,
       {"--log", "clean.log", "--no-obj", "clean.obj"},
       {"clean.log"},
       0,
       kBanner + kRun,
       "",
       {kStoryAsIs, kCleanAsIs, {"clean.pch", H::kPch, "clean"}, {"clean.log", H::kEmpty}}},
      {"--obj may name the object file itself: patched in place",
       std::nullopt,
       {"--no-settings", "--obj=./story.obj", "story.obj"},
       {},
       0,
       kBanner + kRun,
       "",
       {{"story.obj", H::kPatched}, {"story.err", H::kLog}, kCleanAsIs}},
      {"--no-pch and --no-obj override the settings",
       kBoth,
       {"--no-pch", "--no-obj", "story.obj"},
       {},
       0,
       kBanner + kRun,
       "",
       {kStoryAsIs, {"story.err", H::kLog}, kCleanAsIs}},
      {"the last of --obj and --no-obj wins",
       std::nullopt,
       {"--no-obj", "--obj", "p.obj", "--pch", "p.pch", "--no-pch", "story.obj"},
       {},
       0,
       kBanner + kRun,
       "",
       {kStoryAsIs, {"p.obj", H::kPatched}, {"story.err", H::kLog}, kCleanAsIs}},
      {"--out-dir: every output there, folders made, the object file kept",
       kBoth,
       {"--out-dir", "o/d", "story.obj", "clean.obj"},
       {},
       0,
       kBanner + "story.obj:\r\n" + kRun + "clean.obj:\r\n" + kRun,
       "",
       {kStoryAsIs,
        kCleanAsIs,
        {"o/d/story.obj", H::kPatched},
        {"o/d/story.pch", H::kPch},
        {"o/d/story.err", H::kLog},
        {"o/d/clean.obj", H::kPatched, "clean"},
        {"o/d/clean.pch", H::kPch, "clean"}}},
      {"--out-dir and a named output",
       kBoth,
       {"--out-dir=o/", "--pch", "s.pch", "story.obj"},
       {},
       0,
       kBanner + kRun,
       "",
       {kStoryAsIs,
        kCleanAsIs,
        {"o/story.obj", H::kPatched},
        {"s.pch", H::kPch},
        {"o/story.err", H::kLog}}},
      {"--out-dir that is the object file's own folder keeps it all the same",
       kBoth,
       {"--out-dir", ".", "story.obj"},
       {},
       1,
       kBanner,
       "Option --out-dir refused: the written-back file \"./story.obj\" is the object file "
       "itself.\n",
       {kStoryAsIs, kCleanAsIs}},
      {"--out-dir at a file",
       kBoth,
       {"--out-dir", "o/f", "story.obj"},
       {"o/f"},
       1,
       kBanner,
       "Cannot create folder \"o/f\": Not a directory\n",
       {kStoryAsIs, kCleanAsIs, {"o/f", H::kEarlier}}},
      {"several files, each with its own outputs; the log is added to without --log",
       kBoth,
       {"story.obj", "clean.obj"},
       {"story.err"},
       0,
       kBanner + "story.obj:\r\n" + kRun + "clean.obj:\r\n" + kRun,
       "",
       {{"story.obj", H::kPatched},
        {"story.pch", H::kPch},
        {"story.err", H::kEarlierAndLog},
        {"clean.obj", H::kPatched, "clean"},
        {"clean.pch", H::kPch, "clean"}}},
  };
  for (const Case& c : cases) Check(c);
}

// Outputs named by option are refused as settings are: the message names
// the options.
TEST_F(Options, CollidingOutputsAreRefused) {
  const Case cases[] = {
      {"--pch at the object file",
       std::nullopt,
       {"--pch", "story.obj", "story.obj"},
       {},
       1,
       kBanner,
       "Option --pch refused: the stack map file \"story.obj\" is the object file itself.\n",
       {kStoryAsIs, kCleanAsIs}},
      {"--log at the object file",
       std::nullopt,
       {"--log", "./story.obj", "story.obj"},
       {},
       1,
       kBanner,
       "Option --log refused: the error log \"./story.obj\" is the object file itself.\n",
       {kStoryAsIs, kCleanAsIs}},
      {"--pch and --log one file",
       std::nullopt,
       {"--pch", "x", "--log", "x", "story.obj"},
       {},
       1,
       kBanner,
       "Options --pch and --log refused: the stack map file \"x\" is also the error log.\n",
       {kStoryAsIs, kCleanAsIs}},
      {"--log and --obj one file",
       std::nullopt,
       {"--obj", "x", "--log", "x", "story.obj"},
       {},
       1,
       kBanner,
       "Options --log and --obj refused: the error log \"x\" is also the written-back file.\n",
       {kStoryAsIs, kCleanAsIs}},
      {"a setting and an option",
       kBoth,
       {"--log", "story.pch", "story.obj"},
       {},
       1,
       kBanner,
       "Setting OutPCH and option --log refused: the stack map file \"story.pch\" is also the "
       "error log.\n",
       {kStoryAsIs, kCleanAsIs}},
      {"an option and a setting",
       kBoth,
       {"--pch", "story.err", "story.obj"},
       {},
       1,
       kBanner,
       "Option --pch and setting ErrExt refused: the stack map file \"story.err\" is also the "
       "error log.\n",
       {kStoryAsIs, kCleanAsIs}},
  };
  for (const Case& c : cases) Check(c);
}

// Usage errors: the usage line, status 2, one line naming the problem, and
// no file touched.
TEST_F(Options, UsageErrors) {
  const Case cases[] = {
      {"an unknown option",
       kBoth,
       {"--verbose", "story.obj"},
       {},
       2,
       kBanner + kUsage,
       "Unknown option \"--verbose\": a file of that name is reached as \"./--verbose\".\n",
       {kStoryAsIs, kCleanAsIs}},
      {"an option without its name",
       kBoth,
       {"story.obj", "--pch"},
       {},
       2,
       kBanner + kUsage,
       "Option \"--pch\" needs a name after it.\n",
       {kStoryAsIs, kCleanAsIs}},
      {"an option with an empty name",
       kBoth,
       {"--out-dir=", "story.obj"},
       {},
       2,
       kBanner + kUsage,
       "Option \"--out-dir\" needs a name after it.\n",
       {kStoryAsIs, kCleanAsIs}},
      {"--log with two files",
       kBoth,
       {"--log", "x.log", "story.obj", "clean.obj"},
       {},
       2,
       kBanner + kUsage,
       "Options --pch, --obj and --log name the outputs of one FILE; 2 were given.\n",
       {kStoryAsIs, kCleanAsIs}},
      {"a diagnostics format it does not know",
       kBoth,
       {"--diagnostics-format=xml", "story.obj"},
       {},
       2,
       kBanner + kUsage,
       "Option \"--diagnostics-format\" takes \"text\" or \"json\".\n",
       {kStoryAsIs, kCleanAsIs}},
      {"a count of problems that is no number",
       kBoth,
       {"--max-problems", "-1", "story.obj"},
       {},
       2,
       kBanner + kUsage,
       "Option \"--max-problems\" takes a number.\n",
       {kStoryAsIs, kCleanAsIs}},
      {"no number of runs at once",
       kBoth,
       {"story.obj", "-j"},
       {},
       2,
       kBanner + kUsage,
       "Option \"--jobs\" takes a number, 1 or more.\n",
       {kStoryAsIs, kCleanAsIs}},
      {"no runs at once",
       kBoth,
       {"-j0", "story.obj"},
       {},
       2,
       kBanner + kUsage,
       "Option \"--jobs\" takes a number, 1 or more.\n",
       {kStoryAsIs, kCleanAsIs}},
      {"a number of runs at once that is no number",
       kBoth,
       {"--jobs=2x", "story.obj"},
       {},
       2,
       kBanner + kUsage,
       "Option \"--jobs\" takes a number, 1 or more.\n",
       {kStoryAsIs, kCleanAsIs}},
      {"a count of problems missing",
       kBoth,
       {"story.obj", "--max-problems"},
       {},
       2,
       kBanner + kUsage,
       "Option \"--max-problems\" takes a number.\n",
       {kStoryAsIs, kCleanAsIs}},
      {"a SARIF log that is the object file",
       kBoth,
       {"--sarif", "./story.obj", "clean.obj", "story.obj"},
       {},
       1,
       kBanner,
       "Option --sarif refused: the SARIF log \"./story.obj\" is the object file \"story.obj\".\n",
       {kStoryAsIs, kCleanAsIs}},
      {"a SARIF log that is an output",
       kBoth,
       {"-q", "--sarif", "clean.pch", "clean.obj"},
       {},
       1,
       "",
       "Option --sarif refused: the SARIF log \"clean.pch\" is the stack map file of "
       "\"clean.obj\".\n",
       {kStoryAsIs, kCleanAsIs}},
      {"no file", kBoth, {"--no-settings"}, {}, 2, kBanner + kUsage, "", {kStoryAsIs, kCleanAsIs}},
      {"quiet: the usage line on standard error",
       kBoth,
       {"-q", "--bogus"},
       {},
       2,
       "",
       "  use : qrngen file.obj\n"
       "Unknown option \"--bogus\": a file of that name is reached as \"./--bogus\".\n",
       {kStoryAsIs, kCleanAsIs}},
  };
  for (const Case& c : cases) Check(c);
}

// -q, --fail-on-error, --check and several files: what reaches the build's
// output, and the exit status over all files.
TEST_F(Options, DiagnosticsAndStatus) {
  const std::string kPatchStory = "story.obj: would be patched\n";
  const std::string kPatchClean = "clean.obj: would be patched\n";
  const Case cases[] = {
      {"-q: nothing on standard output, each line logged on standard error too",
       kBoth,
       {"-q", "story.obj"},
       {},
       0,
       "",
       Overflow("warning") + Left("warning"),
       {{"story.obj", H::kPatched}, {"story.pch", H::kPch}, {"story.err", H::kLog}, kCleanAsIs}},
      {"--fail-on-error: 3 after a line logged, no output but the log put in place",
       kBoth,
       {"--quiet", "--fail-on-error", "story.obj"},
       {},
       3,
       "",
       Overflow("error") + Left("error"),
       {kStoryAsIs, {"story.err", H::kLog}, kCleanAsIs}},
      {"--fail-on-error: 0 when nothing is logged",
       kBoth,
       {"--fail-on-error", "clean.obj"},
       {},
       0,
       kBanner + kRun,
       "",
       {kStoryAsIs, {"clean.obj", H::kPatched, "clean"}, {"clean.pch", H::kPch, "clean"}}},
      {"--check writes nothing, names no output, makes no folder",
       kBoth,
       {"--check", "--out-dir", "o", "story.obj", "clean.obj"},
       {"story.err"},
       3,
       "",
       Overflow("error") + Left("error") + kRise + kPatchStory + kPatchClean,
       {kStoryAsIs, kCleanAsIs, {"story.err", H::kEarlier}}},
      {"--check: what a run of these options would do; --obj elsewhere still patches",
       std::nullopt,
       {"--check", "--pch", "p.pch", "--obj", "p.obj", "--log", "p.log", "clean.obj"},
       {},
       3,
       "",
       kPatchClean,
       {kStoryAsIs, kCleanAsIs}},
      {"--check: 0 when nothing would be logged or written back",
       kBoth,
       {"--check", "--no-obj", "clean.obj"},
       {},
       0,
       "",
       "",
       {kStoryAsIs, kCleanAsIs}},
      {"--check without the write-back: no frame raised, so no overflow found in Count",
       std::nullopt,
       {"--check", "story.obj"},
       {},
       3,
       "",
       Overflow("error") + Left("error"),
       {kStoryAsIs, kCleanAsIs}},
      {"--check: a failure is 1 over 3",
       kBoth,
       {"--check", "none.obj", "clean.obj"},
       {},
       1,
       "",
       "none.obj: error: file not found\n" + kPatchClean,
       {kStoryAsIs, kCleanAsIs}},
      {"several files: one not found does not stop the next",
       kBoth,
       {"none.obj", "story.obj"},
       {},
       1,
       kBanner + "none.obj:\r\nError : file none.obj not found.\r\nstory.obj:\r\n" + kRun,
       "",
       {{"story.obj", H::kPatched}, {"story.pch", H::kPch}, {"story.err", H::kLog}, kCleanAsIs}},
      {"several files: one that fails does not stop the next, and -q still says so",
       kBoth,
       {"-q", "missing.obj", "clean.obj"},
       {},
       1,
       "",
       "missing.obj: error: file not found\n",
       {kStoryAsIs, {"clean.obj", H::kPatched, "clean"}, {"clean.pch", H::kPch, "clean"}}},
      {"several files: a refused name refuses the call before anything is written",
       kBoth,
       {"-q", "clean.obj", "story.obj"},
       {"story.pch/x"},
       1,
       "",
       "Cannot create file \"story.pch\": Is a directory\n",
       {kStoryAsIs, kCleanAsIs, {"story.pch/x", H::kEarlier}}},
      {"--out-dir: a second FILE of the same name would write the first one's outputs",
       kBoth,
       {"-q", "--out-dir", "o", "story.obj", "sub/story.o"},
       {"sub/story.o"},
       1,
       "",
       "Option --out-dir refused: \"sub/story.o\" would write the outputs of \"story.obj\" in "
       "\"o\".\n",
       {kStoryAsIs, kCleanAsIs, {"sub/story.o", H::kEarlier}}},
      {"several files: 3 when any made it 3",
       kBoth,
       {"-q", "--fail-on-error", "story.obj", "clean.obj"},
       {},
       3,
       "",
       Overflow("error") + Left("error"),
       {kStoryAsIs,
        {"story.err", H::kLog},
        {"clean.obj", H::kPatched, "clean"},
        {"clean.pch", H::kPch, "clean"}}},
  };
  for (const Case& c : cases) Check(c);
}

// --check on a file that a run has patched: nothing more to patch, only the
// problem that patching cannot mend.
TEST_F(Options, CheckAfterARun) {
  ScratchDir dir;
  const std::string exe = InstallQrngen(dir, kBoth);
  WriteBytes(dir.File("story.obj"), BuildExampleObjectFile());
  WriteBytes(dir.File("clean.obj"), CleanObject());
  ASSERT_EQ(RunProgram(exe, {"-q", "story.obj", "clean.obj"}, dir.path()).status, 0);
  const std::vector<std::string> before = ListFiles(dir.path());

  CliResult r = RunProgram(exe, {"--check", "story.obj", "clean.obj"}, dir.path());

  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, Left("error"));
  EXPECT_EQ(RunProgram(exe, {"--check", "clean.obj"}, dir.path()).status, 0);
  EXPECT_EQ(ListFiles(dir.path()), before);
}

// --check opens no file for writing, creates, renames or removes nothing and
// takes no hold, so the object file may lie on a read-only file system: every
// such call, as strace sees them.
TEST_F(Options, CheckMakesNoWritingCall) {
  ScratchDir dir, traced;
  const std::string exe = InstallQrngen(dir, kBoth);
  WriteBytes(dir.File("story.obj"), BuildExampleObjectFile());
  const std::string trace = traced.File("trace");
  CliResult r = RunProgram("/usr/bin/strace",
                           // The leak checker of a sanitizer build cannot work
                           // under a tracer.
                           {"-f", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o", trace, "-e",
                            "trace=open,openat,openat2,creat,mkdir,mkdirat,rename,renameat,"
                            "renameat2,link,linkat,unlink,unlinkat,flock,truncate,ftruncate",
                            exe, "--check", "--out-dir", "o", "--log", "x.log", "story.obj"},
                           dir.path());
  ASSERT_EQ(r.status, 3) << r.err;
  const std::string calls = ReadText(trace);
  ASSERT_NE(calls.find("story.obj"), std::string::npos) << calls;  // the trace saw the read
  for (const char* word : {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TMPFILE", "mkdir", "rename", "link(",
                           "linkat", "unlink", "flock", "truncate"}) {
    EXPECT_EQ(calls.find(word), std::string::npos) << word << " in\n" << calls;
  }
}

// The outputs depend on the object file's bytes and the options alone: the
// same bytes under another name, in another folder, with another time, give
// the same stack map, patched file and log, byte for byte; with the outputs
// named by option and named from the object file's name.
TEST_F(Options, OutputsDependOnlyOnTheBytes) {
  ScratchDir dir;
  const std::string exe = InstallQrngen(dir, kBoth);
  const std::string folders[] = {"a", "b/c d"}, names[] = {"story", "other-name"};
  std::map<std::string, std::vector<uint8_t>> outputs[2];
  for (int i = 0; i < 2; ++i) {
    const std::string folder = dir.File(folders[i]) + "/";
    const std::string name = names[i];
    std::filesystem::create_directories(folder);
    WriteBytes(folder + name + ".obj", BuildExampleObjectFile());
    std::filesystem::last_write_time(
        folder + name + ".obj",
        std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 365 * i));
    ASSERT_EQ(RunProgram(exe,
                         {"--no-settings", "--pch", "out.pch", "--obj", "out.obj", "--log",
                          "out.log", folder + name + ".obj"},
                         folder)
                  .status,
              0);
    ASSERT_EQ(RunProgram(exe, {name + ".obj"}, folder).status, 0);
    for (const std::string ext : {".pch", ".obj", ".log"}) {
      outputs[i]["named by option " + ext] = ReadBytes(folder + "out" + ext);
    }
    for (const std::string ext : {".pch", ".obj", ".err"}) {
      outputs[i]["named from the input " + ext] = ReadBytes(folder + name + ext);
    }
  }
  for (const auto& [what, bytes] : outputs[0]) EXPECT_TRUE(bytes == outputs[1][what]) << what;
  EXPECT_TRUE(outputs[0]["named by option .pch"] == reference_["story"][Holds::kPch]);
  EXPECT_TRUE(outputs[0]["named by option .obj"] == reference_["story"][Holds::kPatched]);
  EXPECT_TRUE(outputs[0]["named by option .log"] == reference_["story"][Holds::kLog]);
}

}  // namespace

// A build gives one call many files: each run lets go of what it read, so
// neither descriptors nor checks pile up from file to file. With 64
// descriptors, 100 files all come out patched.
TEST_F(Options, ManyFilesHoldNoDescriptorsOfEarlierOnes) {
  ScratchDir dir;
  const std::string exe = InstallQrngen(dir, kBoth);
  const std::vector<uint8_t> input = BuildExampleObjectFile();
  // As many runs at once as there are processors, and as many as there are
  // files: no more than the descriptors leave room for.
  for (const std::string jobs : {"", "--jobs 100"}) {
    SCOPED_TRACE(jobs);
    for (int i = 0; i < 100; ++i) WriteBytes(dir.File("s" + std::to_string(i) + ".obj"), input);
    CliResult r = RunProgram(
        "/bin/sh", {"-c", "ulimit -n 64 && exec ./qrngen -q " + jobs + " s*.obj 2>/dev/null"},
        dir.path());

    EXPECT_EQ(r.status, 0);
    for (int i = 0; i < 100; ++i) {
      const std::string name = "s" + std::to_string(i);
      EXPECT_EQ(ReadBytes(dir.File(name + ".obj")), reference_["story"][Holds::kPatched]) << name;
      EXPECT_EQ(ReadBytes(dir.File(name + ".pch")), reference_["story"][Holds::kPch]) << name;
    }
  }
}

// The lines a build shows name the file as every message does: a line feed
// or an escape sequence in its name cannot split them or act on a terminal.
TEST_F(Options, FileNamesInDiagnosticsAreEscaped) {
  ScratchDir dir;
  const std::string exe = InstallQrngen(dir, kBoth);
  WriteBytes(dir.File("a\nb.obj"), BuildExampleObjectFile());
  WriteBytes(dir.File("c\x1b[2J.obj"), BuildExampleObjectFile());

  CliResult check = RunProgram(exe, {"--check", "a\nb.obj", "c\x1b[2J.obj"}, dir.path());

  EXPECT_EQ(check.status, 3);
  EXPECT_EQ(check.out, "");
  EXPECT_EQ(check.err, Overflow("error", "a\\x0Ab.obj") + Left("error", "a\\x0Ab.obj") +
                           "a\\x0Ab.obj:00000016: note: frame of Count would rise from 2 to 3\n" +
                           "a\\x0Ab.obj: would be patched\n" + Overflow("error", "c\\x1B[2J.obj") +
                           Left("error", "c\\x1B[2J.obj") +
                           "c\\x1B[2J.obj:00000016: note: frame of Count would rise from 2 to 3\n" +
                           "c\\x1B[2J.obj: would be patched\n");

  CliResult run = RunProgram(exe, {"a\nb.obj", "c\x1b[2J.obj"}, dir.path());

  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(Matches(run.out, kBanner + "a\\x0Ab.obj:\r\n" + kRun + "c\\x1B[2J.obj:\r\n" + kRun))
      << run.out;
}
