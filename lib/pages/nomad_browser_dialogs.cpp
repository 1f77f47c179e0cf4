/*
 * Asks the page browser's questions and carries out the answers. The dialogs with buttons go
 * through askChoiceOf, which yields the index of the pressed button or nothing; callers compare
 * that index with the order of their own button list, so reordering a list changes what an answer
 * means. The flows are coroutines whose context, and the state it owns, can vanish during a wait,
 * so they test their WeakLife before using either again. Texts and hashes are passed by value to
 * stay valid across those waits.
 */
#include "lib/pages/nomad_browser_dialogs.hpp"

#include "lib/pages/logic/nomad_text.hpp"
#include "lib/pages/logic/page_download.hpp"
#include "lib/pages/page_openers.hpp"
#include "lib/services/attachment_opening.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/logic/support_links.hpp"
#include "lib/widgets/snack_bars.hpp"

namespace quarn {
namespace {

// One paragraph of a dialog: sentences in the muted sans, or a selectable
// monospace text (addresses, links, a report).
struct ChoicePart {
  std::string text;
  double monoSize = 0; // 0: a sentence
};

// Stacks the parts in order. An empty text takes no row, which lets askChoice pass "" for a piece
// its dialog doesn't have.
Gtk::Widget* choiceContent(const std::vector<ChoicePart>& parts) {
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  for (const ChoicePart& part : parts) {
    if (part.text.empty()) continue;
    if (part.monoSize > 0) {
      auto* mono = Gtk::make_managed<KitLabel>(part.text, monoStyle(part.monoSize), &QuarnTokens::ink);
      mono->set_selectable(true);
      mono->set_line_wrap(true);
      // Addresses and links may be one long word, so they break at any character instead of
      // widening the dialog.
      mono->set_line_wrap_mode(Pango::WRAP_CHAR);
      mono->set_xalign(0);
      setKey(*mono, "nomad_dialog_mono");
      column->pack_start(*mono, Gtk::PACK_SHRINK);
    } else {
      auto* text = Gtk::make_managed<KitLabel>(part.text, sansStyle(13.5, std::nullopt, 1.45), &QuarnTokens::inkMuted);
      text->set_line_wrap(true);
      text->set_xalign(0);
      text->set_max_width_chars(52);
      setKey(*text, "nomad_dialog_body");
      column->pack_start(*text, Gtk::PACK_SHRINK);
    }
  }
  return column;
}

// Builds the buttons and waits for one of them. With {Cancel, Copy, Open}, pressing Open closes
// the popup with 2, while dismissing the dialog gives an empty optional, which is different from
// index 0.
Task<std::optional<int>> askChoiceOf(Gtk::Widget& context, std::string title, std::vector<ChoicePart> parts,
                                     std::vector<ChoiceButton> buttons, std::string key) {
  std::vector<Gtk::Widget*> actions;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    auto* b = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = buttons[i].label, .variant = buttons[i].variant});
    if (!buttons[i].key.empty()) setKey(*b, buttons[i].key);
    // The handler runs long after the loop has ended, so it captures a copy of the index rather
    // than the counter.
    const int index = static_cast<int>(i);
    b->setOnPressed([b, index] { closePopup(*b, index); });
    actions.push_back(b);
  }
  Gtk::Widget* content = alertDialog({.title = title, .content = choiceContent(parts), .actions = actions});
  auto shown = showQuarnDialog<int>(context, content, {.key = key});
  auto picked = co_await std::move(shown);
  co_return picked;
}

// A name inside a sentence keeps its own direction without turning the
// sentence around.
std::string isolated(const std::string& name) { return "\u2068" + name + "\u2069"; }

} // namespace

// The monospace text has size 13; the body leaves monoSize at 0 and so becomes a muted sentence.
Task<std::optional<int>> askChoice(Gtk::Widget& context, std::string title, std::string monoText, std::string body,
                                   std::vector<ChoiceButton> buttons, std::string key) {
  return askChoiceOf(context, std::move(title), {{std::move(monoText), 13}, {std::move(body)}}, std::move(buttons),
                     std::move(key));
}

void copyToClipboard(const std::string& text) { Gtk::Clipboard::get()->set_text(text); }

