// The real binary run by root and by other users (setpriv), on object files
// of other owners and groups, with access control lists, extended attributes,
// links and read-only modes: the patched file keeps the rights of the file
// it replaces as far as the user may give them, and never gives anyone a
// right they did not have. Needs root, and the tools of the Debian packages
// acl and attr (setfacl, getfacl, setfattr, getfattr) and util-linux
// (setpriv).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/builder.h"
#include "support/cli.h"
#include "support/scratch.h"

namespace {

using Bytes = std::vector<uint8_t>;

const char kBothOutputs[] = "[system]\nOutPCH=.pch, ON\nOutOBJ=.obj, ON\n";
const std::string kEarlierMap = "an earlier stack map";

// A shell command in dir; its standard output.
std::string Shell(const std::string& dir, const std::string& command) {
  CliResult r = RunProgram("/bin/sh", {"-c", command}, dir);
  EXPECT_EQ(r.status, 0) << command << ": " << r.err;
  return r.out;
}

bool HaveTools() {
  for (const char* tool : {"/usr/bin/setpriv", "/usr/bin/setfacl", "/usr/bin/getfacl",
                           "/usr/bin/setfattr", "/usr/bin/getfattr"}) {
    if (access(tool, X_OK) != 0) return false;
  }
  return true;
}

struct Row {
  const char* name;
  std::string setup{};              // shell commands in the folder, as root
  std::vector<std::string> user{};  // setpriv's options; empty: root runs it
  std::string arg = "story.obj";
  int status = 0;
  std::string err{};
  // For a run that succeeds, what story.obj is then.
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  std::string acl{};    // getfacl's entries; empty: none beyond the mode
  std::string attrs{};  // getfattr's user.* attributes
};

const std::vector<std::string> kMember = {"--reuid=2002", "--regid=2002", "--groups=3000"};
const std::vector<std::string> kStranger = {"--reuid=2002", "--regid=100", "--clear-groups"};

TEST(RightsCli, PatchedFileKeepsItsRightsAndNeverWidensThem) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to play other users with setpriv";
  if (!HaveTools())
    GTEST_SKIP() << "needs setpriv, and setfacl and getfacl (acl), setfattr and getfattr (attr)";
  const Row rows[] = {
      {.name = "root keeps the owner, group, mode, list and attributes",
       .setup = "chown 2001:3000 story.obj && chmod 0600 story.obj && setfacl -m u:2005:rw "
                "story.obj && setfattr -n user.note -v kept story.obj",
       .uid = 2001,
       .gid = 3000,
       .mode = 0660,
       .acl = "user::rw-\nuser:2005:rw-\ngroup::---\nmask::rw-\nother::---\n",
       .attrs = "user.note=\"kept\"\n"},
      {.name = "a member of the group keeps the group",
       .setup = "chown 2001:3000 story.obj && chmod 0660 story.obj",
       .user = kMember,
       .uid = 2002,
       .gid = 3000,
       .mode = 0660},
      {.name = "without the group, the group's rights go",
       .setup = "chown 2001:3000 story.obj && chmod 0666 story.obj",
       .user = kStranger,
       .uid = 2002,
       .gid = 100,
       .mode = 0606},
      {.name = "without the group, the list's group entry goes",
       .setup = "chown 2001:3000 story.obj && chmod 0640 story.obj && setfacl -m "
                "u:2002:rw,u:2005:r story.obj",
       .user = kStranger,
       .uid = 2002,
       .gid = 100,
       .mode = 0660,
       .acl = "user::rw-\nuser:2002:rw-\nuser:2005:r--\ngroup::---\nmask::rw-\nother::---\n"},
      {.name = "without the group, set-group-ID goes",
       .setup = "chown 2001:3000 story.obj && chmod 2666 story.obj",
       .user = kStranger,
       .uid = 2002,
       .gid = 100,
       .mode = 0606},
      {.name = "the list's last entry, the others', is narrowed like the rest",
       .setup = "chown 2001:3000 story.obj && chmod 0606 story.obj && setfacl -m u:2005:r "
                "story.obj",
       .user = kStranger,
       .uid = 2002,
       .gid = 100,
       .mode = 0640,
       .acl = "user::rw-\nuser:2005:r--\ngroup::---\nmask::r--\nother::---\n"},
      {.name = "a file without a list takes none from the folder's default list",
       .setup = "setfacl -d -m u:2005:rw . && chmod 0640 story.obj",
       .uid = 0,
       .gid = 0,
       .mode = 0640},
      {.name = "the old owner gets no more through the group than they had",
       .setup = "chown 2001:3000 story.obj && chmod 0466 story.obj",
       .user = kMember,
       .uid = 2002,
       .gid = 3000,
       .mode = 0444},
      {.name = "a link to a private file: the file's mode, not the default",
       .setup = "mkdir -m 0700 private && mv story.obj private/ && chmod 0600 "
                "private/story.obj && ln -s private/story.obj story.obj",
       .uid = 0,
       .gid = 0,
       .mode = 0600},
      {.name = "read-only for its owner",
       .setup = "chown 2001:2001 story.obj && chmod 0444 story.obj",
       .user = {"--reuid=2001", "--regid=2001", "--clear-groups"},
       .status = 1,
       .err = "Cannot write file \"story.obj\": it is read-only\n"},
      {.name = "read-only for a member of the group",
       .setup = "chown 2001:3000 story.obj && chmod 0646 story.obj",
       .user = kMember,
       .status = 1,
       .err = "Cannot write file \"story.obj\": it is read-only\n"},
      {.name = "in a folder that may not be searched",
       .setup = "mkdir -m 0700 locked && cp story.obj locked/",
       .user = kMember,
       .arg = "locked/story.obj",
       .status = 1,
       .err = "Cannot open file \"locked/story.obj\": Permission denied\n"},
  };
  const Bytes original = ManyProcedures(10, 1);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);  // every user may make files in it
    const std::string exe = InstallQrngen(dir, kBothOutputs);
    WriteBytes(dir.File("story.obj"), original);
    WriteText(dir.File("story.pch"), kEarlierMap);
    // Root's earlier stack map, which any user may replace.
    ASSERT_EQ(chmod(dir.File("story.pch").c_str(), 0666), 0);
    Shell(dir.path(), row.setup);
    const std::string target =
        std::filesystem::is_symlink(dir.File("story.obj")) ? "private/story.obj" : row.arg;
    const Bytes before = ReadBytes(dir.File(target));

    std::vector<std::string> args = row.user;
    args.push_back(exe);
    args.push_back(row.arg);
    CliResult r = row.user.empty() ? RunProgram(exe, {row.arg}, dir.path())
                                   : RunProgram("/usr/bin/setpriv", args, dir.path());

    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.status, row.status);
    if (row.status != 0) {
      EXPECT_TRUE(ReadBytes(dir.File(row.arg)) == before);
      EXPECT_EQ(ReadText(dir.File("story.pch")), kEarlierMap);
      continue;
    }
    struct stat st;
    ASSERT_EQ(lstat(dir.File("story.obj").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_TRUE(ReadBytes(dir.File("story.obj")) != original);
    EXPECT_EQ(st.st_uid, row.uid);
    EXPECT_EQ(st.st_gid, row.gid);
    EXPECT_EQ(st.st_mode & 07777, row.mode) << std::oct << (st.st_mode & 07777);
    const std::string acl = Shell(dir.path(), "getfacl -n -c -s story.obj");
    EXPECT_EQ(acl, row.acl.empty() ? "" : row.acl + "\n");
    EXPECT_EQ(Shell(dir.path(), "getfattr --absolute-names -d story.obj | sed -n 's/^user/user/p'"),
              row.attrs);
    // The file the link led to is left as it was.
    if (target != row.arg) {
      EXPECT_TRUE(ReadBytes(dir.File(target)) == before);
    }
  }
}

