#include "driver/names.h"

#include <map>
#include <vector>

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

// An output's name from the object file's: its extension replaced, and in
// the output folder when there is one.
std::string OutputName(const TRunState& state, const std::string& ext) {
  if (state.OutDir.empty()) return ChangeFileExt(state.ObjFileName, ext);
  const std::string name = ChangeFileExt(ExtractFileName(state.ObjFileName), ext);
  return state.OutDir.ends_with('/') ? state.OutDir + name : state.OutDir + "/" + name;
}

// What --pch or --obj (option) says of its output: a name, which turns it on,
// or off.
void TakeOutput(const TOutputOption& option, const char* flag, std::string& name, std::string& from,
                bool& on) {
  if (option.how == TOutputOption::kAsSettings) return;
  on = option.how == TOutputOption::kNamed;
  if (!on) return;
  name = option.name;
  from = flag;
}

bool IsOption(const std::string& from) { return from.starts_with("--"); }

// "Setting OutPCH refused: ", "Option --pch refused: ".
std::string Refused(const std::string& from) {
  return (IsOption(from) ? "Option " : "Setting ") + from + " refused: ";
}

// "Settings OutPCH and ErrExt refused: ", "Options --pch and --log refused: ",
// "Setting OutPCH and option --log refused: "; one setting behind both is
// named once.
std::string Refused(const std::string& a, const std::string& b) {
  if (a == b) return Refused(a);
  const char* kind = IsOption(a) ? "Option" : "Setting";
  std::string both = IsOption(a) == IsOption(b) ? std::string(kind) + "s " + a + " and " + b
                                                : std::string(kind) + " " + a + " and " +
                                                      (IsOption(b) ? "option " : "setting ") + b;
  return both + " refused: ";
}

// One of a run's names as the checks see it: the object file, or an output.
struct Name {
  const std::string& from;  // the setting or option behind it; empty for the object file
  const char* role;
  const std::string& name;
  bool on;
  const char* failure;  // how a message on the file starts
  Location at{};
  bool stream = false;  // written straight through (see Disk::ExamineOutput)
};

// A run's four names. Each output that is on is looked at once: what stands
// at its name, and where it leads.
struct RunNames {
  RunNames(Disk& disk, const TRunState& state)
      : obj{kNone, "the object file", state.ObjFileName, true, nullptr},
        out{state.OutFrom, "the written-back file", state.OutFileName, state.Settings.OutObjEnabled,
            "Cannot create file "},
        pch{state.PchFrom, "the stack map file", state.PchFileName, state.Settings.OutPchEnabled,
            "Cannot create file "},
        err{state.ErrFrom, "the error log", state.ErrFileName, true, "Cannot write file "} {
    obj.at = disk.Locate(obj.name);
    for (Name* o : {&out, &pch, &err}) {
      if (!o->on) continue;
      // Nothing but a file can replace what stands at the name, unless it is
      // written straight through. Lines are added to a log; a whole one is
      // created as the other outputs are.
      const int kind = disk.ExamineOutput(o->name);
      if (kind != 0 && kind != kStream) {
        throw o == &err && !state.WholeLog ? CannotWrite(o->name, kind)
                                           : CannotCreate(o->name, kind);
      }
      o->stream = kind == kStream;
      o->at = disk.Locate(o->name);
    }
  }

  static inline const std::string kNone;
  Name obj, out, pch, err;
};

// Two outputs meet when they lead to one file or are one entry of one folder,
// unless both are streams: a compiler's /dev/null takes any number of them.
bool Meet(const Name& a, const Name& b) {
  return a.on && b.on && !(a.stream && b.stream) && a.at.Meets(b.at);
}

// Names equal but for their spelling are the settings' or options' doing.
// Two names that lead to one file are the folder's: a link or a second name
// stands at an output's name, and the message says so, of the output's name
// that is a link when one is.
FatalError OneFile(Disk& disk, const Name& a, const Name& b, const std::string& settingsMessage) {
  if (NormalPath(a.name) == NormalPath(b.name)) return FatalError(settingsMessage);
  const bool bIsLink = !b.from.empty() && disk.IsLink(b.name) && !disk.IsLink(a.name);
  const Name& at = bIsLink ? b : a;
  const Name& other = bIsLink ? a : b;
  return FatalError(at.failure + Quoted(at.name) + ": it is " +
                    (disk.IsLink(at.name) ? "a symbolic link to " : "another name of ") +
                    other.role + " " + Quoted(other.name));
}

