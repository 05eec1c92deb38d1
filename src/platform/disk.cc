#include "platform/disk.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>

#include "platform/memory.h"
#include "platform/quote.h"

namespace {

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

std::string FolderOf(const std::string& path) {
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  return dir.empty() ? "." : dir.string();
}

// A temporary name beside path: "." + its name + ".XXXXXX", the six X to be
// replaced by characters that make it a name of its own.
std::string TempName(const std::string& path) {
  std::filesystem::path p(path);
  return (p.parent_path() / ("." + p.filename().string() + ".XXXXXX")).string();
}

// The temporary name with its six X replaced by random letters and digits.
std::string RandomTempName(const std::string& path, std::random_device& random) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name = TempName(path);
  for (size_t i = name.size() - 6; i < name.size(); ++i) name[i] = kChars[random() % 62];
  return name;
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

// An open descriptor, appended to.
class PosixDisk::Appender : public AppendFile {
 public:
  Appender(PosixDisk& disk, int fd) : disk_(disk), fd_(fd) {}
  size_t Append(const void* data, size_t n) override { return disk_.WriteSome(fd_.get(), data, n); }
  bool CutBack(size_t n) override {
    struct stat st;
    if (disk_.Stat(fd_.get(), st) != 0) return false;
    return disk_.Truncate(fd_.get(), st.st_size - static_cast<off_t>(n)) == 0;
  }

 private:
  PosixDisk& disk_;
  Fd fd_;
};

// A file beside its target, unnamed or under a temporary name, which Commit
// puts in the target's place. Removed unless Commit renamed it; an unnamed
// one goes with its descriptor.
class PosixDisk::Staged : public StagedFile {
 public:
  Staged(PosixDisk& disk, std::string name, std::string temp, int fd, std::optional<Stamp> readAs)
      : StagedFile(std::move(name)),
        disk_(disk),
        temp_(std::move(temp)),
        fd_(fd),
        readAs_(readAs) {}
  ~Staged() override { Remove(); }
  bool Write(const void* data, size_t n) override {
    if (!disk_.WriteAll(fd_.get(), data, n)) return false;
    StartWriteBack(n);
    return true;
  }
  void Commit() override { disk_.Commit(*this); }

 private:
  friend class PosixDisk;
  void Remove() {
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
  }
  // Asks the system to start writing the n bytes just written out to the
  // disk, without waiting: the flush at the commit then finds most of a large
  // file on its way already, rather than starting on all of it. Only a hint;
  // the flush alone makes the file durable.
  void StartWriteBack(size_t n) {
#ifdef SYNC_FILE_RANGE_WRITE
    sync_file_range(fd_.get(), written_, static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
#endif
    written_ += static_cast<off_t>(n);
  }

  PosixDisk& disk_;
  std::string temp_;  // the temporary name while the file has one
  Fd fd_;
  // The file that ReadFile read at the name, if it did.
  const std::optional<Stamp> readAs_;
  off_t written_ = 0;  // bytes written so far
};

int PosixDisk::Open(const std::string& path, int flags) {
  return open(path.c_str(), flags | O_CLOEXEC, 0666);
}

int PosixDisk::MakeTemp(std::string& name) { return mkostemp(name.data(), O_CLOEXEC); }

ssize_t PosixDisk::Read(int fd, void* data, size_t n) { return read(fd, data, n); }

ssize_t PosixDisk::Write(int fd, const void* data, size_t n) { return write(fd, data, n); }

int PosixDisk::Stat(int fd, struct stat& st) { return fstat(fd, &st); }

int PosixDisk::Truncate(int fd, off_t size) { return ftruncate(fd, size); }

int PosixDisk::Chmod(int fd, mode_t mode) { return fchmod(fd, mode); }

int PosixDisk::Touch(int fd) { return futimens(fd, nullptr); }

int PosixDisk::Sync(int fd) { return fsync(fd); }

// An unnamed file has no name to link from but its descriptor's entry under
// /proc, which the settings file's lookup needs as well.
int PosixDisk::Link(int fd, const std::string& to) {
  const std::string from = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW);
}

int PosixDisk::Rename(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str());
}

