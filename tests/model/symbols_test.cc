/*
 * Builds object files with ObjectFileBuilder, loads them through TStorySymbols::Load and checks
 * the resulting model: the code, CTIM, PTCH and STRG buffers, the derived version, the object
 * table with its counts and bases, and the error log text. LoadRun writes each file to a scratch
 * directory and reads it back through the real disk, so every load takes the same route. Small
 * helpers render objects, procedures, variables and names as short strings, so a whole table
 * compares in one expectation. Further tests cover missing sections, damaged counts and heads,
 * repeated and out-of-order object ids, reloading, and every truncation of one file.
 */
#include "model/symbols.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "platform/disk.h"
#include "support/builder.h"
#include "support/fatal.h"
#include "support/scratch.h"
#include "support/string_log.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Loads a file into a fresh model, with an error log of its own.
struct LoadRun {
  // Members are initialized before this body runs, so the scratch directory already exists; the
  // log is local and only its text is kept in logText.
  explicit LoadRun(const Bytes& file) {
    WriteBytes(dir.File("story.obj"), file);
    StringLog log;
    result = symbols.Load(RealDisk().ReadFile(dir.File("story.obj")), log);
    logText = log.text;
  }
  ScratchDir dir;
  TStorySymbols symbols;
  // Load's return value; it stays false only if this field were read before the constructor body.
  bool result = false;
  std::string logText;
};

// The error log's text for these messages, line by line.
std::string Lines(const std::vector<std::string>& messages) {
  std::string text;
  // Each message becomes Error : "message" ending in CR LF, the exact form compared with logText,
  // so message order matters.
  for (const std::string& m : messages) text += "Error : \"" + m + "\"\r\n";
  return text;
}

Bytes BytesOf(const TBufferStream& s) { return Bytes(s.Data(), s.Data() + s.Size()); }

// Bytes in [from, to) of the file; callers pass offsets from Find or known head sizes.
Bytes Slice(const Bytes& file, size_t from, size_t to) {
  return Bytes(file.begin() + static_cast<ptrdiff_t>(from),
               file.begin() + static_cast<ptrdiff_t>(to));
}

