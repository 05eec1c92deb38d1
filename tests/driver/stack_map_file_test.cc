#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <sstream>
#include <vector>

#include "analysis/decode.h"
#include "base/progress.h"
#include "driver/passes.h"
#include "model/symbols.h"
#include "platform/disk.h"
#include "support/fatal.h"

namespace {

// Collects what is written, in place of the stack map file.
class MemoryFile : public OutputFile {
 public:
  MemoryFile() : OutputFile("story.pch") {}
  bool Write(const void* data, size_t n) override {
    if (full) {
      errno = ENOSPC;
      return false;
    }
    if (onWrite) onWrite();
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + n);
    ++writes;
    return true;
  }
  std::vector<uint8_t> bytes;
  int writes = 0;
  std::function<void()> onWrite;
  bool full = false;  // refuses every write, as a full disk does
};

// The code words decoded, with the depths of some records as a trace would
// leave them: the record at word w gets the depth `depths[w]`.
struct TMapBench {
  TStorySymbols symbols;
  TDasmList dasm;
  MemoryFile file;
  std::ostringstream out;

  explicit TMapBench(const std::vector<uint16_t>& words, int32_t count = -1) {
    TBufferStream& code = symbols.CodeBuf;
    code.WriteText("STO3");
    code.WriteDWord(static_cast<uint32_t>(count < 0 ? static_cast<int32_t>(words.size()) : count));
    for (uint16_t w : words) code.WriteWord(w);
    TProgress decoding({}, false);
    ReadScript(symbols, dasm, decoding);
  }
  void Visit(int32_t word, int32_t stack, bool end = false) {
    dasm.Visit(end ? dasm.SwitchEndAt(word) : dasm.At(word), stack);
  }
  void Generate() { WriteStackMapFile(dasm, file, out); }
};

// Three one-word instructions at 10, 12 and 14 after a skipped zero word at 8,
// an unvisited one at 16 and a two-word instruction at 18 whose operand is at 20.
TEST(StackMapFile, LaysDepthsOutWordForWord) {
  TMapBench map({0, 0x07, 0x07, 0x07, 0x07, 0x01, 0x1234});
  map.Visit(1, 0);
  map.Visit(2, 1);
  map.Visit(3, 2);
  map.Visit(5, -1);

  map.Generate();

  EXPECT_EQ(map.file.writes, 1);
  EXPECT_EQ(map.file.bytes,
            (std::vector<uint8_t>{'S',  'T',  'C',  'K',  0,    0,    0,    7,  // header
                                  0xFF, 0xFF,                                   // skipped word at 8
                                  0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0xFF, 0xFF,  // not visited
                                  0xFF, 0xFF,     // depth -1, low 16 bits
                                  0xFF, 0xFF}));  // operand word
  EXPECT_EQ(map.out.str(),
            "Generate file pch...\r\nDone 0%\rDone 20%\rDone 40%\rDone 60%\rDone 80%\r\r\n");
}

// Depths keep their low 16 bits. A switch end shares its word with its switch
// (here, without a table) or its last case entry, and comes after it: where a
// trace reached both, the end's depth stands.
TEST(StackMapFile, KeepsLow16BitsAndTheLaterOfTwoRecordsAtOneAddress) {
  TMapBench map({0x07, 0x5E});
  map.Visit(0, 0x12345);
  map.Visit(1, 3);
  map.Visit(1, 4, /*end=*/true);
  map.Generate();
  EXPECT_EQ(map.file.bytes,
            (std::vector<uint8_t>{'S', 'T', 'C', 'K', 0, 0, 0, 2, 0x23, 0x45, 0, 4}));
  EXPECT_EQ(map.dasm.Stack(map.dasm.At(1)), 3) << "the switch keeps its own depth";
}

// Records past the end of the code (a case table that runs past it) have no
// slot in the map.
TEST(StackMapFile, RecordsPastTheEndAreDropped) {
  TMapBench map({0, 0x0C, 0x5F, 0x5E, 0, 7});  // four entries, one in the code
  for (int32_t w : {1, 2, 3, 4, 6, 8, 10}) map.Visit(w, w);
  map.Visit(10, 99, /*end=*/true);
  map.Generate();
  EXPECT_EQ(map.file.bytes, (std::vector<uint8_t>{'S', 'T', 'C', 'K', 0, 0, 0, 6, 0xFF, 0xFF,
                                                  0,   1,   0,   2,   0, 3, 0, 4, 0xFF, 0xFF}));
}

