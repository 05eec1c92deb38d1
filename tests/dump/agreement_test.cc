// qrndump reports what qrngen writes: on every file of the fuzz corpus, the
// depths of its JSON listing make the stack map qrngen writes, and its log
// lines, in order, are the lines of qrngen's error log.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "dump/cli.h"
#include "support/faulty_disk.h"
#include "support/listing_map.h"
#include "support/scratch.h"

namespace {

TEST(Agreement, DumpReportsWhatQrngenWritesOnTheCorpus) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(QRNGEN_SOURCE_DIR "/fuzz/corpus")) {
    const std::string source = entry.path().string();
    SCOPED_TRACE(source);
    ++files;

    // qrngen, both outputs on, on a copy.
    ScratchDir dir;
    WriteText(dir.File("qrngen.ini"), "[system]\nOutPCH=.pch, ON\nOutOBJ=.obj, ON\n");
    std::filesystem::copy_file(source, dir.File("x.obj"));
    std::string obj = dir.File("x.obj");
    char* qrngenArgv[] = {const_cast<char*>("qrngen"), obj.data()};
    FaultyDisk disk(dir.path());
    std::ostringstream console, errors;
    const int status = QrngenMain(2, qrngenArgv, disk, console, errors);
    // A file that did not load whole gets no stack map.
    const bool loaded = status == 0;
    if (!loaded) {
      ASSERT_EQ(status, 1);
      ASSERT_EQ(errors.str(), "Cannot process file \"" + obj + "\": not a complete object file\n");
    }
    const std::vector<uint8_t> pch = loaded ? ReadBytes(dir.File("x.pch")) : std::vector<uint8_t>();
    const std::string log = ReadText(dir.File("x.err"));

    // qrndump --json on the file as it was.
    std::string path = source;
    char* dumpArgv[] = {const_cast<char*>("qrndump"), const_cast<char*>("--json"), path.data()};
    std::ostringstream out, err;
    ASSERT_EQ(QrndumpMain(3, dumpArgv, RealDisk(), out, err), 0) << err.str();
    nlohmann::json doc;
    ASSERT_NO_THROW(doc = nlohmann::json::parse(out.str()));

    EXPECT_EQ(LogOfListing(doc), log);
    EXPECT_EQ(doc["loaded"], loaded);
    EXPECT_EQ(Exists(dir.File("x.pch")), loaded);
    if (pch.empty()) {
      EXPECT_TRUE(!loaded || doc["magic"].is_null());
    } else {
      const int64_t words = static_cast<int64_t>(pch.size() - 8) / 2;
      EXPECT_TRUE(MapOfListing(doc, words) == std::vector<uint8_t>(pch.begin() + 8, pch.end()));
    }
  }
  EXPECT_GT(files, 0);
}

}  // namespace
