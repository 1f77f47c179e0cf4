#pragma once
// The two dialogs the start-up router shows when starting the back end
// fails because of the at-rest database key. Neither closes on a press
// outside it or on Escape: only its buttons answer.
#include <functional>

#include <gtkmm.h>

#include "lib/utils/async.hpp"

namespace quarn {

// "Local data can't be unlocked". True once the user chose "Reset local
// data" and the reset has finished; false for "Not now". A failed reset
// reaches the caller. `reset` unset: the key custody's
// resetUnreadableLocalData.
Task<bool> showUnlockFailureDialog(Gtk::Widget& context, std::function<Task<void>()> reset = {});

// "Couldn't reach secure storage". True for "Try again", false otherwise.
Task<bool> showKeyUnreadableRetryDialog(Gtk::Widget& context);

} // namespace quarn
