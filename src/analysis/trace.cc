#include "analysis/trace.h"

#include "analysis/intrp.h"
#include "driver/utils.h"
#include "model/symb.h"

bool TraceFunctions(TStorySymbols&, TInterp&, bool, TErrorLog&, std::ostream& out) {  // TODO
  out << "Trace function...\r\n";
  return true;
}
