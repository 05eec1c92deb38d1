#include "platform/disk.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <thread>

#include "platform/memory.h"
#include "platform/quote.h"
#include "platform/signals.h"

namespace {

// An error number of this file's own: the name led elsewhere by the time it
// was opened than when it was looked at.
constexpr int kReplaced = 0x7F02;

}  // namespace

std::string Reason(int error) {
  if (error == EWOULDBLOCK) return "another process holds it for exclusive use";
  if (error == kNotRegularFile) return "not a regular file";
  if (error == kReplaced) return "another process changed or replaced it during the run";
  return std::strerror(error);
}

namespace {

// Closes the descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) close(fd_);
      fd_ = other.release();
    }
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Gives the descriptor up: it is no longer closed here.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// True unless another process holds the file open at fd for exclusive use
// (errno is then EWOULDBLOCK). The shared hold it takes lasts while fd is
// open, or until LetGo, and keeps such a process from taking the file
// meanwhile; it never keeps out another run of this tool.
bool HoldShared(int fd) { return flock(fd, LOCK_SH | LOCK_NB) == 0; }
void LetGo(int fd) { flock(fd, LOCK_UN); }

mode_t CurrentUmask() {
  mode_t m = umask(0);
  umask(m);
  return m;
}

std::string FolderOf(const std::string& path) {
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  return dir.empty() ? "." : dir.string();
}

// A temporary name beside path: "." + its name + "." + six random letters
// and digits. A name of more than NAME_MAX - 8 bytes is cut to that, so that
// the temporary name fits the NAME_MAX (255) bytes a name may have whatever
// the output is called.
std::string RandomTempName(const std::string& path, std::random_device& random) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::filesystem::path p(path);
  std::string name = "." + p.filename().string().substr(0, NAME_MAX - 8) + ".";
  for (int i = 0; i < 6; ++i) name += kChars[random() % 62];
  return (p.parent_path() / name).string();
}

// The first of random temporary names beside path that take succeeds on
// (a new file made, or a file linked, under it), trying another while the
// name is taken (EEXIST); empty, with errno set, when none does.
template <typename Take>
std::string TakeTempName(const std::string& path, Take take) {
  std::random_device random;
  for (int tries = 0; tries < 100; ++tries) {
    std::string temp = RandomTempName(path, random);
    if (take(temp)) return temp;
    if (errno != EEXIST) break;
  }
  return {};
}

// True when path names the file of st itself, not a link to it.
bool IsAt(const struct stat& st, const std::string& path) {
  struct stat there;
  return lstat(path.c_str(), &there) == 0 && there.st_dev == st.st_dev && there.st_ino == st.st_ino;
}

// What a file's errors say about what stands at a name that is not a
// regular file.
int NotRegular(const struct stat& st) { return S_ISDIR(st.st_mode) ? EISDIR : kNotRegularFile; }

// The real path of the folder, every link in it resolved, and the name; for
// a name that is no entry of its own (".", "..", a trailing "/"), the whole
// path resolved. A folder that does not exist yet is resolved as far as it
// does, and normalised beyond that.
std::string PlaceOf(const std::string& path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) return NormalPath(path);
  const std::filesystem::path name = abs.filename();
  std::filesystem::path place =
      name.empty() || name == "." || name == ".."
          ? std::filesystem::weakly_canonical(abs, ec)
          : std::filesystem::weakly_canonical(abs.parent_path(), ec) / name;
  return ec ? NormalPath(path) : place.string();
}

