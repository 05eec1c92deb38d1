#include "analysis/stack_map.h"

#include "analysis/decode.h"

namespace {

// The map goes out a megabyte at a time.
constexpr int32_t kBlock = 1 << 20;

}  // namespace

bool WriteStackMap(const TDasmList& dasm, TProgress& progress,
                   const std::function<void(const uint8_t*, size_t)>& write) {
  // The traces have left the depths in the map as the file holds them.
  if (!dasm.HasMap()) return false;
  dasm.WriteMap(kBlock, progress, write);
  return true;
}
