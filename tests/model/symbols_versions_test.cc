// Writing back files whose sections were read with different versions: the
// root object's tables with the version of the head and the compile time, the
// objects' with the version after the object table's tag. Every table must
// come back as wide as the loader reads it again, and no narrower than it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/symbols.h"
#include "platform/disk.h"
#include "support/builder.h"
#include "support/scratch.h"
#include "support/string_log.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Loads file and writes it back; the bytes written.
Bytes WriteBack(const Bytes& file) {
  ScratchDir dir;
  WriteBytes(dir.File("story.obj"), file);
  StringLog log;
  TStorySymbols symbols;
  EXPECT_TRUE(symbols.Load(RealDisk().ReadFile(dir.File("story.obj")), log));
  RealDisk().ReplaceFile(dir.File("story.obj"), symbols.BuildSections());
  return ReadBytes(dir.File("story.obj"));
}

// "STO3" with an "OBJ2" table: the root's VARS entries have four words, the
// objects' entries two and their VARS entries three. Written with the version
// of the objects alone ("STO2"), the root's fourth words would be lost.
TEST(WriteBackVersions, Sto3WithAnObj2TableComesBackByteForByte) {
  Bytes file = ObjectFileBuilder()
                   .Magic("STO3")
                   .Code({0x0000, 0x35})
                   .CompileTime(0x40000000)
                   .Proc(1, "main", 1)
                   .Var(0, "score", 1, 2)
                   .ObjxTag("OBJ2")
                   .Object(0x10, -1)
                   .Var(0, "x", 3)
                   .Ptch(0, {})
                   .Build();
  EXPECT_EQ(WriteBack(file), file);
}

// An object entry with id 0 adds to the root object and replaces its compile
// time. When the new one marks version 4, the loader reads the root's VARS
// entries with four words; they are written so, with 0 as the fourth, in a
// file that is version 4 through and through.
TEST(WriteBackVersions, CompileTimeReplacedByAnObjectEntryWithIdZero) {
  Bytes file = ObjectFileBuilder()
                   .Magic("STO2")
                   .Code({0x0000})
                   .CompileTime(1)
                   .Var(0, "a", 1)
                   .Object(0, -1, 0x50000000)
                   .Var(1, "b", 2)
                   .Ptch(0, {})
                   .Build();
  Bytes written = ObjectFileBuilder()
                      .Magic("STO3")
                      .Code({0x0000})
                      .CompileTime(0x50000000)
                      .Var(0, "a", 1)
                      .Var(1, "b", 2)
                      .Ptch(0, {})
                      .Build();
  EXPECT_EQ(WriteBack(file), written);
  EXPECT_EQ(WriteBack(written), written);
}

}  // namespace
