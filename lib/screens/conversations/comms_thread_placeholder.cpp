// The group thread area until the group screens stand in it: a header (the
// back chevron in narrow windows, the name) over one plain line per cached
// message; a line opens its message's details.
#include "lib/screens/conversations/comms_screen.hpp"
#include "lib/screens/conversations/composer_view.hpp"
#include "lib/screens/conversations/conversation_row_views.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/keys.hpp"

namespace quarn {
namespace {

// Shows one conversation as plain text lines and keeps them current through the store's listener.
// The constructor builds a fixed frame of header, scrolling area and, for a group, composer bar,
// then fills it through refresh(), which runs again on store notifications. refresh() sets the
// title on every run but rebuilds the lines only when the message list differs from shown_. Taps
// go back to the screen: the chevron to its state, a line to _msgRow().
class PlaceholderThread : public Gtk::Box {
public:
  PlaceholderThread(CommsScreen& screen, std::string id, bool group, bool back)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), screen_(screen), id_(std::move(id)), group_(group) {
    set_name(group ? "group_thread_placeholder" : "direct_thread_placeholder");
    auto* header = Gtk::make_managed<KitFrame>(
        [](const QuarnTokens& t) {
          return FrameLook{.fill = t.surface, .border = t.border, .borderWidth = 1, .bottomLineOnly = true};
        },
        Insets{back ? 6.0 : 16.0, 0, 16, 0});
    header->set_size_request(-1, 64);
    auto* bar = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 2);
    if (back) {
      CommsScreen* s = &screen_;
      // The tap handler captures a copy of the screen pointer instead of this, so it does not
      // depend on the thread widget.
      Gtk::Widget* chevron = screen_._backChevron([s]() { s->state()._backToList(); });
      chevron->set_valign(Gtk::ALIGN_CENTER);
      bar->pack_start(*chevron, Gtk::PACK_SHRINK);
    }
    if (group) {
      Gtk::Widget* avatar = squareAvatar("group", 36);
      avatar->set_margin_start(back ? 2 : 0);
      avatar->set_margin_end(10);
      bar->pack_start(*avatar, Gtk::PACK_SHRINK);
    }
    name_ = Gtk::make_managed<KitLabel>("", sansStyle(16, 600), &QuarnTokens::ink);
    name_->set_xalign(0);
    name_->set_ellipsize(Pango::ELLIPSIZE_END);
    name_->set_valign(Gtk::ALIGN_CENTER);
    name_->set_name("thread_title");
    bar->pack_start(*name_, Gtk::PACK_EXPAND_WIDGET);
    header->setContent(bar);
    pack_start(*header, Gtk::PACK_SHRINK);

    auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    auto* bg = Gtk::make_managed<KitFrame>([](const QuarnTokens& t) { return FrameLook{.fill = t.bg}; },
                                           Insets{16, 12, 16, 12});
    lines_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    bg->setContent(lines_);
    scroll->add(*bg);
    pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);
    if (group) pack_start(*composerBar(screen_, true), Gtk::PACK_SHRINK);
    // The first fill writes to name_ and lines_, so it must come after both are created. The
    // listener then brings only later changes.
    refresh();
    sub_ = screen_.store().addListener([this]() { refresh(); });
  }

private:
  // id_ is looked up as a group id or as a peer hash depending on group_, so the two must agree.
  std::vector<MessagePtr> messages() const {
    QuarnProvider& store = screen_.store();
    return group_ ? store.groupMessagesOf(id_) : store.getMessages(id_);
  }

  void refresh() {
    QuarnProvider& store = screen_.store();
    if (group_) {
      const Group* g = store.getGroup(id_);
      name_->set_text(g ? g->name : "Group");
    } else {
      name_->set_text(store.getPeerName(id_));
    }
    // The title was already set above, so a rename shows even when the messages are unchanged and
    // the return below skips the rows.
    std::vector<MessagePtr> now = messages();
    if (now == shown_) return;
    shown_ = now;
    // Deleting a child also takes it out of lines_. get_children() returns a separate vector, so
    // the loop is not disturbed by this.
    for (Gtk::Widget* child : lines_->get_children()) delete child;
    for (const MessagePtr& m : now) {
      // Empty entries get no row but stay in shown_, which holds the list exactly as the store
      // gave it for the next comparison.
      if (!m) continue;
      const std::string who = m->isSent() ? "You" : store.getPeerName(m->peerHash);
      auto* frame = Gtk::make_managed<KitFrame>([](const QuarnTokens&) { return FrameLook{.radius = 8}; },
                                                Insets{8, 5, 8, 5});
      auto* text = Gtk::make_managed<KitLabel>(who + ": " + previewLine(m->content), sansStyle(13), &QuarnTokens::ink);
      text->set_xalign(0);
      text->set_ellipsize(Pango::ELLIPSIZE_END);
      frame->setContent(text);
      setKey(*frame, "thread_line_" + m->id);
      CommsScreen* s = &screen_;
      // The row's handler outlives this loop pass, so it keeps its own MessagePtr, not a reference
      // to m.
      MessagePtr message = m;
      frame->setOnTap([s, message]() { s->_msgRow(message); });
      lines_->pack_start(*frame, Gtk::PACK_SHRINK);
    }
    lines_->show_all();
  }

  CommsScreen& screen_;
  std::string id_;
  bool group_;
  KitLabel* name_ = nullptr;
  Gtk::Box* lines_ = nullptr;
  std::vector<MessagePtr> shown_;
  Subscription sub_;
};

} // namespace

// The returned widget is managed: the container it is added to owns it. The store argument is
// ignored because the thread reads screen.store().
Gtk::Widget* placeholderGroupThread(CommsScreen& screen, QuarnProvider&, const std::string& groupId, bool back) {
  return Gtk::make_managed<PlaceholderThread>(screen, groupId, true, back);
}

} // namespace quarn
