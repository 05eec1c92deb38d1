// The entry point's whole life of one run: banner, argument checks, names,
// settings, outputs, load, the four passes and shutdown.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "driver/const.h"
#include "driver/utils.h"

class Disk;

// The run's file names and settings. Each name starts as a placeholder that
// start-up overwrites before the name is first used.
struct TRunState {
  std::string IniFileName{kDefaultIniFileName};  // beside the executable
  std::string ObjFileName{kDefaultObjFileName};  // the argument, unchanged
  std::string PchFileName{kDefaultPchFileName};  // the stack map file
  std::string ErrFileName{kDefaultErrFileName};  // the error log
  std::string OutFileName{kDefaultOutFileName};  // where the object file is written back
  TSettings Settings;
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
// settings file beside the executable is read, and the other names are derived
// from the argument and the extensions it gives.
TRunState SetNames(Disk& disk, const std::string& argument);

// Refuses settings under which the stack map file (when it is on) or the error
// log would be the object file itself, or two of the three outputs (the stack
// map and the written-back file when they are on, and the error log) would be
// one file, and a symbolic link at the error log's name. Throws FatalError
// with a line that names the settings and the file, or LogIsALink.
void CheckNames(Disk& disk, const TRunState& state);

// Runs the tool as main does with argc/argv; console text goes to out, the
// word on an unknown option and the lines that the error log lost to err.
// Returns the exit status of an end that throws nothing: 1 when the error log
// lost lines. Throws FatalError when a file cannot be created, opened or
// written, or the settings are refused, and std::bad_alloc when the memory
// runs out; the error log's lines are in its file by then, or their loss is
// reported.
int RunQrngen(int argc, char** argv, Disk& disk, std::ostream& out, std::ostream& err);

// The whole program as main runs it: RunQrngen, and for an error that nothing
// in it handles (a FatalError, or an allocation that fails: "Cannot process
// file "name": out of memory") the error's message and a line end on err,
// after the console text so far, and exit status 1.
int QrngenMain(int argc, char** argv, Disk& disk, std::ostream& out, std::ostream& err);
