// Outputs named every way a build names them, through the real binary:
// devices, FIFOs and descriptors written through as streams, special files
// refused, names that meet through links or across FILEs refused before
// anything is written (and predicted by --check), and the object file
// patched in place however --obj spells it. Device nodes are made in the
// test's own folder with mknod; the machine's own are never touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "support/cli.h"
#include "support/scratch.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kStory = QRNGEN_SOURCE_DIR "/examples/story.obj";

// What a plain run on the example writes: its outputs beside it.
struct Reference {
  Bytes obj, pch, err;
};

const Reference& Plain() {
  static const Reference ref = [] {
    ScratchDir dir;
    const std::string exe = InstallQrngen(dir, std::nullopt);
    WriteBytes(dir.File("story.obj"), ReadBytes(kStory));
    CliResult r = RunProgram(exe,
                             {"-q", "--no-settings", "--pch", "story.pch", "--obj", "story.obj",
                              "--log", "story.err", "story.obj"},
                             dir.path());
    EXPECT_EQ(r.status, 0);
    return Reference{ReadBytes(dir.File("story.obj")), ReadBytes(dir.File("story.pch")),
                     ReadBytes(dir.File("story.err"))};
  }();
  return ref;
}

// A folder with the binary (no settings file) and the example.
class NamesCli : public ::testing::Test {
 protected:
  void SetUp() override {
    exe_ = InstallQrngen(dir_, std::nullopt);
    WriteBytes(File("story.obj"), ReadBytes(kStory));
  }
  CliResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), "--no-settings");
    return RunProgram(exe_, args, dir_.path());
  }
  std::string File(const std::string& name) const { return dir_.File(name); }
  std::vector<std::string> Files() const { return ListFiles(dir_.path()); }
  void Link(const std::string& to, const std::string& name) {
    std::filesystem::create_symlink(to, File(name));
  }
  // A character device that takes whatever is written, as /dev/null does.
  void MakeNull(const std::string& name) {
    ASSERT_EQ(mknod(File(name).c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << "needs root";
  }

  ScratchDir dir_;
  std::string exe_;
};

mode_t TypeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

// Each output at a character device, directly or through a link, is written
// through: the node stays as it was, and so does the folder.
TEST_F(NamesCli, CharacterDeviceAtAnOutputsNameIsWrittenThrough) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, for mknod";
  MakeNull("null");
  Link("null", "null.link");
  const struct {
    std::vector<std::string> args;
  } rows[] = {
      {{"--pch", "null"}},
      {{"--obj", "null"}},
      {{"--log", "null"}},
      {{"--pch", "null.link", "--obj", "null", "--log", "null.link"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args[0] + " " + row.args[1]);
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    args.push_back("story.obj");
    const std::vector<std::string> before = Files();

    CliResult r = Run(args);

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(TypeOf(File("null")), S_IFCHR);
    EXPECT_EQ(TypeOf(File("null.link")), S_IFLNK);
    // The log that no option names is added to beside the object file.
    std::vector<std::string> after = before;
    if (std::find(row.args.begin(), row.args.end(), "--log") == row.args.end()) {
      after.push_back("story.err");
      std::sort(after.begin(), after.end());
    }
    EXPECT_EQ(Files(), after);
    EXPECT_TRUE(ReadBytes(File("story.obj")) == ReadBytes(kStory));
    std::filesystem::remove(File("story.err"));
  }
}

// A FIFO gets exactly the bytes the output would hold as a file: the stack
// map, the patched object file, a whole log, and lines added to a log whose
// name is a link to it.
TEST_F(NamesCli, FifoAtAnOutputsNameGetsTheOutput) {
  ASSERT_EQ(mkfifo(File("fifo").c_str(), 0644), 0);
  Link("fifo", "story.err");
  const struct {
    const char* option;  // null: the log beside the object file, a link
    const Bytes& want;
  } rows[] = {
      {"--pch", Plain().pch},
      {"--obj", Plain().obj},
      {"--log", Plain().err},
      {nullptr, Plain().err},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.option ? row.option : "a link at the log's name");
    std::vector<std::string> args = {"-q"};
    if (row.option) args.insert(args.end(), {row.option, "fifo", "--log", "other.err"});
    if (row.option && std::string(row.option) == "--log") args.resize(3);
    args.push_back("story.obj");
    auto reader = std::async(std::launch::async, [&] { return ReadBytes(File("fifo")); });

    CliResult r = Run(args);

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(reader.get() == row.want);
    EXPECT_EQ(TypeOf(File("fifo")), S_IFIFO);
    EXPECT_EQ(TypeOf(File("story.err")), S_IFLNK);
    std::filesystem::remove(File("other.err"));
  }
}

