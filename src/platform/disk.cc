#include "platform/disk.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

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

bool WriteAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// An open descriptor, optionally holding an exclusive lock until it closes.
class RealOutputFile : public OutputFile {
 public:
  RealOutputFile(std::string name, int fd) : OutputFile(std::move(name)), fd_(fd) {}
  bool Write(const void* data, size_t n) override { return WriteAll(fd_.get(), data, n); }

 private:
  Fd fd_;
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

class RealDiskImpl : public Disk {
 public:
  bool IsFile(const std::string& path) override {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }

  bool SameFile(const std::string& a, const std::string& b) override {
    struct stat sa, sb;
    bool has_a = stat(a.c_str(), &sa) == 0;
    bool has_b = stat(b.c_str(), &sb) == 0;
    if (has_a && has_b) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (has_a != has_b) return false;
    return NormalPath(a) == NormalPath(b);
  }

  std::vector<uint8_t> ReadFile(const std::string& path) override {
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) throw CannotOpen(path, errno);
    struct stat st;
    if (fstat(fd.get(), &st) != 0) throw CannotOpen(path, errno);
    // Sizes and offsets in the model are signed 32-bit.
    if (st.st_size > INT32_MAX) throw CannotOpen(path, EFBIG);
    std::vector<uint8_t> data(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < data.size()) {
      ssize_t r = read(fd.get(), data.data() + got, data.size() - got);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) throw CannotOpen(path, errno);
      if (r == 0) break;  // the file shrank while we read it
      got += static_cast<size_t>(r);
    }
    data.resize(got);
    return data;
  }

  std::unique_ptr<OutputFile> CreateExclusive(const std::string& path) override {
    // Open without truncating: the lock must be ours before the file is emptied.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) throw CannotCreate(path, errno);
    auto file = std::make_unique<RealOutputFile>(path, fd);
    if (!TryLock(fd) || ftruncate(fd, 0) != 0) throw CannotCreate(path, errno);
    return file;
  }

  std::unique_ptr<OutputFile> OpenAppend(const std::string& path) override {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    auto file = std::make_unique<RealOutputFile>(path, fd);
    // Asked for only to learn whether another open file holds it; not kept,
    // so that a file left open for appending keeps no later writer away.
    if (!TryLock(fd)) return nullptr;
    flock(fd, LOCK_UN);
    return file;
  }

  void ReplaceFile(const std::string& path,
                   const std::vector<std::span<const uint8_t>>& parts) override {
    // Replace the file a link points to, not the link.
    std::string target = path;
    std::error_code ec;
    if (std::filesystem::is_symlink(path, ec)) {
      std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
      if (!ec) target = resolved.string();
    }

    // An existing file that another open file holds for exclusive use may not
    // be replaced; keep our own hold on it until the new file is in place.
    Fd old(open(target.c_str(), O_RDONLY | O_CLOEXEC));
    mode_t mode = 0666 & ~CurrentUmask();
    if (old.ok()) {
      if (!TryLock(old.get())) throw CannotCreate(path, errno);
      struct stat st;
      if (fstat(old.get(), &st) == 0) mode = st.st_mode & 07777;
    }

    // Write the whole new file beside the old one, then rename it over the
    // old one: a failure on the way leaves the old file whole.
    std::filesystem::path tmpPath(target);
    std::string tmpName = ".";
    tmpName += tmpPath.filename().string();
    tmpName += ".XXXXXX";
    std::string tmpl = tmpPath.replace_filename(tmpName).string();
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) throw CannotCreate(path, errno);
    Fd tmp(fd);
    auto fail = [&](int error) {
      unlink(name.data());
      return CannotCreate(path, error);
    };
    for (const auto& part : parts) {
      if (!WriteAll(fd, part.data(), part.size())) throw fail(errno);
    }
    if (fchmod(fd, mode) != 0 || fsync(fd) != 0) throw fail(errno);
    if (rename(name.data(), target.c_str()) != 0) throw fail(errno);
  }

  std::string ExecutablePath() override {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
  }

 private:
  static mode_t CurrentUmask() {
    mode_t m = umask(0);
    umask(m);
    return m;
  }
};

}  // namespace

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
  static RealDiskImpl disk;
  return disk;
}
