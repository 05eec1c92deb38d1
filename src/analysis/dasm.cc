#include "analysis/dasm.h"

#include "model/symb.h"

int32_t CompareAddr(const TRecCmd&, const TRecCmd&) { return 0; }  // TODO

TRecCmd* TDasmList::FindByAddr(int32_t, int32_t* index) {  // TODO
  *index = -1;
  return nullptr;
}

bool ReadScript(TStorySymbols&, TDasmList&, std::ostream& out) {  // TODO
  out << "Read script part...\r\n";
  return false;
}
