/*
 * Checks that the committed example object file matches what the generator builds now, byte for
 * byte, and that it loads with no log output and the expected version, object count, names and
 * slot.
 */
#include "support/example.h"

#include <gtest/gtest.h>

#include "model/symbols.h"
#include "platform/disk.h"
#include "support/scratch.h"
#include "support/string_log.h"

namespace {

// The macro and literal join at compile time, so the test reads the file from the source tree, not
// a scratch directory.
const std::string kExample = QRNGEN_SOURCE_DIR "/examples/story.obj";

// make_example writes the file again when the example changes.
TEST(Example, CommittedFileIsWhatTheGeneratorBuilds) {
  EXPECT_EQ(ReadBytes(kExample), BuildExampleObjectFile());
}

TEST(Example, LoadsCleanly) {
  ScratchDir dir;
  StringLog log;
  TStorySymbols symbols;
  ASSERT_TRUE(symbols.Load(RealDisk().ReadFile(kExample), log));
  EXPECT_EQ(log.text, "");
  EXPECT_EQ(symbols.Version, 4);
  // An assertion, not an expectation, so indexing object 2 below stays in range.
  ASSERT_EQ(symbols.ObjList.Count(), 4);
  const TRecObject& hero = symbols.ObjList[2];
  EXPECT_EQ(symbols.ObjectName(hero), "T00000011");
  const TStrgList strings = symbols.StrgList();
  // value() throws if the offset starts no name, which fails the test.
  EXPECT_EQ(strings.Find(hero.SymbList[0].NameOffset).value().Name, "Choose");
  EXPECT_EQ(strings.Find(hero.VarsList[1].NameOffset).value().Name, "gold");
  EXPECT_EQ(hero.VarsList[1].AbsSlot, 3);
}

}  // namespace
