// The entry point's whole life of one run: banner, argument checks, names,
// settings, outputs, load, the four passes and shutdown.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "driver/names.h"

class Disk;

// Makes a disk for the run on one FILE on a thread of its own: what a disk
// keeps of the files read belongs to one run at a time (Disk::Forget).
using DiskMaker = std::function<std::unique_ptr<Disk>()>;

// Runs the tool as main does with argc/argv: the settings read once, every
// file's names resolved and checked (CheckNames) before anything is written,
// then each file in turn on disk, or with makeDisk several at once (-j),
// each on a thread of its own and a disk that makeDisk makes, their console
// text and findings passed on in the order of the files all the same.
// Console text goes to out, the word on a usage error, the lines that an
// error log lost, each file's failure (a FatalError, or an allocation that
// fails: "Cannot process file "name": out of memory") and with -q the lines
// logged to err.
// A file that fails does not stop the others. Returns the exit status: 2
// after a usage error, else 1 when a file failed, else 3 when a file's
// problems made it 3, else 0.
int RunQrngen(int argc, char** argv, Disk& disk, std::ostream& out, std::ostream& err,
              const DiskMaker& makeDisk = nullptr);

// The whole program as main runs it: RunQrngen, and for an error that
// nothing in it handles the error's message and a line end on err, after the
// console text so far, and exit status 1.
int QrngenMain(int argc, char** argv, Disk& disk, std::ostream& out, std::ostream& err,
               const DiskMaker& makeDisk = nullptr);
