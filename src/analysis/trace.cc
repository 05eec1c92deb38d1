#include "analysis/trace.h"

#include <algorithm>

#include "analysis/intrp.h"
#include "base/progress.h"
#include "base/hex.h"
#include "base/log.h"
#include "model/symb.h"

namespace {

constexpr uint16_t kOpSetmem = 0x55;
constexpr int32_t kCodeStart = 8;
constexpr int32_t kSetmemBytes = 4;    // the opcode word and the frame size
constexpr int32_t kMaxFrame = 0xFFFF;  // the largest frame setmem can reserve

std::string Hex(int32_t v) { return DWordToHex(static_cast<uint32_t>(v)); }

// Raises a procedure's frame size to maxStack, the deepest stack its trace
// found: in its symbol entry always, and in the operand of the setmem it
// begins with when that reserves less.
void RaiseFrame(TBufferStream& code, TRecSymb& symb, int32_t addr, int32_t maxStack,
                TErrorLog& log) {
  symb.FrameSize = maxStack;
  // Only a setmem whose two words both lie in the code is patched: a write
  // before the code would damage the head, one past its end would grow the
  // code, and the object file would no longer load.
  bool inCode = addr >= kCodeStart && addr <= code.Size() - kSetmemBytes;
  if (inCode) code.Position = addr;
  if (!inCode || code.ReadWord() != kOpSetmem) {
    log.LogError("not setmem!!! ???, addr = " + Hex(addr));
    return;
  }
  int32_t frame = code.ReadWord();
  if (frame >= maxStack) {
    log.LogError("setmem no change!!!  addr = " + Hex(addr) + ";  setmem = " + Hex(frame) +
                 "  max_stk = " + Hex(maxStack));
    return;
  }
  // A depth the operand cannot hold gets the largest frame it can, never the
  // wrapped low bits, which would make the machine overrun the frame.
  code.Position = addr;
  code.WriteWord(kOpSetmem);
  code.WriteWord(static_cast<uint32_t>(std::min(maxStack, kMaxFrame)));
  if (maxStack > kMaxFrame) {
    log.LogError("setmem overflow!!!  addr = " + Hex(addr) + "  max_stk = " + Hex(maxStack));
  }
}

}  // namespace

bool TraceFunctions(TStorySymbols& symbols, TInterp& interp, bool outObjEnabled, TErrorLog& log,
                    std::ostream& out) {
  out << "Trace function...\r\n";
  int64_t total = 0;
  for (const TRecObject& obj : symbols.ObjList) total += obj.SymbList.Count();

  TProgress progress(out, /*everyFifth=*/false);
  int64_t done = 0;
  for (TRecObject& obj : symbols.ObjList) {
    for (TRecSymb& symb : obj.SymbList) {
      int32_t addr = AddrOfWord(symb.CodeIndex);
      int32_t maxStack = interp.ScanProc(addr);
      if (outObjEnabled && symb.FrameSize < maxStack) {
        RaiseFrame(symbols.CodeBuf, symb, addr, maxStack, log);
      }
      ++done;
    }
    // Without a single procedure there is no percentage to show.
    if (total > 0) progress.Report(done, total);
  }
  return true;
}