// A descriptor's name leads to what is open there: here the captured
// standard output, which gets the stack map; the name stays a link. A link
// to a descriptor that is not open (as /dev/stdout is one, to
// /proc/self/fd/1) is never replaced: the run fails.
TEST_F(NamesCli, DescriptorsNameIsWrittenThrough) {
  CliResult r = Run({"-q", "--pch", "/dev/stdout", "--log", "story.err", "story.obj"});

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Bytes(r.out.begin(), r.out.end()) == Plain().pch);
  EXPECT_EQ(TypeOf("/dev/stdout"), S_IFLNK);

  Link("/proc/self/fd/99", "fd99");
  r = Run({"-q", "--pch", "fd99", "story.obj"});

  EXPECT_EQ(r.err, "story.obj: error: Cannot create file \"fd99\": No such file or directory\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(TypeOf(File("fd99")), S_IFLNK);
}

// A folder, a block device or a socket at an output's name: refused with one
// line before anything is written, and left as it is. A link to one is
// replaced like any other link.
TEST_F(NamesCli, FolderBlockDeviceOrSocketAtAnOutputsNameIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, for mknod";
  std::filesystem::create_directory(File("dir"));
  ASSERT_EQ(mknod(File("block").c_str(), S_IFBLK | 0600, makedev(7, 0)), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  const std::string sockName = File("sock");
  ASSERT_LT(sockName.size(), sizeof at.sun_path);
  sockName.copy(at.sun_path, sockName.size());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  const struct {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{"--pch", "dir"}, "Cannot create file \"dir\": Is a directory"},
      {{"--obj", "block"}, "Cannot create file \"block\": not a regular file"},
      {{"--log", "sock"}, "Cannot create file \"sock\": not a regular file"},
      {{"--pch", "story.pch", "--out-dir", "."},
       "Cannot write file \"./story.err\": Is a directory"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args[0] + " " + row.args[1]);
    if (row.args[0] == "--pch" && row.args[1] == "story.pch") {
      std::filesystem::create_directory(File("story.err"));
    }
    std::vector<std::string> args = row.args;
    args.push_back("story.obj");
    const std::vector<std::string> before = Files();
    for (bool check : {false, true}) {
      if (check) args.insert(args.begin(), "--check");
      CliResult r = Run(args);
      EXPECT_EQ(r.err, row.err + "\n");
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(Files(), before);
    }
    EXPECT_TRUE(ReadBytes(File("story.obj")) == ReadBytes(kStory));
    EXPECT_EQ(TypeOf(File("block")), S_IFBLK);
    EXPECT_EQ(TypeOf(File("sock")), S_IFSOCK);
  }
  close(sock);
}

// Names that meet, by the real path of their folder and their name or by the
// file they lead to, whether or not they exist yet: the call is refused with
// one line naming both before any file is written, and --check refuses it
// alike.
TEST_F(NamesCli, OutputsThatMeetAreRefusedBeforeAnythingIsWritten) {
  std::filesystem::create_directory(File("d"));
  Link("d", "l");
  WriteBytes(File("x.obj"), ReadBytes(kStory));
  WriteBytes(File("x.dat"), ReadBytes(kStory));
  std::filesystem::create_directories(File("a"));
  std::filesystem::create_directories(File("b"));
  WriteBytes(File("a/v.obj"), ReadBytes(kStory));
  WriteBytes(File("b/v.obj"), ReadBytes(kStory));
  WriteText(File("obj.ini"), "[system]\nOutOBJ=.obj, ON\n");
  WriteText(File("pch.ini"), "[system]\nOutPCH=.map, ON\nErrExt=.log\n");
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {"one file through a linked folder",
       {"--obj", "d/x", "--pch", "l/x", "--log", "d/s.err", "story.obj"},
       "Cannot create file \"l/x\": it is another name of the written-back file \"d/x\""},
      {"a FILE's write-back is another FILE",
       {"--settings", "obj.ini", "x.obj", "x.dat"},
       "Setting OutOBJ refused: the written-back file \"x.obj\" of \"x.dat\" is the object file "
       "\"x.obj\"."},
      {"two FILEs' logs are one file",
       {"x.obj", "x.dat"},
       "Setting ErrExt refused: the error log \"x.err\" of \"x.obj\" is also the error log of "
       "\"x.dat\"."},
      {"two FILEs' stack maps through a linked folder",
       {"--settings", "pch.ini", "--out-dir", "d", "x.obj", "l/../x.dat"},
       "Option --out-dir refused: \"l/../x.dat\" would write the outputs of \"x.obj\" in \"d\"."},
      {"the same FILE twice",
       {"story.obj", "./story.obj"},
       "Setting ErrExt refused: the error log \"story.err\" of \"story.obj\" is also the error log "
       "of \"./story.obj\"."},
      {"--out-dir and FILEs of one name",
       {"--out-dir", "o", "a/v.obj", "b/v.obj"},
       "Option --out-dir refused: \"b/v.obj\" would write the outputs of \"a/v.obj\" in \"o\"."},
  };
  const std::vector<std::string> before = Files();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    for (const char* mode : {"-q", "--check"}) {
      std::vector<std::string> args = row.args;
      args.insert(args.begin(), mode);
      CliResult r = Run(args);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, row.err + "\n");
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(Files(), before);
    }
    for (const char* file : {"story.obj", "x.obj", "x.dat", "a/v.obj", "b/v.obj"}) {
      EXPECT_TRUE(ReadBytes(File(file)) == ReadBytes(kStory)) << file;
    }
  }
}