// A map of more than a megabyte is written a megabyte at a time; the bytes
// are those of a small one, at both sides of a block's end and past the last
// one. Each block goes out once the walk through the records in address
// order meets the first reached record past it, so the progress printed
// before each write is that of the records before that one.
TEST(StackMapFile, LargeMapIsWrittenInBlocks) {
  // A zero word, then pushes of two words at 10 + 4j.
  constexpr int32_t kPushes = 3 * (1 << 18);
  std::vector<uint16_t> words = {0};
  for (int32_t j = 0; j < kPushes; ++j) words.insert(words.end(), {0x01, 0});
  TMapBench map(words);
  const int32_t firstPast = ((1 << 20) - 10 + 3) / 4;  // the first push at or past 1 MiB
  map.Visit(1, 7);
  map.Visit(1 + 2 * (firstPast - 1), 1);
  map.Visit(1 + 2 * firstPast, 0x1234);
  map.Visit(1 + 2 * (kPushes - 1), 5);  // the last push
  std::vector<size_t> consoleAtWrite;
  MemoryFile& file = map.file;
  file.onWrite = [&] { consoleAtWrite.push_back(map.out.str().size()); };
  map.Generate();

  std::vector<uint8_t> want(8 + 2 * words.size(), 0xFF);
  const uint8_t head[] = {'S', 'T', 'C', 'K', 0, 0x18, 0, 1};
  std::copy(std::begin(head), std::end(head), want.begin());
  auto put = [&](int32_t j, uint16_t v) {
    want[10 + 4 * static_cast<size_t>(j)] = static_cast<uint8_t>(v >> 8);
    want[11 + 4 * static_cast<size_t>(j)] = static_cast<uint8_t>(v);
  };
  put(0, 7);
  put(firstPast - 1, 1);
  put(firstPast, 0x1234);
  put(kPushes - 1, 5);
  EXPECT_EQ(file.bytes, want);
  ASSERT_EQ(consoleAtWrite.size(), 4u);
  // Record firstPast is a third of the way: 0 to 30 come before the first
  // block. The last push lies just past the third block, so the second and
  // the third wait for it.
  const std::string title = "Generate file pch...\r\n";
  std::string lines = title;
  for (int p = 0; p <= 30; p += 5) lines += "Done " + std::to_string(p) + "%\r";
  EXPECT_EQ(consoleAtWrite[0], lines.size());
  for (int p = 35; p <= 95; p += 5) lines += "Done " + std::to_string(p) + "%\r";
  EXPECT_EQ(consoleAtWrite[1], lines.size());
  EXPECT_EQ(consoleAtWrite[3], lines.size());
  EXPECT_EQ(map.out.str(), lines + "\r\n");
}

TEST(StackMapFile, ProgressCountsRecordsBeforeTheCurrentOne) {
  struct Row {
    int records;
    const char* progress;
  } rows[] = {
      {4, "Done 0%\rDone 25%\rDone 50%\rDone 75%\r"},
      {25, "Done 0%\rDone 20%\rDone 40%\rDone 60%\rDone 80%\r"},
  };
  for (const Row& row : rows) {
    TMapBench map(std::vector<uint16_t>(static_cast<size_t>(row.records), 0x07));
    map.Generate();
    EXPECT_EQ(map.out.str(), std::string("Generate file pch...\r\n") + row.progress + "\r\n")
        << row.records;
    EXPECT_EQ(map.file.bytes.size(), 8u + 2u * row.records);
  }
}

TEST(StackMapFile, EmptyCodeStreamWritesNothing) {
  TStorySymbols symbols;
  TDasmList dasm;
  TProgress decoding({}, false);
  ReadScript(symbols, dasm, decoding);
  MemoryFile file;
  std::ostringstream out;
  WriteStackMapFile(dasm, file, out);
  EXPECT_EQ(out.str(), "Generate file pch...\r\n");
  EXPECT_EQ(file.writes, 0);
}

// A header count that disagrees with the stream's length is copied as it is;
// the file still mirrors the stream.
TEST(StackMapFile, HeaderCountIsTheStreamsOwn) {
  TMapBench map({0}, 0x01020304);
  map.Generate();
  EXPECT_EQ(map.file.bytes, (std::vector<uint8_t>{'S', 'T', 'C', 'K', 1, 2, 3, 4, 0xFF, 0xFF}));
}

// A stack map that did not reach the disk is not reported as written.
TEST(StackMapFile, WriteRefusedIsFatal) {
  TMapBench map({0x07});
  map.file.full = true;
  EXPECT_EQ(FatalMessage([&] { map.Generate(); }),
            "Cannot write file \"story.pch\": " + std::string(std::strerror(ENOSPC)));
  EXPECT_EQ(map.out.str(), "Generate file pch...\r\nDone 0%\r");
}

}  // namespace
