#include "model/symbols.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "base/hex.h"
#include "base/log.h"
#include "model/format.h"

namespace {

// Entry widths in bytes: SYMB, VARS in versions 1 and 2, VARS in 3 and 4.
constexpr int32_t kSymbEntry = 12;
constexpr int32_t kVarsEntry = 12;
constexpr int32_t kWideVarsEntry = 16;

// Counts and slots come from the file; their sums wrap as 32-bit values do
// instead of overflowing.
int32_t WrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// The string table is stored scrambled: s[i] = ~p[i] - s[i-1] (mod 256), with
// 0 before the first byte. So the plain byte i is ~s[i] - s[i-1]: two stored
// bytes give it, whatever came before them.
uint8_t PlainByte(const TBufferStream& stored, int32_t i) {
  const uint8_t* s = stored.Data();
  return static_cast<uint8_t>(~s[i] - (i > 0 ? s[i - 1] : 0));
}

// Reads one object file into the model, section after section. Each reader
// starts where the one before it stopped; the cursor is FileBuf's Position.
// No section has a length of its own, so a damaged section shifts every
// reader after it, which then reports its own tag as missing.
class Loader {
 public:
  Loader(TStorySymbols& symbols, TErrorLog& log)
      : symbols_(symbols), file_(symbols.FileBuf), log_(log) {}

  // The end of the head in the file, once it has been read; 0 before or when
  // it could not be.
  int32_t HeadEnd() const { return headEnd_; }

  // Whether the CTIM block as read is the one the writer builds for the
  // model as loaded: see TStorySymbols::CtimAsWritten.
  bool CtimAsWritten() const {
    const TStorySymbols::TLayout layout = symbols_.Layout();
    const int varsTag = layout.wideObjects ? 2 : 1;
    return !repeatedId_ && !negativeCount_ && objxTag_ == (layout.obj2 ? kObj2 : kObj3) &&
           rootVarsTag_ == (layout.wideRoot ? 2 : 1) &&
           (objectVarsTags_ == 0 || objectVarsTags_ == varsTag);
  }

  // True when every reader succeeded; the names are then resolved.
  bool Run() {
    bool head = ReadHead();
    bool ctim = ReadCtim();
    bool objx = ReadObjx();
    ReadBlocks();
    bool strg = ReadStrg();
    if (!(head && ctim && objx && strg)) return false;
    CrossLink();
    return true;
  }

 private:
  bool AtEnd() const { return file_.Position >= file_.Size(); }

  // Moves the cursor over n bytes, stopping at the end of the file as reading
  // them one value at a time would.
  void Skip(int64_t n) {
    file_.Position = static_cast<int32_t>(std::min<int64_t>(file_.Position + n, file_.Size()));
  }

  // Of count entries of width bytes, those that the rest of the file can
  // hold: a damaged count can claim far more.
  int32_t Fitting(int32_t count, int32_t width) const {
    return std::clamp(count, 0, (file_.Size() - file_.Position) / width);
  }

  // Appends the file's bytes from..to-1 to a section buffer.
  void CopyRange(int32_t from, int32_t to, TBufferStream& into) {
    if (to > from) into.WriteBytes(file_.Data() + from, to - from);
  }

  // Head: magic, N, then N code words; the code stream is all of it.
  bool ReadHead() {
    int32_t magic = file_.ReadDWord();
    if (magic != kSto2 && magic != kSto3) return false;
    symbols_.Version = magic == kSto2 ? 2 : 3;
    int32_t n = file_.ReadDWord();
    // The word at byte 8: the first code word, or with N = 0 the first half
    // of the "CTIM" tag. An old compiler's code does not start with 0.
    if (symbols_.Version == 2 && file_.ReadWord() != 0) symbols_.Version = 1;
    int64_t end = 8 + 2 * static_cast<int64_t>(n);
    if (n < 0 || end > file_.Size()) {
      // A damaged count: no code is taken, and the readers after this one
      // find the end of the file.
      file_.Position = file_.Size();
      return false;
    }
    file_.Position = static_cast<int32_t>(end);
    headEnd_ = file_.Position;
    return true;
  }

