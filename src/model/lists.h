// The lists of the object model and their records. Items enter only at the
// end and keep the order in which they were added; the writer relies on that,
// since it writes every table in list order. Every list owns its items.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/memory.h"

// The base of every list: an ordered sequence with appending and access by
// position. References to items stay valid until the next Add or Clear.
template <typename TRec>
class TSortList {
 public:
  TSortList() = default;
  TSortList(const TSortList&) = default;
  TSortList(TSortList&&) noexcept = default;
  TSortList& operator=(const TSortList&) = default;
  TSortList& operator=(TSortList&&) noexcept = default;
  virtual ~TSortList() = default;

  // Appends the item after the last one and returns its position. Virtual,
  // like Clear, so that a list keeping an index stays exact also when it is
  // filled or emptied through its base.
  virtual int32_t Add(TRec item) {
    Items.push_back(std::move(item));
    return Count() - 1;
  }
  virtual void Clear() { Items.clear(); }

  // Room for n items in all, so that adding up to there never moves them.
  void Reserve(int32_t n) { ReserveDoubling(Items, static_cast<size_t>(n > 0 ? n : 0)); }

  int32_t Count() const { return static_cast<int32_t>(Items.size()); }
  TRec& operator[](int32_t i) { return Items[static_cast<size_t>(i)]; }
  const TRec& operator[](int32_t i) const { return Items[static_cast<size_t>(i)]; }

  auto begin() { return Items.begin(); }
  auto end() { return Items.end(); }
  auto begin() const { return Items.begin(); }
  auto end() const { return Items.end(); }

 protected:
  std::vector<TRec, TLargeAllocator<TRec>> Items;
};

// One procedure: an entry of an object's SYMB section.
struct TRecSymb {
  int32_t CodeIndex = 0;   // word index of its first instruction
  int32_t NameOffset = 0;  // its name in the string table
  int32_t FrameSize = 0;   // as recorded; the trace pass may raise it
  // Where FrameSize lies in the loaded CTIM block (TStorySymbols::CtimBuf).
  int32_t FrameAt = 0;
};

// One variable: an entry of an object's VARS section.
struct TRecVar {
  int32_t Slot = 0;  // number within its object
  int32_t NameOffset = 0;
  int32_t Attr = 0;     // kept and written back, not interpreted
  int32_t Attr2 = 0;    // fourth word in versions 3 and 4, otherwise 0
  int32_t AbsSlot = 0;  // Slot + the object's VarsBase, set by the cross-link
};

using TSymbList = TSortList<TRecSymb>;
using TVarsList = TSortList<TRecVar>;

// One object of the script, or the root object (Id 0).
struct TRecObject {
  int32_t Info = 0;  // root: compile time; others: third word of the OBJX entry
  TSymbList SymbList;
  TVarsList VarsList;
  int32_t Ordinal = 0;  // 1-based position in the OBJX table; 0 for the root
  int32_t Id = 0;
  int32_t ParentId = 0;  // -1 for none
  int32_t VarsOwn = 0;
  int32_t VarsBase = 0;
  int32_t VarsTotal = 0;
  int32_t SymbOwn = 0;
  int32_t SymbBase = 0;
  int32_t SymbTotal = 0;
};

// A list searched by one int32 key. Find gives the first item added with the
// key, but quickly, so that lookups stay cheap
// in large files. While the keys arrive in ascending order (never below the
// one before), as the names of a string table and mostly the objects do, a
// binary search over the items finds it; from the first key out of order on,
// an index from key to first position does, built then and kept up to date.
// Items only ever enter at the end, which keeps both exact. The key field of
// an item must not change once it is in the list.
template <typename TRec, int32_t TRec::*Key>
class TKeyedList : public TSortList<TRec> {
 public:
  int32_t Add(TRec item) override {
    int32_t key = item.*Key;
    int32_t pos = TSortList<TRec>::Add(std::move(item));
    if (ascending_ && pos > 0 && key < (*this)[pos - 1].*Key) {
      ascending_ = false;
      for (int32_t i = 0; i < pos; ++i) first_.emplace((*this)[i].*Key, i);
    }
    if (!ascending_) first_.emplace(key, pos);  // keeps an earlier item with the same key
    return pos;
  }
  void Clear() override {
    TSortList<TRec>::Clear();
    first_.clear();
    ascending_ = true;
  }
  TRec* Find(int32_t value) {
    return const_cast<TRec*>(static_cast<const TKeyedList*>(this)->Find(value));
  }
  const TRec* Find(int32_t value) const {
    if (!ascending_) {
      auto it = first_.find(value);
      return it == first_.end() ? nullptr : &(*this)[it->second];
    }
    // Among equal keys the leftmost is the first added.
    auto it = std::lower_bound(this->begin(), this->end(), value,
                               [](const TRec& item, int32_t v) { return item.*Key < v; });
    return it != this->end() && (*it).*Key == value ? &*it : nullptr;
  }

 private:
  bool ascending_ = true;
  std::unordered_map<int32_t, int32_t> first_;  // only once a key came out of order
};

using TObjList = TKeyedList<TRecObject, &TRecObject::Id>;

// One name of the string table: a view into the table.
struct TRecStrg {
  int32_t Offset = 0;     // of its first character in the table
  std::string_view Name;  // without its zero byte
};

// The string table, unscrambled: the names back to back, each ended by a
// zero byte. A name is known by the offset of its first character: 0, and
// the offset after every zero byte but a last one; the byte after the table
// counts as a zero byte. The names are not kept apart: a script has as many
// as it has procedures and variables. Find gives one as a view into the
// table. Made by TStorySymbols::StrgList for qrndump's listings; a run of
// qrngen makes none (see TStorySymbols::HasName).
class TStrgList {
 public:
  TStrgList() = default;
  explicit TStrgList(TBytes plain);

  // The number of names.
  int32_t Count() const { return count_; }
  // Whether a name starts at offset. Its first byte alone tells, never the
  // rest of the name: a file can have every procedure and variable name one
  // long name, and a look that read it would make the load's time grow with
  // the square of the file.
  bool Has(int32_t offset) const;
  // The name at offset; none where no name starts.
  std::optional<TRecStrg> Find(int32_t offset) const;
  // Every name, in table order.
  std::vector<TRecStrg> Names() const;

 private:
  // The name that starts at offset, which must be one.
  TRecStrg At(int32_t offset) const;

  TBytes plain_;
  int32_t count_ = 0;
};
