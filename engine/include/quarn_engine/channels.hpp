#pragma once
// Named method channels: a call by method name with a JSON argument, answered
// once with a value, an error, or "missing implementation" when nothing on
// this platform serves the channel.
#include <functional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace quarn::engine {

using ChannelValue = nlohmann::ordered_json;

// The answer of a channel that nobody registered.
inline constexpr const char* kMissingImplementation = "missing implementation";

struct MethodCall {
  std::string method;
  ChannelValue arguments;
};

class MethodResponse {
public:
  enum class Kind { success, error, missingImplementation };

  static MethodResponse success(ChannelValue value = nullptr) {
    MethodResponse r(Kind::success);
    r.value_ = std::move(value);
    return r;
  }
  static MethodResponse error(std::string code, std::string message, ChannelValue details = nullptr) {
    MethodResponse r(Kind::error);
    r.code_ = std::move(code);
    r.message_ = std::move(message);
    r.value_ = std::move(details);
    return r;
  }
  static MethodResponse missingImplementation() {
    MethodResponse r(Kind::missingImplementation);
    r.message_ = kMissingImplementation;
    return r;
  }

  Kind kind() const { return kind_; }
  bool isSuccess() const { return kind_ == Kind::success; }
  bool isMissingImplementation() const { return kind_ == Kind::missingImplementation; }
  // The result on success, the details on an error.
  const ChannelValue& value() const { return value_; }
  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }

private:
  explicit MethodResponse(Kind k) : kind_(k) {}
  Kind kind_;
  ChannelValue value_;
  std::string code_;
  std::string message_;
};

// Answers a call. The registry makes every reply count once and arrive on the
// main loop after the invoking call has returned.
using MethodReply = std::function<void(MethodResponse)>;
using MethodHandler = std::function<void(const MethodCall&, MethodReply)>;

} // namespace quarn::engine
