#include "analysis/pch.h"

#include "analysis/dasm.h"
#include "model/symb.h"
#include "platform/disk.h"

bool GeneratePch(TStorySymbols&, const TDasmList&, bool, OutputFile*, std::ostream&) {  // TODO
  return false;
}
