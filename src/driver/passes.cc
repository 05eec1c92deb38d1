/*
 * Runs the stack map pass on the console: its title, a progress line that overwrites itself, then
 * the map streamed into the output file.
 */
#include "driver/passes.h"

#include <cerrno>

#include "analysis/stack_map.h"
#include "driver/product.h"
#include "platform/disk.h"

TProgress ProgressOn(std::ostream& out, bool everyFifth) {
  return TProgress([&out](int64_t percent) { out << "Done " << percent << "%\r" << std::flush; },
                   everyFifth);
}

void WriteStackMapFile(const TDasmList& dasm, OutputFile& file, std::ostream& out) {
  out << kStackMapTitle << kLineEnd;
  TProgress progress = ProgressOn(out, /*everyFifth=*/true);
  const bool written = WriteStackMap(dasm, progress, [&](const uint8_t* data, size_t n) {
    // A refused write throws FatalError naming the file, with errno as the cause.
    if (!file.Write(data, n)) throw CannotWrite(file.Name(), errno);
  });
  if (written) out << kLineEnd;
}
