#include "driver/driver.h"

#include <exception>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "analysis/dasm.h"
#include "analysis/intrp.h"
#include "analysis/pch.h"
#include "analysis/trace.h"
#include "model/symb.h"
#include "platform/disk.h"
#include "platform/quote.h"

namespace {

// Names may come from either world: "\" and ":" as written on the system the
// object files come from, "/" on this one.
bool IsSeparator(char c) { return c == '\\' || c == ':' || c == '/'; }

size_t NameStart(std::string_view path) {
  size_t i = path.size();
  while (i > 0 && !IsSeparator(path[i - 1])) --i;
  return i;
}

void WriteLine(std::ostream& out, std::string_view text) { out << text << kLineEnd; }

// Under FailOnError a run that logged a line puts no output in place, as a
// compiler writes no object file on an error: the object file and the stack
// map stay as they were, so that the next build runs again.
bool HeldBack(const TRunState& state, const TFileLog& log) {
  return state.Settings.FailOnError && log.LineCount() > 0;
}

// A model that failed to load is incomplete; written to the output name, which
// by default is the object file itself, it would replace the object file with
// a damaged one. So only a complete model is written back.
bool WriteBack(Disk& disk, const TRunState& state, TStorySymbols& symbols, const TFileLog& log) {
  if (!state.Settings.OutObjEnabled || !symbols.Loaded || HeldBack(state, log)) return false;
  symbols.SaveToFile(disk, state.OutFileName);
  return true;
}

// The four passes, always all four and in this order, whatever each returns.
// Every line logged so far is in the file before the next pass prints its
// title, so that the log on disk is never behind the console.
void RunPasses(Disk& disk, const TRunState& state, TStorySymbols& symbols, TDasmList& dasmList,
               TInterp& interp, OutputFile* pchFile, TFileLog& log, std::ostream& out) {
  log.Flush();
  ReadScript(symbols, dasmList, out);
  log.Flush();
  TraceFunctions(symbols, interp, state.Settings.OutObjEnabled, log, out);
  log.Flush();
  GeneratePch(dasmList, state.Settings.OutPchEnabled, pchFile, out);
  WriteBack(disk, state, symbols, log);
}

// Everything a run writes: the stack map, the load, the passes, the
// write-back and at last the stack map put in place.
void RunOutputs(Disk& disk, const TRunState& state, TFileLog& log, std::ostream& out) {
  // The stack map is written under a temporary identity from before the
  // object file is read (so that a name where it cannot be made ends the run
  // at once), and put in place only at the end of an orderly run.
  std::unique_ptr<StagedFile> pchFile;
  if (state.Settings.OutPchEnabled) pchFile = disk.Stage(state.PchFileName);

  WriteLine(out, kLoadTitle);
  bool loaded = false;
  {
    TStorySymbols symbols;
    symbols.LoadFromFile(disk, state.ObjFileName, log);
    TDasmList dasmList;
    TInterp interp(dasmList, log);

    RunPasses(disk, state, symbols, dasmList, interp, pchFile.get(), log, out);
    loaded = symbols.Loaded;
  }
  // Shutdown: the model and the instructions are released above. The stack
  // map goes in place last, after the object file is written back, so that
  // it is never older than the file it describes and make or ninja take it
  // as up to date. A run that fails before this point, or holds its outputs
  // back, removes it and leaves an earlier stack map as it was; so does a
  // run on a file that did not load whole, whose stack map would describe
  // only part of it.
  if (!loaded) {
    throw FatalError("Cannot process file " + Quoted(state.ObjFileName) +
                     ": not a complete object file");
  }
  if (pchFile && !HeldBack(state, log)) pchFile->Commit();
}

// Puts the last lines in the log's file; when some could not be written,
// says so on err and gives true.
bool EndLog(TFileLog& log, std::ostream& out, std::ostream& err) {
  log.Flush();
  if (log.LostLines() == 0) return false;
  out.flush();
  err << log.FailureMessage() << std::endl;
  return true;
}

// The text of --help. Lines end in a line feed alone, as a terminal, a pager
// or a file expects them; only the run's own console keeps the carriage
// returns of the system the object files come from.
void WriteHelp(std::ostream& out, const std::string& settingsFile) {
  out << R"(Usage: qrngen FILE
       qrngen --help | -h | --version

Checks the compiled script object file FILE: traces every procedure along
every path to find the deepest evaluation stack it can reach, and logs every
inconsistency it meets. Beside FILE, named after it with its extension
replaced, it writes

  the stack map    (OutPCH, .pch)  the stack depth before every instruction
  the object file  (OutOBJ, .obj)  FILE written back with every frame size
                                   that is too small raised; with another
                                   extension a patched copy instead
  the error log    (ErrExt, .err)  a line added for each problem found

The stack map and the written-back file are each put in place whole at the
end of the run, the stack map last, and a written-back file whose bytes would
not change is left alone; a run that fails leaves the earlier stack map as it
was. A symbolic link at their names is replaced, never written through, and
FILE is not written back when another process changed it during the run.

The settings file lies beside the binary and shares its name; for this one
it is
  )"
      << (settingsFile.empty() ? "(unknown: the system does not report where this binary lies)"
                               : settingsFile)
      << R"(
Its section [system] holds the keys
  OutPCH=.pch, ON    the stack map's extension; ON or OFF (default OFF)
  OutOBJ=.obj, ON    the written-back file's extension; ON or OFF (default OFF)
  ErrExt=.err        the error log's extension (default .err)
  FailOnError=ON     exit status 3 when a line was logged (default OFF)
Settings under which the stack map or the error log would be FILE itself,
or two of the three outputs would be one file, are refused. Each mistake in
the file is a warning on standard error.

Exit status:
  0  the outputs are complete (the problems found are in the error log)
  1  a file could not be read or written (the error log included), FILE
     changed during the run or did not load completely, the settings were
     refused, or FILE was not found
  2  not exactly one argument, or an unknown option
  3  FailOnError is ON and a line was logged; no output is put in place

A file whose name starts with "-" is reached as ./-name.
)";
}

}  // namespace