// A descriptor's name (/proc/self/fd/N, and /dev/stdout or /dev/fd/N that
// lead there) is a link in the system's process file system: it stands for
// a file that is already open, a pipe or a terminal as often as a file.
bool InProcFs(const std::string& folder) {
  struct statfs fs;
  return statfs(folder.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// What an output at path meets (see Disk::ExamineOutput), following its
// links one at a time; descriptor tells whether a descriptor's name is on
// the way.
int OutputKind(const std::string& path, bool& descriptor) {
  descriptor = false;
  std::string at = path;
  // The system's own limit on links followed in one name.
  for (int hops = 0; hops < 40; ++hops) {
    // The system's own names are never staged or replaced, also where the
    // descriptor a name stands for is closed: writing there then fails.
    if (InProcFs(FolderOf(at))) {
      descriptor = true;
      return kStream;
    }
    struct stat st;
    if (lstat(at.c_str(), &st) != 0) return 0;  // nothing there, or a link to nothing
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) return kStream;
    if (!S_ISLNK(st.st_mode)) return hops == 0 && !S_ISREG(st.st_mode) ? NotRegular(st) : 0;
    std::error_code ec;
    const std::filesystem::path to = std::filesystem::read_symlink(at, ec);
    if (ec) return 0;
    at = to.is_absolute() ? to.string() : (std::filesystem::path(FolderOf(at)) / to).string();
  }
  return 0;  // a loop of links: the link at the name is replaced
}

FatalError ReadOnly(const std::string& name) {
  return FatalError("Cannot write file " + Quoted(name) + ": it is read-only");
}

FatalError Changed(const std::string& name) {
  return FatalError("Cannot write file " + Quoted(name) +
                    ": another process changed or replaced it during the run");
}

FatalError ChangedSource(const std::string& name, const std::string& source) {
  return FatalError("Cannot write file " + Quoted(name) + ": another process changed or replaced " +
                    Quoted(source) + " during the run");
}

// The access control list of a file as the extended attribute
// system.posix_acl_access holds it: a little-endian version word (2), then
// entries of a tag, the rights (rwx as in a mode) and an id.
constexpr char kAclName[] = "system.posix_acl_access";
constexpr size_t kAclHead = 4, kAclEntry = 8;
constexpr uint16_t kAclUserObj = 0x01, kAclGroupObj = 0x04, kAclOther = 0x20;

// True when the folder has a default list, which the files made in it take
// (system.posix_acl_default).
bool HasDefaultAcl(const std::string& folder) {
  return getxattr(folder.c_str(), "system.posix_acl_default", nullptr, 0) > 0;
}

// The rights of the owner (u), the group (g) and the others (o), narrowed so
// that nobody gains a right when the owner or the group of a file changes:
// the old owner may now be in the group or among the others, and the old
// group's members among the others.
struct Rights {
  unsigned u, g, o;
  void Narrow(bool ownerKept, bool groupKept) {
    if (!ownerKept) {
      g &= u;
      o &= u;
    }
    if (!groupKept) {
      o &= g;
      g = 0;
    }
  }
};

mode_t Narrowed(mode_t mode, bool ownerKept, bool groupKept) {
  Rights r{(mode >> 6) & 7u, (mode >> 3) & 7u, mode & 7u};
  r.Narrow(ownerKept, groupKept);
  mode_t special = mode & 07000;
  if (!ownerKept) special &= ~mode_t{S_ISUID};
  if (!groupKept) special &= ~mode_t{S_ISGID};
  return special | r.u << 6 | r.g << 3 | r.o;
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Narrows the owner's, the group's and the others' entries of an access
// control list as Rights::Narrow does; named entries and the mask stay.
void NarrowAcl(std::vector<uint8_t>& acl, bool ownerKept, bool groupKept) {
  if (acl.size() < kAclHead) return;
  auto entries = [&](auto each) {
    for (size_t at = kAclHead; at + kAclEntry <= acl.size(); at += kAclEntry) {
      each(Le16(&acl[at]), &acl[at + 2]);
    }
  };
  Rights r{0, 0, 0};
  entries([&](uint16_t tag, uint8_t* perm) {
    if (tag == kAclUserObj) r.u = Le16(perm) & 7u;
    if (tag == kAclGroupObj) r.g = Le16(perm) & 7u;
    if (tag == kAclOther) r.o = Le16(perm) & 7u;
  });
  r.Narrow(ownerKept, groupKept);
  entries([&](uint16_t tag, uint8_t* perm) {
    unsigned set = tag == kAclGroupObj ? r.g : tag == kAclOther ? r.o : Le16(perm);
    perm[0] = static_cast<uint8_t>(set);
    perm[1] = static_cast<uint8_t>(set >> 8);
  });
}

// An attribute that the user may not set, or that the file system does not
// keep, is left out.
bool MayNotCopy(int error) {
  return error == EPERM || error == EACCES || error == EOPNOTSUPP || error == EINVAL;
}

}  // namespace

std::string NormalPath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) abs = path;
  return abs.lexically_normal().string();
}

void Disk::ReplaceFile(const std::string& path,
                       const std::vector<std::span<const uint8_t>>& parts) {
  std::optional<SignalsHeld> held;
  if (ExamineOutput(path) != kStream) held.emplace();
  if (std::unique_ptr<StagedFile> file = StageReplacement(path, parts)) file->Commit();
}

PosixDisk::~PosixDisk() { Forget(); }

void PosixDisk::Forget() {
  for (const auto& [path, read] : read_) close(read.fd);
  read_.clear();
  dependOn_.clear();
}

