// qrndump's listing, tables and narrowing, in-process, on the bundled example
// and on small files made for the case.
#include "dump/listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "dump/cli.h"
#include "platform/disk.h"
#include "support/assembler.h"
#include "support/builder.h"
#include "support/scratch.h"

// The expected listings are written as qrndump lays them out, one line of the
// listing to a line here, so that a column out of place shows; the formatter
// would break them at its own width.
// clang-format off
namespace {

// The bundled example, read where it lies; the tests only list it, and the listings below show it
// as STO3, version 4, with 64 code words.
const std::string kExample = QRNGEN_SOURCE_DIR "/examples/story.obj";

// Status starts at -1, a value none of the statuses these tests expect (0, 1 or 2) takes, so a run
// that never set it cannot pass for one.
struct DumpRun {
  int status = -1;
  std::string out, err;
};

// Runs qrndump in-process on the real disk, the way the binary would run on these arguments, and
// keeps its status and both streams for the test to compare.
DumpRun Qrndump(std::vector<std::string> args) {
  // args is taken by value, so putting the program name in front as argv[0] leaves the caller's
  // vector as it was.
  args.insert(args.begin(), "qrndump");
  std::vector<char*> argv;
  // The pointers point into args' own strings; args is not resized after this loop, so they stay
  // valid through the call.
  for (std::string& a : args) argv.push_back(a.data());
  std::ostringstream out, err;
  DumpRun run;
  // argv holds no terminating null pointer; argc carries the count.
  run.status = QrndumpMain(static_cast<int>(argv.size()), argv.data(), RealDisk(), out, err);
  run.out = out.str();
  run.err = err.str();
  return run;
}

// Writes a file of the code words with these procedures (entry, name,
// frame) in the root object as name in dir; gives its path.
struct ProcEntry {
  // A word index of the assembler; the listings show word w at address w*2+8, so entry word 1 is
  // at 0000000A.
  int32_t entry;
  std::string name;
  // The frame the file declares; the trace may raise it, as "raised to" in a procedure's header
  // shows.
  int32_t frame;
};
// Every procedure goes into the root object, which the listings show as object 00000000 with
// parent none; the builder's default head gives STO3, version 3.
std::string WriteCode(const ScratchDir& dir, const std::string& name,
                      const std::vector<uint16_t>& words, const std::vector<ProcEntry>& procs) {
  ObjectFileBuilder b;
  b.Code(words);
  // The procedures go in in the given order, and the Neighbours listing shows them in that same
  // order.
  for (const ProcEntry& p : procs) b.Proc(p.entry, p.name, p.frame);
  WriteBytes(dir.File(name), b.Build());
  return dir.File(name);
}

// The listing of the example's Count, worked out by hand from its code
// (tests/support/example.cc): it counts 4 down to 0, and its compare needs a
// third slot where setmem reserves two. Its loop head is where the jump back
// meets the path that came first; the return is where the branch's path
// begins, after the first path ended at the loop head.
TEST(Listing, CountOfTheExample) {
  // The file name may come before the options; "--proc Count" keeps Count alone.
  DumpRun run = Qrndump({kExample, "--proc", "Count"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // Count's entry word 7 lies at 7*2+8 = 0x16. Before the push at 0x1E the stack holds 2, the push
  // makes it 3 against setmem's 2, hence the overflow line and "deepest 3: raised to 3".
  EXPECT_EQ(
      run.out,
      kExample + ": STO3, version 4, 64 code words, loaded whole\n"
      "\n"
      "procedure Count, object 00000010 (parent none), entry word 7 at 00000016, frame 2, "
      "deepest 3: raised to 3\n"
      "  00000016  0055 0002                 setmem    2                            0\n"
      "  0000001A  000D                      push      4                            0\n"
      "  0000001C  0007                      dup                                    1            meet\n"
      "  0000001E  0009                      push      0                            2            overflow\n"
      "            Error : \"Overflow stack at command addr = 0000001E;  stack = 3  limit = 2\"\n"
      "  00000020  004B                      gt                                     3\n"
      "  00000022  0033 0000 0015            branch    -> 00000032                  2\n"
      "  00000028  000A                      push      1                            1\n"
      "  0000002A  003F                      sub                                    2\n"
      "  0000002C  0031 0000 000A            jump      -> 0000001C                  1\n"
      "  00000032  0035                      return                                 1\n");
}

// Each address in the example's error log leads to the procedure whose
// listing shows that very line.
TEST(Listing, AddrOfEachLogLineFindsItsProcedure) {
  // Each address paired with the exact line the example's log holds for it.
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"0000001E", "Error : \"Overflow stack at command addr = 0000001E;  stack = 3  limit = 2\""},
      {"00000086",
       "Error : \"The stack has incorrect value on instruction at address = 00000086;  stack =1.\""},
  };
  // Parallel to lines: the procedure whose listing should carry each line.
  const std::vector<std::string> procs = {"Count", "Open"};
  for (size_t i = 0; i < lines.size(); ++i) {
    // The address is given as the log writes it, eight hex digits and no "0x".
    DumpRun run = Qrndump({kExample, "--addr", lines[i].first});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("\nprocedure " + procs[i] + ","), std::string::npos) << run.out;
    // A second "\nprocedure " searched for after the first must not exist: the address narrows the
    // listing to one procedure.
    EXPECT_EQ(run.out.find("\nprocedure ", run.out.find("\nprocedure ") + 1), std::string::npos)
        << "one procedure only:\n" << run.out;
    // Log lines sit under their record, indented by twelve spaces.
    EXPECT_NE(run.out.find("            " + lines[i].second + "\n"), std::string::npos) << run.out;
  }
}

