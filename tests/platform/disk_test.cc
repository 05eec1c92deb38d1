#include "platform/disk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "support/cli.h"
#include "support/faulty_disk.h"
#include "support/scratch.h"

namespace {

std::vector<std::span<const uint8_t>> Parts(const std::string& text) {
  return {std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size())};
}

// The message of the FatalError that f throws.
template <typename F>
std::string FatalMessage(F f) {
  try {
    f();
  } catch (const FatalError& e) {
    return e.what();
  }
  return "no error";
}

void Write(OutputFile& file, const std::string& text) {
  ASSERT_TRUE(file.Write(text.data(), text.size()));
}

TEST(Disk, IsFileOnlyForExistingRegularFiles) {
  ScratchDir dir;
  WriteText(dir.File("a"), "x");
  std::filesystem::create_directory(dir.File("sub"));
  std::filesystem::create_symlink(dir.File("a"), dir.File("link"));
  EXPECT_TRUE(RealDisk().IsFile(dir.File("a")));
  EXPECT_TRUE(RealDisk().IsFile(dir.File("link")));
  EXPECT_FALSE(RealDisk().IsFile(dir.File("sub")));
  EXPECT_FALSE(RealDisk().IsFile(dir.File("none")));
  EXPECT_FALSE(RealDisk().IsFile(""));
}

TEST(Disk, SameFileComparesFilesNotTexts) {
  ScratchDir dir;
  WriteText(dir.File("a.obj"), "x");
  WriteText(dir.File("b.obj"), "x");
  ASSERT_EQ(link(dir.File("a.obj").c_str(), dir.File("hard.pch").c_str()), 0);
  std::filesystem::create_directory(dir.File("sub"));
  Disk& disk = RealDisk();
  EXPECT_TRUE(disk.SameFile(dir.File("a.obj"), dir.File("a.obj")));
  EXPECT_TRUE(disk.SameFile(dir.File("a.obj"), dir.File("sub/../a.obj")));
  EXPECT_TRUE(disk.SameFile(dir.File("hard.pch"), dir.File("a.obj")));
  EXPECT_FALSE(disk.SameFile(dir.File("a.obj"), dir.File("b.obj")));
  EXPECT_FALSE(disk.SameFile(dir.File("a.obj"), dir.File("none")));
  // Files that do not exist yet are compared by their normalised paths.
  EXPECT_TRUE(disk.SameFile(dir.File("none"), dir.File("./sub/../none")));
  EXPECT_FALSE(disk.SameFile(dir.File("none"), dir.File("other")));
}

TEST(Disk, ReadFileWholeOrCannotOpen) {
  ScratchDir dir;
  WriteBytes(dir.File("a"), {0x53, 0x00, 0xFF});
  EXPECT_EQ(RealDisk().ReadFile(dir.File("a")), (std::vector<uint8_t>{0x53, 0x00, 0xFF}));
  EXPECT_EQ(FatalMessage([&] { RealDisk().ReadFile(dir.File("none")); }),
            "Cannot open file \"" + dir.File("none") + "\": No such file or directory");
}

// A staged file takes its name only when committed: until then the name keeps
// the earlier file, and one dropped without Commit leaves nothing behind.
TEST(Disk, StagedFileReplacesOnlyOnCommit) {
  ScratchDir dir;
  const std::string path = dir.File("a.pch");
  WriteText(path, "earlier");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  {
    auto dropped = RealDisk().Stage(path);
    Write(*dropped, "dropped");
  }
  EXPECT_EQ(ReadText(path), "earlier");
  EXPECT_EQ(ListFiles(dir.path()), std::vector<std::string>{"a.pch"});

  auto file = RealDisk().Stage(path);
  Write(*file, "ST");
  Write(*file, "CK");
  EXPECT_EQ(ReadText(path), "earlier");
  file->Commit();
  EXPECT_EQ(ReadText(path), "STCK");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  file.reset();
  EXPECT_EQ(ListFiles(dir.path()), std::vector<std::string>{"a.pch"});
}