// An open descriptor, appended to.
class PosixDisk::Appender : public AppendFile {
 public:
  Appender(PosixDisk& disk, std::string name, int fd, bool readable, std::string folder,
           bool created, bool stream = false)
      : AppendFile(std::move(name)),
        disk_(disk),
        fd_(fd),
        readable_(readable),
        folder_(std::move(folder)),
        created_(created),
        stream_(stream) {}
  size_t Append(const void* data, size_t n) override { return disk_.WriteSome(fd_.get(), data, n); }
  bool CutBack(size_t n) override {
    struct stat st;
    if (disk_.Stat(fd_.get(), st) != 0) return false;
    return disk_.Truncate(fd_.get(), st.st_size - static_cast<off_t>(n)) == 0;
  }
  int LastByte() override {
    if (!readable_) return -1;
    struct stat st;
    if (disk_.Stat(fd_.get(), st) != 0) return -2;
    if (st.st_size == 0) return -1;
    // Appends go to the end whatever the position; reads start from it.
    uint8_t last = 0;
    if (lseek(fd_.get(), st.st_size - 1, SEEK_SET) < 0 || disk_.ReadAll(fd_.get(), &last, 1) != 1) {
      if (errno == 0) errno = EIO;
      return -2;
    }
    return last;
  }
  bool IsStream() const override { return stream_; }
  bool Sync() override {
    // A pipe or a device has nothing to make durable.
    if (stream_) return true;
    if (disk_.Sync(fd_.get()) != 0) return false;
    if (!created_) return true;
    // A file this opening created lasts only once its folder's entry does.
    Fd folder(disk_.Open(folder_, O_RDONLY | O_DIRECTORY));
    if (!folder.ok() || (disk_.Sync(folder.get()) != 0 && errno != EINVAL)) return false;
    created_ = false;
    return true;
  }

 private:
  friend class PosixDisk;
  PosixDisk& disk_;
  Fd fd_;
  bool readable_;  // opened for reading too
  std::string folder_;
  bool created_;  // by this opening, and its folder not flushed since
  bool stream_;   // a stream (see Disk::ExamineOutput), written to as it is
};

// An output written straight through to a stream as it is written: there is
// nothing to put in place, and nothing to remove should the run fail.
class PosixDisk::Stream : public StagedFile {
 public:
  Stream(PosixDisk& disk, std::string name, int fd)
      : StagedFile(std::move(name)), disk_(disk), fd_(fd) {}
  bool Write(const void* data, size_t n) override { return disk_.WriteAll(fd_.get(), data, n); }
  void Commit() override {}

 private:
  PosixDisk& disk_;
  Fd fd_;
};

// A file beside its target, unnamed or under a temporary name, which Commit
// puts in the target's place. Removed unless Commit renamed it; an unnamed
// one goes with its descriptor.
class PosixDisk::Staged : public StagedFile {
 public:
  Staged(PosixDisk& disk, std::string name, std::string temp, int fd)
      : StagedFile(std::move(name)), disk_(disk), temp_(std::move(temp)), fd_(fd) {}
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
  // The temporary name while the file has one; after an exchange, the name
  // of the earlier file until it is removed.
  std::string temp_;
  Fd fd_;
  off_t written_ = 0;  // bytes written so far
  // Once ready (PosixDisk::Ready): the file at the name, held shared until
  // it is replaced, and whether the staged file has its rights and time.
  Fd old_;
  bool ready_ = false;
  bool durable_ = false;  // flushed with its rights and time (MakeDurable)
};

int PosixDisk::Open(const std::string& path, int flags) {
  return open(path.c_str(), flags | O_CLOEXEC, 0666);
}