// Writes each value as four bytes, most significant first, the order dwords are read in; 1 becomes
// 0, 0, 0, 1, and -5 passed as 0xFFFFFFFB keeps those four bytes.
Bytes DWords(const std::vector<uint32_t>& values) {
  Bytes bytes;
  for (uint32_t v : values) {
    bytes.insert(bytes.end(), {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                               static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
  }
  return bytes;
}

// Offset of the first match of the four tag bytes; with no match std::search returns end, so the
// result is the file size.
size_t Find(const Bytes& file, const char* tag) {
  return static_cast<size_t>(std::search(file.begin(), file.end(), tag, tag + 4) - file.begin());
}

// "Name id ord parent info symb=base+own=total vars=base+own=total"
std::string Summary(const TStorySymbols& symbols, const TRecObject& o) {
  auto n = [](int32_t v) { return std::to_string(v); };
  // The name comes first, so an object whose name is not resolved gives a line starting with a
  // space, as after an empty load.
  return symbols.ObjectName(o) + " id=" + n(o.Id) + " ord=" + n(o.Ordinal) +
         " parent=" + n(o.ParentId) + " info=" + n(o.Info) + " symb=" + n(o.SymbBase) + "+" +
         n(o.SymbOwn) + "=" + n(o.SymbTotal) + " vars=" + n(o.VarsBase) + "+" + n(o.VarsOwn) + "=" +
         n(o.VarsTotal);
}

// One line per object in ObjList order, which the tests expect to match ordinals: the root first,
// then objects as their entries first appear.
std::vector<std::string> Summaries(TStorySymbols& symbols) {
  std::vector<std::string> all;
  for (const TRecObject& o : symbols.ObjList) all.push_back(Summary(symbols, o));
  return all;
}

// "name code/offset/frame" per procedure
// The name at offset, empty where none starts.
std::string NameAt(const TStrgList& strings, int32_t offset) {
  // An offset where no name starts, such as -1 or one past the table, gives an empty name, so
  // unresolved entries still show their numbers.
  const std::optional<TRecStrg> strg = strings.Find(offset);
  return strg ? std::string(strg->Name) : std::string();
}

std::vector<std::string> Procs(const TStorySymbols& symbols, const TRecObject& o) {
  std::vector<std::string> all;
  const TStrgList strings = symbols.StrgList();
  // Code index, name offset and frame size, in the order the loader added the procedures; a
  // repeated object id appends to the same list.
  for (const TRecSymb& s : o.SymbList) {
    all.push_back(NameAt(strings, s.NameOffset) + " " + std::to_string(s.CodeIndex) + "/" +
                  std::to_string(s.NameOffset) + "/" + std::to_string(s.FrameSize));
  }
  return all;
}

// "name slot/offset/attr/attr2 abs" per variable
std::vector<std::string> Vars(const TStorySymbols& symbols, const TRecObject& o) {
  std::vector<std::string> all;
  const TStrgList strings = symbols.StrgList();
  // The absolute slot the tests expect is the object's final VarsBase plus Slot; e.g. speed of
  // object 0x11 has slot 0 and base 2, giving 2.
  for (const TRecVar& v : o.VarsList) {
    all.push_back(NameAt(strings, v.NameOffset) + " " + std::to_string(v.Slot) + "/" +
                  std::to_string(v.NameOffset) + "/" + std::to_string(v.Attr) + "/" +
                  std::to_string(v.Attr2) + " " + std::to_string(v.AbsSlot));
  }
  return all;
}

// "offset:name" per name
std::vector<std::string> Names(TStorySymbols& symbols) {
  std::vector<std::string> all;
  const TStrgList strings = symbols.StrgList();  // the names are views into it
  // Offsets in these tests grow by each name's length plus one zero byte: main at 0, score at 4 +
  // 1 = 5, lives at 5 + 6 = 11.
  for (const TRecStrg& s : strings.Names()) {
    all.push_back(std::to_string(s.Offset) + ":" + std::string(s.Name));
  }
  return all;
}

// A small file: code {0, return}, compile time 0x100, empty root tables.
ObjectFileBuilder Small() { return ObjectFileBuilder().Code({0x0000, 0x0035}).CompileTime(0x100); }

// One file with every section: a root with a procedure and two variables, objects 0x10, 0x11
// (child of 0x10) and 0x12 (child of 0x11), one PTCH record and two zero bytes after the string
// table.
TEST(Loader, ReadsEverySection) {
  ObjectFileBuilder builder;
  builder.Code({0x0000, 0x0055, 0x0002, 0x000A, 0x0035})
      .CompileTime(0x42000001)
      .Proc(1, "main", 2)
      .Var(0, "score", 5, 6)
      .Var(1, "lives")
      .Object(0x10, -1, 0x100)
      .Proc(3, "Walk", 1)
      .Var(0, "x")
      .Var(1, "y")
      .Object(0x11, 0x10, 0x101)
      .Proc(4, "Run", 1)
      .Var(0, "speed")
      .Object(0x12, 0x11)
      .Var(0, "z", 0, -1)
      .Ptch(1, {7, 1, 10, 11})
      .TrailingZeros(2);
  Bytes file = builder.Build();
  LoadRun run(file);
  TStorySymbols& s = run.symbols;

  EXPECT_TRUE(run.result);
  EXPECT_EQ(run.logText, "");
  EXPECT_TRUE(s.Loaded);
  EXPECT_EQ(s.Version, 4);
  EXPECT_EQ(s.LoadedVersion, 4);
  EXPECT_EQ(s.FileBuf.Size(), 0);  // its head became the code stream

  size_t ptch = Find(file, "PTCH");
  size_t strg = Find(file, "STRG");
  // The code stream is the 8-byte head (four magic bytes and a four-byte word count) plus five
  // 2-byte words, 18 bytes; CTIM starts right after it and runs up to the PTCH tag.
  EXPECT_EQ(BytesOf(s.CodeBuf), Slice(file, 0, 18));
  EXPECT_EQ(s.CtimStart, 18);
  EXPECT_EQ(BytesOf(s.CtimBuf), Slice(file, 18, ptch));
  // PTCH keeps its tag, the record count and the four record words, six dwords or 24 bytes, which
  // is why STRG starts 24 bytes after it.
  EXPECT_EQ(BytesOf(s.PtchBuf), DWords({0x50544348, 1, 7, 1, 10, 11}));
  EXPECT_EQ(ptch + 24, strg);
  // The string table starts after the STRG tag and leaves out the two trailing zero bytes.
  EXPECT_EQ(BytesOf(s.StrgBuf), Slice(file, strg + 4, file.size() - 2));

  EXPECT_EQ(Names(s), (std::vector<std::string>{"0:main", "5:score", "11:lives", "17:Walk", "22:x",
                                                "24:y", "26:Run", "30:speed", "36:z"}));
  // The root's info is the compile time, 0x42000001 = 1107296257. Bases come from the parent's
  // totals: 0x11 takes symb base 1 and vars base 2 from 0x10, 0x12 takes 2 and 3 from 0x11, and a
  // parentless object starts at 0 whatever the root holds.
  EXPECT_EQ(Summaries(s),
            (std::vector<std::string>{
                "T00000000 id=0 ord=0 parent=-1 info=1107296257 symb=0+1=1 vars=0+2=2",
                "T00000010 id=16 ord=1 parent=-1 info=256 symb=0+1=1 vars=0+2=2",
                "T00000011 id=17 ord=2 parent=16 info=257 symb=1+1=2 vars=2+1=3",
                "T00000012 id=18 ord=3 parent=17 info=0 symb=2+0=2 vars=3+1=4",
            }));
  EXPECT_EQ(Procs(s, s.ObjList[0]), (std::vector<std::string>{"main 1/0/2"}));
  EXPECT_EQ(Vars(s, s.ObjList[0]),
            (std::vector<std::string>{"score 0/5/5/6 0", "lives 1/11/0/0 1"}));
  EXPECT_EQ(Procs(s, s.ObjList[2]), (std::vector<std::string>{"Run 4/26/1"}));
  // speed has slot 0 and absolute slot 2, its object's vars base.
  EXPECT_EQ(Vars(s, s.ObjList[2]), (std::vector<std::string>{"speed 0/30/0/0 2"}));
  EXPECT_EQ(Vars(s, s.ObjList[3]), (std::vector<std::string>{"z 0/36/0/-1 3"}));
  EXPECT_EQ(s.FindObject(0), &s.ObjList[0]);
  EXPECT_EQ(s.FindObject(0x12), &s.ObjList[3]);
}

// Each step of the version derivation, and the widths it decides. The root
// object has the variable (1, "r", 2, 3), object 0x10 has info 0x55 and the
// variable (4, "o", 5, 6). The file size pins the widths the builder wrote:
// 64 bytes + 2 per code word + the root's and the object's VARS entries
// (12 or 16) + the object entry (8 or 12).
TEST(Loader, VersionSteps) {
  struct Case {
    std::string name;
    ObjectFileBuilder builder;
    std::string varsTag;  // for both VARS sections; empty: the builder's
    size_t size;
    int version;
    int32_t rootAttr2, objectInfo, objectAttr2;
  };
  std::vector<Case> cases = {
      {"STO2, first word 0", ObjectFileBuilder().Magic("STO2").Code({0, 0x35}), "", 104, 2, 0, 0x55,
       0},
      {"STO2, first word not 0: two-word entries under OBJ3",
       ObjectFileBuilder().Magic("STO2").Code({0x55, 0}), "", 100, 1, 0, 0, 0},
      {"STO2, no code: the word at byte 8 is the CTIM tag", ObjectFileBuilder().Magic("STO2"), "",
       96, 1, 0, 0, 0},
      {"STO3, compile time 0x42000000", ObjectFileBuilder().Code({0, 0x35}).CompileTime(0x42000000),
       "", 112, 3, 3, 0x55, 6},
      {"STO3, compile time 0x42000001", ObjectFileBuilder().Code({0, 0x35}).CompileTime(0x42000001),
       "", 112, 4, 3, 0x55, 6},
      {"STO2, late compile time: four-word root variables",
       ObjectFileBuilder().Magic("STO2").Code({0x55, 0}).CompileTime(0x42000001), "", 112, 4, 3,
       0x55, 6},
      {"STO3 with OBJ2", ObjectFileBuilder().Code({0, 0x35}).ObjxTag("OBJ2"), "", 104, 1, 3, 0, 0},
      {"VAR2 in a version-2 file", ObjectFileBuilder().Magic("STO2").Code({0, 0x35}), "VAR2", 104,
       2, 0, 0x55, 0},
      {"VARS in a version-3 file", ObjectFileBuilder().Code({0, 0x35}), "VARS", 112, 3, 3, 0x55, 6},
  };
  // The first row's 104 bytes are 64 + 4 for two code words + 12 + 12 for the VARS entries + 12
  // for the object entry. The second row's 100 bytes leave only 8 for the object entry, and its
  // info reads 0.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Var before Object goes to the root; VarsTag applies to the section of the entry being built,
    // so both sections carry the row's tag.
    c.builder.Var(1, "r", 2, 3);
    if (!c.varsTag.empty()) c.builder.VarsTag(c.varsTag);
    c.builder.Object(0x10, -1, 0x55).Var(4, "o", 5, 6);
    if (!c.varsTag.empty()) c.builder.VarsTag(c.varsTag);
    Bytes file = c.builder.Build();
    EXPECT_EQ(file.size(), c.size);
    LoadRun run(file);
    EXPECT_TRUE(run.result);
    EXPECT_EQ(run.logText, "");
    // In every row the loader's Version and LoadedVersion agree.
    EXPECT_EQ(run.symbols.Version, c.version);
    EXPECT_EQ(run.symbols.LoadedVersion, c.version);
    ASSERT_EQ(run.symbols.ObjList.Count(), 2);
    const TRecObject& obj = run.symbols.ObjList[1];
    // r has name offset 0 and o offset 2, after "r" and its zero byte; attr2 is expected 0 in rows
    // whose size shows three-word VARS entries.
    EXPECT_EQ(Vars(run.symbols, run.symbols.ObjList[0]),
              (std::vector<std::string>{"r 1/0/2/" + std::to_string(c.rootAttr2) + " 1"}));
    EXPECT_EQ(obj.Info, c.objectInfo);
    EXPECT_EQ(Vars(run.symbols, obj),
              (std::vector<std::string>{"o 4/2/5/" + std::to_string(c.objectAttr2) + " 4"}));
  }
}

// A missing section makes its reader fail; the readers after it go on from
// where it stopped and report their own tags unless the bytes there match.
TEST(Loader, MissingSections) {
  struct Case {
    std::string name;
    Bytes file;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
      {"empty file", {}, {"missing section CTIM.", "Missing section OBJX", "Missing section STRG"}},
      // The CTIM reader then reads N, the OBJX reader the code, the STRG
      // reader "CTIM".
      {"unknown magic",
       Small().Magic("STO4").Build(),
       {"missing section CTIM.", "Missing section OBJX", "Missing section STRG"}},
      {"no CTIM",
       Small().CtimTag("CTIX").Build(),
       {"missing section CTIM.", "Missing section OBJX", "Missing section STRG"}},
      {"no root SYMB",
       Small().SymbTag("SYMX").Build(),
       {"missing section SYMB.", "Missing section OBJX", "Missing section STRG"}},
      {"no root VARS",
       Small().VarsTag("VARX").Build(),
       {"missing section VARS.", "Missing section OBJX", "Missing section STRG"}},
      {"no OBJX",
       Small().ObjxTag("OBJ4").Build(),
       {"Missing section OBJX", "Missing section STRG"}},
      {"no SYMB for an object",
       Small().Object(0x10, -1).SymbTag("SYMX").Object(0x11, -1).Build(),
       {"missing section SYMB.", "Missing section STRG"}},
      {"no VARS for an object",
       Small().Object(0x10, -1).VarsTag("VARX").Object(0x11, -1).Build(),
       {"missing section VARS.", "Missing section STRG"}},
      {"no STRG", Small().StrgTag("STRX").Build(), {"Missing section STRG"}},
      {"file ends after the object table", Small().StrgTag("").Build(), {"Missing section STRG"}},
  };
  // Every row fails the load and leaves Loaded false; a reader that does find its tag stays
  // silent, so OBJX is not reported once the object table itself was read.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadRun run(c.file);
    EXPECT_FALSE(run.result);
    EXPECT_FALSE(run.symbols.Loaded);
    EXPECT_EQ(run.logText, Lines(c.messages));
    // No names are resolved after a failed load.
    EXPECT_EQ(run.symbols.ObjectName(run.symbols.ObjList[0]), "");
  }
}

