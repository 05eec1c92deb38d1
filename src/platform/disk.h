// The file operations the tool needs, behind one small interface so that tests
// can fake the faults a real disk cannot be made to produce on demand.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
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

// An error number of this tool's own, beside the system's: something other
// than a regular file (a FIFO, a device, a socket) stands at the name. A
// folder is the system's EISDIR.
inline constexpr int kNotRegularFile = 0x7F00;

// What Disk::ExamineOutput says of a name that an output is written straight
// through, as a stream: nothing is staged, replaced or removed there.
inline constexpr int kStream = 0x7F01;

// The system's text for an error number, except for a file held by another
// process (EWOULDBLOCK), for which the system's "Resource temporarily
// unavailable" tells a user nothing, and this tool's own numbers.
std::string Reason(int error);

// "Cannot open file "name": reason" and "Cannot create file "name": reason",
// the reason being the system's text for the error number, "another process
// holds it for exclusive use" (EWOULDBLOCK) or "not a regular file"
// (kNotRegularFile).
FatalError CannotOpen(const std::string& name, int error);
FatalError CannotCreate(const std::string& name, int error);
// "Cannot write file "name": reason", for a file that was created but whose
// contents could not all be written.
FatalError CannotWrite(const std::string& name, int error);

// "Cannot create file "name": it would be N bytes, ...": a file of size bytes
// is one that ReadFile would refuse, so none is written.
FatalError TooLargeToReadBack(const std::string& name, size_t size);

// The path made absolute and lexically normal, whatever stands there: two
// spellings of one name ("story.obj", "./story.obj") give one text.
std::string NormalPath(const std::string& path);

// Where a name leads, for telling whether two names meet. The place is the
// real path of the name's folder, every link in it resolved, and the name:
// two spellings of one entry ("d/x", "l/x" through l -> d, "./d/x") give one
// place, whether or not anything stands there yet. The file is the one the
// name leads to through links, by device and inode, when there is one.
struct Location {
  struct FileId {
    uint64_t dev, ino;
    auto operator<=>(const FileId&) const = default;
  };
  std::string place;
  std::optional<FileId> file;
  // Both names lead to one file, or are one entry of one folder.
  bool Meets(const Location& other) const {
    return (file && file == other.file) || place == other.place;
  }
};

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
  // Replaces whatever stands at the name with what was written, in one step.
  // The new file takes the owner, group, mode, access control list and
  // extended attributes of the file that ReadFile read at the name, or else
  // of the regular file at the name, as far as the user may give them (see
  // PosixDisk), and never with wider rights than that file had. Where there
  // is none, it has the rights a plain create in its folder gives: the
  // umask's, or those of the folder's default access control list. A symbolic
  // link at the name is replaced itself: nothing is ever written through one,
  // so a link planted there cannot make the tool overwrite or create the
  // file it points to. The file's time is the time of the commit.
  //
  // A file that ReadFile read at the name, and every file named to
  // Disk::DependOn, must still be at its name as it was read (or as an
  // earlier commit of this disk left it), checked right before and again
  // right after the new file goes in place; otherwise the new file is taken
  // out again, while it is still at the name: a file that another process
  // put there meanwhile is left alone. A file read at the name itself that
  // now holds exactly the bytes written is left as it is, and that counts as
  // done.
  //
  // Throws FatalError ("Cannot create file ...") when another process holds
  // the earlier file for exclusive use or the new one cannot be put in place,
  // and ("Cannot write file ...") when a file that was read changed; the
  // earlier file is then left as it was.
  virtual void Commit() = 0;
};

// A file that this process adds to at its end: the error log.
class AppendFile {
 public:
  explicit AppendFile(std::string name) : name_(std::move(name)) {}
  virtual ~AppendFile() = default;
  const std::string& Name() const { return name_; }
  // Adds the n bytes at the file's end. Gives how many went in: n, or fewer
  // when the system refused the rest (errno then says why).
  virtual size_t Append(const void* data, size_t n) = 0;
  // Cuts the last n bytes off the file: what a refused Append left of a
  // record in part. False when it cannot (errno says why).
  virtual bool CutBack(size_t n) = 0;
  // The file's last byte; -1 when it is empty or was opened for writing
  // only, -2 when the system refused (errno says why).
  virtual int LastByte() = 0;
  // Flushes what was added to the disk, and the folder too when the file was
  // created by this opening. False when it cannot (errno says why).
  virtual bool Sync() = 0;
  // A stream (see Disk::ExamineOutput): a write may wait for its reader, and
  // there is nothing to keep whole, so nothing holds signals back for it.
  virtual bool IsStream() const { return false; }

 private:
  std::string name_;
};

class Disk {
 public:
  virtual ~Disk() = default;

