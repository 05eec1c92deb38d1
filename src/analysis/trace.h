// The trace pass: traces every procedure of every object and, when the object
// file is to be written back, raises frame sizes to the traced maximum.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "analysis/interp.h"

class TStorySymbols;
class TErrorLog;
struct TRecObject;
struct TRecSymb;

// Told of each procedure as the pass traces it, for a listing of what the
// traces found.
class TTraceWatch {
 public:
  virtual ~TTraceWatch() = default;
  // The pass is about to trace symb, a procedure of obj: the lines logged
  // from here until End concern it.
  virtual void Begin(const TRecObject& obj, const TRecSymb& symb) = 0;
  // It has traced the procedure, whose frame size was frame before, and
  // raised the frame where it raises frames. maxStack is the deepest stack
  // found, trail the records the trace reached in the order met.
  virtual void End(int32_t frame, int32_t maxStack, const std::vector<TReached>& trail) = 0;
};

bool TraceFunctions(TStorySymbols& symbols, TInterp& interp, bool outObjEnabled, TErrorLog& log,
                    std::ostream& out, TTraceWatch* watch = nullptr);
