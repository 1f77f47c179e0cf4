#pragma once
// The running theme: the stylesheet generated from the current token set,
// installed on the screen, switched live when the theme mode changes (with
// an optional transition that interpolates the tokens), and the accessor `t`
// through which every control reads its colours.
#include <cstdint>
#include <functional>
#include <string>

#include <gtkmm.h>

#include "lib/theme/logic/tokens.hpp"
#include "lib/utils/clock.hpp"
#include "lib/utils/notifier.hpp"

namespace quarn {

class ThemeHost {
public:
  // Installs the theme of `mode` on the default screen. Once per process;
  // installing again returns the running host with its mode set.
  static ThemeHost& install(Brightness mode = Brightness::light, Clock& clock = Clock::system());
  // The running host, or nullptr.
  static ThemeHost* instance();

  ThemeHost(const ThemeHost&) = delete;
  ThemeHost& operator=(const ThemeHost&) = delete;

  // The token set drawn now (a mix of both sets while a transition runs).
  const QuarnTokens& tokens() const { return current_; }
  // The mode asked for last.
  Brightness mode() const { return target_; }

  // Switches the theme. With animateMs > 0 the tokens move from the set shown
  // now to the new one over that time; otherwise at once.
  void setMode(Brightness mode, std::int64_t animateMs = 0);

  // Follows a theme-mode source (the store): on each notification of
  // `source`, read() gives the mode to show.
  [[nodiscard]] Subscription follow(Notifier& source, std::function<Brightness()> read, std::int64_t animateMs = 200);

  // Generates and loads the stylesheet again (after addThemeCssPart).
  void refresh();

  // Fires after every change of the token set (each transition step too).
  Notifier& changed() { return changed_; }

  // The stylesheet loaded last, and the number of parse errors GTK reported
  // for all stylesheets loaded so far.
  const std::string& css() const { return css_; }
  int parseErrors() const { return parseErrors_; }

private:
  ThemeHost(Brightness mode, Clock& clock);
  void apply(const QuarnTokens& tokens);
  void step();

  Clock& clock_;
  Glib::RefPtr<Gtk::CssProvider> provider_;
  QuarnTokens current_;
  QuarnTokens from_;
  Brightness target_;
  std::int64_t animStart_ = 0;
  std::int64_t animMs_ = 0;
  Timer animTimer_;
  std::string css_;
  int parseErrors_ = 0;
  Notifier changed_;
};

// The token set of the theme that applies where `context` is drawn. Every
// theme carries one; asking before a theme is installed is a programming
// error (std::logic_error).
const QuarnTokens& t(const Gtk::Widget& context);

} // namespace quarn
