// qrndump's command line: the options, the file, and the exit status.
#pragma once

#include <ostream>

class Disk;

// Runs qrndump as main does with argc/argv: the listing (or the tables, or
// either as JSON) on out, errors on err. Gives the exit status: 0 after an
// orderly listing, also of a damaged file, 1 when the file cannot be read,
// 2 after a usage error.
int QrndumpMain(int argc, char** argv, Disk& disk, std::ostream& out, std::ostream& err);
