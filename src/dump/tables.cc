// The head and the tables of the object file as text.
#include "dump/listing.h"
#include "dump/text.h"

namespace {

// The name at offset, or how it failed to resolve.
void NameAt(TText& t, const TDump& dump, int32_t offset) {
  // Only an offset where a name starts resolves, so an offset into the middle of a name or past
  // the table prints its hex value instead.
  if (const std::optional<TRecStrg> strg = dump.StrgList.Find(offset)) {
    t.Escaped(strg->Name);
  } else {
    t << "(no name at ";
    t.Hex(static_cast<uint32_t>(offset), 8) << ")";
  }
}

void Object(TText& t, const TDump& dump, const TRecObject& obj) {
  t.EndLine() << "object ";
  Id(t, obj.Id);
  t << ", parent ";
  Id(t, obj.ParentId);
  t << ", info ";
  t.Hex(static_cast<uint32_t>(obj.Info), 8);
  t.EndLine() << "  procedures: " << int64_t{obj.SymbList.Count()};
  t.EndLine() << "    entry word  address   frame  name";
  t.EndLine();
  for (const TRecSymb& symb : obj.SymbList) {
    // Each number ends under its heading: the entry word at column 14, then the address from
    // column 16 to 24, and the frame size at 31.
    t.Right(int64_t{symb.CodeIndex}, 14) << "  ";
    t.Hex(static_cast<uint32_t>(AddrOfWord(symb.CodeIndex)), 8);
    t.Right(int64_t{symb.FrameSize}, 31) << "  ";
    NameAt(t, dump, symb.NameOffset);
    t.EndLine();
  }
  // The last row's EndLine already started this line, so none comes before it.
  t << "  variables: " << int64_t{obj.VarsList.Count()};
  t.EndLine() << "        slot  abs slot  attr      attr2     name";
  t.EndLine();
  for (const TRecVar& var : obj.VarsList) {
    t.Right(int64_t{var.Slot}, 12);
    // This ends at column 22, under "abs slot". A number too wide for its column gets one blank
    // before it instead.
    t.Right(int64_t{AbsSlot(obj, var)}, 22) << "  ";
    t.Hex(static_cast<uint32_t>(var.Attr), 8) << "  ";
    t.Hex(static_cast<uint32_t>(var.Attr2), 8) << "  ";
    NameAt(t, dump, var.NameOffset);
    t.EndLine();
  }
}

}  // namespace

void WriteTables(const TDump& dump, const std::string& fileName, std::ostream& out) {
  TText t(out);
  WriteHead(t, dump, fileName);
  t << "compile time ";
  t.Hex(static_cast<uint32_t>(CompileTime(dump)), 8);
  t.EndLine();
  for (const TRecObject& obj : dump.Symbols.ObjList) Object(t, dump, obj);
  t.EndLine() << "strings: " << int64_t{dump.StrgList.Count()};
  t.EndLine() << "    offset  name";
  t.EndLine();
  // Names yields every name in table order, including an empty one between two adjacent zero
  // bytes.
  for (const TRecStrg& strg : dump.StrgList.Names()) {
    t.Right(int64_t{strg.Offset}, 10) << "  ";
    t.Escaped(strg.Name);
    t.EndLine();
  }
}
