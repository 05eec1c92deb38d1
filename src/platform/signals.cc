#include "platform/signals.h"

#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

namespace {

sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaddset(&set, sig);
  return set;
}

// Where SignalsHeld and a watch meet: how many SignalsHeld live, in any
// thread, counted under the lock that a watched signal is let go under.
std::mutex gateLock;
std::condition_variable gateFree;
int holders = 0;

}  // namespace

SignalsHeld::SignalsHeld() {
  const sigset_t set = EndingSignals();
  pthread_sigmask(SIG_BLOCK, &set, &old_);
  std::lock_guard lock(gateLock);
  ++holders;
}

SignalsHeld::~SignalsHeld() {
  {
    std::lock_guard lock(gateLock);
    if (--holders == 0) gateFree.notify_all();
  }
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

SignalWatch::SignalWatch() {
  const sigset_t set = EndingSignals();
  pthread_sigmask(SIG_BLOCK, &set, &old_);
  try {
    thread_ = std::thread([this] { Watch(); });
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    throw;
  }
}

SignalWatch::~SignalWatch() {
  // The watch's own end is a signal sent to its thread alone.
  pthread_kill(thread_.native_handle(), SIGTERM);
  thread_.join();
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

void SignalWatch::Watch() {
  const sigset_t set = EndingSignals();
  for (;;) {
    siginfo_t info;
    const int sig = sigwaitinfo(&set, &info);
    if (sig < 0) continue;  // interrupted
    // The watch's own end: sent by this process (glibc gives a signal sent
    // to a thread the code of one sent to the process).
    if (info.si_code == SI_USER && info.si_pid == getpid()) return;
    std::unique_lock lock(gateLock);
    gateFree.wait(lock, [] { return holders == 0; });
    // Sent again to this thread, and let through: it does what it would have
    // done to the process, while no file is half way into place and none
    // can start to be.
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_kill(pthread_self(), sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    pthread_sigmask(SIG_BLOCK, &one, nullptr);
  }
}