// The refusals within one run.
void CheckRun(Disk& disk, const TRunState& state, const RunNames& n) {
  // Creating the stack map would empty the object file, and appending to the
  // log would corrupt it. Writing the object file back over itself is how it
  // is patched in place, unless --out-dir keeps it.
  for (const Name* o : {&n.pch, &n.err}) {
    if (Meet(*o, n.obj)) {
      throw OneFile(
          disk, *o, n.obj,
          Refused(o->from) + o->role + " " + Quoted(o->name) + " is the object file itself.");
    }
  }
  if (state.KeepObj && Meet(n.out, n.obj)) {
    throw FatalError(Refused("--out-dir") + n.out.role + " " + Quoted(n.out.name) +
                     " is the object file itself.");
  }
  // One file for two outputs would keep only one of them, or a mix.
  for (const auto& [a, b] :
       {std::pair(&n.pch, &n.err), std::pair(&n.pch, &n.out), std::pair(&n.err, &n.out)}) {
    if (Meet(*a, *b)) {
      throw OneFile(disk, *a, *b,
                    Refused(a->from, b->from) + a->role + " " + Quoted(a->name) + " is also " +
                        b->role + ".");
    }
  }
  // The stack map, the written-back file and a whole log replace a link at
  // their names; a log that is added to would write through it, unless it
  // leads to a stream.
  if (!state.WholeLog && !n.err.stream && disk.IsLink(state.ErrFileName)) {
    throw LogIsALink(state.ErrFileName);
  }
}

// With --out-dir, FILEs of one name, whatever their folders and extensions,
// would write one set of outputs: each after the first is refused.
void CheckOutDir(const TOptions& options, std::span<const TRunState> runs) {
  if (options.outDir.empty()) return;
  std::map<std::string, const std::string*> first;  // by the name without its extension
  for (const TRunState& run : runs) {
    const std::string& file = run.ObjFileName;
    auto [it, added] = first.try_emplace(ChangeFileExt(ExtractFileName(file), ""), &file);
    if (added) continue;
    throw FatalError(Refused("--out-dir") + Quoted(file) + " would write the outputs of " +
                     Quoted(*it->second) + " in " + Quoted(options.outDir) + ".");
  }
}

// Where a name of one run meets a name of an earlier run: b is the earlier.
FatalError Across(const Name& a, const std::string& aFile, const Name& b,
                  const std::string& bFile) {
  if (b.from.empty()) {
    return FatalError(Refused(a.from) + a.role + " " + Quoted(a.name) + " of " + Quoted(aFile) +
                      " is the object file " + Quoted(bFile) + ".");
  }
  if (a.from.empty()) {
    return FatalError(Refused(b.from) + b.role + " " + Quoted(b.name) + " of " + Quoted(bFile) +
                      " is the object file " + Quoted(aFile) + ".");
  }
  return FatalError(Refused(b.from, a.from) + b.role + " " + Quoted(b.name) + " of " +
                    Quoted(bFile) + " is also " + a.role + " of " + Quoted(aFile) + ".");
}

