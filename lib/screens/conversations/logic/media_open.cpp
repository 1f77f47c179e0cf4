/*
 * Fetches a message's bytes, then takes one of two routes by what canOpenAttachment says of name
 * and content: hand the file to the desktop, or ask and export it unopened. Exceptions from either
 * route are turned into a log line and a notice once the try block is left.
 */
#include "lib/screens/conversations/logic/media_open.hpp"

#include <exception>

#include "lib/services/attachment_opening.hpp"
#include "lib/utils/log.hpp"

namespace quarn {

SaveWithoutOpeningPrompt saveWithoutOpeningPrompt(const std::optional<std::string>& attachmentName,
                                                  const std::string& fileName) {
  return {.title = "Save attachment without opening?",
          .body = "Claimed extension: " + attachmentExtensionLabel(attachmentName) +
                  ". This file type or content is not supported for direct opening. Save it as \"" + fileName +
                  "\" only if you trust its source. Quarn will not open this file."};
}

// Both parameters are taken by value, so they live in the coroutine's frame and the lambdas'
// references to env stay good across each co_await.
Task<void> saveAndOpenMedia(MediaOpenEnv env, Message message) {
  Clock& clock = env.clock ? *env.clock : Clock::system();
  // An unset alive counts as a screen that is still there.
  auto alive = [&env]() { return !env.alive || env.alive(); };
  auto notice = [&](CommsNotice n) {
    if (alive() && env.notice) env.notice(n);
  };
  std::exception_ptr failure;
  try {
    auto fetching = env.fetch(message.id);
    MediaBytesPtr bytes = co_await std::move(fetching);
    if (!bytes) {
      notice({"File not available", 4000});
      co_return;
    }
    const bool openable = canOpenAttachment(message.attachmentName, *bytes);
    // A file that may not be opened passes no attachment name on, so its saved name does not come
    // from the message's claim.
    const std::string fileName =
        safeAttachmentFileName(openable ? message.attachmentName : std::nullopt, message.id);
    if (!openable) {
      if (!alive()) co_return;
      auto asking = env.confirm(saveWithoutOpeningPrompt(message.attachmentName, fileName));
      const bool yes = co_await std::move(asking);
      // Checked again because the screen can go while the dialog waits for its answer.
      if (!yes || !alive()) co_return;
      auto exporting = exportAttachmentFile(*bytes, fileName);
      if (co_await std::move(exporting)) notice({"Attachment saved without opening", 4000});
      co_return;
    }
    auto opening = openThroughHandoffFolder(fileName, *bytes, clock);
    co_await std::move(opening);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  std::string description = "unknown error";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    description = e.what();
  } catch (...) {
  }
  consoleLog("Failed to open media: " + description);
  notice({"Failed to open: " + description});
}

} // namespace quarn
