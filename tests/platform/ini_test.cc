#include "platform/ini.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk.h"
#include "support/fatal.h"
#include "support/faulty_disk.h"
#include "support/scratch.h"

namespace {

// What the reader hands on, one text a head or an entry: "[section]" or
// "section|key|value|line".
std::vector<std::string> Read(std::string_view text) {
  std::vector<std::string> out;
  ParseIni(
      text, [&](std::string_view section) { out.push_back("[" + std::string(section) + "]"); },
      [&](const IniEntry& e) {
        out.push_back(std::string(e.Section) + "|" + std::string(e.Key) + "|" +
                      std::string(e.Value) + "|" + std::to_string(e.Line));
      });
  return out;
}

using Lines = std::vector<std::string>;

TEST(IniFile, ReadsLinesEndingInCrLfWithBlanksAround) {
  EXPECT_EQ(Read("[other]\r\nOutPCH=wrong\r\n"
                 "  [ system ]  \r\n"
                 "  OutPCH  =  .pch, ON  \r\n"
                 "\tErrExt\t=\t.log\t\r\n"
                 "OutOBJ=.obj, ON"),  // the last line without a line end
            (Lines{"[other]", "other|OutPCH|wrong|2", "[system]", "system|OutPCH|.pch, ON|4",
                   "system|ErrExt|.log|5", "system|OutOBJ|.obj, ON|6"}));
}

TEST(IniFile, SectionNamesAreLowerCasedKeysKeptAsWritten) {
  EXPECT_EQ(Read("[SyStEm]\noutPCH=.pch, ON\n"), (Lines{"[system]", "system|outPCH|.pch, ON|2"}));
}

TEST(IniFile, EmptyValueIsAnEntry) {
  EXPECT_EQ(Read("[system]\nErrExt=\nOutPCH =   \r\n"),
            (Lines{"[system]", "system|ErrExt||2", "system|OutPCH||3"}));
}

TEST(IniFile, OnePairOfMatchingQuotesGoes) {
  EXPECT_EQ(Read("[s]\n"
                 "a=\".log\"\n"
                 "b='.log'\n"
                 "c=\"'.log'\"\n"      // only the outer pair
                 "d=\".log'\n"         // not a matching pair: kept
                 "e=\"\"\n"            // an empty quoted value
                 "f=\"\n"              // one quote alone is no pair
                 "g= \" .log \" \n"),  // blanks inside the quotes stay
            (Lines{"[s]", "s|a|.log|2", "s|b|.log|3", "s|c|'.log'|4", "s|d|\".log'|5", "s|e||6",
                   "s|f|\"|7", "s|g| .log |8"}));
}

TEST(IniFile, ValueIsEverythingAfterTheFirstEquals) {
  // Comments are not the reader's business: the settings cut them.
  EXPECT_EQ(Read("[s]\nkey=a=b ; note\n"), (Lines{"[s]", "s|key|a=b ; note|2"}));
}

// Every entry is handed on, a repeated one too: which one holds is the
// caller's choice.
TEST(IniFile, StrayLinesAndRepeatedEntries) {
  EXPECT_EQ(Read("key=before any section\n"
                 "[s\n"  // no closing bracket: not a section head
                 "no equals sign\n"
                 "=no key\n"
                 "[s] ; a comment after the head\n"
                 "key=first\n"
                 "; key=comment\n"
                 "# key=comment\n"
                 "key=second\n"
                 "[S]\n"
                 "key=third\n"),
            (Lines{"[s]", "s|key|first|6", "s|key|second|9", "[s]", "s|key|third|11"}));
}

TEST(IniFile, ByteOrderMarkBeforeTheFirstSection) {
  EXPECT_EQ(Read("\xEF\xBB\xBF[system]\r\nOutPCH=.pch, ON\r\n"),
            (Lines{"[system]", "system|OutPCH|.pch, ON|2"}));
}

std::string Text(const std::optional<TBytes>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : "(none)";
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
      {"a.ini", "[system]\r\nErrExt=.log\r\n"},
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
    const std::string error = FatalMessage([&] { result = Text(LoadIni(disk, path)); });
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
  EXPECT_EQ(FatalMessage([&] { LoadIni(disk, path); }),
            "Cannot open file \"" + path + "\": Input/output error");
}

}  // namespace
