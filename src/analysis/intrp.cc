#include "analysis/intrp.h"

#include "driver/utils.h"

// TODO: the whole interpreter and tracer.
TRecJump* TJumpList::Find(int32_t) { return nullptr; }
void TJumpList::Append(const TRecJump&) {}
void TJumpList::RemoveFirst() {}
void TJumpList::Clear() {}

TInterp::TInterp(TDasmList& dasm, TErrorLog& log)
    : dasm_(dasm), log_(log), slots_(kSlotMax - kSlotMin + 1, 0) {}

TCmdFlow TInterp::ExecCmd(TRecCmd&) { return cfNext; }
int32_t TInterp::ScanProc(int32_t) { return 1; }
void TInterp::AddJump(int32_t) {}
