/*
 * Turns the log's problem records into findings and writes each as a compiler line or a JSON
 * object. FileDiagnostics, as the log's watch, adds the procedure's name and the record's length
 * from the attached model and decoded list, then passes the finding to Diagnostics, which feeds
 * the SARIF sink, caps the problems shown on err and counts the rest at EndFile.
 */
#include "driver/diagnostics.h"

#include "analysis/decode.h"
#include "base/hex.h"
#include "driver/sarif.h"
#include "model/symbols.h"
#include "platform/quote.h"

namespace {

// The bytes of the record a lookup at addr finds: an instruction's words, a
// case entry's two; 0 where none starts.
int32_t RecordBytes(const TDasmList& dasm, int32_t addr) {
  const TCmdRef ref = dasm.FindByAddr(addr);
  if (!ref) return 0;
  switch (ref.Kind()) {
    case TCmdKind::CaseEntry:
      return 4;
    case TCmdKind::SwitchEnd:
      return 0;
    case TCmdKind::Instruction:
      break;
  }
  // Only an instruction gets here: a switch counts its opcode word alone, any other its opcode and
  // operand words, so two operand words give 2 * 3 = 6 bytes.
  const uint16_t op = dasm.Opcode(ref);
  return op == kOpSwitch ? 2 : 2 * (1 + ShapeOf(op).words);
}

}  // namespace

std::string_view NameOf(Severity severity) {
  switch (severity) {
    case Severity::kNote:
      return "note";
    case Severity::kWarning:
      return "warning";
    case Severity::kError:
      break;
  }
  // Also reached by any value outside the enumerators.
  return "error";
}

std::string CompilerLine(const Finding& finding) {
  std::string line = Escaped(finding.file);
  // Eight upper-case hexadecimal digits, as the error log writes addresses.
  if (finding.address) line += ":" + DWordToHex(static_cast<uint32_t>(*finding.address));
  line += ": ";
  line += NameOf(finding.severity);
  line += ": ";
  line += finding.message;
  if (finding.kind) {
    line += " [";
    line += NameOf(*finding.kind);
    line += ']';
  }
  return line;
}

std::string JsonLine(const Finding& finding) {
  std::string line = "{\"file\":";
  AppendJsonString(line, finding.file);
  line += ",\"address\":";
  // JSON gives the address as unsigned decimal, so a negative address reads as its 32-bit pattern,
  // e.g. -1 as 4294967295.
  line += finding.address ? std::to_string(static_cast<uint32_t>(*finding.address)) : "null";
  line += ",\"procedure\":";
  if (finding.procedure.empty()) {
    line += "null";
  } else {
    AppendJsonString(line, finding.procedure);
  }
  line += ",\"kind\":";
  if (finding.kind) {
    AppendJsonString(line, NameOf(*finding.kind));
  } else {
    line += "null";
  }
  line += ",\"severity\":";
  AppendJsonString(line, NameOf(finding.severity));
  line += ",\"message\":";
  AppendJsonString(line, finding.message);
  line += '}';
  return line;
}

Diagnostics::Diagnostics(std::ostream& err, bool show, DiagnosticsFormat format,
                         std::optional<int64_t> maxProblems, FindingSink* sarif)
    : err_(err), show_(show), format_(format), maxProblems_(maxProblems), sarif_(sarif) {}

void Diagnostics::Report(const Finding& finding) {
  // The SARIF sink gets the finding before the cap is applied, so it keeps every one.
  if (sarif_) sarif_->Add(finding);
  // Only findings with a kind count, and only under a cap; the post-increment lets exactly
  // maxProblems through: with a cap of 2 the counts 0 and 1 are shown, and a third problem leaves
  // problems_ at 3.
  if (finding.kind && maxProblems_ && problems_++ >= *maxProblems_) return;
  Show(finding);
}

void Diagnostics::Show(const Finding& finding) {
  if (!show_) return;
  std::string line =
      format_ == DiagnosticsFormat::kJson ? JsonLine(finding) : CompilerLine(finding);
  // Written in one piece, which an unbuffered stream writes in one call: the
  // steps that make -j runs side by side share a terminal, and a line
  // written in pieces could be cut by another step's.
  line += '\n';
  err_.write(line.data(), static_cast<std::streamsize>(line.size()));
}

void Diagnostics::EndFile(std::string_view file) {
  // With a cap of 2 and five problems counted, hidden is 3; without a cap nothing was counted and
  // hidden is 0.
  const int64_t hidden = maxProblems_ ? problems_ - *maxProblems_ : 0;
  problems_ = 0;
  if (hidden <= 0) return;
  // Not for the SARIF log, which has them all.
  const std::string message =
      std::to_string(hidden) + (hidden == 1 ? " more problem" : " more problems") + " not shown";
  Show({.file = file, .severity = Severity::kNote, .message = message});
}

FileDiagnostics::FileDiagnostics(Diagnostics& diagnostics, std::string file, Severity severity)
    : diagnostics_(diagnostics), file_(std::move(file)), severity_(severity) {}

void FileDiagnostics::Attach(const TStorySymbols* symbols, const TDasmList* dasm) {
  symbols_ = symbols;
  dasm_ = dasm;
  // The next lookup rebuilds the cache from the model now attached.
  nameOffsets_.clear();
  names_.reset();
}

std::string_view FileDiagnostics::ProcedureName(int32_t procedure) {
  if (procedure == kNoProcedure || symbols_ == nullptr) return {};
  // Built once per attachment: every object's procedures flattened in table order, which is the
  // ordinal a Problem carries.
  if (!names_) {
    for (const TRecObject& obj : symbols_->ObjList) {
      for (const TRecSymb& symb : obj.SymbList) nameOffsets_.push_back(symb.NameOffset);
    }
    names_ = symbols_->StrgList();
  }
  // An ordinal past the flattened list, or an offset not found, gives an empty name.
  if (static_cast<size_t>(procedure) >= nameOffsets_.size()) return {};
  const std::optional<TRecStrg> name = names_->Find(nameOffsets_[static_cast<size_t>(procedure)]);
  return name ? name->Name : std::string_view();
}

void FileDiagnostics::Take(const Problem& problem) {
  Finding finding{.file = file_,
                  .address = problem.address,
                  .procedure = ProcedureName(problem.procedure),
                  .kind = problem.kind,
                  .severity = severity_,
                  .message = problem.message};
  // Without an address or an attached decoded list, length stays 0.
  if (problem.address && dasm_ != nullptr) finding.length = RecordBytes(*dasm_, *problem.address);
  diagnostics_.Report(finding);
}

void FileDiagnostics::FrameWouldRise(int32_t procedure, int32_t entry, int32_t from, int32_t to) {
  std::string_view name = ProcedureName(procedure);
  // Notes carry no kind, so these are never capped and never counted.
  const std::string message = "frame of " + std::string(name.empty() ? "(no name)" : name) +
                              " would rise from " + std::to_string(from) + " to " +
                              std::to_string(to);
  diagnostics_.Report({.file = file_,
                       .address = entry,
                       .procedure = name,
                       .severity = Severity::kNote,
                       .message = message});
}

void FileDiagnostics::Failure(std::string_view message) {
  diagnostics_.Report({.file = file_, .severity = Severity::kError, .message = message});
}
