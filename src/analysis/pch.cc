// The stack map: "STCK", the word count and one 16-bit slot per code word at
// the word's own offset, holding the depth before each instruction that a
// trace reached and 0xFFFF everywhere else.
#include "analysis/pch.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "analysis/dasm.h"
#include "base/progress.h"
#include "model/symb.h"
#include "platform/disk.h"

namespace {

// Writes a file of a given size whose bytes are 0xFF except where Put sets
// them, keeping one block in memory. Offsets come in ascending order, apart
// from a record that shares the address of the one before it (a switch end);
// bytes past the size are dropped, since the file mirrors the code stream
// only (a case entry may lie past the end of a cut-off stream).
class TMapWriter {
 public:
  TMapWriter(OutputFile& file, int32_t size)
      : file_(file), size_(size), block_(static_cast<size_t>(std::min(kBlock, size)), 0xFF) {}

  void Put(int32_t offset, uint8_t byte) {
    if (offset < start_ || offset >= size_) return;
    while (offset >= start_ + kBlock) Flush();
    block_[static_cast<size_t>(offset - start_)] = byte;
  }

  // Writes what is left up to the size.
  void Finish() {
    while (start_ < size_) Flush();
  }

 private:
  static constexpr int32_t kBlock = 1 << 20;

  void Flush() {
    size_t n = static_cast<size_t>(std::min(kBlock, size_ - start_));
    if (!file_.Write(block_.data(), n)) throw CannotWrite(file_.Name(), errno);
    start_ += kBlock;
    if (start_ < size_) std::fill(block_.begin(), block_.end(), 0xFF);
  }

  OutputFile& file_;
  const int32_t size_;
  int32_t start_ = 0;  // the offset of the block's first byte
  std::vector<uint8_t> block_;
};

}  // namespace

bool GeneratePch(TStorySymbols& symbols, const TDasmList& dasm, bool outPchEnabled,
                 OutputFile* pchFile, std::ostream& out) {
  if (!outPchEnabled) return false;
  out << "Generate file pch...\r\n";

  TBufferStream& code = symbols.CodeBuf;
  const int32_t size = code.Size();
  // Nothing was loaded: there is no room even for the header, and the file
  // stays as start-up left it, empty.
  if (size < 8) return false;
  code.Position = 4;
  const int32_t words = code.ReadDWord();

  // The map is written a block at a time as the records go by in address
  // order, so it never needs room of its own as large as the code.
  TMapWriter map(*pchFile, size);
  const uint32_t n = static_cast<uint32_t>(words);
  const uint8_t head[8] = {'S', 'T', 'C', 'K', static_cast<uint8_t>(n >> 24),
                           static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                           static_cast<uint8_t>(n)};
  for (int32_t i = 0; i < 8; ++i) map.Put(i, head[i]);

  TProgress progress(out, /*everyFifth=*/true);
  const int32_t count = dasm.Count();
  for (int32_t i = 0; i < count; ++i) {
    const TRecCmd& rec = dasm[i];
    if (rec.Visited) {
      map.Put(rec.Addr, static_cast<uint8_t>(rec.Stack >> 8));
      map.Put(rec.Addr + 1, static_cast<uint8_t>(rec.Stack));
    }
    progress.Report(i, count);
  }
  map.Finish();

  out << "\r\n";
  return true;
}
