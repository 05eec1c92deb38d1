#include "analysis/trace.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "analysis/interp.h"
#include "base/bitmap.h"
#include "base/log.h"
#include "base/progress.h"
#include "model/format.h"
#include "model/symbols.h"

namespace {

constexpr int32_t kSetmemBytes = 4;    // the opcode word and the frame size
constexpr int32_t kMaxFrame = 0xFFFF;  // the largest frame setmem can reserve

TLogLine::THex Hex(int32_t v) { return {v}; }

// The code as the frame sizes raised so far leave it. The traces read the
// code in place and must see it as it was decoded, also where a raised
// frame lands inside a later instruction (a procedure may start on any
// word), so the raised words wait here until every procedure is traced.
class TPatchedCode {
 public:
  explicit TPatchedCode(TBufferStream& code) : code_(code) {}

  // The word at addr, as read and as patched; 0 at or past the end. Most
  // words were never patched, which one bit tells without a lookup.
  uint16_t ReadWord(int32_t addr) {
    if (patched_.Test(WordOf(addr))) return Patched(addr);
    code_.Position = addr;
    return code_.ReadWord();
  }
  // addr lies in the code.
  void WriteWord(int32_t addr, uint16_t value) {
    if (patched_.Size() == 0) patched_.Resize(WordOf(code_.Size()));
    patched_.Set(WordOf(addr));
    patches_.push_back({addr, value});
    if (!latest_.empty()) latest_[addr] = value;
  }
  int32_t Size() const { return code_.Size(); }

  // Writes the patches into the code, in the order they were made.
  void Apply() {
    for (const TPatch& patch : patches_) {
      code_.Position = patch.addr;
      code_.WriteWord(patch.value);
    }
  }

 private:
  struct TPatch {
    int32_t addr;
    uint16_t value;
  };

  static int64_t WordOf(int32_t addr) { return (int64_t{addr} - kCodeStart) / 2; }

  // The last value written at addr, a patched word. Most frames are raised
  // once and never read again, so the index from address to value is built
  // only when a patched word is first read, and kept up to date from then on.
  uint16_t Patched(int32_t addr) {
    if (latest_.empty()) {
      for (const TPatch& patch : patches_) latest_[patch.addr] = patch.value;
    }
    return latest_.at(addr);
  }

  TBufferStream& code_;
  TBitmap patched_;                               // by code word
  std::vector<TPatch> patches_;                   // in the order made
  std::unordered_map<int32_t, uint16_t> latest_;  // by byte address
};

// Raises a procedure's frame size to maxStack, the deepest stack its trace
// found: in its symbol entry always, and in the operand of the setmem it
// begins with when that reserves less.
void RaiseFrame(TPatchedCode& code, TRecSymb& symb, int32_t addr, int32_t maxStack,
                TErrorLog& log) {
  symb.FrameSize = maxStack;
  // Only a setmem whose two words both lie in the code is patched: a write
  // before the code would damage the head, one past its end would grow the
  // code, and the object file would no longer load.
  bool inCode = addr >= kCodeStart && addr <= code.Size() - kSetmemBytes;
  if (!inCode || code.ReadWord(addr) != kOpSetmem) {
    TLogLine line;
    log.Report(ProblemKind::MissingSetmem, addr, line << "not setmem!!! ???, addr = " << Hex(addr));
    return;
  }
  int32_t frame = code.ReadWord(addr + 2);
  if (frame >= maxStack) {
    TLogLine line;
    log.Report(ProblemKind::FrameUnchanged, addr,
               line << "setmem no change!!!  addr = " << Hex(addr) << ";  setmem = " << Hex(frame)
                    << "  max_stk = " << Hex(maxStack));
    return;
  }
  // A depth the operand cannot hold gets the largest frame it can, never the
  // wrapped low bits, which would make the machine overrun the frame.
  code.WriteWord(addr + 2, static_cast<uint16_t>(std::min(maxStack, kMaxFrame)));
  if (maxStack > kMaxFrame) {
    TLogLine line;
    log.Report(
        ProblemKind::FrameOverflow, addr,
        line << "setmem overflow!!!  addr = " << Hex(addr) << "  max_stk = " << Hex(maxStack));
  }
}

}  // namespace

std::vector<RaisedFrame> TraceFunctions(TStorySymbols& symbols, TInterp& interp, bool outObjEnabled,
                                        TErrorLog& log, TProgress& progress, TTraceWatch* watch) {
  int64_t total = 0;
  for (const TRecObject& obj : symbols.ObjList) total += obj.SymbList.Count();

  TPatchedCode code(symbols.CodeBuf);
  std::vector<RaisedFrame> raised;
  int32_t ordinal = 0;
  std::vector<TReached> trail;
  for (TRecObject& obj : symbols.ObjList) {
    for (TRecSymb& symb : obj.SymbList) {
      const int32_t frame = symb.FrameSize;
      if (watch != nullptr) {
        trail.clear();
        watch->Begin(obj, symb);
      }
      log.InProcedure(ordinal);
      int32_t addr = AddrOfWord(symb.CodeIndex);
      int32_t maxStack = interp.ScanProc(addr, watch != nullptr ? &trail : nullptr);
      if (outObjEnabled && symb.FrameSize < maxStack) {
        raised.push_back({ordinal, addr, symb.FrameSize, maxStack});
        RaiseFrame(code, symb, addr, maxStack, log);
      }
      if (watch != nullptr) watch->End(frame, maxStack, trail);
      ++ordinal;
    }
    // Without a single procedure there is no percentage to show.
    if (total > 0) progress.Report(ordinal, total);
  }
  log.InProcedure(kNoProcedure);
  code.Apply();
  return raised;
}