int PosixDisk::MakeTemp(const std::string& name) {
  return open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

ssize_t PosixDisk::Read(int fd, void* data, size_t n) { return read(fd, data, n); }

ssize_t PosixDisk::Write(int fd, const void* data, size_t n) { return write(fd, data, n); }

int PosixDisk::Stat(int fd, struct stat& st) { return fstat(fd, &st); }

int PosixDisk::Truncate(int fd, off_t size) { return ftruncate(fd, size); }

int PosixDisk::Chown(int fd, uid_t uid, gid_t gid) { return fchown(fd, uid, gid); }

int PosixDisk::Chmod(int fd, mode_t mode) { return fchmod(fd, mode); }

ssize_t PosixDisk::ListAttrs(int fd, char* list, size_t n) { return flistxattr(fd, list, n); }

ssize_t PosixDisk::GetAttr(int fd, const char* name, void* value, size_t n) {
  return fgetxattr(fd, name, value, n);
}

int PosixDisk::SetAttr(int fd, const char* name, const void* value, size_t n) {
  return fsetxattr(fd, name, value, n, 0);
}

int PosixDisk::RemoveAttr(int fd, const char* name) { return fremovexattr(fd, name); }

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

int PosixDisk::Exchange(const std::string& a, const std::string& b) {
  return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
}

PosixDisk::Stamp PosixDisk::StampOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool PosixDisk::SameStamp(const Stamp& a, const Stamp& b) {
  auto same = [](const struct timespec& x, const struct timespec& y) {
    return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
  };
  return SameContentStamp(a, b) && same(a.ctime, b.ctime);
}

bool PosixDisk::SameContentStamp(const Stamp& a, const Stamp& b) {
  return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec &&
         a.mtime.tv_nsec == b.mtime.tv_nsec;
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

int PosixDisk::Examine(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return errno;
  return S_ISREG(st.st_mode) ? 0 : NotRegular(st);
}

bool PosixDisk::IsLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

Location PosixDisk::Locate(const std::string& path) {
  Location at{PlaceOf(path), std::nullopt};
  struct stat st;
  if (stat(path.c_str(), &st) == 0) at.file = Location::FileId{st.st_dev, st.st_ino};
  return at;
}

int PosixDisk::ExamineOutput(const std::string& path) {
  bool descriptor;
  return OutputKind(path, descriptor);
}

int PosixDisk::OpenStream(const std::string& path) {
  bool descriptor;
  if (OutputKind(path, descriptor) != kStream) {
    errno = kReplaced;
    return -1;
  }
  // Added to, never emptied: a descriptor's name may lead to the file that
  // a shell's ">>" opened. A FIFO waits for its reader, as any writer's does.
  Fd fd(Open(path, O_WRONLY | O_APPEND | O_NOCTTY));
  struct stat st;
  if (!fd.ok() || Stat(fd.get(), st) != 0) return -1;
  if (!descriptor && !S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) {
    errno = kReplaced;
    return -1;
  }
  return fd.release();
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
  // Without waiting: a FIFO swapped in at the name must not hold the run.
  Fd fd(Open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (!fd.ok()) throw CannotOpen(path, errno);
  // Taken before the read, so that a change made while it reads shows too.
  struct stat st;
  if (Stat(fd.get(), st) != 0) throw CannotOpen(path, errno);
  if (!S_ISREG(st.st_mode)) throw CannotOpen(path, NotRegular(st));
  if (st.st_size > kMaxFileSize) throw CannotOpen(path, EFBIG);
  // A large object file is a large block of fresh memory (in large pages,
  // TBytes' allocator): the read is the first to touch it.
  TBytes data(static_cast<size_t>(st.st_size));
  ssize_t got = ReadAll(fd.get(), data.data(), data.size());
  if (got < 0) throw CannotOpen(path, errno);
  // A file written to while it was read (a compiler rewriting it in place)
  // would be read in part, or as a mix of two files.
  struct stat after;
  if (Stat(fd.get(), after) != 0) throw CannotOpen(path, errno);
  if (!SameStamp(StampOf(st), StampOf(after)) || got != st.st_size) {
    throw FatalError("Cannot open file " + Quoted(path) +
                     ": another process changed it while it was read");
  }
  auto [it, added] = read_.try_emplace(path, ReadAs{StampOf(st), -1});
  if (!added) close(it->second.fd);
  it->second = {StampOf(st), fd.release()};
  return data;
}

std::unique_ptr<StagedFile> PosixDisk::Stage(const std::string& path) {
  // A folder, a block device or a socket at the name could never be replaced
  // by a file: say so now, before the run does its work, rather than at the
  // end. A link to one is replaced like any other link.
  const int kind = ExamineOutput(path);
  if (kind != 0 && kind != kStream) throw CannotCreate(path, kind);
  if (kind == kStream) {
    const int fd = OpenStream(path);
    if (fd < 0) throw CannotCreate(path, errno);
    return std::make_unique<Stream>(*this, path, fd);
  }
  // A rename needs only the folder's permission; a file its user may not
  // write is not replaced behind their back, whoever owns it.
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) {
    throw ReadOnly(path);
  }
  std::string temp;
  int fd = Open(FolderOf(path), O_TMPFILE | O_RDWR);
  // EOPNOTSUPP: the file system has no unnamed files; EISDIR: the system
  // does not know them.
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
    temp = TakeTempName(path, [&](const std::string& name) { return (fd = MakeTemp(name)) >= 0; });
  }
  if (fd < 0) throw CannotCreate(path, errno);
  return std::make_unique<Staged>(*this, path, temp, fd);
}

std::map<std::string, PosixDisk::ReadAs>::iterator PosixDisk::FindRead(const std::string& path) {
  if (auto read = read_.find(path); read != read_.end()) return read;
  // The same name spelled otherwise, whatever stands there now, or another
  // name of the file that was read.
  struct stat st;
  const bool exists = stat(path.c_str(), &st) == 0;
  for (auto read = read_.begin(); read != read_.end(); ++read) {
    const Stamp& stamp = read->second.stamp;
    if (NormalPath(read->first) == NormalPath(path)) return read;
    if (exists && stamp.dev == st.st_dev && stamp.ino == st.st_ino) return read;
  }
  return read_.end();
}

bool PosixDisk::PutInPlace(Staged& file, bool& exchanged) {
  exchanged = false;
  // A file cannot be linked over another, so an unnamed file takes a name of
  // its own first, which the rename then puts in the target's place.
  if (file.temp_.empty()) {
    file.temp_ = TakeTempName(
        file.Name(), [&](const std::string& name) { return Link(file.fd_.get(), name) == 0; });
    if (file.temp_.empty()) return false;
  }
  // An exchange rather than a rename keeps what stood at the name, so that
  // it can be checked and, should it be another file than the one read, put
  // back. Where there is nothing to exchange with, or the file system cannot
  // exchange, it is a rename.
  struct stat st;
  if (lstat(file.Name().c_str(), &st) == 0) {
    if (Exchange(file.temp_, file.Name()) == 0) {
      exchanged = true;
      return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != ENOENT) return false;
  }
  if (Rename(file.temp_, file.Name()) != 0) return false;
  file.temp_.clear();
  return true;
}

bool PosixDisk::CopyAttrs(int from, int fd, bool ownerKept, bool groupKept) {
  // A list that grew between the two calls is asked for again.
  std::vector<char> names;
  for (;;) {
    ssize_t n = ListAttrs(from, nullptr, 0);
    if (n < 0 && errno == EOPNOTSUPP) return true;  // a file system without them
    if (n < 0) return false;
    names.resize(static_cast<size_t>(n));
    n = ListAttrs(from, names.data(), names.size());
    if (n >= 0) {
      names.resize(static_cast<size_t>(n));
      break;
    }
    if (errno != ERANGE) return false;
  }
  std::vector<uint8_t> value;
  for (size_t at = 0; at < names.size(); at += std::strlen(&names[at]) + 1) {
    const char* name = &names[at];
    ssize_t n;
    for (;;) {
      n = GetAttr(from, name, nullptr, 0);
      if (n < 0) break;
      value.resize(static_cast<size_t>(n));
      n = GetAttr(from, name, value.data(), value.size());
      if (n >= 0 || errno != ERANGE) break;
    }
    if (n < 0 && errno == ENODATA) continue;  // removed meanwhile
    if (n < 0) return false;
    value.resize(static_cast<size_t>(n));
    const bool acl = std::strcmp(name, kAclName) == 0;
    if (acl) NarrowAcl(value, ownerKept, groupKept);
    if (SetAttr(fd, name, value.data(), value.size()) == 0) continue;
    // Without its list, the mode would show the list's mask as the group's
    // rights: an access control list that cannot be copied fails.
    if (acl || !MayNotCopy(errno)) return false;
  }
  return true;
}

bool PosixDisk::CopyRights(int from, int fd) {
  struct stat old;
  if (Stat(from, old) != 0) return false;
  // The owner and the group each on their own: a user may keep the group of
  // a file they may not own. Only a refusal counts as not kept.
  if (Chown(fd, old.st_uid, static_cast<gid_t>(-1)) != 0 && errno != EPERM) return false;
  if (Chown(fd, static_cast<uid_t>(-1), old.st_gid) != 0 && errno != EPERM) return false;
  struct stat now;
  if (Stat(fd, now) != 0) return false;
  const bool ownerKept = now.st_uid == old.st_uid;
  const bool groupKept = now.st_gid == old.st_gid;
  // An access control list the new file took from its folder's default one
  // goes: the file is to have the old file's rights, no others.
  ssize_t acl = GetAttr(from, kAclName, nullptr, 0);
  if (acl < 0 && errno != ENODATA && errno != EOPNOTSUPP) return false;
  if (acl < 0 && RemoveAttr(fd, kAclName) != 0 && errno != ENODATA && errno != EOPNOTSUPP) {
    return false;
  }
  if (Chmod(fd, Narrowed(old.st_mode & 07777, ownerKept, groupKept)) != 0) return false;
  return CopyAttrs(from, fd, ownerKept, groupKept);
}

void PosixDisk::CheckReads(const std::string& name) {
  // The file read at the name itself, however the name is spelled, is
  // checked by Commit.
  const auto self = FindRead(name);
  for (const std::string& path : dependOn_) {
    auto read = read_.find(path);
    if (read == self || read == read_.end()) continue;
    struct stat now;
    if (stat(path.c_str(), &now) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) throw CannotOpen(path, errno);
    } else if (SameStamp(StampOf(now), read->second.stamp)) {
      continue;
    }
    throw ChangedSource(name, path);
  }
}

