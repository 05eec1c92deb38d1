// What the process sets up before it does anything else.
#pragma once

// Makes the process safe to run wherever a build starts it:
//
//   - each of the descriptors 0, 1 and 2 that is closed is opened on
//     /dev/null. Otherwise the next file opened would get that number, and
//     the console text or an error message would go into it;
//   - SIGPIPE is ignored. A console that goes away (the output piped into a
//     command that ends early) then makes writes to it fail, which drops the
//     text, instead of ending the run half way through its outputs.
//
// False when /dev/null cannot be opened, which leaves the run unsafe.
bool SetUpProcess();
