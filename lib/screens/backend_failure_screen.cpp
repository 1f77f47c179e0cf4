/*
 * Turns one back-end status into a fixed page: the status, home folder and last error line go
 * through backendFailureContent, and the labels, button and log list are laid out from what it
 * returns. Everything happens in the constructor and no widget pointer is kept, so a changed
 * status needs a new screen. Optional parts of the content, and an empty retry, leave their
 * widgets out instead of showing blanks.
 */
#include "lib/screens/backend_failure_screen.hpp"

#include "lib/screens/logic/startup_route.hpp"
#include "lib/theme/logic/theme_css.hpp"
#include "lib/widgets/focus_keeper.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/max_width_box.hpp"

namespace quarn {

BackendHostFailureScreen::BackendHostFailureScreen(const BackendHostStatus& status, std::function<void()> retry,
                                                   const std::optional<std::string>& homeFolder,
                                                   const std::optional<std::string>& lastErrorLine)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  setKey(*this, "backend_failure_screen");
  get_style_context()->add_class(css_class::page);
  // The disk check is handed in as a callback. G_FILE_TEST_EXISTS holds for a folder as well as
  // for a file, and comparing the gboolean with FALSE gives the callback a real bool.
  const BackendFailureContent content =
      backendFailureContent(status, homeFolder, lastErrorLine, [](const std::string& path) {
        return g_file_test(path.c_str(), G_FILE_TEST_EXISTS) != FALSE;
      });
  // Another running copy is shown as a warning, any other failure as danger. The icon and the
  // title share this tone.
  const Paint tone = content.alreadyRunning ? Paint(&QuarnTokens::warn) : Paint(&QuarnTokens::danger);

  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);

  auto* titleRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  titleRow->pack_start(*Gtk::make_managed<KitIcon>(content.icon, 18, tone), Gtk::PACK_SHRINK);
  auto* title = Gtk::make_managed<Mono>(content.title, 11, tone, 700, 1.2);
  setKey(*title, "backend_failure_title");
  title->set_valign(Gtk::ALIGN_CENTER);
  titleRow->pack_start(*title, Gtk::PACK_SHRINK);
  column->pack_start(*titleRow, Gtk::PACK_SHRINK);

  // Hands back the label it was given, so creating, styling and packing fit in one expression.
  // Without the wrap a long sentence would ask for its whole width on one line.
  auto wrapped = [](KitLabel* label, const char* name, int top) {
    label->set_line_wrap(true);
    label->set_xalign(0);
    setKey(*label, name);
    label->set_margin_top(top);
    return label;
  };
  column->pack_start(*wrapped(Gtk::make_managed<KitLabel>(content.detail, sansStyle(13.5, std::nullopt, 1.45),
                                                          &QuarnTokens::ink),
                              "backend_failure_detail", 12),
                     Gtk::PACK_SHRINK);
  if (content.hint) {
    column->pack_start(*wrapped(Gtk::make_managed<KitLabel>(*content.hint, sansStyle(12.5, std::nullopt, 1.45),
                                                            &QuarnTokens::inkMuted),
                                "backend_failure_hint", 8),
                       Gtk::PACK_SHRINK);
  }
  // A selectable line in the log's own letters, copied as it stands.
  auto logLine = [](const std::string& text, const std::string& key, int top) {
    auto* line = Gtk::make_managed<Mono>(text, 11, std::nullopt, 500);
    setKey(*line, key);
    line->set_xalign(0);
    // A path or log line can be one long run without spaces, which breaking between words alone
    // could not fit into the card.
    line->wrapAnywhere();
    line->set_selectable(true);
    line->set_margin_top(top);
    return line;
  };
  if (content.lastError) {
    column->pack_start(*wrapped(Gtk::make_managed<KitLabel>("The last error the host log recorded:", sansStyle(12),
                                                            &QuarnTokens::inkMuted),
                                "backend_failure_error_caption", 12),
                       Gtk::PACK_SHRINK);
    column->pack_start(*logLine(*content.lastError, "backend_failure_last_error", 6), Gtk::PACK_SHRINK);
  }
  if (retry) {
    auto* button = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Try again", .onPressed = retry});
    setKey(*button, "backend_failure_retry");
    button->set_halign(Gtk::ALIGN_START);
    button->set_margin_top(16);
    column->pack_start(*button, Gtk::PACK_SHRINK);
    // The one thing to do here, and Enter does it.
    focusWhenShown(*button);
  }
  if (!content.logPaths.empty()) {
    column->pack_start(*wrapped(Gtk::make_managed<KitLabel>("The details are in these files, most useful first:",
                                                            sansStyle(12), &QuarnTokens::inkMuted),
                                "backend_failure_files", 18),
                       Gtk::PACK_SHRINK);
  }
  // Keys count from 0 in the order of logPaths. With two files, backend_failure_log_0 sits 6
  // pixels under the caption and backend_failure_log_1 only 2 pixels under the first, so they read
  // as one list. An empty list gives neither caption nor lines.
  for (std::size_t i = 0; i < content.logPaths.size(); ++i) {
    column->pack_start(*logLine(content.logPaths[i], "backend_failure_log_" + std::to_string(i), i == 0 ? 6 : 2),
                       Gtk::PACK_SHRINK);
  }

  auto* card = Gtk::make_managed<QuarnCard>(column, Insets::all(18));
  auto* limit = Gtk::make_managed<MaxWidthBox>(460, card);
  limit->set_valign(Gtk::ALIGN_CENTER);
  limit->set_margin_start(24);
  limit->set_margin_end(24);
  limit->set_margin_top(24);
  limit->set_margin_bottom(24);

  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  // Only the height scrolls: in a low window the card stays reachable, and in a tall one the
  // centre alignment of the box keeps it in the middle.
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll->add(*limit);
  pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);
}

} // namespace quarn