void PosixDisk::Ready(Staged& file) {
  if (file.ready_) return;
  const std::string& name = file.Name();
  auto fail = [&](int error) {
    file.Remove();
    return CannotCreate(name, error);
  };
  const int fd = file.fd_.get();
  // The file at the name now, if any: it is not replaced while another
  // process holds it for exclusive use (our shared hold keeps such a process
  // away until the rename). A file that exists but cannot even be opened is
  // not replaced either. A special file at the name is not waited for. A
  // symbolic link at the name counts as no file: it is replaced, and what it
  // points to is left alone.
  Fd old(Open(name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY));
  if (!old.ok() && errno != ENOENT && errno != ELOOP) throw fail(errno);
  if (old.ok() && !HoldShared(old.get())) throw fail(errno);
  // The rights go over from the file that was read at the name (through a
  // link too), or else from the regular file at the name.
  auto read = FindRead(name);
  int from = -1;
  if (read != read_.end()) {
    from = read->second.fd;
  } else if (old.ok()) {
    struct stat st;
    if (Stat(old.get(), st) != 0) throw fail(errno);
    if (S_ISREG(st.st_mode)) from = old.get();
  }
  // A new file has the rights a plain create in its folder gives. Made with
  // mode 0666, it took those of the folder's default access control list,
  // which a chmod would spoil (it sets the list's mask). Without one they
  // are 0666 less the umask, set here all the same: older kernels leave the
  // umask off an unnamed file on a file system without such lists.
  if (from >= 0 ? !CopyRights(from, fd)
                : !HasDefaultAcl(FolderOf(name)) && Chmod(fd, 0666 & ~CurrentUmask()) != 0) {
    throw fail(errno);
  }
  // The file takes the time at which it is readied to go in place, not that
  // of its last write: a stack map written before the object file is written
  // back must still be newer than it, or make and ninja would run the tool
  // again. The outputs of a run are readied in the order they go in place.
  if (Touch(fd) != 0) throw fail(errno);
  file.old_ = std::move(old);
  file.ready_ = true;
}

