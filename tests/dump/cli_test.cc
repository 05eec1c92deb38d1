// qrndump as a user runs it: the real binary, its exit statuses, and that it
// writes nothing.
#include "support/cli.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/assembler.h"
#include "support/builder.h"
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
      {{}, 2, "qrndump: FILE is required"},
      {{"--frobnicate", "story.obj"},
       2,
       "qrndump: The following argument was not expected: --frobnicate"},
      {{"--addr", "G", "story.obj"}, 2, "qrndump: --addr: \"G\" is no hexadecimal address"},
      {{"--addr", "123456789", "story.obj"},
       2,
       "qrndump: --addr: \"123456789\" is no hexadecimal address"},
      {{"--addr", "1Ezz", "story.obj"}, 2, "qrndump: --addr: \"1Ezz\" is no hexadecimal address"},
      {{"--addr", "0x", "story.obj"}, 2, "qrndump: --addr: \"0x\" is no hexadecimal address"},
      {{"--addr", "-1E", "story.obj"}, 2, "qrndump: --addr: \"-1E\" is no hexadecimal address"},
      {{"--tables", "--proc", "Count", "story.obj"}, 2, "qrndump: --tables excludes --proc"},
      {{"--tables", "--addr", "1E", "story.obj"}, 2, "qrndump: --tables excludes --addr"},
      {{"--tables", "--problems", "story.obj"}, 2, "qrndump: --tables excludes --problems"},
      {{"none.obj"}, 1, "qrndump: Cannot open file \"none.obj\": No such file or directory"},
      {{"sub.obj"}, 1, "qrndump: Cannot open file \"sub.obj\": Is a directory"},
      // What the command line gave reaches the terminal escaped, once.
      {{"--addr", "\x1B[2J", "story.obj"},
       2,
       "qrndump: --addr: \"\\x1B[2J\" is no hexadecimal address"},
      {{"story.obj", "--\x1B]0;x\x07"},
       2,
       "qrndump: The following argument was not expected: --\\x1B]0;x\\x07"},
      {{"a\\b.obj"}, 1, "qrndump: Cannot open file \"a\\\\b.obj\": No such file or directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    CliResult r = RunProgram(QRNDUMP_BINARY, row.args, dir.path());
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), row.err);
    EXPECT_EQ(r.out.empty(), row.status != 0) << r.out;
    // Every line on standard error says whose it is.
    for (size_t at = 0; at < r.err.size(); at = r.err.find('\n', at) + 1) {
      EXPECT_EQ(r.err.substr(at, 9), "qrndump: ") << r.err;
    }
  }
  EXPECT_EQ(RunProgram(QRNDUMP_BINARY, {"--version"}, dir.path()).out,
            "qrndump " QRNGEN_VERSION "\n");
}

// A listing that cannot be written fails: a script that reads it must not
// take a cut one for the whole.
TEST(QrndumpCli, ListingThatCannotBeWritten) {
  ScratchDir dir;
  std::filesystem::copy_file(kExample, dir.File("story.obj"));
  CliResult r = RunProgram(QRNDUMP_BINARY, {"story.obj"}, dir.path(), {{1}, false});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "qrndump: Cannot write the listing of file \"story.obj\" to standard output\n");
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

