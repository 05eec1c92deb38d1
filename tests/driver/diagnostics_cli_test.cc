// Problems as data: one small object file for each kind of problem, run
// through the real binary, and the record each gives (kind, address,
// procedure) in every form a build reads: the compiler's line, the JSON
// object and the SARIF result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "support/builder.h"
#include "support/cli.h"
#include "support/example.h"
#include "support/scratch.h"

namespace {

const std::string kBoth = "[system]\nOutPCH=.pch, ON\nOutOBJ=.obj, ON\n";

struct KindCase {
  const char* file;
  ObjectFileBuilder object;
  // The JSON Lines the run writes on standard error, severity "warning".
  std::vector<std::string> json;
};

// One procedure "P" at word 1 (address 0x0A) after the zero first word,
// whose frame the symbol table gives as frame.
ObjectFileBuilder Proc(std::vector<uint16_t> code, int32_t frame, int32_t entry = 1) {
  code.insert(code.begin(), 0x0000);
  return ObjectFileBuilder().Code(std::move(code)).Proc(entry, "P", frame);
}

std::string Json(const std::string& file, const char* address, const char* procedure,
                 const char* kind, const std::string& message) {
  return std::string("{\"file\":\"") + file + "\",\"address\":" + address +
         ",\"procedure\":" + procedure + ",\"kind\":" + kind +
         ",\"severity\":\"warning\",\"message\":\"" + message + "\"}";
}

std::vector<KindCase> Cases() {
  return {
      {"overflow.obj",
       Proc({0x55, 1, 0x0A, 0x0A, 0x2D, 0x09, 0x35}, 1),
       {Json("overflow.obj", "16", "\"P\"", "\"stack-overflow\"",
             "Overflow stack at command addr = 00000010;  stack = 2  limit = 1")}},
      {"underflow.obj",
       Proc({0x55, 2, 0x2C, 0x09, 0x09, 0x35}, 2),
       {Json("underflow.obj", "14", "\"P\"", "\"stack-underflow\"",
             "Underflow stack at command addr = 0000000E;  stack = -1")}},
      {"return.obj",
       Proc({0x55, 2, 0x0A, 0x0A, 0x35}, 2),
       {Json("return.obj", "18", "\"P\"", "\"unbalanced-return\"",
             "The stack has incorrect value on instruction at address = 00000012;  stack =1.")}},
      // The first path jumps to word 13 with depth 2; the branch taken
      // reaches it with 1.
      {"mismatch.obj",
       Proc({0x55, 4, 0x0A, 0x32, 0, 12, 0x0A, 0x0A, 0x31, 0, 13, 0x0A, 0x2C, 0x35}, 4),
       {Json("mismatch.obj", "34", "\"P\"", "\"depth-mismatch\"",
             "The stack has incorrect value on instruction (phase error) at address = "
             "00000022;  stack (1 <> 2).")}},
      {"jump.obj",
       Proc({0x55, 2, 0x31, 0, 2}, 2),
       {Json("jump.obj", "12", "\"P\"", "\"jump-into-nowhere\"",
             "Jump to an inaccessible instruction at address = 0000000C")}},
      {"branch.obj",
       Proc({0x55, 2, 0x0A, 0x32, 0, 2, 0x0A, 0x35}, 2),
       {Json("branch.obj", "12", "\"P\"", "\"branch-into-nowhere\"",
             "AddJump : Jump to an inaccessible instruction at address = 0000000C")}},
      {"entry.obj",
       Proc({0x55, 2, 0x35}, 1, /*entry=*/2),
       {Json("entry.obj", "12", "\"P\"", "\"procedure-not-found\"",
             "ScanProc : function at addr = 0000000C not found!")}},
      {"depth.obj",
       Proc({0x55, 2, 0x2E, 0xFFFF}, 2),
       {Json("depth.obj", "14", "\"P\"", "\"stack-out-of-range\"",
             "Stack out of range at command addr = 0000000E;  stack = -65535  set to -100"),
        Json("depth.obj", "14", "\"P\"", "\"stack-underflow\"",
             "Underflow stack at command addr = 0000000E;  stack = -100")}},
      {"slot.obj",
       Proc({0x55, 2, 0x05, 0xFFFF, 0x35}, 2),
       {Json("slot.obj", "14", "\"P\"", "\"slot-out-of-range\"",
             "Slot out of range at command addr = 0000000E;  slot = -65534  set to -100")}},
      {"nosetmem.obj",
       Proc({0x0A, 0x35}, 0),
       {Json("nosetmem.obj", "10", "\"P\"", "\"stack-overflow\"",
             "Overflow stack at command addr = 0000000A;  stack = 1  limit = 0"),
        Json("nosetmem.obj", "10", "\"P\"", "\"missing-setmem\"",
             "not setmem!!! ???, addr = 0000000A")}},
      {"unchanged.obj",
       Proc({0x55, 3, 0x0A, 0x35}, 0),
       {Json("unchanged.obj", "10", "\"P\"", "\"frame-unchanged\"",
             "setmem no change!!!  addr = 0000000A;  setmem = 00000003  max_stk = 00000001")}},
      // A counted removal of -70000 items takes the depth past what setmem
      // can reserve.
      {"huge.obj",
       Proc({0x55, 0xFFFF, 0x02, 0xFFFE, 0xEE90, 0x2F, 0x35}, 0),
       {Json("huge.obj", "20", "\"P\"", "\"stack-overflow\"",
             "Overflow stack at command addr = 00000014;  stack = 70001  limit = 65535"),
        Json("huge.obj", "22", "\"P\"", "\"stack-overflow\"",
             "Overflow stack at command addr = 00000016;  stack = 70000  limit = 65535"),
        Json("huge.obj", "22", "\"P\"", "\"unbalanced-return\"",
             "The stack has incorrect value on instruction at address = 00000016;  stack "
             "=70000."),
        Json("huge.obj", "10", "\"P\"", "\"frame-overflow\"",
             "setmem overflow!!!  addr = 0000000A  max_stk = 00011171")}},
      {"parent.obj",
       Proc({0x55, 1, 0x09, 0x35}, 1).Object(0x11, 0x99),
       {Json("parent.obj", "null", "null", "\"undefined-parent\"", "Object 00000099 not defined")}},
      {"name.obj",
       ObjectFileBuilder().Code({0x0000, 0x55, 1, 0x09, 0x35}).Proc(1, 999, 1),
       {Json("name.obj", "null", "null", "\"missing-name\"",
             "missing record into STRG. Address = 000003E7 for SYMB")}},
      // A file that does not load fails the run as well: that failure has
      // no kind.
      {"section.obj",
       Proc({0x55, 1, 0x09, 0x35}, 1).StrgTag("STRX"),
       {Json("section.obj", "null", "null", "\"missing-section\"", "Missing section STRG"),
        "{\"file\":\"section.obj\",\"address\":null,\"procedure\":null,\"kind\":null,"
        "\"severity\":\"error\",\"message\":\"Cannot process file \\\"section.obj\\\": not a "
        "complete object file\"}"}},
  };
}

// Every kind in one call: the JSON Lines on standard error, the same
// problems as compiler lines in a second call, and one SARIF log of all of
// them that Microsoft's validator takes without an error.
TEST(DiagnosticsCli, EveryKindInEveryForm) {
  ScratchDir dir;
  const std::string exe = InstallQrngen(dir, kBoth);
  const std::vector<KindCase> cases = Cases();
  // Each call patches the files: each gets them as they were built.
  const auto write = [&] {
    for (const KindCase& c : cases) WriteBytes(dir.File(c.file), c.object.Build());
  };
  std::vector<std::string> files;
  std::string expected;
  size_t problems = 0;
  for (const KindCase& c : cases) {
    files.push_back(c.file);
    for (const std::string& line : c.json) {
      expected += line + "\n";
      problems += line.find("\"kind\":null") == std::string::npos;
    }
  }
  std::vector<std::string> args = {"--diagnostics-format", "json", "--sarif", "all.sarif"};
  args.insert(args.end(), files.begin(), files.end());
  write();
  CliResult json = RunProgram(exe, args, dir.path());
  EXPECT_EQ(json.status, 1);  // section.obj did not load
  EXPECT_EQ(json.err, expected);

  // The compiler's lines: an editor's problem matcher finds every problem.
  args[1] = "text";
  args.insert(args.begin(), "-q");
  write();
  CliResult text = RunProgram(exe, args, dir.path());
  const std::regex editor(R"(^(.*):([0-9A-F]{8}): (warning|error|note): (.*) \[(.*)\]$)");
  size_t lines = 0, matched = 0;
  for (size_t at = 0; at < text.err.size(); ++lines) {
    const size_t end = text.err.find('\n', at);
    const std::string line = text.err.substr(at, end - at);
    matched += std::regex_match(line, editor);
    at = end + 1;
  }
  EXPECT_EQ(lines, static_cast<size_t>(std::count(expected.begin(), expected.end(), '\n')));
  EXPECT_EQ(matched, problems - 3) << text.err;  // all but the three without an address
  EXPECT_NE(text.err.find("overflow.obj:00000010: warning: Overflow stack at command addr = "
                          "00000010;  stack = 2  limit = 1 [stack-overflow]\n"),
            std::string::npos);
  EXPECT_NE(text.err.find("parent.obj: warning: Object 00000099 not defined [undefined-parent]\n"),
            std::string::npos);
  EXPECT_NE(text.err.find("section.obj: error: Cannot process file \"section.obj\": not a "
                          "complete object file\n"),
            std::string::npos);

  const std::string sarif = ReadText(dir.File("all.sarif"));
  size_t results = 0;
  for (size_t at = 0; (at = sarif.find("\"ruleId\":", at)) != std::string::npos; ++at) ++results;
  EXPECT_EQ(results, problems);
  EXPECT_NE(sarif.find("{\"ruleId\":\"stack-overflow\",\"ruleIndex\":4,\"level\":\"warning\","
                       "\"message\":{\"text\":\"Overflow stack at command addr = 00000010;  "
                       "stack = 2  limit = 1\"},\"locations\":[{\"physicalLocation\":{"
                       "\"artifactLocation\":{\"uri\":\"overflow.obj\",\"index\":0},\"region\":{"
                       "\"byteOffset\":16,\"byteLength\":2}},\"logicalLocations\":[{\"name\":"
                       "\"P\",\"kind\":\"function\"}]}]}"),
            std::string::npos);
  // A jump's address is its target's, where no instruction starts.
  EXPECT_NE(sarif.find("\"region\":{\"byteOffset\":12}},\"logicalLocations\":[{\"name\":\"P\""),
            std::string::npos);
  EXPECT_NE(sarif.find("\"toolExecutionNotifications\":[{\"level\":\"error\",\"message\":{"
                       "\"text\":\"Cannot process file \\\"section.obj\\\": not a complete "
                       "object file\"}"),
            std::string::npos);
  EXPECT_NE(sarif.find("\"executionSuccessful\":false"), std::string::npos);

  if (std::system("command -v sarif-multitool >/dev/null") != 0) {
    GTEST_SKIP() << "sarif-multitool is not installed (.ci/install-deps installs it)";
  }
  // The validator is a .NET program: without the system's ICU it still runs.
  CliResult valid = RunProgram(
      "/bin/sh",
      {"-c", "DOTNET_SYSTEM_GLOBALIZATION_INVARIANT=1 sarif-multitool validate all.sarif"},
      dir.path());
  EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
  EXPECT_EQ(valid.out.find(": error "), std::string::npos) << valid.out;
}

// --max-problems: at most N problems of each file on standard error, then a
// line that counts the rest; the log keeps them all. A SARIF log named by a
// descriptor is written straight through.
TEST(DiagnosticsCli, MaxProblemsCountsTheRest) {
  ScratchDir dir;
  const std::string exe = InstallQrngen(dir, kBoth);
  const std::vector<uint8_t> story = BuildExampleObjectFile();
  const std::string overflow =
      "story.obj:0000001E: warning: Overflow stack at command addr = 0000001E;  stack = 3  "
      "limit = 2 [stack-overflow]\n";
  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  const Row rows[] = {
      {{"-q", "--max-problems", "1", "story.obj"},
       overflow + "story.obj: note: 1 more problem not shown\n"},
      {{"-q", "--max-problems", "0", "story.obj"}, "story.obj: note: 2 more problems not shown\n"},
      {{"-q", "--max-problems", "2", "story.obj"},
       overflow +
           "story.obj:00000086: warning: The stack has incorrect value on instruction at address "
           "= 00000086;  stack =1. [unbalanced-return]\n"},
      {{"--diagnostics-format", "json", "--max-problems", "0", "--no-obj", "story.obj"},
       "{\"file\":\"story.obj\",\"address\":null,\"procedure\":null,\"kind\":null,"
       "\"severity\":\"note\",\"message\":\"2 more problems not shown\"}\n"},
  };
  for (const Row& row : rows) {
    WriteBytes(dir.File("story.obj"), story);
    std::remove(dir.File("story.err").c_str());
    CliResult r = RunProgram(exe, row.args, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, row.err) << row.args[2];
    const std::string log = ReadText(dir.File("story.err"));
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
  }

  WriteBytes(dir.File("story.obj"), story);
  CliResult piped = RunProgram(
      exe,
      {"-q", "--max-problems", "0", "--sarif", "/dev/stdout", "--no-obj", "--no-pch", "story.obj"},
      dir.path());
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out.rfind("{\"$schema\":", 0), 0u);
  EXPECT_NE(piped.out.find("\"ruleId\":\"unbalanced-return\""), std::string::npos);
  EXPECT_EQ(piped.out.back(), '\n');
}

}  // namespace