// A file the user may not write is refused only when it would change: one
// that holds the patched bytes already is left alone, and the run succeeds.
TEST(RightsCli, ReadOnlyFileThatNeedsNoPatchIsFine) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to play other users with setpriv";
  if (!HaveTools()) GTEST_SKIP() << "needs setpriv";
  ScratchDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  const std::string exe = InstallQrngen(dir, kBothOutputs);
  WriteBytes(dir.File("story.obj"), ManyProcedures(10, 1));
  ASSERT_EQ(RunProgram(exe, {"story.obj"}, dir.path()).status, 0);  // patched by root
  const Bytes patched = ReadBytes(dir.File("story.obj"));
  Shell(dir.path(), "chown 2001:2001 story.obj && chmod 0444 story.obj && rm story.pch");

  CliResult r =
      RunProgram("/usr/bin/setpriv",
                 {"--reuid=2001", "--regid=2001", "--clear-groups", exe, "story.obj"}, dir.path());

  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(ReadBytes(dir.File("story.obj")) == patched);
  EXPECT_TRUE(Exists(dir.File("story.pch")));
}

// A stack map where there was none has the rights that a plain create in its
// folder gives, as a file that touch makes beside it has: those of the
// folder's default access control list, or else 0666 less the umask.
TEST(RightsCli, NewStackMapHasTheRightsOfAPlainCreate) {
  if (!HaveTools())
    GTEST_SKIP() << "needs setpriv, and setfacl and getfacl (acl), setfattr and getfattr (attr)";
  const struct {
    const char* name;
    std::string setup;
    mode_t mode;
  } rows[] = {
      // The scratch folder is 0700: the default list takes nothing for the
      // owning group and the others from its mode.
      {"a default list", "setfacl -d -m g:2000:rw . && umask 022", 0660},
      {"umask 022", "umask 022", 0644},
      {"umask 077", "umask 077", 0600},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    const std::string exe = InstallQrngen(dir, kBothOutputs);
    WriteBytes(dir.File("story.obj"), ManyProcedures(10, 1));

    Shell(dir.path(), row.setup + " && touch touched && exec ./qrngen story.obj >/dev/null");

    EXPECT_EQ(Shell(dir.path(), "getfacl -n -c story.pch"),
              Shell(dir.path(), "getfacl -n -c touched"));
    struct stat st;
    ASSERT_EQ(stat(dir.File("story.pch").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, row.mode) << std::oct << (st.st_mode & 07777);
  }
}

}  // namespace

