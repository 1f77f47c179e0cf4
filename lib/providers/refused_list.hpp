#pragma once
// A long list (the contacts, the conversations) whose reply the link
// refused as too large. Asking again at once brings the same refusal and,
// past the socket's limit, a closed connection whose reconnection asks
// again: the list is asked for once more after a pause, and after a second
// refusal not until something that could shorten it has happened.
#include <cstdint>
#include <string>

namespace quarn {

class RefusedList {
public:
  static constexpr std::int64_t kRetryAfterMs = 60'000;

  // The list held is not the back end's: its last reply was refused.
  bool refused() const { return refusals_ > 0; }
  bool mayAsk(std::int64_t nowMono) const { return refusals_ == 0 || (refusals_ == 1 && nowMono >= retryAt_); }
  // Whether this refusal is the first (the one after which it is asked again).
  bool onRefused(std::int64_t nowMono, bool forSize = true) {
    forSize_ = forSize;
    ++refusals_;
    retryAt_ = nowMono + kRetryAfterMs;
    return refusals_ == 1;
  }
  // A reply came, or something changed that may have shortened the list.
  void clear() { refusals_ = 0; }
  // The last refusal was for the reply's size; otherwise for its shape
  // (nested too deep), which no shorter list mends by itself.
  bool forSize() const { return forSize_; }

private:
  int refusals_ = 0;
  bool forSize_ = true;
  std::int64_t retryAt_ = 0;
};

// What a screen says in place of a refused list. `items` names what the
// list holds ("contacts"), `list` the list ("contact list"), `change` when
// it is asked for again ("contacts change").
struct RefusedListNotice {
  std::string title;
  std::string body;
};
RefusedListNotice refusedListNotice(bool forSize, const std::string& items, const std::string& list,
                                    const std::string& change);

} // namespace quarn
