#pragma once
// The question whether to keep computing a slow stamp, without a display:
// its text, the dialog's answer-once rule, and the host that asks about the
// store's pending prompts one at a time, wherever the user is. The GTK host
// (lib/screens/conversations/slow_stamp_prompt_host.hpp) hands in the dialog and the
// frame timing.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/models/slow_stamp_prompt.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/utils/async.hpp"
#include "lib/utils/notifier.hpp"

namespace quarn {

// "about a minute" below 90 s, else "about N minutes" (N rounded, halves up).
std::string slowStampDuration(std::int64_t waitingSecs);
std::string slowStampText(const SlowStampPrompt& prompt);

inline constexpr const char* kSlowStampTitle = "Still preparing your message";
inline constexpr const char* kStopSendingFailed = "Couldn't stop sending \u2014 the message may still go out.";

// One dialog's answer: at most one, whether given or closed by itself.
class SlowStampDialogCore {
public:
  explicit SlowStampDialogCore(SlowStampPrompt prompt) : prompt_(std::move(prompt)) {}
  // True once, when the prompt has left the pending list before an answer.
  bool closesItself(const std::vector<SlowStampPrompt>& pending);
  // The value the first time; nothing afterwards.
  std::optional<bool> answer(bool keepGoing);
  bool closed() const { return closed_; }
  const SlowStampPrompt& prompt() const { return prompt_; }

private:
  SlowStampPrompt prompt_;
  bool closed_ = false;
};

struct SlowStampHostHooks {
  // Runs fn once after the next frame.
  std::function<void(std::function<void()>)> afterFrame;
  // Whether the root navigator can show a dialog now.
  std::function<bool()> ready;
  // Shows the dialog; gives its answer, or nothing when it closed itself.
  std::function<Task<std::optional<bool>>(SlowStampPrompt prompt)> showDialog;
  // A snack bar over the root navigator.
  std::function<void(std::string text, std::int64_t durationMs)> notice;
};

class SlowStampHostCore {
public:
  explicit SlowStampHostCore(SlowStampHostHooks hooks) : hooks_(std::move(hooks)) {}
  ~SlowStampHostCore() { life_.kill(); }
  SlowStampHostCore(const SlowStampHostCore&) = delete;
  SlowStampHostCore& operator=(const SlowStampHostCore&) = delete;

  // The store it follows; a new one is checked at once.
  void setStore(QuarnProvider* store);
  void onChanged();
  bool showing() const { return showing_; }

private:
  static Task<void> show(SlowStampHostCore* self, WeakLife life, SlowStampPrompt prompt);
  SlowStampHostHooks hooks_;
  QuarnProvider* store_ = nullptr;
  Subscription sub_;
  bool showing_ = false;
  LifeToken life_;
};

} // namespace quarn
