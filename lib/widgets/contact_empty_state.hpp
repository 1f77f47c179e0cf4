#pragma once
// The block shown where a list of people or conversations would be while it
// is empty: how contacts come about, and the two ways to start (add someone
// by their ID, share one's own).
//
// It reads the few things it needs through ContactEmptyStateSource; the
// store's adapter is in lib/screens/contact_empty_state_store.hpp.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtkmm.h>

#include "lib/utils/notifier.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_messages.hpp"

namespace quarn {

class ContactEmptyStateSource {
public:
  virtual ~ContactEmptyStateSource() = default;
  virtual bool networkRosterConfigured() const = 0;
  virtual bool networkRosterEnabled() const = 0;
  // The own device identity hash; nothing until the back end reported it.
  virtual std::optional<std::string> deviceHash() const = 0;
  // Called whenever any of the above may have changed.
  [[nodiscard]] virtual Subscription addListener(std::function<void()> listener) = 0;
  // Opens the add-contact dialog (its answer is not used here).
  virtual void openAddContact(Gtk::Widget& context) = 0;
  // Opens the share sheet for the own identity.
  virtual void openShareQuarnId(Gtk::Widget& context, const std::string& deviceHash) = 0;
};

inline constexpr const char* kContactEmptyBodyWithRoster =
    "Add friends by Quarn ID. Your network’s registered members appear after contact-book sync.";
inline constexpr const char* kContactEmptyBodyWithoutRoster =
    "Add friends by Quarn ID. Network contact books become available when you join with a network keyset and "
    "sync is enabled.";

// Scrollable, so it still fits a short window. Buttons: "contact_empty_add"
// (always enabled) and "contact_empty_share" (disabled until the device
// hash is known).
class ContactEmptyState : public Gtk::ScrolledWindow {
public:
  ContactEmptyState(std::string title, std::shared_ptr<ContactEmptyStateSource> source);

private:
  void update();
  std::shared_ptr<ContactEmptyStateSource> source_;
  QuarnEmptyState* empty_ = nullptr;
  QuarnButton* share_ = nullptr;
  Subscription listening_;
};

} // namespace quarn
