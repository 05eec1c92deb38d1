#include "driver/log_file.h"

#include <algorithm>
#include <cerrno>

#include "platform/disk.h"
#include "platform/quote.h"
#include "platform/signals.h"

TFileLog::TFileLog(Disk& disk, std::string fileName, std::unique_ptr<StagedFile> whole)
    : disk_(disk), fileName_(std::move(fileName)), whole_(std::move(whole)) {}

TFileLog::~TFileLog() { Flush(); }

void TFileLog::WriteLine(std::string_view line) {
  if (pending_.size() + line.size() > kMaxWrite) Flush();
  if (pending_.empty()) pending_.reserve(kMaxWrite);
  pending_ += line;
  lineEnds_.push_back(static_cast<uint32_t>(pending_.size()));
}

void TFileLog::Flush() {
  if (pending_.empty()) return;
  if (whole_) {
    // What a refused write left is never put in place.
    if (error_ == 0 && !whole_->Write(pending_.data(), pending_.size())) {
      error_ = errno != 0 ? errno : EIO;
    }
    pending_.clear();
    lineEnds_.clear();
    return;
  }
  if (error_ == 0 && !file_) {
    file_ = disk_.OpenAppend(fileName_);
    if (!file_) error_ = errno;
  }
  // A line goes in whole or not at all; a stream, whose writes may wait for
  // a reader, is left to the signals.
  std::optional<SignalsHeld> held;
  if (!file_ || !file_->IsStream()) held.emplace();
  size_t kept = 0;  // of the pending lines, those now in the file
  // An earlier run killed in a write may have left part of a line: ended
  // here, it stays a line of its own.
  if (error_ == 0 && !checkedEnd_) {
    checkedEnd_ = true;
    errno = 0;
    const int last = file_->LastByte();
    const std::string_view end = last == '\r' ? "\n" : "\r\n";
    if (last == -2 ||
        (last >= 0 && last != '\n' && file_->Append(end.data(), end.size()) != end.size())) {
      error_ = errno != 0 ? errno : EIO;
      file_.reset();
    }
  }
  if (error_ == 0) {
    const size_t written = file_->Append(pending_.data(), pending_.size());
    kept = static_cast<size_t>(std::upper_bound(lineEnds_.begin(), lineEnds_.end(), written) -
                               lineEnds_.begin());
    if (written < pending_.size()) {
      error_ = errno != 0 ? errno : EIO;
      // Should the cut fail too, the part of a line stays: there is nothing
      // else left to try.
      file_->CutBack(written - (kept > 0 ? lineEnds_[kept - 1] : 0));
      file_.reset();
    }
  }
  lost_ += static_cast<int64_t>(lineEnds_.size() - kept);
  pending_.clear();
  lineEnds_.clear();
}

void TFileLog::Commit() {
  if (!whole_) return;
  Flush();
  if (error_ != 0) throw CannotWrite(fileName_, error_);
  whole_->Commit();
}

std::string TFileLog::FailureMessage() const {
  // Opening the file without following a link fails with ELOOP when one
  // stands at its name.
  const FatalError why = error_ == ELOOP ? LogIsALink(fileName_) : CannotWrite(fileName_, error_);
  return std::string(why.what()) + "; " + std::to_string(lost_) + " of " +
         std::to_string(LineCount()) + " lines were not written";
}

FatalError LogIsALink(const std::string& name) {
  return FatalError("Cannot write file " + Quoted(name) +
                    ": it is a symbolic link, and the error log is not written through one");
}
