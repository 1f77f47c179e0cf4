/*
 * Draws a browser for pages on mesh nodes and turns clicks and keys into calls on
 * NomadBrowserState, which does the loading and keeps the history. The state answers through the
 * hooks: `changed` queues a redraw, the others ask the user or open something outside the browser.
 * A redraw compares the state with what was last drawn, by signatures and remembered values, and
 * rebuilds just the parts that differ, so focus, typed text and form input survive progress
 * updates. Leaving closes the state as well, which ends its work.
 */
#include "lib/pages/nomad_browser_screen.hpp"

#include <gdk/gdkkeysyms.h>

#include "lib/map/map_screen.hpp"
#include "lib/pages/nomad_browser_dialogs.hpp"
#include "lib/pages/page_openers.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_access.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/menus.hpp"
#include "lib/widgets/navigator.hpp"
#include "lib/widgets/page_keys.hpp"

namespace quarn {
namespace {

// The entries of the page menu; the chosen value comes back to the coroutine in showOptions().
enum class PageOption { layout, identify, report, block };

// Makes a header button with a key. A null `onTap` stands for an action that isn't available at
// the moment.
HeaderAction* action(const std::string& icon, std::function<void()> onTap, const std::string& tooltip,
                     const std::string& key) {
  auto* a = Gtk::make_managed<HeaderAction>(icon, std::move(onTap), false, tooltip);
  setKey(*a, key);
  return a;
}

} // namespace

// Creates the state first, then the widgets, then the listeners, and starts loading last. hooks()
// hands out callbacks that use the widgets and state_, so they must not do their work at once:
// `changed` waits for the idle loop, by which time both exist.
NomadBrowserScreen::NomadBrowserScreen(QuarnProvider& store, NomadAddress address,
                                       std::optional<std::string> bookmarkKey, OpenChat openChat)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), store_(store), openChat_(std::move(openChat)) {
  setKey(*this, "nomad_browser_screen");
  state_ = std::make_unique<NomadBrowserState>(store.ws(), const_cast<Clock&>(store.clock()), store.preferences(),
                                               address, std::move(bookmarkKey), hooks());

  headerActions_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  pack_start(*Gtk::make_managed<BzBackHeader>("Node browser", [this] { closeScreen(); }, headerActions_),
             Gtk::PACK_SHRINK);

  auto* body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  body->set_margin_start(16);
  body->set_margin_end(16);
  body->set_margin_top(8);
  address_ = Gtk::make_managed<QuarnTextField>(
      QuarnTextFieldOptions{.label = "Address", .mono = true, .key = "nomad_browser_address"});
  if (auto* entry = address_->entry()) entry->set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK | Gtk::INPUT_HINT_NO_EMOJI);
  // Copies the typed text into the state as it changes, so the state's address follows the field
  // while refresh() leaves the field alone.
  address_->changed().connect([this] { state_->addressField() = address_->text(); });
  // A typed address carries no form fields and passes true as the last argument; links inside a
  // page pass false.
  address_->activated().connect([this] { spawn(state_->link(address_->text(), std::nullopt, true), "typed address"); });
  body->pack_start(*address_, Gtk::PACK_SHRINK);
  navRow_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  body->pack_start(*navRow_, Gtk::PACK_SHRINK);
  progress_ = Gtk::make_managed<Gtk::ProgressBar>();
  setKey(*progress_, "nomad_browser_progress");
  // Keeps show_all() on a parent from revealing the bar; refresh() alone decides when it shows.
  // The status line below is set up the same way.
  progress_->set_no_show_all(true);
  body->pack_start(*progress_, Gtk::PACK_SHRINK);
  status_ = Gtk::make_managed<KitLabel>("", sansStyle(12), &QuarnTokens::inkMuted);
  setKey(*status_, "nomad_browser_status");
  status_->set_xalign(0);
  status_->set_no_show_all(true);
  body->pack_start(*status_, Gtk::PACK_SHRINK);
  banners_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  body->pack_start(*banners_, Gtk::PACK_SHRINK);
  pack_start(*body, Gtk::PACK_SHRINK);
  pageArea_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  pageArea_->set_margin_top(8);
  pack_start(*pageArea_, Gtk::PACK_EXPAND_WIDGET);

  // Keys reach the browser from its first frame, not from the row that opened
  // it. Until a page shows, its area holds the focus; then the page does,
  // and Tab goes on into its links and fields.
  pageArea_->set_can_focus(true);
  setAccessibleName(*pageArea_, "Page");
  signal_map().connect([this] {
    if (view_) {
      view_->surface().grab_focus();
    } else {
      pageArea_->grab_focus();
    }
    // However the browser is left, what it loads stops.
    if (Navigator* nav = Navigator::maybeOf(*this)) {
      // Set when the screen is mapped, since it must sit inside a navigator for one to be found.
      // Elsewhere the guard is skipped, and the destructor still closes the state.
      nav->setBackGuard(*this, [this] {
        state_->close();
        return true;
      });
    }
  });
  add_events(Gdk::KEY_PRESS_MASK | Gdk::BUTTON_PRESS_MASK);
  // From anywhere in the browser, also once a header button that had the
  // focus was drawn anew and took the focus with it.
  followPageKeys(*this, sigc::mem_fun(*this, &NomadBrowserScreen::onKey));
  signal_button_press_event().connect(sigc::mem_fun(*this, &NomadBrowserScreen::onButton), false);
  // Remembered before the listener is added, so its first call compares with the state the app was
  // in when the browser opened.
  lifecycle_ = store.lifecycleState();
  storeSub_ = store.addListener([this] {
    const auto now = store_.lifecycleState();
    // Reacts to the change into `resumed`, not to the condition: the store also notifies for other
    // reasons, and without the comparison each such notice would count as a return to the app.
    if (now == AppLifecycleState::resumed && lifecycle_ != AppLifecycleState::resumed) state_->resumed();
    lifecycle_ = now;
    // Another identity may become active while the browser is open, so the bookmark key is worked
    // out again with each notice.
    state_->setBookmarkKey(bookmarkKeyFor(store_.identityHash()));
  });
  state_->start();
  // Draws at once instead of waiting for the idle loop, so the first frame already has its buttons
  // and its page area.
  refresh();
}