// The options narrow the listing to the procedures they name; together they
// keep what all of them keep.
TEST(Listing, Narrowing) {
  // Each row pairs options with the procedures listed, in the order the listing shows them.
  struct Row {
    std::vector<std::string> options;
    std::vector<std::string> procs;
  } rows[] = {
      {{}, {"main", "Count", "Choose", "Greet", "Open"}},
      {{"--problems"}, {"Count", "Open"}},
      {{"--proc", "Open", "--proc", "main"}, {"main", "Open"}},
      {{"--proc", "main", "--problems"}, {}},
      {{"--addr", "6C"}, {"Greet"}},
      {{"--addr", "0x16", "--addr", "7e"}, {"Count", "Open"}},  // Count's entry, Open's
      {{"--addr", "10"}, {"main"}},
  };
  // The same header scan as the CLI tests: the name runs from after "\nprocedure " up to the first
  // comma.
  for (const Row& row : rows) {
    std::vector<std::string> args = row.options;
    // The file name first, then the row's options.
    args.insert(args.begin(), kExample);
    DumpRun run = Qrndump(args);
    std::vector<std::string> listed;
    // "\nprocedure " is 11 characters long, hence the offsets of 11 below.
    for (size_t at = run.out.find("\nprocedure "); at != std::string::npos;
         at = run.out.find("\nprocedure ", at + 1)) {
      listed.push_back(run.out.substr(at + 11, run.out.find(',', at) - at - 11));
    }
    // An empty procs means the options together kept nothing, as with --proc main and --problems,
    // where main has no problem.
    EXPECT_EQ(listed, row.procs) << ::testing::PrintToString(row.options);
  }
}

// The code of the file below: two procedures, each problem a listing marks
// at its place. Word indexes are those of the assembler.
struct MarkedCode {
  // The code is built once in the constructor; the int fields keep the word indexes the test looks
  // up.
  Assembler a;
  int32_t first, meet, back, nowhere, second, joined;
  MarkedCode() {
    // Word 0 is a nop, so the code of the procedures starts at word 1, as every file in these
    // tests does.
    a.Op(kNop);
    // first: a branch whose two paths reach "meet" with depths 1 and 0.
    first = a.Here();
    // setmem 4, push 1, then a branch whose target is written later.
    a.Op(kSetmem, 4).Op(kPush0 + 1).Op(kBranch);
    // The branch's target takes the two words after its opcode, so Here()-2 is where Patch must
    // write it.
    const int32_t branch = a.Here() - 2;
    // The fall-through path pushes 7 and so reaches meet at depth 1; the branch's path comes back
    // by the jump at depth 0.
    a.Op(kPush0 + 7);
    meet = a.Here();
    a.Op(kDrop);
    // back is where a path dropped from depth 0 returns, giving the marks underflow and
    // left-on-stack.
    back = a.Here();
    a.Op(kReturn);  // at depth 0: underflow, and not empty
    // The branch lands on the jump back to meet, which is how the second, shallower path reaches
    // meet.
    a.Patch(branch, a.Here());
    a.Op(kJump, meet);
    // second: jumps into the first one's code, after a jump into nowhere
    // that a branch skips.
    second = a.Here();
    // second: setmem 1, push 1 and a branch whose path skips the jump into nowhere.
    a.Op(kSetmem, 1).Op(kPush0 + 1).Op(kBranch);
    const int32_t skip = a.Here() - 2;
    nowhere = a.Here();
    // Word 4000 lies far past the end of the code, so the trace marks this jump nowhere.
    a.Op(kJump, 4000);
    // The branch's target is the jump into first's code.
    a.Patch(skip, a.Here());
    a.Op(kJump, back);
    // The same word as back, but looked up in second's listing, where it carries the mark joined.
    joined = back;
  }
  // A word index to its byte address as the listings print it, e.g. word 7 to 7*2+8 = 0x16.
  static int32_t Addr(int32_t word) { return word * 2 + 8; }
};

