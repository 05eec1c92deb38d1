/*
 * Compares records by Offset or Id, giving 1, -1 or 0 as the item's key is above, below or equal
 * to the key's.
 */
#include "model/struct.h"

namespace {

int32_t CompareKeys(int32_t first, int32_t second) {
  return first > second ? 1 : first < second ? -1 : 0;
}

}  // namespace

int32_t CompareOffset(const TRecStrg& item, const TRecStrg& key) {
  return CompareKeys(item.Offset, key.Offset);
}

int32_t CompareId(const TRecObject& item, const TRecObject& key) {
  return CompareKeys(item.Id, key.Id);
}
