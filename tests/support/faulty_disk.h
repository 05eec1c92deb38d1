// The real disk with faults on demand: what the real system cannot be made to
// do while the tests run as root (who may read and write anything), or at a
// chosen moment (a disk that fills up half way through a write, the 7th call
// of a run failing). The executable is said to lie in a chosen folder, so
// that its settings file is the test's.
#pragma once

#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/disk.h"

class FaultyDisk : public PosixDisk {
 public:
  // The settings file is folder/qrngen.ini.
  explicit FaultyDisk(const std::string& folder) : exe_(folder + "/qrngen") {}

  // Opening this file for reading fails with EACCES.
  std::string unreadable;
  // Reading this file gives its first half, then fails with EIO.
  std::string readFails;
  // Creating a file that does not exist yet fails with EACCES, temporary
  // files included, as in a folder that may not be written.
  bool folderReadOnly = false;
  // The file system has no unnamed files (O_TMPFILE): staged files are named
  // temporary files.
  bool noUnnamedFiles = false;
  // Unnamed files are made with mode 0666 whatever the umask, as older
  // kernels make them on a file system without access control lists.
  bool unnamedWithoutUmask = false;
  // Writing to this file writes half of the first write, then fails with
  // writeError. The name of a file being replaced stands for the staged
  // (temporary) file that replaces it; so it does below.
  std::string writeFails;
  int writeError = ENOSPC;
  // Flushing this file fails with EIO.
  std::string syncFails;
  // Renaming fails with this error when it is not 0, an exchange too.
  int renameError = 0;
  // Exchanging two files (renameat2 RENAME_EXCHANGE) fails with this error
  // when it is not 0, as on a file system that cannot; a rename still works.
  int exchangeError = 0;
  // Setting this extended attribute fails with EPERM, as for an attribute
  // that the user may not set.
  std::string setAttrFails;
  // Runs before every rename or exchange that puts a file in place: where a
  // test changes what was read, between the last check and the rename.
  std::function<void(const std::string& to)> beforeRename;
  // Runs after every rename or exchange that went through: where a test
  // changes things between the rename and the check after it.
  std::function<void(const std::string& to)> afterRename;
  // Runs before every write.
  std::function<void()> beforeWrite;
  // Runs before every read.
  std::function<void()> beforeRead;
  // Runs after every Examine, before its answer is used: where a test
  // changes what stands at the name between the look and the open.
  std::function<void(const std::string& path)> afterExamine;
  // The name of every file or folder flushed, in order; a temporary file
  // under the name of the file it replaces.
  std::vector<std::string> synced;

  // Every primitive call counts, from 1; the call numbered failCall fails:
  // with EIO, or for a write as a disk that fills up (half of it goes in,
  // and every later write to that file fails with writeError). 0 fails none.
  int failCall = 0;
  int calls = 0;

  std::string ExecutablePath() override { return exe_; }
  int Examine(const std::string& path) override {
    const int error = PosixDisk::Examine(path);
    if (afterExamine) afterExamine(path);
    return error;
  }
  std::unique_ptr<StagedFile> Stage(const std::string& path) override;

 protected:
  int Open(const std::string& path, int flags) override;
  int MakeTemp(const std::string& name) override;
  ssize_t Read(int fd, void* data, size_t n) override;
  ssize_t Write(int fd, const void* data, size_t n) override;
  int Stat(int fd, struct stat& st) override;
  int Truncate(int fd, off_t size) override;
  int Chown(int fd, uid_t uid, gid_t gid) override;
  int Chmod(int fd, mode_t mode) override;
  ssize_t ListAttrs(int fd, char* list, size_t n) override;
  ssize_t GetAttr(int fd, const char* name, void* value, size_t n) override;
  int SetAttr(int fd, const char* name, const void* value, size_t n) override;
  int RemoveAttr(int fd, const char* name) override;
  int Touch(int fd) override;
  int Sync(int fd) override;
  // One flush after another, in order, so that the faults and the record of
  // the flushes stay as a test sets them.
  std::vector<int> SyncAll(const std::vector<int>& fds) override;
  int Link(int fd, const std::string& to) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Exchange(const std::string& a, const std::string& b) override;

 private:
  struct OpenFile {
    std::string path;
    bool filling = false;   // writes go in by half, then fail
    bool failNext = false;  // half of the data has gone through
  };
  // Counts the call; true when it is the one to fail.
  bool Due() { return ++calls == failCall; }
  // True when fault names the file open at fd.
  bool Hits(const std::string& fault, int fd);
  // For a file that fails half way: half of n the first time, then 0.
  size_t Half(int fd, size_t n);
  // The result of a rename or exchange to to, after afterRename ran.
  int After(int result, const std::string& to);

  std::string exe_;
  std::string staging_;            // the name of the file being staged
  std::map<int, OpenFile> files_;  // by descriptor
};
