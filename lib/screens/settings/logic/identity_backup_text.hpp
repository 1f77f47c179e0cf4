#pragma once
// The words and numbers of identity backups that both backup dialogs and
// their openers share: passphrase rules, sizes, dates and the sentences for
// refused or undelivered requests.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/utils/async.hpp"
#include "lib/utils/json.hpp"

namespace quarn {

enum class PassphraseStrength { empty, weak, fair, good, strong };

// Lengths are counted in UTF-16 code units, as the passphrase's "characters".
std::size_t utf16Length(std::string_view utf8);

bool isObviouslyWeakPassphrase(std::string_view text);
PassphraseStrength scorePassphrase(std::string_view text);

// Nine words, "-", a number from 10 to 99 and a symbol; about 81.5 bits.
std::string generateStrongPassphrase();
// The generator's vocabulary and symbols, for the rules that check them.
const std::array<std::string_view, 256>& passphraseWords();
inline constexpr std::string_view kPassphraseSymbols = "!@#$%&*?";
inline constexpr int kPassphraseWordCount = 9;
double generatedPassphraseEntropyBits();

struct StrengthMeter {
  std::string label; // empty for an empty passphrase
  double fill = 0;
  enum class Tone { border, danger, warning, accent } tone = Tone::border;
};
StrengthMeter strengthMeter(PassphraseStrength strength);

std::string formatBackupSize(std::uint64_t bytes);
// "3 Mar 2025 at 14:05" in local time; nothing when absent or not above 0.
std::optional<std::string> formatBackupCreatedAt(std::optional<std::int64_t> seconds);

std::string backupErrorMessage(const Json& reply, std::string_view fallback);
// A refusal's "error" as text: a string as it is, any other value as its
// JSON text, and nothing when it is absent or null (a back end with no
// sentence to give, whose refusal then reads as the caller's fallback).
std::optional<std::string> replyErrorText(const Json& reply);
std::string backupTransportMessage(std::string_view failure);

// A request name and payload in, the reply out; throws what the link throws.
using BackupSendFn = std::function<Task<Json>(std::string name, Json payload)>;

struct ExportBackupResult {
  std::string path;
  std::string fileName;
  std::uint64_t size = 0;
  bool includesMessages = false;
  static ExportBackupResult fromResponse(const Json& reply);
};

struct ShareBackupOutcome {
  bool saved = false;
  std::optional<std::string> path;
};

struct ImportBackupResult {
  std::optional<std::string> masterKeyB64;
  std::optional<std::string> transactionId;
  static ImportBackupResult fromResponse(const Json& reply);
};

struct BackupInspection {
  std::string identityHash;
  std::string displayName;
  bool includesMessages = false;
  std::int64_t mediaCount = 0;
  std::optional<std::int64_t> createdAt;
  bool matchesCurrentIdentity = false;
  bool includesRatchets = false;
  bool includesBlockState = false;
  static BackupInspection fromResponse(const Json& reply);
};

} // namespace quarn
