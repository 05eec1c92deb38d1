/*
 * Backs each test with its own temporary folder, removed with everything in it on destruction, and
 * offers whole-file read, write and existence helpers. ExclusiveHold takes an flock on a file to
 * play another process that keeps writers away.
 */
#include "support/scratch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

ScratchDir::ScratchDir() {
  // mkdtemp needs a writable, null-terminated buffer ending in XXXXXX, hence the vector copy.
  std::string tmpl = (std::filesystem::temp_directory_path() / "qrngen-test-XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) ADD_FAILURE() << "mkdtemp failed";
  path_ = buf.data();
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ec);
}

std::string ScratchDir::File(const std::string& name) const { return path_ + "/" + name; }

ExclusiveHold::ExclusiveHold(const std::string& path) : fd_(open(path.c_str(), O_RDONLY)) {
  // LOCK_NB makes a held lock fail at once rather than wait; closing fd_ releases it.
  if (fd_ < 0 || flock(fd_, LOCK_EX | LOCK_NB) != 0) ADD_FAILURE() << "cannot hold " << path;
}

ExclusiveHold::~ExclusiveHold() {
  if (fd_ >= 0) close(fd_);
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::string text = ReadText(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

// In one read: the tests read files of megabytes.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing first flushes, so write errors surface in the check below.
  out.close();
  return static_cast<bool>(out);
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }
