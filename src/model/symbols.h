// TStorySymbols: the in-memory model of one compiled script object file.
// symbols.cc reads it (the loader), symbols_writer.cc writes it back.
//
// The file, every value big-endian, sections one after another in a fixed
// order, none with a length of its own:
//
//   +--------------------------------------------------------------+
//   | head   "STO2"|"STO3"   N (int32)   N code words (uint16)      |
//   +--------------------------------------------------------------+
//   | "CTIM" compile time    root SYMB section   root VARS section  |
//   +--------------------------------------------------------------+
//   | "OBJ3"|"OBJ2"  M       M x (object entry, SYMB, VARS)         |
//   +--------------------------------------------------------------+
//   | "PTCH" K  K x (value, n, n pairs)               (optional)    |
//   +--------------------------------------------------------------+
//   | "STRG"  scrambled string table, to the end of the file        |
//   +--------------------------------------------------------------+
//
//   SYMB section:  "SYMB" C, then C x (CodeIndex, NameOffset, FrameSize)
//   VARS section:  "VARS"|"VAR2" C, then C x (Slot, NameOffset, Attr[, Attr2])
//   object entry:  Id, ParentId[, Info]
//
// The format version (1 to 4) is not stored as such; the loader derives it as
// it reads, and it decides the width of VARS entries (3 words in versions 1
// and 2, 4 in 3 and 4) and of object entries (2 words in version 1, else 3).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/lists.h"
#include "model/stream.h"

class TErrorLog;

// Compile times after this one (2005-02-01 22:17:36) mark version 4.
constexpr int32_t kVersion4Time = 0x42000000;

class TStorySymbols {
 public:
  // An empty model: empty buffers and string table, and the root object.
  TStorySymbols();

  // The whole file as read, for the loader, whose cursor is its Position;
  // after a load its head is the code stream and it is empty.
  TBufferStream FileBuf;
  int32_t CtimStart = 0;  // offset of the "CTIM" tag in the file
  uint8_t Version = 0;    // 0 before a load, then 1 to 4
  TBufferStream CtimBuf;  // from "CTIM" to the end of the object table
  TBufferStream CodeBuf;  // the head: magic, N and the code words
  TBufferStream PtchBuf;  // the PTCH section with its tag; empty when absent
  TBufferStream StrgBuf;  // the string table as stored, without its tag
  TObjList ObjList;       // the root object first, then the OBJX table's

  // The version as the loader derived it. The disassembly pass may lower
  // Version afterwards; the writer uses this one so that no word is lost.
  uint8_t LoadedVersion = 0;
  // The version in force when the root object's tables were read (after the
  // head and the compile time). An "OBJ2" table lowers the version for the
  // objects only, so the root's VARS entries may be wider than theirs.
  uint8_t RootVersion = 0;
  // True when the last load read every section.
  bool Loaded = false;
  // True when the loaded CTIM block is byte for byte the block the writer
  // builds from the model as loaded: every tag is the one the writer writes
  // for the layout below, no count is negative and no object id repeats.
  // The writer then puts the frame sizes into it instead of building it.
  bool CtimAsWritten = false;

  // The layout the writer gives the tables, from the versions the loader
  // derived: VARS entries of four words ("VAR2") or three ("VARS") for the
  // root object and for the others, object entries of two words ("OBJ2") or
  // three ("OBJ3"), and with it the magic ("STO3" or "STO2").
  struct TLayout {
    bool wideRoot;
    bool wideObjects;
    bool obj2;
  };
  TLayout Layout();

  // The string table is kept only as stored (StrgBuf). Each of its bytes
  // unscrambles from itself and the stored byte before it, so a name is
  // read from there when asked for: a run of qrngen only asks whether a name
  // starts at an offset, and a whole unscrambled copy, as large as the
  // table, would only add to its peak memory.
  //
  // The string table unscrambled, made anew from StrgBuf at each call.
  TStrgList StrgList() const;
  // Whether a name starts at offset: StrgList().Has(offset), without the copy.
  bool HasName(int32_t offset) const;

  // An object's name, as a load that read every section resolves it (empty
  // after one that did not): "T" and its id in hexadecimal.
  std::string ObjectName(const TRecObject& obj) const;

  // Loads the object file whose bytes are file, as the driver read it
  // whole. False when a section is missing or damaged; problems go to the
  // error log.
  bool Load(TBytes file, TErrorLog& log);

  // The first object with that id, or null. Valid until the next AddObject.
  TRecObject* FindObject(int32_t id);

  // The object with that id, unchanged, when the list has one; otherwise a new
  // object with the three values, appended. Valid until the next AddObject.
  TRecObject* AddObject(int32_t ordinal, int32_t id, int32_t parentId);

  // The four parts of the file as the model gives them, in file order: head,
  // CTIM block, PTCH, STRG. Each table is written as wide as the loader will
  // read it back, never narrower than it was read. After a load the passes
  // change only code words, frame sizes and Version; what else the model
  // holds is written as it was read.
  std::vector<std::span<const uint8_t>> BuildSections();

 private:
  // Builds the CTIM block from the model.
  void BuildCtim(const TLayout& layout);
  // The byte that closes the written string table, when it has one.
  uint8_t strgClose_ = 0;
};
