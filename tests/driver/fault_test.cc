// The whole tool in-process on a disk that fails on demand: whatever fails,
// the object file and an earlier stack map stay byte for byte what they were,
// no temporary file is left, the error goes to standard error and the exit
// status is 1.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "support/builder.h"
#include "support/cli.h"
#include "support/faulty_disk.h"
#include "support/scratch.h"

namespace {

const char kPatchInPlace[] = "[system]\nOutOBJ=.obj, ON\n";
const char kBothOutputs[] = "[system]\nOutPCH=.pch, ON\nOutOBJ=.obj, ON\n";

// One procedure, 1 + 2 returned, and no PTCH section: loading it logs
// nothing, and writing it back adds an empty PTCH section, so a write-back
// that went through would show.
std::vector<uint8_t> ObjectFile() {
  return ObjectFileBuilder()
      .Code({0x0000, 0x55, 2, 0x0A, 0x0B, 0x3E, 0x35})
      .Proc(1, "main", 2)
      .Build();
}

struct ToolRun {
  int status = -1;
  std::string out, err;
};

// Runs the tool on dir/story.obj, its settings file being ini.
ToolRun RunTool(FaultyDisk& disk, const ScratchDir& dir, const std::string& ini) {
  WriteText(dir.File("qrngen.ini"), ini);
  std::string arg = dir.File("story.obj");
  char* argv[] = {const_cast<char*>("qrngen"), arg.data()};
  std::ostringstream out, err;
  ToolRun run;
  run.status = QrngenMain(2, argv, disk, out, err);
  run.out = out.str();
  run.err = err.str();
  return run;
}

TEST(Faults, EveryFailureLeavesTheObjectFileWhole) {
  struct Row {
    const char* name;
    const char* ini;
    std::function<void(FaultyDisk&, const std::string& obj)> fault;
    std::string message;  // the file named as in the folder
  } rows[] = {
      {"write-back fills the disk half way", kPatchInPlace,
       [](FaultyDisk& d, const std::string& obj) { d.writeFails = obj; },
       "Cannot create file \"story.obj\": No space left on device"},
      {"write-back cannot be flushed", kPatchInPlace,
       [](FaultyDisk& d, const std::string& obj) { d.syncFails = obj; },
       "Cannot create file \"story.obj\": Input/output error"},
      {"rename fails", kPatchInPlace,
       [](FaultyDisk& d, const std::string&) { d.renameError = EBUSY; },
       "Cannot create file \"story.obj\": Device or resource busy"},
      {"folder cannot be written", kPatchInPlace,
       [](FaultyDisk& d, const std::string&) { d.folderReadOnly = true; },
       "Cannot create file \"story.obj\": Permission denied"},
      {"object file cannot be opened", kBothOutputs,
       [](FaultyDisk& d, const std::string& obj) { d.unreadable = obj; },
       "Cannot open file \"story.obj\": Permission denied"},
      {"object file cannot be read to its end", kBothOutputs,
       [](FaultyDisk& d, const std::string& obj) { d.readFails = obj; },
       "Cannot open file \"story.obj\": Input/output error"},
      // The mode alone would show the list's mask as the group's rights.
      {"the access control list cannot be set", kPatchInPlace,
       [](FaultyDisk& d, const std::string& obj) {
         ASSERT_EQ(RunProgram("/usr/bin/setfacl", {"-m", "u:2005:rw", obj}, "/").status, 0);
         d.setAttrFails = "system.posix_acl_access";
       },
       "Cannot create file \"story.obj\": Operation not permitted"},
      {"stack map fills the disk half way", kBothOutputs,
       [](FaultyDisk& d, const std::string& obj) {
         d.writeFails = obj.substr(0, obj.size() - 3) + "pch";
       },
       "Cannot write file \"story.pch\": No space left on device"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    const std::string obj = dir.File("story.obj");
    WriteBytes(obj, ObjectFile());
    WriteText(dir.File("story.pch"), "an earlier stack map");
    FaultyDisk disk(dir.path());
    row.fault(disk, obj);

    ToolRun run = RunTool(disk, dir, row.ini);

    EXPECT_EQ(run.status, 1);
    std::string message = row.message;
    message.replace(message.find("story."), 0, dir.path() + "/");
    EXPECT_EQ(run.err, message + "\n");
    EXPECT_EQ(ReadBytes(obj), ObjectFile());
    // A load that fails ends the run at once: no pass runs after it.
    if (row.message.starts_with("Cannot open")) {
      EXPECT_TRUE(run.out.ends_with("Load obj-file...\r\n")) << run.out;
    }
    EXPECT_EQ(ReadText(dir.File("story.pch")), "an earlier stack map");
    EXPECT_EQ(ListFiles(dir.path()),
              (std::vector<std::string>{"qrngen.ini", "story.obj", "story.pch"}));
  }
}

// The stack map goes in place after the object file is written back, so that
// it is never older than the file it describes: both are flushed together,
// then each is renamed in turn with its folder flushed after it.
TEST(Faults, StackMapGoesInPlaceLast) {
  ScratchDir dir;
  const std::string obj = dir.File("story.obj");
  WriteBytes(obj, ObjectFile());
  FaultyDisk disk(dir.path());

  ToolRun run = RunTool(disk, dir, kBothOutputs);

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(disk.synced,
            (std::vector<std::string>{obj, dir.File("story.pch"), dir.path(), dir.path()}));
}

// The error log's lines are durable before the stack map that tells a build
// the work is done: a log that cannot be flushed keeps the earlier stack map,
// and the object file as it was.
TEST(Faults, LogIsDurableBeforeTheStackMap) {
  // Frame 1 where the trace needs 2: a line is logged.
  const std::vector<uint8_t> logging = ObjectFileBuilder()
                                           .Code({0x0000, 0x55, 1, 0x0A, 0x0B, 0x3E, 0x35})
                                           .Proc(1, "main", 1)
                                           .Build();
  for (bool syncFails : {false, true}) {
    SCOPED_TRACE(syncFails ? "the log cannot be flushed" : "the log is flushed");
    ScratchDir dir;
    const std::string obj = dir.File("story.obj"), err = dir.File("story.err");
    WriteBytes(obj, logging);
    WriteText(dir.File("story.pch"), "an earlier stack map");
    FaultyDisk disk(dir.path());
    if (syncFails) disk.syncFails = err;

    ToolRun run = RunTool(disk, dir, kBothOutputs);

    if (!syncFails) {
      EXPECT_EQ(run.status, 0);
      // The log and the folder entry of the log this run created are
      // flushed with the outputs, before either goes in place.
      EXPECT_EQ(disk.synced, (std::vector<std::string>{obj, dir.File("story.pch"), err, dir.path(),
                                                       dir.path(), dir.path()}));
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "Cannot write file \"" + err + "\": Input/output error\n");
      EXPECT_EQ(ReadText(dir.File("story.pch")), "an earlier stack map");
      // Nothing goes in place before everything is durable.
      EXPECT_EQ(ReadBytes(obj), logging);
    }
  }
}

// The object file removed, or a FIFO or a folder put at its name, between
// the look at it and its reading: no empty file, and no waiting (a run that
// waited would be ended by the alarm). The run fails with one line and
// leaves the earlier stack map.
TEST(FaultsDeathTest, ObjectFileGoneBetweenTheLookAndTheReadIsRefused) {
  const struct {
    const char* name;
    int (*put)(const char* path);  // 0 when done
    const char* reason;
  } rows[] = {
      {"removed", [](const char*) { return 0; }, "No such file or directory"},
      {"a FIFO", [](const char* path) { return mkfifo(path, 0644); }, "not a regular file"},
      {"a folder", [](const char* path) { return mkdir(path, 0755); }, "Is a directory"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    const std::string obj = dir.File("story.obj");
    WriteBytes(obj, ObjectFile());
    WriteText(dir.File("story.pch"), "an earlier stack map");
    EXPECT_EXIT(
        {
          alarm(10);
          FaultyDisk disk(dir.path());
          // The names are checked first; the run's own look comes second.
          int looks = 0;
          disk.afterExamine = [&](const std::string& path) {
            if (path != obj || ++looks != 2) return;
            std::filesystem::remove(obj);
            if (row.put(obj.c_str()) != 0) _exit(2);
          };
          ToolRun run = RunTool(disk, dir, kBothOutputs);
          std::cerr << run.err;
          _exit(run.status);
        },
        ::testing::ExitedWithCode(1), "^Cannot open file \"" + obj + "\": " + row.reason + "\n$");
    EXPECT_EQ(ReadText(dir.File("story.pch")), "an earlier stack map");
  }
}

// In-place patching of an object file reached through a symbolic link: the
// link is replaced by the patched file, never written through, and the file
// it pointed to stays as it was.
TEST(Faults, WriteBackReplacesALink) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.File("data"));
  WriteBytes(dir.File("data/real.obj"), ObjectFile());
  std::filesystem::create_symlink("data/real.obj", dir.File("story.obj"));
  FaultyDisk disk(dir.path());

