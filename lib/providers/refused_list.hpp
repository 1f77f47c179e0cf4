#pragma once
// A long list (the contacts, the conversations) whose reply the link
// refused as too large. Asking again at once brings the same refusal and,
// past the socket's limit, a closed connection whose reconnection asks
// again: the list is asked for once more after a pause, and after a second
// refusal not until something that could shorten it has happened.
#include <cstdint>

namespace quarn {

class RefusedList {
public:
  static constexpr std::int64_t kRetryAfterMs = 60'000;

  // The list held is not the back end's: its last reply was refused.
  bool refused() const { return refusals_ > 0; }
  bool mayAsk(std::int64_t nowMono) const { return refusals_ == 0 || (refusals_ == 1 && nowMono >= retryAt_); }
  // Whether this refusal is the first (the one after which it is asked again).
  bool onRefused(std::int64_t nowMono) {
    ++refusals_;
    retryAt_ = nowMono + kRetryAfterMs;
    return refusals_ == 1;
  }
  // A reply came, or something changed that may have shortened the list.
  void clear() { refusals_ = 0; }

private:
  int refusals_ = 0;
  std::int64_t retryAt_ = 0;
};

} // namespace quarn
