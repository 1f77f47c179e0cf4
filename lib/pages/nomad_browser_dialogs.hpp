#pragma once
// The page browser's questions: identifying, a form for another node, an
// address to message, a link that leaves the mesh, a download, blocking and
// reporting a node.
#include <optional>
#include <string>
#include <vector>

#include <gtkmm.h>

#include "lib/pages/logic/nomad_browser_state.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/utils/async.hpp"
#include "lib/widgets/logic/kit_style.hpp"

namespace quarn {

struct ChoiceButton {
  std::string label;
  QuarnButtonVariant variant = QuarnButtonVariant::ghost;
  std::string key{};
};

// A dialog with the buttons given; the index pressed, or nothing when it was
// dismissed. `monoText` (selectable) shows between the title and the body.
Task<std::optional<int>> askChoice(Gtk::Widget& context, std::string title, std::string monoText, std::string body,
                                   std::vector<ChoiceButton> buttons, std::string key);

Task<std::optional<bool>> askIdentifyToNode(Gtk::Widget* context, std::string node);
Task<bool> askSendFormTo(Gtk::Widget* context, std::string node);
void copyToClipboard(const std::string& text);

// The address-to-message dialog (asks the back end how replies would arrive).
Task<void> showMessageAddress(Gtk::Widget* context, NomadBrowserState* state, QuarnProvider* store, WeakLife life,
                              std::string hash, std::function<void(std::string)> openChat);
Task<void> showWebLink(Gtk::Widget* context, std::string link, std::string scheme);
// The "Download ready" dialog and what follows; throws with the sentence to show.
Task<void> offerDownload(Gtk::Widget* context, WeakLife life, Json reply);
Task<void> blockFromBrowser(Gtk::Widget* context, NomadBrowserState* state, WeakLife life, std::function<void()> close);
Task<void> reportFromBrowser(Gtk::Widget* context, NomadBrowserState* state, WeakLife life);

} // namespace quarn