TEST(Loader, EmptyFileLeavesAnEmptyModel) {
  // Even with no bytes the model keeps one root object with id 0 and parent -1, no resolved name,
  // version 0 and empty buffers.
  LoadRun run({});
  EXPECT_EQ(run.symbols.Version, 0);
  EXPECT_EQ(run.symbols.CodeBuf.Size(), 0);
  EXPECT_EQ(run.symbols.CtimBuf.Size(), 0);
  EXPECT_EQ(Summaries(run.symbols),
            (std::vector<std::string>{" id=0 ord=0 parent=-1 info=0 symb=0+0=0 vars=0+0=0"}));
}

TEST(Loader, TablesAfterAFailedObjectAreNotRead) {
  // The object whose SYMB tag is damaged is still listed, but its procedure is not, and object
  // 0x11 after it is never added.
  LoadRun run(Small().Object(0x10, -1).Proc(1, "a", 1).SymbTag("SYMX").Object(0x11, -1).Build());
  ASSERT_EQ(run.symbols.ObjList.Count(), 2);
  EXPECT_EQ(run.symbols.ObjList[1].Id, 0x10);
  EXPECT_EQ(run.symbols.ObjList[1].SymbList.Count(), 0);
}

// An entry whose id is already in the table, the root's 0 included, adds its
// tables to that object and overwrites its info and own counts; the bases
// follow the later entry's parent, the ordinal and parent stay the first's.
TEST(Loader, RepeatedObjectId) {
  // 0x10 is first parentless with one variable; its repeat names 0x20, whose vars total is 2, so
  // the final vars base is 2, own the repeat's 2, total 4. The list still holds v, u and u2 at
  // absolute slots 2, 3 and 4. The root's repeat sets info to 0xD = 13 and appends procedure c.
  LoadRun run(Small()
                  .Proc(1, "main", 1)
                  .Object(0x10, -1, 0xA)
                  .Proc(2, "a", 1)
                  .Var(0, "v")
                  .Object(0x20, -1, 0xB)
                  .Var(0, "w")
                  .Var(1, "w2")
                  .Object(0x10, 0x20, 0xC)
                  .Proc(3, "b", 1)
                  .Var(1, "u")
                  .Var(2, "u2")
                  .Object(0, -1, 0xD)
                  .Proc(4, "c", 1)
                  .Build());
  TStorySymbols& s = run.symbols;
  EXPECT_TRUE(run.result);
  EXPECT_EQ(run.logText, "");
  EXPECT_EQ(Summaries(s), (std::vector<std::string>{
                              "T00000000 id=0 ord=0 parent=-1 info=13 symb=0+1=1 vars=0+0=0",
                              "T00000010 id=16 ord=1 parent=-1 info=12 symb=0+1=1 vars=2+2=4",
                              "T00000020 id=32 ord=2 parent=-1 info=11 symb=0+0=0 vars=0+2=2",
                          }));
  EXPECT_EQ(Procs(s, s.ObjList[0]), (std::vector<std::string>{"main 1/0/1", "c 4/21/1"}));
  EXPECT_EQ(Procs(s, s.ObjList[1]), (std::vector<std::string>{"a 2/5/1", "b 3/14/1"}));
  EXPECT_EQ(Vars(s, s.ObjList[1]),
            (std::vector<std::string>{"v 0/7/0/0 2", "u 1/16/0/0 3", "u2 2/18/0/0 4"}));
}

