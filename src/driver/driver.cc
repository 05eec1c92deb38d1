#include "driver/driver.h"

#include <cerrno>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "analysis/decode.h"
#include "analysis/interp.h"
#include "analysis/stack_map.h"
#include "analysis/trace.h"
#include "base/progress.h"
#include "driver/diagnostics.h"
#include "driver/dry_run.h"
#include "driver/jobs.h"
#include "driver/passes.h"
#include "driver/product.h"
#include "driver/relay.h"
#include "driver/sarif.h"
#include "model/symbols.h"
#include "platform/disk.h"
#include "platform/quote.h"
#include "platform/signals.h"

namespace {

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
// Gives the staged file to put in place, none where nothing is to change.
std::unique_ptr<StagedFile> WriteBack(Disk& disk, const TRunState& state, TStorySymbols& symbols,
                                      const TFileLog& log) {
  if (!state.Settings.OutObjEnabled || !symbols.Loaded || HeldBack(state, log)) return nullptr;
  return disk.StageReplacement(state.OutFileName, symbols.BuildSections());
}

// The passes, always all of them and in this order, whatever each finds.
// Every line logged so far is in the file before the next pass prints its
// title, so that the log on disk is never behind the console. Under --check
// each frame the write-back would raise is a note.
std::unique_ptr<StagedFile> RunPasses(Disk& disk, const TRunState& state, TStorySymbols& symbols,
                                      TDasmList& dasmList, TInterp& interp, OutputFile* pchFile,
                                      TFileLog& log, FileDiagnostics* diagnostics,
                                      std::ostream& out) {
  log.Flush();
  WriteLine(out, kDecodeTitle);
  TProgress decoding = ProgressOn(out, /*everyFifth=*/true);
  ReadScript(symbols, dasmList, decoding);
  log.Flush();
  WriteLine(out, kTraceTitle);
  TProgress tracing = ProgressOn(out, /*everyFifth=*/false);
  const std::vector<RaisedFrame> raised =
      TraceFunctions(symbols, interp, state.Settings.OutObjEnabled, log, tracing);
  if (state.Check && diagnostics != nullptr) {
    for (const RaisedFrame& frame : raised) {
      diagnostics->FrameWouldRise(frame.procedure, frame.entry, frame.from, frame.to);
    }
  }
  log.Flush();
  if (state.Settings.OutPchEnabled) WriteStackMapFile(dasmList, *pchFile, out);
  return WriteBack(disk, state, symbols, log);
}

// Everything a run writes: the stack map, the load, the passes, the
// write-back and at last the stack map put in place.
void RunOutputs(Disk& disk, const TRunState& state, TFileLog& log, FileDiagnostics* diagnostics,
                std::ostream& out) {
  // The stack map is written under a temporary identity from before the
  // object file is read (so that a name where it cannot be made ends the run
  // at once), and put in place only at the end of an orderly run.
  std::unique_ptr<StagedFile> pchFile;
  if (state.Settings.OutPchEnabled) pchFile = disk.Stage(state.PchFileName);

  WriteLine(out, kLoadTitle);
  bool loaded = false;
  std::unique_ptr<StagedFile> written;  // the object file written back
  {
    TStorySymbols symbols;
    symbols.Load(disk.ReadFile(state.ObjFileName), log);
    disk.DependOn(state.ObjFileName);
    TDasmList dasmList;
    TInterp interp(dasmList, log);
    if (diagnostics != nullptr) diagnostics->Attach(&symbols, &dasmList);

    written =
        RunPasses(disk, state, symbols, dasmList, interp, pchFile.get(), log, diagnostics, out);
    loaded = symbols.Loaded;
    if (diagnostics != nullptr) diagnostics->Attach(nullptr, nullptr);
  }
  // Shutdown: the model and the instructions are released above. The stack
  // map goes in place last, after the object file is written back, so that
  // it is never older than the file it describes and make or ninja take it
  // as up to date. A run that fails before this point, or holds its outputs
  // back, removes it and leaves an earlier stack map as it was; so does a
  // run on a file that did not load whole, whose stack map would describe
  // only part of it. A whole log goes in place before it, with the lines
  // logged, and the lines of a log that is added to are durable before it:
  // no output that tells a build the work is done outlasts them.
  //
  // Each flush is a wait, so every file that goes in place is made durable
  // in one, first, in the order they go in place (which gives them their
  // times); then each is only renamed, with its folder flushed.
  const bool mapGoes = pchFile && loaded && !HeldBack(state, log);
  std::vector<StagedFile*> staged;
  std::vector<AppendFile*> appended;
  if (written) staged.push_back(written.get());
  if (StagedFile* whole = log.WholeFile()) staged.push_back(whole);
  if (mapGoes) {
    staged.push_back(pchFile.get());
    if (AppendFile* added = log.AddedFile()) appended.push_back(added);
  }
  disk.MakeDurable(staged, appended);
  if (written) written->Commit();
  log.Commit();
  if (!loaded) {
    throw FatalError("Cannot process file " + Quoted(state.ObjFileName) +
                     ": not a complete object file");
  }
  if (mapGoes) pchFile->Commit();
}

// A failure of the run on one FILE: a finding, which also goes to err as it
// stands where findings are not shown.
void TellFailure(FileDiagnostics& found, std::ostream& err, const std::string& message) {
  found.Failure(message);
  if (!found.Shown()) err << message << std::endl;
}

// Puts the last lines in the log's file; when some could not be written,
// says so and gives true.
bool EndLog(TFileLog& log, FileDiagnostics& found, std::ostream& out, std::ostream& err) {
  log.Flush();
  if (log.LostLines() == 0) return false;
  out.flush();
  TellFailure(found, err, log.FailureMessage());
  return true;
}

// The text of --help. Lines end in a line feed alone, as a terminal, a pager
// or a file expects them; only the run's own console keeps the carriage
// returns of the system the object files come from.
void WriteHelp(std::ostream& out, const std::string& settingsFile) {
  out << R"(Usage: qrngen [OPTION]... FILE...
       qrngen --help | -h | --version

Checks each compiled script object file FILE: traces every procedure along
every path to find the deepest evaluation stack it can reach, and logs every
inconsistency it meets. Several FILEs run at once (-j), and what each shows
comes in their order, as if they ran in turn. Beside FILE, named after it
with its extension replaced, it writes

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

Options:
  --settings INI   read the settings from INI instead of the file beside the
                   binary
  --no-settings    read no settings file: every output is off unless an
                   option below turns it on
  --pch NAME       write the stack map to NAME
  --no-pch         write no stack map
  --obj NAME       write the patched object file to NAME (FILE itself to
                   patch it in place)
  --no-obj         write nothing back
  --log NAME       write the error log to NAME as a whole output: exactly
                   this run's lines, put in place like the stack map, empty
                   when nothing was logged
  --out-dir DIR    put every output named from FILE in DIR (created with
                   its parents when missing); FILE itself is never written
  -q, --quiet      nothing on standard output; each problem is also written
                   to standard error as a compiler's line,
                   "FILE:ADDRESS: warning: message [kind]" ("error" where
                   it fails the run)
  --fail-on-error  as FailOnError=ON
  --check          write nothing at all; print what would be logged as -q
                   does, each frame that would rise, and "FILE: would be
                   patched" for a FILE whose bytes the write-back would
                   change
  --diagnostics-format text|json
                   the problems on standard error as compiler lines or as
                   JSON Lines, standard output as it is
  --sarif FILE     write one SARIF 2.1.0 log of the whole call to FILE, put
                   in place at the end
  --max-problems N show at most N problems of each FILE on standard error,
                   then one line that counts the rest
  -j, --jobs N     run at most N FILEs at once (default: one for each
                   processor the process may use; fewer where the limit on
                   open files leaves too few)
  --               every argument after it is a FILE
Options override the settings they name, and a later option an earlier one;
settings they do not name still apply. --pch, --obj and --log name the
outputs of one FILE and take exactly one. Names given by option are refused
as the settings are.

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

Exit status, for several FILEs the first that applies to any of them:
  2  no FILE, an unknown option, or an option without its name
  1  a file could not be read or written (the error log included), FILE
     changed during the run or did not load completely, the settings or
     options were refused, or FILE was not found
  3  FailOnError is ON and a line was logged (no output but the log is put
     in place), or --check found a line to log or a FILE to patch
  0  the outputs are complete (the problems found are in the error log)

A file whose name starts with "-" is reached as ./-name, or after "--".
)";
}