  // "CTIM", the compile time, then the root object's SYMB and VARS sections.
  bool ReadCtim() {
    symbols_.CtimStart = file_.Position;
    if (file_.ReadDWord() != kCtim) {
      log_.Report(ProblemKind::MissingSection, {}, "missing section CTIM.");
      return false;
    }
    int32_t time = file_.ReadDWord();
    if (time > kVersion4Time) symbols_.Version = 4;
    symbols_.RootVersion = symbols_.Version;
    TRecObject& root = *symbols_.AddObject(0, 0, -1);
    root.Info = time;
    if (!ReadTables(root)) return false;
    SetBases(root, 0, 0);
    return true;
  }

  // The object table: "OBJ3" or "OBJ2", M, then M entries, each followed by
  // the object's SYMB and VARS sections.
  bool ReadObjx() {
    int32_t tag = file_.ReadDWord();
    if (tag != kObj3 && tag != kObj2) {
      log_.Report(ProblemKind::MissingSection, {}, "Missing section OBJX");
      return false;
    }
    objxTag_ = tag;
    if (tag == kObj2) symbols_.Version = 1;  // entries of two words from here on
    int32_t count = file_.ReadDWord();
    if (count < 0) negativeCount_ = true;
    // An entry with its SYMB and VARS sections takes 24 bytes at least.
    symbols_.ObjList.Reserve(symbols_.ObjList.Count() + Fitting(count, 24));
    for (int32_t i = 0; i < count; ++i) {
      if (AtEnd()) {
        // An entry here would read as zeros, naming the root object, and find
        // no SYMB tag after it. Say so, and leave the root alone.
        log_.Report(ProblemKind::MissingSection, {}, "missing section SYMB.");
        return false;
      }
      int32_t id = file_.ReadDWord();
      int32_t parentId = file_.ReadDWord();
      int32_t info = symbols_.Version == 1 ? 0 : file_.ReadDWord();
      // A repeated id adds to the object read before; see AddObject.
      if (symbols_.FindObject(id) != nullptr) repeatedId_ = true;
      TRecObject& obj = *symbols_.AddObject(i + 1, id, parentId);
      obj.Info = info;
      if (!ReadTables(obj)) return false;
      if (parentId == -1) {
        SetBases(obj, 0, 0);
      } else if (const TRecObject* parent = symbols_.FindObject(parentId)) {
        SetBases(obj, parent->SymbTotal, parent->VarsTotal);
      } else {
        // A parent must come before its children.
        TLogLine line;
        log_.Report(ProblemKind::UndefinedParent, {},
                    line << "Object " << TLogLine::THex{parentId} << " not defined");
      }
    }
    return true;
  }

  // Procedures and variables are numbered along the parent chain: an object's
  // own come after all of its ancestors'.
  static void SetBases(TRecObject& obj, int32_t symbBase, int32_t varsBase) {
    obj.SymbBase = symbBase;
    obj.SymbTotal = WrapAdd(symbBase, obj.SymbOwn);
    obj.VarsBase = varsBase;
    obj.VarsTotal = WrapAdd(varsBase, obj.VarsOwn);
  }

  // An object's SYMB and then its VARS section; the VARS section is not
  // read when the SYMB section is missing. On success the object's own
  // counts are those of the two sections.
  bool ReadTables(TRecObject& obj) {
    int32_t symbOwn = 0;
    int32_t varsOwn = 0;
    if (!ReadSymb(obj, symbOwn) || !ReadVars(obj, varsOwn)) return false;
    obj.SymbOwn = symbOwn;
    obj.VarsOwn = varsOwn;
    return true;
  }

