// The real binary under the faults that only a process meets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/assembler.h"
#include "support/builder.h"
#include "support/cli.h"
#include "support/scratch.h"

namespace {

using Bytes = std::vector<uint8_t>;

const char kBothOutputs[] = "[system]\nOutPCH=.pch, ON\nOutOBJ=.obj, ON\n";
const std::string kEarlierMap = "an earlier stack map";

// count procedures of six words: setmem frame, push 1, push 2, add, return.
// With frame 1 each logs an overflow and is patched to 2; with frame 2 the
// file is clean.
Bytes ManyProcedures(int count, uint16_t frame) {
  ObjectFileBuilder builder;
  builder.Names({"p"});
  std::vector<uint16_t> code = {0x0000};
  for (int i = 0; i < count; ++i) {
    builder.Proc(static_cast<int32_t>(code.size()), 0, frame);
    code.insert(code.end(), {kSetmem, frame, kPush0 + 1, kPush0 + 2, kAdd, kReturn});
  }
  return builder.Code(code).Build();
}

// A run's outputs in a folder of its own: a copy of the binary, both outputs
// on, the object file and an earlier stack map.
class Outputs {
 public:
  explicit Outputs(const Bytes& obj) : exe_(InstallQrngen(dir_, kBothOutputs)) {
    WriteBytes(File("story.obj"), obj);
    WriteText(File("story.pch"), kEarlierMap);
  }
  std::string File(const std::string& name) const { return dir_.File(name); }
  const std::string& Dir() const { return dir_.path(); }
  CliResult Run(const RunOptions& options = {}) {
    return RunProgram(exe_, {"story.obj"}, dir_.path(), options);
  }

 private:
  ScratchDir dir_;
  std::string exe_;
};

// A file-size limit (ulimit -f) makes the write of the stack map fail like
// any other write, with the system's reason, instead of killing the run.
TEST(FaultCli, FileSizeLimitIsAWriteError) {
  const Bytes clean = ManyProcedures(1000, 2);  // a stack map of 12 008 bytes
  Outputs run(clean);
  RunOptions limited;
  limited.fileSizeLimit = 8192;

  CliResult r = run.Run(limited);

  EXPECT_EQ(r.err, "Cannot write file \"story.pch\": File too large\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(ReadBytes(run.File("story.obj")) == clean);
  EXPECT_TRUE(ReadText(run.File("story.pch")) == kEarlierMap);
  EXPECT_EQ(ListFiles(run.Dir()),
            (std::vector<std::string>{"qrngen", "qrngen.ini", "story.obj", "story.pch"}));
}

}  // namespace
