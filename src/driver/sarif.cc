#include "driver/sarif.h"

#include <cerrno>

#include "base/hex.h"
#include "driver/diagnostics.h"
#include "driver/product.h"
#include "platform/disk.h"

namespace {

// The results go out in blocks of about this size.
constexpr size_t kBlock = size_t{64} << 10;

// The length of the UTF-8 sequence at the start of text, 0 when it is none
// (a stray or missing continuation byte, an overlong form, a surrogate, a
// code point past U+10FFFF).
size_t Utf8Length(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t first = byte(0);
  size_t n = first < 0x80                     ? 1
             : first >= 0xC2 && first <= 0xDF ? 2
             : first >= 0xE0 && first <= 0xEF ? 3
             : first >= 0xF0 && first <= 0xF4 ? 4
                                              : 0;
  if (n == 0 || n > text.size()) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  // The second byte's range where the first allows less than all of it.
  const uint8_t second = n > 1 ? byte(1) : 0;
  if ((first == 0xE0 && second < 0xA0) || (first == 0xED && second > 0x9F) ||
      (first == 0xF0 && second < 0x90) || (first == 0xF4 && second > 0x8F)) {
    return 0;
  }
  return n;
}

void Append(std::string& out, std::string_view key, int64_t value) {
  out += '"';
  out += key;
  out += "\":";
  out += std::to_string(value);
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  while (!text.empty()) {
    const unsigned char c = static_cast<unsigned char>(text[0]);
    const size_t n = Utf8Length(text);
    if (n == 0) {
      out += "\\ufffd";
      text.remove_prefix(1);
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += "\\u00";
      out += "0123456789abcdef"[c >> 4];
      out += "0123456789abcdef"[c & 15];
    } else {
      out.append(text.substr(0, n));
    }
    text.remove_prefix(n);
  }
  out += '"';
}

std::string FileUri(std::string_view path) {
  std::string uri = path.starts_with('/') ? "file://" : "";
  for (const char ch : path) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      uri += ch;
    } else {
      uri += '%';
      uri += "0123456789ABCDEF"[c >> 4];
      uri += "0123456789ABCDEF"[c & 15];
    }
  }
  return uri;
}

SarifLog::SarifLog(std::unique_ptr<StagedFile> file) : file_(std::move(file)) {
  pending_ =
      "{\"$schema\":\"https://json.schemastore.org/sarif-2.1.0.json\",\"version\":\"2.1.0\","
      "\"runs\":[{\"tool\":{\"driver\":{\"name\":\"qrngen\",\"version\":";
  AppendJsonString(pending_, kVersion);
  pending_ += ",\"rules\":[";
  for (const ProblemKindInfo& info : kProblemKinds) {
    if (&info != kProblemKinds) pending_ += ',';
    pending_ += "{\"id\":";
    AppendJsonString(pending_, info.name);
    pending_ += ",\"shortDescription\":{\"text\":";
    AppendJsonString(pending_, info.description);
    pending_ += "}}";
  }
  pending_ += "]}},\"results\":[";
}

SarifLog::~SarifLog() = default;

int SarifLog::Artifact(std::string_view file) {
  auto it = artifacts_.find(file);
  if (it == artifacts_.end()) {
    it = artifacts_.emplace(std::string(file), static_cast<int>(artifacts_.size())).first;
  }
  return it->second;
}

void SarifLog::Add(const Finding& finding) {
  const int artifact = Artifact(finding.file);
  if (!finding.kind) {
    // A note (a frame that would rise) is not a problem; a failure of the
    // run is a notification of the invocation.
    if (finding.severity != Severity::kError) return;
    notifications_ += notifications_.empty() ? "{" : ",{";
    notifications_ += "\"level\":\"error\",\"message\":{\"text\":";
    AppendJsonString(notifications_, finding.message);
    notifications_ += "},\"locations\":[{\"physicalLocation\":{\"artifactLocation\":{\"uri\":";
    AppendJsonString(notifications_, FileUri(finding.file));
    notifications_ += ",\"index\":" + std::to_string(artifact) + "}}}]}";
    return;
  }
  std::string& out = pending_;
  out += firstResult_ ? "{" : ",{";
  firstResult_ = false;
  out += "\"ruleId\":";
  AppendJsonString(out, NameOf(*finding.kind));
  out += ',';
  Append(out, "ruleIndex", static_cast<int64_t>(*finding.kind));
  out += ",\"level\":";
  AppendJsonString(out, NameOf(finding.severity));
  out += ",\"message\":{\"text\":";
  AppendJsonString(out, finding.message);
  out += "},\"locations\":[{\"physicalLocation\":{\"artifactLocation\":{\"uri\":";
  AppendJsonString(out, FileUri(finding.file));
  out += ",\"index\":" + std::to_string(artifact) + '}';
  if (finding.address) {
    out += ",\"region\":{";
    // An address is a byte offset in the file; one past 2 GiB wraps to a
    // negative number, which the region cannot hold.
    Append(out, "byteOffset", static_cast<uint32_t>(*finding.address));
    if (finding.length > 0) {
      out += ',';
      Append(out, "byteLength", finding.length);
    }
    out += '}';
  }
  out += '}';
  if (!finding.procedure.empty()) {
    out += ",\"logicalLocations\":[{\"name\":";
    AppendJsonString(out, finding.procedure);
    out += ",\"kind\":\"function\"}]";
  }
  out += "}]}";
  if (pending_.size() >= kBlock) Flush();
}

void SarifLog::Flush() {
  if (!failed_ &&
      !file_->Write(reinterpret_cast<const uint8_t*>(pending_.data()), pending_.size())) {
    failed_ = true;
    errno_ = errno;
  }
  pending_.clear();
}

void SarifLog::Commit(bool successful) {
  pending_ += "],\"artifacts\":[";
  std::vector<const std::string*> files(artifacts_.size());
  for (const auto& [file, index] : artifacts_) files[static_cast<size_t>(index)] = &file;
  for (size_t i = 0; i < files.size(); ++i) {
    pending_ += i == 0 ? "{\"location\":{\"uri\":" : ",{\"location\":{\"uri\":";
    AppendJsonString(pending_, FileUri(*files[i]));
    pending_ += "}}";
  }
  pending_ += "],\"invocations\":[{\"executionSuccessful\":";
  pending_ += successful ? "true" : "false";
  if (!notifications_.empty()) {
    pending_ += ",\"toolExecutionNotifications\":[" + notifications_ + "]";
  }
  pending_ += "}]}]}\n";
  Flush();
  if (failed_) throw CannotWrite(file_->Name(), errno_);
  file_->Commit();
}