  // "SYMB", C, then C entries of CodeIndex, NameOffset, FrameSize.
  bool ReadSymb(TRecObject& obj, int32_t& count) {
    if (file_.ReadDWord() != kSymb) {
      log_.Report(ProblemKind::MissingSection, {}, "missing section SYMB.");
      return false;
    }
    count = file_.ReadDWord();
    if (count < 0) negativeCount_ = true;
    obj.SymbList.Reserve(obj.SymbList.Count() + Fitting(count, kSymbEntry));
    // A damaged count can exceed what the file holds; entries past its end
    // would only read as zeros, so reading stops there.
    for (int32_t i = 0; i < count && !AtEnd(); ++i) {
      TRecSymb symb;
      symb.CodeIndex = file_.ReadDWord();
      symb.NameOffset = file_.ReadDWord();
      symb.FrameAt = file_.Position - symbols_.CtimStart;
      symb.FrameSize = file_.ReadDWord();
      obj.SymbList.Add(symb);
    }
    return true;
  }

  // "VARS" or "VAR2", C, then C entries of Slot, NameOffset, Attr and, in
  // versions 3 and 4, Attr2. The version in force decides the width, not the
  // tag.
  bool ReadVars(TRecObject& obj, int32_t& count) {
    int32_t tag = file_.ReadDWord();
    if (tag != kVars && tag != kVar2) {
      log_.Report(ProblemKind::MissingSection, {}, "missing section VARS.");
      return false;
    }
    (&obj == &symbols_.ObjList[0] ? rootVarsTag_ : objectVarsTags_) |= tag == kVar2 ? 2 : 1;
    count = file_.ReadDWord();
    if (count < 0) negativeCount_ = true;
    bool wide = symbols_.Version >= 3;
    obj.VarsList.Reserve(obj.VarsList.Count() + Fitting(count, wide ? kWideVarsEntry : kVarsEntry));
    for (int32_t i = 0; i < count && !AtEnd(); ++i) {
      TRecVar var;
      var.Slot = file_.ReadDWord();
      var.NameOffset = file_.ReadDWord();
      var.Attr = file_.ReadDWord();
      if (wide) var.Attr2 = file_.ReadDWord();
      obj.VarsList.Add(var);
    }
    return true;
  }

  // Keeps the CTIM block, from the "CTIM" tag to the end of the object table,
  // and the optional PTCH section, both as bytes for the writer. A PTCH
  // section is K records of a value, n and n pairs of values; they are not
  // interpreted, only passed over to find the section's end.
  void ReadBlocks() {
    CopyRange(symbols_.CtimStart, file_.Position, symbols_.CtimBuf);
    int32_t start = file_.Position;
    if (file_.ReadDWord() != kPtch) {
      file_.Position = start;  // no PTCH section
      return;
    }
    int32_t count = file_.ReadDWord();
    for (int32_t i = 0; i < count && !AtEnd(); ++i) {
      file_.ReadDWord();
      int32_t pairs = file_.ReadDWord();
      if (pairs > 0) Skip(8 * static_cast<int64_t>(pairs));
    }
    CopyRange(start, file_.Position, symbols_.PtchBuf);
  }

  // "STRG", then the scrambled string table up to the end of the file, less
  // the zero bytes at its very end. Unscrambled, it is the names back to
  // back, each ended by a zero byte; a name is known by its offset in it.
  bool ReadStrg() {
    if (file_.ReadDWord() != kStrg) {
      log_.Report(ProblemKind::MissingSection, {}, "Missing section STRG");
      return false;
    }
    int32_t start = file_.Position;
    int32_t end = file_.Size();
    while (end > start && file_.Data()[end - 1] == 0) --end;
    CopyRange(start, end, symbols_.StrgBuf);
    file_.Position = file_.Size();
    return true;
  }

  // Looks the name of every procedure and variable up in the string table;
  // sets the variables' slots along the parent chain. The names themselves
  // are read when asked for (TStorySymbols::StrgList).
  void CrossLink() {
    for (TRecObject& obj : symbols_.ObjList) {
      for (const TRecSymb& symb : obj.SymbList) CheckName(symb.NameOffset, " for SYMB");
      for (TRecVar& var : obj.VarsList) {
        CheckName(var.NameOffset, " for VARS");
        var.AbsSlot = WrapAdd(var.Slot, obj.VarsBase);
      }
    }
  }

