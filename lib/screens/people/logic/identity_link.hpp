#pragma once
// Identity hashes in shared text: the contact add link the user hands out,
// and picking a hash out of whatever was pasted (a bare hash, a link, a
// whole message). Pasted text is only read here, never opened or fetched.
#include <optional>
#include <string>
#include <string_view>

namespace quarn {

// An add link ("?add=" or "&add=" and 32 hexadecimal digits not followed by
// another) wins wherever it stands; else the first run of exactly 32
// hexadecimal digits with no hexadecimal digit beside it. Lower-cased.
// One pass over the text, so any length is fine.
std::optional<std::string> extractIdentityHash(std::string_view text);

// The maker's site, "/?add=" and the hash trimmed and lower-cased.
std::string quarnAddLink(std::string_view hash);

namespace people {

// What the hash field should become after an edit: nothing leaves it as it
// is (a hash being typed, or nothing found, or the whole text already the
// hash); else the hash.
std::optional<std::string> normalisePaste(std::string_view text);

// The sentence for a code the store answered; unknown codes read as
// "add_failed".
std::string addContactError(std::string_view code);

inline constexpr const char* kAddEmptyField = "Paste the identity hash or LXMF address they sent you.";
inline constexpr const char* kClipboardNoHash =
    "Nothing on the clipboard looks like an identity hash or LXMF address.";
inline constexpr const char* kClipboardEmpty = "Nothing on the clipboard.";

// The clipboard's text gave no hash: which sentence.
std::string clipboardRefusal(std::string_view clipboardText);

std::string addedSnack(std::string_view trimmedName);

// The add-contact dialog's two steps and its one request at a time.
class AddContactState {
public:
  enum class Step { entry, confirmation };

  Step step() const { return step_; }
  bool busy() const { return busy_; }
  const std::optional<std::string>& error() const { return error_; }
  std::string primaryLabel() const { return step_ == Step::confirmation ? "Add by address" : "Add contact"; }

  // Any user edit of the field (text, caret or selection).
  void edited();
  // Enter in a field submits except in the confirmation step.
  bool enterSubmits() const { return step_ == Step::entry; }

  struct Submit {
    std::string hash; // trimmed, case as given
    bool confirm = false;
  };
  // Nothing when busy or refused (the error is then set).
  std::optional<Submit> beginSubmit(std::string_view fieldText);
  enum class Outcome { added, confirm, failed };
  // The store's answer: nothing (added), "address_confirmation_required",
  // or a code.
  Outcome finish(const std::optional<std::string>& code);
  void setError(std::string text) { error_ = std::move(text); }

private:
  Step step_ = Step::entry;
  bool busy_ = false;
  std::optional<std::string> error_;
};

} // namespace people
} // namespace quarn
