#pragma once
// Journeys drive the shipped program as a person would: the real `quarn`
// from the build's stage folder with its bundled stand-in back end, a fresh
// data folder, widgets found from outside the process through the
// accessibility bus (by accessible id, name or role) and real pointer and
// key events at their place on the screen. See tests/journeys/README.md.
//
//   JOURNEY(Chats, SendATextMessage) {
//     App app;                                      // seeded past setup
//     app.click(app.find({.id = "nav_rail_item_0"}));
//     app.type("Hello");
//     app.press("Return");
//     app.waitRequest("send_message");
//   }
//
// A step that fails throws JourneyFailure with what was looked for, the
// objects on screen and the app's journal; a screenshot is saved.
#include <atspi/atspi.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/utils/json.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/keyring_session.hpp"
#include "tests/support/test_support.hpp"

namespace quarn::journey {

namespace detail {
// The text the accessibility library handed over, freed.
std::string takeString(gchar* s);
} // namespace detail

// A failed step; GoogleTest reports it as the journey's failure.
struct JourneyFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// How long a step waits for what it looks for. Generous: a loaded two-core
// machine running the sanitized build is several times slower than a desk.
inline constexpr int kWaitMs = 10'000;

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// One object of the app's accessibility tree.
class Element {
public:
  explicit Element(AtspiAccessible* object); // takes a reference
  Element(const Element& other);
  Element& operator=(const Element& other);
  ~Element();

