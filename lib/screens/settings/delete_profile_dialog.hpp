#pragma once
// The profile deletion dialog: the slices to erase, the typed confirmation,
// and the report of what survived a partial deletion.
#include <functional>
#include <optional>

#include <gtkmm.h>

#include "lib/screens/settings/logic/profile_deletion_state.hpp"
#include "lib/utils/async.hpp"

namespace quarn {

// Modal; a press outside does not close it. Nothing when cancelled.
// `onExportFirst` runs the export flow over this dialog.
Task<std::optional<DeleteProfileResult>> showDeleteProfileDialog(Gtk::Widget& context, BackupSendFn send,
                                                                 std::function<void()> onExportFirst);

} // namespace quarn
