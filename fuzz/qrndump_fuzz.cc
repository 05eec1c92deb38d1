// libFuzzer target: qrndump reports what qrngen writes. For arbitrary bytes
// taken as an object file, the tool's passes run in memory as in
// qrngen_fuzz; qrndump's view of the same bytes must then satisfy:
//
//   - its log lines, in order, are the lines of the error log;
//   - the depths of the records its traces reached make the stack map;
//   - its JSON listing, where it is small enough to parse here, is valid JSON
//     whose log lines and depths say the same.
//
//   cmake --workflow --preset fuzz
//   mkdir -p build/fuzz/dump-work
//   build/fuzz/fuzz/qrndump_fuzz build/fuzz/dump-work fuzz/corpus -max_len=4096 \
//       -timeout=2 -rss_limit_mb=256
#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "dump/dump.h"
#include "dump/listing.h"
#include "in_memory.h"
#include "support/listing_map.h"
#include "support/string_log.h"

namespace {

// The largest listing, in rows (procedures, records and log lines), that is
// made as JSON and parsed for every input: a small file can make a listing
// of megabytes (a hundred procedures that share a long stretch of code), far
// too slow to parse here under the sanitizers. The corpus test compares such
// listings.
constexpr size_t kListed = 5000;

// The stack map's words as qrndump reports them: the depth of each record a
// trace reached, 0xFFFF elsewhere. A switch end shares its word with the
// last case entry and is written after it, as the stack map is.
std::vector<uint8_t> MapOfDump(const TDump& dump, int64_t words) {
  std::vector<uint8_t> map(static_cast<size_t>(2 * words), 0xFF);
  for (bool ends : {false, true}) {
    for (const TDumpProc& proc : dump.Procs) {
      for (size_t i = proc.FirstReached; i < proc.EndReached; ++i) {
        const TCmdRef ref = dump.Reached(i).Rec;
        if (ref.End() != ends || ref.Word() >= words || !dump.Dasm.Visited(ref)) continue;
        const int32_t depth = dump.Dasm.Stack(ref);
        map[static_cast<size_t>(2 * ref.Word())] = static_cast<uint8_t>(depth >> 8);
        map[static_cast<size_t>(2 * ref.Word()) + 1] = static_cast<uint8_t>(depth);
      }
    }
  }
  return map;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static StringLog& log = *new StringLog;
  static InMemoryTool& tool = *new InMemoryTool(log);
  log.text.clear();
  TStorySymbols symbols;
  MemoryFile pch("fuzz.pch");
  tool.Run(data, size, symbols, pch);

  MemoryDisk disk(std::vector<uint8_t>(data, data + size));
  TDump dump(disk, kObjName);
  std::string lines;
  for (const TDumpLine& line : dump.Lines) lines += line.Text + "\r\n";
  Check(lines == log.text, "qrndump's log lines are the error log's");
  const int64_t words = pch.bytes.empty() ? 0 : static_cast<int64_t>(pch.bytes.size() - 8) / 2;
  const std::vector<uint8_t> map = MapOfDump(dump, words);
  Check(pch.bytes.empty() || map == std::vector<uint8_t>(pch.bytes.begin() + 8, pch.bytes.end()),
        "qrndump's depths make the stack map");

  // Each record is listed at least once: reached, or unreached.
  size_t rows = dump.Lines.size() + dump.Procs.size() + static_cast<size_t>(dump.Dasm.Count());
  for (const TDumpProc& proc : dump.Procs) rows += proc.EndReached - proc.FirstReached;
  if (rows > kListed) return 0;
  std::ostringstream listing;
  WriteListingJson(dump, kObjName, TListingFilter(), listing);
  const nlohmann::json doc =
      nlohmann::json::parse(listing.str(), nullptr, /*allow_exceptions=*/false);
  Check(!doc.is_discarded(), "the listing is valid JSON");
  Check(LogOfListing(doc) == log.text, "the listing's log lines are the error log's");
  Check(pch.bytes.empty() || MapOfListing(doc, words) == map,
        "the listing's depths make the stack map");
  return 0;
}