// The subscription goes first, because its listener uses state_ and must not run once the state is
// being taken down.
NomadBrowserScreen::~NomadBrowserScreen() {
  storeSub_.cancel();
  state_->close();
}

// Connects the state's questions and links to dialogs and other screens. Hooks that return a task
// let the state wait for the answer; those for chat and web links spawn their own flow and return
// at once.
NomadBrowserHooks NomadBrowserScreen::hooks() {
  NomadBrowserHooks h;
  h.changed = [this] { scheduleRefresh(); };
  h.askIdentify = [this](std::string node) { return askIdentifyToNode(this, std::move(node)); };
  h.confirmForm = [this](std::string node) { return askSendFormTo(this, std::move(node)); };
  h.download = [this](Json reply) { return offerDownload(this, widgetLife(*this), std::move(reply)); };
  h.openChatLink = [this](std::string hash) {
    // A copy, because opening a chat can close this screen. The member openChat_ could then be
    // destroyed during its own call, while the copy lives in the running flow.
    auto open = openChat_;
    spawn(showMessageAddress(this, state_.get(), &store_, widgetLife(*this), std::move(hash),
                             [open](std::string h) {
                               if (open) open(h);
                             }),
          "message address");
  };
  h.openContactLink = [this](std::string hash) { openAddContactFromPage(*this, store_, hash); };
  h.openMapLink = [this](double la, double lo) { map::openPageLocation(*this, store_, map::LatLon{la, lo}); };
  h.openWebLink = [this](std::string link, std::string scheme) {
    spawn(showWebLink(this, std::move(link), std::move(scheme)), "web link");
  };
  h.ownDestination = [this] { return store_.destinationHash(); };
  return h;
}

