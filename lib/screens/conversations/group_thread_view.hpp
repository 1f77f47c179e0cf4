#pragma once
// The open group conversation: the header with the group's reach, the
// message list with a per-member delivery line under each message the user
// sent, and the sheets and menus reached from them (delivery per member,
// members with adding and removing, leaving).
#include <string>

#include <gtkmm.h>

#include "lib/models/message.hpp"

namespace quarn {

class CommsScreen;
class QuarnProvider;

// The group pane (the thread area builder of groups).
Gtk::Widget* groupThreadArea(CommsScreen& screen, QuarnProvider& store, const std::string& groupId, bool back);

// An initials avatar in the member's colour, following theme changes.
Gtk::Widget* memberAvatar(const std::string& name, const std::string& memberHash, double size);

// The delivery sheet of one sent group message; it follows the store.
void showGroupDeliverySheet(CommsScreen& screen, MessagePtr message);
// The members sheet of a group; it follows the store.
void showGroupMembersSheet(CommsScreen& screen, const std::string& groupId);
// The header's "More" menu, and leaving after the confirmation.
void showGroupOverflow(CommsScreen& screen, const std::string& groupId);

} // namespace quarn