// A name or an address that matches nothing is said on standard error and
// ends with status 1; the listing shows what did match. An address inside an
// instruction stands for that instruction.
TEST(QrndumpCli, NarrowingThatMatchesNothing) {
  ScratchDir dir;
  std::filesystem::copy_file(kExample, dir.File("story.obj"));
  const std::string head = "story.obj: STO3, version 4, 64 code words, loaded whole\n";
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string err;
    std::vector<std::string> procs;  // listed
  } rows[] = {
      {{"--proc", "Nope"}, 1, "qrndump: story.obj: No procedure is named \"Nope\"\n", {}},
      {{"--proc", "count", "--proc", "Count"},
       1,
       "qrndump: story.obj: No procedure is named \"count\"\n",
       {"Count"}},
      {{"--addr", "18"},
       1,
       "qrndump: story.obj: Address 00000018 lies inside the setmem at 00000016, which is listed "
       "instead\n",
       {"Count"}},
      {{"--addr", "25"},
       1,
       "qrndump: story.obj: Address 00000025 lies inside the branch at 00000022, which is listed "
       "instead\n",
       {"Count"}},
      {{"--addr", "1F"},
       1,
       "qrndump: story.obj: Address 0000001F lies inside the push at 0000001E, which is listed "
       "instead\n",
       {"Count"}},
      {{"--addr", "4E"},
       1,
       "qrndump: story.obj: Address 0000004E lies inside the case at 0000004C, which is listed "
       "instead\n",
       {"Choose"}},
      {{"--addr", "5000"}, 1, "qrndump: story.obj: No instruction lies at address 00005000\n", {}},
      {{"--addr", "4", "--addr", "1E"},
       1,
       "qrndump: story.obj: No instruction lies at address 00000004\n",
       {"Count"}},
      {{"--json", "--proc", "Nope"}, 1, "qrndump: story.obj: No procedure is named \"Nope\"\n", {}},
      {{"--proc", "main", "--problems"}, 0, "", {}},  // each matched; together nothing
      {{"--proc", "main", "--addr", "16"}, 0, "", {}},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = row.args;
    args.push_back("story.obj");
    SCOPED_TRACE(::testing::PrintToString(args));
    CliResult r = RunProgram(QRNDUMP_BINARY, args, dir.path());
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.err, row.err);
    std::vector<std::string> listed;
    if (args[0] == "--json") {
      const nlohmann::json doc = nlohmann::json::parse(r.out);
      for (const auto& obj : doc["objects"]) {
        for (const auto& p : obj["procedures"]) listed.push_back(p["name"]);
      }
    } else {
      EXPECT_EQ(r.out.substr(0, head.size()), head);
      for (size_t at = r.out.find("\nprocedure "); at != std::string::npos;
           at = r.out.find("\nprocedure ", at + 1)) {
        listed.push_back(r.out.substr(at + 11, r.out.find(',', at) - at - 11));
      }
    }
    EXPECT_EQ(listed, row.procs);
  }
}

// The longest instructions, a call (0x58, 0x59) or a grow (0x5C) with two
// 32-bit operands, take four words after the opcode: an address on any of
// them, or inside one, stands for the instruction.
TEST(QrndumpCli, AnAddressInsideALongInstructionStandsForIt) {
  ScratchDir dir;
  Assembler a;
  a.Op(kNop);
  const int32_t main = a.Here();
  a.Op(kSetmem, 4).Op(kPush0).Op(0x58, 20, 7).Op(0x5C, 1, 2).Op(0x59, 20, 7).Op(kReturn);
  const int32_t other = a.Here();
  a.Op(kSetmem, 1).Ops({kPush0, kReturn});
  WriteBytes(
      dir.File("long.obj"),
      ObjectFileBuilder().Code(a.words).Proc(main, "main", 4).Proc(other, "other", 1).Build());
  // Each address lists main; one inside an instruction says which.
  const std::string listing =
      "long.obj: STO3, version 3, 24 code words, loaded whole\n"
      "\n"
      "procedure main, object 00000000 (parent none), entry word 1 at 0000000A, frame 4, "
      "deepest 2: kept\n"
      "  0000000A  0055 0004                 setmem    4                            0\n"
      "  0000000E  0009                      push      0                            0\n"
      "  00000010  0058 0000 0014 0000 0007  call      -> 00000030 (other), 7       1\n"
      "  0000001A  005C 0000 0001 0000 0002  grow      1, 2                         1\n"
      "  00000024  0059 0000 0014 0000 0007  call      -> 00000030 (other), 7       2\n"
      "  0000002E  0035                      return                                 1\n";
  const struct {
    std::string addr;
    std::string inside;  // the instruction that stands for it; empty where it starts one
  } rows[] = {
      {"00000016", "call at 00000010"},
      {"00000018", "call at 00000010"},
      {"00000019", "call at 00000010"},
      {"00000020", "grow at 0000001A"},
      {"00000023", "grow at 0000001A"},
      {"0000002A", "call at 00000024"},
      {"0000002C", "call at 00000024"},
      {"0000002D", "call at 00000024"},
      {"0000001A", ""},
      {"0000002E", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.addr);
    CliResult r = RunProgram(QRNDUMP_BINARY, {"--addr", row.addr, "long.obj"}, dir.path());
    EXPECT_EQ(r.status, row.inside.empty() ? 0 : 1);
    EXPECT_EQ(r.err, row.inside.empty()
                         ? ""
                         : "qrndump: long.obj: Address " + row.addr + " lies inside the " +
                               row.inside + ", which is listed instead\n");
    EXPECT_EQ(r.out, listing);
  }
}

