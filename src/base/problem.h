// Problems as records. Each problem the loader and the passes find is
// reported once, where it is found, as a Problem: its kind, the address it
// concerns, the procedure being traced and the message. The error log writes
// its line from the message; the compiler lines, the JSON objects, the SARIF
// results and qrndump's marks all read the record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// Every kind, one row each, in the order of ProblemKind: the name users see
// and filter on (stable, lower case, hyphenated), and what it means, for the
// rules of a SARIF log.
#define QRN_PROBLEM_KINDS(X)                                                                      \
  X(MissingSection, "missing-section", "A section the object file must have is missing.")         \
  X(UndefinedParent, "undefined-parent", "An object names a parent not defined before it.")       \
  X(MissingName, "missing-name", "A procedure or variable names no entry of the string table.")   \
  X(ProcedureNotFound, "procedure-not-found", "A procedure's entry is no instruction.")           \
  X(StackOverflow, "stack-overflow", "The stack grows above the procedure's frame.")              \
  X(StackUnderflow, "stack-underflow", "The stack falls below empty.")                            \
  X(StackOutOfRange, "stack-out-of-range", "The depth leaves the range the tracer follows.")      \
  X(SlotOutOfRange, "slot-out-of-range", "A variable lies outside the slots the tracer follows.") \
  X(DepthMismatch, "depth-mismatch", "Two paths reach an instruction with different depths.")     \
  X(UnbalancedReturn, "unbalanced-return", "A return leaves items on the stack.")                 \
  X(JumpIntoNowhere, "jump-into-nowhere", "A jump goes to no instruction.")                       \
  X(BranchIntoNowhere, "branch-into-nowhere",                                                     \
    "A conditional branch or a case of a switch goes to no instruction.")                         \
  X(MissingSetmem, "missing-setmem",                                                              \
    "A procedure whose frame must rise does not begin with setmem.")                              \
  X(FrameUnchanged, "frame-unchanged",                                                            \
    "The setmem of a procedure whose frame must rise already reserves enough.")                   \
  X(FrameOverflow, "frame-overflow", "The deepest stack is larger than setmem can reserve.")

enum class ProblemKind : uint8_t {
#define QRN_KIND_ENUM(id, name, description) id,
  QRN_PROBLEM_KINDS(QRN_KIND_ENUM)
#undef QRN_KIND_ENUM
};

struct ProblemKindInfo {
  std::string_view name;
  std::string_view description;
};

inline constexpr ProblemKindInfo kProblemKinds[] = {
#define QRN_KIND_ROW(id, name, description) {name, description},
    QRN_PROBLEM_KINDS(QRN_KIND_ROW)
#undef QRN_KIND_ROW
};

constexpr const ProblemKindInfo& InfoOf(ProblemKind kind) {
  return kProblemKinds[static_cast<size_t>(kind)];
}
constexpr std::string_view NameOf(ProblemKind kind) { return InfoOf(kind).name; }

// No procedure: the loader's problems, and those found outside a trace.
inline constexpr int32_t kNoProcedure = -1;

struct Problem {
  ProblemKind kind;
  // The address the log's message names (an instruction, a branch's
  // target, a procedure's entry); none for the problems of the tables.
  std::optional<int32_t> address;
  // The procedure being traced, by its place in the order the procedures
  // are traced (every object's procedures in table order, the objects in
  // theirs); kNoProcedure for none.
  int32_t procedure = kNoProcedure;
  // The message as the log's line quotes it, cut to its length there. It
  // lives only as long as the report.
  std::string_view message;
};

// Told of every problem as it is reported, before the log writes its line.
class ProblemWatch {
 public:
  virtual ~ProblemWatch() = default;
  virtual void Take(const Problem& problem) = 0;
};