  void CheckName(int32_t offset, std::string_view owner) {
    if (symbols_.HasName(offset)) return;
    TLogLine line;
    log_.Report(ProblemKind::MissingName, {},
                line << "missing record into STRG. Address = " << TLogLine::THex{offset} << owner);
  }

  TStorySymbols& symbols_;
  TBufferStream& file_;
  TErrorLog& log_;
  int32_t headEnd_ = 0;
  // What the CTIM block held that the writer would write otherwise. The VARS
  // tags as a set: 1 for "VARS", 2 for "VAR2".
  int32_t objxTag_ = 0;
  int rootVarsTag_ = 0;
  int objectVarsTags_ = 0;
  bool repeatedId_ = false;
  bool negativeCount_ = false;
};

}  // namespace

TStorySymbols::TStorySymbols() { AddObject(0, 0, -1); }

TRecObject* TStorySymbols::FindObject(int32_t id) { return ObjList.Find(id); }

TRecObject* TStorySymbols::AddObject(int32_t ordinal, int32_t id, int32_t parentId) {
  if (TRecObject* existing = FindObject(id)) return existing;
  TRecObject obj;
  obj.Ordinal = ordinal;
  obj.Id = id;
  obj.ParentId = parentId;
  return &ObjList[ObjList.Add(std::move(obj))];
}

bool TStorySymbols::Load(TBytes file, TErrorLog& log) {
  FileBuf.Load(std::move(file));
  // Everything of an earlier load goes, so that loading twice cannot mix two
  // files' sections.
  CtimStart = 0;
  CtimBuf = TBufferStream();
  CodeBuf = TBufferStream();
  PtchBuf = TBufferStream();
  StrgBuf = TBufferStream();
  ObjList.Clear();
  Version = 0;
  RootVersion = 0;
  AddObject(0, 0, -1);
  Loader loader(*this, log);
  Loaded = loader.Run();
  // The code stream is the head of the file. Everything after the head is in
  // the model by now, so the file's own block becomes the code stream, cut
  // after the head, rather than a copy of it.
  if (int32_t head = loader.HeadEnd(); head > 0) {
    FileBuf.Truncate(head);
    FileBuf.ReleaseUnused();
    CodeBuf = std::move(FileBuf);
    CodeBuf.Position = head;
  }
  FileBuf = TBufferStream();
  LoadedVersion = Version;
  CtimAsWritten = Loaded && loader.CtimAsWritten();
  return Loaded;
}

TStorySymbols::TLayout TStorySymbols::Layout() {
  // The loader reads the root object's tables with the version that the
  // magic and the compile time give, and the objects' with the version after
  // the object table's tag ("OBJ2": 1); the disassembly pass may lower
  // Version later, LoadedVersion keeps it. So the magic follows the root's
  // version, which keeps the width of its VARS entries also under an "OBJ2"
  // table, and "OBJ2" follows the objects' version. An object entry with id
  // 0 may have replaced the compile time; one that marks version 4 makes the
  // root's entries, and unless the table is "OBJ2" the objects', four words
  // wide when read back, so they are written so, under "STO3" as every
  // version-4 file is.
  const bool wide = RootVersion >= 3 || FindObject(0)->Info > kVersion4Time;
  const bool obj2 = LoadedVersion == 1;
  return {wide, wide && !obj2, obj2};
}

std::string TStorySymbols::ObjectName(const TRecObject& obj) const {
  return Loaded ? "T" + DWordToHex(static_cast<uint32_t>(obj.Id)) : std::string();
}

TStrgList TStorySymbols::StrgList() const {
  TBytes plain(static_cast<size_t>(StrgBuf.Size()));
  for (int32_t i = 0; i < StrgBuf.Size(); ++i) {
    plain[static_cast<size_t>(i)] = PlainByte(StrgBuf, i);
  }
  return TStrgList(std::move(plain));
}

bool TStorySymbols::HasName(int32_t offset) const {
  return offset >= 0 && offset < StrgBuf.Size() &&
         (offset == 0 || PlainByte(StrgBuf, offset - 1) == 0);
}