PosixDisk::Stamp PosixDisk::StampOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool PosixDisk::SameStamp(const Stamp& a, const Stamp& b) {
  auto same = [](const struct timespec& x, const struct timespec& y) {
    return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
  };
  return a.dev == b.dev && a.ino == b.ino && a.size == b.size && same(a.mtime, b.mtime) &&
         same(a.ctime, b.ctime);
}

size_t PosixDisk::WriteSome(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < n) {
    ssize_t w = Write(fd, p + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  return done;
}

bool PosixDisk::WriteAll(int fd, const void* data, size_t n) { return WriteSome(fd, data, n) == n; }

bool PosixDisk::IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool PosixDisk::IsLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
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

TBytes PosixDisk::ReadFile(const std::string& path) {
  Fd fd(Open(path, O_RDONLY));
  if (!fd.ok()) throw CannotOpen(path, errno);
  // Taken before the read, so that a change made while it reads shows too.
  struct stat st;
  if (Stat(fd.get(), st) != 0) throw CannotOpen(path, errno);
  if (st.st_size > kMaxFileSize) throw CannotOpen(path, EFBIG);
  // A large object file is a large block of fresh memory (in large pages,
  // TBytes' allocator): the read is the first to touch it.
  TBytes data(static_cast<size_t>(st.st_size));
  ssize_t got = ReadAll(fd.get(), data.data(), data.size());
  if (got < 0) throw CannotOpen(path, errno);
  data.resize(static_cast<size_t>(got));  // shorter when the file shrank while we read it
  read_[path] = StampOf(st);
  return data;
}

std::unique_ptr<StagedFile> PosixDisk::Stage(const std::string& path) {
  // A folder at the name could never be replaced by a file: say so now,
  // before the run does its work, rather than at the end. A link to one is
  // replaced like any other link.
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) throw CannotCreate(path, EISDIR);
  std::string temp;
  int fd = Open(FolderOf(path), O_TMPFILE | O_RDWR);
  // EOPNOTSUPP: the file system has no unnamed files; EISDIR: the system
  // does not know them.
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
    temp = TempName(path);
    fd = MakeTemp(temp);
  }
  if (fd < 0) throw CannotCreate(path, errno);
  auto read = read_.find(path);
  return std::make_unique<Staged>(*this, path, temp, fd,
                                  read == read_.end() ? std::nullopt : std::optional(read->second));
}

bool PosixDisk::PutInPlace(Staged& file) {
  // A file cannot be linked over another, so an unnamed file takes a name of
  // its own first, which the rename then puts in the target's place.
  std::random_device random;
  for (int tries = 0; file.temp_.empty(); ++tries) {
    std::string temp = RandomTempName(file.Name(), random);
    if (Link(file.fd_.get(), temp) == 0) {
      file.temp_ = temp;
    } else if (errno != EEXIST || tries == 100) {
      return false;
    }
  }
  if (Rename(file.temp_, file.Name()) != 0) return false;
  file.temp_.clear();
  return true;
}

