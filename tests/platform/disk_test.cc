#include "platform/disk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "support/cli.h"
#include "support/fatal.h"
#include "support/faulty_disk.h"
#include "support/scratch.h"

namespace {

std::vector<std::span<const uint8_t>> Parts(const std::string& text) {
  return {std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size())};
}

void Write(OutputFile& file, const std::string& text) {
  ASSERT_TRUE(file.Write(text.data(), text.size()));
}

void Append(AppendFile& file, const std::string& text) {
  ASSERT_EQ(file.Append(text.data(), text.size()), text.size());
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
  EXPECT_EQ(RealDisk().ReadFile(dir.File("a")), (TBytes{0x53, 0x00, 0xFF}));
  EXPECT_EQ(FatalMessage([&] { RealDisk().ReadFile(dir.File("none")); }),
            "Cannot open file \"" + dir.File("none") + "\": No such file or directory");
}

// A staged file takes its name only when committed: until then the name keeps
// the earlier file, and one dropped without Commit leaves nothing behind. It
// has no name at all until then, unless the file system cannot make unnamed
// files.
TEST(Disk, StagedFileReplacesOnlyOnCommit) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    ScratchDir dir;
    FaultyDisk disk(dir.path());
    disk.noUnnamedFiles = !unnamed;
    const std::string path = dir.File("a.pch");
    WriteText(path, "earlier");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    {
      auto dropped = disk.Stage(path);
      Write(*dropped, "dropped");
    }
    EXPECT_EQ(ReadText(path), "earlier");
    EXPECT_EQ(ListFiles(dir.path()), std::vector<std::string>{"a.pch"});

    auto file = disk.Stage(path);
    Write(*file, "ST");
    Write(*file, "CK");
    EXPECT_EQ(ReadText(path), "earlier");
    EXPECT_EQ(ListFiles(dir.path()).size(), unnamed ? 1u : 2u);
    file->Commit();
    EXPECT_EQ(ReadText(path), "STCK");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    file.reset();
    EXPECT_EQ(ListFiles(dir.path()), std::vector<std::string>{"a.pch"});
  }
}

// A committed file is as new as its commit, however long ago it was
// written: the stack map is written before the object file and must still be
// the newer of the two.
TEST(Disk, CommittedFileTakesTheTimeOfTheCommit) {
  ScratchDir dir;
  FaultyDisk disk(dir.path());
  disk.noUnnamedFiles = true;  // a name to reach the file by while it is staged
  const std::string path = dir.File("a.pch");
  auto file = disk.Stage(path);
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
    EXPECT_EQ(errno, EWOULDBLOCK);
    staged.reset();
    EXPECT_EQ(ReadText(path), "held");
    EXPECT_EQ(ListFiles(dir.path()), std::vector<std::string>{"a.pch"});  // no temporary file left
  }

  // Released, the file takes writers again.
  RealDisk().ReplaceFile(path, Parts("new"));
  auto append = RealDisk().OpenAppend(path);
  ASSERT_NE(append, nullptr);
  Append(*append, "+more");
  append.reset();
  EXPECT_EQ(ReadText(path), "new+more");
}

