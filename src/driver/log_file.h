// The error log's file beside the object file, or a whole log (--log).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"

class AppendFile;
class Disk;
class FatalError;
class StagedFile;

// The error log beside the object file. The file only grows; a run that logs
// nothing never creates or touches it.
//
// Lines are gathered and written whole, at most 64 KiB at a time: a damaged
// file can give a line for every tenth instruction, and a write for each of a
// million lines would cost more than the analysis. Flush puts every line
// logged so far in the file; the driver calls it at the end of each pass and
// however the run ends, and the log flushes when it goes. The file is opened
// by the first write and stays open until the log goes.
//
// A line is in the file whole or not at all: the signals that end a run are
// held back while lines are written, and a file that an earlier run left
// ending inside a line (killed outright) gets a line end first, so that no
// line is joined to another run's. When the file cannot be opened,
// or a write is refused (a full disk, a file-size limit), what went in of a
// line is cut off again, and that line and every later one is lost: nothing
// more is written, so the file holds the run's first lines without a gap.
// The driver reports the loss at the end of the run (FailureMessage).
//
// A log given a staged file (--log) is a whole output instead: the lines go
// to the staged file, and Commit puts it in place, also when it is empty.
// When a write to it is refused, nothing more is written, no line counts as
// lost, and Commit fails: the earlier file at the name stays as it was.
class TFileLog : public TErrorLog {
 public:
  TFileLog(Disk& disk, std::string fileName, std::unique_ptr<StagedFile> whole = nullptr);
  ~TFileLog() override;

  const std::string& FileName() const { return fileName_; }

  // Writes every line logged since the last call.
  void Flush();

  // A whole log: writes the last lines and puts the file in place. Throws
  // FatalError ("Cannot write file ...") when a write was refused, or as
  // StagedFile::Commit. Nothing for a log that is added to.
  void Commit();
  // The driver makes the lines durable with the outputs, in one wait
  // (Disk::MakeDurable): these are the files to hand it. A whole log's staged
  // file; the file a log adds to, its lines written, when any went there.
  // None once a write was refused, which Commit and FailureMessage tell.
  StagedFile* WholeFile() const { return error_ == 0 ? whole_.get() : nullptr; }
  AppendFile* AddedFile() {
    Flush();
    return error_ == 0 ? file_.get() : nullptr;
  }

  // How many lines are not in the file, of those logged before the last
  // Flush.
  int64_t LostLines() const { return lost_; }

  // Once lines are lost, why and how many: "Cannot write file "name":
  // reason; N of M lines were not written".
  std::string FailureMessage() const;

 protected:
  void WriteLine(std::string_view line) override;

 private:
  static constexpr size_t kMaxWrite = size_t{64} << 10;

  Disk& disk_;
  std::string fileName_;
  std::unique_ptr<AppendFile> file_;   // null until the first write
  std::unique_ptr<StagedFile> whole_;  // a whole log's file
  std::string pending_;                // whole lines not written yet
  std::vector<uint32_t> lineEnds_;     // where each of them ends in pending_
  int64_t lost_ = 0;
  int error_ = 0;            // why lines were lost; 0 while none are
  bool checkedEnd_ = false;  // whether the file's end was looked at
};

// The refusal of a symbolic link at the error log's name: "Cannot write file
// "name": it is a symbolic link, ...". Lines are never added through one, so
// that a link planted there cannot make the tool write to another file.
FatalError LogIsALink(const std::string& name);