// A committed file is as new as its commit, however long ago it was
// written: the stack map is written before the object file and must still be
// the newer of the two.
TEST(Disk, CommittedFileTakesTheTimeOfTheCommit) {
  ScratchDir dir;
  const std::string path = dir.File("a.pch");
  auto file = RealDisk().Stage(path);
  Write(*file, "STCK");
  // Made to look written long ago.
  std::vector<std::string> files = ListFiles(dir.path());
  ASSERT_EQ(files.size(), 1u);
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir.File(files[0]).c_str(), old, 0), 0);
  const time_t before = time(nullptr);

  file->Commit();

  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_GE(st.st_mtim.tv_sec, before - 1);
}

TEST(Disk, StageFailsWhereNoFileCanBe) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.File("sub"));
  EXPECT_EQ(FatalMessage([&] { RealDisk().Stage(dir.File("sub")); }),
            "Cannot create file \"" + dir.File("sub") + "\": Is a directory");
  EXPECT_EQ(FatalMessage([&] { RealDisk().Stage(dir.File("none/a.pch")); }),
            "Cannot create file \"" + dir.File("none/a.pch") + "\": No such file or directory");
  EXPECT_EQ(ListFiles(dir.path()), std::vector<std::string>{"sub"});
}

// Two stagings of one name, as two runs on one file make, keep each other
// out no more than the runs should: the last committed wins, whole.
TEST(Disk, LastCommitWins) {
  ScratchDir dir;
  const std::string path = dir.File("a.pch");
  auto first = RealDisk().Stage(path);
  auto second = RealDisk().Stage(path);
  Write(*first, "first");
  Write(*second, "second");
  second->Commit();
  first->Commit();
  EXPECT_EQ(ReadText(path), "first");
  EXPECT_EQ(ListFiles(dir.path()), std::vector<std::string>{"a.pch"});
}

// Nothing on this system keeps a second writer away by itself; a process that
// holds a file for exclusive use (flock) keeps every writer of this tool away,
// and the message says so in words.
TEST(Disk, FileHeldByAnotherProcessIsNotWritten) {
  ScratchDir dir;
  const std::string path = dir.File("a.pch");
  WriteText(path, "held");
  const std::string held =
      "Cannot create file \"" + path + "\": another process holds it for exclusive use";
  {
    ExclusiveHold hold(path);
    auto staged = RealDisk().Stage(path);
    Write(*staged, "staged");
    EXPECT_EQ(FatalMessage([&] { staged->Commit(); }), held);
    EXPECT_EQ(FatalMessage([&] { RealDisk().ReplaceFile(path, Parts("new")); }), held);
    EXPECT_EQ(RealDisk().OpenAppend(path), nullptr);
    staged.reset();
    EXPECT_EQ(ReadText(path), "held");
    EXPECT_EQ(ListFiles(dir.path()), std::vector<std::string>{"a.pch"});  // no temporary file left
  }

  // Released, the file takes writers again.
  RealDisk().ReplaceFile(path, Parts("new"));
  auto append = RealDisk().OpenAppend(path);
  ASSERT_NE(append, nullptr);
  Write(*append, "+more");
  append.reset();
  EXPECT_EQ(ReadText(path), "new+more");
}

TEST(Disk, OpenAppendCreatesAndAppends) {
  ScratchDir dir;
  for (const char* text : {"one\r\n", "two\r\n"}) {
    auto file = RealDisk().OpenAppend(dir.File("a.err"));
    ASSERT_NE(file, nullptr);
    Write(*file, text);
  }
  EXPECT_EQ(ReadText(dir.File("a.err")), "one\r\ntwo\r\n");
  EXPECT_EQ(RealDisk().OpenAppend(dir.File("none/a.err")), nullptr);
}

