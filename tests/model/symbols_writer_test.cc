// The object file writer: a file that the loader reads comes back byte for
// byte, apart from the frame sizes that were raised; what cannot come back as
// it was (no PTCH section, zero bytes after the string table, repeated ids,
// negative counts) comes back in the one form the loader reads the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/decode.h"
#include "base/progress.h"
#include "model/symbols.h"
#include "platform/disk.h"
#include "support/builder.h"
#include "support/scratch.h"
#include "support/string_log.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A model loaded from story.obj in a folder of its own and written back over
// it, as the tool does with the default extensions.
class Model {
 public:
  explicit Model(const Bytes& file) : path_(dir_.File("story.obj")) {
    WriteBytes(path_, file);
    StringLog log;
    loaded = symbols.Load(RealDisk().ReadFile(path_), log);
  }

  // The disassembly pass, which lowers Version to 1 when the code does not
  // start with a zero word.
  void Disassemble() {
    TDasmList list;
    TProgress progress({}, false);
    ReadScript(symbols, list, progress);
  }

  // What the trace pass does to a procedure whose frame is too small: the
  // recorded size and the operand of its setmem, the word after its first.
  void Raise(TRecSymb& proc, int32_t frameSize) {
    proc.FrameSize = frameSize;
    symbols.CodeBuf.Position = AddrOfWord(proc.CodeIndex) + 2;
    symbols.CodeBuf.WriteWord(static_cast<uint32_t>(frameSize));
  }

  Bytes Save() {
    RealDisk().ReplaceFile(path_, symbols.BuildSections());
    return ReadBytes(path_);
  }

  TStorySymbols symbols;
  bool loaded = false;

 private:
  ScratchDir dir_;
  std::string path_;
};

bool Contains(const Bytes& file, const std::string& tag) {
  return std::search(file.begin(), file.end(), tag.begin(), tag.end()) != file.end();
}

// How a file's head, compile time and object table tag make its version.
struct Format {
  const char* what;
  const char* magic;
  int32_t compileTime;
  const char* objxTag;
  uint16_t firstWord;  // not 0: the disassembly pass lowers Version to 1
  int version;         // as the loader derives it
  const char* varsTag;
};

const Format kFormats[] = {
    {"version 1", "STO2", 0x40000000, "OBJ2", 0, 1, "VARS"},
    {"version 2", "STO2", 0x40000000, "OBJ3", 0, 2, "VARS"},
    {"version 3", "STO3", 0x42000000, "OBJ3", 0, 3, "VAR2"},
    {"version 4", "STO3", 0x42000001, "OBJ3", 0, 4, "VAR2"},
    {"version 3, code without a zero first word", "STO3", 0x42000000, "OBJ3", 0x0A, 3, "VAR2"},
    {"version 4, code without a zero first word", "STO3", 0x42000001, "OBJ3", 0x0A, 4, "VAR2"},
};

// Something in every section: procedures and variables in the root object
// and in an object, a child object with empty tables, non-zero Info, Attr and
// Attr2 words (left out where the version has no room for them), a PTCH
// section of two records and a string table. main starts at word 1 and Walk
// at word 7, each with a setmem of its frame size.
ObjectFileBuilder Story(const Format& f, uint16_t mainFrame, uint16_t walkFrame) {
  return ObjectFileBuilder()
      .Magic(f.magic)
      .Code({f.firstWord, 0x55, mainFrame, 0x0A, 0x0B, 0x3E, 0x35, 0x55, walkFrame, 0x0A, 0x35})
      .CompileTime(f.compileTime)
      .Proc(1, "main", mainFrame)
      .Var(0, "score", 1, 2)
      .ObjxTag(f.objxTag)
      .Object(0x10, -1, 7)
      .Proc(7, "Walk", walkFrame)
      .Var(0, "x", 3, 4)
      .Var(1, "y", 5, 6)
      .Object(0x11, 0x10, 8)
      .Ptch(2, {1, 1, 0x10, 0x11, 2, 0});
}

TEST(SaveToFile, WritesEachVersionBackByteForByte) {
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.what);
    const Bytes input = Story(f, 2, 1).Build();
    ASSERT_EQ(std::string(input.begin(), input.begin() + 4), f.magic);
    ASSERT_TRUE(Contains(input, f.varsTag));
    ASSERT_TRUE(Contains(input, f.objxTag));

    Model m(input);
    ASSERT_TRUE(m.loaded);
    EXPECT_EQ(m.symbols.Version, f.version);
    m.Disassemble();
    EXPECT_EQ(m.symbols.Version, f.firstWord != 0 ? 1 : f.version);
    EXPECT_EQ(m.Save(), input);

    // Raised frame sizes change their operands and FrameSize words only.
    m.Raise(m.symbols.ObjList[0].SymbList[0], 3);
    m.Raise(m.symbols.ObjList[1].SymbList[0], 0x1234);
    const Bytes raised = Story(f, 3, 0x1234).Build();
    EXPECT_EQ(m.Save(), raised);
    EXPECT_EQ(m.Save(), raised) << "written a second time";
  }
}

// A small complete file without names or PTCH section, for the cases below.
ObjectFileBuilder Plain() {
  return ObjectFileBuilder().Code({0, 0x55, 1, 0x35}).CompileTime(0x4B3D3B00).Proc(1, 0, 1);
}

