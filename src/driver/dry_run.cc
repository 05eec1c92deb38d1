/*
 * Implements the disk of a --check run: reads pass through to the real disk, keeping a copy of the
 * object file's bytes, and every staged or appended file discards its bytes. StageReplacement
 * compares the bytes it would write with that copy and records any difference, so the object file
 * must be read before a write-back for the comparison to mean anything.
 */
#include "driver/dry_run.h"

#include <algorithm>

namespace {

class NoStagedFile : public StagedFile {
 public:
  using StagedFile::StagedFile;
  bool Write(const void*, size_t) override { return true; }
  void Commit() override {}
};

class NoAppendFile : public AppendFile {
 public:
  using AppendFile::AppendFile;
  size_t Append(const void*, size_t n) override { return n; }
  bool CutBack(size_t) override { return true; }
  // TFileLog::Flush reads -1 as an empty file, so it adds no line end first.
  int LastByte() override { return -1; }
  bool Sync() override { return true; }
};

}  // namespace

TBytes DryRunDisk::ReadFile(const std::string& path) {
  TBytes bytes = real_.ReadFile(path);
  if (path == objFile_) loaded_ = bytes;
  return bytes;
}

std::unique_ptr<StagedFile> DryRunDisk::Stage(const std::string& path) {
  return std::make_unique<NoStagedFile>(path);
}

std::unique_ptr<StagedFile> DryRunDisk::StageReplacement(
    const std::string& path, const std::vector<std::span<const uint8_t>>& parts) {
  size_t size = 0;
  for (const auto& part : parts) size += part.size();
  if (size > static_cast<size_t>(kMaxFileSize)) throw TooLargeToReadBack(path, size);
  // Sizes that differ settle it; equal sizes also keep the comparisons below inside loaded_.
  if (size != loaded_.size()) {
    wouldChange_ = true;
    return nullptr;
  }
  auto at = loaded_.begin();
  for (const auto& part : parts) {
    if (!std::equal(part.begin(), part.end(), at)) wouldChange_ = true;
    at += static_cast<std::ptrdiff_t>(part.size());
  }
  return nullptr;
}

std::unique_ptr<AppendFile> DryRunDisk::OpenAppend(const std::string& path) {
  return std::make_unique<NoAppendFile>(path);
}
