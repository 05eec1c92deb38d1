// The file operations the tool needs, behind one small interface so that tests
// can fake the faults a real disk cannot be made to produce on demand.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/memory.h"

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

// "Cannot create file "name": it would be N bytes, ...": a file of size bytes
// is one that ReadFile would refuse, so none is written.
FatalError TooLargeToReadBack(const std::string& name, size_t size);

// The largest file ReadFile reads, and so the largest that ReplaceFile
// writes: sizes and offsets in the model are signed 32-bit.
inline constexpr int64_t kMaxFileSize = INT32_MAX;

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
  // Replaces whatever stands at the name with what was written, in one step,
  // keeping the earlier file's owner and mode. A symbolic link at the name is
  // replaced itself: nothing is ever written through one, so a link planted
  // there cannot make the tool overwrite or create the file it points to.
  // The file's time is the time of the commit.
  // Throws FatalError ("Cannot create file ...") when another process holds
  // the earlier file for exclusive use or the new one cannot be put in place,
  // and ("Cannot write file ...") when the name was read by ReadFile and no
  // longer leads to the file as it was read; the earlier file is then left as
  // it was.
  virtual void Commit() = 0;
};

// A file that this process adds to at its end: the error log.
class AppendFile {
 public:
  virtual ~AppendFile() = default;
  // Adds the n bytes at the file's end. Gives how many went in: n, or fewer
  // when the system refused the rest (errno then says why).
  virtual size_t Append(const void* data, size_t n) = 0;
  // Cuts the last n bytes off the file: what a refused Append left of a
  // record in part. False when it cannot (errno says why).
  virtual bool CutBack(size_t n) = 0;
};

class Disk {
 public:
  virtual ~Disk() = default;

  // True when path names an existing regular file; a directory does not count.
  virtual bool IsFile(const std::string& path) = 0;

  // True when a symbolic link stands at path (whatever it points to).
  virtual bool IsLink(const std::string& path) = 0;

  // True when both paths name one file: for existing files by device and
  // inode, otherwise by their normalised absolute paths.
  virtual bool SameFile(const std::string& a, const std::string& b) = 0;

  // The whole file, read at once and closed at once. Throws FatalError
  // ("Cannot open file ...") when it cannot be opened or read, or is larger
  // than kMaxFileSize.
  //
  // The disk keeps in mind which file it read at path, as it stood when the
  // read began, so that a later replacement of path cannot lose an update
  // that another process made meanwhile (see StagedFile::Commit).
  virtual TBytes ReadFile(const std::string& path) = 0;

  // Starts a staged file that will replace path. Throws FatalError ("Cannot
  // create file ...") when no file can be made beside it, or a folder stands
  // at the name.
  virtual std::unique_ptr<StagedFile> Stage(const std::string& path) = 0;

  // Replaces what stands at path with the concatenation of parts, as a staged
  // file does, unless the file there holds exactly these bytes already: then
  // it is left alone (the same file, its time and its other names unchanged).
  // Throws FatalError ("Cannot create file ...") when it cannot, or when the
  // parts come to more than kMaxFileSize bytes, a file that ReadFile would
  // refuse; the file that was there is then left as it was.
  virtual void ReplaceFile(const std::string& path,
                           const std::vector<std::span<const uint8_t>>& parts) = 0;

  // Opens path for appending, creating it when missing, but never through a
  // symbolic link. Null, with errno set, when it cannot be opened (ELOOP for a
  // link at the name) or another process holds it for exclusive use at the
  // moment of opening (EWOULDBLOCK). The returned file holds nothing itself.
  virtual std::unique_ptr<AppendFile> OpenAppend(const std::string& path) = 0;

  // The full path of the running executable, as the system reports it.
  virtual std::string ExecutablePath() = 0;

  // Creates the folder at path and every missing folder above it, as
  // mkdir -p does; nothing when it is there. Throws FatalError ("Cannot
  // create folder ...") when it cannot.
  virtual void MakeFolders(const std::string& path) = 0;
};

