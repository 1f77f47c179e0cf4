#include "lib/screens/settings/export_backup_dialog.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/screens/settings/backup_blocks.hpp"
#include "lib/screens/settings/logic/identity_backup_state.hpp"
#include "lib/services/embedded_backend.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/file_chooser.hpp"
#include "lib/widgets/keep_in_view.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_access.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_buttons.hpp"

namespace quarn {
namespace {

// The thin bar of the strength meter.
class StrengthBar : public Gtk::DrawingArea {
public:
  StrengthBar() {
    set_size_request(-1, 6);
    setKey(*this, "export_strength_meter");
    // Read as a level bar, its name saying what it measures and how it
    // stands.
    if (AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(gobj()))) {
      atk_object_set_role(accessible, ATK_ROLE_LEVEL_BAR);
    }
    describe();
  }
  void setMeter(StrengthMeter meter) {
    meter_ = std::move(meter);
    describe();
    queue_draw();
  }

protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const QuarnTokens& t = ThemeHost::instance()->tokens();
    const double w = get_allocated_width(), h = get_allocated_height();
    auto rounded = [&](double width) {
      const double r = h / 2;
      cr->begin_new_sub_path();
      cr->arc(r, r, r, M_PI / 2, 3 * M_PI / 2);
      cr->arc(std::max(r, width - r), r, r, -M_PI / 2, M_PI / 2);
      cr->close_path();
    };
    auto paint = [&](Color c) { cr->set_source_rgba(c.red() / 255.0, c.green() / 255.0, c.blue() / 255.0, c.alpha() / 255.0); };
    paint(t.border);
    rounded(w);
    cr->fill();
    if (meter_.fill > 0) {
      paint(toneColor(t));
      rounded(w * meter_.fill);
      cr->fill();
    }
    return true;
  }

public:
  Color toneColor(const QuarnTokens& t) const {
    switch (meter_.tone) {
    case StrengthMeter::Tone::danger: return t.danger;
    case StrengthMeter::Tone::warning: return t.warn;
    case StrengthMeter::Tone::accent: return t.accent;
    case StrengthMeter::Tone::border: break;
    }
    return t.border;
  }

private:
  void describe() {
    setAccessibleName(*this, meter_.label.empty() ? std::string("Passphrase strength")
                                                  : "Passphrase strength: " + meter_.label);
  }

  StrengthMeter meter_;
};