TEST(Loader, ParentAfterItsChild) {
  // 0x11 names parent 0x10 before 0x10's entry: the load succeeds with one message, and the child
  // keeps bases and totals of 0 though it owns a procedure and a variable, so speed's absolute
  // slot is its own slot, 2.
  LoadRun run(Small()
                  .Object(0x11, 0x10, 7)
                  .Proc(1, "run", 1)
                  .Var(2, "speed")
                  .Object(0x10, -1)
                  .Var(0, "x")
                  .Build());
  EXPECT_TRUE(run.result);
  EXPECT_EQ(run.logText, Lines({"Object 00000010 not defined"}));
  EXPECT_EQ(Summaries(run.symbols),
            (std::vector<std::string>{
                "T00000000 id=0 ord=0 parent=-1 info=256 symb=0+0=0 vars=0+0=0",
                "T00000011 id=17 ord=1 parent=16 info=7 symb=0+1=0 vars=0+1=0",
                "T00000010 id=16 ord=2 parent=-1 info=0 symb=0+0=0 vars=0+1=1",
            }));
  EXPECT_EQ(Vars(run.symbols, run.symbols.ObjList[1]),
            (std::vector<std::string>{"speed 2/4/0/0 2"}));
}

// Only -1 means "no parent": any other negative id names an object that no
// table defines.
TEST(Loader, NegativeParentOtherThanNone) {
  // Ids print as eight hex digits of their two's complement, so -2 shows as FFFFFFFE and INT32_MIN
  // as 80000000.
  for (const auto& [parent, line] : {std::pair(-2, "Object FFFFFFFE not defined"),
                                     std::pair(INT32_MIN, "Object 80000000 not defined")}) {
    SCOPED_TRACE(parent);
    LoadRun run(Small().Object(0x11, parent).Proc(1, "run", 1).Build());
    EXPECT_TRUE(run.result);
    EXPECT_EQ(run.logText, Lines({line}));
  }
}

