/*
 * Finds an identity hash in free text, builds the add link that carries one, and runs the state of
 * the add-contact form. Pasted text goes through normalisePaste(), which may replace the field
 * with the bare hash. On submit, beginSubmit() checks the field and takes the busy flag, and
 * finish() must follow with the store's answer to release it.
 */
#include "lib/screens/people/logic/identity_link.hpp"

#include "lib/providers/provider_support.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/services/maker_site.hpp"
#include "lib/utils/unicode_text.hpp"

namespace quarn {
namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The length of the hexadecimal run starting at i.
std::size_t hexRun(std::string_view text, std::size_t i) {
  std::size_t j = i;
  while (j < text.size() && isHex(text[j])) ++j;
  return j - i;
}

} // namespace

std::optional<std::string> extractIdentityHash(std::string_view text) {
  // An add link first, wherever it stands. The 32 digits must not run on;
  // what stands before them is the "add=" itself.
  for (std::size_t i = 0; i + 5 <= text.size(); ++i) {
    if ((text[i] == '?' || text[i] == '&') && text.substr(i + 1, 4) == "add=") {
      const std::size_t start = i + 5;
      if (start + 32 <= text.size() && hexRun(text, start) >= 32) {
        // The end of the text is tested first, so the digit after the 32 is read only if there is
        // one. A link with 33 digits is passed over and the search goes on.
        if (start + 32 == text.size() || !isHex(text[start + 32])) {
          return provider::lowerAscii(text.substr(start, 32));
        }
      }
    }
  }
  // Else the first standalone run of exactly 32 digits. A run is scanned
  // whole and skipped, so the walk stays linear.
  std::size_t i = 0;
  while (i < text.size()) {
    if (!isHex(text[i])) {
      ++i;
      continue;
    }
    const std::size_t run = hexRun(text, i);
    if (run == 32) return provider::lowerAscii(text.substr(i, 32));
    // Skipping the whole run keeps a longer one from matching in part: 40 digits in a row give
    // nothing, not their first or last 32.
    i += run;
  }
  return std::nullopt;
}

std::string quarnAddLink(std::string_view hash) {
  return MakerSite::fromBuild().pageUrl("/?add=" + provider::lowerAscii(trimWhiteSpace(hash)));
}

namespace people {

std::optional<std::string> normalisePaste(std::string_view text) {
  // Up to 32 hex digits, the empty field included, are left alone with their case. A hash put into
  // the field by this function therefore gives nothing on the next edit, and the replacement
  // cannot repeat.
  if (text.size() <= 32) {
    bool allHex = true;
    for (char c : text) allHex = allHex && isHex(c);
    if (allHex) return std::nullopt;
  }
  auto hash = extractIdentityHash(text);
  if (!hash || *hash == text) return std::nullopt;
  return hash;
}

std::string addContactError(std::string_view code) {
  if (code == "invalid_identity_hash") return "An identity hash or LXMF address should be 32 characters of 0-9 and a-f.";
  if (code == "cannot_add_self") return "That's your own identity hash or LXMF address.";
  if (code == "address_not_known") return "That address is no longer known. Wait for their announce and try again.";
  if (code == "peer_blocked") return "They're blocked. Unblock them first — a blocked peer can't be approved.";
  return "Couldn't add the contact.";
}

std::string clipboardRefusal(std::string_view clipboardText) {
  return trimWhiteSpace(clipboardText).empty() ? kClipboardEmpty : kClipboardNoHash;
}

std::string addedSnack(std::string_view trimmedName) {
  if (trimmedName.empty()) return "Contact added — their messages will come straight through";
  return std::string(trimmedName) + " added — their messages will come straight through";
}

void AddContactState::edited() {
  // Any edit also drops a pending confirmation, so a confirmation applies only to the text it was
  // asked for.
  error_.reset();
  step_ = Step::entry;
}

std::optional<AddContactState::Submit> AddContactState::beginSubmit(std::string_view fieldText) {
  if (busy_) return std::nullopt;
  const std::string hash = trimWhiteSpace(fieldText);
  if (hash.empty()) {
    error_ = kAddEmptyField;
    return std::nullopt;
  }
  if (!QuarnProvider::isIdentityHash(hash)) {
    error_ = addContactError("invalid_identity_hash");
    return std::nullopt;
  }
  // Taken only after the checks, so a refused field never leaves the form busy.
  busy_ = true;
  error_.reset();
  return Submit{hash, step_ == Step::confirmation};
}

AddContactState::Outcome AddContactState::finish(const std::optional<std::string>& code) {
  busy_ = false;
  if (!code) return Outcome::added;
  // Not an error: the next submit, if the field is not edited first, carries confirm = true.
  if (*code == "address_confirmation_required") {
    step_ = Step::confirmation;
    return Outcome::confirm;
  }
  error_ = addContactError(*code);
  return Outcome::failed;
}

} // namespace people
} // namespace quarn
