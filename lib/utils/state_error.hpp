#pragma once
// A refusal because something is not in a state that allows the operation
// (a file that must not be opened, a path outside its folder). Its
// description, what(), reads "Bad state: " and the sentence; message() is
// the sentence alone.
#include <stdexcept>
#include <string>

namespace quarn {

class StateError : public std::runtime_error {
public:
  explicit StateError(const std::string& message) : std::runtime_error("Bad state: " + message), message_(message) {}
  const std::string& message() const { return message_; }

private:
  std::string message_;
};

} // namespace quarn
