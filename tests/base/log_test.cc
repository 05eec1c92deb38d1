#include "base/log.h"

#include <gtest/gtest.h>

#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

// Keeps every line it is handed.
class KeptLog : public TErrorLog {
 public:
  std::vector<std::string> lines;

 protected:
  void WriteLine(std::string_view line) override { lines.emplace_back(line); }
};

TEST(LogLine, PiecesMakeOneLine) {
  KeptLog log;
  log.LogError(TLogLine() << "Overflow stack at command addr = " << TLogLine::THex{0x15A}
                          << ";  stack = " << int64_t{-4} << "  limit = " << int64_t{3});
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0],
            "Error : \"Overflow stack at command addr = 0000015A;  stack = -4  limit = 3\"\r\n");
  EXPECT_EQ(log.LineCount(), 1);
}

// A message past the limit keeps its first 255 characters, whichever kind of
// piece crosses it: a literal, other text, a number or an address.
TEST(LogLine, CutAt255CharactersByAnyPiece) {
  const std::string lead(250, 'a');
  struct Case {
    const char* name;
    TLogLine line;
    std::string kept;  // the characters after the lead
  };
  std::vector<Case> cases;
  cases.push_back({"literal", TLogLine() << lead << "0123456789", "01234"});
  cases.push_back({"text", TLogLine() << lead << std::string_view("abcdefghij"), "abcde"});
  cases.push_back({"number", TLogLine() << lead << int64_t{-1234567890}, "-1234"});
  cases.push_back({"address", TLogLine() << lead << TLogLine::THex{0x12345678}, "12345"});
  cases.push_back(
      {"after the cut", TLogLine() << lead << "0123456789" << int64_t{7} << "x", "01234"});
  cases.push_back({"exactly at it", TLogLine() << lead << "01234", "01234"});
  cases.push_back({"short of it", TLogLine() << lead << "0123", "0123"});
  for (Case& c : cases) {
    KeptLog log;
    log.LogError(c.line);
    ASSERT_EQ(log.lines.size(), 1u) << c.name;
    EXPECT_EQ(log.lines[0], "Error : \"" + lead + c.kept + "\"\r\n") << c.name;
  }
}

// Each echoed line reaches the stream in one piece: std::cerr writes every
// piece it is handed at once, and two runs side by side under make -j must
// not cut each other's lines.
TEST(LogLine, EchoedLineIsOnePiece) {
  class Pieces : public std::streambuf {
   public:
    std::vector<std::string> pieces;

   protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      pieces.emplace_back(s, static_cast<size_t>(n));
      return n;
    }
    int_type overflow(int_type c) override {
      pieces.emplace_back(1, static_cast<char>(c));
      return c;
    }
  } pieces;
  std::ostream echo(&pieces);
  KeptLog log;
  log.EchoTo(&echo, "story.obj: error: ");
  log.LogError("first");
  log.LogError(TLogLine() << "second at " << TLogLine::THex{0x1E});
  EXPECT_EQ(pieces.pieces, (std::vector<std::string>{"story.obj: error: first\n",
                                                     "story.obj: error: second at 0000001E\n"}));
}

}  // namespace
