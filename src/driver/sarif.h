// One SARIF 2.1.0 log of a whole call: the tool and a rule for every kind of
// problem, one result per finding, with the object file as its artifact, the
// instruction as a region of bytes and the procedure as a logical location,
// and the failures of runs as notifications of the one invocation. The
// results go to the staged file as they come, a block at a time, so that a
// file with millions of problems costs no more memory than one with a few
// (with -j, those of a file whose turn has not come yet are kept until it
// has: relay.h); the artifacts and the invocation follow them, and Commit
// puts the log in place whole.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver/diagnostics.h"

class StagedFile;

class SarifLog : public FindingSink {
 public:
  explicit SarifLog(std::unique_ptr<StagedFile> file);
  ~SarifLog() override;

  void Add(const Finding& finding) override;
  // Ends the log and puts it in place. Throws FatalError as StagedFile does,
  // or when a write was refused.
  void Commit(bool successful);

 private:
  void Flush();
  int Artifact(std::string_view file);

  std::unique_ptr<StagedFile> file_;
  std::string pending_;
  bool firstResult_ = true;
  std::map<std::string, int, std::less<>> artifacts_;  // file, index
  std::string notifications_;                          // the failures, as JSON objects with commas
  bool failed_ = false;                                // a write was refused
  int errno_ = 0;                                      // why
};

// Text as a JSON string, quotes included: control characters escaped, and
// bytes that are no UTF-8 replaced by U+FFFD, so that any file name gives
// valid JSON.
void AppendJsonString(std::string& out, std::string_view text);

// A file's path as a URI reference: relative paths stay relative, absolute
// ones become file:// URIs; every byte but the unreserved ones and "/" is
// percent-encoded.
std::string FileUri(std::string_view path);