void NomadBrowserScreen::setBookmarkKey(std::optional<std::string> key) { state_->setBookmarkKey(std::move(key)); }

// The state is closed before the route, so loading stops first and state() reports closed to flows
// that are still waiting for an answer.
void NomadBrowserScreen::closeScreen() {
  state_->close();
  if (Navigator* nav = Navigator::maybeOf(*this)) nav->closeRoute(*this);
}

// Many changes before the next idle moment lead to one redraw. Since mem_fun binds to a trackable
// widget, a redraw still queued when the screen is destroyed does nothing.
void NomadBrowserScreen::scheduleRefresh() {
  if (refreshQueued_) return;
  refreshQueued_ = true;
  Glib::signal_idle().connect_once(sigc::mem_fun(*this, &NomadBrowserScreen::refresh));
}

// Brings the widgets in line with the state: the address, the buttons, progress and status, the
// banners, and the page last.
void NomadBrowserScreen::refresh() {
  refreshQueued_ = false;
  const auto& s = *state_;
  // The field is written only when the state has set an address since the last redraw. Comparing
  // the texts instead would overwrite what the user is typing with each progress update.
  if (s.addressSets() != addressSetsShown_) {
    addressSetsShown_ = s.addressSets();
    address_->setText(s.addressText());
  }
  refreshActions();

  if (s.loading()) {
    progress_->show();
    // With a known share the bar shows it; without one it pulses, moving a step per redraw.
    if (auto p = s.progress()) progress_->set_fraction(*p);
    else progress_->pulse();
  } else {
    progress_->hide();
  }
  if (s.tickerRunning()) {
    status_->set_text(s.statusLine());
    status_->show();
  } else {
    status_->hide();
  }

  // Banners change rarely; rebuilt only when what they say changes.
  std::string sig;
  // The signature holds what the banners would say, one line for each. A wait with detail "D"
  // gives "wait|D" and a line break, and "wait|D|busy" once Keep waiting is pressed, so that press
  // alone makes the banner redraw with its action switched off.
  if (s.noAnswerYet()) sig += "wait|" + s.noAnswerDetail() + (s.keepWaitingBusy() ? "|busy" : "") + "\n";
  if (s.errorText()) sig += "err|" + *s.errorText() + "|" + s.errorDetail().value_or("") + "\n";
  auto shown = s.shown();
  if (shown && shown->cached()) sig += "saved|" + s.savedTitle() + "|" + s.savedDetail() + "\n";
  if (sig != bannerSignature_) {
    // Stored before the rebuild. When nothing needs saying the signature is empty and the old
    // banners are removed without new ones.
    bannerSignature_ = sig;
    for (auto* c : banners_->get_children()) delete c;
    if (s.noAnswerYet()) {
      auto* b = Gtk::make_managed<QuarnBanner>(QuarnBannerParams{
          .tone = QuarnBannerTone::info,
          .icon = "hourglass_empty",
          .title = "No answer yet",
          .subtitle = s.noAnswerDetail(),
          .actionLabel = std::string("Keep waiting"),
          .onAction = s.keepWaitingBusy() ? std::function<void()>() : [this] { spawn(state_->keepWaiting(), "keep waiting"); }});
      setKey(*b, "nomad_no_answer_banner");
      banners_->pack_start(*b, Gtk::PACK_SHRINK);
    }
    if (s.errorText()) {
      auto* b = Gtk::make_managed<QuarnBanner>(QuarnBannerParams{
          .tone = QuarnBannerTone::warn, .icon = "info", .title = *s.errorText(), .subtitle = s.errorDetail()});
      setKey(*b, "nomad_error_banner");
      banners_->pack_start(*b, Gtk::PACK_SHRINK);
    }
    // Shown for a page that comes from the saved copies, and it can stand together with the error
    // above, for example when a fresh load failed.
    if (shown && shown->cached()) {
      auto* b = Gtk::make_managed<QuarnBanner>(QuarnBannerParams{
          .tone = QuarnBannerTone::info, .icon = "offline_pin", .title = s.savedTitle(), .subtitle = s.savedDetail()});
      setKey(*b, "nomad_saved_banner");
      banners_->pack_start(*b, Gtk::PACK_SHRINK);
    }
    banners_->show_all();
  }
  refreshPage();
}

