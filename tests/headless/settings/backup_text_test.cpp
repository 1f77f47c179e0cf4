// Identity backup words and numbers: passphrase rules and the generator,
// sizes, dates, the sentences for refused requests and the reply readers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <set>

#include "lib/screens/settings/logic/identity_backup_text.hpp"

namespace quarn::test {
namespace {

// The two checks are separate verdicts on the same text: "abcdefghijkl" passes the weakness check
// yet still scores weak. In the other direction, a text that fails the weakness check scores no
// better than weak however long it is. "MyPassWord-is-long-42" has 21 characters in four classes,
// which by length alone would pass the 90 that "Abcdefghijklm1!" needs for strong.
TEST(BackupPassphrase, WeaknessAndScore) {
  struct Case {
    std::string text;
    bool weak;
    PassphraseStrength strength;
  };
  using S = PassphraseStrength;
  // The rows sit close to the score limits, where the trailing products are length times a
  // per-character value. 38 is weak and 40 is fair, 42 is fair and 72 is good, 84 is good and 90
  // is strong, so a small shift in a limit or a per-character value turns a row.
  const Case cases[] = {
      {"", true, S::empty},
      {"abcdefghijk ", true, S::weak},          // 12 as typed, 11 trimmed
      {"aaaaaaaaaaaa", true, S::weak},          // one distinct character
      {"123456789012345", true, S::weak},       // digits only
      {"MyPassWord-is-long-42", true, S::weak}, // deny list, any case
      {"xxWelcome123xx", true, S::weak},
      {"abcdefghijkl", false, S::weak},         // 12 x 2 = 24
      {"abcdefghijklmnopqrs", false, S::weak},  // 19 x 2 = 38
      {"abcdefghijklmnopqrst", false, S::fair}, // 20 x 2 = 40
      {"abcdefgh1234", false, S::fair},         // 12 x 3.5 = 42
      {"abcdefghij k", false, S::fair},         // the space is a second class
      {"Abcdefghij1!", false, S::good},         // 12 x 6 = 72
      {"Abcdefghijkl1!", false, S::good},       // 14 x 6 = 84
      {"Abcdefghijklm1!", false, S::strong},    // 15 x 6 = 90
      {"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrs", false, S::strong}, // 45 x 2
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isObviouslyWeakPassphrase(c.text), c.weak) << c.text;
    EXPECT_EQ(scorePassphrase(c.text), c.strength) << c.text;
  }
}

TEST(BackupPassphrase, LengthsCountUtf16Units) {
  // "é" is one unit, an emoji outside the basic plane two.
  EXPECT_EQ(utf16Length("\xc3\xa9"), 1u);
  // These four UTF-8 bytes encode one character above U+FFFF, which UTF-16 writes as a surrogate
  // pair.
  EXPECT_EQ(utf16Length("\xf0\x9f\x94\x91"), 2u);
  // Six emoji are twelve units: long enough, and all the same character.
  std::string keys;
  // The string grows to 6 x 4 = 24 bytes but 6 x 2 = 12 units, so the length rule is met and the
  // repetition has to be what makes it weak.
  for (int i = 0; i < 6; ++i) keys += "\xf0\x9f\x94\x91";
  EXPECT_TRUE(isObviouslyWeakPassphrase(keys));
  // Eleven letters and one emoji: twelve units, not weak.
  EXPECT_FALSE(isObviouslyWeakPassphrase("abcdefghijk\xf0\x9f\x94\x91"));
  // Ten letters and "é" take 12 bytes but 11 units, so a check that counted bytes would wrongly
  // let this one through.
  EXPECT_TRUE(isObviouslyWeakPassphrase("abcdefghij\xc3\xa9"));
}

TEST(BackupPassphrase, GeneratedPassphrasesAreStrongAndWellFormed) {
  // The shape is nine lowercase words, each followed by a hyphen, then a number from 10 to 99 and
  // one symbol with nothing between them. With words of at least three letters the shortest result
  // has 9 x 4 + 3 = 39 characters.
  const std::regex shape("^([a-z]+-){9}[1-9][0-9][!@#$%&*?]$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string p = generateStrongPassphrase();
    EXPECT_TRUE(std::regex_match(p, shape)) << p;
    EXPECT_EQ(scorePassphrase(p), PassphraseStrength::strong) << p;
    EXPECT_FALSE(isObviouslyWeakPassphrase(p)) << p;
    // The set drops repeats, so its size stays at 200 only if no two results were equal. At about
    // 81 bits a chance repeat among 200 draws is negligible, and a failure points to the random
    // source.
    seen.insert(p);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(BackupPassphrase, VocabularyRules) {
  const auto& words = passphraseWords();
  // The set holds views into the list rather than copies and compares them by content. A duplicate
  // would leave the list's length unchanged while lowering the real number of choices.
  std::set<std::string_view> unique(words.begin(), words.end());
  EXPECT_EQ(unique.size(), words.size());
  for (auto w : {"harbor", "granite", "lantern", "meadow", "copper", "tundra", "violet", "cipher", "orchid", "falcon",
                 "ember", "willow", "cobalt", "pilot", "juniper", "marble", "saffron", "quartz", "thicket", "basalt",
                 "nimbus", "sable", "cedar", "onyx", "ripple", "pewter", "aspen", "flint"})
    EXPECT_TRUE(unique.count(w)) << w;
  // Lowercase ASCII letters keep each word within the shape the generator test matches; a hyphen
  // or digit inside a word would blur where it ends.
  for (auto w : words) {
    EXPECT_TRUE(std::regex_match(std::string(w), std::regex("[a-z]{3,9}"))) << w;
    // A generated passphrase contains its words whole, so a word with a denied string inside it
    // could make the generator's own output count as obviously weak.
    for (auto deny : {"password", "passphrase", "letmein", "qwertyuiop", "iloveyou", "correcthorse", "changeme",
                      "quarnbackup", "welcome123"})
      EXPECT_EQ(std::string(w).find(deny), std::string::npos) << w;
  }
  // These eight symbols have to agree with the eight in the generator test's pattern.
  EXPECT_EQ(kPassphraseSymbols.size(), 8u);
  // The figure matches nine picks from 256 words, 9 x 8 = 72 bits, plus log2(90) = 6.49 for the
  // number and 3 for one of eight symbols. One word more would add about 0.05 bits, beyond the
  // tolerance, so editing the list's length fails here.
  EXPECT_NEAR(generatedPassphraseEntropyBits(), 81.49, 0.01);
}

TEST(BackupPassphrase, StrengthMeter) {
  using T = StrengthMeter::Tone;
  struct Case {
    PassphraseStrength s;
    std::string label;
    double fill;
    T tone;
  };
  // The fill climbs in quarters, while good and strong share a tone and differ just in label and
  // fill. The empty row has no label, so an untouched field shows no verdict.
  const Case cases[] = {{PassphraseStrength::empty, "", 0, T::border},
                        {PassphraseStrength::weak, "Weak", 0.25, T::danger},
                        {PassphraseStrength::fair, "Fair", 0.5, T::warning},
                        {PassphraseStrength::good, "Good", 0.75, T::accent},
                        {PassphraseStrength::strong, "Strong", 1.0, T::accent}};
  for (const auto& c : cases) {
    auto m = strengthMeter(c.s);
    EXPECT_EQ(m.label, c.label);
    EXPECT_DOUBLE_EQ(m.fill, c.fill);
    EXPECT_EQ(m.tone, c.tone);
  }
}

TEST(BackupText, SizesRoundHalvesUp) {
  // The unit is picked from the raw byte count before rounding, which is why 1048575 reads "1024
  // KB" and not "1.0 MB". The megabyte step to 1.1 lies at 1.05 x 1048576 = 1101004.8, between the
  // two neighbouring rows. The largest value guards against wrapping, as adding half a unit to it
  // in 64 bits would overflow.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B"},           {1023, "1023 B"},         {1024, "1 KB"},           {1535, "1 KB"},
      {1536, "2 KB"},       {1048575, "1024 KB"},     {1048576, "1.0 MB"},      {1101005, "1.1 MB"},
      {1101004, "1.0 MB"},  {134217728, "128.0 MB"},  {UINT64_MAX, "17592186044416.0 MB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(formatBackupSize(bytes), text) << bytes;
}

TEST(BackupText, CreatedAtInLocalTime) {
  const char* old = std::getenv("TZ");
  // The value is copied because setenv may invalidate the pointer getenv returned.
  std::string saved = old ? old : "";
  // The expected texts are in UTC, so the process's zone is pinned first; tzset makes the C
  // library take up the changed variable.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(formatBackupCreatedAt(std::nullopt), std::nullopt);
  // Zero and negative times count as no date, like a missing one, and 1 is the first value that is
  // formatted.
  EXPECT_EQ(formatBackupCreatedAt(0), std::nullopt);
  EXPECT_EQ(formatBackupCreatedAt(-5), std::nullopt);
  EXPECT_EQ(formatBackupCreatedAt(1), "1 Jan 1970 at 00:00");
  EXPECT_EQ(formatBackupCreatedAt(1741010700), "3 Mar 2025 at 14:05");
  // This is 23:59:59, so the seconds are cut off and not rounded into the next day.
  EXPECT_EQ(formatBackupCreatedAt(1766707199), "25 Dec 2025 at 23:59");
  // A variable that was unset is removed again, since an empty TZ is not the same as none. The
  // checks above use EXPECT, so a failed one still reaches this restore and later tests keep their
  // zone.
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(BackupText, RefusalSentencesAndHints) {
  const std::string tampered =
      "This backup does not match its own integrity tag — it has been altered or damaged since it was written.";
  struct Case {
    Json reply;
    std::string expected;
  };
  // The message is the reply's trimmed error, or the fallback when that is missing, null or blank,
  // followed by a hint on its own line if the code is a known one. The codes "tampered" and
  // "weak_passphrase" bring their own first sentence: "tag mismatch" does not appear in the
  // result. An unknown code adds nothing, and a reply that is not an object falls back as well.
  const Case cases[] = {
      {Json{{"event", "error"}}, "Restore failed"},
      {Json{{"error", "  disk full \n"}}, "disk full"},
      {Json{{"error", "   "}}, "Restore failed"},
      {Json{{"error", "wrong key"}, {"code", "bad_passphrase"}},
       "wrong key\nCheck for a stray capital or a missing word — the passphrase is the only thing that opens this "
       "file."},
      {Json{{"error", "tag mismatch"}, {"code", "tampered"}},
       tampered + "\nUse another copy of the backup; restoring this one is not safe."},
      {Json{{"code", "weak_passphrase"}},
       "That passphrase is too weak. Use at least 12 characters with a mix of words, digits and symbols.\nClick "
       "\"Generate strong passphrase\" if you would rather not invent one."},
      {Json{{"code", "not_a_backup"}}, "Restore failed\nChoose the .quarnbk file Quarn exported."},
      {Json{{"code", "unsupported_version"}, {"error", "v9"}}, "v9\nUpdate Quarn to the latest version, then try again."},
      {Json{{"code", "corrupt"}, {"error", "x"}},
       "x\nThe file did not survive the trip intact. Transfer it again from wherever you stored it, or use another "
       "copy."},
      {Json{{"code", "backup_too_large"}},
       "Restore failed\nExport a fresh backup with 'Include message history' turned off — a bundle this size cannot "
       "be restored on any platform."},
      {Json{{"code", "something_new"}, {"error", "odd"}}, "odd"},
      {Json{{"error", 42}}, "42"},
      {Json{{"event", "error"}, {"error", nullptr}}, "Restore failed"}, // no sentence, not "null"
      {Json{{"error", nullptr}, {"code", "bad_passphrase"}},
       "Restore failed\nCheck for a stray capital or a missing word — the passphrase is the only thing that opens this "
       "file."},
      {Json::array(), "Restore failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(backupErrorMessage(c.reply, "Restore failed"), c.expected) << c.reply.dump();

  // Transport failures are matched on the raw text of the failure, so rewording either string
  // where it is raised would lose its friendly sentence.
  EXPECT_EQ(backupTransportMessage("Not connected to the backend"), "Still starting up — try again in a moment.");
  EXPECT_EQ(backupTransportMessage("Request timed out"), "Couldn't reach the backend — close and reopen Quarn.");
}

TEST(BackupText, ReplyReaders) {
  // The reply mixes types on purpose: 2048.7 is cut to 2048 bytes, and the number 1 does not pass
  // for true.
  auto exported = ExportBackupResult::fromResponse(
      Json{{"path", "/h/exports/a.quarnbk"}, {"file_name", "a.quarnbk"}, {"size", 2048.7}, {"includes_messages", 1}});
  EXPECT_EQ(exported.path, "/h/exports/a.quarnbk");
  EXPECT_EQ(exported.fileName, "a.quarnbk");
  EXPECT_EQ(exported.size, 2048u);
  EXPECT_FALSE(exported.includesMessages); // only JSON true
  // The size is unsigned, so a negative number must become 0 and not wrap to a huge value; text
  // gives 0 too.
  EXPECT_EQ(ExportBackupResult::fromResponse(Json{{"size", -5}}).size, 0u);
  EXPECT_EQ(ExportBackupResult::fromResponse(Json{{"size", "big"}}).size, 0u);

  // Each field is read on its own terms, so one of the wrong type does not spoil the rest: the
  // number 12 becomes text, "many" becomes 0, the half second is dropped and the string "true"
  // counts as false.
  auto inspected = BackupInspection::fromResponse(Json{{"identity_hash", 12},
                                                       {"display_name", "Ana"},
                                                       {"includes_messages", true},
                                                       {"media_count", "many"},
                                                       {"created_at", 1.9e9 + 0.5},
                                                       {"matches_current_identity", "true"}});
  EXPECT_EQ(inspected.identityHash, "12");
  EXPECT_TRUE(inspected.includesMessages);
  EXPECT_EQ(inspected.mediaCount, 0);
  EXPECT_EQ(inspected.createdAt, 1900000000);
  EXPECT_FALSE(inspected.matchesCurrentIdentity);
  // 1e300 does not fit a 64-bit integer, and converting it directly would be undefined behaviour,
  // so the reader has to give no date.
  EXPECT_EQ(BackupInspection::fromResponse(Json{{"created_at", 1e300}}).createdAt, std::nullopt);

  auto imported = ImportBackupResult::fromResponse(Json{{"master_key_b64", "a2V5"}, {"transaction_id", "t1"}});
  EXPECT_EQ(imported.masterKeyB64, "a2V5");
  EXPECT_EQ(imported.transactionId, "t1");
  // A reply without the key or the transaction leaves both unset, which a caller can tell apart
  // from a value that was sent.
  auto bare = ImportBackupResult::fromResponse(Json{{"event", "identity_backup_imported"}});
  EXPECT_FALSE(bare.masterKeyB64);
  EXPECT_FALSE(bare.transactionId);
}

} // namespace
} // namespace quarn::test
