/*
 * Judges and generates backup passphrases, and turns back-end replies into the values and
 * sentences the backup dialogs show. Lengths and character classes are worked out from decoded
 * code points, and scorePassphrase starts with isObviouslyWeakPassphrase, so text that the export
 * refuses as too easy to guess also scores weak on the meter. The fromResponse functions read text
 * and numbers through textAt and wholeAt, which give empty or absent values for missing fields
 * instead of failing. Nothing is kept between calls, so the functions can be used in any order.
 */
#include "lib/screens/settings/logic/identity_backup_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include <sys/random.h>

namespace quarn {
namespace {

// The 28 words people already know from earlier backups come first; the
// rest make each word worth a full byte, so nine of them beat four of 28.
constexpr std::array<std::string_view, 256> kWords = {
    "harbor", "granite", "lantern", "meadow", "copper", "tundra", "violet", "cipher", "orchid", "falcon",
    "ember", "willow", "cobalt", "pilot", "juniper", "marble", "saffron", "quartz", "thicket", "basalt",
    "nimbus", "sable", "cedar", "onyx", "ripple", "pewter", "aspen", "flint", "acorn", "alder", "amber",
    "anchor", "antler", "apple", "apricot", "arbor", "arrow", "ash", "atlas", "autumn", "azure", "badger",
    "bamboo", "banner", "barley", "barn", "beacon", "beaver", "beech", "berry", "birch", "bison", "blossom",
    "bluff", "boulder", "bramble", "brass", "breeze", "brook", "bronze", "buckle", "bugle", "burrow", "butte",
    "cabin", "cactus", "canal", "candle", "canoe", "canyon", "cargo", "carrot", "castle", "cavern", "cellar",
    "chalk", "channel", "cherry", "chestnut", "cinder", "citrus", "clover", "coast", "comet", "compass",
    "coral", "cotton", "cove", "coyote", "crane", "creek", "cricket", "crystal", "current", "cypress", "daisy",
    "dawn", "delta", "desert", "dew", "dingo", "dolphin", "dove", "dune", "eagle", "echo", "eel", "elm",
    "estuary", "fable", "fennel", "fern", "ferry", "fiddle", "field", "fig", "finch", "fjord", "flax",
    "forest", "fossil", "fox", "frost", "garnet", "geyser", "ginger", "glacier", "glade", "globe", "gorge",
    "gravel", "grove", "gull", "gust", "hazel", "heath", "hedge", "heron", "hickory", "hill", "hollow",
    "honey", "horizon", "hornet", "iris", "island", "ivory", "ivy", "jade", "jasper", "jetty", "kayak", "kelp",
    "kestrel", "kettle", "kiln", "kite", "lagoon", "larch", "lark", "lava", "ledge", "lemon", "lichen",
    "lilac", "lily", "linen", "lotus", "lynx", "magpie", "mango", "maple", "marsh", "mesa", "mica", "mint",
    "mist", "moss", "moth", "mountain", "mulberry", "myrtle", "nectar", "nettle", "nutmeg", "oak", "oasis",
    "ocean", "olive", "opal", "orbit", "osprey", "otter", "owl", "oyster", "paddle", "palm", "panther",
    "papaya", "parsley", "pebble", "pelican", "pepper", "pine", "planet", "plum", "pond", "poplar", "prairie",
    "puffin", "quail", "quill", "rain", "raven", "reed", "reef", "ridge", "river", "robin", "rowan", "rustic",
    "salmon", "sand", "sapphire", "sequoia", "shadow", "shell", "shore", "sierra", "silver", "sky", "slate",
    "sparrow", "spruce", "squall", "stone", "storm", "summit", "swan", "thistle", "thunder", "tide", "timber",
    "topaz", "trail", "trout", "tulip", "turtle", "valley", "vapor", "velvet", "walnut", "walrus", "wave",
    "wheat", "whisper",
};

// Searched for as substrings of lower-cased text, so entries must be written in lower case.
// "MyPassword2024" is long enough but contains "password" and is refused.
constexpr std::string_view kDenyList[] = {"password", "passphrase", "letmein",     "qwertyuiop", "iloveyou",
                                          "correcthorse", "changeme", "quarnbackup", "welcome123"};

// Cuts ASCII whitespace from both ends; text of nothing else gives an empty string. For "  ab "
// the bounds are 2 and 3, so 3 - 2 + 1 = 2 characters remain.
std::string trimmed(std::string_view text) {
  const char* ws = " \t\n\r\f\v";
  auto b = text.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = text.find_last_not_of(ws);
  return std::string(text.substr(b, e - b + 1));
}

std::uint8_t randomByte() {
  std::uint8_t b = 0;
  // getrandom returns the number of bytes written, or -1 when it fails, for instance when a signal
  // interrupts it. Repeating until it reports 1 keeps the initial zero from being returned as if
  // it were random.
  while (getrandom(&b, 1, 0) != 1) {
  }
  return b;
}

// Code points of UTF-8 text; invalid bytes count as one each.
std::vector<std::uint32_t> codePoints(std::string_view s) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // The top bits of the lead byte give the length of the sequence. 0xE2 shifted right by 4 is
    // 14, so it starts three bytes: E2 80 94 yields 2, then 0x80, then 0x2014. A stray
    // continuation byte matches no pattern and counts alone.
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text is taken as a single byte, which keeps s[i + k]
    // below within bounds.
    if (i + n > s.size()) n = 1;
    std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    out.push_back(cp);
    i += n;
  }
  return out;
}

