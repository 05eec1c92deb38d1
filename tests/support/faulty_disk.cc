/*
 * Wraps each PosixDisk primitive so that every call is counted by Due and the numbered one fails,
 * and adds faults tied to file names. files_ maps each descriptor opened through Open or MakeTemp
 * to a name: the path given, or for a staged file the path of the last Stage call, so a fault set
 * on a target's name hits its temporary file. Read, Write and Sync look faults up by descriptor.
 * Rename and Exchange run the test's hooks before and after the move.
 */
#include "support/faulty_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace {

// Sets errno and returns -1, as the system calls do, so callers read errno as usual.
int Fail(int error) {
  errno = error;
  return -1;
}

}  // namespace

std::unique_ptr<StagedFile> FaultyDisk::Stage(const std::string& path) {
  staging_ = path;
  return PosixDisk::Stage(path);
}

int FaultyDisk::Open(const std::string& path, int flags) {
  if (Due()) return Fail(EIO);
  // O_TMPFILE includes the O_DIRECTORY bit, so the whole mask is compared; O_DIRECTORY alone does
  // not match.
  const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
  if (unnamed && noUnnamedFiles) return Fail(EOPNOTSUPP);
  if (path == unreadable && (flags & O_ACCMODE) == O_RDONLY) return Fail(EACCES);
  if (folderReadOnly && (unnamed || ((flags & O_CREAT) && !std::filesystem::exists(path)))) {
    return Fail(EACCES);
  }
  int fd = PosixDisk::Open(path, flags);
  if (fd >= 0 && unnamed && unnamedWithoutUmask) fchmod(fd, 0666);
  // A reused descriptor gets a fresh entry, which clears filling and failNext left from the file
  // that had it before.
  if (fd >= 0) files_[fd] = {unnamed ? staging_ : path};
  return fd;
}

int FaultyDisk::MakeTemp(const std::string& name) {
  if (Due()) return Fail(EIO);
  if (folderReadOnly) return Fail(EACCES);
  int fd = PosixDisk::MakeTemp(name);
  if (fd >= 0) files_[fd] = {staging_};
  return fd;
}

bool FaultyDisk::Hits(const std::string& fault, int fd) {
  // An empty fault matches nothing; for an unknown fd the entry made here has an empty path.
  return !fault.empty() && files_[fd].path == fault;
}

size_t FaultyDisk::Half(int fd, size_t n) {
  OpenFile& file = files_[fd];
  if (file.failNext) return 0;
  file.failNext = true;
  // With n = 100 the first call gives 50 and sets failNext; every later call gives 0, so the
  // caller fails.
  return n / 2;
}

ssize_t FaultyDisk::Read(int fd, void* data, size_t n) {
  if (beforeRead) beforeRead();
  if (Due()) return Fail(EIO);
  if (Hits(readFails, fd) && (n = Half(fd, n)) == 0) return Fail(EIO);
  return PosixDisk::Read(fd, data, n);
}

ssize_t FaultyDisk::Write(int fd, const void* data, size_t n) {
  if (beforeWrite) beforeWrite();
  // Once set, filling stays on for the descriptor, so every later write to that file fails too.
  if (Due() || Hits(writeFails, fd)) files_[fd].filling = true;
  if (files_[fd].filling && (n = Half(fd, n)) == 0) return Fail(writeError);
  return PosixDisk::Write(fd, data, n);
}

int FaultyDisk::Stat(int fd, struct stat& st) {
  if (Due()) return Fail(EIO);
  return PosixDisk::Stat(fd, st);
}

int FaultyDisk::Truncate(int fd, off_t size) {
  if (Due()) return Fail(EIO);
  return PosixDisk::Truncate(fd, size);
}

int FaultyDisk::Chown(int fd, uid_t uid, gid_t gid) {
  if (Due()) return Fail(EIO);
  return PosixDisk::Chown(fd, uid, gid);
}

ssize_t FaultyDisk::ListAttrs(int fd, char* list, size_t n) {
  if (Due()) return Fail(EIO);
  return PosixDisk::ListAttrs(fd, list, n);
}

ssize_t FaultyDisk::GetAttr(int fd, const char* name, void* value, size_t n) {
  if (Due()) return Fail(EIO);
  return PosixDisk::GetAttr(fd, name, value, n);
}

int FaultyDisk::SetAttr(int fd, const char* name, const void* value, size_t n) {
  if (Due()) return Fail(EIO);
  // The comparison is by content; with setAttrFails empty, no named attribute matches.
  if (name == setAttrFails) return Fail(EPERM);
  return PosixDisk::SetAttr(fd, name, value, n);
}

int FaultyDisk::RemoveAttr(int fd, const char* name) {
  if (Due()) return Fail(EIO);
  return PosixDisk::RemoveAttr(fd, name);
}

int FaultyDisk::Chmod(int fd, mode_t mode) {
  if (Due()) return Fail(EIO);
  return PosixDisk::Chmod(fd, mode);
}

int FaultyDisk::Touch(int fd) {
  if (Due()) return Fail(EIO);
  return PosixDisk::Touch(fd);
}

int FaultyDisk::Sync(int fd) {
  if (Due()) return Fail(EIO);
  // The flush is recorded before its fault, so a failed flush is still listed.
  synced.push_back(files_[fd].path);
  if (Hits(syncFails, fd)) return Fail(EIO);
  return PosixDisk::Sync(fd);
}

std::vector<int> FaultyDisk::SyncAll(const std::vector<int>& fds) {
  std::vector<int> results;
  // errno is taken right after each Sync, before the next call can change it.
  for (const int fd : fds) results.push_back(Sync(fd) == 0 ? 0 : errno);
  return results;
}

int FaultyDisk::Link(int fd, const std::string& to) {
  if (Due()) return Fail(EIO);
  return PosixDisk::Link(fd, to);
}

int FaultyDisk::Rename(const std::string& from, const std::string& to) {
  if (Due()) return Fail(EIO);
  // A rename that fails here runs neither hook.
  if (renameError != 0) return Fail(renameError);
  if (beforeRename) beforeRename(to);
  return After(PosixDisk::Rename(from, to), to);
}

int FaultyDisk::Exchange(const std::string& a, const std::string& b) {
  if (Due()) return Fail(EIO);
  if (renameError != 0) return Fail(renameError);
  if (exchangeError != 0) return Fail(exchangeError);
  if (beforeRename) beforeRename(b);
  return After(PosixDisk::Exchange(a, b), b);
}

int FaultyDisk::After(int result, const std::string& to) {
  // afterRename runs only for a rename or exchange that went through.
  if (result == 0 && afterRename) afterRename(to);
  return result;
}
