// The trace pass: traces every procedure of every object and, when the object
// file is to be written back, raises frame sizes to the traced maximum.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/interp.h"

class TProgress;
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

// A procedure whose frame the traces found too small.
struct RaisedFrame {
  int32_t procedure;  // its place in the order the procedures are traced
  int32_t entry;      // the address of its first instruction
  int32_t from, to;   // its frame size as recorded, and the deepest stack
};

// The trace pass: traces every procedure of every object in list order,
// counting the objects done in progress, and reports what it finds to log
// (each problem with the procedure it concerns). With outObjEnabled it raises
// every frame that is too small, in the procedure's entry and in the setmem
// it begins with, and gives those frames; without, it gives none.
std::vector<RaisedFrame> TraceFunctions(TStorySymbols& symbols, TInterp& interp, bool outObjEnabled,
                                        TErrorLog& log, TProgress& progress,
                                        TTraceWatch* watch = nullptr);