TEST(Loader, StringTable) {
  // The stored forms of "abc" and "ab", each with its zero byte.
  EXPECT_EQ(Scramble(PlainStringTable({"abc"})), (Bytes{0x9E, 0xFF, 0x9D, 0x62}));
  EXPECT_EQ(Scramble(PlainStringTable({"ab"})), (Bytes{0x9E, 0xFF, 0x00}));

  struct Case {
    std::string name;
    ObjectFileBuilder builder;
    Bytes stored;  // StrgBuf
    std::vector<std::string> names;
  };
  // The rows show zero bytes at the end of the stored table being dropped, a table of only zeros
  // keeping nothing, and an empty name taking one offset, so the next name starts at 3.
  std::vector<Case> cases = {
      {"abc", Small().StrgBytes({0x9E, 0xFF, 0x9D, 0x62}), {0x9E, 0xFF, 0x9D, 0x62}, {"0:abc"}},
      {"ab, whose own zero byte is left out",
       Small().StrgBytes({0x9E, 0xFF, 0x00}),
       {0x9E, 0xFF},
       {"0:ab"}},
      {"zero bytes after the table",
       Small().StrgBytes({0x9E, 0xFF, 0x9D, 0x62}).TrailingZeros(3),
       {0x9E, 0xFF, 0x9D, 0x62},
       {"0:abc"}},
      {"nothing after the tag", Small().StrgBytes({}), {}, {}},
      {"only zero bytes", Small().StrgBytes({0, 0, 0}), {}, {}},
      {"an empty name, bytes taken as they are",
       Small().Names({"a", "", "\xE9t\xE9"}),
       Scramble({'a', 0, 0, 0xE9, 't', 0xE9, 0}),
       {"0:a", "2:", "3:\xE9t\xE9"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadRun run(c.builder.Build());
    EXPECT_TRUE(run.result);
    EXPECT_EQ(run.logText, "");
    EXPECT_EQ(BytesOf(run.symbols.StrgBuf), c.stored);
    EXPECT_EQ(Names(run.symbols), c.names);
    // The model finds a name starting from the stored bytes where the
    // unscrambled table has one, at every offset, in the table and around it.
    const TStrgList strings = run.symbols.StrgList();
    // Offsets run from two before the table to two past its end, so negative offsets and those
    // just outside it are checked as well.
    for (int32_t offset = -2; offset <= run.symbols.StrgBuf.Size() + 2; ++offset) {
      SCOPED_TRACE(offset);
      EXPECT_EQ(run.symbols.HasName(offset), strings.Has(offset));
    }
  }
}

// With no name to be found, every procedure and variable is reported, object
// by object, procedures first; the load still succeeds.
TEST(Loader, CrossLinkReportsEveryMissingName) {
  // An empty table and one of only zero bytes both give no names, so even offset 0 is missing;
  // addresses print as eight hex digits, -1 as FFFFFFFF.
  for (const Bytes& table : {Bytes{}, Bytes{0, 0}}) {
    LoadRun run(Small()
                    .Proc(1, 0x2A, 1)
                    .Var(3, -1)
                    .Object(0x10, -1)
                    .Proc(2, 0, 1)
                    .Var(1, 0)
                    .Var(2, 5)
                    .StrgBytes(table)
                    .Build());
    EXPECT_TRUE(run.result);
    EXPECT_EQ(run.logText, Lines({
                               "missing record into STRG. Address = 0000002A for SYMB",
                               "missing record into STRG. Address = FFFFFFFF for VARS",
                               "missing record into STRG. Address = 00000000 for SYMB",
                               "missing record into STRG. Address = 00000000 for VARS",
                               "missing record into STRG. Address = 00000005 for VARS",
                           }));
    EXPECT_EQ(run.symbols.ObjectName(run.symbols.ObjList[1]), "T00000010");
    // The root's unnamed variable shows an empty name before slot 3, name offset -1 and absolute
    // slot 3.
    EXPECT_EQ(Vars(run.symbols, run.symbols.ObjList[0]), (std::vector<std::string>{" 3/-1/0/0 3"}));
  }
}

TEST(Loader, PtchSection) {
  struct Case {
    std::string name;
    ObjectFileBuilder builder;
    Bytes ptch;
  };
  // The two-record row holds record 7 with one pair (10, 11) and record 8 with none; a negative
  // pair count takes no pair words, so PTCH stays four dwords.
  std::vector<Case> cases = {
      {"none", Small(), {}},
      {"no records", Small().Ptch(0, {}), DWords({0x50544348, 0})},
      {"two records", Small().Ptch(2, {7, 1, 10, 11, 8, 0}),
       DWords({0x50544348, 2, 7, 1, 10, 11, 8, 0})},
      {"a negative pair count", Small().Ptch(1, {7, -5}), DWords({0x50544348, 1, 7, 0xFFFFFFFB})},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = c.builder.Names({"n"}).Build();
    LoadRun run(file);
    EXPECT_TRUE(run.result);
    EXPECT_EQ(run.logText, "");
    EXPECT_EQ(BytesOf(run.symbols.PtchBuf), c.ptch);
    EXPECT_EQ(Names(run.symbols), (std::vector<std::string>{"0:n"}));
    // CTIM and PTCH together reach exactly the STRG tag, so with no PTCH section CTIM runs right
    // up to it.
    EXPECT_EQ(run.symbols.CtimStart + run.symbols.CtimBuf.Size() + run.symbols.PtchBuf.Size(),
              static_cast<int32_t>(Find(file, "STRG")));
  }
}

// A count that the rest of the file cannot hold reads entries only up to the
// end of the file; the readers' outcome is otherwise unchanged.
TEST(Loader, DamagedCounts) {
  const int32_t kHuge = 0x7FFFFFFF;
  {
    SCOPED_TRACE("root SYMB");
    // 37 bytes follow the first entry's start: four entries, the last cut.
    Bytes file = Small().Proc(1, "main", 1).SymbCount(kHuge).Build();
    ASSERT_EQ(file.size(), 65u);
    LoadRun run(file);
    EXPECT_FALSE(run.result);
    // The SYMB reader runs to the end of the file, so every reader after it finds nothing and
    // reports its own tag.
    EXPECT_EQ(run.logText,
              Lines({"missing section VARS.", "Missing section OBJX", "Missing section STRG"}));
    ASSERT_EQ(run.symbols.ObjList[0].SymbList.Count(), 4);
    EXPECT_EQ(Procs(run.symbols, run.symbols.ObjList[0])[0], " 1/0/1");
    EXPECT_EQ(run.symbols.ObjList[0].SymbOwn, 0);
  }
  {
    SCOPED_TRACE("root VARS");
    LoadRun run(Small().Var(1, "v").VarsCount(kHuge).Build());
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.logText, Lines({"Missing section OBJX", "Missing section STRG"}));
    // VarsOwn keeps the damaged count as read, while the root SYMB case above leaves SymbOwn at 0.
    EXPECT_EQ(run.symbols.ObjList[0].VarsOwn, kHuge);
    // The 14 bytes after the first entry (OBJX, "STRG", the table) make one.
    EXPECT_EQ(run.symbols.ObjList[0].VarsList.Count(), 2);
  }
  {
    SCOPED_TRACE("object SYMB");
    LoadRun run(Small().Object(0x10, -1).SymbCount(kHuge).Build());
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.logText, Lines({"missing section VARS.", "Missing section STRG"}));
    // The VARS section and "STRG" make one entry.
    EXPECT_EQ(run.symbols.ObjList[1].SymbList.Count(), 1);
  }
  {
    SCOPED_TRACE("object VARS");
    LoadRun run(Small().Object(0x10, -1).Var(0, "v").VarsCount(kHuge).Build());
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.logText, Lines({"Missing section STRG"}));
    EXPECT_EQ(run.symbols.ObjList[1].VarsOwn, kHuge);
    EXPECT_EQ(run.symbols.ObjList[1].VarsList.Count(), 2);
  }
  {
    SCOPED_TRACE("object table");
    // The object reader meets the file end after the one real entry, so the list holds just the
    // root and 0x10, and the root keeps Small's compile time as info.
    LoadRun run(Small().ObjectCount(kHuge).Object(0x10, -1).StrgTag("").Build());
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.logText, Lines({"missing section SYMB.", "Missing section STRG"}));
    EXPECT_EQ(run.symbols.ObjList.Count(), 2);
    EXPECT_EQ(run.symbols.ObjList[0].Info, 0x100);
  }
  for (const auto& [name, words] :
       std::vector<std::pair<std::string, std::pair<int32_t, std::vector<int32_t>>>>{
           {"PTCH records", {kHuge, {7, 1, 10, 11}}}, {"PTCH pairs", {1, {7, kHuge}}}}) {
    SCOPED_TRACE(name);
    Bytes file = Small().Ptch(words.first, words.second).Names({"n"}).Build();
    LoadRun run(file);
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.logText, Lines({"Missing section STRG"}));
    // With a damaged count the PTCH buffer runs from its tag to the end of the file, taking in the
    // names and the STRG tag, which is why STRG is reported missing.
    EXPECT_EQ(BytesOf(run.symbols.PtchBuf), Slice(file, Find(file, "PTCH"), file.size()));
  }
}