// Gives a field as display text whatever its JSON type: strings without quotes, null as empty, and
// a float as its whole part when that fits 64 bits, so 3.0 reads "3". Everything else is shown as
// JSON.
std::string textOf(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_float()) {
    auto whole = json::truncToInt64(value.get<double>());
    return whole ? std::to_string(*whole) : value.dump();
  }
  return value.dump();
}

std::string textAt(const Json& reply, std::string_view key) {
  const Json* v = json::find(reply, key);
  return v ? textOf(*v) : std::string();
}

// A whole number from a JSON number (fraction cut off); anything else is absent.
std::optional<std::int64_t> wholeAt(const Json& reply, std::string_view key) {
  const Json* v = json::find(reply, key);
  if (!v || !v->is_number()) return std::nullopt;
  if (v->is_number_integer()) {
    // is_number_integer is true for unsigned values as well, and one above INT64_MAX would come
    // out negative: 9223372036854775808 would read as -9223372036854775808. Such a number counts
    // as absent.
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return v->get<std::int64_t>();
  }
  return json::truncToInt64(v->get<double>());
}

} // namespace

const std::array<std::string_view, 256>& passphraseWords() { return kWords; }

// Counts as UTF-16 does: a code point above U+FFFF takes a surrogate pair and so counts 2, others
// count 1. "a" followed by U+1F600 has length 3, though it is five bytes of UTF-8.
std::size_t utf16Length(std::string_view utf8) {
  std::size_t n = 0;
  for (auto cp : codePoints(utf8)) n += cp > 0xFFFF ? 2 : 1;
  return n;
}

