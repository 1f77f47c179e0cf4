// The keyboard focus after an action that takes away, rebuilds or covers
// the control holding it: a person at the keyboard goes on from a control
// of the screen they are on (the one the action leads to, its replacement or
// its nearest neighbour), never from nothing.
#include "tests/journeys/harness/journey.hpp"

namespace quarn::journey {
namespace {

// What holds the keyboard focus now; fails when nothing does.
Element focusedNow(App& app) { return app.find({.state = ATSPI_STATE_FOCUSED}); }

bool within(const Element& e, const std::string& id) {
  return e.closest([&](const Element& o) { return o.id() == id; }).has_value();
}

// The node row a case opened the browser from (its key names the node).
std::string openedNode;

struct FocusCase {
  const char* name;
  Launch launch;
  std::function<void(App&)> act;
  // The focused object is right (`focused` is what holds the focus).
  std::function<bool(App&, const Element& focused)> expected;
  const char* expectedText;
};

const std::vector<FocusCase>& focusCases() {
  static const std::vector<FocusCase> cases = {
      {"New message, then a person: the composer",
       {},
       [](App& app) {
         app.click(app.find({.id = "comms_new_message"}));
         app.find({.id = "start_conversation"});
         app.click(app.find({.nameContains = "Dara Nolan", .within = app.find({.id = "start_rows"})}));
         app.waitGone({.id = "start_conversation"});
       },
       [](App&, const Element& f) { return f.id() == "composer_field"; }, "the composer field"},
      {"Blocking a contact in People: a control of People",
       {},
       [](App& app) {
         app.click(app.find({.id = "nav_rail_item_2"}));
         app.click(app.find({.idPrefix = "peer-options-", .role = ATSPI_ROLE_PUSH_BUTTON}));
         app.click(app.find({.id = "peer-option-block"}));
         app.click(app.find({.id = "block-duration-1h"}));
         app.waitGone({.id = "block-duration-picker"});
       },
       [](App&, const Element& f) { return within(f, "people_screen"); }, "a control of People"},
      {"Accept once on a message request: the next request or the list",
       {},
       [](App& app) {
         app.click(app.find({.id = "quarantine_banner"}));
         app.find({.id = "quarantine_screen"});
         Element once = app.find({.idPrefix = "quarantine_once_"});
         const std::string id = once.id();
         app.click(once);
         app.waitGone({.id = id});
       },
       [](App&, const Element& f) { return within(f, "quarantine_screen") && f.id() != "quarantine_reload"; },
       "a control of the message requests"},
      {"Escape on the share sheet of the first start: the shell's first control",
       {.sharePromptPending = true},
       [](App& app) {
         app.find({.id = "share_quarn_sheet"});
         app.press("Escape");
         app.waitGone({.id = "share_quarn_sheet"});
       },
       [](App&, const Element& f) { return !within(f, "share_quarn_sheet") && f.role() != ATSPI_ROLE_FRAME; },
       "a control of the shell"},
      {"Escape on message requests: the banner that opened them",
       {},
       [](App& app) {
         app.click(app.find({.id = "quarantine_banner"}));
         app.find({.id = "quarantine_screen"});
         app.press("Escape");
         app.waitGone({.id = "quarantine_screen"});
       },
       [](App&, const Element& f) { return f.id() == "quarantine_banner"; }, "the message requests banner"},
      // Opened, the node moves to the list of opened nodes: its row there.
      {"Alt+Left from the node browser: the node's row, not the rail",
       {},
       [](App& app) {
         app.click(app.find({.id = "nav_rail_item_3"}));
         Element row = app.find({.idPrefix = "node-", .within = app.find({.id = "pages_nodes"})});
         openedNode = row.id();
         app.click(row);
         app.find({.id = "nomad_browser_screen"});
         app.press("alt+Left");
         app.waitGone({.id = "nomad_browser_screen"});
       },
       [](App&, const Element& f) { return f.id() == openedNode && within(f, "pages_screen"); }, "the node's row"},
  };
  return cases;
}

void checkFocusAfter(std::size_t row) {
  const FocusCase& c = focusCases()[row];
  App app(c.launch);
  app.find({.id = "comms_screen"});
  c.act(app);
  // The next Tab must go on from here, not from the rail.
  app.waitFor({.state = ATSPI_STATE_FOCUSED}, [&](const Element& f) { return c.expected(app, f); },
              std::string("the focus on ") + c.expectedText);
  const Element f = focusedNow(app);
  app.screenshot(std::string("focus_after_") + std::to_string(row));
  EXPECT_TRUE(c.expected(app, f)) << c.name << ": focus on " << f.roleName() << " " << f.id() << " \"" << f.name()
                                  << "\"";
}

// One journey a row (each starts the program afresh).
JOURNEY(FocusAfter, NewMessageThenAPerson) { checkFocusAfter(0); }
JOURNEY(FocusAfter, BlockingAContact) { checkFocusAfter(1); }
JOURNEY(FocusAfter, AcceptOnceOnAMessageRequest) { checkFocusAfter(2); }
JOURNEY(FocusAfter, EscapeOnTheFirstStartSheet) { checkFocusAfter(3); }
JOURNEY(FocusAfter, BackFromMessageRequests) { checkFocusAfter(4); }
JOURNEY(FocusAfter, BackFromTheNodeBrowser) { checkFocusAfter(5); }

} // namespace
} // namespace quarn::journey
