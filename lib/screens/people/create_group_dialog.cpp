/*
 * Builds the new-group form and carries a press on Create through to the store's answer. Ticks
 * live in selection_, keyed by destination hash, and the member rows are thrown away and rebuilt
 * from the store's peers and that selection on each tick, store change and busy change. create()
 * checks the input and starts run(), which locks the form, awaits the store and either closes the
 * popup or unlocks the form with a message. Work that finishes later goes through a WeakLife
 * check, because the user may have closed the dialog in the meantime.
 */
#include "lib/screens/people/create_group_dialog.hpp"

#include "lib/screens/people/logic/create_group.hpp"
#include "lib/screens/people/logic/people_roster.hpp"
#include "lib/utils/unicode_text.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_fields.hpp"
#include "lib/widgets/kit_marks.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/snack_bars.hpp"

namespace quarn {
namespace {

// The widget pointers are set once in the constructor and do not own anything: the widgets are
// managed, so their GTK containers delete them. The store is held by reference and must outlive
// the dialog.
class CreateGroupContent : public Gtk::Box {
public:
  explicit CreateGroupContent(QuarnProvider& store) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), store_(store) {
    setKey(*this, "create_group_dialog");
    set_size_request(380, -1);
    set_margin_start(24);
    set_margin_end(24);
    set_margin_top(24);
    set_margin_bottom(20);
    auto* title = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    title->pack_start(*Gtk::make_managed<KitIcon>("group_add", 22, &QuarnTokens::accent), Gtk::PACK_SHRINK);
    title->pack_start(*Gtk::make_managed<KitLabel>("New group", sansStyle(17, 700), &QuarnTokens::ink),
                      Gtk::PACK_SHRINK);
    pack_start(*title, Gtk::PACK_SHRINK);

    auto* nameLabel = Gtk::make_managed<QuarnFieldLabel>("Group name");
    nameLabel->set_xalign(0);
    nameLabel->set_margin_top(16);
    nameLabel->set_margin_bottom(6);
    pack_start(*nameLabel, Gtk::PACK_SHRINK);
    name_ = Gtk::make_managed<QuarnTextField>(
        QuarnTextFieldOptions{.placeholder = "e.g. Site Alpha Crew", .key = "create_group_name"});
    name_->setCaptionName("Group name");
    nameLabel->set_mnemonic_widget(name_->editable());
    // Enter in the name field takes the same path as the Create button. This connection stays in
    // place during a request, which is one reason create() tests busy_ itself.
    name_->activated().connect([this]() { create(); });
    pack_start(*name_, Gtk::PACK_SHRINK);

    auto* members = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    members->set_margin_top(16);
    members->set_margin_bottom(6);
    auto* membersLabel = Gtk::make_managed<QuarnFieldLabel>("Members");
    members->pack_start(*membersLabel, Gtk::PACK_SHRINK);
    count_ = Gtk::make_managed<Mono>("0 SELECTED", 11, &QuarnTokens::accent, 700);
    setKey(*count_, "create_group_count");
    members->pack_end(*count_, Gtk::PACK_SHRINK);
    pack_start(*members, Gtk::PACK_SHRINK);

    auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
    // With no horizontal scrolling, the list's width counts towards the dialog's width, so the row
    // labels below are ellipsized. The height follows the rows between the two limits and scrolls
    // beyond 300.
    scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroll->set_min_content_height(120);
    scroll->set_max_content_height(300);
    scroll->set_propagate_natural_height(true);
    list_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    scroll->add(*list_);
    pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);

    auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    actions->set_halign(Gtk::ALIGN_END);
    actions->set_margin_top(18);
    cancel_ = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Cancel", .variant = QuarnButtonVariant::ghost});
    setKey(*cancel_, "create_group_cancel");
    create_ = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Create group"});
    setKey(*create_, "create_group_create");
    actions->pack_start(*cancel_, Gtk::PACK_SHRINK);
    actions->pack_start(*create_, Gtk::PACK_SHRINK);
    pack_start(*actions, Gtk::PACK_SHRINK);
    // Must come after all the widgets above exist: setBusy() uses the name field and both buttons,
    // and the rebuild() it calls uses the counter and the list. It also gives the buttons their
    // first handlers.
    setBusy(false);
    rebuild();
    sub_ = store_.addListener([this]() { rebuild(); });
  }

private:
  // Switches the whole form between editing and waiting. An empty function takes a button's action
  // away, and the rebuild at the end recreates the rows with or without their tap handlers, so
  // busy_ has to be set first.
  void setBusy(bool busy) {
    busy_ = busy;
    name_->setEditable(!busy);
    name_->set_sensitive(!busy);
    cancel_->setOnPressed(busy ? std::function<void()>() : [this]() { closePopup(*this); });
    create_->setOnPressed(busy ? std::function<void()>() : [this]() { create(); });
    create_->setBusy(busy);
    rebuild();
  }

