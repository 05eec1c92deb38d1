#include "platform/disk.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "platform/memory.h"

namespace {

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// The system's text for an error number, except for a file held by another
// process, for which the system's "Resource temporarily unavailable" tells a
// user nothing.
std::string Reason(int error) {
  if (error == EWOULDBLOCK) return "another process holds it for exclusive use";
  return std::strerror(error);
}

// Closes the descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// True unless another process holds the file open at fd for exclusive use
// (errno is then EWOULDBLOCK). The shared hold it takes lasts while fd is
// open, or until LetGo, and keeps such a process from taking the file
// meanwhile; it never keeps out another run of this tool.
bool HoldShared(int fd) { return flock(fd, LOCK_SH | LOCK_NB) == 0; }
void LetGo(int fd) { flock(fd, LOCK_UN); }

std::string NormalPath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) abs = path;
  return abs.lexically_normal().string();
}

mode_t CurrentUmask() {
  mode_t m = umask(0);
  umask(m);
  return m;
}

// The file a path names, following symbolic links, so that replacing it keeps
// the link and changes what it points to.
std::string LinkTarget(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(path, ec)) return path;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : resolved.string();
}

// Holds back the signals that end a run from the keyboard or the system while
// it lives; one that arrives meanwhile is delivered when it ends, after the
// file being replaced is whole again and no temporary file is left.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

}  // namespace

// An open descriptor.
class PosixDisk::File : public OutputFile {
 public:
  File(PosixDisk& disk, std::string name, int fd)
      : OutputFile(std::move(name)), disk_(disk), fd_(fd) {}
  bool Write(const void* data, size_t n) override { return disk_.WriteAll(fd_.get(), data, n); }

 private:
  PosixDisk& disk_;
  Fd fd_;
};

// A temporary file beside its target, removed unless Commit renamed it.
class PosixDisk::Staged : public StagedFile {
 public:
  Staged(PosixDisk& disk, std::string name, std::string target, std::string temp, int fd)
      : StagedFile(std::move(name)),
        disk_(disk),
        target_(std::move(target)),
        temp_(std::move(temp)),
        fd_(fd) {}
  ~Staged() override { Remove(); }
  bool Write(const void* data, size_t n) override { return disk_.WriteAll(fd_.get(), data, n); }
  void Commit() override { disk_.Commit(*this); }

 private:
  friend class PosixDisk;
  void Remove() {
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
  }

  PosixDisk& disk_;
  const std::string target_;
  std::string temp_;  // empty once renamed or removed
  Fd fd_;
};

int PosixDisk::Open(const std::string& path, int flags) {
  return open(path.c_str(), flags | O_CLOEXEC, 0666);
}

int PosixDisk::MakeTemp(std::string& name) { return mkostemp(name.data(), O_CLOEXEC); }

ssize_t PosixDisk::Read(int fd, void* data, size_t n) { return read(fd, data, n); }

ssize_t PosixDisk::Write(int fd, const void* data, size_t n) { return write(fd, data, n); }

int PosixDisk::Sync(int fd) { return fsync(fd); }

int PosixDisk::Rename(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str());
}

bool PosixDisk::WriteAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = Write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool PosixDisk::IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool PosixDisk::SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  bool has_a = stat(a.c_str(), &sa) == 0;
  bool has_b = stat(b.c_str(), &sb) == 0;
  if (has_a && has_b) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (has_a != has_b) return false;
  return NormalPath(a) == NormalPath(b);
}

