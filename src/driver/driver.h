// The entry point's whole life of one run: banner, argument checks, names,
// settings, outputs, load, the four passes and shutdown.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "driver/const.h"
#include "driver/options.h"
#include "driver/utils.h"

class Disk;

// The one record of what a run on one object file writes, and where: the
// settings file and the options resolve into it (ResolveRun), and the passes
// learn nothing else. Each name starts as a placeholder that start-up
// overwrites before the name is first used.
struct TRunState {
  std::string IniFileName{kDefaultIniFileName};  // beside the executable; empty: none
  std::string ObjFileName{kDefaultObjFileName};  // the argument, unchanged
  std::string PchFileName{kDefaultPchFileName};  // the stack map file
  std::string ErrFileName{kDefaultErrFileName};  // the error log
  std::string OutFileName{kDefaultOutFileName};  // where the object file is written back
  TSettings Settings;

  // What gave each output its name, for the refusals: the setting (OutPCH,
  // ErrExt, OutOBJ) or the option (--pch, --log, --obj).
  std::string PchFrom{"OutPCH"};
  std::string ErrFrom{"ErrExt"};
  std::string OutFrom{"OutOBJ"};
  // The folder the outputs go to, created first when missing (--out-dir);
  // empty: beside the object file.
  std::string OutDir;
  // The object file itself is never written (--out-dir without --obj).
  bool KeepObj = false;
  // The error log is a whole output (--log): exactly this run's lines,
  // staged and put in place like the stack map, empty when none.
  bool WholeLog = false;
  // Each line logged is also written to standard error as
  // "FILE: error: message" (-q, --check).
  bool EchoLog = false;
  // Nothing is written at all (--check): no stack map, no log, no write-back,
  // no folder; the run only tells whether the object file would change.
  bool Check = false;
};

// The path with its extension replaced by ext. The extension runs from the
// last "." after the last directory separator ("\", ":" or "/") to the end; a
// path without one gets ext appended, and an empty ext removes it, point
// included. ext is used as it stands: no point is added.
std::string ChangeFileExt(std::string_view path, std::string_view ext);

// The file name alone: everything up to the last separator removed.
std::string ExtractFileName(std::string_view path);

// The settings file beside the running executable: its path with the
// extension ".ini". Empty when the system cannot report the executable's path.
std::string SettingsFileName(Disk& disk);

// Start-up from the settings file's name to the written-back file's: the
// settings file (beside the executable, the one options name, or none) is
// read, the other names are derived from the argument and the extensions it
// gives, and the options override what they name. Throws FatalError when a
// settings file named by option is not there or cannot be read.
TRunState ResolveRun(Disk& disk, const TOptions& options, const std::string& argument);

// ResolveRun without options.
TRunState SetNames(Disk& disk, const std::string& argument);

// Refuses settings and options under which the stack map file (when it is on)
// or the error log would be the object file itself, or two of the three
// outputs (the stack map and the written-back file when they are on, and the
// error log) would be one file, the written-back file would be the object
// file although --out-dir keeps it, and a symbolic link at the name of an
// error log that is added to. Throws FatalError with a line that names the
// settings or options and the file, or LogIsALink.
void CheckNames(Disk& disk, const TRunState& state);

// Runs the tool as main does with argc/argv: each file in turn; console text
// goes to out, the word on a usage error, the lines that an error log lost,
// each file's failure (a FatalError, or an allocation that fails: "Cannot
// process file "name": out of memory") and with -q the lines logged to err.
// A file that fails does not stop the others. Returns the exit status: 2
// after a usage error, else 1 when a file failed, else 3 when a file's
// problems made it 3, else 0.
int RunQrngen(int argc, char** argv, Disk& disk, std::ostream& out, std::ostream& err);

// The whole program as main runs it: RunQrngen, and for an error that
// nothing in it handles the error's message and a line end on err, after the
// console text so far, and exit status 1.
int QrngenMain(int argc, char** argv, Disk& disk, std::ostream& out, std::ostream& err);