TEST(Disk, OpenAppendCreatesAndAppends) {
  ScratchDir dir;
  for (const char* text : {"one\r\n", "two\r\n"}) {
    auto file = RealDisk().OpenAppend(dir.File("a.err"));
    ASSERT_NE(file, nullptr);
    Append(*file, text);
  }
  EXPECT_EQ(ReadText(dir.File("a.err")), "one\r\ntwo\r\n");
  auto file = RealDisk().OpenAppend(dir.File("a.err"));
  ASSERT_TRUE(file->CutBack(5));
  EXPECT_EQ(ReadText(dir.File("a.err")), "one\r\n");
  EXPECT_EQ(RealDisk().OpenAppend(dir.File("none/a.err")), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

TEST(Disk, ReplaceFileKeepsTheMode) {
  ScratchDir dir;
  WriteText(dir.File("a.obj"), "old, and longer than the new");
  ASSERT_EQ(chmod(dir.File("a.obj").c_str(), 0640), 0);

  const std::string a = "ne", b = "w";
  RealDisk().ReplaceFile(dir.File("a.obj"), {Parts(a)[0], Parts(b)[0]});

  EXPECT_EQ(ReadText(dir.File("a.obj")), "new");
  struct stat st;
  ASSERT_EQ(stat(dir.File("a.obj").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ListFiles(dir.path()), std::vector<std::string>{"a.obj"});
}

// A symbolic link at the name is replaced, never written through: a link
// planted there cannot make the tool overwrite the file it points to, or
// create it.
TEST(Disk, ReplaceFileReplacesALinkNotItsTarget) {
  ScratchDir dir;
  WriteText(dir.File("victim.txt"), "not to be touched");
  std::filesystem::create_symlink("victim.txt", dir.File("a.obj"));
  std::filesystem::create_symlink("none.txt", dir.File("b.obj"));

  RealDisk().ReplaceFile(dir.File("a.obj"), Parts("new"));
  auto staged = RealDisk().Stage(dir.File("b.obj"));
  Write(*staged, "STCK");
  staged->Commit();

  EXPECT_EQ(ReadText(dir.File("victim.txt")), "not to be touched");
  EXPECT_EQ(ReadText(dir.File("a.obj")), "new");
  EXPECT_EQ(ReadText(dir.File("b.obj")), "STCK");
  EXPECT_FALSE(std::filesystem::is_symlink(dir.File("a.obj")));
  EXPECT_FALSE(std::filesystem::is_symlink(dir.File("b.obj")));
  EXPECT_EQ(ListFiles(dir.path()), (std::vector<std::string>{"a.obj", "b.obj", "victim.txt"}));
}

// A file that ReadFile read is only replaced while it is still the file that
// was read: another process that rewrote it, renamed another file over it or
// removed it meanwhile keeps what it did. The stamp is the file's device,
// inode, size and times, so even a rewrite in place to the same size and
// modification time shows. The file is known by the name it was read under
// spelled otherwise, and by another name of it (an output named by option).
TEST(Disk, ReplaceFileRefusesAFileChangedSinceItWasRead) {
  const struct {
    const char* name;
    void (*change)(const std::string& path);
  } rows[] = {
      {"rewritten in place", [](const std::string& path) { WriteText(path, "other"); }},
      {"rewritten, same size and time",
       [](const std::string& path) {
         struct stat st;
         ASSERT_EQ(stat(path.c_str(), &st), 0);
         WriteText(path, "OLD");
         const struct timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
       }},
      {"replaced",
       [](const std::string& path) {
         WriteText(path + ".new", "old");
         ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
       }},
      {"removed", [](const std::string& path) { ASSERT_EQ(unlink(path.c_str()), 0); }},
  };
  for (const auto& row : rows) {
    for (const char* target : {"a.obj", "./a.obj", "b.obj"}) {
      SCOPED_TRACE(std::string(row.name) + ", written to " + target);
      ScratchDir dir;
      const std::string path = dir.File("a.obj");
      const std::string written = dir.File(target);
      WriteText(path, "old");
      if (std::string(target) == "b.obj") {
        ASSERT_EQ(link(path.c_str(), written.c_str()), 0);
      }
      const std::vector<std::string> files = ListFiles(dir.path());
      PosixDisk disk;
      ASSERT_EQ(disk.ReadFile(path), (TBytes{'o', 'l', 'd'}));
      row.change(path);
      const std::string after = Exists(written) ? ReadText(written) : "(none)";

      EXPECT_EQ(FatalMessage([&] { disk.ReplaceFile(written, Parts("patched")); }),
                "Cannot write file \"" + written +
                    "\": another process changed or replaced it during the run");
      EXPECT_EQ(Exists(written) ? ReadText(written) : "(none)", after);
      // No temporary file left.
      EXPECT_EQ(ListFiles(dir.path()).size(), files.size() - (Exists(path) ? 0 : 1));
    }
  }
  // Unchanged, it is replaced.
  ScratchDir dir;
  const std::string path = dir.File("a.obj");
  WriteText(path, "old");
  PosixDisk disk;
  disk.ReadFile(path);
  disk.ReplaceFile(path, Parts("patched"));
  EXPECT_EQ(ReadText(path), "patched");
}

// A file the loader would refuse is not written: the 2 GiB of parts lie in
// memory that is never touched.
TEST(Disk, ReplaceFileRefuses2GiB) {
  const size_t size = size_t{1} << 31;
  void* block = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(block, MAP_FAILED);
  const auto* bytes = static_cast<const uint8_t*>(block);
  ScratchDir dir;
  const std::string path = dir.File("a.obj");
  WriteText(path, "old");
  FaultyDisk disk(dir.path());
  disk.folderReadOnly = true;  // a temporary file that should not be made fails at once

  EXPECT_EQ(
      FatalMessage([&] {
        disk.ReplaceFile(path, {std::span(bytes, size - 8), std::span(bytes, 8)});
      }),
      "Cannot create file \"" + path +
          "\": it would be 2147483648 bytes, and a file of 2 GiB or more cannot be read back");
  EXPECT_EQ(ReadText(path), "old");
  EXPECT_EQ(ListFiles(dir.path()), std::vector<std::string>{"a.obj"});
  munmap(block, size);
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

// Between the last check and the rename another process puts another file
// at the name of the file that was read: the exchange brings that file out,
// the check after it sees it, and it is swapped back. The write-back leaves
// the other process's file in place; a stack map that describes the file
// read leaves an earlier stack map, or no stack map, as it was.
TEST(Disk, ChangeBetweenTheLastCheckAndTheRenameIsUndone) {
  const struct {
    const char* name;
    bool writeBack;
    bool earlierMap;
  } rows[] = {
      {"the write-back", true, false},
      {"a stack map over an earlier one", false, true},
      {"a stack map where there was none", false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    const std::string obj = dir.File("a.obj"), pch = dir.File("a.pch");
    WriteText(obj, "old");
    if (row.earlierMap) WriteText(pch, "earlier");
    FaultyDisk disk(dir.path());
    disk.ReadFile(obj);
    disk.DependOn(obj);
    bool changed = false;
    disk.beforeRename = [&](const std::string&) {
      if (changed) return;  // not the swap back
      changed = true;
      WriteText(obj + ".new", "other");
      ASSERT_EQ(rename((obj + ".new").c_str(), obj.c_str()), 0);
    };

    if (row.writeBack) {
      EXPECT_EQ(FatalMessage([&] { disk.ReplaceFile(obj, Parts("patched")); }),
                "Cannot write file \"" + obj +
                    "\": another process changed or replaced it during the run");
    } else {
      auto staged = disk.Stage(pch);
      Write(*staged, "STCK");
      EXPECT_EQ(FatalMessage([&] { staged->Commit(); }),
                "Cannot write file \"" + pch + "\": another process changed or replaced \"" + obj +
                    "\" during the run");
    }
    EXPECT_TRUE(changed);
    EXPECT_EQ(ReadText(obj), "other");
    EXPECT_EQ(Exists(pch) ? ReadText(pch) : "(none)", row.earlierMap ? "earlier" : "(none)");
    EXPECT_EQ(ListFiles(dir.path()).size(), row.earlierMap ? 2u : 1u);  // no temporary file
  }
}

// After the exchange, and before the check that then fails, another process
// puts a newer file of its own at the name and changes the object file: the
// run fails, and neither moves nor removes that file, nor the earlier stack
// map (which it leaves at the temporary name). Its own file went with the
// other process's rename.
TEST(Disk, SwapBackLeavesAFileThatIsNotItsOwn) {
  for (bool earlierMap : {true, false}) {
    SCOPED_TRACE(earlierMap ? "exchanged with an earlier stack map" : "renamed: no stack map");
    ScratchDir dir;
    const std::string obj = dir.File("a.obj"), pch = dir.File("a.pch");
    WriteText(obj, "old");
    if (earlierMap) WriteText(pch, "earlier");
    FaultyDisk disk(dir.path());
    disk.ReadFile(obj);
    disk.DependOn(obj);
    int renames = 0;
    disk.afterRename = [&](const std::string&) {
      if (++renames > 1) return;  // not the swap back
      WriteText(pch + ".new", "theirs");
      ASSERT_EQ(rename((pch + ".new").c_str(), pch.c_str()), 0);
      WriteText(obj, "new");
    };
    auto staged = disk.Stage(pch);
    Write(*staged, "STCK");

    EXPECT_EQ(FatalMessage([&] { staged->Commit(); }),
              "Cannot write file \"" + pch + "\": another process changed or replaced \"" + obj +
                  "\" during the run");
    staged.reset();
    EXPECT_EQ(renames, 1);
    EXPECT_EQ(ReadText(pch), "theirs");
    std::vector<std::string> left;
    for (const std::string& name : ListFiles(dir.path())) left.push_back(ReadText(dir.File(name)));
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, earlierMap ? (std::vector<std::string>{"earlier", "new", "theirs"})
                               : (std::vector<std::string>{"new", "theirs"}));
  }
}

// A file system that cannot exchange two files answers EINVAL, ENOSYS or
// EOPNOTSUPP: the file goes in place by a rename. Any other error fails, and
// the earlier file stays.
TEST(Disk, ExchangeThatTheFileSystemCannotMakeIsARename) {
  const struct {
    int error;
    std::string message;  // after the file's quoted name; empty: done
  } rows[] = {
      {EINVAL, ""},
      {ENOSYS, ""},
      {EOPNOTSUPP, ""},
      {EIO, ": Input/output error"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.error);
    ScratchDir dir;
    const std::string path = dir.File("a.obj");
    WriteText(path, "old");
    FaultyDisk disk(dir.path());
    disk.exchangeError = row.error;
    disk.ReadFile(path);

    const std::string error = FatalMessage([&] { disk.ReplaceFile(path, Parts("new")); });

    EXPECT_EQ(error, row.message.empty() ? "no error"
                                         : "Cannot create file \"" + path + "\"" + row.message);
    EXPECT_EQ(ReadText(path), row.message.empty() ? "new" : "old");
    EXPECT_EQ(ListFiles(dir.path()), std::vector<std::string>{"a.obj"});
  }
}

// getfacl's entries for the file at path, the mode's three among them.
std::string Acl(const std::string& path) {
  CliResult r = RunProgram("/usr/bin/getfacl", {"-n", "-c", path}, "/");
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// A new file has the rights that a plain create in its folder gives: those
// of the folder's default access control list, or else 0666 less the umask.
// A chmod would show: it sets the list's mask (r-- for a umask of 022 where
// the list grants rw-). An unnamed staged file as a named one, and one that
// the system made without the umask, as older kernels do where there are no
// lists.
TEST(Disk, NewFileHasTheRightsOfAPlainCreate) {
  if (access("/usr/bin/setfacl", X_OK) != 0 || access("/usr/bin/getfacl", X_OK) != 0) {
    GTEST_SKIP() << "needs setfacl and getfacl (acl)";
  }
  const struct {
    const char* name;
    const char* defaultAcl;  // empty: none
    mode_t umask;
    mode_t mode;
  } rows[] = {
      // The scratch folder is 0700: the default list takes nothing for the
      // owning group and the others from its mode.
      {"a default list", "g:2000:rw", 022, 0660},
      {"umask 022", "", 022, 0644},
      {"umask 077", "", 077, 0600},
  };
  enum { kUnnamed, kNamed, kUnnamedWithoutUmask };
  const char* const kinds[] = {"unnamed", "named", "unnamed, made without the umask"};
  for (const auto& row : rows) {
    for (int kind : {kUnnamed, kNamed, kUnnamedWithoutUmask}) {
      if (kind == kUnnamedWithoutUmask && *row.defaultAcl != '\0') continue;
      SCOPED_TRACE(std::string(row.name) + ", " + kinds[kind]);
      ScratchDir dir;
      if (*row.defaultAcl != '\0') {
        ASSERT_EQ(
            RunProgram("/usr/bin/setfacl", {"-d", "-m", row.defaultAcl, dir.path()}, "/").status,
            0);
      }
      FaultyDisk disk(dir.path());
      disk.noUnnamedFiles = kind == kNamed;
      disk.unnamedWithoutUmask = kind == kUnnamedWithoutUmask;
      const mode_t umaskBefore = umask(row.umask);
      close(open(dir.File("touched").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
      auto staged = disk.Stage(dir.File("new.pch"));
      Write(*staged, "STCK");
      staged->Commit();
      umask(umaskBefore);

      EXPECT_EQ(Acl(dir.File("new.pch")), Acl(dir.File("touched")));
      struct stat st;
      ASSERT_EQ(stat(dir.File("new.pch").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, row.mode) << std::oct << (st.st_mode & 07777);
    }
  }
}

// A name of 255 bytes, the most there may be: the temporary name that the
// staged file takes on its way is cut to fit, an unnamed file's as a named
// one's.
TEST(Disk, LongestNameTakesATemporaryNameThatFits) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    ScratchDir dir;
    const std::string name(255, 'a');
    WriteText(dir.File(name), "old");
    FaultyDisk disk(dir.path());
    disk.noUnnamedFiles = !unnamed;
    disk.ReplaceFile(dir.File(name), Parts("new"));
    EXPECT_EQ(ReadText(dir.File(name)), "new");
    EXPECT_EQ(ListFiles(dir.path()), std::vector<std::string>{name});
  }
}

// A file that another process writes while it is read (a compiler rewriting
// it in place) is not taken for a file: half of one and half of another, or
// a part, would be loaded as if whole.
TEST(Disk, ReadFileRefusesAFileChangedWhileItIsRead) {
  ScratchDir dir;
  const std::string path = dir.File("a.obj");
  WriteText(path, "the first version");
  FaultyDisk disk(dir.path());
  bool changed = false;
  disk.beforeRead = [&] {
    if (!changed) WriteText(path, "2nd");
    changed = true;
  };
  EXPECT_EQ(FatalMessage([&] { disk.ReadFile(path); }),
            "Cannot open file \"" + path + "\": another process changed it while it was read");
}

// Two runs that write the same bytes: the one whose check finds the other's
// file in place finds its work done, whatever the stamp says, and leaves the
// file as it is; the stack map that follows describes that file.
TEST(Disk, SecondOfTwoRunsWithTheSameBytesSucceeds) {
  ScratchDir dir;
  const std::string obj = dir.File("a.obj"), pch = dir.File("a.pch");
  WriteText(obj, "old");
  PosixDisk first;
  FaultyDisk second(dir.path());
  first.ReadFile(obj);
  second.ReadFile(obj);
  second.DependOn(obj);
  // The first run puts its file in place while the second writes its own.
  bool firstDone = false;
  second.beforeWrite = [&] {
    if (!firstDone) first.ReplaceFile(obj, Parts("patched"));
    firstDone = true;
  };
  struct stat put;
  second.ReplaceFile(obj, Parts("patched"));
  ASSERT_EQ(stat(obj.c_str(), &put), 0);
  auto staged = second.Stage(pch);
  Write(*staged, "STCK");
  staged->Commit();

  struct stat now;
  ASSERT_EQ(stat(obj.c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, put.st_ino);
  EXPECT_EQ(ReadText(obj), "patched");
  EXPECT_EQ(ReadText(pch), "STCK");
  EXPECT_EQ(ListFiles(dir.path()), (std::vector<std::string>{"a.obj", "a.pch"}));
}

// The error log is opened without waiting and only when it is a regular
// file: a FIFO or a device at its name is refused, never written to.
TEST(Disk, OpenAppendWritesThroughAStreamAndRefusesOtherSpecialFiles) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.File("dir.err"));
  EXPECT_EQ(RealDisk().OpenAppend(dir.File("dir.err")), nullptr);
  EXPECT_EQ(errno, EISDIR);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  const std::string sockName = dir.File("sock.err");
  ASSERT_LT(sockName.size(), sizeof at.sun_path);
  sockName.copy(at.sun_path, sockName.size());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  EXPECT_EQ(RealDisk().OpenAppend(sockName), nullptr);
  EXPECT_EQ(errno, kNotRegularFile);
  close(sock);

  // A FIFO (here with its reader already there) and a character device,
  // also through a link, are written to as they are.
  ASSERT_EQ(mkfifo(dir.File("fifo.err").c_str(), 0644), 0);
  const int reader = open(dir.File("fifo.err").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::filesystem::create_symlink("fifo.err", dir.File("link.err"));
  auto fifo = RealDisk().OpenAppend(dir.File("link.err"));
  ASSERT_NE(fifo, nullptr);
  EXPECT_TRUE(fifo->IsStream());
  EXPECT_EQ(fifo->LastByte(), -1);
  Append(*fifo, "ab");
  EXPECT_TRUE(fifo->Sync());
  char got[3] = {};
  EXPECT_EQ(read(reader, got, sizeof got), 2);
  EXPECT_STREQ(got, "ab");
  close(reader);
  ASSERT_EQ(mknod(dir.File("null.err").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  auto null = RealDisk().OpenAppend(dir.File("null.err"));
  ASSERT_NE(null, nullptr);
  Append(*null, "gone");
  EXPECT_TRUE(null->Sync());
  EXPECT_TRUE(std::filesystem::is_character_file(dir.File("null.err")));

  // The last byte tells whether an earlier run ended its last line.
  auto file = RealDisk().OpenAppend(dir.File("a.err"));
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(file->IsStream());
  EXPECT_EQ(file->LastByte(), -1);
  Append(*file, "ab");
  EXPECT_EQ(file->LastByte(), 'b');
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
