// What a call shows of the problems it finds, in the forms users read: as a
// compiler's lines or JSON Lines on standard error, and as one SARIF log.
// Every form is made from the same records (Problem), one finding each:
//
//   story.obj:0000001E: warning: Overflow stack at ...;  stack = 3  limit = 2 [stack-overflow]
//   story.obj: warning: Missing section STRG [missing-section]
//   story.obj:0000000A: note: frame of Count would rise from 2 to 3
//   story.obj: error: Cannot write file "story.pch": No space left on device
//
// ADDRESS is the eight hexadecimal digits the error log uses; a finding
// without one leaves it out, a failure of the run or a note has no kind.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/problem.h"
#include "driver/options.h"
#include "model/lists.h"

class TDasmList;
class TStorySymbols;

// How much a finding weighs: a problem is a warning while the run still
// exits 0, and an error where it fails the run (--fail-on-error, --check).
enum class Severity { kNote, kWarning, kError };
std::string_view NameOf(Severity severity);

struct Finding {
  std::string_view file{};
  std::optional<int32_t> address{};
  int32_t length = 0;                 // of the record at address; 0: none starts there
  std::string_view procedure{};       // empty: none
  std::optional<ProblemKind> kind{};  // none: a failure of the run, or a note
  Severity severity = Severity::kWarning;
  std::string_view message{};
};

// The finding as a compiler's line, without its line end.
std::string CompilerLine(const Finding& finding);
// The finding as one JSON object, without its line end.
std::string JsonLine(const Finding& finding);

// Where findings go besides standard error: the SARIF log, or what keeps
// them for it until the runs on the FILEs before are done (relay.h).
class FindingSink {
 public:
  virtual ~FindingSink() = default;
  virtual void Add(const Finding& finding) = 0;
};

// The findings of the run on one FILE. show: they go to err in format as they
// come (otherwise only to the SARIF log); at most maxProblems problems, then
// one note that counts the rest. The SARIF log, when given, gets every
// finding.
class Diagnostics {
 public:
  Diagnostics(std::ostream& err, bool show, DiagnosticsFormat format,
              std::optional<int64_t> maxProblems, FindingSink* sarif);

  // The problems are shown on err.
  bool Shown() const { return show_; }
  // They are shown or go to a SARIF log: the run must make findings.
  bool Wanted() const { return show_ || sarif_ != nullptr; }

  void Report(const Finding& finding);
  // The run on file ended: the note that counts the problems not shown.
  void EndFile(std::string_view file);

 private:
  // Writes the finding to err, when shown.
  void Show(const Finding& finding);

  std::ostream& err_;
  bool show_;
  DiagnosticsFormat format_;
  std::optional<int64_t> maxProblems_;
  FindingSink* sarif_;
  int64_t problems_ = 0;
};

// The problems of the run on one FILE, as its log reports them: each is
// made a finding, with the procedure's name and the instruction's length
// looked up in the model and the decoded code while they are attached.
class FileDiagnostics : public ProblemWatch {
 public:
  FileDiagnostics(Diagnostics& diagnostics, std::string file, Severity severity);

  // Findings are shown on err; they are shown or kept (see Diagnostics).
  bool Shown() const { return diagnostics_.Shown(); }
  bool Wanted() const { return diagnostics_.Wanted(); }

  void Attach(const TStorySymbols* symbols, const TDasmList* dasm);
  void Take(const Problem& problem) override;
  // A procedure's frame would rise (--check).
  void FrameWouldRise(int32_t procedure, int32_t entry, int32_t from, int32_t to);
  // The run failed: why.
  void Failure(std::string_view message);

 private:
  std::string_view ProcedureName(int32_t procedure);

  Diagnostics& diagnostics_;
  std::string file_;
  Severity severity_;
  const TStorySymbols* symbols_ = nullptr;
  const TDasmList* dasm_ = nullptr;
  // The name offset of each procedure in trace order, and the names, made
  // when first asked for.
  std::vector<int32_t> nameOffsets_;
  std::optional<TStrgList> names_;
};