void WriteBanner(std::ostream& out) {
  WriteLine(out, kBannerTitle);
  WriteLine(out, kBannerCredit);
  WriteLine(out, "");
}

// The usage line; quiet, it goes to standard error with a line feed alone.
void WriteUsage(std::ostream& to, Disk& disk, bool quiet) {
  to << kUsagePrefix << ExtractFileName(disk.ExecutablePath()) << kUsageSuffix;
  if (quiet) {
    to << "\n";
  } else {
    to << kLineEnd;
    WriteLine(to, "");
  }
}

// The exit status of several runs: a failure over problems over success.
int Worse(int a, int b) {
  auto rank = [](int status) { return status == kExitFailure ? 2 : status == kExitLogged ? 1 : 0; };
  return rank(b) > rank(a) ? b : a;
}

}  // namespace

namespace {

// The run on one object file, its names resolved: checks them, then writes
// every output. Throws as the passes and the disk do.
int RunResolved(Disk& disk, const TRunState& state, FileDiagnostics& found, std::ostream& out,
                std::ostream& err) {
  FileDiagnostics* diagnostics = found.Wanted() ? &found : nullptr;
  if (!state.OutDir.empty()) disk.MakeFolders(state.OutDir);
  TFileLog log(disk, state.ErrFileName, state.WholeLog ? disk.Stage(state.ErrFileName) : nullptr);
  log.Watch(diagnostics);
  try {
    RunOutputs(disk, state, log, diagnostics, out);
  } catch (...) {
    // However the run ends, what it logged is in the file.
    EndLog(log, found, out, err);
    throw;
  }
  // A log that could not be written fails the run, after every other output
  // is complete.
  if (EndLog(log, found, out, err)) return kExitFailure;
  return state.Settings.FailOnError && log.LineCount() > 0 ? kExitLogged : kExitOk;
}

// --check: the same run on a disk that writes nothing. Status 3 when a line
// was logged or the write-back would change the object file.
int CheckResolved(Disk& disk, const TRunState& state, FileDiagnostics& found, std::ostream& out,
                  std::ostream& err) {
  FileDiagnostics* diagnostics = found.Wanted() ? &found : nullptr;
  // Of the outputs only the write-back counts, to tell whether the object
  // file would change.
  TRunState check = state;
  check.Settings.OutPchEnabled = false;
  check.WholeLog = false;
  check.OutDir.clear();
  DryRunDisk dry(disk, state.ObjFileName);
  TFileLog log(dry, state.ErrFileName);
  log.Watch(diagnostics);
  RunOutputs(dry, check, log, diagnostics, out);
  if (dry.WouldChange()) err << Escaped(state.ObjFileName) << ": would be patched" << std::endl;
  return log.LineCount() > 0 || dry.WouldChange() ? kExitLogged : kExitOk;
}

// The run on one FILE, its names resolved and checked. A failure is told on
// err, after the console text so far, and gives status 1.
int RunFile(Disk& disk, const TRunState& state, Diagnostics& diagnostics, std::ostream& out,
            std::ostream& err) {
  const std::string& file = state.ObjFileName;
  // A problem fails the run where FailOnError or --check make it count.
  FileDiagnostics found(
      diagnostics, file,
      state.Check || state.Settings.FailOnError ? Severity::kError : Severity::kWarning);
  // Only a missing file is "not found"; one that is there but is no regular
  // file, or cannot be examined, is a failure that says why.
  const int examined = disk.Examine(file);
  std::string message;
  if (examined == ENOENT || examined == ENOTDIR) {
    // The console says so as it always did (nothing, quiet).
    out << kNotFoundPrefix << Escaped(file) << kNotFoundSuffix << kLineEnd;
    found.Failure("file not found");
    return kExitFailure;
  }
  try {
    if (examined != 0) throw CannotOpen(file, examined);
    const int status = state.Check ? CheckResolved(disk, state, found, out, err)
                                   : RunResolved(disk, state, found, out, err);
    diagnostics.EndFile(file);
    return status;
  } catch (const std::bad_alloc&) {
    message = "Cannot process file " + Quoted(file) + ": out of memory";
  } catch (const std::exception& e) {
    message = e.what();
  }
  diagnostics.EndFile(file);
  out.flush();
  TellFailure(found, err, message);
  return kExitFailure;
}

// The names of every FILE, resolved and checked before anything is written:
// a call that would destroy a file or make two outputs one is refused whole.
// Each mistake in the settings file is told once, on err.
std::vector<TRunState> ResolveCall(Disk& disk, const TCommandLine& line, std::ostream& out,
                                   std::ostream& err) {
  const CallSettings settings = ReadSettings(disk, line.options);
  out.flush();
  for (const std::string& warning : settings.Settings.Warnings) err << warning << std::endl;
  std::vector<TRunState> runs;
  runs.reserve(line.files.size());
  for (const std::string& file : line.files) {
    runs.push_back(ResolveRun(disk, line.options, settings, file));
  }
  CheckNames(disk, line.options, runs);
  return runs;
}

// The run on one FILE as the call lists it: under its name when there are
// several, its findings shown and sent to the SARIF log as the options say.
int RunListed(Disk& disk, const TRunState& run, const TOptions& options, bool several,
              FindingSink* sarif, std::ostream& out, std::ostream& err) {
  std::ostream none(nullptr);
  std::ostream& console = options.quiet ? none : out;
  if (several) WriteLine(console, Escaped(run.ObjFileName) + ":");
  // Problems are shown on standard error with -q, --check and a format
  // asked for; the SARIF log gets them all the same.
  Diagnostics diagnostics(err, options.quiet || options.diagnostics.has_value(),
                          options.diagnostics.value_or(DiagnosticsFormat::kText),
                          options.maxProblems, sarif);
  return RunFile(disk, run, diagnostics, console, err);
}

// The FILEs one after another, on the one disk.
int RunInTurn(Disk& disk, const std::vector<TRunState>& runs, const TOptions& options,
              FindingSink* sarif, std::ostream& out, std::ostream& err) {
  int status = kExitOk;
  for (const TRunState& run : runs) {
    status = Worse(status, RunListed(disk, run, options, runs.size() > 1, sarif, out, err));
    // Each file's run checks its outputs against its own object file only,
    // and keeps none of its descriptors for the files after it.
    disk.Forget();
  }
  return status;
}

// The FILEs on jobs threads at once, each run on a disk of its own; what
// each shows goes on in the order of the FILEs, as in turn.
int RunAtOnce(const DiskMaker& makeDisk, size_t jobs, const std::vector<TRunState>& runs,
              const TOptions& options, FindingSink* sarif, std::ostream& out, std::ostream& err) {
  std::vector<std::unique_ptr<Relay>> relays(runs.size());
  for (auto& relay : relays) relay = std::make_unique<Relay>(out, err, sarif);
  std::vector<int> statuses(runs.size());
  // Made before the threads start, which then hold the signals back
  // throughout. Without it no thread may run a file: they run on this one.
  std::optional<SignalWatch> watch;
  try {
    watch.emplace();
  } catch (const std::system_error&) {
  }
  RunEach(
      watch ? jobs : 0, runs.size(),
      [&](size_t i) {
        const std::unique_ptr<Disk> disk = makeDisk();
        Relay& relay = *relays[i];
        statuses[i] = RunListed(*disk, runs[i], options, /*several=*/true,
                                sarif != nullptr ? &relay : nullptr, relay.Out(), relay.Err());
      },
      [&](size_t i) { relays[i]->Open(); });
  int status = kExitOk;
  for (const int one : statuses) status = Worse(status, one);
  return status;
}

}  // namespace

