// The entry point's whole life of one run: banner, argument checks, names,
// settings, outputs, load, the four passes and shutdown.
#pragma once

#include <ostream>

class Disk;

// Runs the tool as main does with argc/argv; console text goes to out.
// Returns the exit status of an orderly end. Throws FatalError when a file
// cannot be created or opened.
int RunQrngen(int argc, char** argv, Disk& disk, std::ostream& out);