// The SARIF log is one output of the whole call: it must not be any run's
// object file or output (owners: the names of the runs, by place and by
// file), unless all of them are streams.
template <typename ByPlace, typename ByFile>
void CheckSarif(Disk& disk, const TOptions& options, std::span<const TRunState* const> runs,
                const ByPlace& byPlace, const ByFile& byFile) {
  if (options.sarif.empty()) return;
  const int kind = disk.ExamineOutput(options.sarif);
  if (kind != 0 && kind != kStream) throw CannotCreate(options.sarif, kind);
  if (kind == kStream) return;
  const Location at = disk.Locate(options.sarif);
  const auto place = byPlace.find(at.place);
  const auto file = at.file ? byFile.find(*at.file) : byFile.end();
  const auto* owner = place != byPlace.end() ? &place->second
                      : file != byFile.end() ? &file->second
                                             : nullptr;
  if (owner == nullptr) return;
  const Name& b = *owner->name;
  throw FatalError(
      Refused("--sarif") + "the SARIF log " + Quoted(options.sarif) + " is " +
      (b.from.empty() ? std::string("the object file ") : std::string(b.role) + " of ") +
      Quoted(runs[owner->run]->ObjFileName) + ".");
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

CallSettings ReadSettings(Disk& disk, const TOptions& options) {
  CallSettings call;
  switch (options.settings) {
    case TOptions::kBeside:
      call.FileName = SettingsFileName(disk);
      break;
    case TOptions::kNone:
      break;
    case TOptions::kFile:
      // One named must be there, and be a file: anything else is refused
      // without being opened, since a device may act on being opened.
      if (const int error = disk.Examine(options.settingsFile); error != 0) {
        throw CannotOpen(options.settingsFile, error);
      }
      call.FileName = options.settingsFile;
      break;
  }
  call.Settings = LoadSettings(disk, call.FileName);
  return call;
}

TRunState ResolveRun(Disk& disk, const TOptions& options, const CallSettings& settings,
                     const std::string& argument) {
  TRunState state;
  state.IniFileName = settings.FileName;
  state.Settings = settings.Settings;
  state.Settings.Warnings.clear();  // told once for the call
  state.ObjFileName = argument;
  state.OutDir = options.outDir;
  state.PchFileName = OutputName(state, state.Settings.ExtPch);
  state.ErrFileName = OutputName(state, state.Settings.ExtErr);
  state.OutFileName = OutputName(state, state.Settings.ExtObj);
  TakeOutput(options.pch, "--pch", state.PchFileName, state.PchFrom, state.Settings.OutPchEnabled);
  TakeOutput(options.obj, "--obj", state.OutFileName, state.OutFrom, state.Settings.OutObjEnabled);
  if (!options.log.empty()) {
    state.ErrFileName = options.log;
    state.ErrFrom = "--log";
    state.WholeLog = true;
  }
  state.KeepObj = !options.outDir.empty() && options.obj.how != TOutputOption::kNamed;
  state.Settings.FailOnError |= options.failOnError;
  state.Check = options.check;
  // Written back to the object file itself, however the name spells it: the
  // file is patched in place, under the name it was read by, and a link
  // named for it stays a link.
  if (state.Settings.OutObjEnabled && !state.KeepObj && state.OutFileName != state.ObjFileName &&
      disk.SameFile(state.OutFileName, state.ObjFileName)) {
    state.OutFileName = state.ObjFileName;
  }
  return state;
}

TRunState SetNames(Disk& disk, const std::string& argument) {
  const TOptions none;
  return ResolveRun(disk, none, ReadSettings(disk, none), argument);
}

void CheckNames(Disk& disk, const TOptions& options, std::span<const TRunState> runs) {
  // A FILE that is not there, or is no file, fails on its own, and nothing
  // is written for it.
  std::vector<const TRunState*> present;
  for (const TRunState& run : runs) {
    if (disk.Examine(run.ObjFileName) == 0) present.push_back(&run);
  }
  std::vector<RunNames> names;
  names.reserve(present.size());
  for (const TRunState* run : present) {
    names.emplace_back(disk, *run);
    CheckRun(disk, *run, names.back());
  }
  CheckOutDir(options, runs);

  // Across runs: each name against those of the runs before it, by place and
  // by file, in one pass. The runs' object files may be one file; their
  // outputs then meet.
  struct Owner {
    const Name* name;
    size_t run;
  };
  std::map<std::string, Owner> byPlace;
  std::map<Location::FileId, Owner> byFile;
  for (size_t i = 0; i < names.size(); ++i) {
    RunNames& n = names[i];
    // The write-back first: of the outputs it alone may replace an object
    // file, and that is the first thing to tell.
    for (const Name* a : {&n.obj, &n.out, &n.pch, &n.err}) {
      if (!a->on || a->stream) continue;
      for (const Owner* b :
           {&byPlace.try_emplace(a->at.place, Owner{a, i}).first->second,
            a->at.file ? &byFile.try_emplace(*a->at.file, Owner{a, i}).first->second : nullptr}) {
        if (!b || b->run == i || (a->from.empty() && b->name->from.empty())) continue;
        throw Across(*a, present[i]->ObjFileName, *b->name, present[b->run]->ObjFileName);
      }
    }
  }
  CheckSarif(disk, options, present, byPlace, byFile);
}
