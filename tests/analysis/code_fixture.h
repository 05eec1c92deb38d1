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
#include "support/progress_text.h"
#include "base/log.h"
#include "model/symbols.h"
#include "platform/disk.h"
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

// A small assembler. The code begins with the zero word, so the first
// instruction is word index 1 at address 10. Branch targets and case entries
// name labels, resolved by Words().
class TAsm {
 public:
  TAsm() { words_.push_back(0); }

  TAsm& Op(uint16_t op) { return Put(op); }
  TAsm& Op(uint16_t op, uint16_t operand) { return Put(op).Put(operand); }
  TAsm& Op32(uint16_t op, int32_t operand) {
    Put(op);
    return Put32(operand);
  }
  TAsm& Ops(uint16_t op, int times) {
    for (int i = 0; i < times; ++i) Put(op);
    return *this;
  }
  // An instruction with a 32-bit target operand (0x31, 0x32, 0x33).
  TAsm& To(uint16_t op, const std::string& label) {
    Put(op);
    return Case(label);
  }
  // A case entry: the target's word index in two words.
  TAsm& Case(const std::string& label) {
    fixups_.emplace_back(words_.size(), label);
    return Put(0).Put(0);
  }
  TAsm& Label(const std::string& name) {
    labels_[name] = static_cast<int32_t>(words_.size());
    return *this;
  }
  int32_t Index(const std::string& name) const { return labels_.at(name); }
  int32_t Addr(const std::string& name) const { return AddrOfWord(Index(name)); }

  std::vector<uint16_t> Words() const {
    std::vector<uint16_t> words = words_;
    for (const auto& [at, label] : fixups_) {
      uint32_t target = static_cast<uint32_t>(Index(label));
      words[at] = static_cast<uint16_t>(target >> 16);
      words[at + 1] = static_cast<uint16_t>(target);
    }
    return words;
  }

 private:
  TAsm& Put(uint16_t w) {
    words_.push_back(w);
    return *this;
  }
  TAsm& Put32(int32_t v) {
    Put(static_cast<uint16_t>(static_cast<uint32_t>(v) >> 16));
    return Put(static_cast<uint16_t>(v));
  }

  std::vector<uint16_t> words_;
  std::map<std::string, int32_t> labels_;
  std::vector<std::pair<size_t, std::string>> fixups_;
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
