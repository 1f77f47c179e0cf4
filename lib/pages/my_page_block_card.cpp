/*
 * Builds the form card for one block and passes edits and button presses on to the shared editor
 * state. A card keeps the block's key instead of its position, so the button and field handlers
 * look the position up through index() when they fire, and do nothing if the block is gone. Data
 * comes back through sync(), which copies label, target and address error into a link's fields.
 * The kind is read once, in the constructor, so a card does not follow a change of kind. Choosing
 * a page runs as a coroutine that can outlast the card.
 */
#include "lib/pages/my_page_block_card.hpp"

#include <algorithm>

#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/menus.hpp"
#include "lib/pages/logic/nomad_text.hpp"

namespace quarn {

namespace {

// Anything but the three named types counts as a divider, as in the last branch of the
// constructor, so a new kind has to be added in both places.
std::string kindName(const std::string& t) {
  if (t == "heading") return "Section";
  if (t == "text") return "Text";
  if (t == "link") return "Link";
  return "Divider";
}

Task<void> pickPageFor(MyPageEditorState* state, WeakLife life, Gtk::Widget* anchor, std::uint64_t key) {
  std::vector<QuarnMenuItem<std::size_t>> items;
  // Held by value, so the index picked from the menu still means the same page if the state's list
  // changes while the menu is open.
  const auto pages = state->linkablePages();
  for (std::size_t i = 0; i < pages.size(); ++i) {
    items.push_back({.value = i, .label = nomadText(pages[i], "title").value_or(""), .icon = "article",
                     .key = "link_page_" + std::to_string(i)});
  }
  auto menu = showQuarnMenu<std::size_t>(*anchor, std::move(items));
  auto picked = co_await std::move(menu);
  // No pick means the menu was dismissed. The life check has to come before the state is used
  // again, since card and state may both be gone after the wait; the pick is then dropped.
  if (!picked || !life.alive()) co_return;
  const auto& blocks = state->blocks();
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i].key == key) state->linkToPage(i, pages[*picked]);
  }
}

} // namespace

