// Writes the model back in the format the loader reads. Each part of the file
// is rebuilt in its own buffer and handed over in one piece.
#include <vector>

#include "model/symb.h"
#include "platform/disk.h"

namespace {

void WriteSymbSection(TBufferStream& out, const TSymbList& list) {
  out.WriteText("SYMB");
  out.WriteDWord(static_cast<uint32_t>(list.Count()));
  for (const TRecSymb& s : list) {
    out.WriteDWord(static_cast<uint32_t>(s.CodeIndex));
    out.WriteDWord(static_cast<uint32_t>(s.NameOffset));
    out.WriteDWord(static_cast<uint32_t>(s.FrameSize));
  }
}

// Entries of four words ("VAR2") in versions 3 and 4, of three ("VARS") below.
void WriteVarsSection(TBufferStream& out, const TVarsList& list, bool wide) {
  out.WriteText(wide ? "VAR2" : "VARS");
  out.WriteDWord(static_cast<uint32_t>(list.Count()));
  for (const TRecVar& v : list) {
    out.WriteDWord(static_cast<uint32_t>(v.Slot));
    out.WriteDWord(static_cast<uint32_t>(v.NameOffset));
    out.WriteDWord(static_cast<uint32_t>(v.Attr));
    if (wide) out.WriteDWord(static_cast<uint32_t>(v.Attr2));
  }
}

// The stored form of the string table: each byte becomes its complement less
// the stored byte before it (0 before the first), modulo 256.
std::vector<uint8_t> Scramble(const TStrgList& list) {
  std::vector<uint8_t> bytes;
  for (const TRecStrg& s : list) {
    bytes.insert(bytes.end(), s.Name.begin(), s.Name.end());
    bytes.push_back(0);
  }
  uint8_t before = 0;
  for (uint8_t& b : bytes) {
    b = static_cast<uint8_t>(static_cast<uint8_t>(~b) - before);
    before = b;
  }
  return bytes;
}

}  // namespace

std::vector<std::span<const uint8_t>> TStorySymbols::BuildSections() {
  // The disassembly pass may have lowered Version after the load; the loaded
  // file's own layout keeps every word of its entries. The loader reads the
  // root object's tables with the version that the magic and the compile time
  // give, and the objects' with the version after the object table's tag
  // ("OBJ2": 1). So the magic follows the root's version, which keeps the
  // width of its VARS entries also under an "OBJ2" table, and "OBJ2" follows
  // the objects' version. An object entry with id 0 may have replaced the
  // compile time; one that marks version 4 makes the root's entries, and
  // unless the table is "OBJ2" the objects', four words wide when read back,
  // so they are written so, under "STO3" as every version-4 file is.
  TRecObject* root = FindObject(0);
  const bool wide = RootVersion >= 3 || root->Info > kVersion4Time;
  const bool obj2 = LoadedVersion == 1;

  if (CodeBuf.Size() > 0) {
    CodeBuf.Position = 0;
    CodeBuf.WriteText(wide ? "STO3" : "STO2");
    CodeBuf.WriteDWord(static_cast<uint32_t>((CodeBuf.Size() - 8) / 2));
  }

  // A fresh buffer: when the object table repeated an id or a count was
  // negative the rebuilt block is shorter, and nothing of the loaded block
  // may follow it.
  CtimBuf = TBufferStream();
  CtimBuf.WriteText("CTIM");
  CtimBuf.WriteDWord(static_cast<uint32_t>(root->Info));
  WriteSymbSection(CtimBuf, root->SymbList);
  WriteVarsSection(CtimBuf, root->VarsList, wide);
  CtimBuf.WriteText(obj2 ? "OBJ2" : "OBJ3");
  CtimBuf.WriteDWord(static_cast<uint32_t>(ObjList.Count() - 1));
  for (int32_t i = 1; i < ObjList.Count(); ++i) {
    const TRecObject& obj = ObjList[i];
    CtimBuf.WriteDWord(static_cast<uint32_t>(obj.Id));
    CtimBuf.WriteDWord(static_cast<uint32_t>(obj.ParentId));
    if (!obj2) CtimBuf.WriteDWord(static_cast<uint32_t>(obj.Info));
    WriteSymbSection(CtimBuf, obj.SymbList);
    WriteVarsSection(CtimBuf, obj.VarsList, wide && !obj2);
  }

  // The patch block goes back as it was read; a file without one gets an
  // empty one.
  const bool hadPatch = PtchBuf.Size() > 0;
  PtchBuf.Position = 0;
  PtchBuf.WriteText("PTCH");
  if (!hadPatch) PtchBuf.WriteDWord(0);

  std::vector<uint8_t> table = Scramble(StrgList);
  StrgBuf = TBufferStream();
  StrgBuf.WriteText("STRG");
  StrgBuf.WriteBytes(table.data(), static_cast<int32_t>(table.size()));

  auto bytes = [](const TBufferStream& s) {
    return std::span<const uint8_t>(s.Data(), static_cast<size_t>(s.Size()));
  };
  return {bytes(CodeBuf), bytes(CtimBuf), bytes(PtchBuf), bytes(StrgBuf)};
}

void TStorySymbols::SaveToFile(Disk& disk, const std::string& path) {
  disk.ReplaceFile(path, BuildSections());
}
