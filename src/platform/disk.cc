#include "platform/disk.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "platform/memory.h"

namespace {

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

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

// Nothing on this system keeps a second open of a file away by default, so
// exclusive use is an advisory lock that every writer of this tool asks for
// before it creates, empties, appends to or replaces a file.
bool TryLock(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0; }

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

// An open descriptor; the lock, when one was taken, goes with it.
class PosixDisk::File : public OutputFile {
 public:
  File(PosixDisk& disk, std::string name, int fd)
      : OutputFile(std::move(name)), disk_(disk), fd_(fd) {}
  bool Write(const void* data, size_t n) override { return disk_.WriteAll(fd_.get(), data, n); }

 private:
  PosixDisk& disk_;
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

TBytes PosixDisk::ReadFile(const std::string& path) {
  Fd fd(Open(path, O_RDONLY));
  if (!fd.ok()) throw CannotOpen(path, errno);
  struct stat st;
  if (fstat(fd.get(), &st) != 0) throw CannotOpen(path, errno);
  // Sizes and offsets in the model are signed 32-bit.
  if (st.st_size > INT32_MAX) throw CannotOpen(path, EFBIG);
  // A large object file is a large block of fresh memory: ask for large
  // pages before it is first touched, and let the read be the first to
  // touch it.
  TBytes data;
  ReserveLarge(data, static_cast<size_t>(st.st_size));
  data.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < data.size()) {
    ssize_t r = Read(fd.get(), data.data() + got, data.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) throw CannotOpen(path, errno);
    if (r == 0) break;  // the file shrank while we read it
    got += static_cast<size_t>(r);
  }
  data.resize(got);
  return data;
}

std::unique_ptr<OutputFile> PosixDisk::CreateExclusive(const std::string& path) {
  // Open without truncating: the lock must be ours before the file is emptied.
  int fd = Open(path, O_WRONLY | O_CREAT);
  if (fd < 0) throw CannotCreate(path, errno);
  auto file = std::make_unique<File>(*this, path, fd);
  if (!TryLock(fd) || ftruncate(fd, 0) != 0) throw CannotCreate(path, errno);
  return file;
}

std::unique_ptr<OutputFile> PosixDisk::OpenAppend(const std::string& path) {
  int fd = Open(path, O_WRONLY | O_APPEND | O_CREAT);
  if (fd < 0) return nullptr;
  auto file = std::make_unique<File>(*this, path, fd);
  // Asked for only to learn whether another open file holds it; not kept,
  // so that a file left open for appending keeps no later writer away.
  if (!TryLock(fd)) return nullptr;
  flock(fd, LOCK_UN);
  return file;
}

void PosixDisk::ReplaceFile(const std::string& path,
                            const std::vector<std::span<const uint8_t>>& parts) {
  const std::string target = LinkTarget(path);

  // An existing file that another open file holds for exclusive use may not
  // be replaced; keep our own hold on it until the new file is in place. A
  // file that exists but cannot even be opened is not replaced either.
  Fd old(Open(target, O_RDONLY));
  if (!old.ok() && errno != ENOENT) throw CannotCreate(path, errno);
  mode_t mode = 0666 & ~CurrentUmask();
  struct stat st;
  bool hadOld = old.ok() && fstat(old.get(), &st) == 0;
  if (old.ok() && !TryLock(old.get())) throw CannotCreate(path, errno);
  if (hadOld) mode = st.st_mode & 07777;

  // Write the whole new file beside the old one, on the same file system, then
  // rename it over the old one: a failure on the way leaves the old file
  // whole, and the rename replaces it in one step.
  std::filesystem::path targetPath(target);
  std::filesystem::path dir = targetPath.parent_path();
  std::string name = (dir / ("." + targetPath.filename().string() + ".XXXXXX")).string();
  SignalsHeld held;
  Fd tmp(MakeTemp(name));
  if (!tmp.ok()) throw CannotCreate(path, errno);
  auto fail = [&](int error) {
    unlink(name.c_str());
    return CannotCreate(path, error);
  };
  for (const auto& part : parts) {
    if (!WriteAll(tmp.get(), part.data(), part.size())) throw fail(errno);
  }
  // The old file's owner and mode. Only root may give a file away; for anyone
  // else the owner is themselves already, or stays so when refused.
  if (hadOld) {
    [[maybe_unused]] int refused = fchown(tmp.get(), st.st_uid, st.st_gid);
  }
  if (fchmod(tmp.get(), mode) != 0 || Sync(tmp.get()) != 0) throw fail(errno);
  if (Rename(name, target) != 0) throw fail(errno);

  // Make the rename itself last. The new file is in place whatever this
  // gives, and some file systems cannot flush a folder, so a failure here is
  // not reported.
  Fd folder(Open(dir.empty() ? "." : dir.string(), O_RDONLY | O_DIRECTORY));
  if (folder.ok()) Sync(folder.get());
}

std::string PosixDisk::ExecutablePath() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

FatalError CannotOpen(const std::string& name, int error) {
  return FatalError("Cannot open file " + Quoted(name) + ": " + std::strerror(error));
}

FatalError CannotCreate(const std::string& name, int error) {
  return FatalError("Cannot create file " + Quoted(name) + ": " + std::strerror(error));
}

FatalError CannotWrite(const std::string& name, int error) {
  return FatalError("Cannot write file " + Quoted(name) + ": " + std::strerror(error));
}

Disk& RealDisk() {
  static PosixDisk disk;
  return disk;
}
