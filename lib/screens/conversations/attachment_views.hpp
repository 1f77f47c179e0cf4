#pragma once
// What a message row shows for a received or sent attachment: the picture
// bubble (which opens the full-window viewer), the file tile, and the
// save-and-open flow behind both.
#include <gtkmm.h>

#include "lib/models/message.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/utils/async.hpp"

namespace quarn {

class CommsScreen;

// The picture of an image message; fetched and decoded off the event loop.
Gtk::Widget* _buildImageAttachment(CommsScreen& screen, const Message& message);
// The file tile of a file message, in the sent or received colours.
Gtk::Widget* _buildFileAttachment(CommsScreen& screen, const Message& message, bool sent);
// Opens a safe file with the desktop's opener, or offers a ".bin" export.
Task<void> _saveAndOpenMedia(CommsScreen* screen, Message message);
// The full-window viewer over the whole navigator.
void _openImageViewer(CommsScreen& screen, const Message& message, MediaBytesPtr bytes);

} // namespace quarn
