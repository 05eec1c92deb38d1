// The error log's file: lines gathered and written whole, at most 64 KiB at a
// time, and what is kept when the file cannot be written.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver/log_file.h"
#include "platform/disk.h"
#include "support/cli.h"
#include "support/fatal.h"
#include "support/faulty_disk.h"
#include "support/scratch.h"

namespace {

// Keeps what each append was handed.
class RecordingFile : public AppendFile {
 public:
  RecordingFile(std::unique_ptr<AppendFile> real, std::vector<std::string>& appends)
      : AppendFile(real->Name()), real_(std::move(real)), appends_(appends) {}
  size_t Append(const void* data, size_t n) override {
    appends_.emplace_back(static_cast<const char*>(data), n);
    return real_->Append(data, n);
  }
  bool CutBack(size_t n) override { return real_->CutBack(n); }
  int LastByte() override { return real_->LastByte(); }
  bool Sync() override { return real_->Sync(); }

 private:
  std::unique_ptr<AppendFile> real_;
  std::vector<std::string>& appends_;
};

class RecordingDisk : public PosixDisk {
 public:
  std::unique_ptr<AppendFile> OpenAppend(const std::string& path) override {
    ++opens;
    auto file = PosixDisk::OpenAppend(path);
    if (!file) return nullptr;
    return std::make_unique<RecordingFile>(std::move(file), appends);
  }

  int opens = 0;
  std::vector<std::string> appends;
};

std::string Line(const std::string& message) { return "Error : \"" + message + "\"\r\n"; }

TEST(ErrorLog, LinesGoOutWholeAtMost64KiBAtATime) {
  ScratchDir dir;
  const std::string path = dir.File("story.err");
  RecordingDisk disk;
  TFileLog log(disk, path);
  std::string want;
  // Below 64 KiB nothing is written until the log is flushed.
  for (int i = 0; i < 3; ++i) {
    log.Report(ProblemKind::MissingSection, {}, "line " + std::to_string(i));
    want += Line("line " + std::to_string(i));
  }
  EXPECT_FALSE(Exists(path));
  log.Flush();
  EXPECT_EQ(ReadText(path), want);
  log.Flush();  // nothing new: no write

  // Lines of every length, 200 KiB of them: each write as full as whole lines
  // make it, none above 64 KiB.
  for (int i = 0; want.size() < (size_t{200} << 10); ++i) {
    const std::string message(static_cast<size_t>(i * 7 % 256), static_cast<char>('a' + i % 26));
    log.Report(ProblemKind::MissingSection, {}, message);
    want += Line(message);
  }
  log.Flush();
  EXPECT_EQ(ReadText(path), want);
  EXPECT_EQ(disk.opens, 1);
  ASSERT_EQ(disk.appends.size(), 5u);
  std::string joined;
  for (const std::string& a : disk.appends) {
    EXPECT_LE(a.size(), size_t{64} << 10);
    EXPECT_TRUE(a.ends_with("\"\r\n"));
    EXPECT_TRUE(a.starts_with("Error : \""));
    joined += a;
  }
  EXPECT_EQ(joined, want);
  EXPECT_EQ(log.LostLines(), 0);
}

// The disk fills up half way through a write: the lines that went in whole
// stay, the part of the next one is cut off, and nothing more is written.
TEST(ErrorLog, FullDiskKeepsWholeLinesOnly) {
  ScratchDir dir;
  const std::string path = dir.File("story.err");
  WriteText(path, Line("from an earlier run"));
  FaultyDisk disk(dir.path());
  disk.writeFails = path;
  TFileLog log(disk, path);
  for (int i = 0; i < 5; ++i)
    log.Report(ProblemKind::MissingSection, {}, "line " + std::to_string(i));  // 18 bytes each

  log.Flush();  // 45 of the 90 bytes go in: two lines and half of the third

  EXPECT_EQ(ReadText(path), Line("from an earlier run") + Line("line 0") + Line("line 1"));
  EXPECT_EQ(log.LostLines(), 3);
  log.Report(ProblemKind::MissingSection, {}, "line 5");
  log.Report(ProblemKind::MissingSection, {}, "line 6");
  log.Flush();
  EXPECT_EQ(ReadText(path), Line("from an earlier run") + Line("line 0") + Line("line 1"));
  EXPECT_EQ(log.LostLines(), 5);
  EXPECT_EQ(log.FailureMessage(), "Cannot write file \"" + path +
                                      "\": No space left on device; 5 of 7 lines were not written");
}

// Every line is lost when the file cannot be opened; nothing is created, and
// a file that a link points to is left alone.
TEST(ErrorLog, FileThatCannotBeOpened) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.File("folder.err"));
  WriteText(dir.File("held.err"), "");
  WriteText(dir.File("victim.txt"), "not a log");
  std::filesystem::create_symlink("victim.txt", dir.File("link.err"));
  std::filesystem::create_symlink("none.txt", dir.File("dangling.err"));
  const std::vector<std::string> before = ListFiles(dir.path());
  const struct {
    std::string name;
    std::string reason;
  } rows[] = {
      {"folder.err", "Is a directory"},
      {"none/story.err", "No such file or directory"},
      {"held.err", "another process holds it for exclusive use"},
      {"link.err", "it is a symbolic link, and the error log is not written through one"},
      {"dangling.err", "it is a symbolic link, and the error log is not written through one"},
  };
  ExclusiveHold held(dir.File("held.err"));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir.File(row.name);
    TFileLog log(RealDisk(), path);
    log.Report(ProblemKind::MissingSection, {}, "lost");
    log.Report(ProblemKind::MissingSection, {}, "lost too");
    log.Flush();
    EXPECT_EQ(log.LostLines(), 2);
    EXPECT_EQ(log.FailureMessage(), "Cannot write file \"" + path + "\": " + row.reason +
                                        "; 2 of 2 lines were not written");
  }
  EXPECT_EQ(ListFiles(dir.path()), before);
  EXPECT_EQ(ReadText(dir.File("victim.txt")), "not a log");
  EXPECT_EQ(ReadText(dir.File("held.err")), "");
}