ssize_t PosixDisk::ReadAll(int fd, void* data, size_t n) {
  char* p = static_cast<char*>(data);
  size_t got = 0;
  while (got < n) {
    ssize_t r = Read(fd, p + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;  // the end of the file
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

std::vector<uint8_t> PosixDisk::ReadFile(const std::string& path) {
  Fd fd(Open(path, O_RDONLY));
  if (!fd.ok()) throw CannotOpen(path, errno);
  struct stat st;
  if (fstat(fd.get(), &st) != 0) throw CannotOpen(path, errno);
  // Sizes and offsets in the model are signed 32-bit.
  if (st.st_size > INT32_MAX) throw CannotOpen(path, EFBIG);
  // A large object file is a large block of fresh memory: ask for large
  // pages before it is first touched.
  std::vector<uint8_t> data;
  ReserveLarge(data, static_cast<size_t>(st.st_size));
  data.resize(static_cast<size_t>(st.st_size));
  ssize_t got = ReadAll(fd.get(), data.data(), data.size());
  if (got < 0) throw CannotOpen(path, errno);
  data.resize(static_cast<size_t>(got));  // shorter when the file shrank while we read it
  return data;
}

std::unique_ptr<StagedFile> PosixDisk::Stage(const std::string& path) {
  const std::string target = LinkTarget(path);
  // A folder at the name could never be replaced by a file: say so now,
  // before the run does its work, rather than at the end.
  std::error_code ec;
  if (std::filesystem::is_directory(target, ec)) throw CannotCreate(path, EISDIR);
  std::filesystem::path targetPath(target);
  std::string temp =
      (targetPath.parent_path() / ("." + targetPath.filename().string() + ".XXXXXX")).string();
  int fd = MakeTemp(temp);
  if (fd < 0) throw CannotCreate(path, errno);
  return std::make_unique<Staged>(*this, path, target, temp, fd);
}

void PosixDisk::Commit(Staged& file) {
  SignalsHeld held;
  auto fail = [&](int error) {
    file.Remove();
    return CannotCreate(file.Name(), error);
  };
  const int fd = file.fd_.get();
  // The file in place now, if any: its owner and mode go over to the new
  // one, and it is not replaced while another process holds it for exclusive
  // use (our shared hold keeps such a process away until the rename). A file
  // that exists but cannot even be opened is not replaced either. A special
  // file at the name is not waited for.
  Fd old(Open(file.target_, O_RDONLY | O_NONBLOCK));
  if (!old.ok() && errno != ENOENT) throw fail(errno);
  if (old.ok() && !HoldShared(old.get())) throw fail(errno);
  mode_t mode = 0666 & ~CurrentUmask();
  struct stat st;
  if (old.ok() && fstat(old.get(), &st) == 0) {
    mode = st.st_mode & 07777;
    // Only root may give a file away; for anyone else the owner is
    // themselves already, or stays so when refused.
    [[maybe_unused]] int refused = fchown(fd, st.st_uid, st.st_gid);
  }
  // The file takes the time at which it is put in place, not that of its
  // last write: a stack map written before the object file is written back
  // must still be newer than it, or make and ninja would run the tool again.
  if (fchmod(fd, mode) != 0 || futimens(fd, nullptr) != 0 || Sync(fd) != 0) throw fail(errno);
  if (Rename(file.temp_, file.target_) != 0) throw fail(errno);
  file.temp_.clear();

  // Make the rename itself last. The new file is in place whatever this
  // gives, and some file systems cannot flush a folder, so a failure here is
  // not reported.
  std::filesystem::path dir = std::filesystem::path(file.target_).parent_path();
  Fd folder(Open(dir.empty() ? "." : dir.string(), O_RDONLY | O_DIRECTORY));
  if (folder.ok()) Sync(folder.get());
}

bool PosixDisk::Holds(const std::string& path, const std::vector<std::span<const uint8_t>>& parts) {
  Fd fd(Open(path, O_RDONLY | O_NONBLOCK));
  struct stat st;
  if (!fd.ok() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size_t size = 0;
  for (const auto& part : parts) size += part.size();
  if (static_cast<size_t>(st.st_size) != size) return false;
  // A block at a time, so that a large file costs no second copy in memory.
  std::vector<uint8_t> block(std::min(size, size_t{1} << 20));
  for (auto part : parts) {
    while (!part.empty()) {
      size_t n = std::min(part.size(), block.size());
      if (ReadAll(fd.get(), block.data(), n) != static_cast<ssize_t>(n) ||
          std::memcmp(block.data(), part.data(), n) != 0) {
        return false;
      }
      part = part.subspan(n);
    }
  }
  return true;
}

void PosixDisk::ReplaceFile(const std::string& path,
                            const std::vector<std::span<const uint8_t>>& parts) {
  // Rewriting the same bytes would only give the file a new time, which
  // makes a build redo everything that depends on it.
  if (Holds(path, parts)) return;
  SignalsHeld held;
  std::unique_ptr<StagedFile> file = Stage(path);
  for (const auto& part : parts) {
    if (!file->Write(part.data(), part.size())) throw CannotCreate(path, errno);
  }
  file->Commit();
}

std::unique_ptr<OutputFile> PosixDisk::OpenAppend(const std::string& path) {
  int fd = Open(path, O_WRONLY | O_APPEND | O_CREAT);
  if (fd < 0) return nullptr;
  auto file = std::make_unique<File>(*this, path, fd);
  // Asked for only to learn whether another process holds the file; let go
  // at once, so that a file left open for appending keeps no one away.
  if (!HoldShared(fd)) return nullptr;
  LetGo(fd);
  return file;
}

std::string PosixDisk::ExecutablePath() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

FatalError CannotOpen(const std::string& name, int error) {
  return FatalError("Cannot open file " + Quoted(name) + ": " + Reason(error));
}

FatalError CannotCreate(const std::string& name, int error) {
  return FatalError("Cannot create file " + Quoted(name) + ": " + Reason(error));
}

FatalError CannotWrite(const std::string& name, int error) {
  return FatalError("Cannot write file " + Quoted(name) + ": " + Reason(error));
}

Disk& RealDisk() {
  static PosixDisk disk;
  return disk;
}
