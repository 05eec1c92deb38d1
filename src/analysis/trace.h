// The trace pass: traces every procedure of every object and, when the object
// file is to be written back, raises frame sizes to the traced maximum.
#pragma once

#include <ostream>

class TStorySymbols;
class TInterp;
class TErrorLog;

bool TraceFunctions(TStorySymbols& symbols, TInterp& interp, bool outObjEnabled, TErrorLog& log,
                    std::ostream& out);