  void rebuild() {
    // Set before the early return for an empty list, so the counter is right in that case too.
    count_->set_text(std::to_string(selection_.size()) + " SELECTED");
    // get_children() returns a separate vector, so deleting a row, which also takes it out of the
    // box, does not disturb the loop.
    for (Gtk::Widget* c : list_->get_children()) delete c;
    const std::vector<PeerPtr> candidates = createGroupCandidates(store_.peers(), store_.destinationHash());
    if (candidates.empty()) {
      auto* empty = Gtk::make_managed<QuarnEmptyState>(
          QuarnEmptyStateParams{.icon = "people", .title = "No peers discovered."});
      setKey(*empty, "create_group_empty");
      list_->pack_start(*empty, Gtk::PACK_SHRINK);
      // GTK 3 widgets start hidden, so new content needs showing on each rebuild, not just when
      // the dialog opens.
      list_->show_all();
      return;
    }
    // One instant for the whole pass, so all rows judge "online" against the same time.
    const DateTime now = DateTime::now(store_.clock());
    for (const PeerPtr& p : candidates) {
      const bool picked = selection_.contains(p->destinationHash);
      // The look function is kept by the frame and holds picked by value; a changed tick therefore
      // shows only once the row is rebuilt.
      auto* row = Gtk::make_managed<KitFrame>(
          [picked](const QuarnTokens& t) { return FrameLook{.fill = picked ? t.accentSoft : kTransparent, .radius = 10}; },
          Insets{8, 6, 10, 6});
      auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
      line->pack_start(*Gtk::make_managed<QuarnAvatar>(p->label(), 32,
                                                       std::string(p->isOnline(now) ? "online" : "offline")),
                       Gtk::PACK_SHRINK);
      auto* label = Gtk::make_managed<KitLabel>(p->label(), sansStyle(14, 500), &QuarnTokens::ink);
      label->set_xalign(0);
      label->set_ellipsize(Pango::ELLIPSIZE_END);
      line->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
      auto* badge = Gtk::make_managed<VendorBadge>(people::vendorTier(*p), true);
      badge->set_valign(Gtk::ALIGN_CENTER);
      line->pack_start(*badge, Gtk::PACK_SHRINK);
      auto* box = Gtk::make_managed<KitIcon>(picked ? "check_box" : "check_box_outline_blank", 22,
                                             picked ? Paint(&QuarnTokens::accent) : Paint(&QuarnTokens::inkFaint));
      box->set_valign(Gtk::ALIGN_CENTER);
      line->pack_start(*box, Gtk::PACK_SHRINK);
      row->setContent(line);
      setKey(*row, "create_group_peer_" + p->destinationHash);
      // A check box: read by the contact's distinct name (two may announce
      // the same one) and whether it is picked.
      row->setAccessibleName(store_.getPeerName(p->destinationHash));
      row->setAccessibleRole(AccessRole::toggleButton);
      row->setAccessibleChecked(picked);
      // While a request runs the rows get no handler, so the ticks stay as they were sent and are
      // still there if it fails.
      if (!busy_) {
        // A copy of the hash, since the handler outlives this loop and the candidates vector.
        const std::string hash = p->destinationHash;
        row->setOnTap([this, hash]() {
          selection_.toggle(hash);
          rebuildSoon();
        });
      }
      list_->pack_start(*row, Gtk::PACK_SHRINK);
    }
    list_->show_all();
  }

  // Not from inside the row's own press handler: the row goes.
  void rebuildSoon() {
    // The selection has already changed by now; only the redraw waits. The dialog may be gone when
    // the microtask runs, hence the life check.
    WeakLife life = widgetLife(*this);
    postMicrotask([this, life]() {
      if (life.alive()) rebuild();
    });
  }

  void create() {
    if (busy_) return;
    const std::string name = name_->text();
    // A refusal leaves the form untouched and sends nothing. The check trims the name for itself,
    // so the trimming is repeated for the name that is sent: "  Crew " goes out as "Crew".
    if (auto refusal = createGroupRefusal(name, selection_)) {
      showSnackBar(*this, {.text = *refusal, .durationMs = 4000});
      return;
    }
    spawn(run(this, widgetLife(*this), trimWhiteSpace(name)), "create group");
  }

  // Static, with self passed beside its WeakLife, because the coroutine can outlast the widget.
  // The name is taken by value so that it lives in the coroutine's own frame.
  static Task<void> run(CreateGroupContent* self, WeakLife life, std::string name) {
    self->setBusy(true);
    auto creating = self->store_.createGroup(name, self->selection_.ordered());
    const std::optional<Json> reply = co_await std::move(creating);
    // Nothing may touch self between the await and this test. If the dialog was closed, the reply
    // is dropped without a message; the request itself was already made.
    if (!life.alive()) co_return;
    // Unlocks before the outcome is known, so that after a failure the user can try again with the
    // same name and ticks.
    self->setBusy(false);
    if (createGroupSucceeded(reply)) {
      closePopup(*self);
    } else {
      showSnackBar(*self, {.text = kCreateGroupFailed, .durationMs = 4000});
    }
  }

  QuarnProvider& store_;
  GroupSelection selection_;
  bool busy_ = false;
  QuarnTextField* name_ = nullptr;
  Mono* count_ = nullptr;
  Gtk::Box* list_ = nullptr;
  QuarnButton* cancel_ = nullptr;
  QuarnButton* create_ = nullptr;
  // Members are destroyed in reverse order, so the subscription goes first, while the fields that
  // rebuild() reads still exist.
  Subscription sub_;
};

} // namespace

Task<void> showCreateGroupDialog(Gtk::Widget& context, QuarnProvider& store) {
  auto shown = showQuarnDialog(context, Gtk::make_managed<CreateGroupContent>(store), {.key = "create_group"});
  co_await std::move(shown);
}

} // namespace quarn