// Outputs that are streams may meet: a compiler's /dev/null takes them all.
TEST_F(NamesCli, StreamsMayMeet) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, for mknod";
  MakeNull("null");
  CliResult r = Run({"--pch", "null", "--obj", "null", "--log", "null", "story.obj"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// A write-back name that is the object file itself, however spelled,
// patches it in place; a symbolic link named so stays a link. With --out-dir
// the other outputs go there.
TEST_F(NamesCli, WriteBackToTheObjectFileHoweverSpelledPatchesItInPlace) {
  Link(".", "self");
  Link("story.obj", "link.obj");
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> files;  // beside the binary and the object file
  } rows[] = {
      {"a hard link", {"--obj", "hard.obj", "--log", "s.err"}, {"hard.obj", "s.err"}},
      {"a linked folder", {"--obj", "self/story.obj", "--log", "s.err"}, {"s.err"}},
      {"a symbolic link", {"--obj", "link.obj", "--log", "s.err"}, {"s.err"}},
      {"--out-dir for the rest",
       {"--out-dir", "out", "--pch", "out/story.pch", "--obj", "story.obj"},
       {"out", "out/story.err", "out/story.pch"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    WriteBytes(File("story.obj"), ReadBytes(kStory));
    ASSERT_EQ(link(File("story.obj").c_str(), File("hard.obj").c_str()), 0);
    std::vector<std::string> args = row.args;
    args.insert(args.begin(), "-q");
    args.push_back("story.obj");

    CliResult r = Run(args);

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadBytes(File("story.obj")) == Plain().obj);
    EXPECT_EQ(TypeOf(File("link.obj")), S_IFLNK);
    EXPECT_EQ(TypeOf(File("self")), S_IFLNK);
    // Another name of the object file keeps the file as it was.
    EXPECT_TRUE(ReadBytes(File("hard.obj")) == ReadBytes(kStory));
    std::vector<std::string> want = {"link.obj", "qrngen", "self", "story.obj", "hard.obj"};
    want.insert(want.end(), row.files.begin(), row.files.end());
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    EXPECT_EQ(Files(), want);
    std::filesystem::remove_all(File("out"));
    std::filesystem::remove(File("s.err"));
    std::filesystem::remove(File("hard.obj"));
  }
}

// A FILE whose path runs through a regular file is not found, as a missing
// one is.
TEST_F(NamesCli, FilePathThroughAFileIsNotFound) {
  CliResult r = Run({"story.obj/x.obj"});
  EXPECT_TRUE(r.out.ends_with("\r\nError : file story.obj/x.obj not found.\r\n")) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
}

// The settings are read once for the call, and their warnings told once,
// however many FILEs it has.
TEST_F(NamesCli, SettingsAreReadOncePerCall) {
  WriteText(File("q.ini"), "[system]\nOutPCH=.pch, ON\nBogus=1\n");
  WriteBytes(File("a.obj"), ReadBytes(kStory));
  // The leak check of a sanitizer build cannot run under ptrace.
  CliResult r =
      RunProgram("/usr/bin/strace",
                 {"-f", "-E", "LSAN_OPTIONS=detect_leaks=0", "-e", "trace=open,openat", "-o",
                  File("trace.txt"), exe_, "--settings", "q.ini", "story.obj", "a.obj"},
                 dir_.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "Settings file \"q.ini\", line 3: [system] has no key \"Bogus\"; the line is "
            "ignored.\n");
  const std::string trace = ReadText(File("trace.txt"));
  size_t opens = 0;
  for (size_t at = trace.find("\"q.ini\""); at != std::string::npos;
       at = trace.find("\"q.ini\"", at + 1)) {
    ++opens;
  }
  EXPECT_EQ(opens, 1u) << trace;
  EXPECT_TRUE(Exists(File("story.pch")));
  EXPECT_TRUE(Exists(File("a.pch")));
}

}  // namespace
