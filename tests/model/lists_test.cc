#include "model/lists.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

TRecObject Obj(int32_t id, int32_t ordinal) {
  TRecObject o;
  o.Id = id;
  o.Ordinal = ordinal;
  return o;
}

// The first object added with the id, found the slow way.
const TRecObject* FindLinear(const TObjList& objects, int32_t id) {
  for (const TRecObject& obj : objects) {
    if (obj.Id == id) return &obj;
  }
  return nullptr;
}

TEST(SortList, EmptyListFindsNothing) {
  TObjList objects;
  EXPECT_EQ(objects.Find(0), nullptr);
}

TEST(SortList, AddAppendsAndClearStartsOver) {
  TObjList list;
  EXPECT_EQ(list.Add(Obj(9, 10)), 0);
  EXPECT_EQ(list.Add(Obj(1, 11)), 1);
  EXPECT_EQ(list.Add(Obj(5, 12)), 2);
  EXPECT_EQ(list[0].Ordinal, 10);
  EXPECT_EQ(list[2].Ordinal, 12);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Find(9), nullptr);
  EXPECT_EQ(list.Add(Obj(9, 13)), 0);
  EXPECT_EQ(list.Find(9)->Ordinal, 13);
}

TEST(SortList, FirstAddedWinsAmongDuplicates) {
  TObjList objects;
  objects.Add(Obj(0, 0));
  objects.Add(Obj(0x10, 1));
  objects.Add(Obj(0, 2));
  objects.Add(Obj(0x10, 3));
  EXPECT_EQ(objects.Find(0)->Ordinal, 0);
  EXPECT_EQ(objects.Find(0x10)->Ordinal, 1);
  EXPECT_EQ(FindLinear(objects, 0x10)->Ordinal, 1);
  EXPECT_EQ(objects.Find(1), nullptr);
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
  TObjList objects;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 300; ++i) {
      objects.Add(Obj(key(random), i));
      if (i % 25 != 0) continue;
      for (int32_t k = -22; k <= 22; ++k) EXPECT_EQ(objects.Find(k), FindLinear(objects, k)) << k;
    }
    objects.Clear();
    EXPECT_EQ(objects.Find(0), nullptr);
  }
}

// Keys that arrive in ascending order (with repeats) are found by a binary
// search until one comes out of order; Find must agree with the linear search
// before and after that point.
TEST(SortList, FindAgreesWithTheLinearSearchForAscendingKeys) {
  TObjList objects;
  const int32_t keys[] = {0, 2, 2, 5, 9, 9, 9, 14, 3, 20, 2, -1};
  for (size_t n = 0; n < std::size(keys); ++n) {
    objects.Add(Obj(keys[n], static_cast<int32_t>(n)));
    for (int32_t k = -2; k <= 21; ++k) {
      EXPECT_EQ(objects.Find(k), FindLinear(objects, k)) << "after " << n + 1 << ", key " << k;
    }
  }
  EXPECT_EQ(objects.Find(9)->Ordinal, 4);
  EXPECT_EQ(objects.Find(2)->Ordinal, 1);
}

// Objects own their tables: a list of objects with entries is released
// whole (checked by the leak checker under the asan preset).
TEST(SortList, ObjectsOwnTheirTables) {
  TObjList objects;
  for (int32_t i = 0; i < 3; ++i) {
    TRecObject o = Obj(i, i);
    o.SymbList.Add(TRecSymb{1, 2, 3, 4});
    o.VarsList.Add(TRecVar{0, 1, 2, 3, 4});
    objects.Add(std::move(o));
  }
  EXPECT_EQ(objects.Find(2)->SymbList[0].FrameSize, 3);
  EXPECT_EQ(objects.Find(2)->VarsList[0].Attr2, 3);
  objects.Clear();
  EXPECT_EQ(objects.Count(), 0);
}

TBytes Plain(std::string_view text) { return {text.begin(), text.end()}; }

// A name starts at 0 and after every zero byte but a last one; the end of
// the table ends a last name without a zero byte of its own.
TEST(StrgList, NamesStartAtZeroAndAfterEveryZeroByte) {
  using namespace std::string_view_literals;
  const TStrgList strings(Plain("ab\0\0cde\0f"sv));
  EXPECT_EQ(strings.Count(), 4);
  struct TCase {
    int32_t offset;
    std::optional<std::string_view> name;
  };
  const TCase cases[] = {{0, "ab"},         {1, std::nullopt}, {2, std::nullopt}, {3, ""},
                         {4, "cde"},        {5, std::nullopt}, {7, std::nullopt}, {8, "f"},
                         {9, std::nullopt}, {-1, std::nullopt}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(strings.Has(c.offset), c.name.has_value());
    std::optional<TRecStrg> found = strings.Find(c.offset);
    ASSERT_EQ(found.has_value(), c.name.has_value());
    if (found) {
      EXPECT_EQ(found->Offset, c.offset);
      EXPECT_EQ(found->Name, *c.name);
    }
  }
  std::vector<std::string> names;
  for (const TRecStrg& s : strings.Names()) {
    names.push_back(std::to_string(s.Offset) + ":" + std::string(s.Name));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"0:ab", "3:", "4:cde", "8:f"}));
}

TEST(StrgList, TableEndingInZeroAndEmptyTable) {
  using namespace std::string_view_literals;
  const TStrgList strings(Plain("ab\0"sv));
  EXPECT_EQ(strings.Count(), 1);
  EXPECT_FALSE(strings.Find(3));
  EXPECT_FALSE(strings.Has(3));
  EXPECT_EQ(strings.Names().size(), 1u);
  const TStrgList empty;
  EXPECT_EQ(empty.Count(), 0);
  EXPECT_FALSE(empty.Find(0));
  EXPECT_FALSE(empty.Has(0));
  EXPECT_TRUE(empty.Names().empty());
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
    list.Add(TRecSymb{i, 0, 1, 0});
    if (&list[0] != block) ++moves;
    block = &list[0];
  }
  EXPECT_LE(moves, 15);  // 2^14 >= kRepeats
  EXPECT_EQ(list[kRepeats - 1].CodeIndex, kRepeats - 1);
}

}  // namespace
