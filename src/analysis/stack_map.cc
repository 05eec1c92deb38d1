// The stack map: "STCK", the word count and one 16-bit slot per code word at
// the word's own offset, holding the depth before each instruction that a
// trace reached and 0xFFFF everywhere else.
#include "analysis/stack_map.h"

#include <cerrno>

#include "analysis/decode.h"
#include "base/progress.h"
#include "platform/disk.h"

namespace {

// The map goes to the file a megabyte at a time.
constexpr int32_t kBlock = 1 << 20;

}  // namespace

bool GeneratePch(const TDasmList& dasm, bool outPchEnabled, OutputFile* pchFile,
                 std::ostream& out) {
  if (!outPchEnabled) return false;
  out << "Generate file pch...\r\n";
  // The traces have left the depths in the map as the file holds them.
  // Nothing was loaded when the code stream had no head: there is no room
  // even for the header, and the file stays as start-up left it, empty.
  if (!dasm.HasMap()) return false;
  TProgress progress(out, /*everyFifth=*/true);
  dasm.WriteMap(kBlock, progress, [&](const uint8_t* data, size_t n) {
    if (!pchFile->Write(data, n)) throw CannotWrite(pchFile->Name(), errno);
  });
  out << "\r\n";
  return true;
}
