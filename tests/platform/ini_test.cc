#include "platform/ini.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "platform/disk.h"
#include "support/fatal.h"
#include "support/faulty_disk.h"
#include "support/scratch.h"

namespace {

TEST(IniFile, ReadsLinesEndingInCrLfWithBlanksAround) {
  IniFile ini = IniFile::Parse(
      "[other]\r\nOutPCH=wrong\r\n"
      "  [ system ]  \r\n"
      "  OutPCH  =  .pch, ON  \r\n"
      "\tErrExt\t=\t.log\t\r\n"
      "OutOBJ=.obj, ON");  // the last line without a line end
  EXPECT_EQ(ini.Get("system", "OutPCH"), ".pch, ON");
  EXPECT_EQ(ini.Get("system", "ErrExt"), ".log");
  EXPECT_EQ(ini.Get("system", "OutOBJ"), ".obj, ON");
  EXPECT_EQ(ini.Get("other", "OutPCH"), "wrong");
}

TEST(IniFile, SectionAndKeyMatchWithoutRegardToCase) {
  IniFile ini = IniFile::Parse("[SyStEm]\noutpch=.pch, ON\n");
  EXPECT_EQ(ini.Get("system", "OutPCH"), ".pch, ON");
  EXPECT_EQ(ini.Get("SYSTEM", "OUTPCH"), ".pch, ON");
}

TEST(IniFile, EmptyValueIsNotAMissingKey) {
  IniFile ini = IniFile::Parse("[system]\nErrExt=\nOutPCH =   \r\n");
  EXPECT_EQ(ini.Get("system", "ErrExt"), "");
  EXPECT_EQ(ini.Get("system", "OutPCH"), "");
  EXPECT_EQ(ini.Get("system", "OutOBJ"), std::nullopt);
  EXPECT_EQ(ini.Get("nosection", "ErrExt"), std::nullopt);
}

TEST(IniFile, OnePairOfMatchingQuotesGoes) {
  IniFile ini = IniFile::Parse(
      "[s]\n"
      "a=\".log\"\n"
      "b='.log'\n"
      "c=\"'.log'\"\n"      // only the outer pair
      "d=\".log'\n"         // not a matching pair: kept
      "e=\"\"\n"            // an empty quoted value
      "f=\"\n"              // one quote alone is no pair
      "g= \" .log \" \n");  // blanks inside the quotes stay
  EXPECT_EQ(ini.Get("s", "a"), ".log");
  EXPECT_EQ(ini.Get("s", "b"), ".log");
  EXPECT_EQ(ini.Get("s", "c"), "'.log'");
  EXPECT_EQ(ini.Get("s", "d"), "\".log'");
  EXPECT_EQ(ini.Get("s", "e"), "");
  EXPECT_EQ(ini.Get("s", "f"), "\"");
  EXPECT_EQ(ini.Get("s", "g"), " .log ");
}

TEST(IniFile, ValueIsEverythingAfterTheFirstEquals) {
  // Comments are not the reader's business: the settings cut them.
  IniFile ini = IniFile::Parse("[s]\nkey=a=b ; note\n");
  EXPECT_EQ(ini.Get("s", "key"), "a=b ; note");
}

TEST(IniFile, StrayLinesAndDuplicates) {
  IniFile ini = IniFile::Parse(
      "key=before any section\n"
      "[s\n"  // no closing bracket: not a section head
      "no equals sign\n"
      "=no key\n"
      "[s] ; a comment after the head\n"
      "key=first\n"
      "key=second\n"
      "[S]\n"
      "key=third\n"
      "other=later\n");
  EXPECT_EQ(ini.Get("s", "key"), "first");
  EXPECT_EQ(ini.Get("s", "other"), "later");
  EXPECT_EQ(ini.Get("s", ""), std::nullopt);
}

TEST(IniFile, ByteOrderMarkBeforeTheFirstSection) {
  IniFile ini = IniFile::Parse("\xEF\xBB\xBF[system]\r\nOutPCH=.pch, ON\r\n");
  EXPECT_EQ(ini.Get("system", "OutPCH"), ".pch, ON");
}

// Only a missing file is no file; anything else at the name that is not a
// regular file is refused without being opened (not a single call of the
// disk's), so that a device is not acted on and a FIFO not waited for.
TEST(IniFile, LoadsAFileAndRefusesWhatIsNoFileUnopened) {
  ScratchDir dir;
  WriteText(dir.File("a.ini"), "[system]\r\nErrExt=.log\r\n");
  ASSERT_EQ(mkfifo(dir.File("fifo.ini").c_str(), 0644), 0);
  WriteText(dir.File("file"), "");
  const struct {
    std::string name, result;
  } rows[] = {
      {"a.ini", ".log"},
      {"none.ini", "(none)"},
      {"file/a.ini", "(none)"},  // ENOTDIR: missing as well
      {"", "Cannot open file \"DIR\": Is a directory"},
      {"fifo.ini", "Cannot open file \"DIR/fifo.ini\": not a regular file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = row.name.empty() ? dir.path() : dir.File(row.name);
    FaultyDisk disk(dir.path());
    std::string result;
    const std::string error = FatalMessage(
        [&] { result = IniFile::Load(disk, path).Get("system", "ErrExt").value_or("(none)"); });
    std::string expected = row.result;
    if (size_t at = expected.find("DIR"); at != std::string::npos) {
      expected.replace(at, 3, dir.path());
    }
    const bool refused = error != "no error";
    EXPECT_EQ(refused ? error : result, expected);
    if (refused) {
      EXPECT_EQ(disk.calls, 0);
    }
  }
}

// A settings file that is there but cannot be read is an error: the defaults
// would turn both outputs off, and the run would seem to have done its work.
TEST(IniFile, FileThatCannotBeReadIsAnError) {
  ScratchDir dir;
  const std::string path = dir.File("a.ini");
  WriteText(path, "[system]\r\nOutPCH=.pch, ON\r\n");
  FaultyDisk disk(dir.path());
  disk.readFails = path;
  EXPECT_EQ(FatalMessage([&] { IniFile::Load(disk, path); }),
            "Cannot open file \"" + path + "\": Input/output error");
}

}  // namespace
