/*
 * Builds a scrolling block with an add and a share button and keeps its body text and share button
 * in step with the source. The constructor subscribes and then runs update() once; each later
 * notification runs it again. The source may be null: the add button then does nothing and the
 * body is the one without a roster.
 */
#include "lib/widgets/contact_empty_state.hpp"

#include "lib/widgets/keys.hpp"

namespace quarn {

ContactEmptyState::ContactEmptyState(std::string title, std::shared_ptr<ContactEmptyStateSource> source)
    : source_(std::move(source)) {
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  set_propagate_natural_height(true);
  set_name("contact_empty_state");

  auto* addButton = new QuarnButton({.label = "Add contact", .icon = "person_add_alt", .variant = QuarnButtonVariant::primary});
  setKey(*addButton, "contact_empty_add");
  addButton->setOnPressed([this, addButton]() {
    if (source_) source_->openAddContact(*addButton);
  });
  share_ = new QuarnButton({.label = "Share Quarn ID", .icon = "share", .variant = QuarnButtonVariant::secondary});
  setKey(*share_, "contact_empty_share");

  empty_ = Gtk::make_managed<QuarnEmptyState>(QuarnEmptyStateParams{.icon = "menu_book",
                                                                     .title = std::move(title),
                                                                     .body = std::string(kContactEmptyBodyWithoutRoster),
                                                                     .primary = addButton,
                                                                     .secondary = share_});
  add(*empty_);
  empty_->show();
  // Comes after empty_ and share_ are set, because update() uses both.
  if (source_) listening_ = source_->addListener([this]() { update(); });
  update();
}

void ContactEmptyState::update() {
  const bool roster = source_ && source_->networkRosterConfigured() && source_->networkRosterEnabled();
  empty_->setBody(std::string(roster ? kContactEmptyBodyWithRoster : kContactEmptyBodyWithoutRoster));
  const std::optional<std::string> hash = source_ ? source_->deviceHash() : std::nullopt;
  // The handler holds its own copy of the hash, so each update has to install a new one.
  if (hash && !hash->empty()) {
    share_->setOnPressed([this, hash = *hash]() {
      if (source_) source_->openShareQuarnId(*share_, hash);
    });
  } else {
    // Taking the handler away is what disables the button.
    share_->setOnPressed(nullptr);
  }
}

} // namespace quarn