void PosixDisk::Commit(Staged& file) {
  SignalsHeld held;
  const std::string& name = file.Name();
  auto fail = [&](int error) {
    file.Remove();
    return CannotCreate(name, error);
  };
  const int fd = file.fd_.get();
  Ready(file);
  if (!file.durable_ && Sync(fd) != 0) throw fail(errno);
  auto read = FindRead(name);

  // Every file that was read must still be there as it was read, or the new
  // file would describe a file that is gone, and a rename over a file read
  // at the name would throw away what another process put there meanwhile
  // (a build that rewrote the object file while this run patched the old
  // one). Checked as late as can be, after the flush that takes the longest.
  if (read != read_.end()) {
    struct stat now;
    if (stat(name.c_str(), &now) != 0 || !SameStamp(StampOf(now), read->second.stamp)) {
      // Another run that wrote the same bytes first did this run's work.
      std::optional<Stamp> same = HoldsFile(name, fd, file.written_);
      file.Remove();
      if (!same) throw Changed(name);
      read->second.stamp = *same;
      return;
    }
  }
  try {
    CheckReads(name);
  } catch (const FatalError&) {
    file.Remove();
    throw;
  }
  bool exchanged = false;
  if (!PutInPlace(file, exchanged)) throw fail(errno);

  // And once more now that the new file is in place: a change made between
  // the check above and the rename is undone by swapping back. The file read
  // at the name came out of the exchange, its time of change set by it.
  try {
    if (exchanged && read != read_.end()) {
      struct stat out;
      if (stat(file.temp_.c_str(), &out) != 0 ||
          !SameContentStamp(StampOf(out), read->second.stamp)) {
        throw Changed(name);
      }
    }
    CheckReads(name);
  } catch (const FatalError&) {
    // Only the new file itself is ever moved or removed: another process
    // may have put a newer file of its own at the name meanwhile, which then
    // stays, and the earlier file stays at the temporary name.
    struct stat mine;
    const bool known = Stat(fd, mine) == 0;
    if (known && IsAt(mine, name)) {
      if (!exchanged) {
        unlink(name.c_str());
      } else if (Exchange(file.temp_, name) != 0) {
        // The earlier file stays at the temporary name, not removed.
        file.temp_.clear();
        throw CannotCreate(name, errno);
      }
    }
    if (!known || !IsAt(mine, file.temp_)) file.temp_.clear();
    file.Remove();
    throw;
  }
  file.Remove();  // the earlier file, after an exchange

  // Make the rename itself last. The new file is in place now, but a rename
  // that a crash could undo is reported all the same; only a file system
  // that cannot flush a folder at all (EINVAL) is taken as it is.
  Fd folder(Open(FolderOf(name), O_RDONLY | O_DIRECTORY));
  if (!folder.ok() || (Sync(folder.get()) != 0 && errno != EINVAL)) {
    throw CannotCreate(name, errno);
  }
  // The file read at the name is this one now, for the outputs that follow.
  if (read != read_.end()) {
    struct stat now;
    if (Stat(fd, now) != 0) throw CannotCreate(name, errno);
    read->second.stamp = StampOf(now);
  }
}