MyPageBlockCard::MyPageBlockCard(MyPageEditorState& state, std::uint64_t key)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), state_(state), key_(key) {
  // A key the state does not know leaves the card an empty box, without header or fields.
  const auto i = index();
  if (!i) return;
  const std::size_t count = state.blocks().size();
  const MyPageBlock& b = state.blocks()[*i].block;
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  auto* kind = Gtk::make_managed<KitLabel>(kindName(b.t), sansStyle(13.5, 600), &QuarnTokens::ink);
  kind->set_xalign(0);
  header->pack_start(*kind, Gtk::PACK_EXPAND_WIDGET);
  // Makes a handler that moves the block one step from where it stands when pressed, not from
  // where it stood when the card was built.
  auto step = [this](int by) {
    return [this, by] {
      if (auto at = index()) state_.move(*at, by);
    };
  };
  // A button at the edge gets no action. With three blocks, index 0 fails 0 > 0 and cannot go up,
  // and index 2 fails 2 + 1 < 3 and cannot go down. This is settled at build time, so a move calls
  // for new cards.
  auto* up = Gtk::make_managed<HeaderAction>("arrow_upward", *i > 0 ? std::function<void()>(step(-1)) : nullptr,
                                             false, "Move up");
  setKey(*up, "block_up");
  auto* down = Gtk::make_managed<HeaderAction>(
      "arrow_downward", *i + 1 < count ? std::function<void()>(step(1)) : nullptr, false, "Move down");
  setKey(*down, "block_down");
  auto* remove = Gtk::make_managed<HeaderAction>("delete_outline",
                                                 [this] {
                                                   if (auto at = index()) state_.remove(*at);
                                                 },
                                                 false, "Remove");
  setKey(*remove, "block_remove");
  // Every card has these: read out, each says which block it acts on.
  const std::string block = "block " + std::to_string(*i + 1);
  up->setAccessibleName("Move " + block + " up");
  down->setAccessibleName("Move " + block + " down");
  remove->setAccessibleName("Remove " + block);
  for (auto* w : {up, down, remove}) header->pack_start(*w, Gtk::PACK_SHRINK);
  box->pack_start(*header, Gtk::PACK_SHRINK);

  if (b.t == "heading") {
    text_ = Gtk::make_managed<QuarnTextField>(QuarnTextFieldOptions{.label = "Section heading", .key = "block_heading"});
    // Filled before the handler is connected, so the first text is not reported to the state as an
    // edit. The other fields keep the same order.
    text_->setText(b.text);
    text_->changed().connect([this] {
      if (auto at = index()) state_.setBlockText(*at, text_->text());
    });
    box->pack_start(*text_, Gtk::PACK_SHRINK);
  } else if (b.t == "text") {
    text_ = Gtk::make_managed<QuarnTextField>(QuarnTextFieldOptions{.label = "Text",
                                                                    .multiline = true,
                                                                    .maxLines = 12,
                                                                    .minLines = 3,
                                                                    .submitOnEnter = false,
                                                                    .key = "block_text"});
    text_->setText(b.text);
    text_->changed().connect([this] {
      if (auto at = index()) state_.setBlockText(*at, text_->text());
    });
    box->pack_start(*text_, Gtk::PACK_SHRINK);
    auto* colourRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    auto* colourLabel = Gtk::make_managed<KitLabel>("Colour", sansStyle(13.5), &QuarnTokens::inkMuted);
    colourRow->pack_start(*colourLabel, Gtk::PACK_SHRINK);
    std::vector<QuarnDropdown<std::string>::Item> items;
    for (const auto& c : kMyPageColours) items.push_back({std::string(c.name), std::string(c.name)});
    auto* colours = Gtk::make_managed<QuarnDropdown<std::string>>(std::move(items), b.c, "Default", "block_colour");
    // A dropdown with nothing picked is stored as the colour named "Default".
    colours->changed().connect([this](std::optional<std::string> picked) {
      if (auto at = index()) state_.setBlockColour(*at, picked.value_or("Default"));
    });
    setAccessibleName(colours->combo(), "Colour of block " + std::to_string(*i + 1));
    colourRow->pack_start(*colours, Gtk::PACK_SHRINK);
    box->pack_start(*colourRow, Gtk::PACK_SHRINK);
  } else if (b.t == "link") {
    label_ = Gtk::make_managed<QuarnTextField>(QuarnTextFieldOptions{.label = "Link text", .key = "block_label"});
    label_->setText(b.label);
    label_->changed().connect([this] {
      if (auto at = index()) state_.setBlockLabel(*at, label_->text());
    });
    box->pack_start(*label_, Gtk::PACK_SHRINK);
    auto* addressRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
    target_ = Gtk::make_managed<QuarnTextField>(QuarnTextFieldOptions{
        .label = "Address", .hint = "A node page (node:/page/name.mu), a web link or lxmf@", .mono = true,
        .key = "block_target"});
    if (auto* entry = target_->entry()) entry->set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK | Gtk::INPUT_HINT_NO_EMOJI);
    target_->setText(b.target);
    target_->changed().connect([this] {
      if (auto at = index()) state_.setBlockTarget(*at, target_->text());
    });
    addressRow->pack_start(*target_, Gtk::PACK_EXPAND_WIDGET);
    // Decided once, when the card is built: with no page to link to, the address field has the row
    // to itself.
    if (!state.linkablePages().empty()) {
      auto* pick = Gtk::make_managed<HeaderAction>("link", nullptr, false, "Link to one of your pages");
      // Set after the button is made, because the handler needs the button itself as the menu's
      // anchor.
      pick->setOnTapAction([this, pick] { pickPage(*pick); });
      setKey(*pick, "block_link_page");
      pick->set_valign(Gtk::ALIGN_START);
      pick->set_margin_top(18);
      addressRow->pack_start(*pick, Gtk::PACK_SHRINK);
    }
    box->pack_start(*addressRow, Gtk::PACK_SHRINK);
  } else {
    auto* caption = Gtk::make_managed<KitLabel>("Divider: a line across the page", sansStyle(13), &QuarnTokens::inkMuted);
    caption->set_xalign(0);
    box->pack_start(*caption, Gtk::PACK_SHRINK);
  }
  auto* card = Gtk::make_managed<QuarnCard>(box, Insets::all(12));
  pack_start(*card, Gtk::PACK_SHRINK);
  // The texts already match at this point; for a link this call shows an address error from the
  // start.
  sync();
}

// Searches by key on each call. The result holds only until the blocks next change, so callers use
// it at once and do not store it.
std::optional<std::size_t> MyPageBlockCard::index() const {
  const auto& blocks = state_.blocks();
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i].key == key_) return i;
  }
  return std::nullopt;
}

// The weak token comes from a member of the card, so it tells the task after its wait whether this
// card still exists.
void MyPageBlockCard::pickPage(Gtk::Widget& anchor) {
  spawn(pickPageFor(&state_, life_.weak(), &anchor, key_), "link to own page");
}

void MyPageBlockCard::sync() {
  const auto i = index();
  if (!i) return;
  const MyPageBlock& b = state_.blocks()[*i].block;
  // Only what the state wrote itself differs; typing never lands here with a
  // different text, so the caret stays where it is.
  if (label_ && label_->text() != b.label) label_->setText(b.label);
  // The error is set even when the text already matches, because typing changes the address in the
  // state and the field alike.
  if (target_) {
    if (target_->text() != b.target) target_->setText(b.target);
    target_->setError(state_.addressError(*i).value_or(""));
  }
}

} // namespace quarn
