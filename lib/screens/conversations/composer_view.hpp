#pragma once
// The composer bar of an open conversation and its sheets. It draws the
// display-free ComposerState of the screen and forwards input to it.
#include <string>

#include <gtkmm.h>

namespace quarn {

class CommsScreen;
class StagedAttachment;

// The composer bar; the group form (isGroup) has no attachments, priority
// or microphone. A new widget: the thread area places it at its bottom.
Gtk::Widget* composerBar(CommsScreen& screen, bool isGroup);

// The file chooser and the large-file dialog the composer's state asks for,
// opened over the screen. The screen calls this once.
void installComposerUi(CommsScreen& screen);

// The attach sheet of a direct thread, and the voice-note quality sheet
// (composer_sheets.cpp).
void showComposerSheet(CommsScreen& screen);
void showVoiceQualityPicker(CommsScreen& screen);
// The staged-attachment card (composer_staged.cpp): a new widget that
// follows the composer's state by itself.
Gtk::Widget* stagedPreview(CommsScreen& screen);

} // namespace quarn
