// What the process sets up before it does anything else, and what the
// system lets it use.
#pragma once

#include <cstdint>

// Makes the process safe to run wherever a build starts it:
//
//   - each of the descriptors 0, 1 and 2 that is closed is opened on
//     /dev/null. Otherwise the next file opened would get that number, and
//     the console text or an error message would go into it;
//   - SIGPIPE is ignored. A console that goes away (the output piped into a
//     command that ends early) then makes writes to it fail, which drops the
//     text, instead of ending the run half way through its outputs;
//   - SIGXFSZ is ignored. A file that would grow past the file-size limit
//     (ulimit -f) then fails to be written (EFBIG, "File too large") and the
//     run ends as on any other write error, instead of being killed half way
//     without a word.
//
// False when /dev/null cannot be opened, which leaves the run unsafe.
bool SetUpProcess();

// How many processors the process may run on (sched_getaffinity(2)); at
// least 1.
int UsableCores();

// How many descriptors the process may have open at once (ulimit -n).
int64_t OpenFileLimit();
