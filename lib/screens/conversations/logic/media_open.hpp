#pragma once
// Opening a received attachment: safe files are written to a fresh private
// folder and handed to the desktop's opener, the folder going again 20 s
// later; anything else is only offered as a ".bin" export after the user
// confirms. Reports by snack bars, never to the caller.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "lib/models/message.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/conversations/logic/comms_state.hpp"
#include "lib/utils/async.hpp"
#include "lib/utils/clock.hpp"

namespace quarn {

struct SaveWithoutOpeningPrompt {
  std::string title;
  std::string body;
  friend bool operator==(const SaveWithoutOpeningPrompt&, const SaveWithoutOpeningPrompt&) = default;
};

// The confirmation shown before a file that may not be opened is exported.
SaveWithoutOpeningPrompt saveWithoutOpeningPrompt(const std::optional<std::string>& attachmentName,
                                                  const std::string& fileName);

struct MediaOpenEnv {
  // The message's bytes (the store's shared fetch), nothing when unavailable.
  std::function<Task<MediaBytesPtr>(std::string messageId)> fetch;
  // The "Save attachment without opening?" dialog: true for "Save file".
  std::function<Task<bool>(SaveWithoutOpeningPrompt prompt)> confirm;
  std::function<void(const CommsNotice&)> notice;
  // False once the screen is gone.
  std::function<bool()> alive;
  Clock* clock = nullptr; // unset: the system clock
};

Task<void> saveAndOpenMedia(MediaOpenEnv env, Message message);

} // namespace quarn