  // True when path names an existing regular file; a directory does not count.
  bool IsFile(const std::string& path) { return Examine(path) == 0; }

  // What stands at path, following links: 0 for a regular file, ENOENT or
  // ENOTDIR when nothing does, EISDIR for a folder, kNotRegularFile for
  // anything else, or the error that keeps it from being examined (EACCES,
  // EIO, ELOOP).
  virtual int Examine(const std::string& path) = 0;

  // True when a symbolic link stands at path (whatever it points to).
  virtual bool IsLink(const std::string& path) = 0;

  // Where path leads (see Location).
  virtual Location Locate(const std::string& path) = 0;

  // True when both paths lead to one file, or are one entry of one folder
  // however spelled (see Location).
  bool SameFile(const std::string& a, const std::string& b) { return Locate(a).Meets(Locate(b)); }

  // What an output at path would meet, without opening anything there: 0
  // when the output is staged and put in place (nothing stands there, a
  // regular file, or a symbolic link that leads to anything else or to
  // nothing, which is replaced itself); kStream when it is written straight through, as a compiler
  // writes to /dev/null: a character device or a FIFO, at the name or at the
  // end of its links, or a descriptor's name (/dev/stdout, /dev/fd/N), which
  // leads through the system's links under /proc to a file that is already
  // open; otherwise the error that refuses the name: EISDIR for a folder,
  // kNotRegularFile for a block device or a socket.
  virtual int ExamineOutput(const std::string& path) = 0;

  // The whole file, read at once. Throws FatalError ("Cannot open file ...")
  // when it cannot be opened or read, is not a regular file ("Is a
  // directory", "not a regular file"; it is opened without waiting, so a FIFO
  // never blocks), is larger than kMaxFileSize, or another process changed
  // it while it was read.
  //
  // The disk keeps in mind which file it read at path, as it stood when the
  // read began, so that no output is put in place once that file changed,
  // and a later replacement of path cannot lose an update that another
  // process made meanwhile (see StagedFile::Commit).
  virtual TBytes ReadFile(const std::string& path) = 0;

  // The outputs put in place from now on describe the file that ReadFile
  // read at path: each goes in place only while that file is still there as
  // it was read (see StagedFile::Commit).
  virtual void DependOn(const std::string& path) = 0;

  // Forgets every file read and depended on: the run on the next object file
  // starts afresh, and holds no descriptor of the files before it.
  virtual void Forget() = 0;

  // Starts a staged file that will replace path. Throws FatalError ("Cannot
  // create file ...") when no file can be made beside it, or ExamineOutput
  // refuses the name, and ("Cannot write file ...: it is read-only") when a
  // regular file stands there that the user may not write. A name that
  // ExamineOutput takes as a stream gives a file that writes straight through
  // to it, and whose Commit does nothing.
  virtual std::unique_ptr<StagedFile> Stage(const std::string& path) = 0;

  // Replaces what stands at path with the concatenation of parts, as a staged
  // file does (a stream is written to as it is), unless the file there holds exactly these bytes
  // already: then it is left alone (the same file, its time and its other names unchanged). Throws
  // FatalError ("Cannot create file ...") when it cannot, or when the parts come to more than
  // kMaxFileSize bytes, a file that ReadFile would refuse, and ("Cannot write file ...: it is
  // read-only") when the user may not write the file there; the file that was there is then left as
  // it was.
  // The signals that end a run are held back from the first write to the
  // rename (see SignalsHeld), so that the target is always either the old
  // file or the whole new one; a stream keeps them, as its writes may wait
  // for a reader.
  void ReplaceFile(const std::string& path, const std::vector<std::span<const uint8_t>>& parts);
  // ReplaceFile up to its Commit: the staged file with the parts written, or
  // null when there is nothing to put in place (the file there holds the
  // bytes already, or they went straight to a stream).
  virtual std::unique_ptr<StagedFile> StageReplacement(
      const std::string& path, const std::vector<std::span<const uint8_t>>& parts) = 0;

  // Makes the staged files and what was added to the appended ones durable
  // together, as one wait rather than one after another: each staged file
  // with the rights and the time its Commit gives it (which then only puts
  // it in place), each appended file with its folder when this opening made
  // it. Throws FatalError for the first that cannot be: "Cannot create
  // file ..." for a staged file, "Cannot write file ..." for an appended one.
  // A disk that keeps nothing has nothing to make durable.
  virtual void MakeDurable(std::span<StagedFile* const> staged,
                           std::span<AppendFile* const> appended) {
    (void)staged;
    (void)appended;
  }

