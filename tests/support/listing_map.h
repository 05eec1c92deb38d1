// The stack map that a JSON listing of qrndump describes, to compare with the
// one qrngen writes for the same file. Without GoogleTest, so that the fuzz
// target can use it too.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

// The slots of the map for a code stream of `words` words, as bytes: the
// depth before each reached record at its word, big-endian, and 0xFFFF
// elsewhere; where a switch end shares a word with the entry before it, the
// end's depth stands.
inline std::vector<uint8_t> MapOfListing(const nlohmann::json& doc, int64_t words) {
  std::vector<uint16_t> slots(static_cast<size_t>(words), 0xFFFF);
  for (bool ends : {false, true}) {
    for (const auto& obj : doc["objects"]) {
      for (const auto& proc : obj["procedures"]) {
        for (const auto& r : proc["records"]) {
          const int64_t w = r["word"];
          if ((r["kind"] == "end") != ends || !r.contains("depth") || w >= words) continue;
          slots[static_cast<size_t>(w)] = static_cast<uint16_t>(r["depth"].get<int32_t>());
        }
      }
    }
  }
  std::vector<uint8_t> bytes;
  for (uint16_t s : slots) {
    bytes.push_back(static_cast<uint8_t>(s >> 8));
    bytes.push_back(static_cast<uint8_t>(s));
  }
  return bytes;
}

// The lines of the listing's log as the error log holds them.
inline std::string LogOfListing(const nlohmann::json& doc) {
  std::string lines;
  for (const auto& line : doc["log"]) lines += line.get<std::string>() + "\r\n";
  return lines;
}
