#pragma once
// ContactEmptyState bound to the state store: the roster flags and the own
// device hash come from QuarnProvider, and its notifications redraw the
// block. The two dialogs belong to the people screens; their openers are
// handed in (AddContactDialog with the store; the share sheet with the
// device hash, the store's primary publisher and the store). Without a share
// opener the Share Quarn sheet opens.
//
//   auto* empty = Gtk::make_managed<ContactEmptyState>("No conversations yet",
//       storeContactEmptyStateSource(store, openAddContactDialog, openShareQuarnSheet));
#include <functional>
#include <memory>
#include <string>

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/networks/share_quarn_sheet.hpp"
#include "lib/utils/log.hpp"
#include "lib/widgets/contact_empty_state.hpp"

namespace quarn {

using AddContactOpener = std::function<void(Gtk::Widget& context, QuarnProvider& store)>;
using ShareQuarnIdOpener = std::function<void(Gtk::Widget& context, QuarnProvider& store,
                                              const std::string& deviceHash, const Org* primaryPublisher)>;

class StoreContactEmptyStateSource : public ContactEmptyStateSource {
public:
  StoreContactEmptyStateSource(QuarnProvider& store, AddContactOpener addContact, ShareQuarnIdOpener share)
      : store_(store), addContact_(std::move(addContact)), share_(std::move(share)) {}

  bool networkRosterConfigured() const override { return store_.networkRosterConfigured(); }
  bool networkRosterEnabled() const override { return store_.networkRosterEnabled(); }
  std::optional<std::string> deviceHash() const override { return store_.deviceHash(); }
  Subscription addListener(std::function<void()> listener) override { return store_.addListener(std::move(listener)); }
  void openAddContact(Gtk::Widget& context) override {
    if (addContact_) {
      addContact_(context, store_);
    } else {
      consoleLog("add-contact dialog is not available");
    }
  }
  void openShareQuarnId(Gtk::Widget& context, const std::string& deviceHash) override {
    if (share_) {
      share_(context, store_, deviceHash, store_.primaryPublisher());
    } else {
      spawn(showShareQuarnSheet(context, deviceHash, store_.primaryPublisher(), store_), "share Quarn");
    }
  }

private:
  QuarnProvider& store_;
  AddContactOpener addContact_;
  ShareQuarnIdOpener share_;
};

inline std::shared_ptr<ContactEmptyStateSource> storeContactEmptyStateSource(QuarnProvider& store,
                                                                             AddContactOpener addContact,
                                                                             ShareQuarnIdOpener share) {
  return std::make_shared<StoreContactEmptyStateSource>(store, std::move(addContact), std::move(share));
}

} // namespace quarn
