// Code streams and a test bench for the analysis tests.
#pragma once

#include <cstdint>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/decode.h"
#include "analysis/interp.h"
#include "base/log.h"
#include "model/symbols.h"
#include "platform/disk.h"
#include "support/assembler.h"
#include "support/progress_text.h"
#include "support/scratch.h"

// Writes a code stream: "STO3", the word count (that of words unless given)
// and the words.
inline void SetCode(TStorySymbols& symbols, const std::vector<uint16_t>& words,
                    int32_t count = -1) {
  TBufferStream& code = symbols.CodeBuf;
  code = TBufferStream();
  code.WriteText("STO3");
  code.WriteDWord(static_cast<uint32_t>(count < 0 ? static_cast<int32_t>(words.size()) : count));
  for (uint16_t w : words) code.WriteWord(w);
}

// A small assembler with labels. The code begins with the zero word, so the
// first instruction is word index 1 at address 10. Branch targets and case
// entries name labels, resolved by Words().
class TAsm {
 public:
  TAsm() { code_.Op(kNop); }

  // One instruction, its operands laid out as the opcode table says.
  TAsm& Op(uint16_t op, int32_t operand = 0, int32_t second = 0) {
    code_.Op(op, operand, second);
    return *this;
  }
  TAsm& Ops(uint16_t op, int times) {
    for (int i = 0; i < times; ++i) code_.Ops({op});
    return *this;
  }
  // A word as it is, where the code is not laid out instruction by
  // instruction.
  TAsm& Word(uint16_t w) {
    code_.words.push_back(w);
    return *this;
  }
  // An instruction whose operand is a place in the code (0x31, 0x32, 0x33).
  TAsm& To(uint16_t op, const std::string& label) {
    if (RowOf(op).form != kFormDWord)
      throw std::invalid_argument("an opcode without a 32-bit operand");
    Op(op);
    fixups_.emplace_back(code_.Here() - 2, label);
    return *this;
  }
  // A case entry: the target's word index in two words.
  TAsm& Case(const std::string& label) {
    fixups_.emplace_back(code_.Here(), label);
    code_.Index(0);
    return *this;
  }
  TAsm& Label(const std::string& name) {
    labels_[name] = code_.Here();
    return *this;
  }
  int32_t Index(const std::string& name) const { return labels_.at(name); }
  int32_t Addr(const std::string& name) const { return AddrOfWord(Index(name)); }

  std::vector<uint16_t> Words() const {
    Assembler code = code_;
    for (const auto& [at, label] : fixups_) code.Patch(at, Index(label));
    return code.words;
  }

 private:
  Assembler code_;
  std::map<std::string, int32_t> labels_;
  std::vector<std::pair<int32_t, std::string>> fixups_;
};

// One error log line as the log writes it.
inline std::string LogLine(const std::string& message) { return "Error : \"" + message + "\"\r\n"; }

// The error log of the analysis tests. Beside the lines it keeps, for each
// line, the address of the record that the trace was handling when it was
// written (-1 outside a trace), as a listing would place it.
class TPlacedLog : public TErrorLog {
 public:
  const TInterp* interp = nullptr;
  const TDasmList* dasm = nullptr;
  std::string text;
  std::vector<std::pair<int32_t, std::string>> placed;

 protected:
  void WriteLine(std::string_view line) override {
    text += line;
    TCmdRef at = interp != nullptr ? interp->Current() : TCmdRef{};
    placed.emplace_back(at ? dasm->Addr(at) : -1, std::string(line));
  }
};

// Every record in address order, as the decoder makes them.
inline std::vector<TCmdRef> Records(const TDasmList& dasm) {
  std::vector<TCmdRef> records;
  TCmdRef ref;
  for (int64_t w = 0; w < dasm.Words() && !ref; ++w) ref = dasm.At(w);
  for (; ref; ref = dasm.Next(ref)) records.push_back(ref);
  return records;
}

// The model, the decoded code, the interpreter and the error log in a
// scratch folder.
struct TAnalysisBench {
  ScratchDir dir;
  TPlacedLog log;
  TStorySymbols symbols;
  TDasmList dasm;
  TInterp interp{dasm, log};
  ProgressText progress;  // the passes' progress, as the console shows it
  TProgress tracing = progress.Make(/*everyFifth=*/false);

  TAnalysisBench() {
    log.interp = &interp;
    log.dasm = &dasm;
  }
  explicit TAnalysisBench(const TAsm& code) : TAnalysisBench() { Decode(code.Words()); }

  void Decode(const std::vector<uint16_t>& words) {
    SetCode(symbols, words);
    TProgress decoding = progress.Make(/*everyFifth=*/true);
    ReadScript(symbols, dasm, decoding);
  }
  // The record at the address of a word index or label; fails the test when
  // there is none.
  TCmdRef At(int32_t addr) const {
    TCmdRef ref = dasm.FindByAddr(addr);
    if (!ref) throw std::runtime_error("no record at " + std::to_string(addr));
    return ref;
  }
  std::string Log() const { return log.text; }
};