// The real file system. Every system call on the way to a file's contents
// goes through one of the protected primitives below, each of which behaves
// as the call it is named after (a negative result with errno set when it
// fails). Tests override them to produce faults that the real system cannot
// be made to produce on demand: a disk that fills up half way through a
// write, a rename that fails, a folder or a file that root may not use, and
// each call of a whole run failing in turn. Only the calls that ask about a
// name (stat(2) and lstat(2) by path), clean up after a failure (unlink(2),
// close(2)) or take the shared hold below are made directly.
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
  bool IsLink(const std::string& path) override;
  bool SameFile(const std::string& a, const std::string& b) override;
  TBytes ReadFile(const std::string& path) override;
  // The staged file is an unnamed file (O_TMPFILE) in the folder of path,
  // on the same file system, so that a process killed before Commit leaves
  // nothing behind. Commit flushes it to the disk, links it in under a
  // temporary name of its own ("." + the name + "." + six characters) and
  // renames that over path, then flushes the folder, so that the rename
  // lasts. Where the file system has no unnamed files it is a named
  // temporary file from the start, which a process killed before Commit or
  // removal leaves behind.
  std::unique_ptr<StagedFile> Stage(const std::string& path) override;
  // The signals that end a run from the keyboard or the system are held back
  // while the new file is written and put in place, so the target is always
  // either the old file or the whole new one, and the temporary file is
  // removed on every failure.
  void ReplaceFile(const std::string& path,
                   const std::vector<std::span<const uint8_t>>& parts) override;
  std::unique_ptr<AppendFile> OpenAppend(const std::string& path) override;
  std::string ExecutablePath() override;
  void MakeFolders(const std::string& path) override;

 protected:
  // open(2), mode 0666; with O_TMPFILE, path is the folder.
  virtual int Open(const std::string& path, int flags);
  virtual int MakeTemp(std::string& name);  // mkostemp(3); name ends in XXXXXX
  virtual ssize_t Read(int fd, void* data, size_t n);
  virtual ssize_t Write(int fd, const void* data, size_t n);
  virtual int Stat(int fd, struct stat& st);        // fstat(2)
  virtual int Truncate(int fd, off_t size);         // ftruncate(2)
  virtual int Chmod(int fd, mode_t mode);           // fchmod(2)
  virtual int Touch(int fd);                        // futimens(2) to the current time
  virtual int Sync(int fd);                         // fsync(2)
  virtual int Link(int fd, const std::string& to);  // linkat(2) of the unnamed file open at fd
  virtual int Rename(const std::string& from, const std::string& to);

 private:
  class Appender;
  class Staged;
  // What tells a file from another, and one state of a file from a later
  // one: another file at the name, or the same file written to since, shows
  // a different stamp.
  struct Stamp {
    dev_t dev;
    ino_t ino;
    off_t size;
    struct timespec mtime, ctime;
  };
  static Stamp StampOf(const struct stat& st);
  static bool SameStamp(const Stamp& a, const Stamp& b);

  bool WriteAll(int fd, const void* data, size_t n);
  // Writes up to n bytes, fewer only when the system refuses the rest.
  size_t WriteSome(int fd, const void* data, size_t n);
  // Reads up to n bytes, fewer only at the end of the file; -1 on an error.
  ssize_t ReadAll(int fd, void* data, size_t n);
  // True when the file at path holds exactly the bytes of parts, size in all.
  bool Holds(const std::string& path, const std::vector<std::span<const uint8_t>>& parts,
             size_t size);
  void Commit(Staged& file);
  // Puts the staged file's contents at its name; false with errno set when
  // it cannot.
  bool PutInPlace(Staged& file);
  // The stamp of the file that ReadFile read, when path leads to it: by the
  // same name, or by another name of the same file (an output named by
  // option may spell the object file's name otherwise).
  std::optional<Stamp> ReadAs(const std::string& path);

  // The stamp of each file that ReadFile read, by the path it was given.
  std::map<std::string, Stamp> read_;
};

// The one PosixDisk of the process.
Disk& RealDisk();