// The record of the procedure's listing at addr of that kind; null when
// there is none.
nlohmann::json RecordAt(const nlohmann::json& doc, const std::string& proc, int32_t addr,
                        const std::string& kind) {
  // Looks through every object and gives the first procedure of that name with a matching record.
  for (const auto& obj : doc["objects"]) {
    for (const auto& p : obj["procedures"]) {
      if (p["name"] != proc) continue;
      for (const auto& r : p["records"]) {
        // Both address and kind must match: a switch's last case entry and its end share one
        // address.
        if (r["addr"] == addr && r["kind"] == kind) return r;
      }
    }
  }
  // nullptr becomes a JSON null, which Marks tests for.
  return nullptr;
}

// The marks of the instruction at addr in proc's listing.
std::vector<std::string> Marks(const nlohmann::json& doc, const std::string& proc, int32_t addr) {
  const nlohmann::json r = RecordAt(doc, proc, addr, "instruction");
  // A missing record gives a one-string vector, so EXPECT_EQ prints a readable difference instead
  // of failing on a null.
  return r.is_null() ? std::vector<std::string>{"(no such record)"}
                     : r["marks"].get<std::vector<std::string>>();
}

TEST(Listing, MarksWhereTheProblemsAre) {
  ScratchDir dir;
  MarkedCode code;
  const std::string file =
      WriteCode(dir, "m.obj", code.a.words, {{code.first, "first", 4}, {code.second, "second", 1}});
  // The marks are read from the JSON, where each is a string of its own.
  DumpRun run = Qrndump({file, "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const nlohmann::json doc = nlohmann::json::parse(run.out);
  // On a failure the plain listing is printed as well, so the marks can be seen at their places.
  SCOPED_TRACE(Qrndump({file}).out);
  using Strings = std::vector<std::string>;
  // meet is reached with depths 1 and 0, so it is both a meeting point and one with two depths.
  EXPECT_EQ(Marks(doc, "first", MarkedCode::Addr(code.meet)), (Strings{"meet", "two-depths"}));
  EXPECT_EQ(Marks(doc, "first", MarkedCode::Addr(code.back)),
            (Strings{"underflow", "left-on-stack"}));
  // Only second's jump to word 4000 goes nowhere.
  EXPECT_EQ(Marks(doc, "second", MarkedCode::Addr(code.nowhere)), (Strings{"nowhere"}));
  // second's listing marks where its path enters code first's listing already holds.
  EXPECT_EQ(Marks(doc, "second", MarkedCode::Addr(code.joined)), (Strings{"joined"}));
}

// The head, every object's tables and the string table; a name that is not in
// the string table is marked where it is used.
TEST(Tables, HeadTablesAndNames) {
  ScratchDir dir;
  // STO2 makes the head read version 2. Object(0x10, -1, 5) adds an object with parent none and
  // info 5, and Proc(1, 0x2A, 3) names its procedure by a string offset that no string starts at.
  WriteBytes(dir.File("t.obj"), ObjectFileBuilder()
                                    .Magic("STO2")
                                    .Code({0x0000, kSetmem, 1, kPush0, kReturn})
                                    .CompileTime(0x1234)
                                    .Proc(1, "main", 1)
                                    .Var(0, "score", 7)
                                    .Object(0x10, -1, 5)
                                    .Proc(1, 0x2A, 3)
                                    .Var(2, "x")
                                    .Build());
  DumpRun run = Qrndump({dir.File("t.obj"), "--tables"});
  EXPECT_EQ(run.status, 0);
  // The loader's line follows the head. The root's info shows the compile time 00001234. The
  // string offsets go by each name's length plus one: "main" at 0, "score" at 5, "x" at 11.
  EXPECT_EQ(run.out, dir.File("t.obj") +
                         ": STO2, version 2, 5 code words, loaded whole\n"
                         "            Error : \"missing record into STRG. Address = 0000002A for "
                         "SYMB\"\n"
                         "compile time 00001234\n"
                         "\n"
                         "object 00000000, parent none, info 00001234\n"
                         "  procedures: 1\n"
                         "    entry word  address   frame  name\n"
                         "             1  0000000A      1  main\n"
                         "  variables: 1\n"
                         "        slot  abs slot  attr      attr2     name\n"
                         "           0         0  00000007  00000000  score\n"
                         "\n"
                         "object 00000010, parent none, info 00000005\n"
                         "  procedures: 1\n"
                         "    entry word  address   frame  name\n"
                         "             1  0000000A      3  (no name at 0000002A)\n"
                         "  variables: 1\n"
                         "        slot  abs slot  attr      attr2     name\n"
                         "           2         2  00000000  00000000  x\n"
                         "\n"
                         "strings: 3\n"
                         "    offset  name\n"
                         "         0  main\n"
                         "         5  score\n"
                         "        11  x\n");
}

// One instruction of every row of the opcode table, and the last of each
// range, as unreached code shows them: the words each takes, its name and
// its operands. (Listing.Switches lists the operators, 0x3E..0x53.)
TEST(Listing, OneInstructionOfEachKind) {
  ScratchDir dir;
  // After the zero word, each opcode is followed by the operand words its row takes; two-word
  // operands are high word then low, so 0, 16 reads 16.
  const std::vector<uint16_t> words = {
      0x0000,  // the zero word
      0x0000, 0x0001, 5, 0x0002, 0, 16, 0x0003, 5, 0x0004, 5, 0x0005, 5, 0x0006, 5,
      0x0007, 0x0008, 0x0009, 0x0028, 0x0029, 5, 0x002A, 5, 0x002B, 5,
      0x002C, 0x002D, 0x002E, 5, 0x002F, 0x0030,
      0x0031, 0, 16, 0x0032, 0, 16, 0x0033, 0, 16, 0x0034, 0, 16, 0x0035,
      0x0036, 5, 0x0037, 5, 0x0038, 0x003B, 0x003C, 0x003D, 0x0054, 0x0055, 5, 0x0056, 0, 16,
      0x0057, 0, 16, 0x0058, 0, 16, 0, 7, 0x0059, 0, 16, 0, 7, 0x005A, 0, 16,
      0x005B, 0x005C, 0, 16, 0, 7, 0x005D, 0x005E, 0x005F,
      0x0060, 0x00FE, 0x00FF, 0x0100, 0xFFFF};
  // No procedures, so no trace runs and the whole code after the zero word is one unreached range
  // of 47 records.
  const std::string file = WriteCode(dir, "k.obj", words, {});
  DumpRun run = Qrndump({file});
  EXPECT_EQ(run.status, 0);
  // Jump and branch targets print as addresses: word 16 is 16*2+8 = 0x28. Calls here print their
  // operand as a number.
  EXPECT_EQ(run.out, file +
                         ": STO3, version 3, 88 code words, loaded whole\n"
                         "\n"
                         "unreached 0000000A..000000B6, 47 records\n"
                         "  0000000A  0000                      nop\n"
                         "  0000000C  0001 0005                 push      5\n"
                         "  00000010  0002 0000 0010            push      16\n"
                         "  00000016  0003 0005                 push      5\n"
                         "  0000001A  0004 0005                 push0     5\n"
                         "  0000001E  0005 0005                 load      5\n"
                         "  00000022  0006 0005                 push0     5\n"
                         "  00000026  0007                      dup\n"
                         "  00000028  0008                      popclr\n"
                         "  0000002A  0009                      push      0\n"
                         "  0000002C  0028                      push      31\n"
                         "  0000002E  0029 0005                 nop       5\n"
                         "  00000032  002A 0005                 fetch     5\n"
                         "  00000036  002B 0005                 nop       5\n"
                         "  0000003A  002C                      pop\n"
                         "  0000003C  002D                      pop2\n"
                         "  0000003E  002E 0005                 popn      5\n"
                         "  00000042  002F                      popcount\n"
                         "  00000044  0030                      popcount\n"
                         "  00000046  0031 0000 0010            jump      -> 00000028\n"
                         "  0000004C  0032 0000 0010            branch    -> 00000028\n"
                         "  00000052  0033 0000 0010            branch    -> 00000028\n"
                         "  00000058  0034 0000 0010            call      16\n"
                         "  0000005E  0035                      return\n"
                         "  00000060  0036 0005                 nop       5\n"
                         "  00000064  0037 0005                 nop       5\n"
                         "  00000068  0038                      nop\n"
                         "  0000006A  003B                      nop\n"
                         "  0000006C  003C                      push0\n"
                         "  0000006E  003D                      push-1\n"
                         "  00000070  0054                      nop\n"
                         "  00000072  0055 0005                 setmem    5\n"
                         "  00000076  0056 0000 0010            push0     16\n"
                         "  0000007C  0057 0000 0010            call      16\n"
                         "  00000082  0058 0000 0010 0000 0007  call      16, 7\n"
                         "  0000008C  0059 0000 0010 0000 0007  call      16, 7\n"
                         "  00000096  005A 0000 0010            call      16\n"
                         "  0000009C  005B                      nop\n"
                         "  0000009E  005C 0000 0010 0000 0007  grow      16, 7\n"
                         "  000000A8  005D                      nop\n"
                         "  000000AA  005E                      switch\n"
                         "  000000AC  005F                      popcount\n"
                         "  000000AE  0060                      nop\n"
                         "  000000B0  00FE                      nop\n"
                         "  000000B2  00FF                      case\n"
                         "  000000B4  0100                      nop\n"
                         "  000000B6  FFFF                      nop\n");
}

// A damaged file is listed as far as it loaded, with what the loader said.
TEST(Listing, DamagedFile) {
  ScratchDir dir;
  // "XXXX" stands where the string section's tag belongs, so the loader reports STRG missing and
  // the file does not load whole.
  WriteBytes(dir.File("d.obj"), ObjectFileBuilder()
                                    .Code({0x0000, kSetmem, 1, kPush0, kReturn, kReturn})
                                    .Proc(1, "main", 1)
                                    .StrgTag("XXXX")
                                    .Build());
  // A damaged file still lists with status 0. Its procedure has no name, and the second return
  // after the first one is unreached.
  DumpRun run = Qrndump({dir.File("d.obj")});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            dir.File("d.obj") +
                ": STO3, version 3, 6 code words, did not load whole: listed as far as it loaded\n"
                "            Error : \"Missing section STRG\"\n"
                "\n"
                "procedure (no name), object 00000000 (parent none), entry word 1 at 0000000A, "
                "frame 1, deepest 1: kept\n"
                "  0000000A  0055 0001                 setmem    1                            0\n"
                "  0000000E  0009                      push      0                            0\n"
                "  00000010  0035                      return                                 1\n"
                "\n"
                "unreached 00000012..00000012, 1 record\n"
                "  00000012  0035                      return\n");
}

// A file that did not load whole names no procedure, even where its string
// table loaded: here the root's CTIM section is damaged (a wrong tag alone
// stands in its place), and the objects and the names after it read well.
TEST(Listing, NoNamesWithoutAWholeLoad) {
  ScratchDir dir;
  // A root object and one more object, 0x10, whose procedure main is the one listed.
  std::vector<uint8_t> bytes = ObjectFileBuilder()
                                   .Code({0x0000, kSetmem, 1, kPush0, kReturn})
                                   .Object(0x10, -1)
                                   .Proc(1, "main", 1)
                                   .Build();
  // The byte offset of the first occurrence of tag in the current bytes.
  const auto at = [&](std::string_view tag) {
    return std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end()) - bytes.begin();
  };
  const std::vector<uint8_t> damaged = {'X', 'X', 'X', 'X'};
  // Removes the whole CTIM section, from its tag up to the OBJ3 tag that follows it.
  bytes.erase(bytes.begin() + at("CTIM"), bytes.begin() + at("OBJ3"));
  // at("OBJ3") is worked out again after the erase, so the four bytes go exactly where the section
  // began.
  bytes.insert(bytes.begin() + at("OBJ3"), damaged.begin(), damaged.end());
  WriteBytes(dir.File("d.obj"), bytes);
  // The objects and the names still load, but main is listed as "(no name)" because the load was
  // not whole.
  DumpRun run = Qrndump({dir.File("d.obj")});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            dir.File("d.obj") +
                ": STO3, version 3, 5 code words, did not load whole: listed as far as it loaded\n"
                "            Error : \"missing section CTIM.\"\n"
                "\n"
                "procedure (no name), object 00000010 (parent none), entry word 1 at 0000000A, "
                "frame 1, deepest 1: kept\n"
                "  0000000A  0055 0001                 setmem    1                            0\n"
                "  0000000E  0009                      push      0                            0\n"
                "  00000010  0035                      return                                 1\n");
}

}  // namespace

