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

// A file that cannot be created or opened, or settings that would destroy the
// object file or make two outputs one file, end the run: main prints the
// message on standard error and exits with status 1.
class FatalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "Cannot open file "name": reason" and "Cannot create file "name": reason",
// the reason being the system's text for the error number, or "another
// process holds it for exclusive use" (EWOULDBLOCK).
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

// A file written whole under a temporary identity of its own, which nobody
// else opens, and put in place of whatever stands at its name only by
// Commit. Until then the name keeps its earlier file, and a staged file that
// goes without Commit is removed: a run that fails half way leaves its
// outputs as the run before left them.
class StagedFile : public OutputFile {
 public:
  using OutputFile::OutputFile;
  // Replaces the file at the name (the file a symbolic link points to) with
  // what was written, in one step, keeping the earlier file's owner and mode.
  // The file's time is the time of the commit.
  // Throws FatalError ("Cannot create file ...") when another process holds
  // the earlier file for exclusive use or the new one cannot be put in place;
  // the earlier file is then left as it was.
  virtual void Commit() = 0;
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
  virtual std::vector<uint8_t> ReadFile(const std::string& path) = 0;

  // Starts a staged file that will replace path. Throws FatalError ("Cannot
  // create file ...") when no file can be made beside it, or a folder stands
  // at the name.
  virtual std::unique_ptr<StagedFile> Stage(const std::string& path) = 0;

  // Replaces the file at path with the concatenation of parts, as a staged
  // file does, unless it holds exactly these bytes already: then it is left
  // alone (the same file, its time and its other names unchanged). Throws
  // FatalError ("Cannot create file ...") when it cannot; the file that was
  // there is then left as it was.
  virtual void ReplaceFile(const std::string& path,
                           const std::vector<std::span<const uint8_t>>& parts) = 0;

  // Opens path for appending, creating it when missing. Null when it cannot be
  // opened or another process holds it for exclusive use at the moment of
  // opening. The returned file holds nothing itself.
  virtual std::unique_ptr<OutputFile> OpenAppend(const std::string& path) = 0;

  // The full path of the running executable, as the system reports it.
  virtual std::string ExecutablePath() = 0;
};

// The real file system. Every system call on the way to a file's contents
// goes through one of the protected primitives below, each of which behaves
// as the call it is named after (a negative result with errno set when it
// fails). Tests override them to produce faults that the real system cannot
// be made to produce on demand: a disk that fills up half way through a
// write, a rename that fails, a folder or a file that root may not use.
//
// Exclusive use is the advisory lock of flock(2), the convention of tools
// that lock a file to keep writers away. This tool never takes it: each
// output is staged privately and renamed into place, so two runs on one file
// never keep each other out (the last to finish wins, whole). It only asks
// for a shared hold on a file it is about to replace or append to, which
// fails while another process holds the file for exclusive use.
class PosixDisk : public Disk {
 public:
  bool IsFile(const std::string& path) override;
  bool SameFile(const std::string& a, const std::string& b) override;
  std::vector<uint8_t> ReadFile(const std::string& path) override;
  // The staged file is a temporary file beside the target (the file a link
  // points to), on the same file system, so that the rename that commits it
  // replaces the target in one step. Commit flushes it to the disk first,
  // and the folder after, so that the rename lasts. It has a name of its own
  // ("." + the target's name + six characters), which a process killed
  // before Commit or removal leaves behind.
  std::unique_ptr<StagedFile> Stage(const std::string& path) override;
  // The signals that end a run from the keyboard or the system are held back
  // while the new file is written and put in place, so the target is always
  // either the old file or the whole new one, and the temporary file is
  // removed on every failure.
  void ReplaceFile(const std::string& path,
                   const std::vector<std::span<const uint8_t>>& parts) override;
  std::unique_ptr<OutputFile> OpenAppend(const std::string& path) override;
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
  class Staged;
  bool WriteAll(int fd, const void* data, size_t n);
  // Reads up to n bytes, fewer only at the end of the file; -1 on an error.
  ssize_t ReadAll(int fd, void* data, size_t n);
  // True when the file at path holds exactly the bytes of parts.
  bool Holds(const std::string& path, const std::vector<std::span<const uint8_t>>& parts);
  void Commit(Staged& file);
};

// The one PosixDisk of the process.
Disk& RealDisk();