// Keeps three outcomes apart: true to identify, false to stay anonymous, and no value when the
// dialog was dismissed without a decision.
Task<std::optional<bool>> askIdentifyToNode(Gtk::Widget* context, std::string node) {
  auto asking = askChoice(*context, "Identify to this node?", "",
                          "This node requires permission to open the page. Identifying reveals your Quarn identity to "
                          "this node.\n\n" +
                              node,
                          {{"Stay anonymous", QuarnButtonVariant::ghost, "identify_no"},
                           {"Identify", QuarnButtonVariant::primary, "identify_yes"}},
                          "identify_dialog");
  auto picked = co_await std::move(asking);
  if (!picked) co_return std::nullopt;
  co_return *picked == 1;
}

// A yes-or-no answer: comparing an empty optional with 1 is false, so dismissing the dialog counts
// the same as Cancel and nothing is sent.
Task<bool> askSendFormTo(Gtk::Widget* context, std::string node) {
  auto asking = askChoice(*context, "Send form to another node?", "", "The entered values will be sent to " + node + ".",
                          {{"Cancel"}, {"Send", QuarnButtonVariant::primary, "send_form"}}, "send_form_dialog");
  auto picked = co_await std::move(asking);
  co_return picked == 1;
}

// First asks the state how messages to this address are trusted, then shows the text for that
// result with the choices to copy or to chat.
Task<void> showMessageAddress(Gtk::Widget* context, NomadBrowserState* state, QuarnProvider* store, WeakLife life,
                              std::string hash, std::function<void(std::string)> openChat) {
  auto checking = state->messageTrust(hash);
  NomadMessageTrust trust = co_await std::move(checking);
  // `life` is tested before `state`, because the browser screen owns the state and destroys it
  // with itself. A state that is closed but still there means the browser is being left, so no
  // dialog should appear.
  if (!life.alive() || state->closed()) co_return;
  const auto text = nomadMessageText(trust, isolated(store->getPeerName(hash)));
  auto asking = askChoice(*context, text.title, hash, text.body,
                          {{"Cancel"}, {"Copy address", QuarnButtonVariant::ghost, "copy_address"},
                           {"Open chat", QuarnButtonVariant::primary, "open_chat"}},
                          "message_address_dialog");
  auto picked = co_await std::move(asking);
  if (!life.alive()) co_return;
  if (picked == 1) {
    copyToClipboard(hash);
    showSnackBar(*context, {.text = "Address copied"});
  } else if (picked == 2 && openChat) {
    // Nothing touches the context after this call, since opening a chat may close the browser. The
    // hash belongs to this coroutine and stays valid throughout.
    openChat(hash);
  }
}

// Offers to copy a link, and to open it too when its scheme belongs to the web.
Task<void> showWebLink(Gtk::Widget* context, std::string link, std::string scheme) {
  WeakLife life = widgetLife(*context);
  const bool web = isWebScheme(scheme);
  std::vector<ChoiceButton> buttons = {{"Cancel"}, {"Copy link", QuarnButtonVariant::ghost, "copy_link"}};
  // Index 2 exists just for web schemes, so the branch that opens the link below can't be reached
  // for another kind.
  if (web) buttons.push_back({"Open in browser", QuarnButtonVariant::primary, "open_in_browser"});
  // The dialog shows the link with its invisible characters made visible, while copying and
  // opening use the link as it came.
  auto asking = askChoice(*context, web ? "Open this web page?" : "Link for another app", revealInvisibles(link),
                          web ? "This leaves the mesh: your computer opens it over the internet, outside Quarn."
                              : "Quarn can't open " + scheme + " links. You can copy it.",
                          std::move(buttons), "web_link_dialog");
  auto picked = co_await std::move(asking);
  if (!life.alive()) co_return;
  if (picked == 1) {
    copyToClipboard(link);
    showSnackBar(*context, {.text = "Link copied"});
  } else if (picked == 2) {
    auto opening = openExternalUri(link);
    const bool ok = co_await std::move(opening);
    // The browser can be closed while the system opens the link, so a failure is reported only if
    // the context is still there.
    if (!ok && life.alive()) showSnackBar(*context, {.text = "Couldn't open it from here. Copy the link instead."});
  }
}