std::vector<int> PosixDisk::SyncAll(const std::vector<int>& fds) {
  std::vector<int> results(fds.size());
  std::vector<std::thread> others;
  auto sync = [&](size_t i) { results[i] = Sync(fds[i]) == 0 ? 0 : errno; };
  for (size_t i = 1; i < fds.size(); ++i) others.emplace_back(sync, i);
  if (!fds.empty()) sync(0);
  for (std::thread& other : others) other.join();
  return results;
}

void PosixDisk::MakeDurable(std::span<StagedFile* const> staged,
                            std::span<AppendFile* const> appended) {
  SignalsHeld held;
  // What each flush is for: a staged file, an appended one, or the folder of
  // an appended one that this opening created.
  struct Flush {
    Staged* staged = nullptr;
    Appender* log = nullptr;
    bool folder = false;
  };
  std::vector<int> fds;
  std::vector<Flush> flushes;
  std::vector<Fd> folders;
  for (StagedFile* file : staged) {
    // A stream has nothing to make durable.
    if (auto* s = dynamic_cast<Staged*>(file)) {
      Ready(*s);
      fds.push_back(s->fd_.get());
      flushes.push_back({.staged = s});
    }
  }
  for (AppendFile* file : appended) {
    auto* log = dynamic_cast<Appender*>(file);
    if (log == nullptr) {
      // Another kind of file makes itself durable.
      if (!file->Sync()) throw CannotWrite(file->Name(), errno);
      continue;
    }
    if (log->stream_) continue;
    fds.push_back(log->fd_.get());
    flushes.push_back({.log = log});
    if (!log->created_) continue;
    folders.emplace_back(Open(log->folder_, O_RDONLY | O_DIRECTORY));
    if (!folders.back().ok()) throw CannotWrite(log->Name(), errno);
    fds.push_back(folders.back().get());
    flushes.push_back({.log = log, .folder = true});
  }
  const std::vector<int> results = SyncAll(fds);
  for (size_t i = 0; i < flushes.size(); ++i) {
    const Flush& flush = flushes[i];
    // A file system that cannot flush a folder at all is taken as it is.
    const int error = flush.folder && results[i] == EINVAL ? 0 : results[i];
    if (error == 0) continue;
    if (flush.staged != nullptr) {
      flush.staged->Remove();
      throw CannotCreate(flush.staged->Name(), error);
    }
    throw CannotWrite(flush.log->Name(), error);
  }
  for (const Flush& flush : flushes) {
    if (flush.staged != nullptr) flush.staged->durable_ = true;
    if (flush.folder) flush.log->created_ = false;
  }
}

std::optional<PosixDisk::Stamp> PosixDisk::Holds(const std::string& path,
                                                 const std::vector<std::span<const uint8_t>>& parts,
                                                 size_t size) {
  // Whatever the name leads to, a link included: when it holds the bytes
  // already nothing is written at all.
  Fd fd(Open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (!fd.ok() && (errno == ENOENT || errno == ELOOP)) return std::nullopt;  // nothing there
  struct stat st;
  if (!fd.ok() || Stat(fd.get(), st) != 0) throw CannotCreate(path, errno);
  if (!S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) != size) return std::nullopt;
  // A small block at a time, so that a large file costs no second copy in
  // memory, nor the fresh pages of a large buffer.
  std::vector<uint8_t> block(std::min(size, size_t{64} << 10));
  for (auto part : parts) {
    while (!part.empty()) {
      size_t n = std::min(part.size(), block.size());
      ssize_t got = ReadAll(fd.get(), block.data(), n);
      if (got < 0) throw CannotCreate(path, errno);
      if (static_cast<size_t>(got) != n || std::memcmp(block.data(), part.data(), n) != 0) {
        return std::nullopt;
      }
      part = part.subspan(n);
    }
  }
  return StampOf(st);
}

