/*
 * Shows a diagnostics report in a sheet as selectable text and copies it to the clipboard. The
 * text is put together from the store, the version strings, the network roster and the current
 * time. A change in the store schedules a refresh, which rewrites the label only if the text
 * differs, and copying takes what the label shows. The sheet keeps a reference to the store, so
 * the store must outlive it. When the opener gives no version, the package's own is read in before
 * the sheet is shown.
 */
#include "lib/screens/settings/diagnostics_sheet.hpp"

#include <utility>

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/settings/logic/diagnostics_report.hpp"
#include "lib/services/package_info.hpp"
#include "lib/services/platform.hpp"
#include "lib/utils/clock.hpp"
#include "lib/widgets/idle_once.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/sheets.hpp"
#include "lib/widgets/snack_bars.hpp"
#include "lib/widgets/support_links.hpp"

namespace quarn {
namespace {

class DiagnosticsSheet : public Gtk::Box {
public:
  DiagnosticsSheet(QuarnProvider& store, std::string version, std::string build)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12), store_(store), version_(std::move(version)),
        build_(std::move(build)) {
    setKey(*this, "diagnostics_sheet");
    set_margin_start(16);
    set_margin_end(16);
    set_margin_bottom(20);
    auto* handle = Gtk::make_managed<SheetGrabHandle>();
    handle->set_halign(Gtk::ALIGN_CENTER);
    pack_start(*handle, Gtk::PACK_SHRINK);
    pack_start(*Gtk::make_managed<QuarnSheetHeader>(QuarnSheetHeaderParams{.title = "Diagnostics"}), Gtk::PACK_SHRINK);
    auto* hint = Gtk::make_managed<QuarnHint>(
        "A report for whoever runs your network\u2019s contact service. Some failures can only be fixed on their side, "
        "and this tells them everything they would otherwise have to ask you for.");
    hint->set_line_wrap(true);
    hint->set_xalign(0);
    pack_start(*hint, Gtk::PACK_SHRINK);

    report_ = Gtk::make_managed<KitLabel>("", monoStyle(10.5), &QuarnTokens::ink);
    report_->set_selectable(true);
    report_->set_xalign(0);
    report_->set_yalign(0);
    report_->set_line_wrap(true);
    // Breaks inside a word when it has to. The scroller does not scroll sideways, so one long
    // unbroken string would otherwise force the sheet wider.
    report_->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    setKey(*report_, "diagnostics_report");
    auto* frame = Gtk::make_managed<KitFrame>(
        [](const QuarnTokens& tk) { return FrameLook{.fill = tk.bg, .border = tk.border, .borderWidth = 1, .radius = 10}; },
        Insets::all(12));
    frame->setContent(report_);
    scroller_ = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller_->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    // Lets the scroller grow with the report instead of staying at a minimum height. The limit
    // comes from on_size_allocate(), and past it the report scrolls.
    scroller_->set_propagate_natural_height(true);
    scroller_->add(*frame);
    pack_start(*scroller_, Gtk::PACK_SHRINK);

    pack_start(*Gtk::make_managed<QuarnCallout>(QuarnCalloutParams{.tone = QuarnBannerTone::success,
                                                                   .icon = "shield",
                                                                   .title = "What is not in it",
                                                                   .body = "No messages, no contacts, no keys, no "
                                                                           "location."}),
               Gtk::PACK_SHRINK);
    copyButton_ = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
        .label = "Copy report", .icon = "content_copy", .onPressed = [this]() { copy(); }, .expand = true});
    setKey(*copyButton_, "diagnostics_copy");
    pack_start(*copyButton_, Gtk::PACK_SHRINK);
    auto* guide = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
        .label = "Open troubleshooting guide",
        .icon = "help_outline",
        .onPressed = [this]() { openQuarnDiagnosticsHelp(*this); },
        .variant = QuarnButtonVariant::secondary,
        .expand = true});
    setKey(*guide, "diagnostics_guide");
    pack_start(*guide, Gtk::PACK_SHRINK);

    storeSub_ = store_.addListener([this]() { scheduleRefresh(); });
    refresh();
  }

  ~DiagnosticsSheet() override {
    // Ends the subscription, whose listener captures `this`, so the store does not call into a
    // sheet that is gone.
    storeSub_.cancel();
  }

  // The package's own version, when the opener gave none.
  void readPackageVersion() {
    const PackageInfo info = packageInfo();
    version_ = info.version;
    build_ = info.buildNumber;
    refresh();
  }