// Rebuilds both button rows when one of six flags changes. Deleting a button also loses its focus,
// so a redraw with the same flags must leave the rows alone.
void NomadBrowserScreen::refreshActions() {
  const auto& s = *state_;
  // One digit per flag, in a fixed order: a bookmarked page with its options enabled, no history
  // and no load running gives "111000". A button that comes to depend on another value needs that
  // value in here too, or it won't be redrawn.
  const std::string sig = std::to_string(s.bookmarked()) + std::to_string(s.canBookmark()) +
                          std::to_string(s.optionsEnabled()) + std::to_string(s.canGoBack()) +
                          std::to_string(s.canGoForward()) + std::to_string(s.loading());
  if (sig == actionSignature_) return;
  actionSignature_ = sig;
  for (auto* c : headerActions_->get_children()) delete c;
  headerActions_->pack_start(*action(s.bookmarked() ? "bookmark" : "bookmark_border",
                                     s.canBookmark() ? std::function<void()>([this] { state_->bookmark(); }) : nullptr,
                                     s.bookmarked() ? "Remove bookmark" : "Bookmark page", "nomad_bookmark"),
                             Gtk::PACK_SHRINK);
  headerActions_->pack_start(*action("more_vert",
                                     s.optionsEnabled() ? std::function<void()>([this] { showOptions(); }) : nullptr,
                                     "Page options", "nomad_page_options"),
                             Gtk::PACK_SHRINK);
  headerActions_->show_all();

  for (auto* c : navRow_->get_children()) delete c;
  navRow_->pack_start(*action("arrow_back", s.canGoBack() ? std::function<void()>([this] { state_->backForward(-1); }) : nullptr,
                              "Previous page", "nomad_back"),
                      Gtk::PACK_SHRINK);
  navRow_->pack_start(*action("arrow_forward",
                              s.canGoForward() ? std::function<void()>([this] { state_->backForward(1); }) : nullptr,
                              "Next page", "nomad_forward"),
                      Gtk::PACK_SHRINK);
  // Cancel and Reload share one place, so `loading` has to be part of the signature.
  if (s.loading()) {
    navRow_->pack_start(*action("close", [this] { spawn(state_->cancel(), "cancel"); }, "Cancel", "nomad_cancel"),
                        Gtk::PACK_SHRINK);
  } else {
    navRow_->pack_start(*action("refresh", [this] { state_->reload(); }, "Reload", "nomad_reload"), Gtk::PACK_SHRINK);
  }
  navRow_->show_all();
}

