// Composes compiled script object files for tests, part by part, in the order
// the loader reads them:
//
//   std::vector<uint8_t> file = ObjectFileBuilder()
//       .Code({0x0000, 0x55, 2, 0x0A, 0x0B, 0x3E, 0x35})
//       .CompileTime(0x42000001)
//       .Proc(1, "main", 2)                 // the root object's tables...
//       .Var(0, "score")
//       .Object(0x10, -1)                   // ...then each object's
//       .Proc(5, "Walk", 3)
//       .Var(0, "x", /*attr=*/1, /*attr2=*/2)
//       .Object(0x11, 0x10)
//       .Ptch(1, {7, 1, 10, 11})            // K, then the records' words
//       .Build();
//
// Defaults: magic "STO3", N the number of code words, compile time 0, no
// objects, no PTCH section, no zero bytes after the string table. The string
// table holds the names in the order the calls bring them: every name given
// to Names() (also a repeated one), and each name that Proc and Var use when
// it is not there yet. It is stored scrambled.
//
// The version that the loader derives decides the widths, as it does for the
// writer: VARS entries have 4 words in versions 3 and 4 (Attr2 is left out
// below that), object entries 2 words in version 1 (Info is left out). The
// VARS tag is "VAR2" in versions 3 and 4, "VARS" below.
//
// For damaged files every tag, the word count and every count can be set to
// something else; an empty tag leaves the four bytes out. StrgBytes gives the
// stored table byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class ObjectFileBuilder {
 public:
  ObjectFileBuilder();

  // Head.
  ObjectFileBuilder& Magic(std::string_view magic) { return Set(magic_, std::string(magic)); }
  ObjectFileBuilder& Code(std::vector<uint16_t> words) { return Set(code_, std::move(words)); }
  // N in the head, whatever Code holds.
  ObjectFileBuilder& WordCount(int32_t n) { return Set(wordCount_, n); }

  // CTIM section.
  ObjectFileBuilder& CtimTag(std::string_view tag) { return Set(ctimTag_, std::string(tag)); }
  ObjectFileBuilder& CompileTime(int32_t time) { return Set(compileTime_, time); }

  // The tables of the current object: the root object until the first
  // Object(), then the object last started. A name is looked up in (or added
  // to) the string table; an offset is written as given.
  ObjectFileBuilder& Proc(int32_t codeIndex, std::string_view name, int32_t frameSize);
  ObjectFileBuilder& Proc(int32_t codeIndex, int32_t nameOffset, int32_t frameSize);
  ObjectFileBuilder& Var(int32_t slot, std::string_view name, int32_t attr = 0, int32_t attr2 = 0);
  ObjectFileBuilder& Var(int32_t slot, int32_t nameOffset, int32_t attr = 0, int32_t attr2 = 0);
  ObjectFileBuilder& SymbTag(std::string_view tag) {
    return Set(Current().symbTag, std::string(tag));
  }
  ObjectFileBuilder& VarsTag(std::string_view tag) {
    return Set(Current().varsTag, std::string(tag));
  }
  ObjectFileBuilder& SymbCount(int32_t count) { return Set(Current().symbCount, count); }
  ObjectFileBuilder& VarsCount(int32_t count) { return Set(Current().varsCount, count); }

  // Object table. "OBJ2" makes the version 1 for everything after the tag.
  ObjectFileBuilder& ObjxTag(std::string_view tag) { return Set(objxTag_, std::string(tag)); }
  ObjectFileBuilder& ObjectCount(int32_t count) { return Set(objectCount_, count); }
  ObjectFileBuilder& Object(int32_t id, int32_t parentId, int32_t info = 0);

  // PTCH section: the tag, K, then the words as given (each record a value,
  // n and n pairs).
  ObjectFileBuilder& Ptch(int32_t count, std::vector<int32_t> words);

  // String table.
  ObjectFileBuilder& Names(const std::vector<std::string>& names);
  ObjectFileBuilder& StrgTag(std::string_view tag) { return Set(strgTag_, std::string(tag)); }
  ObjectFileBuilder& StrgBytes(std::vector<uint8_t> stored) {
    return Set(strgBytes_, std::move(stored));
  }
  ObjectFileBuilder& TrailingZeros(int32_t count) { return Set(trailingZeros_, count); }

  // The offset of a name (of its first place) in the string table; -1 when
  // it is not there.
  int32_t NameOffset(std::string_view name) const;

  std::vector<uint8_t> Build() const;

 private:
  struct Table {
    int32_t id = 0;
    int32_t parentId = -1;
    int32_t info = 0;
    std::string symbTag = "SYMB";
    std::optional<std::string> varsTag;  // by the version when not set
    std::optional<int32_t> symbCount;
    std::optional<int32_t> varsCount;
    std::vector<int32_t> symb;  // three words per entry
    std::vector<int32_t> vars;  // four words per entry
  };

  template <typename T, typename V>
  ObjectFileBuilder& Set(T& field, V value) {
    field = std::move(value);
    return *this;
  }
  int32_t AddName(std::string_view name);
  Table& Current() { return tables_.back(); }

  std::string magic_ = "STO3";
  std::vector<uint16_t> code_;
  std::optional<int32_t> wordCount_;
  std::string ctimTag_ = "CTIM";
  int32_t compileTime_ = 0;
  std::vector<Table> tables_;  // the root object's first
  std::string objxTag_ = "OBJ3";
  std::optional<int32_t> objectCount_;
  std::optional<std::pair<int32_t, std::vector<int32_t>>> ptch_;
  std::vector<std::string> names_;
  std::unordered_map<std::string, int32_t> offsets_;  // of each name's first place
  int32_t tableSize_ = 0;
  std::string strgTag_ = "STRG";
  std::optional<std::vector<uint8_t>> strgBytes_;
  int32_t trailingZeros_ = 0;
};

// The names back to back, each followed by a zero byte.
std::vector<uint8_t> PlainStringTable(const std::vector<std::string>& names);

// The stored form of a plain string table: s[i] = ~p[i] - s[i-1] (mod 256),
// with 0 before the first byte.
std::vector<uint8_t> Scramble(const std::vector<uint8_t>& plain);

// count procedures "p" of six words each (setmem frame, push 1, push 2, add,
// return) after the zero first word. With frame 1 each logs an overflow and
// is patched to 2; with frame 2 the file is clean.
std::vector<uint8_t> ManyProcedures(int count, uint16_t frame);
