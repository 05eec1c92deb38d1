#include "analysis/pch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

#include "analysis/dasm.h"
#include "model/symb.h"
#include "platform/disk.h"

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
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + n);
    ++writes;
    return true;
  }
  std::vector<uint8_t> bytes;
  int writes = 0;
  bool full = false;  // refuses every write, as a full disk does
};

// A code stream of n words, all zero.
void SetCode(TStorySymbols& symbols, int32_t n) {
  symbols.CodeBuf.WriteText("STO3");
  symbols.CodeBuf.WriteDWord(static_cast<uint32_t>(n));
  for (int32_t i = 0; i < n; ++i) symbols.CodeBuf.WriteWord(0);
}

void AddRecord(TDasmList& dasm, int32_t addr, int32_t stack, bool visited) {
  TRecCmd rec;
  rec.Addr = addr;
  rec.Stack = stack;
  rec.Visited = visited;
  dasm.Add(rec);
}

// Three one-word instructions at 10, 12 and 14 after a skipped zero word at 8,
// an unvisited one at 16 and a two-word instruction at 18 whose operand is at 20.
TEST(GeneratePch, LaysDepthsOutWordForWord) {
  TStorySymbols symbols;
  SetCode(symbols, 7);
  TDasmList dasm;
  AddRecord(dasm, 10, 0, true);
  AddRecord(dasm, 12, 1, true);
  AddRecord(dasm, 14, 2, true);
  AddRecord(dasm, 16, 5, false);
  AddRecord(dasm, 18, -1, true);
  MemoryFile file;
  std::ostringstream out;

  EXPECT_TRUE(GeneratePch(symbols, dasm, true, &file, out));

  EXPECT_EQ(file.writes, 1);
  EXPECT_EQ(file.bytes, (std::vector<uint8_t>{'S', 'T', 'C', 'K', 0, 0, 0, 7,  // header
                                              0xFF, 0xFF,  // skipped word at 8
                                              0x00, 0x00, 0x00, 0x01, 0x00, 0x02,
                                              0xFF, 0xFF,  // not visited
                                              0xFF, 0xFF,  // depth -1, low 16 bits
                                              0xFF, 0xFF}));  // operand word
  EXPECT_EQ(out.str(), "Generate file pch...\r\nDone 0%\rDone 20%\rDone 40%\rDone 60%\rDone 80%\r\r\n");
}

TEST(GeneratePch, KeepsLow16BitsAndTheLaterOfTwoRecordsAtOneAddress) {
  TStorySymbols symbols;
  SetCode(symbols, 2);
  TDasmList dasm;
  AddRecord(dasm, 8, 0x12345, true);
  AddRecord(dasm, 10, 3, true);  // a switch end shares the address of the entry before it
  AddRecord(dasm, 10, 4, true);
  MemoryFile file;
  std::ostringstream out;
  GeneratePch(symbols, dasm, true, &file, out);
  EXPECT_EQ(file.bytes, (std::vector<uint8_t>{'S', 'T', 'C', 'K', 0, 0, 0, 2, 0x23, 0x45, 0, 4}));
}

