// libFuzzer target: the whole tool, in memory, on arbitrary bytes taken as an
// object file. Load, disassembly, the trace pass with the object file to be
// written back, the stack map and the writer all run; besides never crashing,
// hanging or touching memory outside their buffers, the outputs must satisfy:
//
//   - the stack map is "STCK", the word count N and one word per code word:
//     8 + 2 x N bytes, N being the code stream's; nothing when no code loaded;
//   - a model that loaded completely is written to a file that loads
//     completely again, into the same model, and writes the same bytes again:
//     the write-back loses nothing and is idempotent;
//   - where the CTIM block is written from the loaded bytes, it is the block
//     the writer builds from the model.
//
// A broken rule prints what broke and aborts, which libFuzzer reports as a
// crash and keeps the input.
//
//   cmake --workflow --preset fuzz
//   mkdir -p build/fuzz/work
//   build/fuzz/fuzz/qrngen_fuzz build/fuzz/work fuzz/corpus -max_len=4096 \
//       -timeout=2 -rss_limit_mb=256
//
// New inputs go to the first folder; fuzz/corpus is made by make_corpus
// (cmake --build --preset fuzz --target corpus).
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "in_memory.h"

namespace {

// The error log goes nowhere, so that a file with a million problems stays
// fast.
class NullLog : public TErrorLog {
 protected:
  void WriteLine(std::string_view) override {}
};

std::vector<uint8_t> Bytes(const TBufferStream& s) {
  return std::vector<uint8_t>(s.Data(), s.Data() + s.Size());
}

// The model's parts that the file keeps; ordinals, counts as read and the
// bases follow from them. The version is not compared: a compile time that an
// object entry with id 0 replaced may mark another one, and the widths that
// it decides show in the entries themselves.
bool SameModel(const TStorySymbols& a, const TStorySymbols& b) {
  if (Bytes(a.CodeBuf) != Bytes(b.CodeBuf) || Bytes(a.PtchBuf) != Bytes(b.PtchBuf) ||
      a.StrgList().Count() != b.StrgList().Count() || a.ObjList.Count() != b.ObjList.Count()) {
    return false;
  }
  const TStrgList aStrings = a.StrgList();
  const TStrgList bStrings = b.StrgList();
  const std::vector<TRecStrg> names = aStrings.Names();
  const std::vector<TRecStrg> again = bStrings.Names();
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i].Offset != again[i].Offset || names[i].Name != again[i].Name) return false;
  }
  for (int32_t i = 0; i < a.ObjList.Count(); ++i) {
    const TRecObject& x = a.ObjList[i];
    const TRecObject& y = b.ObjList[i];
    if (x.Id != y.Id || x.ParentId != y.ParentId || x.Info != y.Info ||
        x.SymbList.Count() != y.SymbList.Count() || x.VarsList.Count() != y.VarsList.Count()) {
      return false;
    }
    for (int32_t k = 0; k < x.SymbList.Count(); ++k) {
      const TRecSymb& s = x.SymbList[k];
      const TRecSymb& t = y.SymbList[k];
      if (s.CodeIndex != t.CodeIndex || s.NameOffset != t.NameOffset ||
          s.FrameSize != t.FrameSize) {
        return false;
      }
    }
    for (int32_t k = 0; k < x.VarsList.Count(); ++k) {
      const TRecVar& v = x.VarsList[k];
      const TRecVar& w = y.VarsList[k];
      if (v.Slot != w.Slot || v.NameOffset != w.NameOffset || v.Attr != w.Attr ||
          v.Attr2 != w.Attr2) {
        return false;
      }
    }
  }
  return true;
}

std::vector<uint8_t> Concat(const std::vector<std::span<const uint8_t>>& parts) {
  std::vector<uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Loads bytes as the object file into symbols.
bool Load(const std::vector<uint8_t>& bytes, TStorySymbols& symbols, TErrorLog& log) {
  MemoryDisk disk(bytes);
  return symbols.Load(disk.ReadFile(kObjName), log);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static NullLog& log = *new NullLog;
  static InMemoryTool& tool = *new InMemoryTool(log);
  TStorySymbols symbols;
  MemoryFile pch("fuzz.pch");
  const bool loaded = tool.Run(data, size, symbols, pch);

  const TBufferStream& code = symbols.CodeBuf;
  if (code.Size() == 0) {
    Check(pch.bytes.empty(), "no code stream, no stack map");
  } else {
    int32_t n = 0;
    for (int i = 4; i < 8; ++i) n = n << 8 | code.Data()[i];
    Check(n >= 0 && code.Size() == 8 + 2 * static_cast<int64_t>(n),
          "the code stream is the head and its N words");
    Check(pch.bytes.size() == static_cast<size_t>(code.Size()), "the stack map is 8 + 2 x N bytes");
    Check(memcmp(pch.bytes.data(), "STCK", 4) == 0 &&
              memcmp(pch.bytes.data() + 4, code.Data() + 4, 4) == 0,
          "the stack map starts with STCK and N");
  }

  if (!loaded) return 0;
  // A block written from the loaded bytes with the frame sizes put in must
  // be the one built from the model.
  TStorySymbols built = symbols;
  built.CtimAsWritten = false;
  const std::vector<uint8_t> written = Concat(symbols.BuildSections());
  Check(Concat(built.BuildSections()) == written, "the loaded block is the one the writer builds");
  TStorySymbols again;
  Check(Load(written, again, tool.log), "the written file loads completely");
  Check(SameModel(symbols, again), "the written file loads into the same model");
  Check(Concat(again.BuildSections()) == written, "writing the reloaded file gives the same bytes");
  return 0;
}