// Several files are listed in turn, as objdump lists them: each file's
// listing as it would be alone (its first line names the file), an empty
// line between two, and each file's messages. A file that cannot be read or
// in which a narrowing value matched nothing makes the status 1; the others
// are listed all the same.
TEST(QrndumpCli, SeveralFiles) {
  ScratchDir dir;
  std::filesystem::copy_file(kExample, dir.File("story.obj"));
  std::filesystem::copy_file(QRNGEN_SOURCE_DIR "/fuzz/corpus/version2.obj", dir.File("v2.obj"));
  const std::vector<std::string> files = {"story.obj", "none.obj", "v2.obj"};
  for (const std::vector<std::string>& options :
       std::vector<std::vector<std::string>>{{}, {"--tables"}, {"--json"}, {"--proc", "Count"}}) {
    SCOPED_TRACE(::testing::PrintToString(options));
    std::string out, err;
    for (const std::string& file : files) {
      std::vector<std::string> args = options;
      args.push_back(file);
      const CliResult alone = RunProgram(QRNDUMP_BINARY, args, dir.path());
      if (!out.empty() && !alone.out.empty()) out += "\n";
      out += alone.out;
      err += alone.err;
    }
    std::vector<std::string> args = options;
    args.insert(args.end(), files.begin(), files.end());
    const CliResult r = RunProgram(QRNDUMP_BINARY, args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
    EXPECT_NE(r.out.find("v2.obj"), std::string::npos);
    if (options == std::vector<std::string>{"--json"}) {
      // One document per file, which a reader takes one after the other.
      std::istringstream in(r.out);
      nlohmann::json first, second;
      in >> first >> second;
      EXPECT_EQ(first["file"], "story.obj");
      EXPECT_EQ(second["file"], "v2.obj");
    }
  }
  EXPECT_EQ(RunProgram(QRNDUMP_BINARY, {"--proc", "Count", "story.obj", "v2.obj"}, dir.path()).err,
            "qrndump: v2.obj: No procedure is named \"Count\"\n");
}

// The JSON gives every problem as an object, in the order of the log: the
// kind qrngen reports, the address, the procedure and the message, with the
// log's line beside them. A problem of the tables has no procedure and no
// address.
TEST(QrndumpCli, ProblemsAsObjects) {
  ScratchDir dir;
  WriteBytes(dir.File("story.obj"), ObjectFileBuilder()
                                        .Code({0x0000, 0x55, 1, 0x0A, 0x0A, 0x2D, 0x09, 0x35})
                                        .Proc(1, "P", 1)
                                        .Object(0x11, 0x99)
                                        .Build());
  const CliResult r = RunProgram(QRNDUMP_BINARY, {"--json", "story.obj"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["problems"], nlohmann::json::parse(R"([
    {"kind": "undefined-parent", "address": null, "procedure": null,
     "message": "Object 00000099 not defined",
     "line": "Error : \"Object 00000099 not defined\""},
    {"kind": "stack-overflow", "address": 16, "procedure": "P",
     "message": "Overflow stack at command addr = 00000010;  stack = 2  limit = 1",
     "line": "Error : \"Overflow stack at command addr = 00000010;  stack = 2  limit = 1\""}
  ])"));
}

// Names and file names reach a terminal escaped: one record is one line,
// and nothing from the file can set the window's title, move the cursor or
// forge a line. JSON escapes them in its own way and stays valid where a
// name is not UTF-8.
TEST(QrndumpCli, HostileNamesAreEscaped) {
  ScratchDir dir;
  const std::string forged = "main\x1b]0;OWNED\x07\x1b[2J\r\nprocedure Fake, x";
  // C1 control CSI, a valid e-acute, a right-to-left override, a byte that
  // starts nothing, an overlong slash, a surrogate, a sequence cut short
  // before a "z", DEL, a backslash, and a cut sequence at the end.
  const std::string odd =
      "\xC2\x9B\xC3\xA9\xE2\x80\xAE\xFF\xC0\xAF\xED\xA0\x80\xF0\x9F\x98z\x7F\\\xE2\x82";
  Assembler a;
  a.Op(kNop);
  const int32_t main = a.Here();
  a.Op(kSetmem, 1).Op(kPush0).Op(kCallCounted);
  const int32_t call = a.Here() - 2;
  a.Op(kReturn);
  a.Patch(call, a.Here());
  const int32_t other = a.Here();
  a.Op(kSetmem, 1).Ops({kPush0, kReturn});
  const std::string file = "evil\x1b[2J\n.obj";
  WriteBytes(dir.File(file),
             ObjectFileBuilder().Code(a.words).Proc(main, forged, 1).Proc(other, odd, 1).Build());

  const std::string shownFile = "evil\\x1B[2J\\x0A.obj";
  const std::string shownForged = "main\\x1B]0;OWNED\\x07\\x1B[2J\\x0D\\x0Aprocedure Fake, x";
  const std::string shownOdd =
      "\\xC2\\x9B\xC3\xA9\\xE2\\x80\\xAE\\xFF\\xC0\\xAF\\xED\\xA0\\x80\\xF0\\x9F\\x98z\\x7F\\\\"
      "\\xE2\\x82";
  CliResult r = RunProgram(QRNDUMP_BINARY, {file}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            shownFile +
                ": STO3, version 3, 12 code words, loaded whole\n"
                "\n"
                "procedure " +
                shownForged +
                ", object 00000000 (parent none), entry word 1 at "
                "0000000A, frame 1, deepest 1: kept\n"
                "  0000000A  0055 0001                 setmem    1                            0\n"
                "  0000000E  0009                      push      0                            0\n"
                "  00000010  005A 0000 0008            call      -> 00000018 (" +
                shownOdd +
                ") 1\n"
                "  00000016  0035                      return                                 1\n"
                "\n"
                "procedure " +
                shownOdd +
                ", object 00000000 (parent none), entry word 8 at "
                "00000018, frame 1, deepest 1: kept\n"
                "  00000018  0055 0001                 setmem    1                            0\n"
                "  0000001C  0009                      push      0                            0\n"
                "  0000001E  0035                      return                                 1\n");

  r = RunProgram(QRNDUMP_BINARY, {"--tables", file}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, shownFile +
                       ": STO3, version 3, 12 code words, loaded whole\n"
                       "compile time 00000000\n"
                       "\n"
                       "object 00000000, parent none, info 00000000\n"
                       "  procedures: 2\n"
                       "    entry word  address   frame  name\n"
                       "             1  0000000A      1  " +
                       shownForged +
                       "\n"
                       "             8  00000018      1  " +
                       shownOdd +
                       "\n"
                       "  variables: 0\n"
                       "        slot  abs slot  attr      attr2     name\n"
                       "\n"
                       "strings: 2\n"
                       "    offset  name\n"
                       "         0  " +
                       shownForged +
                       "\n"
                       "        38  " +
                       shownOdd + "\n");

  r = RunProgram(QRNDUMP_BINARY, {"--json", file}, dir.path());
  EXPECT_EQ(r.status, 0);
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["file"], file);
  EXPECT_EQ(doc["objects"][0]["procedures"][0]["name"], forged);
  // What is not UTF-8 becomes U+FFFD, a byte at a time, but a sequence cut
  // short as one.
  const std::string replaced = "\xEF\xBF\xBD";
  EXPECT_EQ(doc["objects"][0]["procedures"][1]["name"],
            "\xC2\x9B\xC3\xA9\xE2\x80\xAE" + replaced + replaced + replaced + replaced + replaced +
                replaced + replaced + "z\x7F\\" + replaced);

  // Messages on standard error escape names the same way.
  r = RunProgram(QRNDUMP_BINARY, {"--proc", odd + "\n", file}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "qrndump: " + shownFile + ": No procedure is named \"" + shownOdd + "\\x0A\"\n");
}

}  // namespace
