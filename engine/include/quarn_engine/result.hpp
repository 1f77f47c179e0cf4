#pragma once
// The outcome of an asynchronous platform call. Plug-ins never throw into the
// main loop: a failure travels back as a PlatformError in the result.
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace quarn::engine {

struct PlatformError {
  // A short machine word ("unavailable", "locked", "invalid_argument", ...).
  std::string code;
  // One sentence for logs and messages. Never carries a secret.
  std::string message;
};

template <typename T>
class Result {
public:
  static Result success(T value) { return Result(std::in_place_index<0>, std::move(value)); }
  static Result failure(std::string code, std::string message) {
    return Result(std::in_place_index<1>, PlatformError{std::move(code), std::move(message)});
  }
  static Result failure(PlatformError error) { return Result(std::in_place_index<1>, std::move(error)); }

  bool ok() const { return v_.index() == 0; }
  const T& value() const {
    if (!ok()) throw std::logic_error("value() of a failed platform result");
    return std::get<0>(v_);
  }
  T& value() {
    if (!ok()) throw std::logic_error("value() of a failed platform result");
    return std::get<0>(v_);
  }
  const PlatformError& error() const {
    if (ok()) throw std::logic_error("error() of a successful platform result");
    return std::get<1>(v_);
  }

private:
  template <std::size_t I, typename V>
  Result(std::in_place_index_t<I> tag, V&& v) : v_(tag, std::forward<V>(v)) {}
  std::variant<T, PlatformError> v_;
};

template <>
class Result<void> {
public:
  static Result success() { return Result(); }
  static Result failure(std::string code, std::string message) {
    Result r;
    r.error_ = PlatformError{std::move(code), std::move(message)};
    return r;
  }
  static Result failure(PlatformError error) {
    Result r;
    r.error_ = std::move(error);
    return r;
  }

  bool ok() const { return !error_.has_value(); }
  const PlatformError& error() const {
    if (ok()) throw std::logic_error("error() of a successful platform result");
    return *error_;
  }

private:
  std::optional<PlatformError> error_;
};

// Completion callbacks of platform calls. Unless an interface says otherwise
// each is called exactly once, on the main loop, and never before the call
// that was given it has returned.
template <typename T>
using Completion = std::function<void(Result<T>)>;

} // namespace quarn::engine