// Every test runs on the trimmed text, so padding with spaces gains nothing. The length test comes
// first and also guarantees that cps.front() exists for the test that finds one repeated
// character.
bool isObviouslyWeakPassphrase(std::string_view text) {
  const std::string t = trimmed(text);
  if (utf16Length(t) < 12) return true;
  auto cps = codePoints(t);
  if (std::all_of(cps.begin(), cps.end(), [&](std::uint32_t c) { return c == cps.front(); })) return true;
  std::string lower = t;
  // Lowers ASCII letters only. Bytes of longer UTF-8 sequences pass through unchanged, which is
  // enough because the deny list is plain ASCII.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return c < 0x80 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c); });
  for (auto entry : kDenyList)
    if (lower.find(entry) != std::string::npos) return true;
  // Refuses digits alone, such as "123456789012". A single other character between them, as in
  // "2024-2025-2026", gets past this test.
  return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Multiplies the length by a factor for how many of four character classes occur; spaces, symbols
// and non-ASCII letters share the last class. Twenty lower-case letters score 20 * 2 = 40, fair;
// 12 characters of three classes score 60, good; 15 of all four score 90, strong. The thresholds
// belong to the higher grade.
PassphraseStrength scorePassphrase(std::string_view text) {
  if (text.empty()) return PassphraseStrength::empty;
  if (isObviouslyWeakPassphrase(text)) return PassphraseStrength::weak;
  bool lower = false, upper = false, digit = false, other = false;
  for (auto cp : codePoints(text)) {
    if (cp >= 'a' && cp <= 'z') lower = true;
    else if (cp >= 'A' && cp <= 'Z') upper = true;
    else if (cp >= '0' && cp <= '9') digit = true;
    else other = true;
  }
  static constexpr double kMultiplier[] = {0.0, 2.0, 3.5, 5.0, 6.0};
  const int classes = lower + upper + digit + other;
  // The text is not empty here, so at least one class is set and the index stays within 1 to 4.
  const double score = static_cast<double>(utf16Length(text)) * kMultiplier[classes];
  if (score < 40) return PassphraseStrength::weak;
  if (score < 60) return PassphraseStrength::fair;
  if (score < 90) return PassphraseStrength::good;
  return PassphraseStrength::strong;
}

// Joins the words with dashes, then adds a dash, a two-digit number and a symbol. Lower case,
// digits and dashes already make three classes, so even nine three-letter words, 39 characters in
// all, score at least 39 * 5 = 195, which is strong.
std::string generateStrongPassphrase() {
  std::string out;
  for (int i = 0; i < kPassphraseWordCount; ++i) {
    if (i) out += '-';
    out += kWords[randomByte()]; // 256 words: one byte is exactly uniform
  }
  // Bytes from 180 up are drawn again. Without that, remainders 0 to 75 would each come from three
  // byte values and 76 to 89 from only two.
  std::uint8_t b;
  do b = randomByte();
  while (b >= 180); // 180 = 2 * 90 keeps 10..99 uniform
  out += '-';
  // Maps the byte to two digits: 0 and 90 give 10, 137 gives 57, 179 gives 99.
  out += std::to_string(10 + b % 90);
  // The mask picks an index from 0 to 7, which is uniform over eight symbols. The symbol list must
  // hold at least eight, and symbols after the eighth would not be picked.
  out += kPassphraseSymbols[randomByte() & 7];
  return out;
}

// Adds up the bits of the independent draws in generateStrongPassphrase: log2(256) = 8 for each
// word, about 6.49 for the 90 numbers, and the symbol's share. Change it together with the
// generator, or the figure no longer describes what is produced.
double generatedPassphraseEntropyBits() {
  return kPassphraseWordCount * std::log2(static_cast<double>(kWords.size())) + std::log2(90.0) +
      std::log2(static_cast<double>(kPassphraseSymbols.size()));
}

StrengthMeter strengthMeter(PassphraseStrength strength) {
  using Tone = StrengthMeter::Tone;
  // There is no default case, so a compiler can warn when a new strength is not handled. The
  // return after the switch covers only values outside the enumeration.
  switch (strength) {
  case PassphraseStrength::empty: return {"", 0.0, Tone::border};
  case PassphraseStrength::weak: return {"Weak", 0.25, Tone::danger};
  case PassphraseStrength::fair: return {"Fair", 0.5, Tone::warning};
  case PassphraseStrength::good: return {"Good", 0.75, Tone::accent};
  case PassphraseStrength::strong: return {"Strong", 1.0, Tone::accent};
  }
  return {};
}

std::string formatBackupSize(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  // Adding half a unit before dividing rounds to the nearest: 1536 bytes give (1536 + 512) / 1024
  // = 2 KB. Values just under a megabyte stay in this branch, so 1048575 reads "1024 KB".
  if (bytes < 1048576) return std::to_string((bytes + 512) / 1024) + " KB";
  // Works in tenths of a megabyte to print one decimal without floating point: 1572864 bytes give
  // 15 tenths, "1.5 MB". The 128-bit product keeps the multiplication by 10 from overflowing for
  // very large sizes.
  const auto tenths = static_cast<std::uint64_t>((static_cast<unsigned __int128>(bytes) * 10 + 524288) / 1048576);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

std::optional<std::string> formatBackupCreatedAt(std::optional<std::int64_t> seconds) {
  // Zero and negative times count as no date, so a reply with 0 is not shown as 1970.
  if (!seconds || *seconds <= 0) return std::nullopt;
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = static_cast<std::time_t>(*seconds);
  std::tm tm{};
  // Converts to the device's local time zone, and fails when the year does not fit into tm.
  if (!localtime_r(&t, &tm)) return std::nullopt;
  char buf[64];
  // Month names come from the table above, so the text stays English in any locale, for example "3
  // Mar 2025 at 09:05". tm_year counts from 1900.
  std::snprintf(buf, sizeof buf, "%d %s %d at %02d:%02d", tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour,
                tm.tm_min);
  return std::string(buf);
}

// Absent and null both give nothing, which lets a caller supply its own sentence with value_or. An
// empty string counts as present and is returned as it is.
std::optional<std::string> replyErrorText(const Json& reply) {
  const Json* v = json::find(reply, "error");
  if (!v || v->is_null()) return std::nullopt;
  return textOf(*v);
}

// Two codes have a fixed sentence that replaces the back end's text; otherwise its trimmed error
// is used, and the fallback only when that is empty.
std::string backupErrorMessage(const Json& reply, std::string_view fallback) {
  std::string error = trimmed(textAt(reply, "error"));
  const Json* codeValue = json::find(reply, "code");
  const std::string code = codeValue ? textOf(*codeValue) : std::string();
  std::string sentence;
  if (code == "weak_passphrase")
    sentence = "That passphrase is too weak. Use at least 12 characters with a mix of words, digits and symbols.";
  else if (code == "tampered")
    sentence = "This backup does not match its own integrity tag — it has been altered or damaged since it was "
               "written.";
  else if (!error.empty())
    sentence = error;
  else
    sentence = std::string(fallback);
  static const std::pair<std::string_view, std::string_view> kHints[] = {
      {"weak_passphrase", "Click \"Generate strong passphrase\" if you would rather not invent one."},
      {"bad_passphrase", "Check for a stray capital or a missing word — the passphrase is the only thing that opens "
                         "this file."},
      {"tampered", "Use another copy of the backup; restoring this one is not safe."},
      {"not_a_backup", "Choose the .quarnbk file Quarn exported."},
      {"unsupported_version", "Update Quarn to the latest version, then try again."},
      {"corrupt", "The file did not survive the trip intact. Transfer it again from wherever you stored it, or use "
                  "another copy."},
      {"backup_too_large", "Export a fresh backup with 'Include message history' turned off — a bundle this size "
                           "cannot be restored on any platform."},
  };
  // The hint depends on the code alone and goes on a second line, whichever sentence was chosen.
  // Code "corrupt" without an error text gives the fallback followed by the advice to transfer the
  // file again. Codes not in the table get no hint.
  for (const auto& [c, hint] : kHints)
    if (c == code) return sentence + "\n" + std::string(hint);
  return sentence;
}

// Depends on the words "Not connected" in the failure text, so the two have to be changed
// together. Every other failure gets one general sentence, and the raw text is not shown.
std::string backupTransportMessage(std::string_view failure) {
  if (failure.find("Not connected") != std::string_view::npos) return "Still starting up — try again in a moment.";
  return "Couldn't reach the backend — close and reopen Quarn.";
}

ExportBackupResult ExportBackupResult::fromResponse(const Json& reply) {
  ExportBackupResult r;
  r.path = textAt(reply, "path");
  r.fileName = textAt(reply, "file_name");
  // Clamped before the cast, because -1 would turn into 18446744073709551615 as an unsigned size.
  // A missing size becomes 0.
  r.size = static_cast<std::uint64_t>(std::max<std::int64_t>(0, wholeAt(reply, "size").value_or(0)));
  r.includesMessages = json::isTrue(reply, "includes_messages");
  return r;
}

ImportBackupResult ImportBackupResult::fromResponse(const Json& reply) {
  ImportBackupResult r;
  // Looks for the key first, so a missing field keeps the result's default, whereas one present as
  // null is stored as empty text.
  if (json::find(reply, "master_key_b64")) r.masterKeyB64 = textAt(reply, "master_key_b64");
  if (json::find(reply, "transaction_id")) r.transactionId = textAt(reply, "transaction_id");
  return r;
}

BackupInspection BackupInspection::fromResponse(const Json& reply) {
  BackupInspection r;
  r.identityHash = textAt(reply, "identity_hash");
  r.displayName = textAt(reply, "display_name");
  r.includesMessages = json::isTrue(reply, "includes_messages");
  r.mediaCount = std::max<std::int64_t>(0, wholeAt(reply, "media_count").value_or(0));
  // Stays absent when the reply gives no usable number, unlike the media count, which falls back
  // to 0. formatBackupCreatedAt accepts the absent value and returns no date.
  r.createdAt = wholeAt(reply, "created_at");
  r.matchesCurrentIdentity = json::isTrue(reply, "matches_current_identity");
  r.includesRatchets = json::isTrue(reply, "includes_ratchets");
  r.includesBlockState = json::isTrue(reply, "includes_block_state");
  return r;
}

} // namespace quarn