namespace {

// Switches: "sw" reaches its switch end (shared with the last case entry's
// word) twice with different depths before it runs the switch, whose last
// entry jumps into nowhere; so the end's line is written before the entry's,
// and a line follows at a later record. "quiet" never reaches its end.
// Unreached code follows.
struct SwitchCode {
  Assembler a;
  // Word indexes of the two procedures' entries.
  int32_t sw, quiet;
  SwitchCode() {
    // The zero word again, so sw starts at word 1.
    a.Op(kNop);
    sw = a.Here();
    // setmem 9, push 1 and a branch to the path that pushes 2 and 3.
    a.Op(kSetmem, 9).Op(kPush0 + 1).Op(kBranch);
    const int32_t toB = a.Here() - 2;
    // A second branch, whose path goes to the switch itself.
    a.Op(kPush0 + 1).Op(kBranch);
    const int32_t toS = a.Here() - 2;
    // The fall-through path pushes 7 and jumps to the last entry's word, reaching the switch end
    // at depth 1.
    a.Op(kPush0 + 7).Op(kJump);
    const int32_t toLast1 = a.Here() - 2;
    a.Patch(toS, a.Here());
    // Four values, then the two instructions the listing names popcount and switch: depth 4 before
    // popcount, 1 before switch, 0 at each case entry.
    a.Op(kPush16, 10).Op(kPush16, 20).Ops({kPush0 + 1, kPush0 + 2, kCaseValues, kSwitch});
    // The table starts right after the switch; each entry takes two words.
    const int32_t table = a.Here();
    // The third entry targets word 4000, which is 4000*2+8 = 0x1F48, outside the code, so it is
    // marked nowhere.
    a.Index(0).Index(0).Index(4000);
    // The third entry's word, 0x3E, which is also where the listing puts the switch end.
    const int32_t last = table + 4;
    // Reached from the switch end at depth 1, so the return finds 2 and marks left-on-stack.
    a.Ops({kPush0, kReturn});  // after the table: left on the stack
    // This path pushes 2 and 3 and jumps to the end at depth 2, against the 1 it had from the
    // other path: two-depths.
    a.Patch(toB, a.Here());
    a.Ops({kPush0 + 2, kPush0 + 3}).Op(kJump, last);
    a.Patch(toLast1, last);
    // The first two entries both lead to the push and return at 0x50.
    a.Patch(table, a.Here());
    a.Patch(table + 2, a.Here());
    a.Ops({kPush0, kReturn});
    quiet = a.Here();
    // quiet's switch has two entries and no path that jumps to its end, so no end line is written.
    a.Op(kSetmem, 4).Op(kPush16, 10).Ops({kPush0 + 1, kPush0 + 1, kCaseValues, kSwitch});
    const int32_t table2 = a.Here();
    a.Index(0).Index(0);
    a.Patch(table2, a.Here());
    a.Patch(table2 + 2, a.Here());
    a.Ops({kPush0, kReturn});
    // Code no trace reaches: every operator, each of which has a name of
    // its own, and a few more instructions.
    // Where records share an address, a jump there lands on the one that the
    // search by address meets first: with these three words before them the
    // jumps to the last entry's address land on the switch end.
    a.Ops({kNop, kNop, kNop});
    // Each operator from kFirstBinary to 0x53 once; the listing names them add through grow.
    for (uint16_t op = kFirstBinary; op <= 0x53; ++op) a.Op(op);
    // Eight more instructions, so the unreached range counts 3 + 22 + 8 = 33 records.
    a.Op(0x3D).Op(0x04, 7).Ops({kDrop, 0x2D, kDup, 0x08, 0x2F, kReturn});
  }
};

TEST(Listing, Switches) {
  ScratchDir dir;
  SwitchCode code;
  const std::string file =
      WriteCode(dir, "s.obj", code.a.words, {{code.sw, "sw", 9}, {code.quiet, "quiet", 4}});
  DumpRun run = Qrndump({file});
  EXPECT_EQ(run.status, 0);
  // The case line and the end line share 0x3E; the end comes second, with depth 1, because the
  // switch runs only after both jumps reached it.
  EXPECT_EQ(run.out, file +
      ": STO3, version 3, 86 code words, loaded whole\n"
      "\n"
      "procedure sw, object 00000000 (parent none), entry word 1 at 0000000A, frame 9, deepest 4: kept\n"
      "  0000000A  0055 0009                 setmem    9                            0\n"
      "  0000000E  000A                      push      1                            0\n"
      "  00000010  0033 0000 001F            branch    -> 00000046                  1\n"
      "  00000016  000A                      push      1                            0\n"
      "  00000018  0033 0000 000F            branch    -> 00000026                  1\n"
      "  0000001E  0010                      push      7                            0\n"
      "  00000020  0031 0000 001B            jump      -> 0000003E                  1\n"
      "  00000026  0001 000A                 push      10                           0\n"
      "  0000002A  0001 0014                 push      20                           1\n"
      "  0000002E  000A                      push      1                            2\n"
      "  00000030  000B                      push      2                            3\n"
      "  00000032  005F                      popcount                               4\n"
      "  00000034  005E                      switch                                 1\n"
      "  00000036  0000 0024                 case 0    -> 00000050                  0\n"
      "  0000003A  0000 0024                 case 1    -> 00000050                  0\n"
      "  0000003E  0000 0FA0                 case 2    -> 00001F48                  0            nowhere\n"
      "            Error : \"AddJump : Jump to an inaccessible instruction at address = 00001F48\"\n"
      "  0000003E                            end                                    1            meet two-depths\n"
      "            Error : \"The stack has incorrect value on instruction (phase error) at address = 0000003E;  stack (2 <> 1).\"\n"
      "  00000042  0009                      push      0                            1\n"
      "  00000044  0035                      return                                 2            left-on-stack\n"
      "            Error : \"The stack has incorrect value on instruction at address = 00000044;  stack =1.\"\n"
      "  00000046  000B                      push      2                            0\n"
      "  00000048  000C                      push      3                            1\n"
      "  0000004A  0031 0000 001B            jump      -> 0000003E                  2\n"
      "  00000050  0009                      push      0                            0\n"
      "  00000052  0035                      return                                 1\n"
      "\n"
      "procedure quiet, object 00000000 (parent none), entry word 38 at 00000054, frame 4, deepest 3: kept\n"
      "  00000054  0055 0004                 setmem    4                            0\n"
      "  00000058  0001 000A                 push      10                           0\n"
      "  0000005C  000A                      push      1                            1\n"
      "  0000005E  000A                      push      1                            2\n"
      "  00000060  005F                      popcount                               3\n"
      "  00000062  005E                      switch                                 1\n"
      "  00000064  0000 0032                 case 0    -> 0000006C                  0\n"
      "  00000068  0000 0032                 case 1    -> 0000006C                  0\n"
      "  0000006C  0009                      push      0                            0\n"
      "  0000006E  0035                      return                                 1\n"
      "\n"
      "unreached 00000070..000000B2, 33 records\n"
      "  00000070  0000                      nop\n"
      "  00000072  0000                      nop\n"
      "  00000074  0000                      nop\n"
      "  00000076  003E                      add\n"
      "  00000078  003F                      sub\n"
      "  0000007A  0040                      mul\n"
      "  0000007C  0041                      div\n"
      "  0000007E  0042                      rem\n"
      "  00000080  0043                      or\n"
      "  00000082  0044                      and\n"
      "  00000084  0045                      xor\n"
      "  00000086  0046                      lor\n"
      "  00000088  0047                      land\n"
      "  0000008A  0048                      shl\n"
      "  0000008C  0049                      shr\n"
      "  0000008E  004A                      lt\n"
      "  00000090  004B                      gt\n"
      "  00000092  004C                      le\n"
      "  00000094  004D                      ge\n"
      "  00000096  004E                      ne\n"
      "  00000098  004F                      eq\n"
      "  0000009A  0050                      neg\n"
      "  0000009C  0051                      bool\n"
      "  0000009E  0052                      not\n"
      "  000000A0  0053                      grow\n"
      "  000000A2  003D                      push-1\n"
      "  000000A4  0004 0007                 push0     7\n"
      "  000000A8  002C                      pop\n"
      "  000000AA  002D                      pop2\n"
      "  000000AC  0007                      dup\n"
      "  000000AE  0008                      popclr\n"
      "  000000B0  002F                      popcount\n"
      "  000000B2  0035                      return\n");

  run = Qrndump({file, "--json"});
  ASSERT_EQ(run.status, 0);
  const nlohmann::json doc = nlohmann::json::parse(run.out);
  // word 27 is (0x3E-8)/2; target 8008 is 4000*2+8; case counts from 0.
  EXPECT_EQ(RecordAt(doc, "sw", 0x3E, "case"),
            nlohmann::json::parse(R"({"addr": 62, "word": 27, "kind": "case", "words": [0, 4000],
                "name": "case", "operands": [4000], "target": 8008, "case": 2, "depth": 0,
                "marks": ["nowhere"],
                "log": ["Error : \"AddJump : Jump to an inaccessible instruction at address = 00001F48\""]})"));
  // The end has no words of its own and no opcode, only a depth and its marks.
  EXPECT_EQ(RecordAt(doc, "sw", 0x3E, "end"),
            nlohmann::json::parse(R"({"addr": 62, "word": 27, "kind": "end", "words": [],
                "name": "end", "operands": [], "depth": 1, "marks": ["meet", "two-depths"],
                "log": ["Error : \"The stack has incorrect value on instruction (phase error) at address = 0000003E;  stack (2 <> 1).\""]})"));
  EXPECT_EQ(RecordAt(doc, "sw", 0x3A, "case")["case"], 1);
  const nlohmann::json& unreached = doc["unreached"];
  // Exactly one unreached range, 0x70..0xB2, with the 33 records counted above.
  ASSERT_EQ(unreached.size(), 1u);
  EXPECT_EQ(unreached[0]["from"], 0x70);
  EXPECT_EQ(unreached[0]["to"], 0xB2);
  EXPECT_EQ(unreached[0]["records"].size(), 33u);
}

}  // namespace

