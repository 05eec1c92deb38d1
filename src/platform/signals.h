// The signals that end a run from the keyboard or the system (SIGHUP, SIGINT,
// SIGQUIT, SIGTERM): held back while a file is written and put in place, so
// that a run they end leaves each file either as it was or whole and new.
#pragma once

#include <signal.h>

#include <thread>

// Holds back those signals in this thread while it lives; one that arrives
// meanwhile is delivered when it ends, after the file being written is whole
// again.
class SignalsHeld {
 public:
  SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
  ~SignalsHeld();

 private:
  sigset_t old_;
};

// For files run at once on several threads. A signal mask is a thread's own,
// and the system gives a signal sent to the process to any thread that does
// not hold it back: one thread's SignalsHeld would not keep the signal from
// ending the process through another. So while a SignalWatch lives, the
// thread that made it and every thread started from it meanwhile hold the
// signals back all the time, and a thread of the watch's own takes each one
// that comes. It waits until no SignalsHeld lives in any thread, and then,
// while none can begin, lets the signal act as it would have without the
// watch: by default the process ends; one ignored is ignored.
class SignalWatch {
 public:
  // Throws std::system_error when its thread cannot start; nothing is held
  // back then.
  SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;
  // Ends the watch's thread; a signal that came meanwhile, not taken yet,
  // is delivered as the mask is put back.
  ~SignalWatch();

 private:
  void Watch();

  sigset_t old_;
  std::thread thread_;
};