void PosixDisk::Commit(Staged& file) {
  SignalsHeld held;
  auto fail = [&](int error) {
    file.Remove();
    return CannotCreate(file.Name(), error);
  };
  const int fd = file.fd_.get();
  // The file at the name now, if any: its owner and mode go over to the new
  // one, and it is not replaced while another process holds it for exclusive
  // use (our shared hold keeps such a process away until the rename). A file
  // that exists but cannot even be opened is not replaced either. A special
  // file at the name is not waited for. A symbolic link at the name counts
  // as no file: it is replaced, and what it points to is left alone.
  Fd old(Open(file.Name(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW));
  if (!old.ok() && errno != ENOENT && errno != ELOOP) throw fail(errno);
  if (old.ok() && !HoldShared(old.get())) throw fail(errno);
  mode_t mode = 0666 & ~CurrentUmask();
  if (old.ok()) {
    struct stat st;
    if (Stat(old.get(), st) != 0) throw fail(errno);
    mode = st.st_mode & 07777;
    // Only root may give a file away; for anyone else the owner is
    // themselves already, or stays so when refused.
    [[maybe_unused]] int refused = fchown(fd, st.st_uid, st.st_gid);
  }
  // The file takes the time at which it is put in place, not that of its
  // last write: a stack map written before the object file is written back
  // must still be newer than it, or make and ninja would run the tool again.
  if (Chmod(fd, mode) != 0 || Touch(fd) != 0 || Sync(fd) != 0) throw fail(errno);

  // A file read at the name must still be there as it was read, or the
  // rename would throw away what another process put there meanwhile (a
  // build that rewrote the object file while this run patched the old one).
  // Checked as late as can be, after the flush that takes the longest.
  if (file.readAs_) {
    struct stat now;
    if (stat(file.Name().c_str(), &now) != 0 || !SameStamp(StampOf(now), *file.readAs_)) {
      file.Remove();
      throw FatalError("Cannot write file " + Quoted(file.Name()) +
                       ": another process changed or replaced it during the run");
    }
  }
  if (!PutInPlace(file)) throw fail(errno);

  // Make the rename itself last. The new file is in place now, but a rename
  // that a crash could undo is reported all the same; only a file system
  // that cannot flush a folder at all (EINVAL) is taken as it is.
  Fd folder(Open(FolderOf(file.Name()), O_RDONLY | O_DIRECTORY));
  if (!folder.ok() || (Sync(folder.get()) != 0 && errno != EINVAL)) {
    throw CannotCreate(file.Name(), errno);
  }
}

bool PosixDisk::Holds(const std::string& path, const std::vector<std::span<const uint8_t>>& parts,
                      size_t size) {
  // Whatever the name leads to, a link included: when it holds the bytes
  // already nothing is written at all.
  Fd fd(Open(path, O_RDONLY | O_NONBLOCK));
  if (!fd.ok() && (errno == ENOENT || errno == ELOOP)) return false;  // nothing there
  struct stat st;
  if (!fd.ok() || Stat(fd.get(), st) != 0) throw CannotCreate(path, errno);
  if (!S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) != size) return false;
  // A small block at a time, so that a large file costs no second copy in
  // memory, nor the fresh pages of a large buffer.
  std::vector<uint8_t> block(std::min(size, size_t{64} << 10));
  for (auto part : parts) {
    while (!part.empty()) {
      size_t n = std::min(part.size(), block.size());
      ssize_t got = ReadAll(fd.get(), block.data(), n);
      if (got < 0) throw CannotCreate(path, errno);
      if (static_cast<size_t>(got) != n || std::memcmp(block.data(), part.data(), n) != 0) {
        return false;
      }
      part = part.subspan(n);
    }
  }
  return true;
}

void PosixDisk::ReplaceFile(const std::string& path,
                            const std::vector<std::span<const uint8_t>>& parts) {
  size_t size = 0;
  for (const auto& part : parts) size += part.size();
  if (size > static_cast<size_t>(kMaxFileSize)) {
    throw FatalError("Cannot create file " + Quoted(path) + ": it would be " +
                     std::to_string(size) +
                     " bytes, and a file of 2 GiB or more cannot be read back");
  }
  // Rewriting the same bytes would only give the file a new time, which
  // makes a build redo everything that depends on it.
  if (Holds(path, parts, size)) return;
  SignalsHeld held;
  std::unique_ptr<StagedFile> file = Stage(path);
  for (const auto& part : parts) {
    if (!file->Write(part.data(), part.size())) throw CannotCreate(path, errno);
  }
  file->Commit();
}

std::unique_ptr<AppendFile> PosixDisk::OpenAppend(const std::string& path) {
  // Never through a link: one planted at the name would make every line go
  // to the file it points to, or create that file.
  int fd = Open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW);
  if (fd < 0) return nullptr;
  auto file = std::make_unique<Appender>(*this, fd);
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