// Decodes the reply, asks, and then either opens the file through a handoff folder or exports it.
// The question comes after decoding because its text needs the name and the size.
Task<void> offerDownload(Gtk::Widget* context, WeakLife life, Json reply) {
  NomadDownload file = decodeNomadDownload(reply);
  std::vector<std::uint8_t> bytes(file.bytes.begin(), file.bytes.end());
  // The decision rests on the offered name together with the bytes. If the file can't be opened,
  // the offered name is dropped as well and the file name is made from the id alone.
  const bool openable = canOpenAttachment(file.offeredName, bytes);
  const std::string name =
      safeAttachmentFileName(openable ? std::optional<std::string>(file.offeredName) : std::nullopt, file.id);
  auto asking = askChoice(*context, "Download ready", "",
                          name + " · " + std::to_string(bytes.size()) + " bytes",
                          {{"Close"}, {openable ? "Open / save" : "Save file", QuarnButtonVariant::primary, "download_go"}},
                          "download_dialog");
  auto picked = co_await std::move(asking);
  // Close and a dismissal both end here, before anything has been written.
  if (picked != 1 || !life.alive()) co_return;
  try {
    if (openable) {
      auto opening = openThroughHandoffFolder(name, std::move(bytes), Clock::system());
      co_await std::move(opening);
    } else {
      auto saving = exportAttachmentFile(std::move(bytes), name);
      co_await std::move(saving);
    }
  } catch (const StateError& e) {
    // The page's error line shows the sentence alone.
    throw std::runtime_error(e.message());
  }
}

// Looks up the node's name, asks, blocks, closes the browser and reports the result below it. A
// node without a name is called "this node" in the question and "the node" in the message.
Task<void> blockFromBrowser(Gtk::Widget* context, NomadBrowserState* state, WeakLife life, std::function<void()> close) {
  auto naming = state->nodeName(state->node());
  auto name = co_await std::move(naming);
  if (!life.alive() || state->closed()) co_return;
  auto asking = askChoice(*context, "Block " + (name ? isolated(*name) : std::string("this node")) + "?", "",
                          "Quarn won't open its pages or list it, and its saved pages and bookmarks are removed. You can "
                          "unblock it in Pages > Blocked nodes.",
                          {{"Cancel"}, {"Block", QuarnButtonVariant::danger, "block_node"}}, "block_dialog");
  auto picked = co_await std::move(asking);
  // The state is tested again since the dialog may have stayed open while the browser was being
  // left.
  if (picked != 1 || !life.alive() || state->closed()) co_return;
  auto blocking = state->block();
  const bool blocked = co_await std::move(blocking);
  // A block that failed leaves the browser open and shows no success message.
  if (!blocked || !life.alive()) co_return;
  // The navigator is looked up before close(), because the context leaves it then and may be
  // destroyed. The message therefore hangs on the navigator, which stays.
  Gtk::Widget* below = nullptr;
  if (Navigator* nav = Navigator::maybeOf(*context)) below = nav;
  close();
  if (below) showSnackBar(*below, {.text = "Blocked " + (name ? isolated(*name) : std::string("the node")) + "."});
}

Task<void> reportFromBrowser(Gtk::Widget* context, NomadBrowserState* state, WeakLife life) {
  // A copy, so the name lookup and the report speak of the same node even if another page opens
  // during the wait.
  const std::string node = state->node();
  auto naming = state->nodeName(node);
  auto name = co_await std::move(naming);
  if (!life.alive() || state->closed()) co_return;
  const std::string report = nomadReportText(name, node, state->reportPath());
  const std::string host = quarnSupportSite().host;
  // Calls askChoiceOf directly, since the report in monospace stands between two sentences and
  // askChoice has room for one.
  auto asking = askChoiceOf(*context, "Report this node?",
                            {{"Tell Quarn about content on this node that is unlawful or breaks our terms. The contact "
                              "form on " + host + " opens with this filled in: add what's wrong and send it."},
                             {report, 12},
                             {"Quarn doesn't host this node and can't remove its pages. To stop seeing it, block it."}},
                            {{"Cancel"}, {"Open contact form", QuarnButtonVariant::primary, "report_open"}},
                            "report_dialog");
  auto picked = co_await std::move(asking);
  if (picked != 1 || !life.alive()) co_return;
  // Copied before the form is opened, so the text is at hand whether or not the opening works; the
  // message afterwards says which of the two happened.
  copyToClipboard(report);
  auto opening = openExternalUri(quarnReportUri(report));
  const bool opened = co_await std::move(opening);
  if (!life.alive()) co_return;
  showSnackBar(*context, {.text = opened ? "Report copied too, in case the form opens empty."
                                         : "Report copied. Paste it into the contact form at " + host + "."});
}

} // namespace quarn