class ExportBackupDialog : public Gtk::Box {
public:
  explicit ExportBackupDialog(BackupSendFn send) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12) {
    setKey(*this, "export_backup_content");
    state_ = std::make_unique<ExportBackupDialogState>(
        std::move(send), [this]() { refresh(); },
        [this](ExportBackupResult result) { closePopup(*this, std::move(result)); });
    pack_start(*backupDialogTitle("Export identity backup"), Gtk::PACK_SHRINK);
    auto* body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
    body->pack_start(*warningBox("key", BackupBoxTone::accent,
                           "This file IS your identity. Anyone who has it and the passphrase can become you on the "
                           "mesh. Keep it somewhere you trust, and choose a passphrase you will not forget — nothing "
                           "on this device or ours can recover it."),
               Gtk::PACK_SHRINK);
    passphrase_ = Gtk::make_managed<PassphraseField>("Passphrase", "at least 12 characters", "export_passphrase",
                                                     [this](bool obscured) {
                                                       state_->obscured = obscured;
                                                       confirm_->setObscured(obscured);
                                                     });
    passphrase_->field().changed().connect([this]() {
      state_->passphrase = passphrase_->field().text();
      updateMeter();
    });
    body->pack_start(*passphrase_, Gtk::PACK_SHRINK);

    auto* meterRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    bar_ = Gtk::make_managed<StrengthBar>();
    bar_->set_valign(Gtk::ALIGN_CENTER);
    meterRow->pack_start(*bar_, Gtk::PACK_EXPAND_WIDGET);
    meterLabel_ = Gtk::make_managed<KitLabel>("", monoStyle(11, 600));
    meterLabel_->set_size_request(56, -1);
    meterLabel_->set_xalign(1);
    setKey(*meterLabel_, "export_strength_label");
    meterRow->pack_start(*meterLabel_, Gtk::PACK_SHRINK);
    body->pack_start(*meterRow, Gtk::PACK_SHRINK);

    generate_ = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Generate strong passphrase",
                                                                 .icon = "auto_awesome",
                                                                 .onPressed = [this]() { fillGenerated(); },
                                                                 .variant = QuarnButtonVariant::ghost,
                                                                 .size = QuarnButtonSize::small});
    generate_->set_halign(Gtk::ALIGN_START);
    setKey(*generate_, "export_generate");
    body->pack_start(*generate_, Gtk::PACK_SHRINK);

    confirm_ = Gtk::make_managed<PassphraseField>("Confirm passphrase", "", "export_confirm", nullptr, false);
    confirm_->field().changed().connect([this]() { state_->confirmation = confirm_->field().text(); });
    confirm_->field().activated().connect([this]() { state_->doExport(); });
    body->pack_start(*confirm_, Gtk::PACK_SHRINK);

    switchBox_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    body->pack_start(*switchBox_, Gtk::PACK_SHRINK);
    tail_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
    body->pack_start(*tail_, Gtk::PACK_SHRINK);
    pack_start(*body, Gtk::PACK_SHRINK);

    // The dialog keeps them below its scrolling part.
    auto actions = quarnDialogActions("Export", [this]() { state_->doExport(); },
                                      {.onCancel = [this]() { cancelIfIdle(); }});
    cancel_ = actions.cancel;
    export_ = actions.confirm;
    setKey(*cancel_, "export_cancel");
    setKey(*export_, "export_confirm_button");
    set_size_request(420, -1);
    refresh();
  }

  ~ExportBackupDialog() override { state_.reset(); }
  void focusPassphrase() { passphrase_->field().grabFocusField(); }
  std::vector<Gtk::Widget*> actions() const { return {cancel_, export_}; }
  // Cancel and Escape: a backup being written is not left.
  void cancelIfIdle() {
    if (!state_->busy()) closePopup(*this);
  }

private:
  void fillGenerated() {
    state_->fillGenerated();
    passphrase_->field().setText(state_->passphrase);
    confirm_->field().setText(state_->confirmation);
    passphrase_->setObscured(false);
    updateMeter();
  }

  void updateMeter() {
    const StrengthMeter m = state_->meter();
    bar_->setMeter(m);
    meterLabel_->set_text(m.label);
    const QuarnTokens& t = ThemeHost::instance()->tokens();
    meterLabel_->setColor(Paint(bar_->toneColor(t)));
  }

  void refresh() {
    const bool busy = state_->busy();
    passphrase_->setBusy(busy);
    confirm_->setBusy(busy);
    generate_->setOnPressed(busy ? std::function<void()>() : [this]() { fillGenerated(); });
    for (Gtk::Widget* child : switchBox_->get_children()) delete child;
    switchBox_->pack_start(*toggleRow("Include message history",
                                      "Chats and attachments travel inside the same encrypted file. Leave off for a "
                                      "small, identity-only backup.",
                                      state_->includeMessages, busy, "export_include_messages",
                                      [this](bool v) {
                                        state_->includeMessages = v;
                                        refresh();
                                      }),
                           Gtk::PACK_SHRINK);
    switchBox_->show_all();
    for (Gtk::Widget* child : tail_->get_children()) delete child;
    if (busy) tail_->pack_start(*busyNote("Writing the backup…"), Gtk::PACK_SHRINK);
    if (auto* line = errorLine(state_->error())) tail_->pack_start(*line, Gtk::PACK_SHRINK);
    tail_->show_all();
    if (!tail_->get_children().empty()) scrollIntoView(*tail_);
    cancel_->setOnPressed(busy ? std::function<void()>() : [this]() { closePopup(*this); });
    export_->setLabel(busy ? "Working…" : "Export");
    export_->setOnPressed(busy ? std::function<void()>() : [this]() { state_->doExport(); });
    updateMeter();
  }

  std::unique_ptr<ExportBackupDialogState> state_;
  PassphraseField* passphrase_ = nullptr;
  PassphraseField* confirm_ = nullptr;
  StrengthBar* bar_ = nullptr;
  KitLabel* meterLabel_ = nullptr;
  QuarnButton* generate_ = nullptr;
  Gtk::Box* switchBox_ = nullptr;
  Gtk::Box* tail_ = nullptr;
  QuarnButton* cancel_ = nullptr;
  QuarnButton* export_ = nullptr;
};

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

