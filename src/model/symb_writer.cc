#include "model/symb.h"

#include "platform/disk.h"

std::vector<std::span<const uint8_t>> TStorySymbols::BuildSections() { return {}; }  // TODO

void TStorySymbols::SaveToFile(Disk& disk, const std::string& path) {
  disk.ReplaceFile(path, BuildSections());
}