TEST(SaveToFile, WritesWhatCannotComeBackAsItWasInTheLoadersForm) {
  struct Case {
    const char* what;
    ObjectFileBuilder input;
    ObjectFileBuilder expected;
  } cases[] = {
      {"no PTCH section: an empty one", Plain().Names({"a"}), Plain().Names({"a"}).Ptch(0, {})},
      {"zero bytes after the string table are dropped",
       Plain().Names({"main"}).Ptch(0, {}).TrailingZeros(3), Plain().Names({"main"}).Ptch(0, {})},
      {"a stored table that ends in a zero byte of its own (9E FF 00)",
       Plain().Names({"ab"}).Ptch(0, {}), Plain().Names({"ab"}).Ptch(0, {})},
      {"repeated id: merged into the first object, with the later Info",
       Plain()
           .Names({"a", "b", "x", "y"})
           .Object(0x10, -1, 7)
           .Proc(1, "a", 1)
           .Var(0, "x", 1, 2)
           .Object(0x11, 0x10, 8)
           .Object(0x10, 0x11, 9)
           .Proc(1, "b", 2)
           .Var(1, "y", 3, 4)
           .Ptch(0, {}),
       Plain()
           .Names({"a", "b", "x", "y"})
           .Object(0x10, -1, 9)
           .Proc(1, "a", 1)
           .Proc(1, "b", 2)
           .Var(0, "x", 1, 2)
           .Var(1, "y", 3, 4)
           .Object(0x11, 0x10, 8)
           .Ptch(0, {})},
      {"negative counts: written as 0",
       Plain().VarsCount(-1).Object(0x10, -1).SymbCount(-2).VarsCount(-0x7FFFFFFF).Ptch(0, {}),
       Plain().Object(0x10, -1).Ptch(0, {})},
      {"empty string table", Plain().Ptch(0, {}), Plain().Ptch(0, {})},
      {"empty names", Plain().Names({"", "a", ""}).Ptch(0, {}),
       Plain().Names({"", "a", ""}).Ptch(0, {})},
      {"STO2 with a version-4 compile time: STO3, VAR2 and four-word variables",
       Plain().Magic("STO2").CompileTime(0x42000001).Var(0, "v", 1, 2).Ptch(0, {}),
       Plain().Magic("STO3").CompileTime(0x42000001).Var(0, "v", 1, 2).Ptch(0, {})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Model m(c.input.Build());
    ASSERT_TRUE(m.loaded);
    EXPECT_EQ(m.Save(), c.expected.Build());
  }
}

Bytes Concat(const std::vector<std::span<const uint8_t>>& parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A CTIM block is written from the loaded bytes, with the frame sizes put in,
// only where building it from the model gives those bytes; the file written
// is the same either way.
TEST(SaveToFile, LoadedBlockOnlyWhereTheWriterWouldBuildIt) {
  struct Case {
    const char* what;
    ObjectFileBuilder input;
    bool asWritten;
  } cases[] = {
      {"version 1", Story(kFormats[0], 2, 1), true},
      {"version 3, code without a zero first word", Story(kFormats[4], 2, 1), true},
      {"STO2 with a version-4 compile time: only the head changes",
       Plain().Magic("STO2").CompileTime(0x42000001).Var(0, "v", 1, 2), true},
      {"STO2 code without a zero first word under OBJ3: written OBJ2",
       Plain().Magic("STO2").CompileTime(5).Code({0x0A, 0x55, 1, 0x35}).Object(0x10, -1, 5), false},
      {"VAR2 in a version-2 file", Plain().CompileTime(5).Magic("STO2").VarsTag("VAR2"), false},
      {"VARS in a version-3 file", Plain().CompileTime(5).VarsTag("VARS"), false},
      {"VARS of an object in a version-3 file",
       Plain().CompileTime(5).Object(0x10, -1).VarsTag("VARS"), false},
      {"repeated id", Plain().Object(0x10, -1).Object(0x10, -1), false},
      {"repeated id 0", Plain().Object(0, -1), false},
      {"negative count", Plain().Object(0x10, -1).SymbCount(-2), false},
      {"negative object count", Plain().ObjectCount(-1), false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    Model m(c.input.Build());
    ASSERT_TRUE(m.loaded);
    EXPECT_EQ(m.symbols.CtimAsWritten, c.asWritten);
    for (TRecObject& obj : m.symbols.ObjList) {
      for (TRecSymb& symb : obj.SymbList) symb.FrameSize += 0x10000;
    }
    TStorySymbols built = m.symbols;
    built.CtimAsWritten = false;
    EXPECT_EQ(Concat(m.symbols.BuildSections()), Concat(built.BuildSections()));
  }
}

// The same facts in the written bytes themselves, not through the builder.
TEST(SaveToFile, TailsOfTheWrittenFile) {
  Bytes noPtch = Plain().Build();
  Model m(noPtch);
  ASSERT_TRUE(m.loaded);
  Bytes out = m.Save();
  ASSERT_EQ(out.size(), noPtch.size() + 8);
  // ... "OBJ3" 0, "PTCH" 0, "STRG" and nothing after it.
  EXPECT_EQ(
      Bytes(out.end() - 20, out.end()),
      (Bytes{'O', 'B', 'J', '3', 0, 0, 0, 0, 'P', 'T', 'C', 'H', 0, 0, 0, 0, 'S', 'T', 'R', 'G'}));

  // An empty name is its zero byte alone, stored as ~0 - 0 = 0xFF; "a" then
  // follows as ~0x61 - 0xFF = 0x9F and its zero byte as 0xFF - 0x9F = 0x60.
  Model names(Plain().Names({"", "a"}).TrailingZeros(2).Build());
  ASSERT_TRUE(names.loaded);
  out = names.Save();
  EXPECT_EQ(Bytes(out.end() - 7, out.end()), (Bytes{'S', 'T', 'R', 'G', 0xFF, 0x9F, 0x60}));
}

}  // namespace
