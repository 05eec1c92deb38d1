#include "driver/jobs.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace {

// The descriptors one run may have open at once, with room to spare: the
// object file, the stack map and the error log staged or added to, and the
// few that putting a file in place opens.
constexpr int64_t kRunDescriptors = 16;
// Those of the call itself: the standard three, the SARIF log, and what the
// system libraries may open.
constexpr int64_t kCallDescriptors = 16;

}  // namespace

size_t JobCount(std::optional<int64_t> asked, size_t files) {
  const int64_t fit = (OpenFileLimit() - kCallDescriptors) / kRunDescriptors;
  const int64_t jobs = std::min({asked.value_or(UsableCores()), static_cast<int64_t>(files), fit});
  return static_cast<size_t>(std::max<int64_t>(jobs, 1));
}

void RunEach(size_t threads, size_t count, const std::function<void(size_t)>& task,
             const std::function<void(size_t)>& turn) {
  std::atomic<size_t> next = 0;
  std::mutex lock;  // over ended and thrown
  std::condition_variable endedOne;
  std::vector<bool> ended(count);
  std::vector<std::exception_ptr> thrown(count);
  auto work = [&] {
    for (size_t i; (i = next++) < count;) {
      std::exception_ptr error;
      try {
        task(i);
      } catch (...) {
        error = std::current_exception();
        next = count;  // no more are started
      }
      std::lock_guard hold(lock);
      ended[i] = true;
      thrown[i] = error;
      endedOne.notify_all();
    }
  };
  std::vector<std::jthread> workers;
  try {
    while (workers.size() < threads) workers.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads than asked for: the system has no more to give.
  }
  if (workers.empty()) {
    for (size_t i = 0; i < count; ++i) {
      turn(i);
      task(i);
    }
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    turn(i);
    std::unique_lock hold(lock);
    endedOne.wait(hold, [&] { return ended[i]; });
    if (thrown[i]) {
      const std::exception_ptr error = thrown[i];
      hold.unlock();
      workers.clear();  // waits for the runs under way
      std::rethrow_exception(error);
    }
  }
}