// A signal that would end the run while lines are being written waits until
// they are in the file: a run ended from the keyboard or by the system
// leaves no part of a line.
TEST(ErrorLogDeathTest, SignalWaitsUntilTheLinesAreWritten) {
  ScratchDir dir;
  const std::string path = dir.File("story.err");
  std::string want;
  for (int i = 0; i < 1000; ++i) want += Line("line " + std::to_string(i));
  EXPECT_EXIT(
      {
        FaultyDisk disk(dir.path());
        disk.beforeWrite = [] { kill(getpid(), SIGTERM); };
        TFileLog log(disk, path);
        for (int i = 0; i < 1000; ++i)
          log.Report(ProblemKind::MissingSection, {}, "line " + std::to_string(i));
        log.Flush();
        _exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_EQ(ReadText(path), want);
}

// The lines are made durable when asked, and a log that cannot be flushed to
// the disk says so.
TEST(ErrorLog, MakeDurableFlushesTheFileAndItsNewFolderEntry) {
  ScratchDir dir;
  const std::string path = dir.File("story.err");
  FaultyDisk disk(dir.path());
  const auto makeDurable = [&](TFileLog& log) {
    AppendFile* added = log.AddedFile();
    disk.MakeDurable({}, added != nullptr ? std::span(&added, 1) : std::span<AppendFile*>());
  };
  {
    TFileLog log(disk, path);
    makeDurable(log);  // nothing logged: nothing to flush
    EXPECT_TRUE(disk.synced.empty());
    log.Report(ProblemKind::MissingSection, {}, "one");
    makeDurable(log);
    EXPECT_EQ(disk.synced, (std::vector<std::string>{path, dir.path()}));
  }
  disk.synced.clear();
  disk.syncFails = path;
  TFileLog log(disk, path);
  log.Report(ProblemKind::MissingSection, {}, "two");
  EXPECT_EQ(FatalMessage([&] { makeDurable(log); }),
            "Cannot write file \"" + path + "\": Input/output error");
  EXPECT_EQ(ReadText(path), Line("one") + Line("two"));
}

TEST(ErrorLog, NothingLoggedNothingCreated) {
  ScratchDir dir;
  { TFileLog log(RealDisk(), dir.File("story.err")); }
  EXPECT_FALSE(Exists(dir.File("story.err")));
}

// Three lines in a first run, two in a second: the file only grows.
TEST(ErrorLog, AppendsAcrossRuns) {
  ScratchDir dir;
  const std::string path = dir.File("story.err");
  {
    TFileLog log(RealDisk(), path);
    log.Report(ProblemKind::MissingSection, {}, "missing section CTIM.");
    log.Report(ProblemKind::MissingSection, {}, "Missing section OBJX");
    log.Report(ProblemKind::MissingSection, {}, "Missing section STRG");
  }
  {
    TFileLog log(RealDisk(), path);
    log.Report(ProblemKind::MissingSection, {}, "a \"quoted\" word");  // not escaped
    log.Report(ProblemKind::MissingSection, {}, "");
  }
  EXPECT_EQ(ReadText(path),
            "Error : \"missing section CTIM.\"\r\n"
            "Error : \"Missing section OBJX\"\r\n"
            "Error : \"Missing section STRG\"\r\n"
            "Error : \"a \"quoted\" word\"\r\n"
            "Error : \"\"\r\n");
}

TEST(ErrorLog, MessageCutTo255Characters) {
  ScratchDir dir;
  const std::string path = dir.File("story.err");
  TFileLog log(RealDisk(), path);
  log.Report(ProblemKind::MissingSection, {}, std::string(255, 'a'));
  log.Report(ProblemKind::MissingSection, {}, std::string(300, 'b'));
  log.Flush();
  EXPECT_EQ(ReadText(path), "Error : \"" + std::string(255, 'a') + "\"\r\n" + "Error : \"" +
                                std::string(255, 'b') + "\"\r\n");
  EXPECT_EQ(ReadText(path).find("\r\n"), 265u);
}

}  // namespace
