#include "driver/relay.h"

Relay::Relay(std::ostream& out, std::ostream& err, FindingSink* sarif)
    : sarif_(sarif), out_(*this, out), err_(*this, err) {}

int Relay::Channel::overflow(int c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  relay.Write(*this, {&ch, 1});
  return c;
}

std::streamsize Relay::Channel::xsputn(const char* data, std::streamsize n) {
  relay.Write(*this, {data, static_cast<size_t>(n)});
  return n;
}

int Relay::Channel::sync() {
  // What is kept goes on, and is flushed, with the turn.
  relay.KeepOrPass([] {}, [&] { to.flush(); });
  return 0;
}

template <typename Keep, typename Pass>
void Relay::KeepOrPass(Keep keep, Pass pass) {
  // Once open, the relay stays open: only a run that has not seen it open
  // yet takes the lock, and Open keeps it while it passes on what was kept.
  if (!open_.load(std::memory_order_acquire)) {
    std::lock_guard lock(lock_);
    if (!open_.load(std::memory_order_relaxed)) return keep();
  }
  pass();
}

void Relay::Write(Channel& channel, std::string_view bytes) {
  KeepOrPass(
      [&] {
        Text* last = kept_.empty() ? nullptr : std::get_if<Text>(&kept_.back());
        if (last != nullptr && last->channel == &channel) {
          last->bytes += bytes;
        } else {
          kept_.push_back(Text{&channel, std::string(bytes)});
        }
      },
      [&] { channel.to.write(bytes.data(), static_cast<std::streamsize>(bytes.size())); });
}

void Relay::Add(const Finding& finding) {
  KeepOrPass(
      [&] {
        kept_.push_back(KeptFinding{finding, std::string(finding.file),
                                    std::string(finding.procedure), std::string(finding.message)});
      },
      [&] { sarif_->Add(finding); });
}

void Relay::Open() {
  std::lock_guard lock(lock_);
  for (const Kept& kept : kept_) {
    if (const Text* text = std::get_if<Text>(&kept)) {
      text->channel->to.write(text->bytes.data(), static_cast<std::streamsize>(text->bytes.size()));
    } else {
      const KeptFinding& keptFinding = std::get<KeptFinding>(kept);
      Finding finding = keptFinding.finding;
      finding.file = keptFinding.file;
      finding.procedure = keptFinding.procedure;
      finding.message = keptFinding.message;
      sarif_->Add(finding);
    }
  }
  kept_.clear();
  kept_.shrink_to_fit();
  // Shown at once, not when the run writes again.
  out_.to.flush();
  err_.to.flush();
  open_.store(true, std::memory_order_release);
}
