// qrndump's command line: the options, the files, and the exit status.
#pragma once

#include <ostream>

class Disk;

// Runs qrndump as main does with argc/argv: the listing (or the tables, or
// either as JSON) of each file in turn on out, errors on err. Gives the exit
// status: 0 after an orderly listing of every file, also of a damaged one; 1
// when a file cannot be read or listed, or a --proc or --addr value matched
// nothing in it; 2 after a usage error.
int QrndumpMain(int argc, char** argv, Disk& disk, std::ostream& out, std::ostream& err);