// Puts the right content into the page area: an empty state while no page is shown, otherwise the
// view of the current entry. The same entry keeps its view, and with it what was typed into forms;
// another entry gets a new one.
void NomadBrowserScreen::refreshPage() {
  const auto& s = *state_;
  auto shown = s.shown();
  // A page replaced under the keyboard (a link followed from it) hands the
  // focus to the one that comes after it.
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  // Read before any child is deleted, because the focus is lost together with the old view. The
  // focus moves to the new content just when it was in the page area, so someone typing an address
  // isn't interrupted.
  Gtk::Widget* focus = window ? window->get_focus() : nullptr;
  const bool pageHadFocus = focus && (focus == pageArea_ || focus->is_ancestor(*pageArea_));
  if (!shown) {
    // While no page is shown, viewInteractive_ holds the `loading` value that the empty state was
    // drawn for. When a load ends without a page, true meets false and the title changes from
    // "Opening page…" to "No page loaded".
    if (view_ || pageArea_->get_children().empty() || viewEntry_ != nullptr || viewInteractive_ != s.loading()) {
      for (auto* c : pageArea_->get_children()) delete c;
      view_ = nullptr;
      viewEntry_ = nullptr;
      viewInteractive_ = s.loading();
      auto* empty = Gtk::make_managed<QuarnEmptyState>(
          QuarnEmptyStateParams{.icon = "article", .title = s.loading() ? "Opening page…" : "No page loaded"});
      setKey(*empty, "nomad_browser_empty");
      pageArea_->pack_start(*empty, Gtk::PACK_EXPAND_WIDGET);
      pageArea_->show_all();
      // The area takes the focus itself again, since there is no view to hold it.
      pageArea_->set_can_focus(true);
      if (pageHadFocus) pageArea_->grab_focus();
    }
    return;
  }
  // The layout is looked up by the shown page's node, so pages of different nodes can be drawn
  // differently.
  const auto layout = s.layoutFor(shown->node());
  MicronView::Options options{shown->micron(), s.interactive(), layout,
                              [this](const std::string& target, const std::optional<MicronFormData>& fields) {
                                spawn(state_->link(target, fields, false), "page link");
                              }};
  // Each entry starts with fresh view state.
  if (view_ && viewEntry_ == shown.get()) {
    // A change of layout or interactivity is applied to the existing view; when neither changed,
    // the options go unused and the view isn't touched.
    if (viewLayout_ != layout || viewInteractive_ != s.interactive()) view_->update(std::move(options));
  } else {
    for (auto* c : pageArea_->get_children()) delete c;
    view_ = Gtk::make_managed<MicronView>(std::move(options));
    setKey(*view_, "nomad_page_view");
    pageArea_->pack_start(*view_, Gtk::PACK_EXPAND_WIDGET);
    pageArea_->show_all();
    // With a page present, the area must not be a focus stop of its own in front of the page's
    // surface.
    pageArea_->set_can_focus(false);
    if (pageHadFocus) view_->surface().grab_focus();
  }
  // Remembers what is on screen for the next comparison, whichever branch was taken.
  viewEntry_ = shown.get();
  viewLayout_ = layout;
  viewInteractive_ = s.interactive();
}

// Builds the menu from the current state and leaves the choice to a spawned coroutine. The layout
// entry needs a page to act on and is left out without one.
void NomadBrowserScreen::showOptions() {
  const auto& s = *state_;
  std::vector<QuarnMenuItem<PageOption>> items;
  if (s.shown()) {
    items.push_back({.value = PageOption::layout,
                     .label = s.effectiveLayout() ? "Show in Quarn style" : "Show as on NomadNet",
                     .icon = "view_quilt",
                     .key = "nomad_option_layout"});
  }
  items.push_back({.value = PageOption::identify,
                   .label = s.identified() ? "Stop identifying" : "Identify to node",
                   .icon = "badge",
                   .enabled = !s.loading(),
                   .key = "nomad_option_identify"});
  items.push_back({.value = PageOption::report,
                   .label = "Report this node",
                   .icon = "flag",
                   .key = "nomad_option_report",
                   .dividerBefore = true});
  items.push_back({.value = PageOption::block,
                   .label = "Block this node",
                   .icon = "block",
                   .key = "nomad_option_block",
                   .color = t(*this).danger});
  // The options button is added last by refreshActions(), so the last child is the one the menu
  // should open from; the screen itself serves if the row is empty.
  Gtk::Widget* anchor = headerActions_->get_children().empty() ? static_cast<Gtk::Widget*>(this)
                                                                : headerActions_->get_children().back();
  // A static function rather than a capturing lambda: a coroutine copies its parameters into its
  // own frame, while captures stay in the lambda object and would be gone after the first wait.
  struct Run {
    static Task<void> go(NomadBrowserScreen* self, WeakLife life, Task<std::optional<PageOption>> menu) {
      auto picked = co_await std::move(menu);
      // The menu may close without a choice, and the screen may be gone by then; `self` is used
      // after both tests.
      if (!picked || !life.alive()) co_return;
      auto& st = self->state();
      switch (*picked) {
      case PageOption::layout: st.toggleLayout(); break;
      case PageOption::identify: {
        auto t = st.toggleIdentify();
        co_await std::move(t);
        break;
      }
      case PageOption::report: {
        auto t = reportFromBrowser(self, &st, life);
        co_await std::move(t);
        break;
      }
      case PageOption::block: {
        // Closing is passed in as a callback, which blockFromBrowser calls after a successful
        // block and a last check of `life`.
        auto t = blockFromBrowser(self, &st, life, [self] { self->closeScreen(); });
        co_await std::move(t);
        break;
      }
      }
    }
  };
  auto menu = showQuarnMenu<PageOption>(*anchor, std::move(items), {.key = "nomad_page_options_menu"});
  spawn(Run::go(this, widgetLife(*this), std::move(menu)), "page options");
}

