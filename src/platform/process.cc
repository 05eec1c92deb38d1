#include "platform/process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <thread>

bool SetUpProcess() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open gives the lowest free number, which is fd itself: those below it
    // are open by now.
    if (open("/dev/null", O_RDWR) < 0) return false;
  }
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  return true;
}

int UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return CPU_COUNT(&set);
  // More processors than a cpu_set_t holds: the whole machine's count.
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

int64_t OpenFileLimit() {
  constexpr int64_t kNoLimit = std::numeric_limits<int64_t>::max();
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return kNoLimit;
  return static_cast<int64_t>(std::min<rlim_t>(limit.rlim_cur, kNoLimit));
}
