#pragma once
// The small dialogs the people screens share: a confirmation, renaming a
// contact (a name only this device shows), how long a block should last,
// and adding a contact by identity hash or address.
#include <optional>
#include <string>

#include <gtkmm.h>

#include "lib/models/peer.hpp"
#include "lib/screens/people/logic/peer_sheet.hpp"
#include "lib/utils/async.hpp"

namespace quarn {

class QuarnProvider;

// true on the confirm button, false on Cancel, nothing when dismissed.
Task<std::optional<bool>> showPeopleConfirm(Gtk::Widget& context, std::string title, std::string body,
                                            std::string confirmLabel, bool destructive = true);

// True when the store kept the new local name; the outcome is reported in a
// snack bar while the context still exists.
Task<bool> showRenamePeerDialog(Gtk::Widget& context, QuarnProvider& store, Peer peer);

// Asks only; the caller sends the block.
Task<people::BlockDuration> showBlockDurationPicker(Gtk::Widget& context, std::string title);

// True only when a contact was added. `prefill` goes into the field as it
// is (it is not normalised).
Task<bool> showAddContactDialog(Gtk::Widget& context, QuarnProvider& store,
                                std::optional<std::string> prefill = std::nullopt);

} // namespace quarn
