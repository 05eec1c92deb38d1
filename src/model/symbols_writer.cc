// Writes the model back in the format the loader reads: the head from the code
// stream, the CTIM block as it was loaded with the frame sizes put in (or,
// where the file's tags or ids are not those the writer writes, built anew
// from the model), the patch block as read and the string table as stored.
#include <vector>

#include "model/symbols.h"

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

// The string table's tag, written before its bytes.
constexpr uint8_t kStrgTag[] = {'S', 'T', 'R', 'G'};

}  // namespace

void TStorySymbols::BuildCtim(const TLayout& layout) {
  // A fresh buffer: when the object table repeated an id or a count was
  // negative the rebuilt block is shorter, and nothing of the loaded block
  // may follow it.
  TRecObject* root = FindObject(0);
  CtimBuf = TBufferStream();
  CtimBuf.WriteText("CTIM");
  CtimBuf.WriteDWord(static_cast<uint32_t>(root->Info));
  WriteSymbSection(CtimBuf, root->SymbList);
  WriteVarsSection(CtimBuf, root->VarsList, layout.wideRoot);
  CtimBuf.WriteText(layout.obj2 ? "OBJ2" : "OBJ3");
  CtimBuf.WriteDWord(static_cast<uint32_t>(ObjList.Count() - 1));
  for (int32_t i = 1; i < ObjList.Count(); ++i) {
    const TRecObject& obj = ObjList[i];
    CtimBuf.WriteDWord(static_cast<uint32_t>(obj.Id));
    CtimBuf.WriteDWord(static_cast<uint32_t>(obj.ParentId));
    if (!layout.obj2) CtimBuf.WriteDWord(static_cast<uint32_t>(obj.Info));
    WriteSymbSection(CtimBuf, obj.SymbList);
    WriteVarsSection(CtimBuf, obj.VarsList, layout.wideObjects);
  }
}

std::vector<std::span<const uint8_t>> TStorySymbols::BuildSections() {
  const TLayout layout = Layout();
  if (CodeBuf.Size() > 0) {
    CodeBuf.Position = 0;
    CodeBuf.WriteText(layout.wideRoot ? "STO3" : "STO2");
    CodeBuf.WriteDWord(static_cast<uint32_t>((CodeBuf.Size() - 8) / 2));
  }

  // A block that the writer would build as it was read gets only the frame
  // sizes, each where it was read.
  if (CtimAsWritten) {
    for (const TRecObject& obj : ObjList) {
      for (const TRecSymb& symb : obj.SymbList) {
        CtimBuf.Position = symb.FrameAt;
        CtimBuf.WriteDWord(static_cast<uint32_t>(symb.FrameSize));
      }
    }
  } else {
    BuildCtim(layout);
  }

  // The patch block goes back as it was read; a file without one gets an
  // empty one.
  const bool hadPatch = PtchBuf.Size() > 0;
  PtchBuf.Position = 0;
  PtchBuf.WriteText("PTCH");
  if (!hadPatch) PtchBuf.WriteDWord(0);

  // The string table as stored. Written from its names, each with its zero
  // byte, it is these bytes again: scrambling undoes the unscrambling byte
  // for byte. Only a last name whose zero byte the file left out gets it
  // back, scrambled against the byte before it.
  auto bytes = [](const TBufferStream& s) {
    return std::span<const uint8_t>(s.Data(), static_cast<size_t>(s.Size()));
  };
  std::vector<std::span<const uint8_t>> parts = {bytes(CodeBuf), bytes(CtimBuf), bytes(PtchBuf),
                                                 kStrgTag, bytes(StrgBuf)};
  const int32_t n = StrgBuf.Size();
  if (n > 0) {
    const uint8_t* s = StrgBuf.Data();
    const uint8_t last = static_cast<uint8_t>(~s[n - 1] - (n > 1 ? s[n - 2] : 0));
    if (last != 0) {
      strgClose_ = static_cast<uint8_t>(~0 - s[n - 1]);
      parts.push_back({&strgClose_, 1});
    }
  }
  return parts;
}