int RunQrngen(int argc, char** argv, Disk& disk, std::ostream& out, std::ostream& err,
              const DiskMaker& makeDisk) {
  TCommandLine line = ParseCommandLine(argc, argv);
  const TOptions& options = line.options;
  if (!line.usage && options.help) {
    WriteHelp(out, SettingsFileName(disk));
    return kExitOk;
  }
  if (!line.usage && options.version) {
    out << "qrngen " << kVersion << "\n";
    return kExitOk;
  }
  // Quiet: nothing on standard output; what it would show of a failure goes
  // to standard error.
  std::ostream none(nullptr);
  std::ostream& console = options.quiet ? none : out;
  if (!options.quiet) WriteBanner(out);
  if (line.usage) {
    WriteUsage(options.quiet ? err : out, disk, options.quiet);
    if (!line.error.empty()) err << line.error << std::endl;
    return kExitUsage;
  }
  const std::vector<TRunState> runs = ResolveCall(disk, line, console, err);
  const std::unique_ptr<SarifLog> sarif =
      options.sarif.empty() ? nullptr : std::make_unique<SarifLog>(disk.Stage(options.sarif));
  const size_t jobs = makeDisk ? JobCount(options.jobs, runs.size()) : 1;
  const int status = jobs > 1 ? RunAtOnce(makeDisk, jobs, runs, options, sarif.get(), out, err)
                              : RunInTurn(disk, runs, options, sarif.get(), out, err);
  // The SARIF log, a whole output of the call, goes in place last.
  if (sarif) sarif->Commit(status != kExitFailure);
  return status;
}

int QrngenMain(int argc, char** argv, Disk& disk, std::ostream& out, std::ostream& err,
               const DiskMaker& makeDisk) {
  std::string message;
  try {
    return RunQrngen(argc, argv, disk, out, err, makeDisk);
  } catch (const std::bad_alloc&) {
    message = "qrngen: out of memory";
  } catch (const std::exception& e) {
    message = e.what();
  }
  out.flush();
  err << message << std::endl;
  return kExitFailure;
}