// Compares the modifiers exactly: Ctrl+Shift+R matches none of the branches, while lock keys are
// masked out. The capital letters are there for Caps Lock, which changes the keyval without
// setting Shift.
bool NomadBrowserScreen::onKey(GdkEventKey* event) {
  const auto mods = event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK);
  const auto key = event->keyval;
  if (mods == GDK_MOD1_MASK && (key == GDK_KEY_Left || key == GDK_KEY_Right)) {
    // Back through the page's history; from its first page Alt+Left is the
    // navigator's back, which leaves.
    if (key == GDK_KEY_Left && !state_->canGoBack()) return false;
    state_->backForward(key == GDK_KEY_Left ? -1 : 1);
    return true;
  }
  if ((mods == 0 && key == GDK_KEY_F5) || (mods == GDK_CONTROL_MASK && (key == GDK_KEY_r || key == GDK_KEY_R))) {
    // The shortcut is taken even during a load, when it does nothing, so the key doesn't reach
    // another handler.
    if (!state_->loading()) state_->reload();
    return true;
  }
  if (mods == GDK_CONTROL_MASK && (key == GDK_KEY_l || key == GDK_KEY_L)) {
    // Focus first, then the selection, so the next typed character replaces the whole address.
    address_->grabFocusField();
    address_->selectAll();
    return true;
  }
  if (mods == GDK_CONTROL_MASK && (key == GDK_KEY_d || key == GDK_KEY_D)) {
    if (state_->canBookmark()) state_->bookmark();
    return true;
  }
  return false;
}

// Buttons 8 and 9, the side buttons of many mice, step through the history. GTK reports a double
// click as two presses plus an extra event of another type; the first test drops that one, so two
// quick presses go two steps.
bool NomadBrowserScreen::onButton(GdkEventButton* event) {
  if (event->type != GDK_BUTTON_PRESS) return false;
  if (event->button == 8 && state_->canGoBack()) {
    state_->backForward(-1);
    return true;
  }
  if (event->button == 9 && state_->canGoForward()) {
    state_->backForward(1);
    return true;
  }
  return false;
}

// Pushes the browser onto the context's navigator and finishes when its route closes, so a caller
// can wait for the user to return.
Task<void> openNomadBrowser(Gtk::Widget& context, QuarnProvider& store, NomadAddress address, OpenChat openChat) {
  Navigator& nav = Navigator::of(context);
  // Opening a chat leaves the browser first.
  auto holder = std::make_shared<NomadBrowserScreen*>(nullptr);
  // The chat callback needs the screen, but has to be passed to its constructor. The shared holder
  // solves this: it is empty at first and gets the pointer right after construction.
  auto* screen = Gtk::make_managed<NomadBrowserScreen>(store, std::move(address), bookmarkKeyFor(store.identityHash()),
                                                        [holder, openChat](const std::string& hash) {
                                                          // The browser closes before the chat opens, so the
                                                          // chat doesn't end up on top of it. The holder is
                                                          // then cleared, and a second call skips the closing
                                                          // instead of using a screen that may no longer
                                                          // exist.
                                                          if (*holder) (*holder)->closeScreen();
                                                          *holder = nullptr;
                                                          if (openChat) openChat(hash);
                                                        });
  *holder = screen;
  auto closed = nav.push<std::monostate>(screen);
  co_await std::move(closed);
}

} // namespace quarn
