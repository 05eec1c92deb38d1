// The disk of a run with --check: it reads from the real disk and writes
// nothing anywhere. Nothing it does opens a file for writing or takes a
// hold on one, so the object file may lie on a read-only file system.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/disk.h"

class DryRunDisk : public Disk {
 public:
  // The real disk, and the object file whose loaded bytes a write-back is
  // compared with.
  DryRunDisk(Disk& real, std::string objFile) : real_(real), objFile_(std::move(objFile)) {}

  int Examine(const std::string& path) override { return real_.Examine(path); }
  bool IsLink(const std::string& path) override { return real_.IsLink(path); }
  Location Locate(const std::string& path) override { return real_.Locate(path); }
  int ExamineOutput(const std::string& path) override { return real_.ExamineOutput(path); }
  std::string ExecutablePath() override { return real_.ExecutablePath(); }
  // Keeps a copy of the object file's bytes.
  TBytes ReadFile(const std::string& path) override;
  // A staged file whose bytes go nowhere, and whose Commit does nothing.
  std::unique_ptr<StagedFile> Stage(const std::string& path) override;
  // Compares parts with the object file's loaded bytes, and throws as the
  // real disk does for a file of 2 GiB or more; nothing to put in place.
  std::unique_ptr<StagedFile> StageReplacement(
      const std::string& path, const std::vector<std::span<const uint8_t>>& parts) override;
  // A file whose bytes go nowhere.
  std::unique_ptr<AppendFile> OpenAppend(const std::string& path) override;
  void MakeFolders(const std::string&) override {}
  // No output goes in place, so none depends on what was read.
  void DependOn(const std::string&) override {}
  void Forget() override { real_.Forget(); }

  // True when a write-back would have given other bytes than those loaded.
  bool WouldChange() const { return wouldChange_; }

 private:
  Disk& real_;
  std::string objFile_;
  TBytes loaded_;
  bool wouldChange_ = false;
};