namespace {

// Neighbouring procedures: "first" branches within its own code and to the
// entry of "second", which follows it, and calls a procedure with a name of
// 15 characters; "tail" ends the code with its setmem, whose frame the trace
// raises. Between them lies code that no trace reaches.
struct NeighbourCode {
  Assembler a;
  int32_t first, second, callee, tail;
  NeighbourCode() {
    a.Op(kNop);
    first = a.Here();
    // first: setmem 3, push 1 and a branch within its own code.
    a.Op(kSetmem, 3).Op(kPush0 + 1).Op(kBranch);
    const int32_t own = a.Here() - 2;
    // A second branch, patched below to second's entry.
    a.Op(kPush0 + 1).Op(kBranch);
    const int32_t next = a.Here() - 2;
    a.Patch(own, a.Here());
    // The branch within first lands on push 0 and a counted call whose target is written later.
    a.Op(kPush0).Op(kCallCounted);
    const int32_t call = a.Here() - 2;
    a.Op(kReturn);
    // second follows first directly, so first's listing runs on into second's code.
    second = a.Here();
    a.Patch(next, second);
    a.Op(kSetmem, 1).Ops({kPush0, kReturn});
    // Two words no trace reaches; they make the unreached range 0x30..0x32.
    a.Ops({kPush0 + 5, kReturn});  // unreached
    callee = a.Here();
    // The call now leads to the procedure with the 15-character name.
    a.Patch(call, callee);
    a.Op(kSetmem, 1).Ops({kPush0, kReturn});
    tail = a.Here();
    // tail is a lone setmem 0 at the end of the code; its trace reaches depth 1, so the frame is
    // raised to 1.
    a.Op(kSetmem, 0);
  }
};

std::string NeighbourFile(const ScratchDir& dir) {
  NeighbourCode code;
  // Four procedures, each in the root object, in this order.
  return WriteCode(dir, "n.obj", code.a.words,
                   {{code.first, "first", 3},
                    {code.second, "second", 1},
                    {code.callee, "FifteenCharName", 1},
                    {code.tail, "tail", 0}});
}

TEST(Listing, Neighbours) {
  ScratchDir dir;
  const std::string file = NeighbourFile(dir);
  // "(FifteenCharName)" fills the operand column, so the depth follows after one space. second's
  // listing stops at its push, marked joined, which first's listing already holds.
  const std::string listing = file +
      ": STO3, version 3, 28 code words, loaded whole\n"
      "\n"
      "procedure first, object 00000000 (parent none), entry word 1 at 0000000A, frame 3, deepest 1: kept\n"
      "  0000000A  0055 0003                 setmem    3                            0\n"
      "  0000000E  000A                      push      1                            0\n"
      "  00000010  0033 0000 000B            branch    -> 0000001E                  1\n"
      "  00000016  000A                      push      1                            0\n"
      "  00000018  0033 0000 0010            branch    -> 00000028 (second)         1\n"
      "  0000001E  0009                      push      0                            0\n"
      "  00000020  005A 0000 0016            call      -> 00000034 (FifteenCharName) 1\n"
      "  00000026  0035                      return                                 1\n"
      "  00000028  0055 0001                 setmem    1                            0\n"
      "  0000002C  0009                      push      0                            0\n"
      "  0000002E  0035                      return                                 1\n"
      "\n"
      "procedure second, object 00000000 (parent none), entry word 16 at 00000028, frame 1, deepest 1: kept\n"
      "  00000028  0055 0001                 setmem    1                            0\n"
      "  0000002C  0009                      push      0                            0            joined\n"
      "\n"
      "procedure FifteenCharName, object 00000000 (parent none), entry word 22 at 00000034, frame 1, deepest 1: kept\n"
      "  00000034  0055 0001                 setmem    1                            0\n"
      "  00000038  0009                      push      0                            0\n"
      "  0000003A  0035                      return                                 1\n"
      "\n"
      "procedure tail, object 00000000 (parent none), entry word 26 at 0000003C, frame 0, deepest 1: raised to 1\n"
      "  0000003C  0055 0000                 setmem    0                            0\n"
      "\n"
      "unreached 00000030..00000032, 2 records\n"
      "  00000030  000E                      push      5\n"
      "  00000032  0035                      return\n";
  DumpRun run = Qrndump({file});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, listing);
  // Narrowed, without the unreached code.
  run = Qrndump({file, "--proc", "first"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, listing.substr(0, listing.find("\nprocedure second")));
  // An address no trace reached lists nothing.
  run = Qrndump({file, "--addr", "30", "--addr", "33"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "qrndump: " + file + ": No trace reached the push at 00000030\n" + "qrndump: " + file +
                ": Address 00000033 lies inside the return at 00000032, which no trace reached\n");
  // Only the head line is left.
  EXPECT_EQ(run.out, listing.substr(0, listing.find('\n') + 1));

  run = Qrndump({file, "--json"});
  ASSERT_EQ(run.status, 0);
  const nlohmann::json doc = nlohmann::json::parse(run.out);
  // A branch within first's own code has a target but no target_procedure.
  const nlohmann::json own = RecordAt(doc, "first", 0x10, "instruction");
  EXPECT_EQ(own["target"], 0x1E);
  EXPECT_FALSE(own.contains("target_procedure")) << own;
  // A branch or call to another procedure's entry names that procedure.
  EXPECT_EQ(RecordAt(doc, "first", 0x18, "instruction")["target_procedure"], "second");
  EXPECT_EQ(RecordAt(doc, "first", 0x20, "instruction")["target_procedure"], "FifteenCharName");
  // The setmem as the file holds it; the raised frame is in the header.
  EXPECT_EQ(RecordAt(doc, "tail", 0x3C, "instruction"),
            nlohmann::json::parse(R"({"addr": 60, "word": 26, "kind": "instruction",
                "words": [85, 0], "name": "setmem", "opcode": 85, "operands": [0], "depth": 0,
                "marks": [], "log": []})"));
  // The fourth procedure, in the order NeighbourFile wrote them.
  const nlohmann::json& tail = doc["objects"][0]["procedures"][3];
  EXPECT_EQ(tail["name"], "tail");
  EXPECT_EQ(tail["frame"], 0);
  EXPECT_EQ(tail["deepest"], 1);
  // deepest 1 exceeds frame 0, so raised is true while frame stays as the file declared it.
  EXPECT_EQ(tail["raised"], true);
}

// clang-format on
}  // namespace