TEST(Disk, ReplaceFileKeepsModeAndLinks) {
  ScratchDir dir;
  WriteText(dir.File("a.obj"), "old, and longer than the new");
  ASSERT_EQ(chmod(dir.File("a.obj").c_str(), 0640), 0);
  std::filesystem::create_symlink("a.obj", dir.File("link.obj"));

  const std::string a = "ne", b = "w";
  RealDisk().ReplaceFile(dir.File("link.obj"), {Parts(a)[0], Parts(b)[0]});

  EXPECT_EQ(ReadText(dir.File("a.obj")), "new");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.obj")));
  struct stat st;
  ASSERT_EQ(stat(dir.File("a.obj").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ListFiles(dir.path()), (std::vector<std::string>{"a.obj", "link.obj"}));
}

// A file that holds the bytes already is left alone: the same file, its time
// and its other names unchanged. One byte different, and it is replaced.
TEST(Disk, ReplaceFileLeavesTheSameBytesAlone) {
  ScratchDir dir;
  const std::string path = dir.File("a.obj");
  WriteText(path, "same bytes");
  ASSERT_EQ(link(path.c_str(), dir.File("other.obj").c_str()), 0);
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
  struct stat before, after;
  ASSERT_EQ(stat(path.c_str(), &before), 0);

  const std::string a = "same ", b = "bytes";
  RealDisk().ReplaceFile(path, {Parts(a)[0], Parts(b)[0]});
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(after.st_nlink, 2u);

  RealDisk().ReplaceFile(path, Parts("same bytez"));
  EXPECT_EQ(ReadText(path), "same bytez");
  EXPECT_EQ(ReadText(dir.File("other.obj")), "same bytes");
}

TEST(Disk, ReplaceFileThatCannotBeWrittenLeavesNothing) {
  ScratchDir dir;
  EXPECT_EQ(FatalMessage([&] { RealDisk().ReplaceFile(dir.File("none/a.obj"), Parts("new")); }),
            "Cannot create file \"" + dir.File("none/a.obj") + "\": No such file or directory");
}

// The new file is flushed before it takes the old one's place, and the folder
// after, so that the rename itself survives a crash.
TEST(Disk, ReplaceFileFlushesTheFileThenTheFolder) {
  ScratchDir dir;
  const std::string path = dir.File("a.obj");
  WriteText(path, "old");
  FaultyDisk disk(dir.path());
  disk.ReplaceFile(path, Parts("new"));
  EXPECT_EQ(ReadText(path), "new");
  EXPECT_EQ(disk.synced, (std::vector<std::string>{path, dir.path()}));
}

// A file that exists but cannot be opened cannot be checked for another
// writer's hold, so it is not replaced.
TEST(Disk, ReplaceFileRefusesAFileItCannotOpen) {
  ScratchDir dir;
  const std::string path = dir.File("a.obj");
  WriteText(path, "old");
  FaultyDisk disk(dir.path());
  disk.unreadable = path;
  EXPECT_EQ(FatalMessage([&] { disk.ReplaceFile(path, Parts("new")); }),
            "Cannot create file \"" + path + "\": Permission denied");
  EXPECT_EQ(ReadText(path), "old");
  EXPECT_EQ(ListFiles(dir.path()), std::vector<std::string>{"a.obj"});
}

// Run as root, the tool keeps the owner of a file that belongs to someone
// else, who could otherwise no longer write their own object file.
TEST(Disk, ReplaceFileKeepsTheOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file away";
  ScratchDir dir;
  const std::string path = dir.File("a.obj");
  WriteText(path, "old");
  ASSERT_EQ(chown(path.c_str(), 1234, 2345), 0);
  RealDisk().ReplaceFile(path, Parts("new"));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 2345u);
}

// A signal that would end the run while a file is being replaced waits for
// the replacement to be complete or undone: the file is the old one or the
// whole new one, and no temporary file is left.
TEST(DiskDeathTest, SignalWaitsUntilTheReplacementEnds) {
  for (bool writeFails : {false, true}) {
    SCOPED_TRACE(writeFails ? "write fails" : "write succeeds");
    ScratchDir dir;
    const std::string path = dir.File("a.obj");
    WriteText(path, "old");
    const int sig = writeFails ? SIGINT : SIGTERM;
    EXPECT_EXIT(
        {
          FaultyDisk disk(dir.path());
          disk.beforeWrite = [&] { kill(getpid(), sig); };
          if (writeFails) disk.writeFails = path;
          try {
            disk.ReplaceFile(path, Parts("the new file"));
          } catch (const FatalError&) {
          }
        },
        ::testing::KilledBySignal(sig), "");
    EXPECT_EQ(ReadText(path), writeFails ? "old" : "the new file");
    EXPECT_EQ(ListFiles(dir.path()), std::vector<std::string>{"a.obj"});
  }
}

}  // namespace