namespace {

// One rule for every output: a regular file at its name that the user may
// not write is not replaced, whoever owns it and though the folder would let
// them rename it. The run fails with one line and leaves the file; root may
// write every file, and replaces it.
TEST(RightsCli, ReadOnlyFileAtAnyOutputsNameIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to play other users with setpriv";
  if (!HaveTools()) GTEST_SKIP() << "needs setpriv";
  for (const char* option : {"--pch", "--log", "--obj"}) {
    for (bool root : {false, true}) {
      SCOPED_TRACE(std::string(option) + (root ? " as root" : " as a member of the group"));
      ScratchDir dir;
      ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);  // a shared folder
      const std::string exe = InstallQrngen(dir, std::nullopt);
      WriteBytes(dir.File("story.obj"), ManyProcedures(10, 1));
      ASSERT_EQ(chmod(dir.File("story.obj").c_str(), 0666), 0);
      WriteText(dir.File("x"), "someone else's");
      Shell(dir.path(), "chown 2001:3000 x && chmod 0444 x");
      std::vector<std::string> args = {"--no-settings", option, "x"};
      if (std::string(option) != "--log") args.insert(args.end(), {"--log", "run.err"});
      args.push_back("story.obj");
      if (!root) args.insert(args.begin(), exe);
      if (!root) args.insert(args.begin(), kMember.begin(), kMember.end());

      CliResult r = root ? RunProgram(exe, args, dir.path())
                         : RunProgram("/usr/bin/setpriv", args, dir.path());

      EXPECT_EQ(r.err, root ? "" : "Cannot write file \"x\": it is read-only\n");
      EXPECT_EQ(r.status, root ? 0 : 1);
      EXPECT_EQ(ReadText(dir.File("x")) == "someone else's", !root);
      EXPECT_TRUE(ReadBytes(dir.File("story.obj")) == ManyProcedures(10, 1));
    }
  }
}

}  // namespace
