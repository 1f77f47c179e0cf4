/*
 * Shows banners that follow the store, each in a box that hides itself when there is nothing to
 * say. A store change only schedules an idle; the idle deletes the old content, asks build() for
 * new content and puts the focus back. Each banner's constructor calls start() once its own fields
 * are set, which subscribes to the store and builds the first content.
 */
#include "lib/screens/networks/network_banners.hpp"

#include <glibmm/main.h>

#include "lib/screens/networks/logic/network_status.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_messages.hpp"

namespace quarn {

StoreFollowingBox::StoreFollowingBox(QuarnProvider& store) : Gtk::Box(Gtk::ORIENTATION_VERTICAL), store_(store) {}

StoreFollowingBox::~StoreFollowingBox() {
  sub_.cancel();
}

// Called from the subclass constructor, not the base one, where the virtual build() would not yet
// reach the subclass.
void StoreFollowingBox::start() {
  sub_ = store_.addListener([this]() { schedule(); });
  rebuild();
}

void StoreFollowingBox::schedule() {
  idle_.schedule();
}

void StoreFollowingBox::rebuild() {
  // Must come before the delete, while the old child still exists; after() completes the pair once
  // the new content is visible.
  if (child_) focus_.before(*child_);
  delete child_;
  child_ = build();
  // An empty piece takes no room, not even its column's spacing.
  set_no_show_all(true);
  if (child_) {
    pack_start(*child_, Gtk::PACK_SHRINK);
    child_->show_all();
    show();
    focus_.after(*this);
  } else {
    hide();
  }
}

NetworkActivationBanner::NetworkActivationBanner(QuarnProvider& store, Insets margin)
    : StoreFollowingBox(store), margin_(margin) {
  setKey(*this, "network_activation_banner");
  start();
}

Gtk::Widget* NetworkActivationBanner::build() {
  const auto view = activationBannerView(ActivationInputs::of(store_));
  if (!view) return nullptr;
  QuarnBannerParams p;
  p.tone = view->tone == NetworkBannerTone::danger ? QuarnBannerTone::danger
           : view->tone == NetworkBannerTone::warn ? QuarnBannerTone::warn
                                                    : QuarnBannerTone::info;
  p.icon = view->icon;
  p.title = view->title;
  p.margin = margin_;
  if (view->retry) {
    p.actionLabel = "Retry";
    p.actionKey = "network_activation_retry";
    QuarnProvider* store = &store_;
    // The handler holds the store pointer rather than this box. Without retryEnabled the label
    // stays but has no action.
    if (view->retryEnabled) p.onAction = [store]() { spawn(store->activateSelectedNetwork(), "retry activation"); };
  }
  auto* banner = Gtk::make_managed<QuarnBanner>(p);
  setKey(*banner, "network_activation_banner_content");
  return banner;
}

LocalNetworkBanner::LocalNetworkBanner(QuarnProvider& store) : StoreFollowingBox(store) { start(); }

Gtk::Widget* LocalNetworkBanner::build() {
  if (!store_.localNetworkBlocked()) return nullptr;
  auto* banner = Gtk::make_managed<QuarnBanner>(QuarnBannerParams{.tone = QuarnBannerTone::warn,
                                                                  .icon = "wifi_off",
                                                                  .title = kLocalNetworkTitle,
                                                                  .subtitle = std::string(kLocalNetworkSubtitle)});
  setKey(*banner, "local_network_banner");
  return banner;
}

} // namespace quarn
