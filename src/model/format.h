// The constants of the object file's format that more than one part reads:
// where the code begins and the four-letter tags that open its sections
// (symbols.h draws the whole layout). A tag is four ASCII letters read as one
// big-endian int32.
#pragma once

#include <cstdint>

// The code words start after the magic and the word count: word w of the
// code lies at byte 8 + 2w, which is also its address.
inline constexpr int32_t kCodeStart = 8;

constexpr int32_t TagValue(const char (&tag)[5]) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint8_t>(tag[0])) << 24 |
                              static_cast<uint32_t>(static_cast<uint8_t>(tag[1])) << 16 |
                              static_cast<uint32_t>(static_cast<uint8_t>(tag[2])) << 8 |
                              static_cast<uint32_t>(static_cast<uint8_t>(tag[3])));
}

inline constexpr int32_t kSto2 = TagValue("STO2");
inline constexpr int32_t kSto3 = TagValue("STO3");
inline constexpr int32_t kCtim = TagValue("CTIM");
inline constexpr int32_t kSymb = TagValue("SYMB");
inline constexpr int32_t kVars = TagValue("VARS");
inline constexpr int32_t kVar2 = TagValue("VAR2");
inline constexpr int32_t kObj3 = TagValue("OBJ3");
inline constexpr int32_t kObj2 = TagValue("OBJ2");
inline constexpr int32_t kPtch = TagValue("PTCH");
inline constexpr int32_t kStrg = TagValue("STRG");
// The stack map's own tag.
inline constexpr char kStackMapTag[] = "STCK";