  // Opens path for appending, creating it when missing, but never through a
  // symbolic link, and without waiting. Null, with errno set, when it cannot
  // be opened (ELOOP for a link at the name), is not a regular file (EISDIR,
  // kNotRegularFile) or another process holds it for exclusive use at the
  // moment of opening (EWOULDBLOCK). A stream (see ExamineOutput) is opened
  // through its links and written to as it is. The returned file holds
  // nothing itself.
  virtual std::unique_ptr<AppendFile> OpenAppend(const std::string& path) = 0;

  // The full path of the running executable, as the system reports it.
  virtual std::string ExecutablePath() = 0;

  // Creates the folder at path and every missing folder above it, as
  // mkdir -p does; nothing when it is there. Throws FatalError ("Cannot
  // create folder ...") when it cannot.
  virtual void MakeFolders(const std::string& path) = 0;
};

// The real file system. Every system call on the way to a file's contents
// or its rights goes through one of the protected primitives below, each of
// which behaves as the call it is named after (a negative result with errno
// set when it fails). Tests override them to produce faults that the real
// system cannot be made to produce on demand: a disk that fills up half way
// through a write, a rename that fails, a folder or a file that root may not
// use, and each call of a whole run failing in turn. Only the calls that ask
// about a name (stat(2), lstat(2), faccessat(2) and getxattr(2) by path),
// clean up after a failure (unlink(2), close(2)) or take the shared hold
// below are made directly.
//
// Exclusive use is the advisory lock of flock(2), the convention of tools
// that lock a file to keep writers away. This tool never takes it: each
// output is staged privately and renamed into place, so two runs on one file
// never keep each other out (the last to finish wins, whole). It only asks
// for a shared hold on a file it is about to replace or append to, which
// fails while another process holds the file for exclusive use.
//
// Rights. The staged file takes the owner and then the group of the file it
// replaces, each on its own, then its mode, its access control list (the
// extended attribute system.posix_acl_access) and every other extended
// attribute, copied with the system's own calls (flistxattr, fgetxattr,
// fsetxattr). An attribute the user may not set (trusted.*, security.*
// without the privilege) is left out; an access control list that cannot be
// set fails the commit, since the mode alone would then show the list's
// mask as the group's rights. When the owner cannot be kept (only root may
// give a file away) the file is the user's, and when the group cannot be
// kept (the user is not in it) it is the user's group; then nobody gets
// rights they did not have: the old owner may now be in the group or among
// the others, so these get no right the old owner lacked, and without the
// old group its rights go (none for the new group) and the others keep only
// those the old group had too; set-user-ID and set-group-ID go with the
// owner and group. The same holds for the entries of an access control
// list. Other names of the old file (hard links) keep the old file.
class PosixDisk : public Disk {
 public:
  PosixDisk() = default;
  PosixDisk(const PosixDisk&) = delete;
  PosixDisk& operator=(const PosixDisk&) = delete;
  ~PosixDisk() override;

  int Examine(const std::string& path) override;
  bool IsLink(const std::string& path) override;
  Location Locate(const std::string& path) override;
  int ExamineOutput(const std::string& path) override;
  TBytes ReadFile(const std::string& path) override;
  void DependOn(const std::string& path) override { dependOn_.insert(path); }
  void Forget() override;
  // The staged file is an unnamed file (O_TMPFILE) in the folder of path,
  // on the same file system, so that a process killed before Commit leaves
  // nothing behind. Commit flushes it to the disk, links it in under a
  // temporary name of its own ("." + the name + "." + six characters, the
  // name cut short should the whole not fit NAME_MAX) and exchanges that
  // with what stands at path (renameat2 RENAME_EXCHANGE, or a rename where
  // there is nothing to exchange or the file system cannot), checks the
  // files that were read once more, swapping back when one changed (only
  // while the new file is still at path: nothing but the new file itself is
  // ever moved or removed), removes the old file from the temporary name,
  // then flushes the folder, so that the rename lasts. Where the file system
  // has no unnamed files it is a named temporary file from the start, which a
  // process killed before Commit or removal leaves behind.
  std::unique_ptr<StagedFile> Stage(const std::string& path) override;
  // The signals that end a run from the keyboard or the system are held back
  // while the new file is written and put in place, so the target is always
  // either the old file or the whole new one, and the temporary file is
  // removed on every failure.
  std::unique_ptr<StagedFile> StageReplacement(
      const std::string& path, const std::vector<std::span<const uint8_t>>& parts) override;
  // The flushes go out at once (SyncAll), so that the file system can take
  // them in one commit.
  void MakeDurable(std::span<StagedFile* const> staged,
                   std::span<AppendFile* const> appended) override;
  std::unique_ptr<AppendFile> OpenAppend(const std::string& path) override;
  std::string ExecutablePath() override;
  void MakeFolders(const std::string& path) override;