std::string ChangeFileExt(std::string_view path, std::string_view ext) {
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot < NameStart(path)) dot = path.size();
  std::string out(path.substr(0, dot));
  out += ext;
  return out;
}

std::string ExtractFileName(std::string_view path) {
  return std::string(path.substr(NameStart(path)));
}

std::string SettingsFileName(Disk& disk) {
  // An executable whose path the system cannot report has no settings file
  // (the defaults hold) rather than one guessed elsewhere.
  std::string exe = disk.ExecutablePath();
  return exe.empty() ? std::string() : ChangeFileExt(exe, kIniExt);
}

TRunState SetNames(Disk& disk, const std::string& argument) {
  TRunState state;
  state.IniFileName = SettingsFileName(disk);
  state.Settings = LoadSettings(disk, state.IniFileName);
  state.ObjFileName = argument;
  state.PchFileName = ChangeFileExt(argument, state.Settings.ExtPch);
  state.ErrFileName = ChangeFileExt(argument, state.Settings.ExtErr);
  state.OutFileName = ChangeFileExt(argument, state.Settings.ExtObj);
  return state;
}

void CheckNames(Disk& disk, const TRunState& state) {
  struct Output {
    const char* setting;  // null for the object file, which no message is about
    const char* role;
    const std::string& name;
    bool on;
    const char* failure;  // how a message on the file starts
  };
  const Output obj{nullptr, "the object file", state.ObjFileName, true, nullptr};
  const Output pch{"OutPCH", "the stack map file", state.PchFileName, state.Settings.OutPchEnabled,
                   "Cannot create file "};
  const Output err{"ErrExt", "the error log", state.ErrFileName, true, "Cannot write file "};
  const Output out{"OutOBJ", "the written-back file", state.OutFileName,
                   state.Settings.OutObjEnabled, "Cannot create file "};

  // Equal names are the settings' doing. Two names that lead to one file are
  // the folder's: a link or a second name stands at an output's name, and
  // the message says so, of the output's name that is a link when one is.
  auto oneFile = [&](const Output& a, const Output& b, const std::string& settingsMessage) {
    if (a.name == b.name) return FatalError(settingsMessage);
    const bool bIsLink = b.setting != nullptr && disk.IsLink(b.name) && !disk.IsLink(a.name);
    const Output& at = bIsLink ? b : a;
    const Output& other = bIsLink ? a : b;
    return FatalError(at.failure + Quoted(at.name) + ": it is " +
                      (disk.IsLink(at.name) ? "a symbolic link to " : "another name of ") +
                      other.role + " " + Quoted(other.name));
  };
  // Creating the stack map would empty the object file, and appending to the
  // log would corrupt it. Writing the object file back over itself is how it
  // is patched in place.
  for (const Output& o : {pch, err}) {
    if (o.on && disk.SameFile(o.name, obj.name)) {
      throw oneFile(o, obj,
                    std::string("Setting ") + o.setting + " refused: " + o.role + " " +
                        Quoted(o.name) + " is the object file itself.");
    }
  }
  // One file for two outputs would keep only one of them, or a mix.
  for (const auto& [a, b] : {std::pair(pch, err), std::pair(pch, out), std::pair(err, out)}) {
    if (a.on && b.on && disk.SameFile(a.name, b.name)) {
      throw oneFile(a, b,
                    std::string("Settings ") + a.setting + " and " + b.setting +
                        " refused: " + a.role + " " + Quoted(a.name) + " is also " + b.role + ".");
    }
  }
  // The stack map and the written-back file replace a link at their names;
  // the log, which is added to, would write through it.
  if (disk.IsLink(state.ErrFileName)) throw LogIsALink(state.ErrFileName);
}

