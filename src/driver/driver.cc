#include "driver/driver.h"

#include <exception>
#include <memory>

#include "analysis/dasm.h"
#include "analysis/intrp.h"
#include "analysis/pch.h"
#include "analysis/trace.h"
#include "model/symb.h"
#include "platform/disk.h"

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

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// A model that failed to load is incomplete; written to the output name, which
// by default is the object file itself, it would replace the object file with
// a damaged one. So only a complete model is written back.
bool WriteBack(Disk& disk, const TRunState& state, TStorySymbols& symbols) {
  if (!state.Settings.OutObjEnabled || !symbols.Loaded) return false;
  symbols.SaveToFile(disk, state.OutFileName);
  return true;
}

// The four passes, always all four and in this order, whatever each returns.
void RunPasses(Disk& disk, const TRunState& state, TStorySymbols& symbols, TDasmList& dasmList,
               TInterp& interp, OutputFile* pchFile, TErrorLog& log, std::ostream& out) {
  ReadScript(symbols, dasmList, out);
  TraceFunctions(symbols, interp, state.Settings.OutObjEnabled, log, out);
  GeneratePch(dasmList, state.Settings.OutPchEnabled, pchFile, out);
  WriteBack(disk, state, symbols);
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

TRunState SetNames(Disk& disk, const std::string& argument) {
  TRunState state;
  // An executable whose path the system cannot report has no settings file
  // (the defaults hold) rather than one guessed elsewhere.
  std::string exe = disk.ExecutablePath();
  state.IniFileName = exe.empty() ? std::string() : ChangeFileExt(exe, kIniExt);
  state.Settings = LoadSettings(disk, state.IniFileName);
  state.ObjFileName = argument;
  state.PchFileName = ChangeFileExt(argument, state.Settings.ExtPch);
  state.ErrFileName = ChangeFileExt(argument, state.Settings.ExtErr);
  state.OutFileName = ChangeFileExt(argument, state.Settings.ExtObj);
  return state;
}

void CheckNames(Disk& disk, const TRunState& state) {
  if (state.Settings.OutPchEnabled && disk.SameFile(state.PchFileName, state.ObjFileName)) {
    throw FatalError("Setting OutPCH refused: the stack map file " + Quoted(state.PchFileName) +
                     " is the object file itself.");
  }
  if (disk.SameFile(state.ErrFileName, state.ObjFileName)) {
    throw FatalError("Setting ErrExt refused: the error log " + Quoted(state.ErrFileName) +
                     " is the object file itself.");
  }
}

int RunQrngen(int argc, char** argv, Disk& disk, std::ostream& out) {
  WriteLine(out, kBannerTitle);
  WriteLine(out, kBannerCredit);
  WriteLine(out, "");

  if (argc != 2) {
    out << kUsagePrefix << ExtractFileName(disk.ExecutablePath()) << kUsageSuffix << kLineEnd;
    WriteLine(out, "");
    return 0;
  }
  const std::string argument = argv[1];
  if (!disk.IsFile(argument)) {
    out << kNotFoundPrefix << argument << kNotFoundSuffix << kLineEnd;
    return 0;
  }

  const TRunState state = SetNames(disk, argument);
  // Before any file is created, emptied or appended to.
  CheckNames(disk, state);
  TFileLog log(disk, state.ErrFileName);

  // Created (emptied) before the object file is read, and held for exclusive
  // use until the end of the run.
  std::unique_ptr<OutputFile> pchFile;
  if (state.Settings.OutPchEnabled) pchFile = disk.CreateExclusive(state.PchFileName);

  WriteLine(out, kLoadTitle);
  {
    TStorySymbols symbols;
    symbols.LoadFromFile(disk, state.ObjFileName, log);
    TDasmList dasmList;
    TInterp interp(dasmList, log);

    RunPasses(disk, state, symbols, dasmList, interp, pchFile.get(), log, out);
  }
  // Shutdown: the model and the instructions are released above; closing the
  // stack map file completes it on disk.
  pchFile.reset();
  return 0;
}

int QrngenMain(int argc, char** argv, Disk& disk, std::ostream& out, std::ostream& err) {
  try {
    return RunQrngen(argc, argv, disk, out);
  } catch (const std::exception& e) {
    out.flush();
    err << e.what() << std::endl;
    return 1;
  }
}