 protected:
  // open(2), mode 0666; with O_TMPFILE, path is the folder.
  virtual int Open(const std::string& path, int flags);
  // open(2) of a new file for reading and writing (O_CREAT | O_EXCL), mode 0666.
  virtual int MakeTemp(const std::string& name);
  virtual ssize_t Read(int fd, void* data, size_t n);
  virtual ssize_t Write(int fd, const void* data, size_t n);
  virtual int Stat(int fd, struct stat& st);                                   // fstat(2)
  virtual int Truncate(int fd, off_t size);                                    // ftruncate(2)
  virtual int Chown(int fd, uid_t uid, gid_t gid);                             // fchown(2)
  virtual int Chmod(int fd, mode_t mode);                                      // fchmod(2)
  virtual ssize_t ListAttrs(int fd, char* list, size_t n);                     // flistxattr(2)
  virtual ssize_t GetAttr(int fd, const char* name, void* value, size_t n);    // fgetxattr(2)
  virtual int SetAttr(int fd, const char* name, const void* value, size_t n);  // fsetxattr(2)
  virtual int RemoveAttr(int fd, const char* name);                            // fremovexattr(2)
  virtual int Touch(int fd);  // futimens(2) to the current time
  virtual int Sync(int fd);   // fsync(2)
  // Sync of every descriptor, issued at once: each on a thread of its own
  // but the first, so that the run waits for one flush rather than for each
  // in turn. Gives each one's result, 0 or an errno.
  virtual std::vector<int> SyncAll(const std::vector<int>& fds);
  virtual int Link(int fd, const std::string& to);  // linkat(2) of the unnamed file open at fd
  virtual int Rename(const std::string& from, const std::string& to);
  // renameat2(2) with RENAME_EXCHANGE: both names exist, and each takes the
  // other's file.
  virtual int Exchange(const std::string& a, const std::string& b);

 private:
  class Appender;
  class Staged;
  class Stream;
  // What tells a file from another, and one state of a file from a later
  // one: another file at the name, or the same file written to since, shows
  // a different stamp.
  struct Stamp {
    dev_t dev;
    ino_t ino;
    off_t size;
    struct timespec mtime, ctime;
  };
  // A file that ReadFile read: its stamp, and the file itself, kept open so
  // that its rights can go over to the file that replaces it.
  struct ReadAs {
    Stamp stamp;
    int fd;
  };
  static Stamp StampOf(const struct stat& st);
  static bool SameStamp(const Stamp& a, const Stamp& b);
  // The same file, the same size and modification time: all that a rename
  // of it leaves as it was.
  static bool SameContentStamp(const Stamp& a, const Stamp& b);

  // Opens the stream at path (see ExamineOutput) for writing. -1 with errno
  // set when it cannot, or when the name no longer leads to a stream
  // (another process put a file there since the look).
  int OpenStream(const std::string& path);
  bool WriteAll(int fd, const void* data, size_t n);
  // Writes up to n bytes, fewer only when the system refuses the rest.
  size_t WriteSome(int fd, const void* data, size_t n);
  // Reads up to n bytes, fewer only at the end of the file; -1 on an error.
  ssize_t ReadAll(int fd, void* data, size_t n);
  // The stamp of the file at path when it holds exactly the bytes of parts,
  // size in all.
  std::optional<Stamp> Holds(const std::string& path,
                             const std::vector<std::span<const uint8_t>>& parts, size_t size);
  // The stamp of the regular file at path when it holds exactly the size
  // bytes of the file open at fd.
  std::optional<Stamp> HoldsFile(const std::string& path, int fd, off_t size);
  // Gives the staged file at fd the rights of the regular file at from, as
  // far as the user may (see above). False with errno set when it cannot.
  bool CopyRights(int from, int fd);
  bool CopyAttrs(int from, int fd, bool ownerKept, bool groupKept);
  // Throws FatalError ("Cannot write file "name": ...") when a file named to
  // DependOn, other than one read at name, is no longer at its name as it
  // was read, and ("Cannot open file ...") when it cannot be examined.
  void CheckReads(const std::string& name);
  void Commit(Staged& file);
  // Commit up to the flush: holds the file at the name, gives the staged
  // file its rights and its time.
  void Ready(Staged& file);
  // Puts the staged file's contents at its name; false with errno set when
  // it cannot. exchanged tells whether the earlier file is at the temporary
  // name now.
  bool PutInPlace(Staged& file, bool& exchanged);
  // The entry of the file that ReadFile read, when path leads to it: by the
  // same name, or by another name of the same file (an output named by
  // option may spell the object file's name otherwise).
  std::map<std::string, ReadAs>::iterator FindRead(const std::string& path);

  // Each file that ReadFile read, by the path it was given.
  std::map<std::string, ReadAs> read_;
  // The files named to DependOn.
  std::set<std::string> dependOn_;
};

// The one PosixDisk of the process.
Disk& RealDisk();
