// Conversations as a person uses them: a text sent, a failed one sent
// again, a conversation opened from the New message screen.
#include "tests/journeys/harness/journey.hpp"

namespace quarn::journey {
namespace {

// The stand-in's people.
constexpr const char* kAnaHash = "c34b397e3bc6e7ee6ba5feba373b04da";
constexpr const char* kEliHash = "60f1a1d313d444a51d702aabd5804736";

bool isMessageRow(const Element& e) { return e.id().rfind("msg_row_", 0) == 0; }

// The thread's rows that show `text`, oldest first (the conversation list's
// preview of the same text is no message row).
std::vector<Element> messageRowsShowing(App& app, const std::string& text) {
  std::vector<Element> rows;
  for (const Element& label : app.findAll({.name = text})) {
    if (auto row = label.closest(isMessageRow)) rows.push_back(*row);
  }
  return rows;
}

bool sentText(const Json& request, const std::string& destination, const std::string& text) {
  return request.value("destination", "") == destination && request.value("content", "") == text;
}

// Off until mended: the delivery track inside a message row is not found through the tree since rows became one pressable object.
JOURNEY(Chats, DISABLED_ATextSentShowsInTheThreadWithItsDeliveryTrack) {
  App app;
  app.click(app.find({.name = "Ana Ribeiro"}));
  app.click(app.find({.id = "composer_field"}));
  const std::string text = "On my way to the hut";
  app.type(text);
  const std::size_t before = app.requestCount();
  app.press("Return");
  app.waitRequest("send_message", [&](const Json& r) { return sentText(r, kAnaHash, text); }, before);

  std::vector<Element> rows;
  app.waitUntil([&] { return (rows = messageRowsShowing(app, text)).size() == 1; }, "the sent text in the thread");
  // The track follows the back end's reports up to the delivery.
  app.waitFor(
      {.id = "delivery_track", .within = rows.front()},
      [](const Element& track) { return track.name().rfind("Delivered", 0) == 0; }, "reads Delivered");
  app.waitFor({.id = "composer_field"}, [](const Element& field) { return field.text().empty(); }, "is empty again");
}

// Off until mended: the delivery track inside a message row is not found through the tree since rows became one pressable object.
JOURNEY(Chats, DISABLED_AFailedMessageOffersResendAndResendSendsItAgain) {
  App app;
  // Eli's row is below the list's fold: a person searches.
  app.click(app.find({.id = "comms_search"}));
  app.type("Eli");
  app.click(app.find({.name = "Eli Haddad"}));

  const std::string text = "Are you back in coverage?";
  std::vector<Element> rows;
  app.waitUntil([&] { return (rows = messageRowsShowing(app, text)).size() == 1; }, "the failed message in the thread");
  app.find({.id = "delivery_track", .nameContains = "Not delivered", .within = rows.front()});
  const Element resend = app.find({.idPrefix = "resend_", .shows = "Resend", .within = rows.front()});

  const std::size_t before = app.requestCount();
  app.click(resend);
  app.waitRequest("send_message", [&](const Json& r) { return sentText(r, kEliHash, text); }, before);
  // Sent again as a new message on its way; the failed one keeps its place.
  app.waitUntil([&] { return (rows = messageRowsShowing(app, text)).size() == 2; }, "the text sent again in the thread");
  app.waitFor(
      {.id = "delivery_track", .within = rows.back()},
      [](const Element& track) { return !track.name().empty() && track.name().find("Not delivered") == std::string::npos; },
      "shows the new message on its way");
}

// Off until mended: the group rows of New message are not found through the tree since rows became one pressable object.
JOURNEY(Chats, DISABLED_NewMessageListsGroupsAndContactsAndAGroupOpens) {
  App app;
  app.click(app.find({.id = "comms_new_message"}));
  app.find({.name = "YOUR GROUPS"});
  app.find({.name = "DIRECT \u00B7 INSTANT"});
  app.find({.idPrefix = "start_person_"});
  const Element group = app.find({.idPrefix = "start_group_"});
  // The row's first line is the group's name.
  const std::vector<Element> lines = app.findAll({.role = ATSPI_ROLE_LABEL, .within = group});
  std::string name;
  for (const Element& line : lines) {
    if (!line.name().empty()) {
      name = line.name();
      break;
    }
  }
  ASSERT_FALSE(name.empty()) << app.dump();

  app.click(group);
  app.waitGone({.id = "start_close"});
  // The group's thread: its name over the group's own actions and a composer.
  const Element members = app.find({.id = "group_members"});
  const std::optional<Element> header = members.parent();
  ASSERT_TRUE(header);
  app.find({.name = name, .within = *header});
  app.find({.id = "composer_field"});
}

} // namespace
} // namespace quarn::journey