Task<std::optional<ExportBackupResult>> showExportBackupDialog(Gtk::Widget& context, BackupSendFn send) {
  auto* content = Gtk::make_managed<ExportBackupDialog>(std::move(send));
  Gtk::Widget* dialog = alertDialog({.content = content, .actions = content->actions()});
  auto opening = showQuarnDialog<ExportBackupResult>(
      context, dialog,
      {.barrierDismissible = false, .key = "export_backup_dialog", .onEscape = [content]() { content->cancelIfIdle(); }});
  content->focusPassphrase();
  co_return co_await std::move(opening);
}

void copyBackupFile(const std::string& source, const std::string& dest, const std::optional<std::string>& home) {
  if (!endsWith(source, ".quarnbk")) throw std::runtime_error("not a backup file");
  if (home) {
    char* real = ::realpath(source.c_str(), nullptr);
    char* realHome = ::realpath(home->c_str(), nullptr);
    const bool inside = real && realHome && std::string(real).rfind(std::string(realHome) + "/", 0) == 0;
    std::free(real);
    std::free(realHome);
    if (!inside) throw std::runtime_error("the backup is not in Quarn's folder");
  }
  const int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) throw std::runtime_error(std::string("cannot open the backup: ") + std::strerror(errno));
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    throw std::runtime_error("the backup is not a regular file");
  }
  const std::string temp = dest + ".partial";
  ::unlink(temp.c_str());
  const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    throw std::runtime_error(std::string("cannot create the copy: ") + std::strerror(err));
  }
  std::string failure;
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = std::string("read failed: ") + std::strerror(errno);
      break;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        failure = std::string("write failed: ") + std::strerror(errno);
        break;
      }
      done += w;
    }
    if (!failure.empty()) break;
  }
  ::close(in);
  if (failure.empty() && ::fsync(out) != 0) failure = std::string("write failed: ") + std::strerror(errno);
  if (::close(out) != 0 && failure.empty()) failure = std::string("write failed: ") + std::strerror(errno);
  if (failure.empty() && ::rename(temp.c_str(), dest.c_str()) != 0)
    failure = std::string("cannot replace the chosen file: ") + std::strerror(errno);
  if (!failure.empty()) {
    ::unlink(temp.c_str());
    throw std::runtime_error(failure);
  }
}

Task<ShareBackupOutcome> saveBackupCopy(Gtk::Widget& context, ExportBackupResult result) {
  auto asking = pickSavePath(context, {.title = "Save Quarn backup",
                                       .suggestedName = result.fileName,
                                       .extensions = {"quarnbk"}});
  std::optional<std::string> path = co_await std::move(asking);
  if (!path) co_return ShareBackupOutcome{};
  std::optional<std::string> home;
  if (appManagesAtRestKey()) {
    auto homing = brelmHomePath();
    home = co_await std::move(homing);
  }
  copyBackupFile(result.path, *path, home);
  co_return ShareBackupOutcome{true, *path};
}

std::function<Task<ShareBackupOutcome>(Gtk::Widget&, ExportBackupResult)> shareBackupFile = saveBackupCopy;

} // namespace quarn