  std::string id() const;
  std::string name() const;
  std::string description() const;
  AtspiRole role() const;
  std::string roleName() const;
  // A state as last reported (the toolkit reports no change of "showing"
  // when a list scrolls: the finders look at the place instead).
  bool has(AtspiStateType state) const;
  // On the screen, in root-window pixels.
  Rect extents() const;
  // The text of a text object (an entry, a text view), else the name.
  std::string text() const;
  // The object holding this one (the window has the application).
  std::optional<Element> parent() const;
  // This object or the nearest one holding it that `match`es (the row
  // a text stands in).
  std::optional<Element> closest(const std::function<bool(const Element&)>& match) const;
  AtspiAccessible* get() const { return object_; }

private:
  AtspiAccessible* object_;
};

// What to look for among the objects on screen (showing). Every field that
// is set must match; `id` is the kit's key (the accessible id).
struct Query {
  // (Each member has an initializer so that g++ 12 takes designated
  // initializers that leave some out without a warning.)
  std::string id = {};
  std::string idPrefix = {};     // "msg_row_": any message row
  std::string name = {};         // the whole accessible name
  std::string nameContains = {}; // part of the name
  // Text a person reads on it: in its name or in an object inside it (a
  // button's label).
  std::string shows = {};
  std::optional<AtspiRole> role = {};
  // A state it is in (ATSPI_STATE_FOCUSED: where the keyboard is).
  std::optional<AtspiStateType> state = {};
  // Only below this object (a row, a dialog); unset: the whole window.
  std::optional<Element> within = {};
  // Only objects the app shows now (mapped). Off: hidden pages too.
  bool showingOnly = true;
  std::string describe() const;
};

struct Launch {
  enum class Profile {
    fresh,       // an empty data folder: first-run setup
    pastSetup,   // setup finished on both sides, named `displayName`
    setupUndone, // Quarn remembers a finished setup, the back end's identity is new (deleted since)
  };
  Profile profile = Profile::pastSetup;
  std::string displayName = "Ada";
  // The stand-in's named situation (QUARN_STANDIN_SCENARIO); empty: the
  // ordinary mesh.
  std::string scenario = {};
  // Past setup: the one-time share prompt is still to come (it opens over
  // the shell at the first start).
  bool sharePromptPending = false;
};

// The running program, its data folder and what its back end received.
// Quits the program (as a person closing the window) when destroyed.
class App {
public:
  // Starts a keyring, then `quarn`, and waits until its window shows in the
  // accessibility tree.
  explicit App(Launch launch = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // ---- finding (each polls the live tree until its deadline)
  Element find(const Query& query, int timeoutMs = kWaitMs);
  // Every match on screen now, in tree order; no wait.
  std::vector<Element> findAll(const Query& query);
  std::optional<Element> findNow(const Query& query);
  // Until nothing on screen matches.
  void waitGone(const Query& query, int timeoutMs = kWaitMs);
  // Until some object on screen shows `text` (its name or its text holds it).
  Element waitText(const std::string& text, int timeoutMs = kWaitMs);
  // Until a match satisfies `check` (a state, a text that changes).
  Element waitFor(const Query& query, const std::function<bool(const Element&)>& check, const std::string& what,
                  int timeoutMs = kWaitMs);
  // Until an object of `id` has had a name that satisfies `check` since
  // recordNames(): a name held for less than one look at the tree (a short
  // voice note's "Pause" on a loaded machine) is caught all the same.
  void recordNames();
  void waitNamed(const std::string& id, const std::function<bool(const std::string&)>& check, const std::string& what,
                 int timeoutMs = kWaitMs);
  // Until `condition` holds; `what` names it in the failure.
  void waitUntil(const std::function<bool()>& condition, const std::string& what, int timeoutMs = kWaitMs);

  // ---- acting (real X events; the pointer moves to the middle of the object)
  void click(const Element& element, unsigned button = 1);
  void rightClick(const Element& element) { click(element, 3); }
  void clickAt(int x, int y, unsigned button = 1);
  // Moves the pointer over the object (a tooltip, a hover look).
  void hover(const Element& element);
  // A click as a hand makes it: the button held down for `holdMs` while the
  // program goes on, so that whatever lands between press and release
  // (a store change, a timer) lands under a held button.
  void clickHeld(const Element& element, int holdMs);
  // Finds an object shown or not and turns the mouse wheel over the list
  // holding it until it is in view, as a person scrolls to what they want.
  // (Pointing at an object scrolls it into view first.)
  Element scrollTo(const Query& query, int timeoutMs = kWaitMs);
  // Types text as key presses (any character; ones without a key in the
  // layout are given a spare key for the moment).
  void type(const std::string& utf8);
  // One key with modifiers: "Return", "Escape", "Tab", "shift+Tab",
  // "alt+Left", "ctrl+f", "Down" (X key names; modifiers ctrl, alt, shift,
  // super).
  void press(const std::string& chord);
  // Presses Tab (or `key`: "shift+Tab"), one control at a time, until the
  // keyboard focus is on a match, as a person tabs to a control; fails
  // after `maxPresses`.
  Element tabTo(const Query& query, int maxPresses = 80, const std::string& key = "Tab");

  // ---- the back end's side: each request the stand-in received, in order
  std::vector<Json> requests() const;
  std::size_t requestCount() const { return requests().size(); }
  // The first request for `action` (matching `match` when given) among those
  // received after the first `after`; waits for it.
  Json waitRequest(const std::string& action, const std::function<bool(const Json&)>& match = {},
                   std::size_t after = 0, int timeoutMs = kWaitMs);

  // ---- seeing
  // Saves the window as a PNG under $QUARN_TEST_ARTIFACTS/journeys (or the
  // build's test-artifacts folder); returns its path.
  std::string screenshot(const std::string& name);
  // The objects on screen, one a line, indented by depth (for failures and
  // for writing a journey).
  std::string dump();
  // The app's own journal (ui_debug.log).
  std::string journal() const;
  const std::string& supportFolder() const { return support_; }
  int pid() const;

  // Throws JourneyFailure with `what`, the tree, the journal's end and a
  // screenshot's path.
  [[noreturn]] void fail(const std::string& what);

private:
  struct X;
  AtspiAccessible* application();
  void walk(AtspiAccessible* node, int depth, bool showingOnly,
            const std::function<bool(AtspiAccessible*, int)>& visit);
  std::pair<int, int> middle(const Element& element);
  void bringIntoView(const Element& element);
  static void onFocus(AtspiEvent* event, void* self);
  static void onName(AtspiEvent* event, void* self);
  void catchUpOnFocus();

  test::TempDir dir_;
  std::string home_, support_, requestLog_;
  // Outlives the program, which locks its key away on quitting.
  test::UnlockedKeyring keyring_;
  std::unique_ptr<test::ChildProcess> process_;
  AtspiAccessible* app_ = nullptr;
  // Where the keyboard focus went last, as the app reported it, and how
  // many times it moved (registered by the first tabTo).
  AtspiEventListener* focusListener_ = nullptr;
  std::optional<Element> focused_;
  int focusMoves_ = 0;
  // Each name an object took, by its id, since recordNames().
  AtspiEventListener* nameListener_ = nullptr;
  std::vector<std::pair<std::string, std::string>> namesTaken_;
  std::unique_ptr<X> x_;
};

// Runs `body` as one journey: this test program starts itself again in a
// network namespace of its own (the back end's port is machine-wide), in a
// private D-Bus session with the accessibility bus and on a private
// 1600×1000 X display, and runs the body there.
void runJourney(const std::function<void()>& body);

} // namespace quarn::journey

// Declares a journey: a GoogleTest test whose body runs in the journey's own
// session (see runJourney).
#define JOURNEY(suite, name)                                                                                           \
  static void suite##_##name##_journey();                                                                              \
  TEST(suite, name) { ::quarn::journey::runJourney(&suite##_##name##_journey); }                                       \
  static void suite##_##name##_journey()
