/*
 * Keeps the string table's names back to back and finds each by its starting offset. The
 * constructor counts the names once. Has decides from one byte whether a name starts at an offset.
 * Find and Names build their views with At, which scans to the next zero byte or to the table's
 * end.
 */
#include "model/lists.h"

#include <algorithm>

TStrgList::TStrgList(TBytes plain) : plain_(std::move(plain)) {
  const int32_t n = static_cast<int32_t>(plain_.size());
  count_ = static_cast<int32_t>(std::count(plain_.begin(), plain_.end(), 0));
  // A last name without its zero byte still counts: "ab\0cd" holds two names.
  if (n > 0 && plain_.back() != 0) ++count_;
}

bool TStrgList::Has(int32_t offset) const {
  const int32_t n = static_cast<int32_t>(plain_.size());
  return offset >= 0 && offset < n && (offset == 0 || plain_[static_cast<size_t>(offset) - 1] == 0);
}

std::optional<TRecStrg> TStrgList::Find(int32_t offset) const {
  if (!Has(offset)) return std::nullopt;
  return At(offset);
}

std::vector<TRecStrg> TStrgList::Names() const {
  std::vector<TRecStrg> names;
  names.reserve(static_cast<size_t>(count_));
  for (int32_t at = 0; at < static_cast<int32_t>(plain_.size());) {
    names.push_back(At(at));
    at += static_cast<int32_t>(names.back().Name.size()) + 1;
  }
  return names;
}

TRecStrg TStrgList::At(int32_t offset) const {
  const auto begin = plain_.begin() + offset;
  const auto end = std::find(begin, plain_.end(), 0);
  return {offset, std::string_view(reinterpret_cast<const char*>(&*begin),
                                   static_cast<size_t>(end - begin))};
}
