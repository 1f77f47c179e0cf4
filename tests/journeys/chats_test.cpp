// Conversations as a person uses them: a text sent, a failed one sent
// again, a text sent a little above the bottom, a conversation opened from
// the New message screen.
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
  for (const Element& found : app.findAll({.name = text})) {
    // A row is named by its text; a row holding other controls may keep
    // the text as a label of its own.
    if (isMessageRow(found)) {
      rows.push_back(found);
    } else if (auto row = found.closest(isMessageRow)) {
      rows.push_back(*row);
    }
  }
  return rows;
}

// What a row reads out: its name, then its description.
bool reads(const Element& row, const std::string& words) {
  return (row.name() + " " + row.description()).find(words) != std::string::npos;
}

bool sentText(const Json& request, const std::string& destination, const std::string& text) {
  return request.value("destination", "") == destination && request.value("content", "") == text;
}

JOURNEY(Chats, ATextSentShowsInTheThreadWithItsDeliveryTrack) {
  App app;
  app.click(app.find({.name = "Ana Ribeiro"}));
  app.click(app.find({.id = "composer_field"}));
  const std::string text = "On my way to the hut";
  app.type(text);
  const std::size_t before = app.requestCount();
  app.press("Return");
  app.waitRequest("send_message", [&](const Json& r) { return sentText(r, kAnaHash, text); }, before);

  // The track follows the back end's reports up to the delivery; a message
  // row is one object, which reads its track along with its text.
  app.waitUntil(
      [&] {
        const std::vector<Element> rows = messageRowsShowing(app, text);
        return rows.size() == 1 && reads(rows.front(), "Delivered");
      },
      "the sent text in the thread, reading Delivered");
  app.waitFor({.id = "composer_field"}, [](const Element& field) { return field.text().empty(); }, "is empty again");
}

JOURNEY(Chats, AFailedMessageOffersResendAndResendSendsItAgain) {
  App app;
  // Eli's row is below the list's fold: a person searches.
  app.click(app.find({.id = "comms_search"}));
  app.type("Eli");
  app.click(app.find({.name = "Eli Haddad"}));

  const std::string text = "Are you back in coverage?";
  std::vector<Element> rows;
  app.waitUntil([&] { return (rows = messageRowsShowing(app, text)).size() == 1; }, "the failed message in the thread");
  if (!reads(rows.front(), "Not delivered")) app.fail("the failed message does not read Not delivered");
  const Element resend = app.find({.idPrefix = "resend_", .shows = "Resend", .within = rows.front()});

  const std::size_t before = app.requestCount();
  app.click(resend);
  app.waitRequest("send_message", [&](const Json& r) { return sentText(r, kEliHash, text); }, before);
  // Sent again as a new message on its way; the failed one keeps its place.
  app.waitUntil([&] { return (rows = messageRowsShowing(app, text)).size() == 2; }, "the text sent again in the thread");
  app.waitUntil(
      [&] {
        rows = messageRowsShowing(app, text);
        return rows.size() == 2 && !reads(rows.back(), "Not delivered");
      },
      "the new message on its way");
}

// The message row nearest the bottom of the thread's list.
Element lowestRow(App& app, const Element& list) {
  std::optional<Element> lowest;
  for (const Element& row : app.findAll({.idPrefix = "msg_row_", .within = list})) {
    if (!lowest || row.extents().y > lowest->extents().y) lowest.emplace(row);
  }
  if (!lowest) app.fail("no message rows in the thread");
  return *lowest;
}

bool wholeIn(const Rect& r, const Rect& view) {
  return r.y >= view.y && r.y + r.height <= view.y + view.height && r.height > 0;
}

JOURNEY(Chats, ATextSentOneWheelNotchAboveTheBottomComesIntoView) {
  App app;
  app.click(app.find({.id = "comms_search"}));
  app.type("Ben");
  app.click(app.find({.name = "Ben Okafor"}));
  const Element list = app.find({.idPrefix = "comms_message_list_"});
  const Element newest = lowestRow(app, list);

  // One notch of the wheel over the thread: the newest row moves down.
  app.hover(newest);
  const Rect at = newest.extents();
  app.clickAt(at.x + at.width / 2, at.y + at.height / 2, 4);
  app.waitUntil([&] { return newest.extents().y > at.y; }, "the thread scrolled up a notch");

  app.click(app.find({.id = "composer_field"}));
  const std::string text = "Turning back at the saddle";
  app.type(text);
  const std::size_t before = app.requestCount();
  app.press("Return");
  app.waitRequest("send_message", [&](const Json& r) { return r.value("content", "") == text; }, before);
  app.waitUntil(
      [&] {
        const std::vector<Element> rows = messageRowsShowing(app, text);
        return rows.size() == 1 && wholeIn(rows.front().extents(), list.extents());
      },
      "the sent text in view above the composer");
}

JOURNEY(Chats, NewMessageListsGroupsAndContactsAndAGroupOpens) {
  App app;
  app.click(app.find({.id = "comms_new_message"}));
  app.find({.name = "YOUR GROUPS"});
  app.find({.name = "DIRECT \u00B7 INSTANT"});
  app.find({.idPrefix = "start_person_"});
  const Element group = app.find({.idPrefix = "start_group_"});
  // The row is named by its first line, the group's name.
  const std::string name = group.name();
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
