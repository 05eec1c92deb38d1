// The console of the passes: their titles and the progress line.
#pragma once

#include <ostream>

#include "base/progress.h"

class OutputFile;
class TDasmList;

// The console's progress line: "Done ", the percentage, "%" and a carriage
// return without a line feed, flushed at once so that each report
// overwrites the one before it.
TProgress ProgressOn(std::ostream& out, bool everyFifth);

// The stack map pass: its title, then the map that the traces left in dasm,
// a block at a time, into file, with its progress and a line end after it.
// Without a code stream only the title: the file stays empty. Throws
// FatalError ("Cannot write file ...") when a write is refused.
void WriteStackMapFile(const TDasmList& dasm, OutputFile& file, std::ostream& out);
