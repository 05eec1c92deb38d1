// What both fuzz targets share: the tool's passes run in memory on arbitrary
// bytes taken as an object file, with a disk that holds only that file, and
// the rules' check that aborts (libFuzzer then reports a crash and keeps the
// input).
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "analysis/decode.h"
#include "analysis/interp.h"
#include "analysis/trace.h"
#include "base/log.h"
#include "base/progress.h"
#include "driver/passes.h"
#include "model/symbols.h"
#include "platform/disk.h"

inline const std::string kObjName = "fuzz.obj";

// An output file in memory.
class MemoryFile : public OutputFile {
 public:
  explicit MemoryFile(std::string name) : OutputFile(std::move(name)) {}
  bool Write(const void* data, size_t n) override {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + n);
    return true;
  }
  std::vector<uint8_t> bytes;
};

// One object file held in memory; the driver's other files are not used.
class MemoryDisk : public Disk {
 public:
  explicit MemoryDisk(std::vector<uint8_t> file) : file_(std::move(file)) {}
  int Examine(const std::string& path) override { return path == kObjName ? 0 : ENOENT; }
  bool IsLink(const std::string&) override { return false; }
  Location Locate(const std::string& path) override { return {path, std::nullopt}; }
  int ExamineOutput(const std::string&) override { return 0; }
  TBytes ReadFile(const std::string&) override { return TBytes(file_.begin(), file_.end()); }
  void DependOn(const std::string&) override {}
  void Forget() override {}
  std::unique_ptr<StagedFile> Stage(const std::string&) override { abort(); }
  std::unique_ptr<StagedFile> StageReplacement(
      const std::string&, const std::vector<std::span<const uint8_t>>&) override {
    abort();
  }
  std::unique_ptr<AppendFile> OpenAppend(const std::string&) override { abort(); }
  std::string ExecutablePath() override { return {}; }
  void MakeFolders(const std::string&) override { abort(); }

 private:
  std::vector<uint8_t> file_;
};

[[noreturn]] inline void Fail(const char* rule) {
  fprintf(stderr, "broken rule: %s\n", rule);
  abort();
}

inline void Check(bool ok, const char* rule) {
  if (!ok) Fail(rule);
}

// What lives from start-up to shutdown in the tool. The interpreter's slot
// array is half a megabyte: made afresh for every input it would cost more
// than everything else together (under the sanitizers, new pages each time).
// So one interpreter serves every input; each trace starts from an empty stack
// and cleared slots, and the frame limit is reset by Run, so it behaves as a
// new one would.
struct InMemoryTool {
  explicit InMemoryTool(TErrorLog& log) : log(log), interp(dasmList, log) {}

  // Load, disassembly, the trace pass with the object file to be written
  // back and the stack map, on data taken as the object file. Gives whether
  // the file loaded completely.
  bool Run(const uint8_t* data, size_t size, TStorySymbols& symbols, MemoryFile& pch) {
    dasmList.Clear();
    interp.Limit = 0;
    interp.Stack = 0;
    std::ostream console(nullptr);  // the console text is not looked at
    MemoryDisk disk(std::vector<uint8_t>(data, data + size));
    const bool loaded = symbols.Load(disk.ReadFile(kObjName), log);
    TProgress progress({}, false);
    ReadScript(symbols, dasmList, progress);
    TraceFunctions(symbols, interp, /*outObjEnabled=*/true, log, progress);
    WriteStackMapFile(dasmList, pch, console);
    return loaded;
  }

  TErrorLog& log;
  TDasmList dasmList;
  TInterp interp;
};

// A smaller quarantine than the default 256 MB keeps the memory that freed
// blocks hold back well under -rss_limit_mb=256, so that the limit measures
// the tool's own memory.
extern "C" inline const char* __asan_default_options() { return "quarantine_size_mb=32"; }