protected:
  // The sheet opens with the focus on "Copy report", where Enter does what
  // the sheet is for, not on the report (which would select all of it).
  void on_map() override {
    Gtk::Box::on_map();
    // std::exchange() returns the old value, so only the first mapping goes on. Mapping the sheet
    // again later leaves the focus and any selection as they are.
    if (std::exchange(focused_, true)) return;
    copyButton_->grab_focus();
    report_->select_region(0, 0);
  }

  void on_size_allocate(Gtk::Allocation& allocation) override {
    Gtk::Box::on_size_allocate(allocation);
    if (auto* top = get_toplevel(); top && top->get_is_toplevel()) {
      // The report may take 38 percent of the window's height, rounded down: a window 1000 pixels
      // high gives 380.
      const int cap = static_cast<int>(top->get_allocated_height() * 0.38);
      // Setting a new limit leads to another allocation. Comparing with the last cap stops that
      // from repeating without end.
      if (cap > 0 && cap != cap_) {
        cap_ = cap;
        // Changing a size limit in the middle of an allocation would ask for a new layout while
        // one is running, so it waits for the idle loop. The sheet may be closed by then, hence
        // the life check.
        Glib::signal_idle().connect_once([this, life = widgetLife(*this)]() {
          if (life.alive()) scroller_->set_max_content_height(cap_);
        });
      }
    }
  }

private:
  std::string currentReport() const {
    return buildDiagnosticsReport(store_, version_, build_, store_.networkRoster(), Clock::system().wallMs());
  }

  void scheduleRefresh() { idle_.schedule(); }

  void refresh() {
    const std::string text = currentReport();
    // Setting a label's text drops the selection, so an unchanged report is left alone and the
    // person keeps what they had marked.
    if (text != report_->get_text()) report_->set_text(text);
  }

  void copy() {
    // The text exactly as shown.
    const std::string text = report_->get_text();
    // The lambda captures nothing and takes all it needs as parameters. A coroutine keeps its
    // parameters in its own frame, whereas captures would vanish with the temporary lambda at the
    // first suspension.
    spawn(
        [](DiagnosticsSheet* self, WeakLife life, std::string text) -> Task<void> {
          auto copying = platform::setClipboardText(platform::find<engine::Clipboard>(), std::move(text));
          co_await std::move(copying);
          // The sheet can be closed while the copy is under way, so `self` may be used only after
          // this check.
          if (life.alive()) showSnackBar(*self, {.text = "Diagnostics copied — paste them to your network operator"});
        }(this, widgetLife(*this), text),
        "copy diagnostics");
  }

  QuarnProvider& store_;
  std::string version_;
  std::string build_;
  KitLabel* report_ = nullptr;
  QuarnButton* copyButton_ = nullptr;
  bool focused_ = false;
  Gtk::ScrolledWindow* scroller_ = nullptr;
  // The last height limit worked out, 0 before the first allocation. The idle callback reads it
  // when it runs, so the newest value counts.
  int cap_ = 0;
  Subscription storeSub_;
  IdleOnce idle_{"diagnostics refresh", Glib::PRIORITY_DEFAULT_IDLE, [this] { refresh(); }};
};

} // namespace

Task<void> showDiagnosticsSheet(Gtk::Widget& context, QuarnProvider& store, std::optional<std::string> appVersion,
                                std::optional<std::string> appBuildNumber) {
  // Only the version decides. Without one, readPackageVersion() replaces both strings, even a
  // build number that was passed in; with one, a missing build number stays empty.
  const bool given = appVersion.has_value();
  auto* sheet =
      Gtk::make_managed<DiagnosticsSheet>(store, appVersion.value_or(""), appBuildNumber.value_or(""));
  if (!given) sheet->readPackageVersion();
  auto showing = showQuarnSheet(context, sheet, {.key = "diagnostics_sheet_surface"});
  // Waits until the sheet has closed, so the caller resumes only then.
  co_await std::move(showing);
}

} // namespace quarn