std::optional<PosixDisk::Stamp> PosixDisk::HoldsFile(const std::string& path, int fd, off_t size) {
  Fd there(Open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  struct stat st;
  if (!there.ok() || Stat(there.get(), st) != 0 || !S_ISREG(st.st_mode) || st.st_size != size ||
      lseek(fd, 0, SEEK_SET) != 0) {
    return std::nullopt;
  }
  std::vector<uint8_t> mine(std::min(static_cast<size_t>(size), size_t{64} << 10));
  std::vector<uint8_t> theirs(mine.size());
  for (off_t left = size; left > 0;) {
    const size_t n = std::min(static_cast<size_t>(left), mine.size());
    if (ReadAll(fd, mine.data(), n) != static_cast<ssize_t>(n) ||
        ReadAll(there.get(), theirs.data(), n) != static_cast<ssize_t>(n) ||
        std::memcmp(mine.data(), theirs.data(), n) != 0) {
      return std::nullopt;
    }
    left -= static_cast<off_t>(n);
  }
  return StampOf(st);
}

std::unique_ptr<StagedFile> PosixDisk::StageReplacement(
    const std::string& path, const std::vector<std::span<const uint8_t>>& parts) {
  size_t size = 0;
  for (const auto& part : parts) size += part.size();
  if (size > static_cast<size_t>(kMaxFileSize)) {
    throw TooLargeToReadBack(path, size);
  }
  // A stream is written as it is: nothing there to compare with, or to
  // leave alone.
  const int kind = ExamineOutput(path);
  if (kind != 0 && kind != kStream) throw CannotCreate(path, kind);
  // Rewriting the same bytes would only give the file a new time, which
  // makes a build redo everything that depends on it. Whatever file holds
  // them, it is what this run would have written: the outputs that follow
  // describe it.
  if (kind == 0) {
    if (std::optional<Stamp> same = Holds(path, parts, size)) {
      if (auto read = FindRead(path); read != read_.end()) read->second.stamp = *same;
      return nullptr;
    }
  }
  // Signals are held back while a file is written; a stream, whose writes
  // may wait for a reader, keeps them.
  std::optional<SignalsHeld> held;
  if (kind == 0) held.emplace();
  std::unique_ptr<StagedFile> file = Stage(path);
  for (const auto& part : parts) {
    if (!file->Write(part.data(), part.size())) throw CannotCreate(path, errno);
  }
  // What went to a stream is there already.
  if (kind == kStream) return nullptr;
  return file;
}

std::unique_ptr<AppendFile> PosixDisk::OpenAppend(const std::string& path) {
  // Never through a link: one planted at the name would make every line go
  // to the file it points to, or create that file. Nothing but a regular
  // file is opened at all (a device may act on being opened), and the open
  // does not wait, should a FIFO be swapped in meanwhile.
  if (ExamineOutput(path) == kStream) {
    const int fd = OpenStream(path);
    if (fd < 0) return nullptr;
    return std::make_unique<Appender>(*this, path, fd, false, FolderOf(path), false, true);
  }
  struct stat st;
  const bool existed = lstat(path.c_str(), &st) == 0;
  if (existed && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    errno = NotRegular(st);
    return nullptr;
  }
  // Read too, to see whether the file ends in a line end; a log that may
  // only be written is appended to all the same.
  const int flags = O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  int fd = Open(path, O_RDWR | flags);
  const bool readable = fd >= 0;
  if (fd < 0 && errno == EACCES) fd = Open(path, O_WRONLY | flags);
  if (fd < 0) return nullptr;
  auto file = std::make_unique<Appender>(*this, path, fd, readable, FolderOf(path), !existed);
  if (Stat(fd, st) != 0) return nullptr;
  if (!S_ISREG(st.st_mode)) {
    errno = NotRegular(st);
    return nullptr;
  }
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

void PosixDisk::MakeFolders(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  // A file at the name, or at one above it, is no folder.
  if (!ec && !std::filesystem::is_directory(path, ec) && !ec)
    ec.assign(ENOTDIR, std::generic_category());
  if (ec) throw FatalError("Cannot create folder " + Quoted(path) + ": " + Reason(ec.value()));
}

FatalError CannotOpen(const std::string& name, int error) {
  return FatalError("Cannot open file " + Quoted(name) + ": " + Reason(error));
}

FatalError CannotCreate(const std::string& name, int error) {
  return FatalError("Cannot create file " + Quoted(name) + ": " + Reason(error));
}

FatalError TooLargeToReadBack(const std::string& name, size_t size) {
  return FatalError("Cannot create file " + Quoted(name) + ": it would be " + std::to_string(size) +
                    " bytes, and a file of 2 GiB or more cannot be read back");
}

FatalError CannotWrite(const std::string& name, int error) {
  return FatalError("Cannot write file " + Quoted(name) + ": " + Reason(error));
}

Disk& RealDisk() {
  static PosixDisk disk;
  return disk;
}
