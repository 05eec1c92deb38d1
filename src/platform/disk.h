// The file operations the tool needs, behind one small interface so that tests
// can fake the faults a real disk cannot be made to produce on demand.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/memory.h"

// A file that cannot be created or opened, or settings that would destroy the
// object file, end the run: main prints the message on standard error and
// exits with status 1.
class FatalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "Cannot open file "name": reason" and "Cannot create file "name": reason",
// the reason being the system's text for the error number.
FatalError CannotOpen(const std::string& name, int error);
FatalError CannotCreate(const std::string& name, int error);
// "Cannot write file "name": reason", for a file that was created but whose
// contents could not all be written.
FatalError CannotWrite(const std::string& name, int error);

// An open file that this process writes to.
class OutputFile {
 public:
  explicit OutputFile(std::string name) : name_(std::move(name)) {}
  virtual ~OutputFile() = default;
  const std::string& Name() const { return name_; }
  // Writes all n bytes at the file's current position (its end, for a file
  // opened for appending). False when the system refused any of it.
  virtual bool Write(const void* data, size_t n) = 0;

 private:
  std::string name_;
};

class Disk {
 public:
  virtual ~Disk() = default;

  // True when path names an existing regular file; a directory does not count.
  virtual bool IsFile(const std::string& path) = 0;

  // True when both paths name one file: for existing files by device and
  // inode, otherwise by their normalised absolute paths.
  virtual bool SameFile(const std::string& a, const std::string& b) = 0;

  // The whole file, read at once and closed at once. Throws FatalError
  // ("Cannot open file ...") when it cannot be opened or read, or is 2 GiB or
  // larger.
  virtual TBytes ReadFile(const std::string& path) = 0;

  // Creates path, or empties an existing file, and holds it for exclusive use
  // while the returned file lives. Throws FatalError ("Cannot create file ...")
  // when it cannot be created or another open file holds it.
  virtual std::unique_ptr<OutputFile> CreateExclusive(const std::string& path) = 0;

  // Opens path for appending, creating it when missing. Null when it cannot be
  // opened or another open file holds it for exclusive use at the moment of
  // opening. The returned file holds nothing itself.
  virtual std::unique_ptr<OutputFile> OpenAppend(const std::string& path) = 0;

  // Replaces the file at path (the file a symbolic link points to) with the
  // concatenation of parts. Throws FatalError ("Cannot create file ...") when
  // the file is held for exclusive use or cannot be written; the file that was
  // there is then left as it was.
  virtual void ReplaceFile(const std::string& path,
                           const std::vector<std::span<const uint8_t>>& parts) = 0;

  // The full path of the running executable, as the system reports it.
  virtual std::string ExecutablePath() = 0;
};

// The real file system. Every system call on the way to a file's contents
// goes through one of the protected primitives below, each of which behaves
// as the call it is named after (a negative result with errno set when it
// fails). Tests override them to produce faults that the real system cannot
// be made to produce on demand: a disk that fills up half way through a
// write, a rename that fails, a folder or a file that root may not use.
class PosixDisk : public Disk {
 public:
  bool IsFile(const std::string& path) override;
  bool SameFile(const std::string& a, const std::string& b) override;
  TBytes ReadFile(const std::string& path) override;
  std::unique_ptr<OutputFile> CreateExclusive(const std::string& path) override;
  std::unique_ptr<OutputFile> OpenAppend(const std::string& path) override;
  // Writes the new file under a temporary name beside the target (the file a
  // link points to), flushes it to the disk and renames it over the target,
  // then flushes the folder so that the rename lasts. The signals that end a
  // run from the keyboard or the system are held back meanwhile, so the
  // target is always either the old file or the whole new one, and the
  // temporary file is removed on every failure.
  void ReplaceFile(const std::string& path,
                   const std::vector<std::span<const uint8_t>>& parts) override;
  std::string ExecutablePath() override;

 protected:
  virtual int Open(const std::string& path, int flags);  // open(2), mode 0666
  virtual int MakeTemp(std::string& name);               // mkostemp(3); name ends in XXXXXX
  virtual ssize_t Read(int fd, void* data, size_t n);
  virtual ssize_t Write(int fd, const void* data, size_t n);
  virtual int Sync(int fd);  // fsync(2)
  virtual int Rename(const std::string& from, const std::string& to);

 private:
  class File;
  bool WriteAll(int fd, const void* data, size_t n);
};

// The one PosixDisk of the process.
Disk& RealDisk();