// A head whose code would run outside the file: no code is taken and the
// readers after it find the end of the file.
TEST(Loader, DamagedHead) {
  struct Case {
    std::string name;
    Bytes file;
    int version;
  };
  // Each row keeps the version from the magic alone, 3 for STO3 and 2 for STO2, though no code
  // word is read.
  const std::vector<Case> cases = {
      {"negative N", Small().WordCount(-1).Build(), 3},
      {"smallest N", Small().WordCount(INT32_MIN).Build(), 3},
      {"N past the end", Small().WordCount(1000).Build(), 3},
      {"largest N", Small().Magic("STO2").WordCount(INT32_MAX).Build(), 2},
      {"magic alone", {'S', 'T', 'O', '2'}, 2},
      {"magic and half a count", {'S', 'T', 'O', '3', 0, 0}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadRun run(c.file);
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.logText,
              Lines({"missing section CTIM.", "Missing section OBJX", "Missing section STRG"}));
    EXPECT_EQ(run.symbols.Version, c.version);
    EXPECT_EQ(run.symbols.CodeBuf.Size(), 0);
    // With no code taken, CTIM starts at the file's end, so it is empty and the later readers find
    // nothing.
    EXPECT_EQ(run.symbols.CtimStart, static_cast<int32_t>(c.file.size()));
    EXPECT_EQ(run.symbols.CtimBuf.Size(), 0);
    EXPECT_EQ(run.symbols.ObjList.Count(), 1);
  }
}

