#include "base/log.h"

#include <gtest/gtest.h>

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
  TLogLine line;
  log.Report(ProblemKind::StackOverflow, 0x15A,
             line << "Overflow stack at command addr = " << TLogLine::THex{0x15A}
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
    log.Report(ProblemKind::StackOverflow, {}, c.line);
    ASSERT_EQ(log.lines.size(), 1u) << c.name;
    EXPECT_EQ(log.lines[0], "Error : \"" + lead + c.kept + "\"\r\n") << c.name;
  }
}

// The watch takes each problem as a record before its line is written: the
// kind, the address, the procedure of the moment and the message as the
// line quotes it.
TEST(ErrorLog, WatchTakesTheRecordBeforeTheLine) {
  struct Kept : ProblemWatch {
    std::vector<std::string> seen;
    const KeptLog* log = nullptr;
    void Take(const Problem& p) override {
      seen.push_back(std::string(NameOf(p.kind)) + " " +
                     (p.address ? std::to_string(*p.address) : "-") + " " +
                     std::to_string(p.procedure) + " " + std::string(p.message) + " after " +
                     std::to_string(log->lines.size()));
    }
  } watch;
  KeptLog log;
  watch.log = &log;
  log.Report(ProblemKind::MissingSection, {}, "Missing section STRG");
  log.Watch(&watch);
  log.Report(ProblemKind::MissingSection, {}, "missing section CTIM.");
  log.InProcedure(7);
  TLogLine line;
  log.Report(ProblemKind::JumpIntoNowhere, 0x1E, line << std::string(300, 'j'));
  log.InProcedure(kNoProcedure);
  log.Report(ProblemKind::FrameOverflow, -2, "x");
  EXPECT_EQ(watch.seen, (std::vector<std::string>{
                            "missing-section - -1 missing section CTIM. after 1",
                            "jump-into-nowhere 30 7 " + std::string(255, 'j') + " after 2",
                            "frame-overflow -2 -1 x after 3",
                        }));
  EXPECT_EQ(log.LineCount(), 4);
}

}  // namespace
