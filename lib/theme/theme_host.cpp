/*
 * Keeps one token set loaded as the screen's stylesheet and moves it between themes. A mode change
 * loads the target set at once or starts a timer that loads a blend on each tick; both go through
 * apply, which rebuilds the CSS and then notifies listeners. Reading the set through t needs
 * install to have run first.
 */
#include "lib/theme/theme_host.hpp"

#include <stdexcept>

#include "lib/theme/logic/theme_css.hpp"
#include "lib/utils/log.hpp"

namespace quarn {
namespace {
// Still null while the constructor loads the first stylesheet, so calling t from there throws.
ThemeHost* running = nullptr;
constexpr std::int64_t kFrameMs = 16;
} // namespace

ThemeHost& ThemeHost::install(Brightness mode, Clock& clock) {
  if (running) {
    running->setMode(mode);
    return *running;
  }
  running = new ThemeHost(mode, clock); // lives for the whole process
  return *running;
}

ThemeHost* ThemeHost::instance() { return running; }

ThemeHost::ThemeHost(Brightness mode, Clock& clock)
    : clock_(clock), provider_(Gtk::CssProvider::create()), current_(tokensFor(mode)), from_(current_),
      target_(mode) {
  provider_->signal_parsing_error().connect(
      [this](const Glib::RefPtr<const Gtk::CssSection>& section, const Glib::Error& error) {
        ++parseErrors_;
        const int line = section ? static_cast<int>(section->get_start_line()) + 1 : 0;
        consoleLog("theme stylesheet error at line " + std::to_string(line) + ": " + std::string(error.what()));
      });
  if (auto screen = Gdk::Screen::get_default()) {
    Gtk::StyleContext::add_provider_for_screen(screen, provider_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  apply(current_);
}

void ThemeHost::apply(const QuarnTokens& tokens) {
  // Compared before current_ is overwritten. The constructor has already set current_, so the
  // empty css_ is what marks the first load as a change.
  const bool brightnessChanged = tokens.brightness != current_.brightness || css_.empty();
  current_ = tokens;
  css_ = themeCss(current_);
  try {
    provider_->load_from_data(css_);
  } catch (const Glib::Error& e) {
    ++parseErrors_;
    consoleLog(std::string("theme stylesheet rejected: ") + std::string(e.what()));
  }
  if (brightnessChanged) {
    // The stock widgets the stylesheet leaves alone start from GTK's own
    // light or dark variant.
    if (auto settings = Gtk::Settings::get_default()) {
      settings->property_gtk_application_prefer_dark_theme() = current_.isDark();
    }
  }
  changed_.notifyListeners();
}

void ThemeHost::setMode(Brightness mode, std::int64_t animateMs) {
  if (mode == target_) {
    if (!animTimer_.active() && current_ == tokensFor(mode)) return; // already shown
    // A request with 0 ms falls through and finishes the running transition at once.
    if (animTimer_.active() && animateMs > 0) return;                 // already on its way
  }
  target_ = mode;
  animTimer_.cancel();
  if (animateMs <= 0) {
    apply(tokensFor(mode));
    return;
  }
  // Starts from the colours shown now, perhaps a mix, so reversing midway does not jump.
  from_ = current_;
  animStart_ = clock_.monotonicMs();
  animMs_ = animateMs;
  animTimer_ = Timer::periodic(kFrameMs, [this]() { step(); }, clock_);
}

void ThemeHost::step() {
  // Measured by the clock, not by counting ticks, so late ticks do not stretch the transition: 50
  // ms into 200 gives 0.25.
  const double progress = static_cast<double>(clock_.monotonicMs() - animStart_) / static_cast<double>(animMs_);
  if (progress >= 1) {
    animTimer_.cancel();
    apply(tokensFor(target_));
    return;
  }
  apply(from_.lerp(&tokensFor(target_), progress));
}

Subscription ThemeHost::follow(Notifier& source, std::function<Brightness()> read, std::int64_t animateMs) {
  setMode(read(), 0);
  return source.addListener([this, read = std::move(read), animateMs]() {
    const Brightness next = read();
    // Without this check, a notification that leaves the mode alone could cut a running transition
    // short when animateMs is 0.
    if (next != target_) setMode(next, animateMs);
  });
}

void ThemeHost::refresh() { apply(current_); }

const QuarnTokens& t(const Gtk::Widget& context) {
  (void)context; // one theme per screen: every place shows the same set
  if (!running) throw std::logic_error("t(): no theme is installed");
  return running->tokens();
}

} // namespace quarn
