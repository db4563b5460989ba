// How long to wait before trying a peer that failed again: a pause that
// doubles with each failure in a row, from the first up to the longest, and
// starts over once the peer answers.
#pragma once

#include <algorithm>
#include <chrono>

namespace nexil {

class Backoff {
 public:
  using Pause = std::chrono::microseconds;

  constexpr Backoff(Pause first, Pause longest) : first_(first), longest_(longest) {}

  // The pause before the next try.
  Pause next() {
    pause_ = pause_ == Pause::zero() ? first_ : std::min(pause_ * 2, longest_);
    return pause_;
  }
  // The peer answered: the next failure waits the first pause again.
  void reset() { pause_ = Pause::zero(); }

 private:
  Pause first_, longest_;
  Pause pause_ = Pause::zero();
};

// The pauses before trying again a bus or a server that is there but does
// not answer: a second at first, half a minute at most.
constexpr Backoff reconnectBackoff() {
  return {std::chrono::seconds(1), std::chrono::seconds(30)};
}

}  // namespace nexil
