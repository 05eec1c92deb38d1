#include "support/faulty_disk.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

namespace {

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
  if (path == unreadable && (flags & O_ACCMODE) == O_RDONLY) return Fail(EACCES);
  if (folderReadOnly && (flags & O_CREAT) && !std::filesystem::exists(path)) return Fail(EACCES);
  int fd = PosixDisk::Open(path, flags);
  if (fd >= 0) files_[fd] = {path};
  return fd;
}

int FaultyDisk::MakeTemp(std::string& name) {
  if (folderReadOnly) return Fail(EACCES);
  int fd = PosixDisk::MakeTemp(name);
  if (fd >= 0) files_[fd] = {staging_};
  return fd;
}

bool FaultyDisk::Hits(const std::string& fault, int fd) {
  return !fault.empty() && files_[fd].path == fault;
}

size_t FaultyDisk::Half(int fd, size_t n) {
  OpenFile& file = files_[fd];
  if (file.failNext) return 0;
  file.failNext = true;
  return n / 2;
}

ssize_t FaultyDisk::Read(int fd, void* data, size_t n) {
  if (Hits(readFails, fd) && (n = Half(fd, n)) == 0) return Fail(EIO);
  return PosixDisk::Read(fd, data, n);
}

ssize_t FaultyDisk::Write(int fd, const void* data, size_t n) {
  if (beforeWrite) beforeWrite();
  if (Hits(writeFails, fd) && (n = Half(fd, n)) == 0) return Fail(writeError);
  return PosixDisk::Write(fd, data, n);
}

int FaultyDisk::Sync(int fd) {
  synced.push_back(files_[fd].path);
  if (Hits(syncFails, fd)) return Fail(EIO);
  return PosixDisk::Sync(fd);
}

int FaultyDisk::Rename(const std::string& from, const std::string& to) {
  if (renameError != 0) return Fail(renameError);
  return PosixDisk::Rename(from, to);
}
