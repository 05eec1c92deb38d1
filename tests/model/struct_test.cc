#include "model/struct.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

TRecStrg Strg(int32_t offset, std::string name) {
  TRecStrg s;
  s.Offset = offset;
  s.Name = std::move(name);
  return s;
}

TRecObject Obj(int32_t id, int32_t ordinal) {
  TRecObject o;
  o.Id = id;
  o.Ordinal = ordinal;
  return o;
}

int compareCalls = 0;
int32_t CountingCompare(const TRecStrg& item, const TRecStrg& key) {
  ++compareCalls;
  return CompareOffset(item, key);
}

TEST(SortList, EmptyListFindsNothingWithoutComparing) {
  TStrgList list;
  compareCalls = 0;
  EXPECT_EQ(list.Search(Strg(0, ""), CountingCompare), nullptr);
  EXPECT_EQ(compareCalls, 0);
  EXPECT_EQ(list.Find(0), nullptr);
  EXPECT_EQ(list.FindLinear(0), nullptr);
  TObjList objects;
  EXPECT_EQ(objects.Find(0), nullptr);
}

TEST(SortList, CompareGivesTheSignOfFirstAgainstSecond) {
  EXPECT_EQ(CompareOffset(Strg(5, ""), Strg(3, "")), 1);
  EXPECT_EQ(CompareOffset(Strg(3, ""), Strg(5, "")), -1);
  EXPECT_EQ(CompareOffset(Strg(-7, "a"), Strg(-7, "b")), 0);
  EXPECT_EQ(CompareId(Obj(INT32_MIN, 0), Obj(INT32_MAX, 0)), -1);
  EXPECT_EQ(CompareId(Obj(INT32_MAX, 0), Obj(-1, 0)), 1);
}

TEST(SortList, AddAppendsAndClearStartsOver) {
  TStrgList list;
  EXPECT_EQ(list.Add(Strg(9, "a")), 0);
  EXPECT_EQ(list.Add(Strg(1, "b")), 1);
  EXPECT_EQ(list.Add(Strg(5, "c")), 2);
  EXPECT_EQ(list[0].Name, "a");
  EXPECT_EQ(list[2].Name, "c");
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Find(9), nullptr);
  EXPECT_EQ(list.Add(Strg(9, "d")), 0);
  EXPECT_EQ(list.Find(9)->Name, "d");
}

TEST(SortList, FirstAddedWinsAmongDuplicates) {
  TStrgList strings;
  strings.Add(Strg(4, "first"));
  strings.Add(Strg(0, "zero"));
  strings.Add(Strg(4, "second"));
  EXPECT_EQ(strings.Find(4)->Name, "first");
  EXPECT_EQ(strings.FindLinear(4)->Name, "first");
  EXPECT_EQ(strings.Find(0)->Name, "zero");
  EXPECT_EQ(strings.Find(1), nullptr);

  TObjList objects;
  objects.Add(Obj(0, 0));
  objects.Add(Obj(0x10, 1));
  objects.Add(Obj(0, 2));
  objects.Add(Obj(0x10, 3));
  EXPECT_EQ(objects.Find(0)->Ordinal, 0);
  EXPECT_EQ(objects.Find(0x10)->Ordinal, 1);
}

// Filling or emptying the list through its base must keep the index exact.
TEST(SortList, IndexFollowsAddAndClearThroughTheBase) {
  TObjList objects;
  TSortList<TRecObject>& base = objects;
  base.Add(Obj(7, 1));
  ASSERT_NE(objects.Find(7), nullptr);
  EXPECT_EQ(objects.Find(7)->Ordinal, 1);
  base.Clear();
  EXPECT_EQ(objects.Find(7), nullptr);
}

// The index must answer as the linear search does, for every key, on lists
// with many duplicates, as they grow and after they are cleared.
TEST(SortList, FindAgreesWithTheLinearSearch) {
  std::mt19937 random(12345);
  std::uniform_int_distribution<int32_t> key(-20, 20);
  TStrgList strings;
  TObjList objects;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 300; ++i) {
      strings.Add(Strg(key(random), std::to_string(i)));
      objects.Add(Obj(key(random), i));
      if (i % 25 != 0) continue;
      for (int32_t k = -22; k <= 22; ++k) {
        EXPECT_EQ(strings.Find(k), strings.FindLinear(k)) << k;
        EXPECT_EQ(objects.Find(k), objects.FindLinear(k)) << k;
      }
    }
    strings.Clear();
    objects.Clear();
    EXPECT_EQ(strings.Find(0), nullptr);
  }
}

// Keys that arrive in ascending order (with repeats) are found by a binary
// search until one comes out of order; Find must agree with the linear search
// before and after that point.
TEST(SortList, FindAgreesWithTheLinearSearchForAscendingKeys) {
  TStrgList strings;
  const int32_t keys[] = {0, 2, 2, 5, 9, 9, 9, 14, 3, 20, 2, -1};
  for (size_t n = 0; n < std::size(keys); ++n) {
    strings.Add(Strg(keys[n], std::to_string(n)));
    for (int32_t k = -2; k <= 21; ++k) {
      EXPECT_EQ(strings.Find(k), strings.FindLinear(k)) << "after " << n + 1 << ", key " << k;
    }
  }
  EXPECT_EQ(strings.Find(9)->Name, "4");
  EXPECT_EQ(strings.Find(2)->Name, "1");
}

// Objects own their tables: a list of objects with entries is released
// whole (checked by the leak checker under the asan preset).
TEST(SortList, ObjectsOwnTheirTables) {
  TObjList objects;
  for (int32_t i = 0; i < 3; ++i) {
    TRecObject o = Obj(i, i);
    o.SymbList.Add(TRecSymb{1, 2, 3, "proc"});
    o.VarsList.Add(TRecVar{0, 1, 2, 3, 4, "var"});
    objects.Add(std::move(o));
  }
  EXPECT_EQ(objects.Find(2)->SymbList[0].Name, "proc");
  EXPECT_EQ(objects.Find(2)->VarsList[0].Name, "var");
  objects.Clear();
  EXPECT_EQ(objects.Count(), 0);
}

// The loader reserves room for each object's procedures before reading them,
// and an object table that names one id again and again adds one procedure
// at a time to the same list. Each reservation must not move the list to a
// block of just the size asked for: with n repeats that is n moves of up to
// n items. Growing by doubling moves it about log2(n) times.
TEST(SortList, ReservingOneMoreAtATimeMovesTheItemsRarely) {
  constexpr int32_t kRepeats = 10000;
  TSymbList list;
  int moves = 0;
  const TRecSymb* block = nullptr;
  for (int32_t i = 0; i < kRepeats; ++i) {
    list.Reserve(list.Count() + 1);
    list.Add(TRecSymb{i, 0, 1, ""});
    if (&list[0] != block) ++moves;
    block = &list[0];
  }
  EXPECT_LE(moves, 15);  // 2^14 >= kRepeats
  EXPECT_EQ(list[kRepeats - 1].CodeIndex, kRepeats - 1);
}

}  // namespace