// A map of more than a megabyte is written in blocks; the bytes are the same
// as for a small one, at both sides of a block's end and past the last one.
TEST(GeneratePch, LargeMapIsWrittenWhole) {
  const int32_t words = (1 << 20) / 2 + 100;
  const int32_t mib = 1 << 20;
  TStorySymbols symbols;
  SetCode(symbols, words);
  TDasmList dasm;
  AddRecord(dasm, 8, 7, true);
  AddRecord(dasm, mib - 2, 1, true);
  AddRecord(dasm, mib - 2, 2, true);  // shares the address: the later one stands
  AddRecord(dasm, mib, 3, false);
  AddRecord(dasm, mib + 2, 0x1234, true);
  AddRecord(dasm, 8 + 2 * words - 2, 5, true);  // the last word
  AddRecord(dasm, 8 + 2 * words, 6, true);      // past the end: dropped
  MemoryFile file;
  std::ostringstream out;
  GeneratePch(symbols, dasm, true, &file, out);

  std::vector<uint8_t> want(8 + 2 * static_cast<size_t>(words), 0xFF);
  const uint8_t head[] = {'S', 'T', 'C', 'K', 0, 8, 0, 100};
  std::copy(std::begin(head), std::end(head), want.begin());
  auto put = [&](int32_t addr, uint16_t v) {
    want[static_cast<size_t>(addr)] = static_cast<uint8_t>(v >> 8);
    want[static_cast<size_t>(addr) + 1] = static_cast<uint8_t>(v);
  };
  put(8, 7);
  put(mib - 2, 2);
  put(mib + 2, 0x1234);
  put(8 + 2 * words - 2, 5);
  EXPECT_EQ(file.bytes, want);
}

TEST(GeneratePch, ProgressCountsRecordsBeforeTheCurrentOne) {
  struct Row {
    int records;
    const char* progress;
  } rows[] = {
      {4, "Done 0%\rDone 25%\rDone 50%\rDone 75%\r"},
      {25, "Done 0%\rDone 20%\rDone 40%\rDone 60%\rDone 80%\r"},
  };
  for (const Row& row : rows) {
    TStorySymbols symbols;
    SetCode(symbols, row.records);
    TDasmList dasm;
    for (int i = 0; i < row.records; ++i) AddRecord(dasm, 8 + 2 * i, 0, false);
    MemoryFile file;
    std::ostringstream out;
    GeneratePch(symbols, dasm, true, &file, out);
    EXPECT_EQ(out.str(), std::string("Generate file pch...\r\n") + row.progress + "\r\n")
        << row.records;
    EXPECT_EQ(file.bytes.size(), 8u + 2u * row.records);
  }
}

TEST(GeneratePch, SwitchedOffDoesNothing) {
  TStorySymbols symbols;
  SetCode(symbols, 1);
  TDasmList dasm;
  AddRecord(dasm, 8, 0, true);
  MemoryFile file;
  std::ostringstream out;
  EXPECT_FALSE(GeneratePch(symbols, dasm, false, &file, out));
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(file.writes, 0);
}

TEST(GeneratePch, EmptyCodeStreamWritesNothing) {
  TStorySymbols symbols;
  TDasmList dasm;
  MemoryFile file;
  std::ostringstream out;
  EXPECT_FALSE(GeneratePch(symbols, dasm, true, &file, out));
  EXPECT_EQ(out.str(), "Generate file pch...\r\n");
  EXPECT_EQ(file.writes, 0);
}

// A header count that disagrees with the stream's length is copied as it is;
// the file still mirrors the stream.
TEST(GeneratePch, HeaderCountIsTheStreamsOwn) {
  TStorySymbols symbols;
  symbols.CodeBuf.WriteText("STO2");
  symbols.CodeBuf.WriteDWord(0x01020304);
  symbols.CodeBuf.WriteWord(0);
  TDasmList dasm;
  MemoryFile file;
  std::ostringstream out;
  GeneratePch(symbols, dasm, true, &file, out);
  EXPECT_EQ(file.bytes, (std::vector<uint8_t>{'S', 'T', 'C', 'K', 1, 2, 3, 4, 0xFF, 0xFF}));
}

// A stack map that did not reach the disk is not reported as written.
TEST(GeneratePch, WriteRefusedIsFatal) {
  TStorySymbols symbols;
  SetCode(symbols, 1);
  TDasmList dasm;
  MemoryFile file;
  file.full = true;
  std::ostringstream out;
  try {
    GeneratePch(symbols, dasm, true, &file, out);
    ADD_FAILURE() << "no error";
  } catch (const FatalError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot write file \"story.pch\": " + std::string(std::strerror(ENOSPC)));
  }
  EXPECT_EQ(out.str(), "Generate file pch...\r\n");
}

}  // namespace
