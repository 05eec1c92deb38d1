// The error log keeps its file open from the first line on; these tests count
// the opens through a disk that forwards to the real one.
#include <gtest/gtest.h>

#include <string>

#include "driver/utils.h"
#include "platform/disk.h"
#include "support/scratch.h"

namespace {

// A file whose writes fail while its disk says so.
class FlakyFile : public AppendFile {
 public:
  FlakyFile(std::unique_ptr<AppendFile> real, const bool& failing)
      : real_(std::move(real)), failing_(failing) {}
  size_t Append(const void* data, size_t n) override {
    return failing_ ? 0 : real_->Append(data, n);
  }
  bool CutBack(size_t n) override { return real_->CutBack(n); }

 private:
  std::unique_ptr<AppendFile> real_;
  const bool& failing_;
};

class CountingDisk : public PosixDisk {
 public:
  std::unique_ptr<AppendFile> OpenAppend(const std::string& path) override {
    ++opens;
    auto file = PosixDisk::OpenAppend(path);
    if (!file) return nullptr;
    return std::make_unique<FlakyFile>(std::move(file), failWrites);
  }

  int opens = 0;
  bool failWrites = false;
};

TEST(ErrorLog, OpensOnceAndEveryLineIsInTheFileAtOnce) {
  ScratchDir dir;
  const std::string path = dir.File("story.err");
  CountingDisk disk;
  TFileLog log(disk, path);
  EXPECT_EQ(disk.opens, 0);
  std::string want;
  for (int i = 0; i < 3; ++i) {
    log.LogError("line " + std::to_string(i));
    want += "Error : \"line " + std::to_string(i) + "\"\r\n";
    EXPECT_EQ(ReadText(path), want);
  }
  EXPECT_EQ(disk.opens, 1);
}

TEST(ErrorLog, LineThatCannotBeWrittenIsLostAndTheNextOpensAgain) {
  ScratchDir dir;
  const std::string path = dir.File("story.err");
  CountingDisk disk;
  TFileLog log(disk, path);
  log.LogError("first");
  disk.failWrites = true;
  log.LogError("lost");
  disk.failWrites = false;
  log.LogError("second");
  log.LogError("third");
  EXPECT_EQ(ReadText(path), "Error : \"first\"\r\nError : \"second\"\r\nError : \"third\"\r\n");
  EXPECT_EQ(disk.opens, 2);
}

}  // namespace
