// The names of a call: the settings file, read once before the first FILE;
// each FILE's outputs, named from it by the settings and the options; and the
// checks that refuse a call whose names would destroy a file or make two
// outputs one, before anything is written.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "driver/log_file.h"
#include "driver/options.h"
#include "driver/product.h"
#include "driver/settings.h"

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
  // Nothing is written at all (--check): no stack map, no log, no write-back,
  // no folder; the run only tells whether the object file would change.
  bool Check = false;
};

// The settings of a call, read once before the first FILE: the file's name
// (beside the executable, the one --settings names, or empty for none) and
// what it decides.
struct CallSettings {
  std::string FileName;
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

// Reads the settings file that the options choose. Throws FatalError when a
// settings file named by option is not there, is no regular file (it is not
// opened then), or cannot be read.
CallSettings ReadSettings(Disk& disk, const TOptions& options);

// Start-up from the settings to the written-back file's name: the names are
// derived from the argument and the extensions the settings give, and the
// options override what they name. A written-back file that is the object
// file itself, however spelled (another name of it, a link to it, a name
// through a linked folder), is the object file's own name: it is patched in
// place. With --check the names are those of the run, so that the same
// refusals apply; the run with --check writes none of them.
TRunState ResolveRun(Disk& disk, const TOptions& options, const CallSettings& settings,
                     const std::string& argument);

// ResolveRun without options, the settings beside the executable.
TRunState SetNames(Disk& disk, const std::string& argument);

// Refuses a call, before anything is written, when for any of its runs
//  - the stack map file (when it is on) or the error log would be the object
//    file itself, or the written-back file would be although --out-dir keeps
//    it;
//  - two of the three outputs (the stack map and the written-back file when
//    they are on, and the error log) would be one file;
//  - a folder, a block device or a socket stands at an output's name, or a
//    symbolic link at the name of an error log that is added to (unless it
//    leads to a stream, see Disk::ExamineOutput);
// and when an output of one run would be another run's object file or one
// of its outputs, or two FILEs would write the same outputs in --out-dir.
// Names meet when they lead to one file or are one entry of one folder (see
// Location); outputs that are streams may meet each other. Throws FatalError
// with one line that names both, and the settings or options behind them.
void CheckNames(Disk& disk, const TOptions& options, std::span<const TRunState> runs);