TEST(Loader, FileThatDoesNotExist) {
  ScratchDir dir;
  // Its code stream is 12 bytes: the 8-byte head and Small's two words.
  Bytes file = Small().Proc(1, "main", 1).Build();
  WriteBytes(dir.File("story.obj"), file);
  StringLog log;
  TStorySymbols s;
  ASSERT_TRUE(s.Load(RealDisk().ReadFile(dir.File("story.obj")), log));
  // A file that is not there (any more) is no empty file: the load fails.
  EXPECT_EQ(FatalMessage([&] { s.Load(RealDisk().ReadFile(dir.File("other.obj")), log); }),
            "Cannot open file \"" + dir.File("other.obj") + "\": No such file or directory");
  // A directory fails the same way, with the system's own message text.
  EXPECT_EQ(FatalMessage([&] { s.Load(RealDisk().ReadFile(dir.path()), log); }),
            "Cannot open file \"" + dir.path() + "\": Is a directory");
  // The failed reads log nothing and leave the first load's model as it was.
  EXPECT_EQ(log.text, "");
  EXPECT_TRUE(s.Loaded);
  EXPECT_EQ(s.Version, 3);
  EXPECT_EQ(s.FileBuf.Size(), 0);  // its head became the code stream
  EXPECT_EQ(BytesOf(s.CodeBuf), Slice(file, 0, 12));
  EXPECT_EQ(Procs(s, s.ObjList[0]), (std::vector<std::string>{"main 1/0/1"}));
}

