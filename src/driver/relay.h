// What the run on one FILE shows, passed on in the order of the FILEs however
// the runs overlap (-j): its console text on standard output and standard
// error, and its findings for the SARIF log. The run whose turn it is writes
// straight through; what a run whose turn has not come yet writes is kept, in
// order, until the runs before it are done, and then goes on as it would
// have, byte for byte. Where both go to one file they interleave as they
// would have too, as long as the error stream flushes the output stream
// before each write, as std::cerr, tied to std::cout, does.
//
// What is kept costs memory until its turn: the console text as it is, and a
// copy of every finding that goes to a SARIF log.
#pragma once

#include <atomic>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <variant>
#include <vector>

#include "driver/diagnostics.h"

class Relay : public FindingSink {
 public:
  // sarif may be null: no findings come.
  Relay(std::ostream& out, std::ostream& err, FindingSink* sarif);
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // The streams the run writes to, in place of out and err.
  std::ostream& Out() { return out_.stream; }
  std::ostream& Err() { return err_.stream; }
  void Add(const Finding& finding) override;

  // The turn has come: what was kept goes on, and from now on everything
  // goes straight through. Called on another thread than the run's, while
  // nothing else writes to out, err or the SARIF log.
  void Open();

 private:
  // One of the two streams: an unbuffered stream buffer that hands every
  // write and flush to the relay at once.
  struct Channel : std::streambuf {
    Channel(Relay& relay, std::ostream& to) : relay(relay), to(to), stream(this) {}
    int overflow(int c) override;
    std::streamsize xsputn(const char* data, std::streamsize n) override;
    int sync() override;

    Relay& relay;
    std::ostream& to;
    std::ostream stream;
  };
  // Bytes written to one channel.
  struct Text {
    Channel* channel;
    std::string bytes;
  };
  // A finding and copies of its text, which its views are set to again when
  // it goes on.
  struct KeptFinding {
    Finding finding;
    std::string file, procedure, message;
  };
  using Kept = std::variant<Text, KeptFinding>;

  // Calls keep under the lock while the turn has not come, else pass.
  template <typename Keep, typename Pass>
  void KeepOrPass(Keep keep, Pass pass);
  void Write(Channel& channel, std::string_view bytes);

  FindingSink* sarif_;
  Channel out_;
  Channel err_;
  std::atomic<bool> open_ = false;
  std::mutex lock_;  // over kept_, while not open
  std::vector<Kept> kept_;
};