int RunQrngen(int argc, char** argv, Disk& disk, std::ostream& out, std::ostream& err) {
  const std::string_view argument = argc == 2 ? argv[1] : "";
  if (argument == "--help" || argument == "-h") {
    WriteHelp(out, SettingsFileName(disk));
    return kExitOk;
  }
  if (argument == "--version") {
    out << "qrngen " << kVersion << "\n";
    return kExitOk;
  }

  WriteLine(out, kBannerTitle);
  WriteLine(out, kBannerCredit);
  WriteLine(out, "");

  // An argument that starts with "-" is an option, and the only ones are
  // those above: a file of such a name is reached as "./-name".
  if (argc != 2 || argument.starts_with('-')) {
    out << kUsagePrefix << ExtractFileName(disk.ExecutablePath()) << kUsageSuffix << kLineEnd;
    WriteLine(out, "");
    if (argc == 2) {
      err << "Unknown option " << Quoted(argument) << ": a file of that name is reached as "
          << Quoted("./" + std::string(argument)) << "." << std::endl;
    }
    return kExitUsage;
  }
  if (!disk.IsFile(argv[1])) {
    out << kNotFoundPrefix << Escaped(argument) << kNotFoundSuffix << kLineEnd;
    return kExitFailure;
  }

  const TRunState state = SetNames(disk, argv[1]);
  out.flush();
  for (const std::string& warning : state.Settings.Warnings) err << warning << std::endl;
  // Before any file is created, emptied or appended to.
  CheckNames(disk, state);
  TFileLog log(disk, state.ErrFileName);
  try {
    RunOutputs(disk, state, log, out);
  } catch (...) {
    // However the run ends, what it logged is in the file.
    EndLog(log, out, err);
    throw;
  }
  // A log that could not be written fails the run, after every other output
  // is complete.
  if (EndLog(log, out, err)) return kExitFailure;
  return state.Settings.FailOnError && log.LineCount() > 0 ? kExitLogged : kExitOk;
}

int QrngenMain(int argc, char** argv, Disk& disk, std::ostream& out, std::ostream& err) {
  std::string message;
  try {
    return RunQrngen(argc, argv, disk, out, err);
  } catch (const std::bad_alloc&) {
    // Only a run on a file asks for more than a few bytes.
    message = "Cannot process file " + Quoted(argc == 2 ? argv[1] : "") + ": out of memory";
  } catch (const std::exception& e) {
    message = e.what();
  }
  out.flush();
  err << message << std::endl;
  return kExitFailure;
}