TEST(Loader, SecondLoadReplacesTheFirst) {
  ScratchDir dir;
  // The first file fills every section and adds an object; the second has none of these, so each
  // must come back empty rather than carry over.
  Bytes first = Small().Object(0x10, -1).Ptch(0, {}).Names({"x"}).Build();
  Bytes second = ObjectFileBuilder().Magic("STO2").Code({0, 0x35, 0x35}).Build();
  WriteBytes(dir.File("a.obj"), first);
  WriteBytes(dir.File("b.obj"), second);
  StringLog log;
  TStorySymbols s;
  ASSERT_TRUE(s.Load(RealDisk().ReadFile(dir.File("a.obj")), log));
  ASSERT_TRUE(s.Load(RealDisk().ReadFile(dir.File("b.obj")), log));
  EXPECT_EQ(s.Version, 2);
  // Code is 8 + 3 * 2 = 14 bytes; CTIM runs from there to four bytes before the end, and PTCH, the
  // names and the objects beyond the root are gone.
  EXPECT_EQ(BytesOf(s.CodeBuf), Slice(second, 0, 14));
  EXPECT_EQ(BytesOf(s.CtimBuf), Slice(second, 14, second.size() - 4));
  EXPECT_EQ(s.PtchBuf.Size(), 0);
  EXPECT_EQ(s.StrgBuf.Size(), 0);
  EXPECT_EQ(s.StrgList().Count(), 0);
  EXPECT_EQ(s.ObjList.Count(), 1);
}

// Every prefix of a file loads without reading outside it (checked under the
// asan preset); the load succeeds exactly when the "STRG" tag is whole.
TEST(Loader, EveryPrefixOfAFile) {
  Bytes file = ObjectFileBuilder()
                   .Code({0x0000, 0x0055, 0x0003, 0x000A, 0x000B, 0x002D, 0x0009, 0x0035})
                   .CompileTime(0x42000001)
                   .Proc(1, "main", 3)
                   .Var(0, "score", 1, 2)
                   .Object(0x10, -1, 9)
                   .Proc(1, "Walk", 3)
                   .Var(0, "x")
                   .Object(0x11, 0x10)
                   .Var(0, "y")
                   .Ptch(2, {7, 1, 10, 11, 8, 0})
                   .Build();
  // Offset just past the STRG tag; prefixes at least this long are expected to load successfully.
  size_t strgEnd = Find(file, "STRG") + 4;
  for (size_t n = 0; n <= file.size(); ++n) {
    SCOPED_TRACE(n);
    LoadRun run(Slice(file, 0, n));
    EXPECT_EQ(run.result, n >= strgEnd);
    // Code is the 8-byte head plus eight words, 24 bytes, and is taken only when the prefix holds
    // all of it.
    EXPECT_EQ(run.symbols.CodeBuf.Size(), n >= 24 ? 24 : 0);
  }
}

}  // namespace