  ToolRun run = RunTool(disk, dir, kPatchInPlace);

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(std::filesystem::is_symlink(dir.File("story.obj")));
  // Written back with an empty PTCH section, which the file did not have.
  EXPECT_EQ(ReadBytes(dir.File("story.obj")), ObjectFileBuilder()
                                                  .Code({0x0000, 0x55, 2, 0x0A, 0x0B, 0x3E, 0x35})
                                                  .Proc(1, "main", 2)
                                                  .Ptch(0, {})
                                                  .Build());
  EXPECT_EQ(ReadBytes(dir.File("data/real.obj")), ObjectFile());
  EXPECT_EQ(ListFiles(dir.path()),
            (std::vector<std::string>{"data", "data/real.obj", "qrngen.ini", "story.obj"}));
}

// Each call that a whole run makes on the disk fails in turn: the 1st, then
// the 2nd, and so on until a run makes fewer calls than the number of the
// one to fail. The run has both outputs on, patches in place and logs lines
// at the load and at the trace. Whatever fails, the object file is the
// original or the complete output, an earlier stack map is whole or the new
// one complete, the log holds the earlier lines and whole lines of this run,
// no temporary file is left, and the run ends with status 1 and a message
// that names the file. Once with unnamed temporary files, once without.
TEST(Faults, EveryCallOfARunFailingInTurn) {
  // Frame 1 where the trace needs 2: logged and patched. The second entry
  // names no string: logged at the load.
  const std::vector<uint8_t> original = ObjectFileBuilder()
                                            .Code({0x0000, 0x55, 1, 0x0A, 0x0B, 0x3E, 0x35})
                                            .Proc(1, "main", 1)
                                            .Proc(1, 999, 2)
                                            .Build();
  const std::string earlierPch = "an earlier stack map";
  const std::string earlierLog = "Error : \"from an earlier run\"\r\n";
  const std::vector<std::string> files = {"qrngen.ini", "story.err", "story.obj", "story.pch"};
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed temporary files" : "named temporary files");
    std::vector<uint8_t> patched, pch;
    std::string log;  // this run's lines
    for (int failCall = 0;; ++failCall) {
      SCOPED_TRACE("call " + std::to_string(failCall) + " fails");
      ScratchDir dir;
      WriteBytes(dir.File("story.obj"), original);
      WriteText(dir.File("story.pch"), earlierPch);
      WriteText(dir.File("story.err"), earlierLog);
      FaultyDisk disk(dir.path());
      disk.noUnnamedFiles = !unnamed;
      disk.failCall = failCall;

      ToolRun run = RunTool(disk, dir, kBothOutputs);

      const std::vector<uint8_t> obj = ReadBytes(dir.File("story.obj"));
      const std::string text = ReadText(dir.File("story.err"));
      ASSERT_TRUE(text.starts_with(earlierLog));
      EXPECT_EQ(ListFiles(dir.path()), files);
      if (failCall == 0) {  // the run without a fault gives the complete outputs
        ASSERT_EQ(run.status, 0);
        ASSERT_NE(obj, original);
        patched = obj;
        pch = ReadBytes(dir.File("story.pch"));
        log = text.substr(earlierLog.size());
        ASSERT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
        continue;
      }
      if (disk.calls < failCall) {
        EXPECT_EQ(run.status, 0);
        EXPECT_GT(failCall, 30);
        break;
      }
      EXPECT_EQ(run.status, 1);
      EXPECT_TRUE(obj == original || obj == patched);
      const std::vector<uint8_t> map = ReadBytes(dir.File("story.pch"));
      EXPECT_TRUE(map == pch || ReadText(dir.File("story.pch")) == earlierPch);
      const std::string lines = text.substr(earlierLog.size());
      EXPECT_TRUE(log.starts_with(lines) && (lines.empty() || lines.ends_with("\r\n"))) << lines;
      ASSERT_FALSE(run.err.empty());
      std::istringstream err(run.err);
      for (std::string line; std::getline(err, line);) {
        EXPECT_TRUE(line.starts_with("Cannot ")) << line;
        EXPECT_NE(line.find(" file \"" + dir.path() + "/"), std::string::npos) << line;
      }
    }
  }
}

}  // namespace
